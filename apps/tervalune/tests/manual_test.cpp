/*
 * Compares the HTML made from the manual's Markdown with exact expected strings, for whole
 * documents, single list markers and spans inside a line. Documents go through
 * manual_markdown_to_html, which also returns the table of contents, while the inline function is
 * called alone on short texts. Since hand-written rows cannot reach every odd mix of signs, one
 * test compares the inline function with a Python script on 3000 generated texts. The last test
 * renders a very long paragraph on a thread with a small stack.
 */
#include "manual.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <random>

#include "test_support.h"

namespace tervalune {
namespace {

// Line breaks go between the lines only, so the last line of a case ends at the end of the text
// without a break.
std::string html_of(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return manual_markdown_to_html(text).html;
}

TEST(ManualBlocks, DocumentsRenderAsTheirBlocks) {
  struct Case {
    std::vector<std::string> lines;
    std::string html;
  };
  // Heading ids drop accents and signs, with "s" when nothing is left, and a taken id gets a
  // number: "Ayuda 2" would be "ayuda-2", which the second "Ayuda" already has, so it becomes
  // "ayuda-2-2". In tables, rows of cells with two or more dashes are dropped even at the end,
  // while "-" and ":-:" are data. Three blanks continue a list item and two end the list.
  // "\xc2\xa0" is a literal of its own because the "d" of "dos" would be read as a further hex
  // digit.
  const Case cases[] = {
      {{""}, ""},
      {{"", "  ", "\t"}, ""},
      {{"## Primeros pasos"}, "<h2 id=\"primeros-pasos\">Primeros pasos</h2>"},
      {{"## ¿Te gustó?"}, "<h2 id=\"te-gusto\">¿Te gustó?</h2>"},
      {{"## ¡!"}, "<h2 id=\"s\">¡!</h2>"},
      {{"## ÁRBOL Ñandú"}, "<h2 id=\"arbol-nandu\">ÁRBOL Ñandú</h2>"},
      {{"## Ayuda", "## Ayuda", "## Ayuda", "## Ayuda 2"},
       "<h2 id=\"ayuda\">Ayuda</h2>\n<h2 id=\"ayuda-2\">Ayuda</h2>\n<h2 id=\"ayuda-3\">Ayuda</h2>\n"
       "<h2 id=\"ayuda-2-2\">Ayuda 2</h2>"},
      {{"# Manual **x**"}, "<h1>Manual <b>x</b></h1>"},
      {{"#Título", "#### Título", "#"}, "<p>#Título #### Título #</p>"},
      {{"Texto", "## Título"}, "<p>Texto</p>\n<h2 id=\"titulo\">Título</h2>"},
      {{"a", "<!-- nota -->", "b"}, "<p>a</p>\n<p>b</p>"},
      {{"<!-- uno", "dos -->"}, "<p>dos --&gt;</p>"},
      {{"> a", "> b"}, "<div class=\"mnote\">a b</div>"},
      {{"> > x"}, "<div class=\"mnote\">&gt; x</div>"},
      {{"| a | b |"}, "<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody></tbody></table>"},
      {{"| a | b |", "|---|:--:|", "| 1 | 2 | 3 |", "| - |", "| :-: |", "|:---:|--|"},
       "<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td>2</td><td>3</td></tr>"
       "<tr><td>-</td></tr><tr><td>:-:</td></tr></tbody></table>"},
      {{"||"}, "<table><thead><tr><th></th></tr></thead><tbody></tbody></table>"},
      {{"- a", "  - b", "- c"}, "<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>"},
      {{"1. a", "2. b"}, "<ol><li>a</li><li>b</li></ol>"},
      {{"- a", "   b"}, "<ul><li>a b</li></ul>"},
      {{"- a", "  b"}, "<ul><li>a</li></ul>\n<p>b</p>"},
      {{"- a", "   > x"}, "<ul><li>a &gt; x</li></ul>"},
      {{"- "}, "<ul><li></li></ul>"},
      {{"-"}, "<p>-</p>"},
      {{"2026. Año"}, "<ol><li>Año</li></ol>"},
      {{"- a", "   1. b", "- c", "1. d"}, "<ul><li>a<ol><li>b</li></ol></li><li>c</li><li>d</li></ul>"},
      // A first item deeper than a later one opens the outer list with an empty item.
      {{"  - a", "- b"}, "<ul><li><ul><li>a</li></ul></li><li>b</li></ul>"},
      {{"   1. a", "- b"}, "<ol><li><ol><li>a</li></ol></li><li>b</li></ol>"},
      {{"text", "- a", "", "more"}, "<p>text</p>\n<ul><li>a</li></ul>\n<p>more</p>"},
      {{"\x1c" "## x"}, "<h2 id=\"x\">x</h2>"},
      {{"A & B"}, "<p>A &amp; B</p>"},
      {{"a\r\nb\rc"}, "<p>a b\rc</p>"},
      {{" uno ", "\xc2\xa0" "dos\xe3\x80\x80"}, "<p>uno dos</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_of(c.lines), c.html) << c.lines.front();
}

TEST(ManualBlocks, TableOfContentsHoldsTheSecondAndThirdLevels) {
  // "Antes" comes before the first second-level heading, so it is rendered but has no parent and
  // is left out of the contents. Titles lose their tags but stay escaped, as "Uno &amp; dos"
  // shows, and "sub" is an array even when it is empty.
  const auto r = manual_markdown_to_html("### Antes\n# Manual\n## Uno & **dos**\n### Detalles\n### Más\n## Tres\n");
  EXPECT_TRUE(r.html.starts_with("<h3 id=\"antes\">Antes</h3>\n<h1>Manual</h1>\n<h2 id=\"uno-dos\">"));
  EXPECT_EQ(norvane::dump_compact(r.toc),
            R"([{"id":"uno-dos","title":"Uno &amp; dos","sub":[{"id":"detalles","title":"Detalles"},)"
            R"({"id":"mas","title":"Más"}]},{"id":"tres","title":"Tres","sub":[]}])");
  EXPECT_TRUE(manual_markdown_to_html("").toc.is_array());
}

TEST(ManualBlocks, ListMarkers) {
  struct Case {
    std::string line;
    bool item;
    int indent;
    bool ordered;
    std::string text;
  };
  // The indent counts characters, so a tab is 1 and the two-byte no-break space is 1 as well. A
  // blank has to follow the marker, which keeps "-5", "1.5" and "**bold**" out. Blanks after the
  // marker are dropped, those at the end of the text are kept.
  const Case cases[] = {
      {"- a", true, 0, false, "a"},         {"  *   b  ", true, 2, false, "b  "},
      {"\t12. c", true, 1, true, "c"},      {"\xc2\xa0" "- d", true, 1, false, "d"},
      {"- ", true, 0, false, ""},           {"-", false, 0, false, ""},
      {"-5", false, 0, false, ""},          {"**bold**", false, 0, false, ""},
      {"1.5", false, 0, false, ""},         {"12", false, 0, false, ""},
      {"a. b", false, 0, false, ""},        {"   ", false, 0, false, ""},
      {"", false, 0, false, ""},            {"-\x1c" "x", true, 0, false, "x"},
  };
  for (const auto& c : cases) {
    const auto item = md_list_marker(c.line);
    ASSERT_EQ(item.has_value(), c.item) << c.line;
    if (!item) continue;
    EXPECT_EQ(item->indent, c.indent) << c.line;
    EXPECT_EQ(item->ordered, c.ordered) << c.line;
    EXPECT_EQ(item->text, c.text) << c.line;
  }
}

TEST(ManualInline, SpansAndLinks) {
  // Emphasis also works inside code spans. A star next to a letter on its outer side does not open
  // or close italics, and "é" counts as a letter. A link with a scheme that is not accepted leaves
  // just its label, while a blank in the target leaves the whole text as written. Quotes are
  // escaped in the href only.
  const std::pair<std::string, std::string> cases[] = {
      {"a*b*c", "a*b*c"},
      {"x * a*", "x * a*"},
      {"*a*", "<i>a</i>"},
      {"**a**", "<b>a</b>"},
      {"`*x*`", "<code><i>x</i></code>"},
      {"`<b>`", "<code>&lt;b&gt;</code>"},
      {"[Inicio](#inicio)", "<a href=\"#inicio\">Inicio</a>"},
      {"[x](#a&b)", "<a href=\"#a&amp;b\">x</a>"},
      {"[sitio](ftp://x)", "sitio"},
      {"[a](b c)", "[a](b c)"},
      {"[correo](mailto:x)", "<a href=\"mailto:x\">correo</a>"},
      {"[web](https://x.y/\"q'\")", "<a href=\"https://x.y/&quot;q&#x27;&quot;\" target=\"_blank\" rel=\"noopener\">web</a>"},
      {"[**b** `c`](#d)", "<a href=\"#d\"><b>b</b> <code>c</code></a>"},
      {"*ñ*é", "*ñ*é"},
      {"¡*hola*!", "¡<i>hola</i>!"},
      {"A \"q\" 'r'", "A \"q\" 'r'"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(manual_markdown_inline(in), out) << in;
  // A tag needs at least one character between its signs and a closing sign, so "<>" and the
  // unclosed "<e" stay.
  EXPECT_EQ(strip_tags("a<b>c</b><>d<e"), "ac<>d<e");
  // An "&" is escaped even when it already begins an entity, so a text must pass through here only
  // once.
  EXPECT_EQ(html_escape_text("&lt; <\"'>"), "&amp;lt; &lt;\"'&gt;");
}

TEST(ManualInline, MatchesPythonRegularExpressionsOnGeneratedTexts) {
#ifdef _WIN32
  GTEST_SKIP() << "the reference implementation is checked on Linux";
#else
  // The pieces are the signs that the inline rules react to, plus a few letters. "\x1d" is there
  // because Python's isspace() accepts it as a blank while \s under re.ASCII does not, so italics
  // and links treat it differently.
  static constexpr std::string_view kPieces[] = {"*", "**", "`", "[", "]", "(", ")", " ", "\n", "\t", "a", "b", "_",
                                                  "1", "&", "<", ">", "\"", "'", "#", "http://", "https://", "mailto:",
                                                  "ftp:", "\x1d", ":"};
  // The fixed seed gives the same texts on each run with the same standard library, so a mismatch
  // can be reproduced.
  std::mt19937 rng(20261216);
  Json texts = Json::array();
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    const int len = std::uniform_int_distribution<int>(0, 24)(rng);
    for (int k = 0; k < len; ++k) text += kPieces[std::uniform_int_distribution<std::size_t>(0, std::size(kPieces) - 1)(rng)];
    texts.push_back(text);
  }
  norvane::testing::ScratchDir dir;
  norvane::testing::write_file(dir.path() / "in.json", norvane::dump_compact(texts));
  // The order of the steps is part of what is compared: escaping, code, bold, italics, links. Bold
  // and italics cannot cross a line break, but a code span can. The file path is dumped as JSON
  // because the result is also a valid quoted Python string.
  const auto out = norvane::testing::run_python(
      "import json, re\n"
      "texts = json.load(open(" + norvane::dump_compact((dir.path() / "in.json").string()) + "))\n"
      "A = re.ASCII\n"
      "def wordy(c): return c.isalnum() or c in '*_'\n"
      "def italic(s):\n"
      "  out=[]; i=0; n=len(s)\n"
      "  while i<n:\n"
      "    if s[i]=='*' and (i==0 or not wordy(s[i-1])) and i+1<n and not s[i+1].isspace() and i+2<n:\n"
      "      k=next((k for k in range(i+2,n) if s[k]=='*' and not s[k-1].isspace() and (k==n-1 or not wordy(s[k+1]))), None)\n"
      "      if k is not None and '\\n' not in s[i+1:k]:\n"
      "        out.append('<i>'+s[i+1:k]+'</i>'); i=k+1; continue\n"
      "    out.append(s[i]); i+=1\n"
      "  return ''.join(out)\n"
      "def link(m):\n"
      "  t=m.group(2); h=t.replace('\"','&quot;').replace(\"'\",'&#x27;')\n"
      "  if t.startswith('http://') or t.startswith('https://'): return '<a href=\"'+h+'\" target=\"_blank\" rel=\"noopener\">'+m.group(1)+'</a>'\n"
      "  if t.startswith('#') or t.startswith('mailto:'): return '<a href=\"'+h+'\">'+m.group(1)+'</a>'\n"
      "  return m.group(1)\n"
      "res=[]\n"
      "for s in texts:\n"
      "  s=s.replace('&','&amp;').replace('<','&lt;').replace('>','&gt;')\n"
      "  s=re.sub(r'`([^`]+)`', r'<code>\\1</code>', s, flags=A)\n"
      "  s=re.sub(r'\\*\\*(.+?)\\*\\*', r'<b>\\1</b>', s, flags=A)\n"
      "  s=italic(s)\n"
      "  s=re.sub(r'\\[([^\\]]+)\\]\\(([^)\\s]+)\\)', link, s, flags=A)\n"
      "  res.append(s)\n"
      "print(json.dumps(res))\n");
  ASSERT_TRUE(out.has_value());
  const Json expected = Json::parse(*out);
  ASSERT_EQ(expected.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Stops at the first mismatch and prints the input as JSON, which makes line breaks and
    // control characters visible.
    ASSERT_EQ(manual_markdown_inline(texts[i].get<std::string>()), expected[i].get<std::string>())
        << norvane::dump_compact(texts[i]);
  }
#endif
}

TEST(ManualInline, LongParagraphRendersOnASmallStack) {
  std::string text(200000, 'a');
  text.replace(1000, 2, "**");
  text.replace(150000, 2, "**");
  // Blanks go to positions 3, 10, 17 and so on, which miss both pairs of stars at 1000 and 150000,
  // so the bold span of nearly 149000 characters stays intact.
  for (std::size_t i = 3; i < text.size(); i += 7) text[i] = ' ';
  struct Job {
    std::string in, out;
  } job{text, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 1 MiB for 200000 characters leaves about 5 bytes for each, so code that recurses once per
  // character would overflow this stack. std::thread has no way to set the size, hence the pthread
  // calls.
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* j = static_cast<Job*>(p);
                  j->out = manual_markdown_to_html(j->in).html;
                  return nullptr;
                },
                &job),
            0);
  // job lives on this stack and the thread writes into it, so the join has to come before job.out
  // is read.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(job.out.starts_with("<p>"));
  EXPECT_NE(job.out.find("<b>"), std::string::npos);
  EXPECT_NE(job.out.find("</b>"), std::string::npos);
}

}  // namespace
}  // namespace tervalune
