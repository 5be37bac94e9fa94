// The manual's markdown renderer over 80 KB of mixed blocks: headings, notes, tables, nested lists
// and paragraphs full of inline markup.
#include <benchmark/benchmark.h>

#include <string>

#include "report/manual.h"

namespace {

const std::string& manual_text() {
  // Built on the first call and kept for the rest of the run, so repetitions share one text and
  // the returned reference stays valid.
  static const std::string text = [] {
    std::string t = "<!-- manual-version: 2.3.100 -->\n# Manual de usuario\n\n";
    // The size is checked only between chapters, so the text ends with a whole chapter, at or just
    // past 81,920 bytes. These are UTF-8 bytes: an accented letter counts as two.
    for (int chapter = 0; t.size() < 80 * 1024; ++chapter) {
      const std::string n = std::to_string(chapter);
      t += "## Capítulo " + n + ": ¿Qué hace Tervalune?\n\n";
      t += "Un párrafo con **negrita**, *cursiva*, `código` y un [enlace](#capitulo-" + n +
           ") a otra sección, más un [sitio](https://tervalune.app/a?b=1&c=2) y texto corriente que ocupa "
           "varias líneas\ncomo en el manual de verdad, con acentos: información, configuración, ñandú.\n\n";
      t += "> **Nota:** los cambios se pueden deshacer desde *Historial* en cualquier momento.\n\n";
      t += "### Detalles " + n + "\n\n";
      t += "| Opción | Qué hace | Valor |\n|---|:--|--:|\n| `A` | activa *algo* | 1 |\n| **B** | otra cosa | 2 |\n\n";
      // Covers a nested item, a continuation line with a different indent, and a numbered list
      // that follows the bullets without a blank line.
      t += "- primer punto con *énfasis*\n  - anidado **fuerte**\n   continúa aquí\n- segundo\n1. uno\n2. dos\n\n";
    }
    return t;
  }();
  return text;
}

void BM_ManualMarkdownToHtml(benchmark::State& state) {
  // Fetched before the loop so that building the text is not timed.
  const std::string& text = manual_text();
  for (auto _ : state) benchmark::DoNotOptimize(tervalune::manual_markdown_to_html(text));
  // Throughput counts the markdown read, not the HTML produced.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ManualMarkdownToHtml)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
