// A program the tests start for real in place of Tervalune: it writes its working folder and its
// arguments, one per line, to "stand_in_record.txt" beside its own executable (through a sibling
// file and a rename, so a reader sees the whole record or none), and ends. With "--sleep-ms N"
// first it then waits N milliseconds, so a test has a process to wait for.
//
// Started as the PDF browser, three environment variables make it act like one: with
// STAND_IN_FETCH=1 it GETs its last argument (an "http://127.0.0.1:PORT/…" address) and writes the
// reply's status line and body to "stand_in_page.txt"; with STAND_IN_PDF_SIZE=N it writes N bytes
// to the file of its "--print-to-pdf=" argument; with STAND_IN_SLEEP_MS=N it then waits. On
// Windows, STAND_IN_HOLD_PROFILE_MS=N leaves a helper behind, as a browser does: a second copy of the
// stand-in that keeps a file of the "--user-data-dir=" folder open, not shared for deletion, for N ms
// after this one has ended.
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdlib>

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

// Writes `text` to `file` through a sibling file and a rename.
void write_whole(const fs::path& file, const std::string& text) {
  fs::path temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::error_code ec;
  fs::rename(temp, file, ec);
}

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// One GET over a plain socket: the whole reply as the server sent it, empty on any failure.
std::string http_get(const std::string& address) {
  const std::string scheme = "http://127.0.0.1:";
  if (address.rfind(scheme, 0) != 0) return {};
  const auto slash = address.find('/', scheme.size());
  const std::string port_text = address.substr(scheme.size(), slash - scheme.size());
  const std::string target = slash == std::string::npos ? "/" : address.substr(slash);
  const int port = std::atoi(port_text.c_str());
  if (port <= 0 || port > 65535) return {};
#ifdef _WIN32
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return {};
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return {};
#else
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return {};
#endif
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<unsigned short>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + port_text + "\r\nConnection: close\r\n\r\n";
    send(s, request.data(), static_cast<int>(request.size()), 0);
    char buf[16384];
    for (;;) {
      const auto n = recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<std::size_t>(n));
    }
  }
#ifdef _WIN32
  closesocket(s);
  WSACleanup();
#else
  close(s);
#endif
  return reply;
}

// The browser's part: the page fetched, the PDF written, the wait.
void act_as_browser(const fs::path& folder, const std::vector<std::string>& args) {
  if (env_text("STAND_IN_FETCH") == "1" && !args.empty()) {
    const std::string reply = http_get(args.back());
    const auto head_end = reply.find("\r\n\r\n");
    const std::string status = reply.substr(0, reply.find("\r\n"));
    write_whole(folder / "stand_in_page.txt",
                status + "\n" + (head_end == std::string::npos ? std::string() : reply.substr(head_end + 4)));
  }
  const std::string size = env_text("STAND_IN_PDF_SIZE");
  if (!size.empty()) {
    const std::string flag = "--print-to-pdf=";
    for (const std::string& a : args) {
      if (a.rfind(flag, 0) != 0) continue;
      const std::u8string target(a.begin() + static_cast<std::ptrdiff_t>(flag.size()), a.end());
      std::ofstream out(fs::path(target), std::ios::binary | std::ios::trunc);
      out << std::string(static_cast<std::size_t>(std::atoll(size.c_str())), '%');
    }
  }
  const std::string sleep_ms = env_text("STAND_IN_SLEEP_MS");
  if (!sleep_ms.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(sleep_ms.c_str())));
}

#ifdef _WIN32
// The helper's part: the file is made and held open, then let go.
int hold_file(const std::wstring& file, const std::string& ms) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(ms.c_str())));
  CloseHandle(h);
  return 0;
}

// Starts the helper and returns once it holds the file.
void leave_a_helper_holding_the_profile(const fs::path& self, const std::vector<std::string>& args) {
  const std::string flag = "--user-data-dir=";
  for (const std::string& a : args) {
    if (a.rfind(flag, 0) != 0) continue;
    const fs::path held = fs::path(std::u8string(a.begin() + static_cast<std::ptrdiff_t>(flag.size()), a.end())) / "lockfile";
    SetEnvironmentVariableW(L"STAND_IN_HOLDER", held.c_str());
    std::wstring cmdline = L"\"" + self.wstring() + L"\"";
    // No standard handles: the caller's output pipes would otherwise stay open while the helper runs.
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self.c_str(), cmdline.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi))
      return;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    for (int i = 0; i < 500 && !fs::exists(held); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  if (const wchar_t* held = _wgetenv(L"STAND_IN_HOLDER")) return hold_file(held, env_text("STAND_IN_HOLD_PROFILE_MS"));
#endif
  const fs::path folder = own_executable(argv[0]).parent_path();
  const std::vector<std::string> args = arguments(argc, argv);
#ifdef _WIN32
  if (!env_text("STAND_IN_HOLD_PROFILE_MS").empty()) leave_a_helper_holding_the_profile(own_executable(argv[0]), args);
#endif
  std::string record = utf8(fs::current_path()) + "\n";
  for (const std::string& a : args) record += a + "\n";
  write_whole(folder / "stand_in_record.txt", record);
  act_as_browser(folder, args);
  if (args.size() > 1 && args[0] == "--sleep-ms")
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[1])));
  return 0;
}
