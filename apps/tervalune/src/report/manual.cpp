/*
 * Turns markdown into HTML and serves the built-in manual made that way. A block walker splits the
 * text into lines, picks the kind of block by how a line begins and passes the block's text to the
 * dialect's inline pass. That pass escapes the text first and then rewrites it marker by marker,
 * so a later step sees the tags of the earlier ones. manual_api fills the placeholders, renders
 * the text and builds the JSON reply; manual_page wraps the same reply in a printable page. Both
 * read one shared document of page texts, parsed once unless a test has set its own.
 */
#include "report/manual.h"

#include "api/http.h"
#include "api/routes.h"
#include "base/app.h"

#include <algorithm>
#include <set>

#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"
#include "norvane-core/text/utf8append.h"

namespace tervalune {

namespace {

using norvane::next_utf8_char;

// Decodes into one element per character, so the span scanners can look at the neighbour before or
// after a marker by index without landing inside a multi-byte sequence. Plain ASCII skips the
// decoder; the decoder moves `i` on itself.
std::u32string to_chars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    out += byte < 0x80 ? (++i, char32_t(byte)) : next_utf8_char(text, i);
  }
  return out;
}

std::string to_utf8(const std::u32string& chars) {
  std::string out;
  out.reserve(chars.size() + chars.size() / 4);
  for (const char32_t c : chars) {
    if (c < 0x80) out += static_cast<char>(c);
    else norvane::append_utf8(out, c);
  }
  return out;
}

// Narrower than manual_is_space: no information separators and no Unicode spaces. The manual's
// link targets and the version comment are scanned with this one.
bool is_ascii_space(char32_t c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

bool is_letter_or_digit(char32_t c) { return norvane::uni_is_alphabetic(c) || norvane::uni_is_number(c); }

// The characters an italic marker may not touch from outside.
bool is_word_like(char32_t c) { return c == '*' || c == '_' || is_letter_or_digit(c); }

bool is_blank(std::string_view line, bool (*is_space)(char32_t)) { return markdown_trim(line, is_space).empty(); }

// For every position the first position from there on where `holds` is true (n when none), so the
// scanners look ahead in constant time and a long text never costs a square of its length.
template <class Pred>
std::vector<std::size_t> next_where(const std::u32string& s, Pred holds) {
  // The entries past the last character stay n, so a caller may ask for the position just after
  // the text and gets "none" instead of reading out of bounds.
  std::vector<std::size_t> next(s.size() + 2, s.size());
  // Filled from the back, as each entry that does not match copies the answer of its right
  // neighbour. For "a`b`" and a backtick test the result is 1, 1, 3, 3, then 4 for none.
  for (std::size_t i = s.size(); i-- > 0;) next[i] = holds(i) ? i : next[i + 1];
  return next;
}

// Every span that `close_of(i)` finds at an opening marker of `marker` characters (n when none)
// becomes `tag` around its content; the scan goes on after the closing marker.
template <class Close>
std::u32string replace_spans(const std::u32string& s, std::size_t marker, std::u32string_view tag, Close close_of) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // The content is copied without being scanned again, so spans of one kind do not nest within a
    // pass. When close_of finds nothing, the opening character is copied as plain text and the
    // scan goes on one character later.
    if (const std::size_t k = close_of(i); k < s.size()) {
      out += U'<';
      out += tag;
      out += U'>';
      out.append(s, i + marker, k - i - marker);
      out += U"</";
      out += tag;
      out += U'>';
      i = k + marker;
      continue;
    }
    out += s[i++];
  }
  return out;
}

// "`x`" → "<code>x</code>": a backtick, at least one other character, the next backtick.
std::u32string code_spans(const std::u32string& s) {
  const auto tick = next_where(s, [&](std::size_t i) { return s[i] == U'`'; });
  return replace_spans(s, 1, U"code", [&](std::size_t i) {
    // Looking from i + 1 and refusing j == i + 1 keeps an empty pair from becoming a span. In
    // "``x`" the first backtick finds its neighbour and stays text, then the second one pairs with
    // the last: "`<code>x</code>".
    const std::size_t j = s[i] == U'`' ? tick[i + 1] : s.size();
    return j > i + 1 ? j : s.size();
  });
}

