/*
 * Checks how the manual's Markdown becomes HTML and a table of contents, and how that result
 * reaches the JSON API, the printable page and the request that opens the donation page. The
 * converter tests compare outputs for small texts, and one measures the inline rules against a
 * Python model on random input. The API tests and the first page test pass requests straight to
 * handle_request, on a context whose routes attach_manual filled. Two tests replace the manual
 * document, which is state shared by the whole program, and leave its removal to the reset
 * registered at the top.
 */
#include "report/manual.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <random>
#include <set>

#include "api/appcontext.h"
#include "shell/opentargets.h"
#include "norvane-core/desktop/appwin.h"
#include "http_support.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

// Initialising this constant is what registers the reset, so nothing needs to read it. Passing
// nullopt drops a replacement document; the tests that install one do not undo it themselves.
const bool kManualReset = norvane::testing::register_test_reset([] { set_manual_document_for_tests(std::nullopt); });

// Line feeds go between the lines and none after the last, so a single empty line gives an empty
// text. A case may still carry its own line ends inside one string, as "a\r\nb\rc" does.
std::string html_of(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return manual_markdown_to_html(text).html;
}

// The list cases fix how depth and continuation work. A line without a marker joins the item above
// from three blanks on; with two it ends the list and starts a paragraph. The first item of a
// level decides between ul and ol, so "1. d" after "- c" stays in the ul.
TEST(ManualBlocks, DocumentsRenderAsTheirBlocks) {
  struct Case {
    std::vector<std::string> lines;
    // The complete expected output: blocks are separated by one line feed, with none at the end.
    std::string html;
  };
  // Heading ids lose accents and punctuation and join words with hyphens; a title with nothing
  // left gets "s". A taken id gets the next free number: three "Ayuda" give ayuda, ayuda-2 and
  // ayuda-3, so "Ayuda 2", whose own id would be ayuda-2, becomes ayuda-2-2. In tables, rows of
  // dashes and colons vanish only when their cells have at least two dashes: "|:---:|--|" goes,
  // while "| - |" and "| :-: |" stay as data. Some literals are split because a hex escape would
  // swallow a following hex digit, such as the d of "dos".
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
  // The first line labels a failure, so each case needs at least one line; the empty document is
  // written as one empty string for that reason.
  for (const auto& c : cases) EXPECT_EQ(html_of(c.lines), c.html) << c.lines.front();
}

// A third-level heading goes under the second-level one before it. "Antes" has none before it, so
// it gets an id in the HTML but no entry in the contents, and the first-level title gets neither.
TEST(ManualBlocks, TableOfContentsHoldsTheSecondAndThirdLevels) {
  const auto r = manual_markdown_to_html("### Antes\n# Manual\n## Uno & **dos**\n### Detalles\n### Más\n## Tres\n");
  EXPECT_TRUE(r.html.starts_with("<h3 id=\"antes\">Antes</h3>\n<h1>Manual</h1>\n<h2 id=\"uno-dos\">"));
  // Comparing the dumped text also fixes the order of the keys. Titles lose their tags but keep
  // their entities, hence "Uno &amp; dos", and a chapter without sections still carries an empty
  // "sub" array.
  EXPECT_EQ(norvane::dump_compact(r.toc),
            R"([{"id":"uno-dos","title":"Uno &amp; dos","sub":[{"id":"detalles","title":"Detalles"},)"
            R"({"id":"mas","title":"Más"}]},{"id":"tres","title":"Tres","sub":[]}])");
  EXPECT_TRUE(manual_markdown_to_html("").toc.is_array());
}

