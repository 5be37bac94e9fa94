// The PDF export of the report and the manual, on both targets with the stand-in program as the
// browser (it records its arguments, loads the page and writes a PDF of the size a test sets), and
// on Linux with Debian's chromium printing the program's own pages for real.
#include "report/report_pdf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <thread>
#include <tuple>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "api/appcontext.h"
#include "base/app.h"
#include "report/manual.h"
#include "report/report.h"
#include "built_program.h"
#include "release_support.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/files.h"
#include "norvane-core/process/command.h"
#include "norvane-core/system/clock.h"
#include "http_support.h"
#include "norvane-core/desktop/pdfhost.h"
#include "norvane-core/files/safefile.h"
#include "norvane-core/process/processes.h"
#include "seam_reset.h"
#include "stand_in.h"
#include "test_support.h"
#include "norvane-core/net/web.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using norvane::testing::ScratchDir;
using norvane::testing::set_env;
using norvane::testing::write_file;

const bool kPdfReset = norvane::testing::register_test_reset([] {
  norvane::set_downloads_known_folder_for_tests(nullptr);
  set_pdf_time_limit_for_tests(90);
});

TEST(ReportPdfName, ComputerNameAsAFileNamePart) {
  const auto named = [](Json name) { return Json{{"sysinfo", {{"pc", {{"name", name}}}}}}; };
  EXPECT_EQ(report_file_pc_name(named("Mi PC (Juegos)")), "Mi_PC__Juegos");
  EXPECT_EQ(report_file_pc_name(named("ÁÉÍÓ")), "PC");
  EXPECT_EQ(report_file_pc_name(named(3)), "PC");
  EXPECT_EQ(report_file_pc_name(Json::object()), "PC");
  EXPECT_EQ(report_file_pc_name(named("_a-b_")), "a-b");
  EXPECT_EQ(report_file_pc_name(named(std::string(40, 'x'))), std::string(28, 'x'));
}

TEST(ReportPdfName, ATakenNameGetsTheNextNumberBeforeItsExtension) {
  const std::tuple<const char*, int, const char*> cases[] = {
      {"Tervalune_Manual_v2.3.114_ES.pdf", 1, "Tervalune_Manual_v2.3.114_ES.pdf"},
      {"Tervalune_Manual_v2.3.114_ES.pdf", 2, "Tervalune_Manual_v2.3.114_ES (2).pdf"},
      {"Reporte.pdf", 13, "Reporte (13).pdf"},
      {"sin_extension", 3, "sin_extension (3)"},
      {".pdf", 2, ".pdf (2)"},
  };
  for (const auto& [file, n, expected] : cases) EXPECT_EQ(numbered_file_name(file, n), expected) << file << " " << n;
}

// The stand-in program as the PDF browser: "msedge.exe" below a temporary %ProgramFiles% on
// Windows, "chromium" first on PATH on Linux. It records its arguments, GETs the page when
// STAND_IN_FETCH is 1, writes STAND_IN_PDF_SIZE bytes at its --print-to-pdf= path (none when unset)
// and then sleeps STAND_IN_SLEEP_MS. On Windows a second copy stands for Explorer below a
// temporary %SystemRoot%.
class PdfExport : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto stand_in = norvane::testing::stand_in_program();
    ASSERT_TRUE(stand_in) << "the build puts the stand-in program beside the tests";
    fs::create_directories(browser_dir);
    fs::copy_file(*stand_in, browser_dir / browser_name);
    fs::create_directories(downloads);
    for (const char* name : kEnv) saved.emplace_back(name, norvane::env_var(name));
#ifdef _WIN32
    fs::create_directories(explorer_dir);
    fs::copy_file(*stand_in, explorer_dir / "explorer.exe");
    set_env("SystemRoot", norvane::path_to_utf8(explorer_dir).c_str());
    set_env("ProgramFiles(x86)", norvane::path_to_utf8(dir.path() / "empty").c_str());
