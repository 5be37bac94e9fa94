#include "report/report_pdf.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "api/http.h"
#include "api/routes.h"
#include "base/app.h"
#include "report/manual.h"
#include "report/report.h"
#include "norvane-core/desktop/pdfhost.h"
#include "norvane-core/files/files.h"
#include "norvane-core/files/safefile.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace fs = std::filesystem;

namespace {

unsigned g_time_limit = 90;

struct PrintJob {
  fs::path browser;
  std::string address;
  fs::path folder;  // where the PDF goes: the Downloads folder (empty: the working folder)
  std::string file;  // its name there, unless that is taken
  std::string work_prefix;
  int time_budget = 0;
  bool report = false;
};

struct Printed {
  bool ok = false;
  std::string failure;  // set when the reason is known (the browser's time ran out, the copy failed)
  fs::path target;
};

// More numbered names than anyone keeps copies of one document.
constexpr int kMaxNumberedNames = 1000;

std::string trimmed_output(const std::string& text) { return std::string(norvane::trim_space(text)); }

// The browser's helper processes (crash reporter, GPU, renderers) can keep files of the profile open
// for a moment after the browser itself ended or was stopped, and Windows refuses to delete an open
// file: the removal is tried again for a few seconds before the folder is given up.
void remove_work_folder(const fs::path& folder) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (norvane::remove_tree(folder) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// The finished PDF as a new file of `folder`, created there exclusively and never through a link:
// nothing already in the folder is replaced, deleted or written through. A name that is taken,
// by anything (the same report saved a minute ago, a file open in a viewer, a link), gives the
// next of "<name> (2).pdf", "<name> (3).pdf" …, as a desktop names a download.
std::expected<fs::path, std::string> deliver(std::string_view bytes, const fs::path& folder, const std::string& file) {
  std::string error;
  for (int n = 1; n <= kMaxNumberedNames; ++n) {
    const fs::path target = folder / norvane::path_from_utf8(numbered_file_name(file, n));
    auto made = norvane::NewFile::create(target);
    if (!made) {
      if (made.error().name_taken) {
        error = made.error().error;
        continue;
      }
      return std::unexpected(made.error().error);
    }
    if (auto written = made->write(bytes); !written) return std::unexpected(written.error());
    if (auto kept = made->keep(); !kept) return std::unexpected(kept.error());
    return target;
  }
  return std::unexpected(error);
}

Printed print_page(const PrintJob& job) {
  std::error_code ec;
  // With no Downloads folder and no profile folder the file goes to the working folder: the
  // message names that folder in full.
  fs::path folder = job.folder;
  if (folder.empty() || folder.is_relative()) {
    if (auto full = fs::absolute(folder / norvane::path_from_utf8(job.file), ec); !ec) folder = full.parent_path();
  }
  // 1. A folder of this run only, under a name nobody can guess, that no other account may write:
  // the browser's profile and the PDF it prints go there, never to a folder of the user's.
  const auto work = norvane::make_private_folder(norvane::private_folder_parent(),
                                                 job.work_prefix + norvane::format_int(norvane::current_process_id()) + "_");
  if (!work) return {false, "", {}};
  // By the system's own name: a temporary folder reached through a link (a moved profile) is no
  // reason to refuse the folder this run made.
  const fs::path own = norvane::resolved_location(*work).value_or(*work);
  const fs::path profile = own / "perfil";
  const fs::path printed = own / norvane::path_from_utf8(job.file);
  fs::create_directory(profile, ec);
  // 2.
  std::vector<std::string> args = {"--headless=new", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                                   "--user-data-dir=" + norvane::path_to_utf8(profile), "--no-pdf-header-footer",
                                   "--print-to-pdf-no-header", "--run-all-compositor-stages-before-draw",
                                   "--virtual-time-budget=" + std::to_string(job.time_budget),
                                   "--print-to-pdf=" + norvane::path_to_utf8(printed)};
  for (auto& extra : norvane::pdf_browser_extra_args()) args.push_back(std::move(extra));
  args.push_back(job.address);
  const auto out = norvane::run_capture(norvane::path_to_utf8(job.browser), args, g_time_limit);
  // 3. What the browser left, read as a plain file of the folder, then the folder goes (links
  // inside it are not followed).
  const auto bytes = norvane::read_plain_file(printed);
  remove_work_folder(own);
  if (out.code == -1 && !bytes) {
    const std::string said = trimmed_output(out.text);
    return {false, "No se pudo crear el PDF: " + (said.empty() ? std::string("tiempo agotado (90 s)") : said), {}};
  }
  if (!bytes || bytes->size() < 2000) return {false, "", {}};
  // 4.
  const auto target = deliver(*bytes, folder, job.file);
  if (!target) return {false, "No se pudo crear el PDF: " + target.error(), {}};
  // 5.
  const std::string path = norvane::path_to_utf8(*target);
  norvane::reveal_in_file_manager(job.report ? "/select,\"" + path + "\""
                                             : norvane::quote_windows_arg("/select,") + " " + norvane::quote_windows_arg(path));
  return {true, "", *target};
}

Json failure(const std::string& msg) { return Json{{"ok", false}, {"fallback", true}, {"msg", msg}}; }

std::string page_address(std::string_view base, std::string_view page, bool english) {
  std::string address(base);
  while (address.ends_with('/')) address.pop_back();
  return address + "/" + std::string(page) + "?lang=" + (english ? "en" : "es");
}

// The folder a saved PDF went to, as its message names it: the Downloads folder by its name,
// any other folder (the profile folder when there is no Downloads) by its full path.
std::string saved_place(const fs::path& target, bool english) {
  const fs::path folder = target.parent_path();
  std::error_code ec;
  const auto known = norvane::downloads_known_folder();
  if ((known && fs::equivalent(*known, folder, ec)) || folder.filename() == "Downloads")
    return english ? "Downloads" : "Descargas";
  return norvane::path_to_utf8(folder);
}

}  // namespace

fs::path downloads_dir() {
  if (auto known = norvane::downloads_known_folder()) return *known;
  const auto profile = norvane::env_var("USERPROFILE");
  if (!profile) return {};
  std::error_code ec;
  const fs::path home = norvane::path_from_utf8(*profile);
  if (fs::is_directory(home / "Downloads", ec)) return home / "Downloads";
  return home;
}

std::string numbered_file_name(const std::string& file, int n) {
  if (n <= 1) return file;
  std::string stem = file, extension;
  if (const auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0) {
    extension = stem.substr(dot);
    stem.resize(dot);
  }
  return stem + " (" + norvane::format_int(n) + ")" + extension;
}

std::string report_file_pc_name(const Json& data) {
  const Json* name = nullptr;
  if (data.is_object() && data.contains("sysinfo") && data["sysinfo"].is_object() && data["sysinfo"].contains("pc") &&
      data["sysinfo"]["pc"].is_object() && data["sysinfo"]["pc"].contains("name"))
    name = &data["sysinfo"]["pc"]["name"];
  std::string text = name && name->is_string() ? name->get<std::string>() : "PC";
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = norvane::next_utf8_char(text, i);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    out += keep ? static_cast<char>(c) : '_';
  }
  const auto first = out.find_first_not_of('_');
  out = first == std::string::npos ? std::string() : out.substr(first, out.find_last_not_of('_') - first + 1);
  out = out.substr(0, 28);
  return out.empty() ? "PC" : out;
}