// A marker counts only when a whitespace character follows it, so "-", "-5", "1.5" and "**bold**"
// are plain text, while the control character \x1c is accepted as that whitespace.
TEST(ManualBlocks, ListMarkers) {
  struct Case {
    std::string line;
    bool item;
    // Counted in characters, not bytes or columns: a tab is 1, and so is a no-break space,
    // although it takes two bytes in UTF-8.
    int indent;
    bool ordered;
    // The blanks after the marker are dropped, those at the end of the line are kept: "  *   b  "
    // gives "b  ".
    std::string text;
  };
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
    // A mismatch ends the test here, so the fields below are read only from an item that exists.
    // The remaining fields of a case with item false are placeholders and are not compared.
    ASSERT_EQ(item.has_value(), c.item) << c.line;
    if (!item) continue;
    EXPECT_EQ(item->indent, c.indent) << c.line;
    EXPECT_EQ(item->ordered, c.ordered) << c.line;
    EXPECT_EQ(item->text, c.text) << c.line;
  }
}

// A star opens or closes italics only at the edge of a word, and accented letters count as part of
// one, so "*ñ*é" stays as written. A link with an unsupported scheme keeps just its text, and a
// blank in the target leaves the whole source untouched. Quotes are escaped inside href but not in
// running text.
TEST(ManualInline, SpansAndLinks) {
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
  // Only a closed tag with something in it is removed: "<>" is empty and "<e" never closes, so
  // both remain.
  EXPECT_EQ(strip_tags("a<b>c</b><>d<e"), "ac<>d<e");
  // An ampersand is escaped even when it already begins an entity, so escaping a text twice
  // changes it.
  EXPECT_EQ(html_escape_text("&lt; <\"'>"), "&amp;lt; &lt;\"'&gt;");
}

// The Python script applies its passes in a fixed order: escaping, code, bold, italics, links.
// Each pass sees the tags written by the earlier ones, so changing the order in the converter
// changes the result for mixed markers.
TEST(ManualInline, MatchesPythonRegularExpressionsOnGeneratedTexts) {
#ifdef _WIN32
  GTEST_SKIP() << "the reference implementation is checked on Linux";
#else
  // Whole markers and link schemes are single pieces, so random joins form spans and links far
  // more often than random characters would. "\x1d" separates two notions of whitespace: Python's
  // isspace accepts it, which affects italics, but \s under re.ASCII does not, so it may stand in
  // a link target.
  static constexpr std::string_view kPieces[] = {"*", "**", "`", "[", "]", "(", ")", " ", "\n", "\t", "a", "b", "_",
                                                  "1", "&", "<", ">", "\"", "'", "#", "http://", "https://", "mailto:",
                                                  "ftp:", "\x1d", ":"};
  // The fixed seed gives the same texts on each run with the same standard library, so a failure
  // can be repeated.
  std::mt19937 rng(20261216);
  Json texts = Json::array();
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    // Both bounds are included, so a text has 0 to 24 pieces and the empty text can occur; the
    // piece index below therefore ends at size minus one.
    const int len = std::uniform_int_distribution<int>(0, 24)(rng);
    for (int k = 0; k < len; ++k) text += kPieces[std::uniform_int_distribution<std::size_t>(0, std::size(kPieces) - 1)(rng)];
    texts.push_back(text);
  }
  norvane::testing::ScratchDir dir;
  norvane::testing::write_file(dir.path() / "in.json", norvane::dump_compact(texts));
  // The path is dumped as a JSON string because that also serves as a Python literal, with quotes
  // and backslashes escaped. In the model's italics the first star able to close decides: if a
  // line feed lies before it, the opening star stays literal.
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
  // Results are matched to their texts by position, so the counts must agree before indexing.
  ASSERT_EQ(expected.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Stops at the first difference instead of reporting thousands; the input is dumped as JSON so
    // that control characters show.
    ASSERT_EQ(manual_markdown_inline(texts[i].get<std::string>()), expected[i].get<std::string>())
        << norvane::dump_compact(texts[i]);
  }
#endif
}

