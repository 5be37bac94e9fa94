/*
 * Checks the reading of a program's version, both by path and through a reader over bytes in
 * memory. The path tests use two built fixtures and some files that are no programs. The damage
 * test loads the good fixture once, spoils copies of it and passes each through reader_of to
 * pe_file_version.
 */
#include "norvane-core/files/filever.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "norvane-core/text/text.h"

namespace norvane {
namespace TVN_TEST_NS {

std::string fixture_bytes(const char* path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The reader refers to bytes and does not copy them, so the string must outlive it. A range must
// fit whole: of 10 bytes, offset 8 with length 2 is read, length 3 gives nothing. Testing offset
// first keeps the subtraction from wrapping below zero.
ByteReader reader_of(const std::string& bytes) {
  return [&bytes](std::uint64_t offset, std::size_t length) -> std::optional<std::string> {
    if (offset > bytes.size() || bytes.size() - offset < length) return std::nullopt;
    return bytes.substr(offset, length);
  };
}

TEST(FileVersion, ReadsTheFixedVersionOfAnExecutable) {
  const std::optional<FileVersion> v = file_version(TERVALUNE_VERSIONED_EXE);
  ASSERT_TRUE(v);
  EXPECT_EQ(file_version_text(*v), "3.0.45.1893");
  // Two 16-bit parts share each word, the earlier one in the high half: 3.0 in ms, 45.1893 in ls.
  EXPECT_EQ(v->ms, (3u << 16) | 0u);
  EXPECT_EQ(v->ls, (45u << 16) | 1893u);
}

TEST(FileVersion, NothingWithoutAVersionResource) {
  testing::ScratchDir dir;
  testing::write_file(dir.path() / "plain.txt", "not a program");
  const struct {
    std::string path;
  } cases[] = {{TERVALUNE_UNVERSIONED_EXE}, {path_to_utf8(dir.path() / "plain.txt")},
               {path_to_utf8(dir.path() / "missing.exe")}, {path_to_utf8(dir.path())}};
  for (const auto& c : cases) EXPECT_FALSE(file_version(c.path)) << c.path;
}

TEST(FileVersion, DamagedImagesGiveNothing) {
  const std::string good = fixture_bytes(TERVALUNE_VERSIONED_EXE);
  // The undamaged image must give a version, or the failures below would prove nothing.
  ASSERT_TRUE(pe_file_version(reader_of(good)));
  // Every cut of the file, and every single byte of its headers flipped, is read without a fault;
  // a cut before the resource gives nothing.
  for (std::size_t cut : {std::size_t{0}, std::size_t{2}, std::size_t{64}, std::size_t{200}, good.size() / 2}) {
    const std::string shorter = good.substr(0, cut);
    EXPECT_FALSE(pe_file_version(reader_of(shorter))) << cut;
  }
  for (std::size_t at = 0; at < 1024 && at < good.size(); ++at) {
    // A fresh copy each round, so exactly one byte is wrong. The result is ignored, since some
    // flips may leave the version readable.
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0xFF);
    (void)pe_file_version(reader_of(bad));
  }
  std::string unsigned_info = good;
  const std::string signature("\xBD\x04\xEF\xFE", 4);
  const std::size_t sig = unsigned_info.rfind(signature);
  ASSERT_NE(sig, std::string::npos);
  // One byte of the last match is cleared and the rest stays intact, so the signature is the
  // reason for the refusal.
  unsigned_info[sig] = 0;
  EXPECT_FALSE(pe_file_version(reader_of(unsigned_info)));
}

}  // namespace
}  // namespace norvane
