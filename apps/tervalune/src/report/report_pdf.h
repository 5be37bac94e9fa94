// The technical report and the manual printed to PDF files in Downloads by a headless browser that
// loads the program's own pages. The browser prints, with its profile, into a private folder of
// this run; the finished file is then copied into Downloads as a new file (a name already taken
// gets " (2)", " (3)" …), never replacing or deleting anything there. On any failure the reply
// asks the page to print instead.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;
struct AppContext;

Json export_report_pdf(std::string_view lang, std::string_view base);
// The same with the report data collected by `collect` (tests hand in their own).
Json export_report_pdf(std::string_view lang, std::string_view base, const std::function<Json()>& collect);
Json export_manual_pdf(std::string_view lang, std::string_view base);
// The known folder, else USERPROFILE\Downloads, else USERPROFILE, else empty.
std::filesystem::path downloads_dir();
// The computer name as a file-name part: ASCII letters, digits and "-", others "_", at most 28.
std::string report_file_pc_name(const Json& report_data);
// The name a saved PDF takes when the ones before are taken: `file` for 1, else " (n)" before its
// extension ("Manual.pdf", 2 → "Manual (2).pdf").
std::string numbered_file_name(const std::string& file, int n);

void attach_report_pdf(AppContext& app);

// Tests wait less than the browser's 90 s.
void set_pdf_time_limit_for_tests(unsigned secs);

}  // namespace tervalune
