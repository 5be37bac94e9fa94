/*
 * Turns raw readings into text a player can act on, along two separate paths. The live path sorts
 * each process and GPU-engine record into a program by its executable name, adds up the usage per
 * program, and only then picks, ranks and words the findings, since a finding needs the full
 * totals. The streaming path first derives what the graphics card and processor can encode from
 * their names, then fits each platform's settings to that and to the upload speed. Both build
 * their result afresh on each call; what outlives a call is constant tables and a mutex-guarded
 * memory of answers per executable name.
 */
#include "checks/diag.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <mutex>

#include "norvane-core/text/numbers.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

using norvane::format_number;

namespace {

// ---- reading the inputs: a missing member or another type reads as 0, "" or false ---------------

const Json& member(const Json& obj, std::string_view key) {
  // Static, because a reference to it is returned. On a hit the reference points into `obj`, so
  // the object passed in must outlive it.
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  const auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

// A null `encoder` in the capabilities thus reads as "", which is how general_of ends in its x264
// branch.
std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }
bool flag_of(const Json& v) { return v.is_boolean() && v.get<bool>(); }

// A pid counts only as a non-negative integer; its lower 32 bits are the process id.
std::optional<std::uint32_t> pid_of(const Json& v) {
  // The unsigned test comes first, so a value above the signed range is not read as negative. The
  // cast drops the upper bits: 4294967300 becomes 4.
  if (v.is_number_unsigned()) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint32_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// For display only: levels and thresholds are decided on the raw number, not on this text.
std::string whole(double v) { return norvane::format_fixed(v, 0); }
std::string one_decimal(double v) { return norvane::format_fixed(v, 1); }
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  return norvane::fill_placeholders(pattern, args);
}

// Every pattern of the table and both process patterns are anchored at the start, so the search
// is tried from the first character only (the same answer, without a try at every position).
bool matches(const std::regex& re, const std::string& text) {
  return std::regex_search(text, re, std::regex_constants::match_continuous);
}

// The executable name before its last "." with an upper-case first character; "?" when empty.
std::string name_from_exe(std::string_view exe) {
  // Only the last dot cuts, so "my.app.exe" gives "My.app". A name such as ".exe" leaves nothing
  // before the dot and gives "?".
  const auto dot = exe.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? exe : exe.substr(0, dot);
  if (stem.empty()) return "?";
  // Decodes one whole UTF-8 character, not one byte, so "ñandu.exe" becomes "Ñandu". The rest
  // keeps its case: "foo.exe" and "Foo.exe" share the entry "Foo", while "FOO.exe" gets its own.
  std::size_t i = 0;
  const char32_t first = norvane::next_utf8_char(stem, i);
  return norvane::u32_to_utf8(norvane::uni_to_upper(first)) + std::string(stem.substr(i));
}

// Finds the program called `name` or appends it with zero usage. Gives an index rather than a
// pointer, because the append can move the vector's elements. The kind is stored when the entry is
// created; a later call with the same name leaves it alone.
std::size_t entry_of(std::vector<ProgramUsage>& list, const std::string& name, std::string_view kind) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].name == name) return i;
  list.push_back(ProgramUsage{name, std::string(kind)});
  return list.size() - 1;
}

}  // namespace

// ---- known background programs -------------------------------------------------------------------

const std::vector<BackgroundAppRule>& background_app_rules() {
  // Row order matters, as facts_of takes the first match. Patterns are written in lower case
  // because they run on the lower-cased name. They match prefixes: "^discord" also takes
  // "discordptb.exe", whereas the OBS row demands ".exe" right after the optional 32 or 64, so
  // "obs-browser-page.exe" is not caught by it. Built once, on first use, since compiling the
  // expressions is costly.
  static const std::vector<BackgroundAppRule> rules = [] {
    const struct {
      const char* pattern;
      const char* name;
      const char* kind;
    } rows[] = {
        {R"(^(wallpaper(32|64)|webwallpaper32|wallpaperservice32))", "Wallpaper Engine", "wall"},
        {R"(^lively)", "Lively Wallpaper", "wall"},
        {R"(^obs(32|64)?\.exe)", "OBS Studio", "stream"},
        {R"(^streamlabs)", "Streamlabs", "stream"},
        {R"(^(nvcontainer|nvsphelper|nvidia share|nvidia overlay))", "NVIDIA App (grabación/overlay)", "rec"},
        {R"(^medal)", "Medal", "rec"},
        {R"(^(outplayed|overwolf))", "Overwolf / Outplayed", "rec"},
        {R"(^(gamebar|xboxgamebar|gamebarftserver|broadcastdvrserver|gamebarpresencewriter))", "Xbox Game Bar", "rec"},
        {R"(^(radeonsoftware|amdow|amdrsserv|amdrssrcext))", "AMD Software (grabación/overlay)", "rec"},
        {R"(^(xsplit|tiktok live studio|twitchstudio))", "App de transmisión", "stream"},
        {R"(^chrome\.exe)", "Google Chrome", "web"},
        {R"(^msedge\.exe)", "Microsoft Edge", "web"},
        {R"(^firefox\.exe)", "Firefox", "web"},
        {R"(^(opera|brave|vivaldi)\.exe)", "Navegador", "web"},
        {R"(^discord)", "Discord", "app"},
        {R"(^spotify)", "Spotify", "app"},
        {R"(^steamwebhelper|^steam\.exe)", "Steam", "app"},
        {R"(^(epicgameslauncher|eadesktop|ubisoftconnect|upc\.exe))", "Launcher de juegos", "app"},
        {R"(^(icue|armourycrate|armoury crate|lghub|razer|synapse|signalrgb|openrgb|nzxt cam|msi center))",
         "Software RGB / periféricos", "rgb"},
        {R"(^msmpeng|^mpdefendercoreservice)", "Antivirus (Windows Defender)", "sys"},
        {R"(^searchindexer|^searchprotocolhost)", "Indexador de búsqueda de Windows", "sys"},
        {R"(^(tiworker|trustedinstaller|musnotification|usocoreworker|mousocoreworker))", "Windows Update", "sys"},
        {R"(^(onedrive|dropbox|googledrivefs))", "Sincronización en la nube", "app"},
    };
    std::vector<BackgroundAppRule> out;
    for (const auto& r : rows) out.push_back(BackgroundAppRule{std::regex(r.pattern), r.name, r.kind});
    return out;
  }();
  return rules;
}

