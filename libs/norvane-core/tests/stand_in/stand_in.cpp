// A program the tests start for real in place of Tervalune: it writes its working folder and its
// arguments, one per line, to "stand_in_record.txt" beside its own executable (through a sibling
// file and a rename, so a reader sees the whole record or none), and ends. With "--sleep-ms N"
// first it then waits N milliseconds, so a test has a process to wait for.
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

fs::path own_executable(const char* argv0) {
#ifdef _WIN32
  (void)argv0;
  wchar_t buf[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
  return fs::path(std::wstring(buf, n));
#else
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::absolute(argv0) : p;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = own_executable(argv[0]).parent_path();
  std::string record = fs::current_path().generic_string() + "\n";
  for (int i = 1; i < argc; ++i) record += std::string(argv[i]) + "\n";
  {
    std::ofstream out(folder / "stand_in_record.tmp", std::ios::binary | std::ios::trunc);
    out << record;
  }
  std::error_code ec;
  fs::rename(folder / "stand_in_record.tmp", folder / "stand_in_record.txt", ec);
  if (argc > 2 && std::string(argv[1]) == "--sleep-ms")
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[2])));
  return 0;
}
