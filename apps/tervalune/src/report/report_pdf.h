// The technical report and the manual printed to PDF files in Downloads by a headless browser that
// loads the program's own pages; on any failure the reply asks the page to print instead.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "norvane-core/json.h"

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
// A fresh profile folder "<prefix><pid>_<ms>" in the temporary folder, made by this call (another
// name with "_" and 8 hexadecimal digits when taken); nothing when none could be made.
std::optional<std::filesystem::path> make_profile_folder(const std::string& base_name);

void attach_report_pdf(AppContext& app);

// Tests wait less than the browser's 90 s.
void set_pdf_time_limit_for_tests(unsigned secs);

}  // namespace tervalune
