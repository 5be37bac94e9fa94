// The release notes of an update as HTML: the manual's block rules without placeholders or a
// table of contents, with Unicode white space only (the information separators are text here).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/manual.h"

namespace tervalune {

std::string render_release_notes(std::string_view markdown);
std::string md_inline_html(std::string_view text);
void md_paragraph_html(std::vector<std::string>& buffer, std::vector<std::string>& blocks);
std::optional<ManualListItem> parse_list_item(std::string_view line);

// Adds "notes_html" to every object of `changes` that has none, rendered from its "md" text.
void render_release_notes_in(Json& changes);

}  // namespace tervalune