// Guards against matching that recurses once per character. The bold span holds 148998 characters,
// and a stack of 1048576 bytes leaves about seven bytes for each, too few for a call frame.
TEST(ManualInline, LongParagraphRendersOnASmallStack) {
  std::string text(200000, 'a');
  text.replace(1000, 2, "**");
  text.replace(150000, 2, "**");
  // Blanks fall on positions that leave remainder 3 when divided by 7. The markers at 1000, 1001,
  // 150000 and 150001 leave 6, 0, 4 and 5, so none is overwritten.
  for (std::size_t i = 3; i < text.size(); i += 7) text[i] = ' ';
  struct Job {
    std::string in, out;
  } job{text, {}};
  // Plain pthreads are used because std::thread offers no way to choose the stack size.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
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
  // The job lives on this test's stack and the thread writes into it, so the join must come before
  // reading job.out and before the test returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(job.out.starts_with("<p>"));
  EXPECT_NE(job.out.find("<b>"), std::string::npos);
  EXPECT_NE(job.out.find("</b>"), std::string::npos);
}

// ---- The built-in manual ------------------------------------------------------------------------

std::shared_ptr<HttpContext> manual_context() {
  return testing::make_context(8765, [](RouteRegistry& routes) {
    AppContext app = make_app_context();
    // The registry belongs to the caller, so the shared pointer gets a deleter that does nothing;
    // the default one would delete an object it does not own.
    app.routes = std::shared_ptr<RouteRegistry>(&routes, [](RouteRegistry*) {});
    attach_manual(app);
  });
}

// Each call builds a new context, so requests share no context state; the manual document is still
// common to them.
Json get_manual(const std::string& target, std::vector<HttpHeader> headers = {}) {
  return testing::body_json(handle_request(testing::make_request("GET", target, std::move(headers)), *manual_context()));
}

TEST(ManualApi, LanguageDateVersionAndNames) {
  // The language must match exactly: missing, empty, unknown and upper-case values all fall back
  // to Spanish.
  for (const char* target : {"/api/manual", "/api/manual?lang=", "/api/manual?lang=fr", "/api/manual?lang=EN"})
    EXPECT_EQ(get_manual(target)["lang"], "es") << target;
  const Json es = get_manual("/api/manual?lang=es", {{"X-Lang", "en"}});
  const Json en = get_manual("/api/manual?lang=en");
  std::vector<std::string> keys;
  for (const auto& [k, v] : es.items()) keys.push_back(k);
  // Comparing the list fixes the order of the fields and rejects extra ones.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "lang", "html", "toc", "version", "date", "contact", "author", "txt",
                                            "src_version", "pdf_name"}));
  EXPECT_EQ(es, manual_api("es")) << "X-Lang leaves the manual alone";
  EXPECT_EQ(en["lang"], "en");
  EXPECT_EQ(es["date"], "10 de diciembre de 2026");
  EXPECT_EQ(en["date"], "December 10, 2026");
  EXPECT_EQ(es["version"], "2.3.114");
  EXPECT_EQ(es["src_version"], "2.3.100");
  EXPECT_EQ(es["pdf_name"], "Tervalune_Manual_v2.3.114_ES.pdf");
  EXPECT_EQ(en["pdf_name"], "Tervalune_Manual_v2.3.114_EN.pdf");
  EXPECT_EQ(es["author"], "Brantel");
  EXPECT_EQ(es["txt"]["title"], "Manual de usuario");
}

