// Records in tests: files a test writes by hand stand either for what an earlier version of the
// program left (taken in the first time the installation seals) or for what another program
// planted once it has sealed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "admin_facts_fake.h"
#include "base/records.h"
#include "norvane-core/files/datadir.h"
#include "test_support.h"

namespace tervalune::testing {

// The data folder as an earlier version left it: no key and no seals, and nothing noted of the
// installation where only administrators write, so what it holds now is taken in as earlier
// (judged by the checks of its kind) when the next record is read or written.
inline void as_left_by_an_earlier_version(const std::filesystem::path& data = norvane::data_dir()) {
  std::error_code ec;
  std::filesystem::remove(data / "sellos.clave", ec);
  for (auto it = std::filesystem::directory_iterator(data, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".sello") std::filesystem::remove(it->path(), ec);
  forget_installation(data);
  records_reset_for_tests();
}

// A copy of a record and its seal as they lie in the data folder now, to put back later as
// another program of the user could.
struct RecordCopy {
  std::filesystem::path file;
  std::optional<std::string> record, seal;
  explicit RecordCopy(std::filesystem::path f) : file(std::move(f)) {
    record = norvane::read_file_bytes(file);
    seal = norvane::read_file_bytes(std::filesystem::path(file.string() + ".sello"));
  }
  void put_back() const {
    if (record) norvane::testing::write_file(file, *record);
    if (seal) norvane::testing::write_file(std::filesystem::path(file.string() + ".sello"), *seal);
  }
};

// Writes a record by hand as an earlier version of the program would have left it.
inline void write_earlier_record(const std::filesystem::path& file, const std::string& text) {
  norvane::testing::write_file(file, text);
  as_left_by_an_earlier_version(file.parent_path());
}

// Writes a record as the program's own writer does (an earlier run of this version, say).
inline void write_sealed_record(const std::filesystem::path& file, const std::string& text) {
  if (!save_record_text(file, text)) norvane::testing::write_file(file, "<the sealed write failed>");
}

// While it lives, what the administrators' place keeps of the installations cannot be read, as a
// later run would find it: nothing is vouched for, and no record can be saved.
struct UnreadableFacts {
  UnreadableFacts() {
    records_reset_for_tests();
    norvane::testing::test_admin_facts().fail_reads = true;
  }
  ~UnreadableFacts() {
    norvane::testing::test_admin_facts().fail_reads = false;
    records_reset_for_tests();
  }
  UnreadableFacts(const UnreadableFacts&) = delete;
  UnreadableFacts& operator=(const UnreadableFacts&) = delete;
};

}  // namespace tervalune::testing
