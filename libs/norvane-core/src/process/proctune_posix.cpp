// Process tuning on Linux: a stand-in table. An unprivileged user cannot lower a raised nice value
// again, so really slowing another process could never be undone; instead every change is kept
// per (pid, creation time) in a table of the program's own, where a process "opens" when it is in
// the current process list. The CPU-set records come from the online processors and the hybrid
// processor lists of sysfs.
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "norvane-core/files/datadir.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/process/proctune.h"

namespace norvane {

namespace {

struct Tuning {
  std::uint32_t priority_class = kNormalPriorityClass;
  bool throttled = false;
  std::vector<std::uint32_t> cpu_sets;
  unsigned trims = 0;
};

std::mutex g_lock;
std::map<std::pair<std::uint32_t, std::int64_t>, Tuning> g_table;
std::atomic<bool> g_said{false};

// The process's key when it is in the current list.
std::optional<std::pair<std::uint32_t, std::int64_t>> open_key(ProcessSystem& sys, std::uint32_t pid) {
  if (!g_said.exchange(true))
    log_line("Linux: los cambios de prioridad, limitación y núcleos de otros procesos quedan en una tabla propia "
             "(sustituto); ningún proceso real cambia.");
  for (const auto& p : sys.list_nt(std::nullopt, ProcessCounters::FollowedOnly))
    if (p.pid == pid) return std::pair{pid, p.create_time};
  return std::nullopt;
}

template <typename Change>
bool change(ProcessSystem& sys, std::uint32_t pid, Change fn) {
  const auto key = open_key(sys, pid);
  if (!key) return false;
  std::lock_guard lock(g_lock);
  fn(g_table[*key]);
  return true;
}

std::optional<std::string> small_file(const char* path) {
  auto bytes = read_file_bytes(path);
  if (!bytes || bytes->size() > 65536) return std::nullopt;
  return bytes;
}

}  // namespace

void process_tuning_standin_reset() {
  std::lock_guard lock(g_lock);
  g_table.clear();
}

std::optional<std::uint32_t> ProcessSystem::priority_class(std::uint32_t pid) {
  const auto key = open_key(*this, pid);
  if (!key) return std::nullopt;
  std::lock_guard lock(g_lock);
  auto it = g_table.find(*key);
  return it == g_table.end() ? kNormalPriorityClass : it->second.priority_class;
}

bool ProcessSystem::set_priority_class(std::uint32_t pid, std::uint32_t priority_class) {
  return change(*this, pid, [&](Tuning& t) { t.priority_class = priority_class; });
}

bool ProcessSystem::set_power_throttling(std::uint32_t pid, bool throttled) {
  return change(*this, pid, [&](Tuning& t) { t.throttled = throttled; });
}

std::optional<std::uint32_t> ProcessSystem::default_cpu_set_count(std::uint32_t pid) {
  const auto key = open_key(*this, pid);
  if (!key) return std::nullopt;
  std::lock_guard lock(g_lock);
  auto it = g_table.find(*key);
  return it == g_table.end() ? 0u : static_cast<std::uint32_t>(it->second.cpu_sets.size());
}

bool ProcessSystem::set_default_cpu_sets(std::uint32_t pid, const std::vector<std::uint32_t>& ids) {
  return change(*this, pid, [&](Tuning& t) { t.cpu_sets = ids; });
}

bool ProcessSystem::empty_working_set(std::uint32_t pid) {
  return change(*this, pid, [](Tuning& t) { ++t.trims; });
}

std::optional<std::vector<std::uint8_t>> ProcessSystem::cpu_set_records() {
  std::vector<unsigned> online;
  if (auto text = small_file("/sys/devices/system/cpu/online"))
    if (auto list = parse_cpu_list(*text)) online = std::move(*list);
  if (online.empty()) {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    for (long c = 0; c < (n > 0 ? n : 1); ++c) online.push_back(static_cast<unsigned>(c));
  }
  const auto atom = small_file("/sys/devices/cpu_atom/cpus");
  const auto core = small_file("/sys/devices/cpu_core/cpus");
  return cpu_set_records_for(online, atom ? std::optional<std::string_view>(*atom) : std::nullopt,
                             core ? std::optional<std::string_view>(*core) : std::nullopt);
}

}  // namespace norvane
