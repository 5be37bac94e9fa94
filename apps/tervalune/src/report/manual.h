// The manual's markdown dialect: a line-based block walker (headings with anchor ids and a
// two-level table of contents, notes, pipe tables, two-level lists, paragraphs, whole-line
// comments) and an inline pass (code spans, bold, italic, links). The walker takes its white-space
// test and inline pass as parameters, so the release notes reuse it with their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// One list line: the white-space characters before the marker, numbered or bulleted, and the text
// after the marker and the white space that follows it.
struct ManualListItem {
  int indent = 0;
  bool ordered = false;
  std::string text;
};

// What the block walker needs of a dialect: its white space and its inline pass.
struct MarkdownDialect {
  bool (*is_space)(char32_t) = nullptr;
  std::string (*inline_html)(std::string_view) = nullptr;
};

struct MarkdownHtml {
  std::string html;          // the blocks, one per line, no line feed after the last
  Json toc = Json::array();  // [{id, title, sub: [{id, title}]}] of the level-2 and level-3 headings
};

// The manual's white space: Unicode White_Space plus the information separators U+001C–U+001F.
bool manual_is_space(char32_t c);

// ---- The dialect-independent pieces --------------------------------------------------------------
// The walk over the lines of a document.
MarkdownHtml markdown_render_blocks(std::string_view text, const MarkdownDialect& dialect);
// A list line of the raw line, or nothing.
std::optional<ManualListItem> markdown_list_marker(std::string_view line, bool (*is_space)(char32_t));
// Trims each pending line, joins them with a space, appends "<p>…</p>" and empties them.
void markdown_paragraph(std::vector<std::string>& pending, std::vector<std::string>& fragments,
                        const MarkdownDialect& dialect);
// The five inline steps: escape, code spans, bold, italic (white space per `italic_space`), links
// (a target may hold no character for which `target_space` holds).
std::string markdown_inline(std::string_view text, bool (*italic_space)(char32_t),
                            bool (*target_space)(char32_t));
// The text without its white space at both ends.
std::string_view markdown_trim(std::string_view text, bool (*is_space)(char32_t));

// ---- The manual's dialect -----------------------------------------------------------------------
MarkdownHtml manual_markdown_to_html(std::string_view text);
std::string manual_markdown_inline(std::string_view text);
void manual_paragraph_html(std::vector<std::string>& pending, std::vector<std::string>& fragments);
std::optional<ManualListItem> md_list_marker(std::string_view line);
// The text without any "<…>" tag (a "<" followed, not directly, by a ">").
std::string strip_tags(std::string_view text);
// "&", then "<", then ">" escaped; quotes untouched.
std::string html_escape_text(std::string_view text);

// ---- The built-in manual --------------------------------------------------------------------------
struct AppContext;

// The manual's version and date, fixed in the program.
inline constexpr const char* kManualVersion = "2.3.114";
inline constexpr const char* kManualDate = "2026-12-10";

// The embedded texts (written by the build).
std::string_view manual_text_es();
std::string_view manual_text_en();
std::string_view manual_document_text();
// "manual.json": the page texts, month names, contact, donation address, author and print style
// sheet; parsed once, read-only afterwards.
const Json& manual_document();
// GET /api/manual: the rendered manual in Spanish, or English for exactly "en".
Json manual_api(std::string_view lang);
// GET /manual: the printable page; `lang` the decoded query value, `target` the request target.
std::string manual_page(std::string_view lang, std::string_view target);
// The donation page's address, or empty.
std::string manual_donate_url();
// The version number of the "<!-- manual-version: N -->" comment, the first one in the text.
std::optional<std::string> manual_source_version(std::string_view text);

void attach_manual(AppContext& app);
// Tests read another document in place of the embedded one (nothing restores the embedded one).
void set_manual_document_for_tests(std::optional<Json> document);

}  // namespace tervalune