#endif
    show_browser(true);
    norvane::set_downloads_known_folder_for_tests([this] { return std::optional(downloads); });
    for (const auto& e : fs::directory_iterator(norvane::private_folder_parent())) temp_at_start.push_back(e.path());
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) set_env(name.c_str(), value ? value->c_str() : nullptr);
#ifdef _WIN32
    // The Explorer stand-in may still be ending; the scratch folder can go once its program can.
    for (int i = 0; i < 100 && norvane::remove_file(explorer_dir / "explorer.exe"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
#endif
  }
  void show_browser(bool shown) {
    const fs::path where = shown ? dir.path() / "pf" : dir.path() / "nothing";
#ifdef _WIN32
    set_env("ProgramFiles", norvane::path_to_utf8(where).c_str());
#else
    set_env("PATH", norvane::path_to_utf8(shown ? browser_dir : where).c_str());
#endif
  }
  std::vector<std::string> args() {
    const auto record = norvane::testing::wait_for_stand_in_record(browser_dir, std::chrono::seconds(30));
    return record ? record->args : std::vector<std::string>{};
  }
  // What the file manager was asked to show: the request as the program wrote it (Linux) or the
  // arguments the Explorer stand-in received, joined by blanks (Windows).
  std::string revealed() {
#ifdef _WIN32
    const auto record = norvane::testing::wait_for_stand_in_record(explorer_dir, std::chrono::seconds(60));
    if (!record) return "";
    std::string joined;
    for (const auto& a : record->args) joined += (joined.empty() ? "" : " ") + a;
    fs::remove(explorer_dir / "stand_in_record.txt");
    return joined;
#else
    const auto requests = norvane::file_manager_requests_for_tests();
    return requests.empty() ? "" : requests.back();
#endif
  }
  // The manual's request: "/select," and the path as two quoted arguments.
  static std::string revealed_manual(const fs::path& file) {
#ifdef _WIN32
    return "/select, " + text(file);
#else
    return norvane::quote_windows_arg("/select,") + " " + norvane::quote_windows_arg(text(file));
#endif
  }
  // The work folders of this process that the test left behind. Process numbers come round again
  // (under Wine, from one run to the next in the same prefix): folders that were there before the
  // test are another process's.
  std::vector<fs::path> profiles(const std::string& prefix) const {
    std::vector<fs::path> found;
    const std::string mine = prefix + std::to_string(norvane::current_process_id()) + "_";
    for (const auto& e : fs::directory_iterator(norvane::private_folder_parent()))
      if (norvane::path_to_utf8(e.path().filename()).starts_with(mine) &&
          std::find(temp_at_start.begin(), temp_at_start.end(), e.path()) == temp_at_start.end())
        found.push_back(e.path());
    return found;
  }
  static std::string text(const fs::path& p) { return norvane::path_to_utf8(p); }
  // Where the work folders are made, by the system's own name, as the browser is given them.
  static fs::path private_parent() {
    return norvane::resolved_location(norvane::private_folder_parent()).value_or(norvane::private_folder_parent());
  }

  static constexpr const char* kEnv[] = {"PATH", "ProgramFiles", "ProgramFiles(x86)", "SystemRoot", "USERPROFILE",
                                         "STAND_IN_PDF_SIZE", "STAND_IN_SLEEP_MS", "STAND_IN_FETCH",
                                         "STAND_IN_HOLD_PROFILE_MS"};
  ScratchDir dir;
#ifdef _WIN32
  fs::path browser_dir = dir.path() / "pf" / "Microsoft" / "Edge" / "Application";
  fs::path explorer_dir = dir.path() / "sys";
  const char* browser_name = "msedge.exe";
#else
  fs::path browser_dir = dir.path() / "bin";
  const char* browser_name = "chromium";
#endif
  fs::path downloads = dir.path() / "Descargas";
  std::vector<fs::path> temp_at_start;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  std::function<Json()> pc = [] { return Json{{"sysinfo", {{"pc", {{"name", "Mi PC (Juegos)"}}}}}}; };
};

// What a running server attaches: these modules' routes.
testing::Attach modules(std::vector<void (*)(AppContext&)> attach) {
  return [attach](RouteRegistry& routes) {
    AppContext app = make_app_context();
    app.routes = std::shared_ptr<RouteRegistry>(&routes, [](RouteRegistry*) {});
    for (const auto fn : attach) fn(app);
  };
}

#ifdef _WIN32
constexpr bool kRoot = false;
#else
const bool kRoot = ::geteuid() == 0;
#endif