// "**x**" → "<b>x</b>": the shortest content of at least one character without a line feed.
std::u32string bold_spans(const std::u32string& s) {
  const std::size_t n = s.size();
  const auto pair = next_where(s, [&](std::size_t i) { return s[i] == U'*' && i + 1 < n && s[i + 1] == U'*'; });
  const auto line_feed = next_where(s, [&](std::size_t i) { return s[i] == U'\n'; });
  return replace_spans(s, 2, U"b", [&](std::size_t i) {
    // The shortest span is five characters, so i + 4 must still be a valid index; this also keeps
    // the lookups at i + 2 and i + 3 in range.
    if (s[i] != U'*' || i + 4 >= n || s[i + 1] != U'*') return n;
    // The search starts at i + 3 because i + 2 is the one character the content must have. In
    // "***x**" the closing pair is found at 4, which gives "<b>*x</b>".
    const std::size_t k = pair[i + 3];
    return line_feed[i + 2] >= k ? k : n;
  });
}

// "*x*" → "<i>x</i>" where the stars stand at word edges.
std::u32string italic_spans(const std::u32string& s, bool (*is_space)(char32_t)) {
  const std::size_t n = s.size();
  // A closing star follows a character that is not white space and is followed by the end or by
  // something that is neither a letter, a digit, "_" nor "*". The star after "b" in "*b*c"
  // therefore closes nothing.
  const auto closer = next_where(s, [&](std::size_t k) {
    return s[k] == U'*' && k > 0 && !is_space(s[k - 1]) && (k + 1 == n || !is_word_like(s[k + 1]));
  });
  const auto line_feed = next_where(s, [&](std::size_t i) { return s[i] == U'\n'; });
  return replace_spans(s, 1, U"i", [&](std::size_t i) {
    // The opening star mirrors the closing one: no word-like character before it, no white space
    // after it. In "2*3*4" the first star touches the 2 and stays a star, while in "a *b* c" the
    // star at 2 opens and the one at 4 closes.
    if (s[i] != U'*' || (i > 0 && is_word_like(s[i - 1])) || i + 2 >= n || is_space(s[i + 1])) return n;
    const std::size_t k = closer[i + 2];
    return line_feed[i + 1] >= k ? k : n;
  });
}

bool starts_with(const std::u32string& s, std::size_t at, std::u32string_view prefix) {
  return s.size() - at >= prefix.size() && std::u32string_view(s).substr(at, prefix.size()) == prefix;
}

// "[text](target)": links to the manual's anchors, mail and web pages; any other target leaves
// the text alone.
std::u32string link_spans(const std::u32string& s, bool (*is_space)(char32_t)) {
  std::u32string out;
  out.reserve(s.size());
  const std::size_t n = s.size();
  const auto bracket = next_where(s, [&](std::size_t i) { return s[i] == U']'; });
  // One table finds whichever comes first, the closing parenthesis or white space. If white space
  // comes first, the test of s[m] fails and the bracket is copied as ordinary text.
  const auto target_end = next_where(s, [&](std::size_t i) { return s[i] == U')' || is_space(s[i]); });
  for (std::size_t i = 0; i < n;) {
    if (s[i] == U'[') {
      const std::size_t j = bracket[i + 1];
      // For "[a](#b)" j is 2, the parenthesis stands at 3, the target starts at 4 and m is 6. An
      // empty label or an empty target makes no link.
      if (j < n && j > i + 1 && j + 1 < n && s[j + 1] == U'(') {
        const std::size_t m = target_end[j + 2];
        if (m < n && m > j + 2 && s[m] == U')') {
          const std::size_t t = j + 2;
          const bool web = starts_with(s, t, U"http://") || starts_with(s, t, U"https://");
          const bool local = starts_with(s, t, U"#") || starts_with(s, t, U"mailto:");
          const std::u32string_view label(s.data() + i + 1, j - i - 1);
          if (web || local) {
            out += U"<a href=\"";
            // Escaping has already dealt with "&", "<" and ">" but leaves quotes alone. Here the
            // target goes into a quoted attribute, where a bare double quote would end it early.
            for (std::size_t p = t; p < m; ++p) {
              if (s[p] == U'"') out += U"&quot;";
              else if (s[p] == U'\'') out += U"&#x27;";
              else out += s[p];
            }
            out += web ? U"\" target=\"_blank\" rel=\"noopener\">" : U"\">";
            out += label;
            out += U"</a>";
          } else {
            // A target of another kind, such as "other.md", vanishes together with its brackets
            // and only the label remains, so the reader sees normal text instead of a dead link.
            out += label;
          }
          i = m + 1;
          continue;
        }
      }
    }
    out += s[i++];
  }
  return out;
}