// Names left out of the diagnosis altogether. The first alternative needs the ".exe" ending; the
// second takes the few system entries that are listed without an extension, such as "Registry".
// Case is ignored because this runs on the raw name, before any lower-casing.
const std::regex& system_process_regex() {
  static const std::regex re(
      R"(^(system|idle|registry|memory compression|csrss|smss|wininit|services|lsass|svchost|dwm|explorer|fontdrvhost|audiodg|ctfmon|sihost|taskhostw|runtimebroker|presentmon.*|librehardwaremonitor.*|conhost|python(w)?|py)\.exe$|^(system|idle|registry|memory compression)$)",
      std::regex::ECMAScript | std::regex::icase);
  return re;
}

// Matches a prefix, so "gardvik-helper.exe" counts as Gardvik. facts_of reads the captured group
// and looks it up in its table of display names: a name added here needs a row there too, or the
// match has no effect.
const std::regex& suite_tool_regex() {
  static const std::regex re(R"(^(sonmira|gardvik|lumfor|helvano))", std::regex::ECMAScript | std::regex::icase);
  return re;
}

namespace {

// What the patterns say about one executable name. The patterns are constants, so the answer for
// a name never changes: it is kept (up to a bound) and the patterns run once per name rather than
// once per process record and tick.
struct NameFacts {
  // When set, the other fields stay at their defaults, so test this one before reading them.
  bool system = false;
  std::string lower;            // full Unicode lower-casing
  // Null when no tool matched; otherwise it points at a string literal, so copies of the struct
  // may keep it.
  const char* tool = nullptr;   // the sibling tool's display name
  // -1 when no row matched. An index stays valid because the table does not change once built.
  int rule = -1;                // the first matching row of the table
};

constexpr std::size_t kMaxRememberedNames = 4096;

// Runs all the patterns for one name; name_facts is the caller that remembers the result. The
// table row is looked up even when a tool matched, and classify_background_process decides which
// of the two wins.
NameFacts facts_of(const std::string& name) {
  NameFacts f;
  f.system = matches(system_process_regex(), name);
  if (f.system) return f;
  f.lower = norvane::uni_lower_text(name);
  std::smatch tool;
  // Searches directly instead of through matches() because the captured text is needed.
  if (std::regex_search(name, tool, suite_tool_regex(), std::regex_constants::match_continuous)) {
    static const struct {
      const char* process;
      const char* display;
    } kTools[] = {{"sonmira", "Sonmira"}, {"gardvik", "Gardvik"}, {"lumfor", "Lumfor"}, {"helvano", "Helvano"}};
    // The expression ignores case but captures the text as written, so "GARDVIK" must be lowered
    // before it can equal a `process` entry.
    const std::string found = norvane::uni_lower_text(tool.str(1));
    for (const auto& t : kTools)
      if (found == t.process) f.tool = t.display;
  }
  const auto& rules = background_app_rules();
  // The `f.rule < 0` condition ends the loop at the first matching row, which gives earlier rows
  // priority.
  for (std::size_t i = 0; i < rules.size() && f.rule < 0; ++i)
    if (matches(rules[i].pattern, f.lower)) f.rule = static_cast<int>(i);
  return f;
}

// The lock is released while the patterns run, so two threads may work out the same name at once.
// That is harmless: both get the same answer and emplace keeps the first. A copy is returned,
// since a reference could dangle after another thread clears the map. Keys are the raw names, so
// "Chrome.exe" and "chrome.exe" take one slot each.
NameFacts name_facts(const std::string& name) {
  static std::mutex lock;
  static std::unordered_map<std::string, NameFacts> known;
  {
    std::lock_guard guard(lock);
    if (const auto it = known.find(name); it != known.end()) return it->second;
  }
  NameFacts f = facts_of(name);
  std::lock_guard guard(lock);
  // Empties the whole map at the bound, before the insert, so it holds at most 4096 names. Dropped
  // names are simply worked out again.
  if (known.size() >= kMaxRememberedNames) known.clear();
  known.emplace(name, f);
  return f;
}

}  // namespace

// Decides which list a process belongs to and creates its entry there when needed. The tests run
// from most to least specific claim: system name, the game itself, a label given for this pid, a
// sibling tool's name, a known program, and last the bare executable name. The returned index
// refers to the list as it is now; entries are only appended here, so it stays good for later
// calls on the same `lists`.
Classified classify_background_process(ProgramLists& lists, std::string_view exe, bool pid_known, std::uint32_t pid) {
  if (exe.empty()) return {};
  const std::string name(exe);
  const NameFacts f = name_facts(name);
  if (f.system) return {};
  // Compares with the lower-cased name, so `lists.game` must already be lower-case; live_diagnosis
  // sees to that. An empty one means no game is known and nothing is skipped.
  if (!lists.game.empty() && f.lower == lists.game) return {};
  // Entries are found by label, so a process labelled by pid and one recognised by name add up in
  // one entry when both say "Gardvik".
  const auto in_suite = [&](const std::string& label) {
    return Classified{ProgramList::Suite, entry_of(lists.suite, label, "")};
  };
  // A label for the pid beats the executable name. `pid_known` keeps a record without a pid from
  // being looked up as pid 0.
  if (pid_known && !lists.suite_labels.empty()) {
    if (const auto it = lists.suite_labels.find(pid); it != lists.suite_labels.end()) return in_suite(it->second);
  }
  if (f.tool) return in_suite(f.tool);
  if (f.rule >= 0) {
    const BackgroundAppRule& rule = background_app_rules()[static_cast<std::size_t>(f.rule)];
    return {ProgramList::Programs, entry_of(lists.programs, rule.name, rule.kind)};
  }
  // An unknown program is shown under its own file name. The kind "app" gives it the general
  // advice and lets it be reported for using the video encoder.
  return {ProgramList::Programs, entry_of(lists.programs, name_from_exe(exe), "app")};
}

// ---- live diagnosis ------------------------------------------------------------------------------

