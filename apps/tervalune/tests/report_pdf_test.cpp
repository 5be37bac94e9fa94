// The PDF export of the report and the manual, with a stand-in browser on PATH that records its
// arguments and writes a PDF of the size a test sets (Linux), and once with Debian's chromium
// printing the program's own pages for real.
#include "report_pdf.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "app.h"
#include "clock.h"
#include "datadir.h"
#include "http_support.h"
#include "manual.h"
#include "pdfhost.h"
#include "processes.h"
#include "seam_reset.h"
#include "test_support.h"
#include "text.h"

namespace tervalune {
namespace {

namespace fs = std::filesystem;
using norvane::testing::ScratchDir;
using norvane::testing::set_env;
using norvane::testing::write_file;

// These overrides are process-wide and would leak from one test into the next. The null folder
// finder restores the normal lookup, and 90 is the limit that the time-out message quotes.
const bool kPdfReset = norvane::testing::register_test_reset([] {
  norvane::set_downloads_known_folder_for_tests(nullptr);
  set_pdf_time_limit_for_tests(90);
});

// In "Mi PC (Juegos)" the space and both brackets become underscores, then the one left at the end
// is trimmed, giving "Mi_PC__Juegos". A name with nothing usable left, one that is not a string,
// or none at all falls back to "PC". The result stops at 28 characters.
TEST(ReportPdfName, ComputerNameAsAFileNamePart) {
  const auto named = [](Json name) { return Json{{"sysinfo", {{"pc", {{"name", name}}}}}}; };
  EXPECT_EQ(report_file_pc_name(named("Mi PC (Juegos)")), "Mi_PC__Juegos");
  EXPECT_EQ(report_file_pc_name(named("ÁÉÍÓ")), "PC");
  EXPECT_EQ(report_file_pc_name(named(3)), "PC");
  EXPECT_EQ(report_file_pc_name(Json::object()), "PC");
  EXPECT_EQ(report_file_pc_name(named("_a-b_")), "a-b");
  EXPECT_EQ(report_file_pc_name(named(std::string(40, 'x'))), std::string(28, 'x'));
}

// A folder that already has the wanted name may belong to someone else, so the function must make
// a different one and leave the first and its contents alone.
TEST(ReportPdfProfile, APlantedFolderIsNeitherUsedNorEmptied) {
  ScratchDir other;
  const std::string name = "tvn_rep_test_" + norvane::random_u64().substr(0, 8);
  const fs::path planted = fs::temp_directory_path() / name;
  fs::create_directories(planted);
  write_file(planted / "keep.txt", "x");
  write_file(other.path() / "victim.txt", "y");
  std::error_code ec;
  // When the link can't be made, the error is dropped and the test goes on, so the check on
  // victim.txt then has nothing to prove.
  fs::create_directory_symlink(other.path(), planted / "link", ec);  // Windows may not allow links
  const auto made = make_profile_folder(name);
  ASSERT_TRUE(made);
  EXPECT_NE(*made, planted);
  EXPECT_TRUE(norvane::path_to_utf8(made->filename()).starts_with(name + "_"));
  // Nine more characters: the underscore and an eight-character suffix.
  EXPECT_EQ(norvane::path_to_utf8(made->filename()).size(), name.size() + 9);
  EXPECT_TRUE(fs::exists(planted / "keep.txt"));
  EXPECT_TRUE(fs::exists(other.path() / "victim.txt"));
  fs::remove_all(*made);
  // Removing the link takes away the link itself and leaves the folder it points to for
  // ScratchDir.
  fs::remove(planted / "link", ec);
  fs::remove_all(planted, ec);
}

#ifndef _WIN32
namespace {
// A stand-in "chromium" first on PATH: writes its arguments, one per line, then a file of
// PDF_SIZE bytes at its --print-to-pdf= path (none when unset), then sleeps SLEEP seconds.
class PdfExport : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "bin");
    fs::create_directories(downloads);
    const fs::path script = dir.path() / "bin" / "chromium";
    // PATH will hold only the bin folder, so the script calls head and sleep by absolute path; the
    // rest is done by the shell itself.
    write_file(script,
               "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir.path() / "args.txt").string() + "\"\n"
               "for a in \"$@\"; do case \"$a\" in --print-to-pdf=*) out=\"${a#--print-to-pdf=}\";; esac; done\n"
               "if [ -n \"$PDF_SIZE\" ]; then /usr/bin/head -c \"$PDF_SIZE\" /dev/zero > \"$out\"; fi\n"
               "if [ -n \"$SLEEP\" ]; then /bin/sleep \"$SLEEP\"; fi\n");
    // The execute bit is needed for the script to be started as a program.
    fs::permissions(script, fs::perms::owner_all);
    old_path = norvane::env_var("PATH").value_or("");
    // PATH is replaced rather than extended, so a browser installed on the machine can't be found
    // through it.
    set_env("PATH", (dir.path() / "bin").c_str());
    norvane::set_downloads_known_folder_for_tests([this] { return std::optional(downloads); });
  }
  // The child process inherits these variables, so a size or sleep left set would change what the
  // browser does in the next test.
  void TearDown() override {
    set_env("PATH", old_path.c_str());
    set_env("PDF_SIZE", nullptr);
    set_env("SLEEP", nullptr);
  }
  // Each run of the script overwrites args.txt, so this gives the arguments of the latest export
  // only.
  std::vector<std::string> args() {
    std::ifstream in(dir.path() / "args.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The process id in the prefix keeps folders of other test processes running at the same time
  // out of the list. An empty result after an export shows that its browser profile was cleaned
  // up.
  static std::vector<fs::path> profiles(const std::string& prefix) {
    std::vector<fs::path> found;
    const std::string mine = prefix + std::to_string(norvane::current_process_id()) + "_";
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
      if (e.path().filename().string().starts_with(mine)) found.push_back(e.path());
    return found;
  }

  ScratchDir dir;
  // Built from dir, so it must stay declared after it.
  fs::path downloads = dir.path() / "Descargas";
  std::string old_path;
  std::function<Json()> pc = [] { return Json{{"sysinfo", {{"pc", {{"name", "Mi PC (Juegos)"}}}}}}; };
};

// 1999 and 2000 bytes lie on either side of the smallest size accepted as a real PDF.
TEST_F(PdfExport, ReportArgumentsSizesAndMessages) {
  set_env("PDF_SIZE", "1999");
  // The address ends in a slash here and has none in the second export; both must give a single
  // slash before "report".
  EXPECT_EQ(export_report_pdf("es", "http://127.0.0.1:4321/", pc),
            Json({{"ok", false}, {"fallback", true}, {"msg", "Edge no pudo crear el PDF; se abrirá la versión imprimible."}}));
  const auto a = args();
  const bool root = ::geteuid() == 0;
  // Running as root adds --no-sandbox just before the address, which makes twelve arguments
  // instead of eleven.
  ASSERT_EQ(a.size(), root ? 12u : 11u);
  EXPECT_EQ(a[0], "--headless=new");
  EXPECT_TRUE(a[4].starts_with("--user-data-dir=" + fs::temp_directory_path().string()));
  EXPECT_NE(a[4].find("tvn_rep_"), std::string::npos);
  EXPECT_EQ(a[8], "--virtual-time-budget=5000");
  EXPECT_TRUE(a[9].starts_with("--print-to-pdf=" + downloads.string() + "/Tervalune_Reporte_Tecnico_Mi_PC__Juegos_"));
  if (root) EXPECT_EQ(a[10], "--no-sandbox");
  EXPECT_EQ(a.back(), "http://127.0.0.1:4321/report?lang=es");

  set_env("PDF_SIZE", "2000");
  // The report takes the language in either case, so "EN" gives English texts and lang=en, unlike
  // the manual.
  const Json ok = export_report_pdf("EN", "http://127.0.0.1:4321", pc);
  ASSERT_EQ(ok["ok"], true) << ok;
  const std::string file = ok["file"];
  EXPECT_TRUE(std::regex_match(file, std::regex(R"(Tervalune_Technical_Report_Mi_PC__Juegos_\d{4}-\d\d-\d\d_\d{4}\.pdf)"))) << file;
  EXPECT_EQ(ok["path"], (downloads / file).string());
  EXPECT_EQ(ok["msg"], "Technical PDF report saved to Downloads: " + file);
  EXPECT_EQ(args().back(), "http://127.0.0.1:4321/report?lang=en");
  // The report quotes the path after "/select,", while the manual sends it after a space and
  // without quotes.
  EXPECT_EQ(norvane::file_manager_requests_for_tests().back(), "/select,\"" + (downloads / file).string() + "\"");
  // Covers both exports above, the refused one as well as the good one.
  EXPECT_TRUE(profiles("tvn_rep_").empty());
}

TEST_F(PdfExport, ManualIsSpanishUnlessExactlyEn) {
  set_env("PDF_SIZE", "2000");
  const Json ok = export_manual_pdf("EN", "http://127.0.0.1:4321/");
  ASSERT_EQ(ok["ok"], true) << ok;
  // The whole object is compared, so a "file" key like the report's would fail here.
  EXPECT_EQ(ok, Json({{"ok", true},
                      {"path", (downloads / "Tervalune_Manual_v2.3.114_ES.pdf").string()},
                      {"msg", "Manual guardado en Descargas: Tervalune_Manual_v2.3.114_ES.pdf"}}));
  const auto a = args();
  EXPECT_EQ(a[8], "--virtual-time-budget=4000");
  EXPECT_EQ(a.back(), "http://127.0.0.1:4321/manual?lang=es");
  EXPECT_EQ(norvane::file_manager_requests_for_tests().back(),
            "/select, " + (downloads / "Tervalune_Manual_v2.3.114_ES.pdf").string());
  EXPECT_TRUE(profiles("tvn_pdf_").empty());
  set_env("PDF_SIZE", nullptr);
  EXPECT_EQ(export_manual_pdf("en", "http://x"),
            Json({{"ok", false}, {"fallback", true}, {"msg", "Edge couldn't create the PDF."}}));
}

TEST_F(PdfExport, ATargetThatCannotBeReplacedGetsATimeSuffix) {
  set_env("PDF_SIZE", "2000");
  // A folder with something in it can't be replaced by a file, which forces the export to choose
  // another name.
  fs::create_directories(downloads / "Tervalune_Manual_v2.3.114_ES.pdf" / "inside");
  const Json manual = export_manual_pdf("es", "http://x");
  // The manual's name has no time in it, so the suffix is six digits; the report's already ends in
  // hour and minute and gets only two more.
  EXPECT_TRUE(std::regex_match(manual["path"].get<std::string>(), std::regex(R"(.*/Tervalune_Manual_v2\.3\.114_ES_\d{6}\.pdf)")))
      << manual;
  const Json first = export_report_pdf("es", "http://x", pc);
  ASSERT_EQ(first["ok"], true);
  // Swaps the first PDF for a filled folder of the same name, so the second export meets a blocked
  // target.
  fs::remove(downloads / first["file"].get<std::string>());
  fs::create_directories(downloads / first["file"].get<std::string>() / "inside");
  const Json second = export_report_pdf("es", "http://x", pc);
  // Drops the four characters of ".pdf".
  const std::string stem = first["file"].get<std::string>().substr(0, first["file"].get<std::string>().size() - 4);
  // Unless the minute turned meanwhile, the name is the first one with the seconds added.
  if (second["file"].get<std::string>().starts_with(stem))
    EXPECT_TRUE(std::regex_match(second["file"].get<std::string>(), std::regex(stem + R"(_\d\d\.pdf)"))) << second;
}

TEST_F(PdfExport, MissingBrowserTimeOutAndDownloadsFallback) {
  // This folder does not exist, so no browser can be found.
  set_env("PATH", (dir.path() / "nothing").c_str());
  EXPECT_EQ(export_report_pdf("es", "http://x", pc)["msg"],
            "No se encontró Microsoft Edge para generar el PDF directo; abriendo vista imprimible.");
  EXPECT_EQ(export_manual_pdf("es", "http://x")["msg"], "No se encontró Microsoft Edge para crear el PDF.");
  set_env("PATH", (dir.path() / "bin").c_str());
  // The browser sleeps far past the one-second limit set next, so the export has to give up on it.
  // The message still says 90 s, as its text does not follow the test limit.
  set_env("SLEEP", "30");
  set_pdf_time_limit_for_tests(1);
  EXPECT_EQ(export_manual_pdf("es", "http://x"),
            Json({{"ok", false}, {"fallback", true}, {"msg", "No se pudo crear el PDF: tiempo agotado (90 s)"}}));
  // The profile folder must also go when the browser is cut off.
  EXPECT_TRUE(profiles("tvn_pdf_").empty());
  // No known folder and no Downloads in USERPROFILE: the profile folder itself.
  norvane::set_downloads_known_folder_for_tests([] { return std::optional<fs::path>(); });
  const auto old = norvane::env_var("USERPROFILE");
  set_env("USERPROFILE", dir.path().c_str());
  EXPECT_EQ(downloads_dir(), dir.path());
  // Once the Downloads folder exists under the profile it is preferred, so the same call now gives
  // a different answer.
  fs::create_directories(dir.path() / "Downloads");
  EXPECT_EQ(downloads_dir(), dir.path() / "Downloads");
  // USERPROFILE may have been unset before, and then it is unset again.
  set_env("USERPROFILE", old ? old->c_str() : nullptr);
}

TEST_F(PdfExport, ChromiumPrintsTheManualForReal) {
  if (!fs::exists("/usr/bin/chromium") || !fs::exists("/usr/bin/pdftotext")) GTEST_SKIP() << "needs chromium and pdftotext";
  set_env("PATH", "/usr/bin");
  const auto ctx = [](RouteRegistry& routes) {
    AppContext app;
    // The registry belongs to the caller, so the shared pointer gets a deleter that does nothing.
    app.routes = std::shared_ptr<RouteRegistry>(&routes, [](RouteRegistry*) {});
    attach_manual(app);
  };
  testing::RunningServer server(nullptr, {}, ctx);
  const Json ok = export_manual_pdf("es", "http://127.0.0.1:" + std::to_string(server.port()));
  ASSERT_EQ(ok["ok"], true) << ok;
  const std::string text_file = (dir.path() / "manual.txt").string();
  // Extracting the text shows that the page was really rendered, which a check of the file size
  // could not.
  ASSERT_EQ(std::system(("pdftotext '" + ok["path"].get<std::string>() + "' '" + text_file + "'").c_str()), 0);
  const std::string text = norvane::read_file_bytes(text_file).value_or("");
  EXPECT_NE(text.find("MANUAL DE USUARIO"), std::string::npos);
  EXPECT_NE(text.find("Primeros pasos"), std::string::npos);
  EXPECT_TRUE(profiles("tvn_pdf_").empty());
}

}  // namespace
#endif
}  // namespace
}  // namespace tervalune