TEST_F(PdfExport, ReportArgumentsSizesAndMessages) {
  set_env("STAND_IN_PDF_SIZE", "1999");
  EXPECT_EQ(export_report_pdf("es", "http://127.0.0.1:4321/", pc),
            Json({{"ok", false}, {"fallback", true}, {"msg", "Edge no pudo crear el PDF; se abrirá la versión imprimible."}}));
  const auto a = args();
  ASSERT_EQ(a.size(), kRoot ? 12u : 11u);
  EXPECT_EQ(a[0], "--headless=new");
  EXPECT_TRUE(a[4].starts_with("--user-data-dir=" + text(private_parent()))) << a[4];
  EXPECT_NE(a[4].find("tvn_rep_"), std::string::npos);
  EXPECT_EQ(a[8], "--virtual-time-budget=5000");
  EXPECT_TRUE(a[9].starts_with("--print-to-pdf=" + text(private_parent()))) << a[9];
  EXPECT_NE(a[9].find("Tervalune_Reporte_Tecnico_Mi_PC__Juegos_"), std::string::npos) << a[9];
  if (kRoot) {
    EXPECT_EQ(a[10], "--no-sandbox");
  }
  EXPECT_EQ(a.back(), "http://127.0.0.1:4321/report?lang=es");

  set_env("STAND_IN_PDF_SIZE", "2000");
  const Json ok = export_report_pdf("EN", "http://127.0.0.1:4321", pc);
  ASSERT_EQ(ok["ok"], true) << ok;
  const std::string file = ok["file"];
  EXPECT_TRUE(std::regex_match(file, std::regex(R"(Tervalune_Technical_Report_Mi_PC__Juegos_\d{4}-\d\d-\d\d_\d{4}\.pdf)"))) << file;
  EXPECT_EQ(ok["path"], text(downloads / file));
  EXPECT_EQ(ok["msg"], "Technical PDF report saved to Downloads: " + file);
  EXPECT_EQ(args().back(), "http://127.0.0.1:4321/report?lang=en");
#ifdef _WIN32
  // The one argument "/select,"<path>"" as Explorer's own command line reads it back.
  EXPECT_EQ(revealed(), "/select," + text(downloads / file));
#else
  EXPECT_EQ(revealed(), "/select,\"" + text(downloads / file) + "\"");
#endif
  EXPECT_TRUE(profiles("tvn_rep_").empty());
}

// The browser loads the page from the program while the export route waits for it: another
// worker answers that GET.
TEST_F(PdfExport, TheBrowsersRequestIsAnsweredWhileTheExportWaits) {
  testing::RunningServer server(nullptr, {}, modules({attach_manual, attach_report_pdf}));
  set_env("STAND_IN_FETCH", "1");
  set_env("STAND_IN_PDF_SIZE", "2000");
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  const auto reply = norvane::http_request("POST", base + "/api/manual/pdf", {{"X-Token", testing::kToken}},
                                           std::string(R"({"lang":"en"})"), 120000);
  ASSERT_TRUE(reply) << reply.error();
  const Json ok = norvane::parse_json_text(reply->body).value_or(Json());
  EXPECT_EQ(ok["ok"], true) << reply->body;
  EXPECT_EQ(ok["path"], text(downloads / "Tervalune_Manual_v2.3.114_EN.pdf"));
  EXPECT_EQ(args().back(), base + "/manual?lang=en");
  const std::string page = norvane::read_file_bytes(browser_dir / "stand_in_page.txt").value_or("");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page.substr(0, 200);
  EXPECT_NE(page.find("PDF / Print"), std::string::npos);
  EXPECT_TRUE(page.ends_with("</body></html>"));
  EXPECT_EQ(revealed(), revealed_manual(downloads / "Tervalune_Manual_v2.3.114_EN.pdf"));
}