namespace {

// One reason to mention a program. `weight` puts GPU, CPU and memory on one scale so they can be
// ranked against each other; `short_text` goes in the headline and `text` in the sentence.
struct UsageReason {
  std::string short_text;
  std::string level;
  double weight = 0;
  std::string text;
};

// Percentages from which a program's total counts as yellow or red. These are the relaxed values;
// live_diagnosis lowers the pair for whichever part is holding the game back.
struct Thresholds {
  double gpu_yellow = 6, gpu_red = 15, cpu_yellow = 5, cpu_red = 12;
};

// Level and score are kept beside the JSON item so that ranking does not have to read them back.
// The item's own score can be null where this one is infinite.
struct ProgramFinding {
  std::string level;
  double score = 0;
  Json item;
};

// The leading space is part of the label, since the sentence pattern joins it straight to the
// name. "app" has no label.
std::string kind_label(const std::string& kind) {
  if (kind == "stream") return " (transmisión)";
  if (kind == "rec") return " (grabación / overlay)";
  if (kind == "web") return " (navegador)";
  if (kind == "rgb") return " (RGB)";
  if (kind == "sys") return " (Windows)";
  if (kind == "wall") return " (fondo animado)";
  return "";
}

std::string kind_advice(const std::string& kind) {
  if (kind == "stream")
    return "Si estás transmitiendo es normal; revisa en «Streaming» que codifique con la GPU (NVENC / AMF) y no con el procesador.";
  if (kind == "rec") return "Si no estás grabando ni transmitiendo, apaga la grabación en segundo plano o la repetición instantánea.";
  if (kind == "web") return "Cierra las pestañas con video o desactiva la aceleración por hardware del navegador.";
  if (kind == "rgb") return "Ciérralo mientras juegas o baja la velocidad de sus efectos.";
  if (kind == "sys") return "Suele ser temporal. Si se repite seguido, pausa el análisis o la actualización mientras juegas.";
  if (kind == "wall") return "Ciérralo o configúralo para que se pause cuando hay un juego en pantalla completa.";
  return "Ciérrala si no la necesitas mientras juegas.";
}

// Lists why a program deserves mention, heaviest first; empty when it stays under every threshold.
// With 10% GPU and 11% CPU the weights are 10 × 1.2 = 12 and 11, so the GPU reason leads although
// its percentage is lower.
std::vector<UsageReason> reasons_of(const ProgramUsage& p, const Thresholds& th, double ram_pct) {
  std::vector<UsageReason> out;
  if (p.gpu >= th.gpu_yellow) {
    out.push_back({fill("{}% GPU", {whole(p.gpu)}), p.gpu >= th.gpu_red ? "red" : "yellow", p.gpu * 1.2,
                   fill("usa {}% de la tarjeta gráfica", {whole(p.gpu)})});
  } else if (p.encoding && (p.kind == "stream" || p.kind == "rec" || p.kind == "app" || p.kind == "web")) {
    // Reached only when GPU use is under the yellow threshold, so the two GPU reasons exclude each
    // other. Weight 3 ranks it behind any memory reason, whose smallest weight is 1500 / 400 =
    // 3.75, and behind CPU use above 3%.
    out.push_back({"grabando video", "yellow", 3, "está usando el codificador de video de la GPU (grabación o stream)"});
  }
  if (p.cpu >= th.cpu_yellow) {
    out.push_back({fill("{}% CPU", {whole(p.cpu)}), p.cpu >= th.cpu_red ? "red" : "yellow", p.cpu,
                   fill("usa {}% del procesador", {whole(p.cpu)})});
  }
  // A large program matters only while memory is short, so both conditions must hold. The level
  // follows the machine's memory use, not the program's size: 1536 MB shows as "1.5 GB", yellow at
  // 85% and red at 90%.
  if (ram_pct >= 80 && p.ram_mb >= 1500) {
    const std::string gb = one_decimal(p.ram_mb / 1024);
    out.push_back({fill("{} GB RAM", {gb}), ram_pct >= 90 ? "red" : "yellow", p.ram_mb / 400,
                   fill("ocupa {} GB de RAM con la memoria al {}%", {gb, whole(ram_pct)})});
  }
  // Stable, so equal weights keep the order in which they were added: GPU or encoder, then CPU,
  // then memory.
  std::stable_sort(out.begin(), out.end(), [](const UsageReason& a, const UsageReason& b) { return a.weight > b.weight; });
  return out;
}

// Words one program's finding from its reasons, or gives nothing when there are none. Chrome at
// 12% GPU and 6% CPU has weights 14.4 and 6, so the GPU leads the headline and the sentence names
// both.
std::optional<ProgramFinding> program_finding(const ProgramUsage& p, const Thresholds& th, double ram_pct) {
  const auto reasons = reasons_of(p, th, ram_pct);
  if (reasons.empty()) return std::nullopt;
  const UsageReason& first = reasons.front();
  // Any red reason counts, including a third one that the sentence does not mention.
  const bool any_red = std::any_of(reasons.begin(), reasons.end(), [](const UsageReason& r) { return r.level == "red"; });
  // A streaming program whose main reason is the GPU is held at yellow, because encoding on the
  // card is what its advice recommends. The test relies on the short text ending in "GPU", so
  // rewording that text in reasons_of changes this rule.
  const bool stream_gpu = p.kind == "stream" && first.short_text.ends_with("GPU");
  const std::string level = any_red && !stream_gpu ? "red" : "yellow";
  // At most two reasons are named, to keep the sentence short; the list is sorted, so they are the
  // heaviest.
  const std::string why = reasons.size() == 1 ? first.text : first.text + " y " + reasons[1].text;
  std::string advice = kind_advice(p.kind);
  if (p.name == "Microsoft Edge") advice += " (Incluye la ventana de Tervalune si está abierta.)";
  Json item = Json::object();
  item["level"] = level;
  item["app"] = p.name;
  // JSON has no infinity, so an infinite weight is written as null.
  item["score"] = std::isfinite(first.weight) ? Json(first.weight) : Json(nullptr);
  item["short"] = p.name + " · " + first.short_text;
  item["text"] = fill("{}{} {} mientras juegas.", {p.name, kind_label(p.kind), why});
  item["advice"] = std::move(advice);
  return ProgramFinding{level, first.weight, std::move(item)};
}

// Builds a finding about the machine itself. It is red in every case and, unlike a program's item,
// carries no "score".
Json machine_finding(std::string app, std::string short_text, std::string text, std::string advice) {
  Json item = Json::object();
  item["level"] = "red";
  item["app"] = std::move(app);
  item["short"] = std::move(short_text);
  item["text"] = std::move(text);
  item["advice"] = std::move(advice);
  return item;
}

// The labels of the "red" entries of a throttle list, lower-cased, in order.
std::vector<std::string> red_throttle_labels(const Json& throttle) {
  std::vector<std::string> out;
  for (const Json& t : throttle)
    if (norvane::json_str(t, "level") == "red") out.push_back(norvane::uni_lower_text(norvane::json_str(t, "label")));
  return out;
}

// Runs four independent checks in a fixed order: video memory, RAM, processor temperature,
// graphics card throttling. Each adds at most one finding, and a missing reading counts as 0 and
// adds none.
std::vector<Json> machine_findings(const Json& snap) {
  std::vector<Json> out;
  const Json& gpu = member(snap, "gpu");
  const double vram_total = norvane::json_num(gpu, "vram_total");
  // The total is tested first, which avoids dividing by zero when it is unknown. With 8192 MB the
  // finding appears from about 7782 MB used.
  if (vram_total > 0 && norvane::json_num(gpu, "vram_used") / vram_total >= 0.95) {
    out.push_back(machine_finding(
        "VRAM", "VRAM llena",
        "La memoria de la tarjeta gráfica está llena: puede haber tirones al girar o al entrar a zonas nuevas.",
        "Baja la calidad de texturas o cierra apps que usen la GPU."));
  }
  const double ram_pct = norvane::json_num(member(snap, "ram"), "pct");
  // The same 90% makes a large program red in reasons_of. Between 80% and 90% only the programs
  // are reported, not the machine.
  if (ram_pct >= 90) {
    out.push_back(machine_finding(
        "RAM", fill("RAM al {}%", {whole(ram_pct)}),
        fill("La RAM del sistema está al {}%: Windows empieza a usar el disco y aparecen tirones.", {whole(ram_pct)}),
        "Cierra programas que no uses mientras juegas."));
  }
  const double temp = norvane::json_num(member(snap, "cpu"), "temp");
  if (temp >= 95) {
    out.push_back(machine_finding(
        "CPU", fill("CPU {} °C", {whole(temp)}),
        fill("El procesador llegó a {} °C: puede estar bajando su velocidad para protegerse.", {whole(temp)}),
        "Revisa el disipador, la pasta térmica y el flujo de aire."));
  }
  const Json& throttle = member(gpu, "throttle");
  // Only an array is walked, and only its red entries count: a list with yellow ones alone adds
  // nothing.
  if (throttle.is_array()) {
    const auto labels = red_throttle_labels(throttle);
    if (!labels.empty()) {
      out.push_back(machine_finding("GPU", "GPU frenada",
                                    fill("La tarjeta gráfica está bajando su velocidad: {}.", {norvane::join_texts(labels, ", ")}),
                                    "Revisa temperaturas y que la fuente de poder alimente bien la tarjeta."));
    }
  }
  return out;
}

// Chooses the one-line verdict from `who`. The `active` test comes first, so a bottleneck left in
// the snapshot is ignored while the game draws no frames. A missing or unknown `who` reads as
// still measuring.
Json summary_of(bool active, const Json& bottleneck, double bg_sum) {
  const auto make = [](const char* level, std::string text) {
    Json s = Json::object();
    s["level"] = level;
    s["text"] = std::move(text);
    return s;
  };
  if (!active) return make("gray", "Esperando a que el juego dibuje cuadros.");
  const Json& who_v = member(bottleneck, "who");
  if (!who_v.is_string()) return make("gray", "Midiendo…");
  const std::string who = who_v.get<std::string>();
  if (who == "gpu") return make("green", "Cuello de botella: la tarjeta gráfica (lo ideal: da todo lo que puede).");
  if (who == "cap") {
    const Json& cap = member(bottleneck, "cap_fps");
    const Json& src = member(bottleneck, "cap_src");
    // Three wordings, from most to least known: limit and source (60 and "V-Sync" gives "topados a
    // 60 por V-Sync"), a non-zero limit without a source, and no usable number.
    if (cap.is_number() && src.is_string()) {
      return make("green", fill("Tus FPS están topados a {} por {}. No es que el procesador limite: es una configuración. "
                                "Ni el CPU ni la GPU van al máximo.",
                                {whole(cap.get<double>()), src.get<std::string>()}));
    }
    if (cap.is_number() && cap.get<double>() != 0) {
      return make("green", fill("Tus FPS están fijos en ~{}: parece un tope de FPS (del juego, del driver o de otra app "
                                "como RTSS). No es que el procesador limite.",
                                {whole(cap.get<double>())}));
    }
    return make("green", "Tu límite de FPS manda: ni el procesador ni la tarjeta van al máximo.");
  }
  if (who == "mixed") return make("yellow", "Procesador y tarjeta gráfica van parejos: a ratos la GPU espera al CPU.");
  if (who == "cpu") {
    // Other programs are blamed only when the processor is the bottleneck and together they use at
    // least 8% of it.
    const std::string others = bg_sum >= 8 ? fill(" Otros programas usan {}% del CPU.", {whole(bg_sum)}) : "";
    return make("yellow", "Cuello de botella: el procesador. La tarjeta gráfica espera; bajar gráficos casi no sube FPS." + others);
  }
  if (who == "load") return make("gray", "Pantalla de carga o menú.");
  return make("gray", "Midiendo…");
}

// One green line for a running suite program. Usage is added once CPU or GPU reaches 1%, and the
// GPU part only when the GPU itself does: 2% CPU with 0.5% GPU gives " (2% CPU)".
Json suite_item(const ProgramUsage& p) {
  std::string usage;
  if (p.cpu >= 1 || p.gpu >= 1) {
    usage = fill(" ({}% CPU{})", {whole(p.cpu), p.gpu >= 1 ? fill(", {}% GPU", {whole(p.gpu)}) : std::string()});
  }
  Json item = Json::object();
  item["level"] = "green";
  item["app"] = p.name;
  item["short"] = fill("{} activo", {p.name});
  item["text"] = fill("{} activo · parte de la Norvane{}.", {p.name, usage});
  return item;
}

}  // namespace

