/*
 * Puts back processor affinity masks that an earlier run left recorded in a JSON list. The start
 * step reads the list, turns each element into a checked record, matches the records against one
 * listing of the live processes, and then deletes the file. Malformed elements are dropped one by
 * one, so the rest are still restored.
 */
#include "streamprio.h"

#include <filesystem>

#include "datadir.h"
#include "numtext.h"
#include "processes.h"

namespace tervalune {

namespace {

std::optional<std::uint64_t> non_negative(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::optional<StreamAffinityRecord> parse_stream_affinity_record(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  auto pid = element.find("pid");
  auto name = element.find("name");
  auto create = element.find("create");
  auto orig = element.find("orig");
  if (pid == element.end() || name == element.end() || create == element.end() || orig == element.end())
    return std::nullopt;
  auto p = non_negative(*pid);
  auto o = non_negative(*orig);
  // The id must fit 32 bits before the cast below: 4294967300 would otherwise wrap to 4 and name
  // another process.
  if (!p || *p > 0xFFFFFFFFULL || !name->is_string() || !o) return std::nullopt;
  // A creation time must fit a signed 64-bit number; fractions are not creation times.
  if (!create->is_number_integer()) return std::nullopt;
  if (create->is_number_unsigned() && create->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  return StreamAffinityRecord{static_cast<std::uint32_t>(*p), name->get<std::string>(), create->get<std::int64_t>(), *o};
}

std::size_t restore_affinity_masks(const std::vector<StreamAffinityRecord>& records) {
  if (records.empty()) return 0;
  const auto processes = norvane::list_processes_nt();
  std::size_t restored = 0;
  for (const auto& r : records) {
    // A zero mask names no processor, so there is nothing to put back.
    if (r.orig == 0) continue;
    for (const auto& p : processes) {
      // Process ids are reused; the creation time tells a later process with the same id and name
      // apart.
      if (p.pid != r.pid || p.name != r.name || p.create_time != r.create) continue;
      // Only successful calls count; the search ends at the first match either way.
      if (norvane::set_process_affinity(p.pid, r.orig)) ++restored;
      break;
    }
  }
  return restored;
}

void restore_stream_affinity_leftovers() {
  const auto path = norvane::data_dir() / "stream_afinidad.json";
  auto file = norvane::read_json_file(path);
  if (!file || !file->is_array()) return;
  std::vector<StreamAffinityRecord> records;
  for (const auto& element : *file)
    if (auto r = parse_stream_affinity_record(element)) records.push_back(std::move(*r));
  const std::size_t n = restore_affinity_masks(records);
  // Deleted after the restore, so a run cut short during it still finds the list next time; the
  // error code overload keeps a failed delete from throwing.
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (n > 0)
    norvane::log_line("Se restauró la afinidad original de " + norvane::format_int(static_cast<long long>(n)) +
                      " proceso(s) de una sesión anterior");
}

}  // namespace tervalune
