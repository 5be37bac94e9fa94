// A program the tests start for real in place of Tervalune: it writes its working folder and its
// arguments, one per line, to "stand_in_record.txt" beside its own executable (through a sibling
// file and a rename, so a reader sees the whole record or none), and ends. With "--sleep-ms N"
// first it then waits N milliseconds, so a test has a process to wait for.
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

// The working folder with "/" separators.
std::string utf8(const fs::path& p) {
  const std::u8string s = p.generic_u8string();
  return std::string(s.begin(), s.end());
}

#ifdef _WIN32
// An argument exactly as given, backslashes and all.
std::string utf8_exact(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}
#endif

// The arguments as UTF-8 text (on Windows from the wide command line, not the ANSI page).
std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> out;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  for (int i = 1; i < n; ++i) out.push_back(utf8_exact(wide[i]));
  LocalFree(wide);
#else
  for (int i = 1; i < argc; ++i) out.push_back(argv[i]);
#endif
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = own_executable(argv[0]).parent_path();
  const std::vector<std::string> args = arguments(argc, argv);
  std::string record = utf8(fs::current_path()) + "\n";
  for (const std::string& a : args) record += a + "\n";
  {
    std::ofstream out(folder / "stand_in_record.tmp", std::ios::binary | std::ios::trunc);
    out << record;
  }
  std::error_code ec;
  fs::rename(folder / "stand_in_record.tmp", folder / "stand_in_record.txt", ec);
  if (args.size() > 1 && args[0] == "--sleep-ms")
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[1])));
  return 0;
}
