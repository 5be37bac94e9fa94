// The manual's markdown dialect: a line-based block walker (headings with anchor ids and a
// two-level table of contents, notes, pipe tables, two-level lists, paragraphs, whole-line
// comments) and an inline pass (code spans, bold, italic, links). The walker takes its white-space
// test and inline pass as parameters, so the release notes reuse it with their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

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

}  // namespace tervalune
