// A driver management library for the tests, loaded for real by the program's loader: NVIDIA's
// published entry names and record layouts over one made-up card (two with FAKE_NVML_CARDS=2).
// Built twice: the current driver's names, and with FAKE_NVML_OLDER an older driver's (no "_v2"
// entries, none of the optional ones), which the loader must still take.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Device;
// The handles are made-up addresses that are only compared, never dereferenced.
Device* const kCards[2] = {reinterpret_cast<Device*>(0x1000), reinterpret_cast<Device*>(0x2000)};

// Looks at the first character only: '2' gives two cards, '0' gives none, and an unset variable or
// other text gives one.
unsigned cards() {
  const char* n = std::getenv("FAKE_NVML_CARDS");
  return n && *n == '2' ? 2 : n && *n == '0' ? 0 : 1;
}
int index_of(Device* d) { return d == kCards[1] ? 1 : 0; }

struct Utilization { unsigned gpu, memory; };
struct Memory { unsigned long long total, free, used; };
struct Session { unsigned id, pid, vgpu, codec, h, v, fps, latency; };            // 32 bytes
struct ProcessRecord { unsigned pid; unsigned long long mem; unsigned gi, ci; };  // 24 bytes
struct Sample { unsigned pid; unsigned long long ts; unsigned sm, mem, enc, dec; };  // 32 bytes
// The caller reads these records by layout, so their sizes must not drift. ProcessRecord is 4
// bytes, 4 of padding, 8, 4 and 4, which makes 24.
static_assert(sizeof(Session) == 32 && sizeof(ProcessRecord) == 24 && sizeof(Sample) == 32);

constexpr int kInsufficientSize = 7;
constexpr int kNotFound = 6;

}  // namespace

extern "C" {

// FAKE_NVML_INIT sets the return code, so a test can make startup fail; unset or non-numeric text
// gives 0, which is success.
int nvmlInit() {
  const char* code = std::getenv("FAKE_NVML_INIT");
  return code ? std::atoi(code) : 0;
}
int nvmlDeviceGetCount(unsigned* n) { *n = cards(); return 0; }
int nvmlDeviceGetHandleByIndex(unsigned i, Device** d) {
  // Valid indexes run from 0 to cards() - 1, so with no cards even index 0 is refused and *d is
  // left untouched.
  if (i >= cards()) return 2;
  *d = kCards[i];
  return 0;
}
int nvmlDeviceGetName(Device* d, char* buf, unsigned len) {
  std::snprintf(buf, len, "%s", index_of(d) ? "NVIDIA GeForce RTX 4090" : "NVIDIA GeForce RTX 3060");
  return 0;
}
int nvmlSystemGetDriverVersion(char* buf, unsigned len) { std::snprintf(buf, len, "560.94"); return 0; }
int nvmlDeviceGetUtilizationRates(Device*, Utilization* u) { *u = {57, 21}; return 0; }
// The order is total, free, used, and the figures add up: 8 GiB is 6 free plus 2 used.
int nvmlDeviceGetMemoryInfo(Device*, Memory* m) { *m = {8ull << 30, 6ull << 30, 2ull << 30}; return 0; }
int nvmlDeviceGetTemperature(Device*, int, unsigned* t) { *t = 64; return 0; }
int nvmlDeviceGetClockInfo(Device*, int type, unsigned* v) { *v = type == 0 ? 1905 : 7001; return 0; }
// Power is in milliwatts, so this is 151.25 W.
int nvmlDeviceGetPowerUsage(Device*, unsigned* mw) { *mw = 151250; return 0; }

#ifndef FAKE_NVML_OLDER
int nvmlInit_v2() { return nvmlInit(); }
int nvmlDeviceGetCount_v2(unsigned* n) { return nvmlDeviceGetCount(n); }
int nvmlDeviceGetHandleByIndex_v2(unsigned i, Device** d) { return nvmlDeviceGetHandleByIndex(i, d); }
int nvmlDeviceGetCurrPcieLinkWidth(Device*, unsigned* v) { *v = 8; return 0; }
int nvmlDeviceGetMaxPcieLinkWidth(Device*, unsigned* v) { *v = 16; return 0; }
int nvmlDeviceGetPowerManagementLimitConstraints(Device*, unsigned* lo, unsigned* hi) {
  *lo = 100000;
  *hi = 350000;
  return 0;
}
int nvmlDeviceGetMaxClockInfo(Device*, int type, unsigned* v) { *v = type == 0 ? 2800 : 10501; return 0; }
int nvmlDeviceGetEncoderSessions(Device*, unsigned* count, Session* out) {
  // One process appears twice, so three sessions belong to only two processes.
  const unsigned pids[] = {4120, 880, 4120};
  // Supports asking for the size first: a null buffer returns the count 3 with success, while a
  // real buffer with room for fewer than three returns the count with an error.
  if (!out || *count < 3) {
    *count = 3;
    return out ? kInsufficientSize : 0;
  }
  for (unsigned i = 0; i < 3; ++i) out[i] = Session{i + 1, pids[i], 0, 0, 1920, 1080, 60, 0};
  *count = 3;
  return 0;
}
int nvmlDeviceGetGraphicsRunningProcesses_v3(Device* d, unsigned* count, ProcessRecord* out) {
  // The game (pid 7070) runs on the second card.
  const unsigned n = index_of(d) == 1 ? 1 : 0;
  // On the first card n is 0, so this never triggers and the call succeeds with an empty list. On
  // the second, a count of 0 is raised to 1 and the caller has to call again.
  if (*count < n) {
    *count = n;
    return kInsufficientSize;
  }
  if (n) out[0] = ProcessRecord{7070, 1ull << 30, 0, 0};
  *count = n;
  return 0;
}
// Returns the samples newer than last_seen, the same for each card. Here the buffer comes before
// the count, unlike in the two list calls above.
int nvmlDeviceGetProcessUtilization(Device*, Sample* out, unsigned* count, unsigned long long last_seen) {
  const Sample all[] = {{7070, 100, 80, 0, 0, 0}, {7070, 200, 60, 0, 0, 0}, {880, 150, 0, 0, 40, 0}};
  // Sized for all the samples in the table, so it has to grow with it.
  Sample fresh[3];
  unsigned n = 0;
  for (const Sample& s : all)
    if (s.ts > last_seen) fresh[n++] = s;
  // Tested before the buffer, so a caller with nothing new gets kNotFound even when it passes a
  // null buffer.
  if (n == 0) {
    *count = 0;
    return kNotFound;
  }
  if (!out || *count < n) {
    *count = n;
    return kInsufficientSize;
  }
  std::memcpy(out, fresh, sizeof(Sample) * n);
  *count = n;
  return 0;
}
#endif

}  // extern "C"
