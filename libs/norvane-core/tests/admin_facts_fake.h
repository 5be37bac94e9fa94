// The administrators' facts of a test program: kept in memory, never in the machine's registry or
// the user's state folder. Every test program starts with it installed (private_admin_facts.cpp);
// a test makes its reads or writes fail, or forgets everything.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "norvane-core/files/adminfacts.h"

namespace norvane::testing {

class MemoryAdminFacts final : public AdminFacts {
 public:
  std::expected<Facts, std::string> read(std::string_view scope) override {
    std::lock_guard hold(lock_);
    if (fail_reads) return std::unexpected(std::string("lectura fallida"));
    const auto it = scopes_.find(std::string(scope));
    return it == scopes_.end() ? Facts{} : it->second;
  }
  std::expected<void, std::string> write(std::string_view scope, const Facts& changes) override {
    std::lock_guard hold(lock_);
    if (fail_writes) return std::unexpected(std::string("escritura fallida"));
    ++writes;
    for (const auto& [name, value] : changes) scopes_[std::string(scope)][name] = value;
    return {};
  }
  std::expected<void, std::string> remove(std::string_view scope) override {
    std::lock_guard hold(lock_);
    scopes_.erase(std::string(scope));
    return {};
  }
  // Everything forgotten and working again.
  void clear() {
    std::lock_guard hold(lock_);
    scopes_.clear();
    fail_reads = fail_writes = false;
    writes = 0;
  }
  std::map<std::string, Facts> all() {
    std::lock_guard hold(lock_);
    return scopes_;
  }

  bool fail_reads = false, fail_writes = false;
  int writes = 0;

 private:
  std::mutex lock_;
  std::map<std::string, Facts> scopes_;
};

// The one every test program starts with.
MemoryAdminFacts& test_admin_facts();

}  // namespace norvane::testing
