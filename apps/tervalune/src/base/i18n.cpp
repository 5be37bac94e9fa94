// English translation of replies.
#include "base/i18n.h"

#include <algorithm>
#include <mutex>

#include "norvane-core/text/unicode.h"

namespace tervalune {
namespace {

using std::size_t;

// When the cache holds this many texts it is emptied before the next insertion.
constexpr size_t kCacheLimit = 32768;
// Counts accepted embeddings per text, not per entry tried. Each one translates the text before
// and after it anew, so this bounds how far the recursion fans out.
constexpr size_t kMaxAnchorMatches = 4;

// A translated text with the measure by which candidates for the same source text compete.
struct CacheEntry {
  std::u32string text;
  // Characters of the source text that the translation accounts for; 0 means that nothing was
  // recognised and the text stands unchanged.
  size_t score;
};

// Results by source text, shared by all threads. Texts without a translation are kept too, so that
// they are not searched again. `lock` guards `entries` and is not recursive: it must be free while
// a translation is computed, because that looks up pieces here.
struct TranslationCache {
  std::mutex lock;
  std::unordered_map<std::u32string, CacheEntry> entries;
};

TranslationCache& cache() {
  static TranslationCache c;
  return c;
}

bool is_space(char32_t c) { return norvane::uni_is_white_space(c); }
bool is_alnum(char32_t c) {
  return (c >= '0' && c <= '9') || norvane::uni_is_alphabetic(c) || norvane::uni_is_number(c);
}

// The result is a view into the same characters. compute_translation subtracts the two data
// pointers to learn how much white space was cut, so this must not return a copy.
std::u32string_view trim(std::u32string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && is_space(s[a])) ++a;
  while (b > a && is_space(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// Compares the remaining length by subtraction so that a large `pos` cannot wrap. An empty segment
// matches at every position up to and including the end of the text.
bool equal_at(std::u32string_view text, size_t pos, std::u32string_view segment) {
  return pos <= text.size() && segment.size() <= text.size() - pos && text.compare(pos, segment.size(), segment) == 0;
}

// Segments and placeholder numbers of a Spanish text: "{", ASCII digits, "}" is a placeholder.
void split_placeholders(std::u32string_view text, TranslationPattern& p) {
  // "Hay {0} de {1}" gives the segments "Hay ", " de " and "", the numbers 0 and 1, and a literal
  // length of 8. There is one more segment than there are numbers, and i18n_match relies on it:
  // capture i lies between segments i and i + 1.
  std::u32string current;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == U'{') {
      size_t j = i + 1;
      while (j < text.size() && text[j] >= U'0' && text[j] <= U'9') ++j;
      // Needs at least one digit and the closing brace; "{}" or "{a}" falls through and stays
      // literal text.
      if (j > i + 1 && j < text.size() && text[j] == U'}') {
        std::uint64_t n = 0;
        bool fits = true;
        for (size_t k = i + 1; k < j; ++k) {
          const std::uint64_t d = text[k] - U'0';
          // Tests before multiplying, so that `n` cannot wrap around.
          if (n > (UINT64_MAX - d) / 10) {
            fits = false;
            break;
          }
          n = n * 10 + d;
        }
        // A number too large for 64 bits is stored as 0 instead of being dropped, which keeps
        // numbers and segments in step.
        p.numbers.push_back(fits ? n : 0);
        p.segments.push_back(std::move(current));
        current.clear();
        i = j + 1;
        continue;
      }
    }
    current += text[i++];
  }
  p.segments.push_back(std::move(current));
  for (const auto& s : p.segments) p.literal_length += s.size();
}

// First segments under four characters share the empty key, so a lookup has to try both the text's
// own first four characters and "". "Hay {0}" is filed under "Hay ", "{0} GB" under "".
std::u32string prefix_key(std::u32string_view first_segment) {
  return first_segment.size() >= 4 ? std::u32string(first_segment.substr(0, 4)) : std::u32string();
}

// This and lower_first read the first character unchecked: the text must not be empty.
std::u32string upper_first(std::u32string_view s) { return norvane::uni_to_upper(s[0]) + std::u32string(s.substr(1)); }
std::u32string lower_first(std::u32string_view s) { return norvane::uni_to_lower(s[0]) + std::u32string(s.substr(1)); }

CacheEntry translate_chars(std::u32string_view text);

// Separators for translating a text piece by piece; gives the end of the separator starting at
// `i`, or `i` when none starts there.
size_t separator_end(std::u32string_view t, size_t i) {
  const size_t n = t.size();
  if (is_space(t[i])) {
    size_t j = i;
    while (j < n && is_space(t[j])) ++j;
    // The middle dot separates only with white space on both sides. For " · " at `i` the result is
    // i + 3; a plain space falls through to the tests below and separates nothing.
    if (j + 1 < n && t[j] == U'·' && is_space(t[j + 1])) {
      size_t k = j + 1;
      while (k < n && is_space(t[k])) ++k;
      return k;
    }
  }
  // The mark must be followed by white space, so "12:30" and "1.5" stay in one piece.
  if ((t[i] == U'.' || t[i] == U';' || t[i] == U',' || t[i] == U':') && i + 1 < n && is_space(t[i + 1])) {
    size_t k = i + 1;
    while (k < n && is_space(t[k])) ++k;
    return k;
  }
  if (t[i] == U'\n') {
    size_t k = i;
    while (k < n && t[k] == U'\n') ++k;
    return k;
  }
  return i;
}

// Collects candidates from several strategies, each scored by the source characters it covers, and
// returns the best. Most strategies call translate_chars on a part or variant of the text, so the
// work is recursive and each partial result goes through the cache.
CacheEntry compute_translation(std::u32string_view text) {
  const TranslationTable& table = load_translation_table();
  const size_t n = text.size();
  // Single characters and texts without a letter are returned before the table is consulted, so an
  // entry for such a text has no effect here.
  if (n < 2 || std::none_of(text.begin(), text.end(), [](char32_t c) { return norvane::uni_is_alphabetic(c); }))
    return {std::u32string(text), 0};
  // An exact entry covers all `n` characters, so no other strategy is tried.
  if (auto it = table.exact.find(std::u32string(text)); it != table.exact.end()) return {it->second, n};

  CacheEntry best{std::u32string(text), 0};
  auto offer = [&best](std::u32string candidate, size_t score) {
    // Strictly greater: on a tie the earlier candidate stays, and a candidate with score 0 cannot
    // replace the original text.
    if (score > best.score) best = {std::move(candidate), score};
  };

  // 1. Patterns that cover the whole text, narrowed by the first four characters.
  const std::u32string keys[2] = {std::u32string(text.substr(0, std::min<size_t>(4, n))), std::u32string()};
  // A text of two or three characters finds nothing under its own key, since stored keys have four
  // characters or none; only the second, empty key can give it patterns.
  for (const auto& key : keys) {
    auto list = table.prefix_index.find(key);
    if (list == table.prefix_index.end()) continue;
    // The list is sorted by literal length, longest first, so on equal scores the pattern with
    // more fixed text wins.
    for (size_t idx : list->second) {
      const TranslationPattern& p = table.patterns[idx];
      // A lone placeholder without fixed text would match everything and capture the whole text
      // again, telling nothing.
      if (p.literal_length == 0 && p.numbers.size() < 2) continue;
      auto m = i18n_match(text, 0, p.segments, true);
      if (!m) continue;
      auto [english, capture_score] = fill_translation_pattern(p, text, m->captures);
      // For "Hay {0} de {1}" on "Hay 12 de 40" the fixed text gives 8 and the two short captures
      // 0, so the score is 8 of 12 and the later strategies still get their turn.
      const size_t score = p.literal_length + capture_score;
      offer(std::move(english), score);
      if (score == n) return best;
    }
  }

  // 2. Surrounding white space is kept around the translation of what it surrounds.
  const std::u32string_view inner = trim(text);
  if (inner.size() != n && !inner.empty()) {
    const size_t lead = static_cast<size_t>(inner.data() - text.data());
    const CacheEntry t = translate_chars(inner);
    // The white space counts as covered: an inner score of 5 with three blanks around it gives 8.
    offer(std::u32string(text.substr(0, lead)) + t.text + std::u32string(text.substr(lead + inner.size())),
          t.score + (n - inner.size()));
  }

  // 3. A final full stop the table entry does not have.
  if (n >= 4 && text.back() == U'.') {
    const CacheEntry t = translate_chars(text.substr(0, n - 1));
    // Offered only when the shortened text was recognised. The stop is not doubled when the
    // English already ends in one, and it counts as one covered character.
    if (t.score > 0) offer(!t.text.empty() && t.text.back() == U'.' ? t.text : t.text + U'.', t.score + 1);
  }

  // 4. A text that starts in lower case, as the rest of a sentence does.
  if (norvane::uni_is_lowercase(text[0]) && norvane::uni_is_lowercase(text[1])) {
    // The recursive call sees an upper-case first letter and so does not come back to this step; a
    // letter without an upper-case form is caught by the check in translate_chars.
    const CacheEntry t = translate_chars(upper_first(text));
    // An all-capitals result such as "GPU" keeps its first letter, which would otherwise give
    // "gPU".
    if (t.score > 0 && !t.text.empty()) offer(is_all_caps(t.text) ? t.text : lower_first(t.text), t.score);
  }

  // 5. Entries embedded in a longer text, on word boundaries.
  if (best.score + 1 < n) {
    size_t accepted = 0;
    // Anchors come longest first, so the limit is spent on the entries that cover the most text.
    for (const TranslationAnchor& a : table.anchors) {
      if (accepted >= kMaxAnchorMatches || best.score + 1 >= n) break;
      // An anchor as long as the text cannot be embedded in it. The search for its longest segment
      // is a cheap filter before the scan over every start position.
      if (a.literal_length >= n || text.find(a.search) == std::u32string_view::npos) continue;
      const TranslationPattern& p = table.patterns[a.pattern];
      size_t s = 0;
      while (s < n) {
        std::optional<I18nMatch> m;
        if (equal_at(text, s, p.segments.front())) m = i18n_match(text, s, p.segments, false);
        if (!m) {
          ++s;
          continue;
        }
        const size_t e = m->end;
        const bool whole = s == 0 && e == n;
        // A boundary is inside a word when the characters on both sides of it are letters or
        // digits: "red" at the start of "reducir" is refused because "d" meets "u".
        const bool glued_before = s > 0 && is_alnum(text[s - 1]) && is_alnum(text[s]);
        const bool glued_after = e != n && is_alnum(text[e - 1]) && is_alnum(text[e]);
        if (whole || glued_before || glued_after) {
          // Resumes after the refused match, or one character on if it was empty, so the scan
          // keeps moving.
          s = e > s ? e : s + 1;
          continue;
        }
        // The parts before and after are both shorter than the text, so this recursion ends.
        // Further occurrences of the entry are found when the part after is translated, which is
        // why the scan stops at the first accepted one.
        const CacheEntry before = translate_chars(text.substr(0, s));
        auto [middle, middle_score] = fill_translation_pattern(p, text, m->captures);
        const CacheEntry after = translate_chars(text.substr(e));
        offer(before.text + middle + after.text, before.score + middle_score + after.score + p.literal_length);
        ++accepted;
        break;
      }
    }
  }

  // 6. Pieces between sentence marks, " · " and line breaks.
  if (best.score + 1 < n) {
    std::u32string joined;
    size_t score = 0, piece_start = 0, i = 0;
    bool any = false;
    while (i < n) {
      const size_t end = separator_end(text, i);
      if (end == i) {
        ++i;
        continue;
      }
      any = true;
      // Pieces are translated on their own and the separators copied as they are. Separators add
      // nothing to the score: "Listo. Hecho" with both words known scores 10 of 12.
      const CacheEntry piece = translate_chars(text.substr(piece_start, i - piece_start));
      joined += piece.text;
      joined += text.substr(i, end - i);
      score += piece.score;
      piece_start = i = end;
    }
    // Without a separator the only piece would be the text itself, which is already being
    // translated.
    if (any) {
      const CacheEntry piece = translate_chars(text.substr(piece_start));
      joined += piece.text;
      score += piece.score;
      offer(std::move(joined), score);
    }
  }
  return best;
}

// Every recursive step passes through here: look in the cache, refuse a text already in progress
// on this thread, compute without the lock, then store. Two threads may compute the same text at
// once; the second emplace then changes nothing.
CacheEntry translate_chars(std::u32string_view text) {
  TranslationCache& c = cache();
  const std::u32string key(text);
  {
    std::lock_guard<std::mutex> g(c.lock);
    // Returns a copy, because another thread may empty the cache as soon as the lock is released.
    if (auto it = c.entries.find(key); it != c.entries.end()) return it->second;
  }
  // A text that leads back to itself (a lower-case letter without an upper-case form, a capture
  // that spans the whole text) is left as it is instead of recursing without end.
  // The texts in progress are chained through the stack: a thread's own objects that need
  // destroying can outlive their storage when the thread ends on Windows.
  struct InProgress {
    // Both pointers lead to objects in calls still running further up the stack, so they stay
    // valid as long as the node is linked.
    const std::u32string* text;
    const InProgress* outer;
  };
  thread_local const InProgress* in_progress = nullptr;
  for (const InProgress* p = in_progress; p; p = p->outer)
    if (*p->text == key) return {key, 0};
  // Links this text at the head of the chain and unlinks it on every way out, exceptions included.
  // `node` takes the old head before `in_progress` is moved to it.
  struct Mark {
    InProgress node;
    explicit Mark(const std::u32string* t) : node{t, in_progress} { in_progress = &node; }
    ~Mark() { in_progress = node.outer; }
  } mark(&key);
  CacheEntry result = compute_translation(text);
  {
    std::lock_guard<std::mutex> g(c.lock);
    if (c.entries.size() >= kCacheLimit) c.entries.clear();
    c.entries.emplace(key, result);
  }
  return result;
}

// Tells an identifier from prose: "not_found" passes, while a capital, a digit, a blank or an
// accented letter makes the value a text to translate.
bool is_code_text(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

bool is_number_or_bool(const Json& v) { return v.is_number() || v.is_boolean(); }

using VerbatimPath = std::vector<std::string_view>;
// A path of `verbatim` and how many of its names the walk has passed.
struct VerbatimCursor {
  // Index into the list of split paths.
  size_t path;
  // Index of the next name to match. It stays below the path's length: empty paths get no cursor,
  // and verbatim_step reports a finished path through `ends` instead of advancing it.
  size_t depth;
};

VerbatimPath split_verbatim_path(std::string_view text) {
  VerbatimPath out;
  while (!text.empty()) {
    const size_t slash = text.find('/');
    if (slash != 0) out.push_back(text.substr(0, slash));
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return out;
}

// The cursors that go on under `name` (an object's member, or "*" for an array's element); true
// in `ends` when one of them names the member itself.
std::vector<VerbatimCursor> verbatim_step(const std::vector<VerbatimPath>& paths, const std::vector<VerbatimCursor>& live,
                                          std::optional<std::string_view> name, bool& ends) {
  std::vector<VerbatimCursor> next;
  ends = false;
  for (const VerbatimCursor& c : live) {
    const std::string_view seg = paths[c.path][c.depth];
    // "*" goes on under object members as well as array elements. An array passes no name, so
    // there only "*" matches.
    if (seg != "*" && (!name || seg != *name)) continue;
    if (c.depth + 1 == paths[c.path].size())
      ends = true;
    else
      next.push_back({c.path, c.depth + 1});
  }
  return next;
}

// Walks the value together with the cursors still alive and copies whatever a path ends on
// untranslated. `member` is the name the value sits under, needed for the key rules of
// translate_json_value.
Json translate_keeping(const TranslationTable& table, const Json& value, std::optional<std::string_view> member,
                       const std::vector<VerbatimPath>& paths, const std::vector<VerbatimCursor>& live) {
  // No path can apply below this point, so the ordinary walk takes over.
  if (live.empty()) return translate_json_value(value, member);
  if (value.is_array()) {
    if (!value.empty() && is_number_or_bool(value.front()) && is_number_or_bool(value.back())) return value;
    bool ends = false;
    const std::vector<VerbatimCursor> next = verbatim_step(paths, live, std::nullopt, ends);
    if (ends) return value;
    Json out = Json::array();
    // Elements keep the name of the member holding the array, so a key rule for that name reaches
    // them too.
    for (const auto& e : value) out.push_back(translate_keeping(table, e, member, paths, next));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      bool ends = false;
      const std::vector<VerbatimCursor> next = verbatim_step(paths, live, it.key(), ends);
      // A skipped key keeps its whole subtree, whatever paths lead into it.
      if (ends || table.skip_keys.count(it.key()))
        out[it.key()] = it.value();
      else
        out[it.key()] = translate_keeping(table, it.value(), it.key(), paths, next);
    }
    return out;
  }
  // A path that expects to go deeper than a plain value has no effect on it.
  return translate_json_value(value, member);
}

}  // namespace

// Turns the JSON document into the lookup structures: exact texts, patterns by prefix, and anchors
// for embedded matches. A document that does not parse, or is not an object, gives a table without
// entries, with which texts stay as they are.
TranslationTable build_translation_table(std::string_view document) {
  TranslationTable table;
  const Json doc = norvane::parse_json_text(document).value_or(Json::object());
  if (!doc.is_object()) return table;
  // Has to be read before the entries, since it decides below which of them become anchors.
  if (auto it = doc.find("min_anchor"); it != doc.end() && it->is_number_unsigned())
    table.min_anchor = static_cast<size_t>(it->get<std::uint64_t>());
  table.skip_keys = json_string_set(doc, "skip_keys");
  table.code_keys = json_string_set(doc, "code_keys");
  std::unordered_set<std::u32string> whole_only;
  for (const std::string& t : json_string_set(doc, "whole_only")) whole_only.insert(norvane::utf8_to_u32(t));
  // By Spanish text, the placeholder numbers whose captured text is inserted untranslated.
  std::unordered_map<std::u32string, std::vector<std::uint64_t>> as_written;
  if (auto it = doc.find("as_written"); it != doc.end() && it->is_object()) {
    for (const auto& [es, numbers] : it->items()) {
      if (!numbers.is_array()) continue;
      auto& list = as_written[norvane::utf8_to_u32(es)];
      for (const auto& n : numbers)
        if (n.is_number_unsigned()) list.push_back(n.get<std::uint64_t>());
    }
  }

  // Distinct Spanish texts in order of first appearance; a repeated one takes the later English.
  std::vector<std::u32string> order;
  std::unordered_map<std::u32string, std::u32string> english;
  if (auto entries = doc.find("entries"); entries != doc.end() && entries->is_array()) {
    for (const auto& e : *entries) {
      if (!e.is_array() || e.size() < 2 || !e[0].is_string() || !e[1].is_string()) continue;
      std::u32string es = norvane::utf8_to_u32(e[0].get_ref<const std::string&>());
      // A repeated text keeps its first place in `order`, which fixes the pattern indices and the
      // order among equal lengths.
      auto [it, added] = english.insert_or_assign(es, norvane::utf8_to_u32(e[1].get_ref<const std::string&>()));
      if (added) order.push_back(std::move(es));
    }
  }

  for (const auto& es : order) {
    TranslationPattern p;
    split_placeholders(es, p);
    p.english = english[es];
    if (auto names = as_written.find(es); names != as_written.end()) p.as_written = names->second;
    // The index `p` will have once it is appended at the end of this pass; the prefix lists and
    // anchors store it, so nothing else may be appended in between.
    const size_t idx = table.patterns.size();
    if (p.numbers.empty())
      table.exact.emplace(es, p.english);
    else
      table.prefix_index[prefix_key(p.segments.front())].push_back(idx);
    std::u32string joined;
    for (const auto& s : p.segments) joined += s;
    // An anchor needs visible text at both ends, so that an embedded match has fixed borders
    // instead of ending in an open placeholder, and enough fixed text overall not to hit by
    // chance.
    if (!trim(p.segments.front()).empty() && !trim(p.segments.back()).empty() &&
        trim(joined).size() >= table.min_anchor && !whole_only.contains(es)) {
      // The longest segment makes the most selective search text; on equal lengths the first one
      // stays.
      size_t longest = 0;
      for (size_t k = 1; k < p.segments.size(); ++k)
        if (p.segments[k].size() > p.segments[longest].size()) longest = k;
      table.anchors.push_back({p.segments[longest], idx, p.literal_length});
    }
    // Texts without placeholders are stored here as well, because anchors refer to their entry by
    // index.
    table.patterns.push_back(std::move(p));
  }

  auto by_length = [&table](size_t a, size_t b) {
    return table.patterns[a].literal_length > table.patterns[b].literal_length;
  };
  // Sorting moves only the indices, not the patterns they point to; stable, so entries of equal
  // length stay in document order.
  for (auto& [key, list] : table.prefix_index) std::stable_sort(list.begin(), list.end(), by_length);
  std::stable_sort(table.anchors.begin(), table.anchors.end(),
                   [](const TranslationAnchor& a, const TranslationAnchor& b) { return a.literal_length > b.literal_length; });
  return table;
}

// Joins several documents into one for build_translation_table. File order matters: for a repeated
// entry, an `as_written` list or `min_anchor`, the later file wins. A file that is not a JSON
// object is skipped.
std::string merge_translation_files(std::span<const TranslationFile> files) {
  Json entries = Json::array(), skip_keys = Json::array(), code_keys = Json::array(), whole_only = Json::array(),
       as_written = Json::object(), min_anchor;
  // Adds the values of a list not yet present, so a key named in several files appears once.
  auto join = [](Json& into, const Json& doc, const char* name) {
    auto it = doc.find(name);
    if (it == doc.end() || !it->is_array()) return;
    for (const auto& v : *it)
      if (std::find(into.begin(), into.end(), v) == into.end()) into.push_back(v);
  };
  for (const TranslationFile& f : files) {
    const Json doc = norvane::parse_json_text(f.text).value_or(Json());
    if (!doc.is_object()) continue;
    // Duplicates are kept on purpose of order: the table builder takes the English of the last
    // one.
    if (auto it = doc.find("entries"); it != doc.end() && it->is_array())
      for (const auto& e : *it) entries.push_back(e);
    join(skip_keys, doc, "skip_keys");
    join(code_keys, doc, "code_keys");
    join(whole_only, doc, "whole_only");
    if (auto it = doc.find("as_written"); it != doc.end() && it->is_object())
      for (const auto& [es, numbers] : it->items()) as_written[es] = numbers;
    if (auto it = doc.find("min_anchor"); it != doc.end()) min_anchor = *it;
  }
  Json merged = Json::object();
  merged["entries"] = std::move(entries);
  merged["skip_keys"] = std::move(skip_keys);
  merged["code_keys"] = std::move(code_keys);
  if (!whole_only.empty()) merged["whole_only"] = std::move(whole_only);
  if (!as_written.empty()) merged["as_written"] = std::move(as_written);
  if (!min_anchor.is_null()) merged["min_anchor"] = std::move(min_anchor);
  return norvane::dump_compact(merged);
}

// Built on first use and unchanged afterwards, so threads can read it without a lock and cached
// translations do not go stale.
const TranslationTable& load_translation_table() {
  static const TranslationTable table = build_translation_table(builtin_translation_document());
  return table;
}

// A missing member, or one that is not an array, gives an empty set; elements that are not strings
// are passed over.
std::unordered_set<std::string> json_string_set(const Json& document, std::string_view name) {
  std::unordered_set<std::string> out;
  if (!document.is_object()) return out;
  auto it = document.find(name);
  if (it == document.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.insert(v.get<std::string>());
  return out;
}

// Works on whole characters, not bytes, so the score counts characters: an accented letter is one.
TranslationResult translate_text(std::string_view text) {
  const std::u32string chars = norvane::utf8_to_u32(text);
  CacheEntry r = translate_chars(chars);
  // An unchanged text keeps its own bytes (invalid UTF-8 included).
  if (r.text == chars) return {std::string(text), r.score};
  return {norvane::u32_to_utf8(r.text), r.score};
}

Json translate_json_value(const Json& value, std::optional<std::string_view> member,
                          std::span<const std::string_view> verbatim) {
  if (!verbatim.empty()) {
    std::vector<VerbatimPath> paths;
    paths.reserve(verbatim.size());
    for (std::string_view p : verbatim) paths.push_back(split_verbatim_path(p));
    std::vector<VerbatimCursor> live;
    // An empty path names nothing and gets no cursor, which keeps verbatim_step from indexing into
    // it.
    for (std::size_t i = 0; i < paths.size(); ++i)
      if (!paths[i].empty()) live.push_back({i, 0});
    return translate_keeping(load_translation_table(), value, member, paths, live);
  }
  const TranslationTable& table = load_translation_table();
  auto in = [](const std::unordered_set<std::string>& set, std::optional<std::string_view> name) {
    return name && set.count(std::string(*name)) > 0;
  };
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (in(table.skip_keys, member)) return value;
    // Under such a key only identifiers are kept; a value that reads as prose is still translated.
    if (in(table.code_keys, member) && is_code_text(s)) return value;
    return Json(translate_text(s).text);
  }
  if (value.is_array()) {
    // Looks only at the first and last element, so a long series of measurements is returned
    // without walking it.
    if (!value.empty() && is_number_or_bool(value.front()) && is_number_or_bool(value.back())) return value;
    Json out = Json::array();
    for (const auto& e : value) out.push_back(translate_json_value(e, member));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (table.skip_keys.count(it.key()))
        out[it.key()] = it.value();
      else
        out[it.key()] = translate_json_value(it.value(), it.key());
    }
    return out;
  }
  return value;
}

// Finds the segments in order from `start` and records the stretch between each two as a capture.
// With `whole_text` the match must reach the end of the text; otherwise it may stop earlier, and
// `end` tells where.
std::optional<I18nMatch> i18n_match(std::u32string_view text, size_t start,
                                    const std::vector<std::u32string>& segments, bool whole_text) {
  if (segments.empty()) return std::nullopt;
  // Cheap necessary conditions first: each literal piece occurs after the one before it, and for a
  // whole text the last piece ends it. Most texts fail here, before any placeholder is tried.
  {
    // Taking each piece at its leftmost place leaves the most room for the rest, so a failure here
    // proves that no match exists.
    size_t at = start;
    for (const auto& seg : segments) {
      if (seg.empty()) continue;
      const size_t found = text.find(seg, at);
      if (found == std::u32string_view::npos) return std::nullopt;
      at = found + seg.size();
    }
    if (whole_text && !segments.back().empty() &&
        (text.size() < start + segments.back().size() || !text.ends_with(segments.back())))
      return std::nullopt;
  }
  I18nMatch m;
  // Placeholders take as little as possible; a failure further on moves the capture's end.
  auto step = [&](auto&& self, size_t pos, size_t idx) -> bool {
    const std::u32string& seg = segments[idx];
    if (!equal_at(text, pos, seg)) return false;
    const size_t b = pos + seg.size();
    if (idx + 1 == segments.size()) {
      if (whole_text && b != text.size()) return false;
      m.end = b;
      return true;
    }
    const std::u32string& next = segments[idx + 1];
    // Before the last piece of a whole text, the capture can only end where that piece starts.
    if (whole_text && idx + 2 == segments.size()) {
      // Ensures that the last piece starts at or after `b`; without it the subtraction below could
      // wrap or the capture run backwards.
      if (text.size() < b + next.size()) return false;
      const size_t k = text.size() - next.size();
      // Pushed before going deeper and removed on failure, so the list holds just the captures of
      // the path that succeeds.
      m.captures.emplace_back(b, k);
      if (self(self, k, idx + 1)) return true;
      m.captures.pop_back();
      return false;
    }
    // "{0} de {1}" on all of "uno de dos de tres" stops first at 3, capturing "uno"; the rest,
    // "dos de tres", goes to the second placeholder. Had the rest failed, the loop would go on to
    // the next " de ".
    for (size_t k = b; k <= text.size(); ++k) {
      if (!equal_at(text, k, next)) continue;
      m.captures.emplace_back(b, k);
      if (self(self, k, idx + 1)) return true;
      m.captures.pop_back();
    }
    return false;
  };
  if (!step(step, start, 0)) return std::nullopt;
  return m;
}

// Puts the captures into the English text and returns it with the score of the captures alone;
// callers add the pattern's literal length. Captures are themselves translated, which is where
// nested phrases are resolved.
std::pair<std::u32string, size_t> fill_translation_pattern(const TranslationPattern& pattern, std::u32string_view text,
                                                            const std::vector<std::pair<size_t, size_t>>& captures) {
  std::u32string out = pattern.english;
  size_t score = 0;
  for (size_t i = 0; i < captures.size() && i < pattern.numbers.size(); ++i) {
    const std::u32string_view captured = text.substr(captures[i].first, captures[i].second - captures[i].first);
    std::u32string value;
    const bool name = std::find(pattern.as_written.begin(), pattern.as_written.end(), pattern.numbers[i]) !=
                      pattern.as_written.end();
    if (name) {
      // A name counts as covered, so no other entry is tried on a piece of it.
      value = captured;
      score += captured.size();
    } else if (captured.size() <= 2) {
      value = captured;
    } else {
      CacheEntry t = translate_chars(captured);
      value = std::move(t.text);
      score += t.score;
    }
    const std::string digits = std::to_string(pattern.numbers[i]);
    const std::u32string marker = U"{" + std::u32string(digits.begin(), digits.end()) + U"}";
    // Replaces every occurrence, since the English may repeat or reorder placeholders. The search
    // resumes behind the inserted value, so a value containing the same marker cannot loop
    // forever.
    for (size_t at = out.find(marker); at != std::u32string::npos; at = out.find(marker, at + value.size())) {
      out.replace(at, marker.size(), value);
    }
  }
  return {out, score};
}

// True needs at least one capital and no lower-case letter: "GPU 2" passes, "12" does not.
bool is_all_caps(std::u32string_view text) {
  bool upper = false;
  for (char32_t c : text) {
    if (norvane::uni_is_lowercase(c)) return false;
    if (norvane::uni_is_uppercase(c)) upper = true;
  }
  return upper;
}

void clear_translation_cache_for_tests() {
  std::lock_guard<std::mutex> g(cache().lock);
  cache().entries.clear();
}

// Counts texts that had no translation too, and pieces that were looked up on the way to a longer
// text.
std::size_t translation_cache_size() {
  std::lock_guard<std::mutex> g(cache().lock);
  return cache().entries.size();
}

}  // namespace tervalune