// Process and engine records are joined by the program they classify to, not by pid, so a
// program's CPU, memory and GPU figures meet in one entry even when they come from different
// processes.
Json live_diagnosis(const Json& snap, std::span<const Json> processes, std::span<const Json> gpu_engines,
                    const std::optional<std::string>& game_exe, const SuiteLabels& labels) {
  // 1. Bottleneck and thresholds.
  const Json& fps = member(snap, "fps");
  const bool active = norvane::json_bool(fps, "active");
  const Json& bottleneck = member(fps, "bottleneck");
  const Json& who = member(bottleneck, "who");
  // Empty while the game is not drawing, so the relaxed thresholds then apply whatever bottleneck
  // the snapshot holds.
  const std::string current = active && who.is_string() ? who.get<std::string>() : "";
  Thresholds th;
  if (current == "gpu") {
    // Use of the part that limits the game costs frames sooner, so it is reported earlier: a
    // program at 5% GPU goes unmentioned by default but turns yellow here.
    th.gpu_yellow = 4;
    th.gpu_red = 10;
  } else if (current == "cpu" || current == "mixed") {
    th.cpu_yellow = 3;
    th.cpu_red = 7;
  }

  // 2. Usage per program.
  ProgramLists lists{game_exe ? norvane::uni_lower_text(*game_exe) : std::string(), labels, {}, {}};
  // Gives the entry to add a record to, or null for an ignored process. Use the pointer before the
  // next call: a new program can grow the vector and leave earlier pointers dangling.
  const auto entry = [&](const Json& rec) -> ProgramUsage* {
    const auto pid = pid_of(member(rec, "pid"));
    const Classified c = classify_background_process(lists, norvane::json_str(rec, "name"), pid.has_value(), pid.value_or(0));
    if (c.list == ProgramList::Ignored) return nullptr;
    return &(c.list == ProgramList::Suite ? lists.suite : lists.programs)[c.index];
  };
  for (const Json& rec : processes) {
    if (ProgramUsage* p = entry(rec)) {
      // Sums over processes: ten browser processes at 1% each count as one program at 10%, which
      // can cross a threshold that no single one reaches.
      p->cpu += norvane::json_num(rec, "cpu");
      p->ram_mb += norvane::json_num(rec, "ram_mb");
    }
  }
  for (const Json& rec : gpu_engines) {
    if (ProgramUsage* p = entry(rec)) {
      // Adds up all engine records of the program, so 4% on one engine and 2% on another count as
      // 6%.
      p->gpu += norvane::json_num(rec, "gpu");
      const std::string engine = norvane::uni_lower_text(norvane::json_str(rec, "engine"));
      // Accepts the Spanish or the English engine name. One matching record is enough, whatever
      // its load, and later records do not unset the flag.
      if (engine.starts_with("codific") || engine.starts_with("video encode")) p->encoding = true;
    }
  }

  // 3–4. Program findings, ranked and cut to four.
  const double ram_pct = norvane::json_num(member(snap, "ram"), "pct");
  std::vector<ProgramFinding> found;
  for (const ProgramUsage& p : lists.programs)
    if (auto f = program_finding(p, th, ram_pct)) found.push_back(std::move(*f));
  // Red before yellow, then the higher score; equal ones keep the order in which the programs
  // first appeared. strong_order is a total order over all doubles, infinities included, as the
  // sort requires.
  std::stable_sort(found.begin(), found.end(), [](const ProgramFinding& a, const ProgramFinding& b) {
    const bool ra = a.level == "red", rb = b.level == "red";
    if (ra != rb) return ra;
    return std::strong_order(a.score, b.score) > 0;
  });
  // Must follow the sort, so that the weakest are dropped. Machine findings are not counted in the
  // four, so up to eight items can be shown.
  if (found.size() > 4) found.resize(4);

  // 5. Machine findings first.
  Json items = Json::array();
  for (Json& m : machine_findings(snap)) items.push_back(std::move(m));
  for (ProgramFinding& f : found) items.push_back(std::move(f.item));

  // 6. Background CPU.
  double bg_sum = 0;
  // Includes programs too small to be listed as findings, but not the game, system processes or
  // the suite, which are not in this list.
  for (const ProgramUsage& p : lists.programs) bg_sum += p.cpu;
  // Rounded to one decimal for the output, 12.34 to 12.3; the summary gets the unrounded sum.
  const double bg_cpu = norvane::round_half_away(bg_sum * 10) / 10;

  // 7–8. Summary and the worst level on screen.
  Json summary = summary_of(active, bottleneck, bg_sum);
  std::string worst;
  if (!items.empty()) {
    // Items are only ever red or yellow, so the absence of red means yellow.
    worst = std::any_of(items.begin(), items.end(), [](const Json& i) { return i["level"] == "red"; }) ? "red" : "yellow";
  } else {
    // Without findings the summary decides, so a processor bottleneck still gives yellow while
    // "clean" is true. Gray, meaning waiting or measuring, is not a problem and becomes green.
    const std::string level = summary["level"].get<std::string>();
    worst = level == "gray" ? "green" : level;
  }

  // 9. The running suite programs other than this one.
  Json suite = Json::array();
  for (const ProgramUsage& p : lists.suite)
    if (p.name != "Tervalune") suite.push_back(suite_item(p));

  Json out = Json::object();
  out["summary"] = std::move(summary);
  // Must be read before the next statement moves `items` away.
  out["clean"] = items.empty();
  out["items"] = std::move(items);
  out["worst"] = std::move(worst);
  out["suite"] = std::move(suite);
  out["bg_cpu"] = std::isfinite(bg_cpu) ? Json(bg_cpu) : Json(nullptr);
  return out;
}