TEST_F(PdfExport, ManualIsSpanishUnlessExactlyEn) {
  set_env("STAND_IN_PDF_SIZE", "2000");
  const Json ok = export_manual_pdf("EN", "http://127.0.0.1:4321/");
  ASSERT_EQ(ok["ok"], true) << ok;
  EXPECT_EQ(ok, Json({{"ok", true},
                      {"path", text(downloads / "Tervalune_Manual_v2.3.114_ES.pdf")},
                      {"msg", "Manual guardado en Descargas: Tervalune_Manual_v2.3.114_ES.pdf"}}));
  const auto a = args();
  ASSERT_GE(a.size(), 11u);
  EXPECT_EQ(a[8], "--virtual-time-budget=4000");
  EXPECT_EQ(a.back(), "http://127.0.0.1:4321/manual?lang=es");
  EXPECT_EQ(revealed(), revealed_manual(downloads / "Tervalune_Manual_v2.3.114_ES.pdf"));
  EXPECT_TRUE(profiles("tvn_pdf_").empty());
  set_env("STAND_IN_PDF_SIZE", nullptr);
  EXPECT_EQ(export_manual_pdf("en", "http://x"),
            Json({{"ok", false}, {"fallback", true}, {"msg", "Edge couldn't create the PDF."}}));
}

// The browser gets a folder of this run alone, under a name nobody can guess, for its profile and
// the PDF it prints; Downloads gets only the finished file, and the folder goes afterwards.
TEST_F(PdfExport, TheBrowserPrintsIntoAPrivateFolderOfThisRun) {
  set_env("STAND_IN_PDF_SIZE", "2500");
  const Json ok = export_manual_pdf("es", "http://x");
  ASSERT_EQ(ok["ok"], true) << ok;
  const auto a = args();
  ASSERT_GE(a.size(), 10u);
  const std::string profile_arg = "--user-data-dir=", print_arg = "--print-to-pdf=";
  ASSERT_TRUE(a[4].starts_with(profile_arg) && a[9].starts_with(print_arg)) << a[4] << " " << a[9];
  const fs::path profile = norvane::path_from_utf8(a[4].substr(profile_arg.size()));
  const fs::path printed = norvane::path_from_utf8(a[9].substr(print_arg.size()));
  const fs::path work = printed.parent_path();
  EXPECT_EQ(profile.parent_path(), work);
  EXPECT_EQ(work.parent_path(), private_parent());
  const std::string mine = "tvn_pdf_" + std::to_string(norvane::current_process_id()) + "_";
  const std::string name = text(work.filename());
  EXPECT_TRUE(name.starts_with(mine)) << name;
  EXPECT_GE(name.size(), mine.size() + 6) << "a random part nobody can guess";
  EXPECT_EQ(printed.filename(), "Tervalune_Manual_v2.3.114_ES.pdf");
  EXPECT_FALSE(fs::exists(work)) << "the folder went with the profile and the printed file";
  EXPECT_EQ(norvane::read_file_bytes(downloads / "Tervalune_Manual_v2.3.114_ES.pdf").value_or("").size(), 2500u);
  EXPECT_EQ(ok["path"], text(downloads / "Tervalune_Manual_v2.3.114_ES.pdf"));
}

// A name already taken in Downloads, by anything, is left as it is: the PDF takes the next number,
// and the reply names the file written.
TEST_F(PdfExport, ATakenNameGetsTheNextNumberAndWhatHasItStaysAsItWas) {
  set_env("STAND_IN_PDF_SIZE", "2000");
  fs::create_directories(downloads / "Tervalune_Manual_v2.3.114_ES.pdf" / "inside");
  write_file(downloads / "Tervalune_Manual_v2.3.114_ES (2).pdf", "the player's own");
  const Json manual = export_manual_pdf("es", "http://x");
  ASSERT_EQ(manual["ok"], true) << manual;
  EXPECT_EQ(manual["path"], text(downloads / "Tervalune_Manual_v2.3.114_ES (3).pdf"));
  EXPECT_EQ(manual["msg"], "Manual guardado en Descargas: Tervalune_Manual_v2.3.114_ES (3).pdf");
  EXPECT_EQ(norvane::read_file_bytes(downloads / "Tervalune_Manual_v2.3.114_ES (3).pdf").value_or("").size(), 2000u);
  EXPECT_TRUE(fs::is_directory(downloads / "Tervalune_Manual_v2.3.114_ES.pdf" / "inside"));
  EXPECT_EQ(norvane::read_file_bytes(downloads / "Tervalune_Manual_v2.3.114_ES (2).pdf"), "the player's own");

  const Json first = export_report_pdf("es", "http://x", pc);
  ASSERT_EQ(first["ok"], true) << first;
  const std::string file = first["file"];
  const auto before = norvane::file_stamp(downloads / file);
  set_env("STAND_IN_PDF_SIZE", "2100");
  const Json second = export_report_pdf("es", "http://x", pc);
  ASSERT_EQ(second["ok"], true) << second;
  // Unless the minute turned meanwhile, the second report takes the first one's name with " (2)".
  if (second["file"] != file && second["file"].get<std::string>().starts_with(file.substr(0, file.size() - 4))) {
    EXPECT_EQ(second["file"], file.substr(0, file.size() - 4) + " (2).pdf");
    EXPECT_EQ(second["path"], text(downloads / second["file"].get<std::string>()));
    EXPECT_EQ(second["msg"], "Reporte técnico PDF guardado en Descargas: " + second["file"].get<std::string>());
  }
  EXPECT_NE(second["file"], file);
  EXPECT_EQ(norvane::file_stamp(downloads / file), before) << "the first report is never replaced";
  EXPECT_EQ(fs::file_size(downloads / file), 2000u);
}