Json export_report_pdf(std::string_view lang, std::string_view base) {
  return export_report_pdf(lang, base, [] { return collect_report_data(); });
}

Json export_report_pdf(std::string_view lang, std::string_view base, const std::function<Json()>& collect) {
  const bool english = norvane::iequals_ascii(lang, "en");
  const std::string pc = report_file_pc_name(collect());
  const double start = norvane::now_unix_secs();
  const std::string file = (english ? "Tervalune_Technical_Report_" : "Tervalune_Reporte_Tecnico_") + pc + "_" +
                           norvane::format_local_time(start, "%Y-%m-%d_%H%M") + ".pdf";
  const auto browser = norvane::find_pdf_browser();
  if (!browser) {
    return failure(english ? "Microsoft Edge wasn't found to create the PDF directly; opening printable view."
                           : "No se encontró Microsoft Edge para generar el PDF directo; abriendo vista imprimible.");
  }
  const Printed r = print_page({*browser, page_address(base, "report", english), downloads_dir(), file, "tvn_rep_", 5000, true});
  if (!r.ok) {
    if (!r.failure.empty()) return failure(r.failure);
    return failure(english ? "Edge couldn't create the PDF; opening printable view."
                           : "Edge no pudo crear el PDF; se abrirá la versión imprimible.");
  }
  const std::string name = norvane::path_to_utf8(r.target.filename());
  return Json{{"ok", true},
              {"path", norvane::path_to_utf8(r.target)},
              {"file", name},
              {"msg", (english ? "Technical PDF report saved to " : "Reporte técnico PDF guardado en ") +
                         saved_place(r.target, english) + ": " + name}};
}

Json export_manual_pdf(std::string_view lang, std::string_view base) {
  const bool english = lang == "en";
  const auto browser = norvane::find_pdf_browser();
  if (!browser) {
    return failure(english ? "Microsoft Edge wasn't found to create the PDF." : "No se encontró Microsoft Edge para crear el PDF.");
  }
  const std::string file = manual_api(english ? "en" : "es")["pdf_name"];
  const Printed r = print_page({*browser, page_address(base, "manual", english), downloads_dir(), file, "tvn_pdf_", 4000, false});
  if (!r.ok) {
    if (!r.failure.empty()) return failure(r.failure);
    return failure(english ? "Edge couldn't create the PDF." : "Edge no pudo crear el PDF.");
  }
  const std::string name = norvane::path_to_utf8(r.target.filename());
  return Json{{"ok", true},
              {"path", norvane::path_to_utf8(r.target)},
              {"msg", (english ? "Manual saved to " : "Manual guardado en ") + saved_place(r.target, english) + ": " + name}};
}

void attach_report_pdf(AppContext& app) {
  const auto lang_of = [](const RouteCall& c) {
    const auto text = c.text("lang");
    return text && !text->empty() ? *text : std::string("es");
  };
  app.routes->attach(Method::Post, "/api/report/pdf",
                     [lang_of](const RouteCall& c) { return c.raw_json(export_report_pdf(lang_of(c), c.local_base())); });
  app.routes->attach(Method::Post, "/api/manual/pdf",
                     [lang_of](const RouteCall& c) { return c.raw_json(export_manual_pdf(lang_of(c), c.local_base())); });
}

void set_pdf_time_limit_for_tests(unsigned secs) { g_time_limit = secs; }

}  // namespace tervalune