// ---- streaming guide -----------------------------------------------------------------------------

namespace {

bool contains(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

// Any key other than "av1" and "hevc" is shown as H.264.
std::string codec_display(std::string_view key) {
  if (key == "av1") return "AV1";
  if (key == "hevc") return "HEVC (H.265)";
  return "H.264";
}

// Works out what the card can encode from its name. It starts from "nothing" and each vendor
// branch switches on what applies, so an unrecognised card keeps a null encoder and platform_row
// falls back to x264. All keys are set up front because later readers index a const object, where
// a missing key is not allowed.
Json gpu_caps(std::string_view gpu_name, std::string_view gpu_vendor) {
  Json caps = Json::object();
  caps["vendor"] = std::string(gpu_vendor);
  caps["name"] = std::string(gpu_name);
  caps["h264"] = false;
  caps["hevc"] = false;
  caps["av1"] = false;
  caps["engines"] = 1;
  caps["encoder"] = nullptr;
  caps["obs"] = Json::object();
  caps["note"] = "";
  const std::string name = norvane::uni_lower_text(gpu_name);
  // Sets the OBS names for all three codecs, even ones the card lacks. platform_row reads a name
  // only after checking the codec's own flag.
  const auto obs = [&](const char* h264, const char* hevc, const char* av1) {
    caps["obs"] = Json{{"h264", h264}, {"hevc", hevc}, {"av1", av1}};
  };
  if (contains(name, "nvidia") || contains(name, "geforce") || contains(name, "rtx") || contains(name, "gtx")) {
    caps["vendor"] = "nvidia";
    caps["h264"] = true;
    caps["hevc"] = true;
    caps["encoder"] = "NVENC";
    obs("NVIDIA NVENC H.264", "NVIDIA NVENC HEVC", "NVIDIA NVENC AV1");
    // Splits the model into generation, tier and suffix: "rtx 4070 ti super" gives 40, 70 and "ti
    // super". The longest suffix stands first because alternatives are tried in order, and "ti"
    // would otherwise win.
    static const std::regex rtx(R"(rtx\s*(\d{2})(\d{2})\s*(ti\s*super|ti|super)?)");
    std::smatch m;
    // NVIDIA cards without an RTX number, such as the GTX series, leave here with H.264 and HEVC
    // but no AV1, and with one encoder.
    if (!std::regex_search(name, m, rtx)) {
      if (contains(name, "gtx 10") || contains(name, "gtx 9")) {
        caps["note"] = "NVENC antiguo (Pascal o anterior): calidad menor que en RTX.";
      } else if (contains(name, "gtx 1650") && !contains(name, "super")) {
        caps["note"] = "La GTX 1650 normal usa el NVENC antiguo (calidad menor).";
      }
      return caps;
    }
    const int gen = std::stoi(m.str(1));
    const int tier = std::stoi(m.str(2));
    std::string suffix = m.str(3);
    std::erase_if(suffix, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
    caps["av1"] = gen >= 40;
    // Number of encoders by tier: a 4080 or a 4070 Ti gives 2, while a 4070 Super, whose suffix
    // lacks "ti", and a 4060 Ti give 1. The 50 series shares this rule except for tier 90, which
    // has 3.
    const auto forty = [&] { return tier >= 80 || (tier == 70 && contains(suffix, "ti")) ? 2 : 1; };
    if (gen == 40) {
      caps["engines"] = forty();
    } else if (gen == 50) {
      caps["engines"] = tier >= 90 ? 3 : forty();
    } else if (gen <= 20 && tier < 60) {
      caps["note"] = "NVENC de esta generación es de calidad media.";
    }
    return caps;
  }
  if (contains(name, "radeon") || gpu_vendor == "amd") {
    caps["vendor"] = "amd";
    obs("AMD HW H.264 (AVC)", "AMD HW H.265 (HEVC)", "AMD HW AV1");
    static const std::regex rx(R"(rx\s*(\d{4}))");
    std::smatch m;
    // 0 when the name has no four-digit RX number. Such a card is treated as an older one: AMF
    // with H.264 and HEVC, no AV1, and the note on low bitrates.
    const int model = std::regex_search(name, m, rx) ? std::stoi(m.str(1)) : 0;
    // These models leave before the encoder and codec flags are set, so the rest of the guide
    // treats them as having no hardware encoder.
    if (model == 6400 || model == 6500 || std::to_string(model).starts_with("65")) {
      caps["note"] = "Esta Radeon no tiene codificador de video: usa la iGPU o el CPU.";
      return caps;
    }
    caps["encoder"] = "AMF";
    caps["h264"] = true;
    caps["hevc"] = true;
    caps["av1"] = model >= 7000;
    if (model <= 6999) caps["note"] = "El H.264 de Radeon anteriores a la serie 7000 pierde calidad a bitrates bajos.";
    return caps;
  }
  if (contains(name, "arc") || contains(name, "intel")) {
    caps["vendor"] = "intel";
    caps["encoder"] = "QuickSync";
    caps["h264"] = true;
    caps["hevc"] = true;
    // Of the Intel graphics, only those named Arc are credited with AV1.
    caps["av1"] = contains(name, "arc");
    obs("QuickSync H.264", "QuickSync HEVC", "QuickSync AV1");
  }
  return caps;
}

// Judges from the processor's name whether it has integrated graphics that can encode; null when
// it has none or the name is not recognised. tips_of shows its advice only for an object.
Json igpu_of(std::string_view cpu_name) {
  const std::string name = norvane::uni_lower_text(cpu_name);
  const auto make = [](const char* n, const char* codecs, const char* obs) {
    Json g = Json::object();
    g["name"] = n;
    g["codecs"] = codecs;
    g["obs"] = obs;
    return g;
  };
  if (contains(name, "intel")) {
    // An F at the end of an Intel model number means no integrated graphics: "12400f" and
    // "13900kf" match this one. The second expression covers the three-digit Ultra models, such as
    // "ultra 7 265kf".
    static const std::regex f_series(R"(\b\d{4,5}[a-z]*f\b)");
    static const std::regex f_series_new(R"(ultra \d+ \d{3}kf\b|\d{3}f\b)");
    if (std::regex_search(name, f_series) || std::regex_search(name, f_series_new)) return nullptr;
    if (contains(name, "ultra")) return make("gráficos Intel integrados", "H.264, HEVC y AV1", "QuickSync");
    return make("gráficos Intel UHD integrados", "H.264 y HEVC", "QuickSync");
  }
  if (contains(name, "ryzen")) {
    // Takes the model number and suffix: "ryzen 7 5800x3d" gives 5800 and "x3d". "x3d" is listed
    // before "x" so that the longer one is tried first.
    static const std::regex ryzen(R"(ryzen \d+ (\d{4})(x3d|x|g|f)?)");
    std::smatch m;
    if (!std::regex_search(name, m, ryzen)) return nullptr;
    const int model = std::stoi(m.str(1));
    const std::string suffix = m.str(2);
    // Below 7000 only the G models have graphics, so a 5600G is accepted and a 5600X is not. From
    // 7000 on, the next line excludes just the F models.
    if (model < 7000) return suffix == "g" ? make("gráficos Radeon integrados (APU)", "H.264 y HEVC", "AMD HW") : Json(nullptr);
    if (suffix == "f") return nullptr;
    return make("gráficos Radeon integrados", "H.264 y HEVC", "AMD HW");
  }
  return nullptr;
}

// `accepted` is in order of preference: platform_row takes the first codec the card can encode.
struct PlatformDef {
  const char* id;
  const char* name;
  std::vector<std::string_view> accepted;
};

const std::vector<PlatformDef>& stream_platforms() {
  static const std::vector<PlatformDef> table = {
      {"youtube", "YouTube", {"av1", "hevc", "h264"}}, {"twitch", "Twitch", {"h264"}},
      {"kick", "Kick", {"h264"}},                      {"tiktok", "TikTok LIVE", {"h264"}},
      {"facebook", "Facebook Live", {"h264"}},
  };
  return table;
}

// The upload as the platform rows use it. `mbps` is the measured figure; both budgets are in kbps,
// like the bitrates. `low` and `high` are both false when the upload is unknown.
struct Upload {
  bool known = false;
  double mbps = 0;
  double budget = 0;
  bool low = false;
  bool high = false;
  double floor_budget = 0;
};

// Builds one platform's settings in a fixed order: the codec decides the bitrate range, and the
// range is then fitted to the upload.
Json platform_row(const PlatformDef& p, const Json& caps, const Upload& up) {
  // 1. Codec.
  std::string codec = "h264", encoder = "x264 (CPU)";
  bool hw = false;
  for (const std::string_view key : p.accepted) {
    const Json& flag = caps[std::string(key)];
    if (flag.is_boolean() && flag.get<bool>()) {
      codec = std::string(key);
      encoder = text_of(member(caps["obs"], key));
      hw = true;
      break;
    }
  }
  // 2. Defaults by platform.
  const std::string id = p.id;
  std::string res = "1920×1080 a 60 FPS";
  // In kbps. A branch below changes only what differs, so Twitch, for one, keeps the maximum of
  // 6000.
  double minimum = 6000, maximum = 6000;
  Json notes = Json::array();
  const char* rtmps = "Usa la clave con protocolo RTMPS.";
  if (id == "youtube") {
    if (codec == "h264") {
      maximum = 17000;
      notes.push_back(rtmps);
    } else if (up.high) {
      res = "2560×1440 a 60 FPS";
      maximum = 24000;
      notes.push_back("Subir a 1440p hace que YouTube procese tu video con su códec de mayor calidad, incluso para "
                      "quien lo ve en 1080p.");
      notes.push_back(rtmps);
    } else {
      minimum = 4000;
      maximum = 12000;
      notes.push_back(rtmps);
    }
  } else if (id == "twitch") {
    minimum = 3500;
    if (text_of(caps["vendor"]) == "nvidia") {
      notes.push_back("Con GPU NVIDIA puedes activar «Enhanced Broadcasting» en OBS (Ajustes → Emisión): manda varias "
                      "calidades a la vez y Twitch elige los valores automáticamente.");
    }
    notes.push_back("Si te falta subida, 1664×936 a 60 FPS con 6 Mbps se ve más nítido que 1080p.");
  } else if (id == "kick") {
    minimum = 4500;
    maximum = 8000;
  } else if (id == "tiktok") {
    res = "1080×1920 vertical a 30 FPS";
    minimum = 2500;
    notes.push_back("TikTok solo acepta H.264.");
    notes.push_back("KQ es horizontal: arma una escena vertical (lienzo 1080×1920), por ejemplo con el plugin «Aitum "
                    "Vertical» de OBS, o usa TikTok LIVE Studio con su modo vertical.");
    // Also shown when the upload is unknown, since `low` is then false.
    if (!up.low) notes.push_back("Con buena subida puedes probar 60 FPS a 6 Mbps.");
  } else {
    minimum = 3000;
    notes.push_back("Si se ve con cortes, baja a 30 FPS: Facebook recomienda 1080p30.");
  }
  // 3. Fit to the upload.
  Json warn = nullptr;
  double bitrate = maximum;
  // An unknown or sufficient upload keeps the maximum without a warning. At 10 Mbps the budget is
  // 7500: Twitch keeps 6000, while Kick drops from 8000 to 7500. At 4 Mbps it is 3000, under
  // Twitch's minimum of 3500, so the resolution drops too and the bitrate becomes 3000.
  if (up.known && up.budget < maximum) {
    if (up.budget < minimum) {
      warn = fill("Tu subida ({} Mbps) no alcanza el mínimo recomendado ({} Mbps): baja a 720p60.",
                  {format_number(up.mbps), format_number(minimum / 1000)});
      // Keeps the orientation: only the TikTok setting contains "vertical".
      res = contains(res, "vertical") ? "720×1280 vertical a 30 FPS" : "1280×720 a 60 FPS";
      bitrate = up.floor_budget;
    } else {
      warn = fill("Ajustado a tu subida ({} Mbps, dejando 25 % de margen).", {format_number(up.mbps)});
      // Rounds down to a step of 500. All the minimums above are multiples of 500, so the result
      // cannot fall below them.
      bitrate = std::floor(up.budget / 500) * 500;
    }
  }
  std::vector<std::string> accepted;
  for (const std::string_view key : p.accepted) accepted.push_back(codec_display(key));
  // 4. The row.
  Json row = Json::object();
  row["id"] = id;
  row["name"] = p.name;
  row["codec"] = codec_display(codec);
  row["encoder"] = encoder;
  row["res"] = res;
  row["bitrate"] = static_cast<std::int64_t>(norvane::saturate_i64(bitrate));
  row["keyframe"] = 2;
  row["rate"] = "CBR";
  row["notes"] = std::move(notes);
  row["warn"] = std::move(warn);
  row["hw"] = hw;
  row["accepted"] = norvane::join_texts(accepted, ", ");
  return row;
}

// Encoder settings for OBS, chosen by the encoder's name. The last branch serves cards without one
// and shows "?" when the number of cores is unknown.
Json general_of(const Json& caps, std::optional<std::uint64_t> cores) {
  const std::string encoder = text_of(caps["encoder"]);
  Json out = Json::array();
  if (encoder == "NVENC") {
    out.push_back("Control de frecuencia: CBR · Fotograma clave: 2 s · Perfil: high (H.264) / main (AV1)");
    out.push_back("Preset: P5 (lento) — si la GPU va al 99 % en KQ, P4.");
    out.push_back("Ajuste: Alta calidad · Multipase: dos pasadas (resolución a un cuarto)");
    out.push_back("Look-ahead: desactivado (carga la GPU) · Ajuste psicovisual: activado · B-frames: 2");
  } else if (encoder == "AMF") {
    out.push_back("Control de frecuencia: CBR · Fotograma clave: 2 s");
    out.push_back("Preset: Calidad · B-frames: 2 (si tu versión de OBS lo ofrece)");
    out.push_back("Si la GPU va al 99 % en KQ, usa el preset Equilibrado.");
  } else if (encoder == "QuickSync") {
    out.push_back("Control de frecuencia: CBR · Fotograma clave: 2 s · Preset: Calidad");
  } else {
    out.push_back(fill("Tu GPU no tiene codificador por hardware: x264 en «veryfast» con {} núcleos le quitará CPU a KQ. "
                       "Considera la iGPU si tu procesador la tiene.",
                       {cores ? norvane::format_uint(*cores) : std::string("?")}));
  }
  out.push_back("Audio: AAC, 160 kbps, 48 kHz.");
  return out;
}

Json tips_of(const Json& caps, const Json& igpu, std::optional<double> gpu_util, std::optional<double> fps_avg,
             std::optional<double> max_hz) {
  Json tips = Json::array();
  // Needs both live readings; without them, or below 95% GPU use, the tip is left out.
  if (gpu_util && fps_avg && *gpu_util >= 95 && *fps_avg > 0) {
    // Takes 90% of the average and rounds down to a multiple of 5: 144 FPS gives 129.6, then 125.
    // A known refresh rate lowers it further, so a 120 Hz screen gives 120.
    double cap = std::floor(*fps_avg * 0.9 / 5) * 5;
    if (max_hz) cap = std::min(cap, std::trunc(*max_hz));
    tips.push_back(fill("Ahora mismo tu GPU está al {}% con {} FPS: para transmitir sin perder cuadros limita KQ a ~{} "
                        "FPS y así le dejas margen al codificador.",
                        {whole(*gpu_util), whole(*fps_avg), norvane::format_int(norvane::saturate_i64(cap))}));
  }
  tips.push_back("Captura el juego con «Captura de juego», no con captura de pantalla (consume menos y no tiene retraso).");
  tips.push_back("Abre OBS como administrador: Windows le da prioridad de GPU para codificar aunque KQ esté al 99 %.");
  tips.push_back("Pon KQ en pantalla completa; si ves «rendering lag» en OBS, limita los FPS del juego.");
  const Json& engines = caps["engines"];
  if (engines.is_number_integer() && engines.get<std::int64_t>() >= 2) {
    tips.push_back(fill("Tu GPU tiene {} codificadores NVENC: puedes transmitir y grabar en local al mismo tiempo sin que "
                        "uno frene al otro.",
                        {norvane::format_int(engines.get<std::int64_t>())}));
  }
  if (igpu.is_object()) {
    tips.push_back(fill("Tu procesador tiene {} ({}). Si están activados en la BIOS, puedes usarlos ({}) para la "
                        "grabación local y dejar la tarjeta solo para el stream.",
                        {text_of(igpu["name"]), text_of(igpu["codecs"]), text_of(igpu["obs"])}));
  }
  return tips;
}

// Describes the card in one sentence: its codecs, best known last, and its encoder, followed by
// the note if there is one. An empty card name is replaced by a generic word.
std::string guide_summary(const Json& caps) {
  const std::string label = text_of(caps["name"]);
  std::string out;
  if (caps["encoder"].is_string()) {
    std::vector<std::string> codecs;
    for (const char* key : {"h264", "hevc", "av1"})
      if (flag_of(caps[key])) codecs.push_back(codec_display(key));
    out = fill("{}: codifica {} por hardware ({}).",
               {label.empty() ? "GPU" : label, norvane::join_texts(codecs, ", "), caps["encoder"].get<std::string>()});
  } else {
    out = fill("{} no tiene codificador por hardware.", {label.empty() ? "Tu GPU" : label});
  }
  const std::string note = text_of(caps["note"]);
  if (!note.empty()) out += " " + note;
  return out;
}

}  // namespace

Json stream_encoder_guide(std::string_view gpu_name, std::string_view gpu_vendor, std::string_view cpu_name,
                          std::optional<std::uint64_t> cpu_cores, std::optional<double> upload_mbps,
                          std::optional<double> gpu_util, std::optional<double> fps_avg, std::optional<double> max_hz) {
  // Capabilities and integrated graphics come first because the rows, settings, tips and summary
  // are all derived from them.
  const Json caps = gpu_caps(gpu_name, gpu_vendor);
  Json igpu = igpu_of(cpu_name);
  Upload up;
  // Zero, negative and missing uploads all count as unknown, which makes the rows use their
  // maximums.
  up.known = upload_mbps && *upload_mbps > 0;
  up.mbps = upload_mbps.value_or(0);
  // Three quarters of the upload, converted to kbps: 10 Mbps gives 7500. The rest is the margin
  // the warning text speaks of.
  up.budget = 0.75 * up.mbps * 1000;
  // In terms of the upload itself, `low` means under 12 Mbps and `high` at least 32 Mbps.
  up.low = up.known && up.budget < 9000;
  up.high = up.known && up.budget >= 24000;
  // Budget rounded down to a step of 500 but not under 2500 kbps: 1500 becomes 2500 and 3200
  // becomes 3000. Used when a platform's minimum is out of reach.
  up.floor_budget = std::floor(std::max(up.budget, 2500.0) / 500) * 500;
  Json platforms = Json::array();
  for (const PlatformDef& p : stream_platforms()) platforms.push_back(platform_row(p, caps, up));
  Json out = Json::object();
  out["summary"] = guide_summary(caps);
  out["platforms"] = std::move(platforms);
  out["general"] = general_of(caps, cpu_cores);
  // Reads `igpu`, so it has to run before that value is moved into the result below.
  out["tips"] = tips_of(caps, igpu, gpu_util, fps_avg, max_hz);
  // Reports the figure as given, so a 0 stays 0 although it was treated as unknown. Missing and
  // non-finite values become null.
  out["upload_mbps"] = upload_mbps && std::isfinite(*upload_mbps) ? Json(*upload_mbps) : Json(nullptr);
  out["caps"] = caps;
  out["igpu"] = std::move(igpu);
  return out;
}

}  // namespace tervalune