#ifndef _WIN32
// What another account (or a program of the player's) can plant in Downloads: a link at the PDF's
// name, leading to a file or to nothing yet, or Downloads itself made a link to another folder.
// Nothing is written or deleted through any of them, and each target stays as it was.
TEST_F(PdfExport, NothingIsWrittenOrDeletedThroughALinkInDownloads) {
  set_env("STAND_IN_PDF_SIZE", "2000");
  const fs::path outside = dir.path() / "fuera";
  write_file(outside / "victima.txt", "someone else's");
  const std::string manual = "Tervalune_Manual_v2.3.114_ES.pdf";
  fs::create_symlink(outside / "victima.txt", downloads / manual);
  fs::create_symlink(outside / "nuevo.txt", downloads / "Tervalune_Manual_v2.3.114_ES (2).pdf");
  const Json ok = export_manual_pdf("es", "http://x");
  ASSERT_EQ(ok["ok"], true) << ok;
  EXPECT_EQ(ok["path"], text(downloads / "Tervalune_Manual_v2.3.114_ES (3).pdf"));
  EXPECT_TRUE(fs::is_symlink(downloads / manual));
  EXPECT_EQ(fs::read_symlink(downloads / manual), outside / "victima.txt");
  EXPECT_EQ(norvane::read_file_bytes(outside / "victima.txt"), "someone else's");
  EXPECT_FALSE(fs::exists(outside / "nuevo.txt"));

  // Downloads itself a link to another folder: refused, said, and nothing lands there.
  const fs::path linked = dir.path() / "Descargas_enlace";
  fs::create_directory_symlink(outside, linked);
  norvane::set_downloads_known_folder_for_tests([linked] { return std::optional(linked); });
  const Json refused = export_manual_pdf("es", "http://x");
  EXPECT_EQ(refused["ok"], false) << refused;
  EXPECT_EQ(refused["fallback"], true);
  EXPECT_EQ(refused["msg"], "No se pudo crear el PDF: Tervalune no tocó " + text(linked / manual) +
                                ": una carpeta de su ruta es un enlace o una unión a otro lugar.");
  std::vector<std::string> there;
  for (const auto& e : fs::directory_iterator(outside)) there.push_back(text(e.path().filename()));
  EXPECT_EQ(there, std::vector<std::string>{"victima.txt"});
  EXPECT_TRUE(profiles("tvn_pdf_").empty());
}
#endif

#ifdef _WIN32
// Like a browser, the stand-in leaves a helper holding a file of its profile for a moment after it
// ended: the profile folder is still removed, and the PDF is kept.
TEST_F(PdfExport, AProfileHeldBrieflyAfterTheBrowserEndedIsStillRemoved) {
  set_env("STAND_IN_PDF_SIZE", "2000");
  set_env("STAND_IN_HOLD_PROFILE_MS", "1500");
  const Json ok = export_manual_pdf("es", "http://x");
  set_env("STAND_IN_HOLD_PROFILE_MS", nullptr);
  EXPECT_EQ(ok["ok"], true) << ok;
  EXPECT_TRUE(profiles("tvn_pdf_").empty());
}
#endif