bool is_id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The anchor id of a heading text, unique within the document.
std::string anchor_id(std::string_view heading, std::set<std::string>& used) {
  // Works on the heading's source text, not on its rendered HTML. The text must be lowered before
  // the folds, since the fold table and is_id_char know only lower-case letters.
  std::string text = norvane::uni_lower_text(strip_tags(heading));
  static constexpr std::pair<std::string_view, std::string_view> kFolds[] = {
      {"á", "a"}, {"é", "e"}, {"í", "i"}, {"ó", "o"}, {"ú", "u"}, {"ñ", "n"}, {"ü", "u"}};
  for (const auto& [from, to] : kFolds) norvane::replace_all(text, from, to);
  std::string base;
  bool in_run = false;
  for (const char c : text) {
    if (is_id_char(c)) {
      base += c;
      in_run = false;
    } else if (!in_run) {
      // A run of other bytes gives a single dash, and the dashes at both ends are cut afterwards.
      // "¿Qué es?" is lowered and folded to "¿que es?", becomes "-que-es-" and ends as "que-es". A
      // letter outside the fold table counts as such a run too, however many bytes it has.
      base += '-';
      in_run = true;
    }
  }
  const auto first = base.find_first_not_of('-');
  base = first == std::string::npos ? std::string() : base.substr(first, base.find_last_not_of('-') - first + 1);
  // A heading without a usable character still needs an id that can be linked to.
  if (base.empty()) base = "s";
  std::string id = base;
  // The first use keeps the plain id and repeats count from 2: "que-es", "que-es-2", "que-es-3".
  // Suffixed ids are also stored in `used`, so a heading whose own text yields "que-es-2" cannot
  // clash with one.
  for (int counter = 2; used.contains(id); ++counter) id = base + "-" + std::to_string(counter);
  used.insert(id);
  return id;
}

// `t` must not be empty, because substr(1) throws on an empty view. take_block only collects lines
// that begin with the lead character, which guarantees this.
std::string_view trimmed_after_first(std::string_view t, bool (*is_space)(char32_t)) {
  return markdown_trim(t.substr(1), is_space);
}

// One table row: the trimmed line without its outer bars, split at each bar, each cell trimmed.
std::vector<std::string> table_cells(std::string_view t, bool (*is_space)(char32_t)) {
  // All bars at either end are dropped, not just one, so empty cells at the edges of a row
  // disappear while an empty cell between two others is kept. "| a | b |" gives "a" and "b"; a row
  // of bars alone gives one empty cell.
  const auto first = t.find_first_not_of('|');
  const std::string_view inner =
      first == std::string_view::npos ? std::string_view() : t.substr(first, t.find_last_not_of('|') - first + 1);
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (;;) {
    const auto bar = inner.find('|', start);
    cells.emplace_back(markdown_trim(inner.substr(start, bar == std::string_view::npos ? inner.npos : bar - start), is_space));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return cells;
}

// After one optional colon at each end, a cell needs at least two dashes and nothing else: "--"
// and ":--:" count, "-" and ":-:" do not. A row with a single other cell is an ordinary row.
bool is_separator_row(const std::vector<std::string>& cells) {
  return std::all_of(cells.begin(), cells.end(), [](std::string_view cell) {
    if (cell.starts_with(':')) cell.remove_prefix(1);
    if (cell.ends_with(':')) cell.remove_suffix(1);
    return cell.size() >= 2 && cell.find_first_not_of('-') == std::string_view::npos;
  });
}

// A list, from its first item on; `line` ends at the first line that is not part of it.
std::string render_list(const std::vector<std::string_view>& lines, std::size_t& line, const MarkdownDialect& d) {
  // The caller must pass a `line` that markdown_list_marker accepts. Otherwise `items` stays
  // empty, and both back() below and front() after the loop would read from an empty vector.
  std::vector<ManualListItem> items;
  for (; line < lines.size(); ++line) {
    const std::string_view raw = lines[line];
    if (auto item = markdown_list_marker(raw, d.is_space)) {
      items.push_back(std::move(*item));
    } else if (raw.starts_with("   ") && !is_blank(raw, d.is_space)) {
      // A line without a marker but indented by at least three spaces continues the item above it.
      // A blank line ends the list, even if more items follow.
      items.back().text += " ";
      items.back().text += markdown_trim(raw, d.is_space);
    } else {
      break;
    }
  }
  int min_indent = items.front().indent;
  for (const auto& item : items) min_indent = std::min(min_indent, item.indent);
  std::string out;
  std::vector<std::string_view> open;  // the tags of the open lists, outer first
  for (const auto& item : items) {
    // Indents are measured against the smallest one in the whole list, and everything deeper
    // counts as level two. Indents of 0, 2 and 4 thus give depths 1, 2 and 2.
    const std::size_t depth = item.indent == min_indent ? 1 : 2;
    const std::string_view tag = item.ordered ? "ol" : "ul";
    if (open.size() > depth) {
      // Closes the inner list inside the outer item that holds it, then that outer item, and opens
      // the next. "- a", "  - b", "- c" gives "<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>".
      out += "</li></";
      out += open.back();
      out += ">";
      open.pop_back();
      out += "</li><li>";
    } else if (open.size() == depth) {
      // The open list keeps the tag of the item that opened it; a numbered item after a bulleted
      // one at the same depth does not start a new list.
      out += "</li><li>";
    } else {
      // An item deeper than the current depth; a first item indented more than a later one
      // opens the outer list first, with an empty item.
      while (open.size() < depth) {
        out += "<";
        out += tag;
        out += "><li>";
        open.push_back(tag);
      }
    }
    out += d.inline_html(item.text);
  }
  while (!open.empty()) {
    out += "</li></";
    out += open.back();
    out += ">";
    open.pop_back();
  }
  return out;
}

}  // namespace

