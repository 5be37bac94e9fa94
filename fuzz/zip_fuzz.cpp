// The update package reader end to end: a package file unpacked into a destination. Whatever the
// archive says, nothing may be written outside the destination, and what the reader reports
// written is there.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "norvane-update/lib.h"

namespace fs = std::filesystem;
using tervalune::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tervalune::fuzz::ScratchRoot scratch("zip");
  // The package and the destination sit two levels below the root, so a path that climbs out of
  // the destination still lands where the check below looks.
  static const fs::path deep = scratch.dir() / "a" / "b";
  static const fs::path package = deep / "paquete.zip";
  static const fs::path destination = deep / "destino";
  fs::create_directories(deep);
  {
    std::ofstream out(package, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto written = norvane::zip_extract(package, destination);

  std::size_t files = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(scratch.root(), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path p = it->path();
    if (p == package || it->is_directory()) continue;
    const auto rel = p.lexically_relative(destination);
    check(!rel.empty() && *rel.begin() != "..", "zip_extract wrote outside the destination");
    check(!it->is_symlink(), "zip_extract made a link");
    ++files;
  }
  // Two entries of one path leave one file.
  if (written) check(files <= *written && (files > 0) == (*written > 0), "zip_extract reported files it did not write");
  fs::remove_all(destination, ec);
  return 0;
}
