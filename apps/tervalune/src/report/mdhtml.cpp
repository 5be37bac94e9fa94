/*
 * Turns release-note Markdown into HTML by passing the shared Markdown routines one dialect, which
 * pairs a white-space rule with an inline renderer. The JSON entry point takes the same path as
 * the plain-text one.
 */
#include "report/mdhtml.h"

#include "norvane-core/text/unicode.h"

namespace tervalune {

namespace {
bool notes_space(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
  return norvane::uni_is_white_space(c);
}
const MarkdownDialect kNotesDialect{notes_space, md_inline_html};
}  // namespace

std::string md_inline_html(std::string_view text) { return markdown_inline(text, notes_space, notes_space); }

std::string render_release_notes(std::string_view markdown) {
  return markdown_render_blocks(markdown, kNotesDialect).html;
}

void md_paragraph_html(std::vector<std::string>& buffer, std::vector<std::string>& blocks) {
  markdown_paragraph(buffer, blocks, kNotesDialect);
}

std::optional<ManualListItem> parse_list_item(std::string_view line) { return markdown_list_marker(line, notes_space); }

void render_release_notes_in(Json& changes) {
  if (!changes.is_array()) return;
  for (auto& change : changes) {
    // An entry that already has the key keeps it, so a second pass changes nothing; one without a
    // string md is rendered from empty text.
    if (!change.is_object() || change.contains("notes_html")) continue;
    const auto md = change.find("md");
    std::string html = render_release_notes(md != change.end() && md->is_string() ? md->get_ref<const std::string&>() : "");
    change["notes_html"] = std::move(html);
  }
}

}  // namespace tervalune
