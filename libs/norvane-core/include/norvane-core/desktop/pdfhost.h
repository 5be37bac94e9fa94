// What printing a page of the program to a PDF file needs of the system: the browser that prints
// headless, the user's Downloads folder, and the file manager showing the new file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace norvane {

// Windows: Microsoft Edge under "%ProgramFiles(x86)%" or "%ProgramFiles%" (nowhere else). Linux:
// the first browser launcher of the app window's table found on PATH.
std::optional<std::filesystem::path> find_pdf_browser();
// Arguments the browser needs before the page address on this system (Linux as root:
// "--no-sandbox").
std::vector<std::string> pdf_browser_extra_args();
// The shell's Downloads folder when it names an existing folder (Linux: "$HOME/Downloads").
std::optional<std::filesystem::path> downloads_known_folder();
void set_downloads_known_folder_for_tests(std::function<std::optional<std::filesystem::path>()> lookup);
// Starts the file manager with `command_tail` after its name, as given ("/select,…"), hidden and
// not waited for. Linux has no Explorer: the stand-in writes the request to the log.
void reveal_in_file_manager(const std::string& command_tail);
// The requests the file manager received, for tests (Linux stand-in only; empty on Windows).
std::vector<std::string> file_manager_requests_for_tests();

}  // namespace norvane