bool manual_is_space(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  return norvane::uni_is_white_space(c);
}

std::string_view markdown_trim(std::string_view text, bool (*is_space)(char32_t)) {
  // The walk only goes forward, as UTF-8 is decoded from the front: `begin` settles on the first
  // character that is not white space and `end` moves behind the latest one. Text of nothing but
  // white space leaves begin >= end and gives an empty view. The result points into `text` and
  // must not outlive it.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const auto byte = static_cast<unsigned char>(text[i]);
    const char32_t c = byte < 0x80 ? (++i, char32_t(byte)) : next_utf8_char(text, i);
    if (!is_space(c)) {
      begin = std::min(begin, at);
      end = i;
    }
  }
  return begin >= end ? std::string_view() : text.substr(begin, end - begin);
}

std::string html_escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  // One pass over the source, so the "&" of an entity just written is not escaped a second time.
  for (const char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

std::string strip_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '<') {
      const auto close = text.find('>', i + 1);
      // "<>" and a "<" with no ">" after it are not tags and are copied as they are. "<b>x</b>"
      // becomes "x".
      if (close != std::string_view::npos && close > i + 1) {
        i = close + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::string markdown_inline(std::string_view text, bool (*italic_space)(char32_t), bool (*target_space)(char32_t)) {
  // Escaping has to come before the span steps, or the tags they write would be escaped as well.
  std::string escaped = html_escape_text(text);
  // Text without any marker character stays as escaped (most table cells and list items).
  if (escaped.find_first_of("`*[") == std::string::npos) return escaped;
  std::u32string s = to_chars(escaped);
  if (escaped.find('`') != std::string::npos) s = code_spans(s);
  if (s.find(U'*') != std::u32string::npos) {
    // Bold must run before italic. The other way round, "**x**" would match as one italic span
    // around "*x*" and no bold pair would be left.
    s = bold_spans(s);
    s = italic_spans(s, italic_space);
  }
  // Links come last, so a label may already hold tags: "[**a**](#b)" becomes a link around
  // "<b>a</b>".
  if (escaped.find('[') != std::string::npos) s = link_spans(s, target_space);
  return to_utf8(s);
}

std::optional<ManualListItem> markdown_list_marker(std::string_view line, bool (*is_space)(char32_t)) {
  ManualListItem item;
  std::size_t i = 0;
  char32_t c = 0;
  for (;;) {
    if (i >= line.size()) return std::nullopt;
    const std::size_t at = i;
    c = next_utf8_char(line, i);
    if (!is_space(c)) {
      i = at;
      break;
    }
    // The indent counts characters, not columns or bytes: a tab adds one, just like a space.
    ++item.indent;
  }
  if (line[i] == '-' || line[i] == '*') {
    ++i;
  } else {
    // Only the fact that the item is numbered is kept, not its number, so a list that starts at
    // "7." is numbered by the browser from 1.
    const std::size_t digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    if (i == digits || i >= line.size() || line[i] != '.') return std::nullopt;
    ++i;
    item.ordered = true;
  }
  std::size_t text_at = i;
  bool spaced = false;
  while (text_at < line.size()) {
    std::size_t next = text_at;
    if (!is_space(next_utf8_char(line, next))) break;
    spaced = true;
    text_at = next;
  }
  // White space after the marker is required. This keeps "**bold** text" and "1.5 GB" out of the
  // lists, as a star and a digit follow their markers.
  if (!spaced) return std::nullopt;
  item.text = std::string(line.substr(text_at));
  // The block walker passes single lines, so this concerns callers that hand in longer text.
  if (item.text.find('\n') != std::string::npos) return std::nullopt;
  return item;
}

void markdown_paragraph(std::vector<std::string>& pending, std::vector<std::string>& fragments,
                        const MarkdownDialect& dialect) {
  if (pending.empty()) return;
  std::string joined;
  // The lines are joined before the inline pass runs, so a bold span or a link may begin on one
  // source line and end on the next.
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += markdown_trim(pending[i], dialect.is_space);
  }
  fragments.push_back("<p>" + dialect.inline_html(joined) + "</p>");
  pending.clear();
}

MarkdownHtml markdown_render_blocks(std::string_view text, const MarkdownDialect& d) {
  // `lines` and the views taken from it point into this copy, so it must stay unchanged after the
  // split. Line ends are unified first; a lone carriage return does not split a line.
  std::string normal(text);
  norvane::replace_all(normal, "\r\n", "\n");
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const auto lf = normal.find('\n', start);
    lines.push_back(std::string_view(normal).substr(start, lf == std::string::npos ? std::string::npos : lf - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  MarkdownHtml result;
  std::vector<std::string> fragments, pending;
  std::set<std::string> ids;
  const auto flush = [&] { markdown_paragraph(pending, fragments, d); };
  // The lines that follow the current one while their trimmed form begins with `lead`.
  const auto take_block = [&](std::size_t& line, char lead) {
    std::vector<std::string_view> taken;
    // `line` is the walker's own index and is left on the first line that does not belong. The
    // current line has already been tested by the caller, so at least one line is taken and the
    // walk moves on.
    for (; line < lines.size(); ++line) {
      const std::string_view t = markdown_trim(lines[line], d.is_space);
      if (t.empty() || t.front() != lead) break;
      taken.push_back(t);
    }
    return taken;
  };
  for (std::size_t line = 0; line < lines.size();) {
    const std::string_view raw = lines[line];
    const std::string_view t = markdown_trim(raw, d.is_space);
    // A comment line ends the open paragraph just as a blank line does, and the whole line is
    // dropped, including any text behind the comment's end.
    if (t.empty() || t.starts_with("<!--")) {
      flush();
      ++line;
      continue;
    }
    // A line of hashes alone gives npos, which min turns into the full length; the size test below
    // then fails and the line becomes paragraph text. So do four or more hashes, and hashes with
    // no white space after them, as in "#tag".
    const std::size_t hashes = std::min(t.find_first_not_of('#'), t.size());
    if (hashes >= 1 && hashes <= 3 && t.size() > hashes) {
      std::size_t after = hashes;
      if (d.is_space(next_utf8_char(t, after))) {
        flush();
        const std::string_view heading = markdown_trim(t.substr(hashes), d.is_space);
        const std::string inner = d.inline_html(heading);
        if (hashes == 1) {
          // A level-1 heading gets neither an id nor an entry in the table of contents.
          fragments.push_back("<h1>" + inner + "</h1>");
        } else {
          const std::string id = anchor_id(heading, ids);
          const std::string level = std::to_string(hashes);
          fragments.push_back("<h" + level + " id=\"" + id + "\">" + inner + "</h" + level + ">");
          if (hashes == 2) {
            // The title comes from the rendered heading without its tags, so "&", "<" and ">" in
            // it are still escaped. Whoever puts it into HTML must not escape them again.
            result.toc.push_back(Json{{"id", id}, {"title", strip_tags(inner)}, {"sub", Json::array()}});
          } else if (!result.toc.empty()) {
            // A level-3 heading before the first level-2 one has no parent entry; it gets its id
            // in the HTML but is left out of the table of contents.
            result.toc.back()["sub"].push_back(Json{{"id", id}, {"title", strip_tags(inner)}});
          }
        }
        ++line;
        continue;
      }
    }
    if (t.front() == '>') {
      flush();
      std::string joined;
      for (const auto piece : take_block(line, '>')) {
        if (!joined.empty()) joined += ' ';
        joined += trimmed_after_first(piece, d.is_space);
      }
      fragments.push_back("<div class=\"mnote\">" + d.inline_html(joined) + "</div>");
      continue;
    }
    if (t.front() == '|') {
      flush();
      const auto rows = take_block(line, '|');
      std::string out = "<table><thead><tr>";
      // The first row is the head whatever follows it; a separator row is not required for a
      // table.
      for (const auto& cell : table_cells(rows.front(), d.is_space)) out += "<th>" + d.inline_html(cell) + "</th>";
      out += "</tr></thead><tbody>";
      for (std::size_t r = 1; r < rows.size(); ++r) {
        const auto cells = table_cells(rows[r], d.is_space);
        // Separator rows are skipped wherever they stand among the body rows, not only directly
        // below the head.
        if (is_separator_row(cells)) continue;
        out += "<tr>";
        for (const auto& cell : cells) out += "<td>" + d.inline_html(cell) + "</td>";
        out += "</tr>";
      }
      out += "</tbody></table>";
      fragments.push_back(std::move(out));
      continue;
    }
    // Tests the raw line, as render_list does, and the two must agree. For "- " the raw line is a
    // list item with empty text, while its trimmed form "-" is no item at all.
    if (markdown_list_marker(raw, d.is_space)) {
      flush();
      fragments.push_back(render_list(lines, line, d));
      continue;
    }
    // Kept until a blank line, another block or the end of the text flushes it, which is why the
    // branches above flush before they add their own fragment and the order of the source is
    // preserved.
    pending.emplace_back(raw);
    ++line;
  }
  flush();
  result.html = norvane::join_texts(fragments, "\n");
  return result;
}

namespace {
const MarkdownDialect kManualDialect{manual_is_space, manual_markdown_inline};
}  // namespace

std::string manual_markdown_inline(std::string_view text) {
  // The two tests differ on purpose-built ground: a no-break space next to a star prevents
  // italics, yet it does not end a link target.
  return markdown_inline(text, manual_is_space, is_ascii_space);
}

MarkdownHtml manual_markdown_to_html(std::string_view text) { return markdown_render_blocks(text, kManualDialect); }

void manual_paragraph_html(std::vector<std::string>& pending, std::vector<std::string>& fragments) {
  markdown_paragraph(pending, fragments, kManualDialect);
}

std::optional<ManualListItem> md_list_marker(std::string_view line) { return markdown_list_marker(line, manual_is_space); }

}  // namespace tervalune

// ---- The built-in manual ------------------------------------------------------------------------

namespace tervalune {

namespace {

// "10 de diciembre de 2026" / "December 10, 2026", or the date as written.
std::string manual_date_text(bool english) {
  const std::string_view date = kManualDate;
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dash = date.find('-', start);
    parts.push_back(date.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  const auto number = [](std::string_view p) -> std::optional<long> {
    // Nine digits at most keep stol from overflowing even where long has 32 bits. Leading zeros
    // are lost in the conversion, so "05" is shown as 5.
    if (p.empty() || p.find_first_not_of("0123456789") != std::string_view::npos || p.size() > 9) return std::nullopt;
    return std::stol(std::string(p));
  };
  if (parts.size() != 3) return std::string(date);
  const auto year = number(parts[0]), month = number(parts[1]), day = number(parts[2]);
  // Month 0 is turned away here, since the name is looked up at month - 1.
  if (!year || !month || !day || *month < 1) return std::string(date);
  const Json& months = manual_document()["months"][english ? "en" : "es"];
  if (!months.is_array() || static_cast<std::size_t>(*month) > months.size() || !months[*month - 1].is_string())
    return std::string(date);
  const std::string name = months[*month - 1].get<std::string>();
  return english ? name + " " + std::to_string(*day) + ", " + std::to_string(*year)
                 : std::to_string(*day) + " de " + name + " de " + std::to_string(*year);
}

// Escapes quotes only. The titles it gets have been through the inline pass, and escaping "&"
// again would show "&amp;" to the reader.
std::string quote_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '"') out += "&quot;";
    else if (c == '\'') out += "&#x27;";
    else out += c;
  }
  return out;
}

}  // namespace

namespace {
std::optional<Json> g_document_for_tests;
}  // namespace

// References returned by manual_document() while a test document is set point at this object, so
// they must not be kept across another call.
void set_manual_document_for_tests(std::optional<Json> document) { g_document_for_tests = std::move(document); }

const Json& manual_document() {
  if (g_document_for_tests) return *g_document_for_tests;
  static const Json document = [] {
    // Parsing without exceptions gives a discarded value on bad input. That is not an object, so
    // an empty object takes its place and callers can rely on getting one.
    auto parsed = Json::parse(manual_document_text(), nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
  }();
  return document;
}

std::string manual_donate_url() { return norvane::json_str(manual_document(), "donate"); }

std::optional<std::string> manual_source_version(std::string_view text) {
  for (std::size_t at = text.find("<!--"); at != std::string_view::npos; at = text.find("<!--", at + 1)) {
    std::size_t i = at + 4;
    while (i < text.size() && is_ascii_space(static_cast<unsigned char>(text[i]))) ++i;
    // A comment that does not fit at any point is passed over and the search goes on with the next
    // one, so other comments may come first. "<!-- manual-version: 2.3.114 -->" gives "2.3.114".
    if (text.substr(i, 15) != "manual-version:") continue;
    i += 15;
    while (i < text.size() && is_ascii_space(static_cast<unsigned char>(text[i]))) ++i;
    const std::size_t start = i;
    while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
    if (i == start) continue;
    const std::size_t end = i;
    while (i < text.size() && is_ascii_space(static_cast<unsigned char>(text[i]))) ++i;
    if (text.substr(i, 3) == "-->") return std::string(text.substr(start, end - start));
  }
  return std::nullopt;
}

Json manual_api(std::string_view lang) {
  const bool english = lang == "en";
  const Json& doc = manual_document();
  std::string text(english ? manual_text_en() : manual_text_es());
  const std::string date = manual_date_text(english);
  // Placeholders must be filled before rendering. A link whose target is still "{{DONATE}}" has
  // none of the accepted beginnings and would shrink to its label.
  norvane::replace_all(text, "{{DONATE}}", manual_donate_url());
  norvane::replace_all(text, "{{VERSION}}", kManualVersion);
  norvane::replace_all(text, "{{DATE}}", date);
  norvane::replace_all(text, "{{CONTACT}}", norvane::json_str(doc, "contact"));
  auto rendered = manual_markdown_to_html(text);
  // Reads the markdown text because the walker drops comment lines, so the rendered HTML no longer
  // has the version.
  const auto source_version = manual_source_version(text);
  Json txt = nullptr;
  if (const auto all = doc.find("txt"); all != doc.end() && all->is_object()) {
    if (const auto one = all->find(english ? "en" : "es"); one != all->end()) txt = *one;
  }
  std::string pdf_name = norvane::json_str(txt, "file");
  // A file name such as "manual-{0}.pdf" becomes "manual-2.3.114.pdf" here, while the "txt" object
  // in the reply keeps its "{0}".
  norvane::replace_all(pdf_name, "{0}", kManualVersion);
  Json reply = Json::object();
  reply["ok"] = true;
  reply["lang"] = english ? "en" : "es";
  reply["html"] = std::move(rendered.html);
  reply["toc"] = std::move(rendered.toc);
  reply["version"] = kManualVersion;
  reply["date"] = date;
  reply["contact"] = norvane::json_str(doc, "contact");
  reply["author"] = norvane::json_str(doc, "author");
  reply["txt"] = txt;
  reply["src_version"] = source_version ? Json(*source_version) : Json(nullptr);
  reply["pdf_name"] = pdf_name;
  return reply;
}

std::string manual_page(std::string_view lang_value, std::string_view target) {
  const std::string lang = lang_value.empty() ? "es" : std::string(lang_value);
  const auto question = target.find('?');
  // Only the part after the question mark is searched, so the path itself cannot switch printing
  // on.
  const bool print = question != std::string_view::npos && target.substr(question + 1).find("print=1") != std::string_view::npos;
  const Json reply = manual_api(lang);
  const Json& doc = manual_document();
  const Json& t = reply["txt"];
  // T reads the texts of the chosen language, D the values shared by both. They hold references
  // into `reply` and the document, so `reply` must live as long as they are used.
  const auto T = [&](std::string_view key) { return norvane::json_str(t, key); };
  const auto D = [&](std::string_view key) { return norvane::json_str(doc, key); };
  const std::string version = norvane::json_str(reply, "version");
  std::string toc;
  for (const auto& entry : reply["toc"]) {
    toc += "<li><a href=\"#" + norvane::json_str(entry, "id") + "\">" + quote_escape(norvane::json_str(entry, "title")) + "</a>";
    if (const auto sub = entry.find("sub"); sub != entry.end() && sub->is_array() && !sub->empty()) {
      toc += "<ol>";
      for (const auto& s : *sub)
        toc += "<li><a href=\"#" + norvane::json_str(s, "id") + "\">" + quote_escape(norvane::json_str(s, "title")) + "</a></li>";
      toc += "</ol>";
    }
    toc += "</li>";
  }
  const std::string bar = "<div class=\"screen-bar\"><b>" + T("title") + "</b><span style=\"opacity:.7\">" + T("ver") + " " +
                          version + "</span><span style=\"flex:1\"></span><button onclick=\"print()\">PDF / " +
                          (lang == "es" ? "Imprimir" : "Print") + "</button></div>";
  // Opens the print dialog 400 ms after the load event, which itself waits for the page's images
  // and style.
  const std::string script = print ? "<script>addEventListener('load',()=>setTimeout(()=>print(),400))</script>" : "";
  const std::string author = D("author"), by = T("by"), contact_label = T("contact"), contact = D("contact");
  // The order matters, as elements opened in one entry are closed in a later one. Everything after
  // the cover sits in a single table, whose head and foot browsers repeat on the pages it is
  // printed across.
  const std::string lines[] = {
      "<!doctype html><html lang=\"" + norvane::json_str(reply, "lang") + "\"><head><meta charset=\"utf-8\">",
      "<title>" + T("app") + " · " + T("title") + " v" + version + "</title><link rel=\"icon\" href=\"/img/favicon.png?v=2\">",
      "<style>" + D("print_css") + "</style></head><body>" + bar,
      "<section class=\"cover\"><div class=\"band\"></div>",
      "  <img class=\"logo\" src=\"/img/logo_360.webp\" alt=\"Tervalune\">",
      "  <h1>" + norvane::uni_upper_text(T("title")) + "</h1><div class=\"sub\">" + T("sub") + "</div>",
      "  <div class=\"ver\">" + T("ver") + " " + version + " · " + T("date") + ": " + norvane::json_str(reply, "date") + "</div>",
      "  <div class=\"sign\"><img src=\"/img/firma_print.png\" alt=\"" + author + "\">" + by + " " + author + " · " +
          contact_label + ": " + contact + "</div>",
      "</section>",
      "<table class=\"pg\"><thead><tr><td><div class=\"hdsp\"></div></td></tr></thead>",
      "<tfoot><tr><td><div class=\"ftsp\"></div></td></tr></tfoot><tbody><tr><td>",
      "<div class=\"runhead\"><img src=\"/img/emblema_96.webp\" alt=\"\"><b>TERVALUNE</b><span>" + T("title") + " · v" + version +
          "</span>",
      "  <span class=\"r\"><span>" + by + " " + author + "<small>" + contact + "</small></span><img class=\"f\" "
          "src=\"/img/firma_print.png\" alt=\"" + author + "\"></span></div>",
      "<nav class=\"toc\"><h2 style=\"font:700 15pt Bahnschrift,'Segoe UI',sans-serif;border-bottom:2px solid "
          "#FF8A1F;padding-bottom:1.5mm\">" + T("toc") + "</h2><ol>" + toc + "</ol></nav>",
      "<article class=\"doc\">" + norvane::json_str(reply, "html"),
      "<div class=\"endsign\"><img class=\"e\" src=\"/img/emblema_96.webp\" alt=\"\"><img class=\"f\" "
          "src=\"/img/firma_print.png\" alt=\"" + author + "\">",
      by + " " + author + "<br>" + contact_label + ": <a href=\"mailto:" + contact + "\">" + contact + "</a><br>Tervalune v" + version,
      "<div class=\"pdon\"><b>" + T("don_t") + "</b><br>" + T("don") + "<br><a href=\"" + D("donate") +
          "\">☕ Donar / Donate</a></div></div>",
      "</article></td></tr></tbody></table>" + script + "</body></html>",
  };
  std::string page;
  for (const auto& line : lines) {
    if (!page.empty()) page += '\n';
    page += line;
  }
  return page;
}

void attach_manual(AppContext& app) {
  // The API passes on the raw query value and the page below the decoded one. A missing "lang"
  // reaches both as an empty string and gives Spanish.
  app.routes->attach(Method::Get, "/api/manual", [](const RouteCall& c) {
    return c.raw_json(manual_api(c.query_raw("lang").value_or("")));
  });
  const auto page = [](const RouteCall& c) {
    return respond_bytes(manual_page(c.query("lang").value_or(""), c.url), "text/html; charset=utf-8", 200);
  };
  app.routes->attach(Method::Get, "/manual", page);
  app.routes->attach(Method::Get, "/manual.html", page);
}

}  // namespace tervalune
