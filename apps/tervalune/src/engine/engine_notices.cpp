/*
 * Holds the wording, colours and display times of the engine's banners and notices in Spanish and
 * English, and sends them out. Builders such as analysis_notice and recording_banner just make
 * values; the show, clear and post functions deliver them. Delivery goes to the installed sink if
 * there is one, else to the overlay. The banner's elapsed and total seconds travel separately,
 * through shared counters that are set before the banner is sent.
 */
#include "engine/engine_notices.h"

#include <atomic>
#include <cmath>

#include "overlay/overlay.h"
#include "norvane-core/desktop/win.h"
#include "norvane-core/system/gcc_warning.h"

namespace tervalune {

namespace {

// Not owned: whoever installs a sink must keep it alive until it is replaced or set back to null.
std::atomic<NoticeSink*> g_sink{nullptr};

struct NoticeText {
  const char* title;
  std::vector<std::string> lines;
};

struct NoticeRow {
  NoticeText es, en;
  const char* color;
  float seconds;
};

// The rows are static, so the returned reference stays valid after the call.
const NoticeRow& notice_row(AnalysisNotice kind) {
  static const NoticeRow kAnalyzed{{"PARTIDA ANALIZADA", {"Ya se terminó de analizar tu partida."}},
                                   {"MATCH ANALYZED", {"Your match has been analyzed."}},
                                   "#6BF59A",
                                   6};
  static const NoticeRow kTooShort{
      {"ANÁLISIS INCOMPLETO", {"La partida fue muy corta:", "se seguirá analizando en la siguiente."}},
      {"ANALYSIS NOT FINISHED", {"The match was too short:", "it will keep analyzing in the next one."}},
      "#FFB627",
      6};
  static const NoticeRow kCutShort{
      {"ANÁLISIS INCOMPLETO", {"No se grabó suficiente partida:", "se intentará en la siguiente."}},
      {"ANALYSIS NOT FINISHED", {"Not enough gameplay was recorded:", "it will try again in the next match."}},
      "#FFB627",
      6};
  static const NoticeRow kStopped{
      {"ANÁLISIS DETENIDO",
       {"3 partidas seguidas sin completarlo.", "Para reintentar: «Analizar mi partida» en Tervalune."}},
      {"ANALYSIS STOPPED", {"3 matches in a row without finishing it.", "To retry: \"Analyze my match\" in Tervalune."}},
      "#FFB627",
      8};
  static const NoticeRow kRecommendations{
      {"RECOMENDACIONES DE OPTIMIZACIÓN", {"Existen recomendaciones de optimización,", "revísalas en Tervalune."}},
      {"OPTIMIZATION TIPS AVAILABLE", {"There are optimization recommendations,", "check them in Tervalune."}},
      "#FFD23F",
      12};
  switch (kind) {
    case AnalysisNotice::Analyzed: return kAnalyzed;
    case AnalysisNotice::TooShort: return kTooShort;
    case AnalysisNotice::CutShort: return kCutShort;
    case AnalysisNotice::Stopped: return kStopped;
    // Leaves the switch for the final return, which also catches a kind without a case. A new kind
    // therefore needs its own row and case, or it shows the recommendations text.
    case AnalysisNotice::Recommendations: break;
  }
  return kRecommendations;
}

void send_banner(const std::optional<CaptureBanner>& content) {
  // The pointer is loaded once, so the null test and the call see the same sink even if it is
  // swapped in between. With a sink installed the overlay gets nothing.
  if (NoticeSink* sink = g_sink.load()) return sink->banner(content);
  set_capture_notice(content);
}

}  // namespace

BannerNotice analysis_notice(AnalysisNotice kind, bool english) {
  const NoticeRow& row = notice_row(kind);
  // Title and lines follow the language; colour and seconds are shared by both. TooShort in
  // English, for example, gives "ANALYSIS NOT FINISHED" for 6 s in #FFB627.
  const NoticeText& t = english ? row.en : row.es;
  return BannerNotice{t.title, t.lines, norvane::parse_hex_color(row.color), row.seconds};
}

CaptureBanner analysis_banner(bool english) {
  // The last field repeats the language: true with the English text, false with the Spanish one.
  // It must change together with the text.
  if (english)
    return {"ANALYZING YOUR CPU AND GPU", "Measuring how your CPU and GPU behave in this match (no video is recorded)",
            norvane::parse_hex_color("#5EC8FF"), true};
  return {"ANALIZANDO TU CPU Y TU GPU", "Se mide cómo trabajan tu CPU y tu GPU en esta partida (no se graba video)",
          norvane::parse_hex_color("#5EC8FF"), false};
}

CaptureBanner recording_banner(bool english) {
  if (english)
    return {"CAPTURING GAME PERFORMANCE",
            "FPS, stutters, CPU and GPU of this capture are being measured (no video is recorded)",
            norvane::parse_hex_color("#5EC8FF"), true};
  return {"CAPTURANDO EL PERFORMANCE DEL JUEGO", "Se miden FPS, tirones, CPU y GPU de esta captura (no se graba video)",
          norvane::parse_hex_color("#5EC8FF"), false};
}

void show_analysis_banner(bool english) {
  // Both counters are set before the banner goes out, so it does not appear with the progress of
  // an earlier analysis: it starts at 0 of 90 seconds. Later progress comes from
  // apply_match_analysis.
  banner_elapsed_s.exchange(0);
  banner_total_s.exchange(90);
  send_banner(analysis_banner(english));
}

void show_recording_banner(bool english) {
  // A total of 0 replaces the 90 an analysis may have left behind; the elapsed counter is not
  // touched here.
  banner_total_s.exchange(0);
  send_banner(recording_banner(english));
}

// GCC 12 false positive: an empty optional's copy reads no banner.
NORVANE_GCC_WARNING_OFF("-Wmaybe-uninitialized")
void clear_capture_banner() { send_banner(std::nullopt); }
NORVANE_GCC_WARNING_ON

void post_engine_notice(const BannerNotice& notice) {
  if (NoticeSink* sink = g_sink.load()) return sink->notice(notice);
  post_notice(notice);
}

// Passing null brings back delivery to the overlay.
void set_notice_sink_for_tests(NoticeSink* sink) { g_sink.store(sink); }

}  // namespace tervalune