TEST_F(PdfExport, MissingBrowserTimeOutAndDownloadsFallback) {
  show_browser(false);
  EXPECT_EQ(export_report_pdf("es", "http://x", pc)["msg"],
            "No se encontró Microsoft Edge para generar el PDF directo; abriendo vista imprimible.");
  EXPECT_EQ(export_manual_pdf("es", "http://x")["msg"], "No se encontró Microsoft Edge para crear el PDF.");
  show_browser(true);
  set_env("STAND_IN_SLEEP_MS", "60000");
  set_pdf_time_limit_for_tests(1);
  EXPECT_EQ(export_manual_pdf("es", "http://x"),
            Json({{"ok", false}, {"fallback", true}, {"msg", "No se pudo crear el PDF: tiempo agotado (90 s)"}}));
  EXPECT_TRUE(profiles("tvn_pdf_").empty());
  // No known folder and no Downloads in USERPROFILE: the profile folder itself.
  norvane::set_downloads_known_folder_for_tests([] { return std::optional<fs::path>(); });
  set_env("USERPROFILE", text(dir.path()).c_str());
  EXPECT_EQ(downloads_dir(), dir.path());
  fs::create_directories(dir.path() / "Downloads");
  EXPECT_EQ(downloads_dir(), dir.path() / "Downloads");
}

// Without a Downloads folder the file goes to the profile folder, and the message names that folder.
TEST_F(PdfExport, TheMessageNamesTheFolderTheFileWentTo) {
  set_env("STAND_IN_PDF_SIZE", "2000");
  norvane::set_downloads_known_folder_for_tests([] { return std::optional<fs::path>(); });
  const fs::path profile = dir.path() / "perfil";
  fs::create_directories(profile);
  set_env("USERPROFILE", text(profile).c_str());
  const Json manual = export_manual_pdf("es", "http://x");
  ASSERT_EQ(manual["ok"], true) << manual;
  EXPECT_EQ(manual["msg"], "Manual guardado en " + text(profile) + ": Tervalune_Manual_v2.3.114_ES.pdf");
  const Json report = export_report_pdf("en", "http://x", pc);
  ASSERT_EQ(report["ok"], true) << report;
  EXPECT_EQ(report["msg"], "Technical PDF report saved to " + text(profile) + ": " + report["file"].get<std::string>());
}

// With no profile folder at all the file goes to the working folder (beside the program when it was
// started there): the message names that folder, never a blank one.
TEST_F(PdfExport, WithoutAnyProfileTheMessageNamesTheWorkingFolder) {
  set_env("STAND_IN_PDF_SIZE", "2000");
  norvane::set_downloads_known_folder_for_tests([] { return std::optional<fs::path>(); });
  set_env("USERPROFILE", nullptr);
  const fs::path here = dir.path() / "programa";
  fs::create_directories(here);
  const fs::path before = fs::current_path();
  fs::current_path(here);
  const Json manual = export_manual_pdf("es", "http://x");
  fs::current_path(before);
  ASSERT_EQ(manual["ok"], true) << manual;
  EXPECT_EQ(manual["msg"], "Manual guardado en " + text(here) + ": Tervalune_Manual_v2.3.114_ES.pdf");
  EXPECT_EQ(manual["path"], text(here / "Tervalune_Manual_v2.3.114_ES.pdf"));
  EXPECT_TRUE(fs::exists(here / "Tervalune_Manual_v2.3.114_ES.pdf"));
}