TEST(ManualApi, BothTextsHaveTheManualsStructure) {
  const std::vector<std::string> es_chapters = {
      "Seguridad y juego limpio", "Primeros pasos", "La ventana principal", "Inicio", "Optimizar", "En vivo", "Analizador",
      "Ayuda", "Qué hacer si quiero desinstalar Tervalune", "Solución de problemas", "Seguridad y privacidad",
      "Licencia y uso comercial", "Contacto y créditos"};
  const std::vector<std::string> en_chapters = {
      "Safety and fair play", "Getting started", "The main window", "Home", "Optimize", "Live", "Analyzer", "Help",
      "What to do if I want to uninstall Tervalune", "Troubleshooting", "Security and privacy",
      "License and commercial use", "Contact and credits"};
  // "En vivo" lost the section of a mode that no longer exists.
  const std::vector<std::size_t> sections = {0, 4, 0, 0, 12, 6, 3, 1, 0, 0, 0, 0, 1};
  for (const char* lang : {"es", "en"}) {
    const Json m = manual_api(lang);
    const auto& chapters = std::string(lang) == "es" ? es_chapters : en_chapters;
    // Fatal on purpose: the loop below indexes 13 chapters.
    ASSERT_EQ(m["toc"].size(), 13u) << lang;
    for (std::size_t i = 0; i < 13; ++i) {
      EXPECT_EQ(m["toc"][i]["title"], chapters[i]) << lang;
      EXPECT_EQ(m["toc"][i]["sub"].size(), sections[i]) << lang << " " << chapters[i];
    }
    const std::string html = m["html"];
    std::set<std::string> ids;
    // The searched text is five characters long, so the id starts at at + 5 and runs to the next
    // quote. Its leading blank keeps attributes such as data-id out.
    for (std::size_t at = html.find(" id=\""); at != std::string::npos; at = html.find(" id=\"", at + 1))
      ids.insert(html.substr(at + 5, html.find('"', at + 5) - at - 5));
    // Every link within the page must lead to an id collected above, so renaming a heading without
    // updating its links fails here.
    for (std::size_t at = html.find("href=\"#"); at != std::string::npos; at = html.find("href=\"#", at + 1)) {
      const std::string target = html.substr(at + 7, html.find('"', at + 7) - at - 7);
      EXPECT_TRUE(ids.contains(target)) << lang << " #" << target;
    }
    const auto count = [&](std::string_view what) {
      std::size_t n = 0;
      for (std::size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("{{"), 0u) << lang;
    EXPECT_EQ(count("<table>"), 8u) << lang;
    EXPECT_EQ(count("<div class=\"mnote\">"), 6u) << lang;
    // Only the first 200 bytes from the first note are searched, so a version and date further
    // down cannot satisfy the check.
    const std::string first_note = html.substr(html.find("<div class=\"mnote\">"), 200);
    EXPECT_NE(first_note.find("<b>2.3.114</b> (" + m["date"].get<std::string>() + ")"), std::string::npos) << lang;
    EXPECT_NE(html.find("<a href=\"mailto:contacto@brantel.dev\">contacto@brantel.dev</a>"), std::string::npos) << lang;
    EXPECT_NE(html.find("<a href=\"" + manual_donate_url() + "\" target=\"_blank\""), std::string::npos) << lang;
    EXPECT_NE(html.find("<ul><li>"), std::string::npos);
    EXPECT_NE(html.find("<ol><li>"), std::string::npos);
  }
  EXPECT_EQ(manual_api("es")["toc"][7]["sub"][0]["title"], "Actualizaciones");
}

TEST(ManualPage, TemplateLabelsAndPrintScript) {
  const auto ctx = manual_context();
  const auto page = [&](const std::string& target) { return handle_request(testing::make_request("GET", target), *ctx); };
  const auto es = page("/manual");
  EXPECT_EQ(testing::header_of(es, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(es.body.find("PDF / Imprimir</button>"), std::string::npos);
  EXPECT_NE(page("/manual?lang=en").body.find("PDF / Print</button>"), std::string::npos);
  // An unknown language splits: the button label is English, since it is Spanish only for "es",
  // while the page itself falls back to Spanish.
  const std::string fr = page("/manual?lang=fr").body;
  EXPECT_NE(fr.find("PDF / Print</button>"), std::string::npos);
  EXPECT_TRUE(fr.starts_with("<!doctype html><html lang=\"es\">"));
  const std::string script = "<script>addEventListener('load',()=>setTimeout(()=>print(),400))</script></body></html>";
  // Each of these targets contains the text "print=1", even "xprint=12", and gets the script;
  // "print=0" does not.
  for (const char* target : {"/manual?print=1", "/manual?lang=en&print=1", "/manual?xprint=12", "/manual.html?print=1"})
    EXPECT_TRUE(page(target).body.ends_with(script)) << target;
  for (const char* target : {"/manual", "/manual?print=0"}) {
    EXPECT_TRUE(page(target).body.ends_with("</article></td></tr></tbody></table></body></html>")) << target;
  }
  // Nineteen lines; the cover's title in capitals; the running head's contact inside its span; the
  // signature block closes after the donation box.
  const std::string en = page("/manual?lang=en").body;
  // Starts at one because line feeds separate lines: a page with none is still one line.
  std::size_t en_lines = 1;
  for (const char c : en) en_lines += c == '\n';
  EXPECT_NE(es.body.find("\n  <h1>MANUAL DE USUARIO</h1>"), std::string::npos);
  EXPECT_NE(es.body.find("<span>App creada por Brantel<small>contacto@brantel.dev</small></span>"), std::string::npos);
  EXPECT_NE(es.body.find("☕ Donar / Donate</a></div></div>\n</article>"), std::string::npos);
  EXPECT_NE(en.find("<a href=\"#your-graphics-card-s-headroom-overclock\">Your graphics card&#x27;s headroom (overclock)</a>"),
            std::string::npos);
  // The html of the manual holds exactly the blocks' line feeds; the rest of the page is the template.
  const std::string html = manual_api("en")["html"];
  // Taking out the manual's own line feeds leaves the template's lines, so editing the text does
  // not disturb the number: 400 line feeds in the manual would make a page of 419 lines.
  EXPECT_EQ(en_lines - static_cast<std::size_t>(std::count(html.begin(), html.end(), '\n')), 19u);
}

TEST(ManualPage, TocTitlesAreWrittenAsTheyAre) {
  Json doc = manual_document();
  set_manual_document_for_tests(doc);
  const std::string page = manual_page("es", "/manual");
  // A heading "A & B" reaches the contents as "A &amp; B", written unchanged.
  EXPECT_EQ(manual_markdown_to_html("## A & B").toc[0]["title"], "A &amp; B");
  // A doubled "amp;" would show that a title, already escaped by the converter, had been escaped
  // again.
  EXPECT_EQ(page.find("&amp;amp;"), std::string::npos);
  EXPECT_NE(page.find("<li><a href=\"#primeros-pasos\">Primeros pasos</a><ol><li><a href=\"#instalacion-una-sola-vez\">"),
            std::string::npos);
  EXPECT_NE(page.find("<li><a href=\"#inicio\">Inicio</a></li>"), std::string::npos) << "no inner list";
}

TEST(ManualDonate, OpensTheDonationPageOnlyWhenThereIsOne) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  const auto ctx = testing::make_context();
  // The routes are attached before the document is replaced, so the answers below depend on the
  // address being looked up when the request arrives.
  ctx->routes = testing::registry_with_modules({attach_opentargets});
  Json doc = manual_document();
  doc["donate"] = "";
  set_manual_document_for_tests(doc);
  EXPECT_EQ(manual_donate_url(), "");
  EXPECT_EQ(handle_request(testing::post("/api/open", R"({"what":"donate"})"), *ctx).body, R"({"ok":false})");
  // A missing key must behave like the empty address tested above.
  doc.erase("donate");
  set_manual_document_for_tests(doc);
  EXPECT_EQ(handle_request(testing::post("/api/open", R"({"what":"donate"})"), *ctx).body, R"({"ok":false})");
}

TEST(ManualSourceVersion, FirstVersionComment) {
  // With several valid comments the first one wins, and the blank after the colon is optional.
  EXPECT_EQ(manual_source_version("x <!-- manual-version:1.2 --> <!--manual-version: 3 -->"), "1.2");
  // A comment whose value is not a number is passed over and the search goes on; tabs and line
  // feeds count as blanks around the parts.
  EXPECT_EQ(manual_source_version("<!-- manual-version: a --><!--\tmanual-version:\n4.5\t-->"), "4.5");
  // Anything between the number and the end of the comment rejects it whole, rather than yielding
  // the number found so far.
  EXPECT_EQ(manual_source_version("<!-- manual-version: 1.2 - -->"), std::nullopt);
}

}  // namespace
}  // namespace tervalune