#ifndef _WIN32
// Debian's chromium printing the program's own pages, with the program folder's images beside
// them, and poppler's tools reading the PDF back.
class RealPrint : public PdfExport {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/chromium", "/usr/bin/pdftotext", "/usr/bin/pdfimages"})
      if (!fs::exists(tool)) GTEST_SKIP() << "needs chromium and poppler-utils (" << tool << ")";
    const auto built = tervalune::testing::built_program();
    ASSERT_TRUE(built) << "the program folder is not built: build the tervalune target";
    PdfExport::SetUp();
    set_env("PATH", "/usr/bin");
    // The images the pages show, served from a program folder of the test's own.
    fs::create_directories(program / "ui");
    fs::copy(built->parent_path() / "ui" / "img", program / "ui" / "img", fs::copy_options::recursive);
    norvane::set_app_dir_for_tests(program);
    // As the release's own images, which an elevated run (as root) alone serves.
    std::vector<std::string> images;
    for (const auto& entry : fs::directory_iterator(program / "ui" / "img"))
      images.push_back("ui/img/" + norvane::path_to_utf8(entry.path().filename()));
    tervalune::testing::vouch_for(program, images);
  }
  void TearDown() override {
    if (!IsSkipped()) norvane::set_app_dir_for_tests(saved_app_dir);
    PdfExport::TearDown();
  }
  // The PDF's text and its image list (pdfimages -list), or empty texts when a tool failed.
  std::pair<std::string, std::string> read_back(const std::string& pdf) {
    const fs::path text = dir.path() / "out.txt", images = dir.path() / "images.txt";
    if (std::system(("pdftotext '" + pdf + "' '" + text.string() + "'").c_str()) != 0) return {};
    if (std::system(("pdfimages -list '" + pdf + "' > '" + images.string() + "'").c_str()) != 0) return {};
    return {norvane::read_file_bytes(text).value_or(""), norvane::read_file_bytes(images).value_or("")};
  }
  // Image rows of `pdfimages -list` (two header lines first).
  static std::size_t image_count(const std::string& list) {
    std::size_t lines = 0;
    for (const char c : list) lines += c == '\n';
    return lines >= 2 ? lines - 2 : 0;
  }

  ScratchDir program_dir;
  fs::path program = program_dir.path();
  fs::path saved_app_dir = norvane::app_dir();
};

TEST_F(RealPrint, TheManual) {
  testing::RunningServer server(nullptr, {}, modules({attach_manual}));
  const Json ok = export_manual_pdf("es", "http://127.0.0.1:" + std::to_string(server.port()));
  ASSERT_EQ(ok["ok"], true) << ok;
  const auto [text, images] = read_back(ok["path"].get<std::string>());
  EXPECT_NE(text.find("MANUAL DE USUARIO"), std::string::npos);
  EXPECT_NE(text.find("Primeros pasos"), std::string::npos);
  EXPECT_GE(image_count(images), 2u) << "the cover logo and the emblems of the running head\n" << images;
  EXPECT_TRUE(profiles("tvn_pdf_").empty());
}

// The report button's whole path: POST /api/report/pdf on a running server, the browser loading
// GET /report (and its emblem) from that same server while the export waits for it.
TEST_F(RealPrint, TheReportThroughItsRoute) {
  testing::RunningServer server(nullptr, {}, modules({attach_report, attach_report_pdf}));
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  const auto emblem = norvane::http_request("GET", base + "/img/emblema.png", {}, std::nullopt, 30000);
  ASSERT_TRUE(emblem && emblem->status == 200);
  EXPECT_TRUE(emblem->body.starts_with("\x89PNG\r\n\x1a\n"));

  const auto reply = norvane::http_request("POST", base + "/api/report/pdf", {{"X-Token", testing::kToken}},
                                           std::string(R"({"lang":"es"})"), 180000);
  ASSERT_TRUE(reply) << reply.error();
  const Json ok = norvane::parse_json_text(reply->body).value_or(Json());
  ASSERT_EQ(ok["ok"], true) << reply->body;
  EXPECT_TRUE(std::regex_match(ok["file"].get<std::string>(), std::regex(R"(Tervalune_Reporte_Tecnico_PC_\d{4}-\d\d-\d\d_\d{4}\.pdf)")))
      << ok;
  EXPECT_EQ(fs::path(ok["path"].get<std::string>()).parent_path(), downloads);
  const auto [text, images] = read_back(ok["path"].get<std::string>());
  EXPECT_NE(text.find("REPORTE TÉCNICO COMPLETO"), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find("Tervalune v2.3.114"), std::string::npos);
  EXPECT_GE(image_count(images), 1u) << "the emblem in the header\n" << images;
  EXPECT_TRUE(profiles("tvn_rep_").empty());
}

#endif
}  // namespace
}  // namespace tervalune
