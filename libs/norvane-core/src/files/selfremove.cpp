// The question box's seam and the parts of the self-removal shared by the targets.
#include "norvane-core/files/selfremove.h"

#include <mutex>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/safefile.h"
#include "norvane-core/system/productnames.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace {

std::mutex& question_lock() {
  static std::mutex m;
  return m;
}
// Touched only under question_lock; while it is empty, ask_question goes to the platform's own
// question.
std::function<Answer(const std::string&, bool)>& question_fake() {
  static std::function<Answer(const std::string&, bool)> f;
  return f;
}

}  // namespace

Answer platform_ask_question(const std::string& text, const std::string& title, bool with_cancel);

Answer ask_question(const std::string& text, const std::string& title, bool with_cancel) {
  std::function<Answer(const std::string&, bool)> fake;
  {
    std::lock_guard g(question_lock());
    // Copied under the lock but called after its release, so a fake may itself call
    // set_question_for_tests without locking the same mutex twice.
    fake = question_fake();
  }
  if (fake) return fake(text, with_cancel);
  return platform_ask_question(text, title, with_cancel);
}

void set_question_for_tests(std::function<Answer(const std::string& text, bool with_cancel)> fake) {
  std::lock_guard g(question_lock());
  question_fake() = std::move(fake);
}

// Only the first non-blank character counts, lower-cased by setting bit 0x20: "Si" gives 'S'
// (0x53), then 's' (0x73), so Yes. End of input, a blank line or another letter, as in "cancelar",
// gives Cancel, or No where Cancel is not offered.
Answer answer_from_line(const std::optional<std::string>& line, bool with_cancel) {
  const Answer none = with_cancel ? Answer::Cancel : Answer::No;
  if (!line) return none;
  const std::string t = trim_space(*line);
  if (t.empty()) return none;
  const char c = static_cast<char>(t[0] | 0x20);
  if (c == 's' || c == 'y') return Answer::Yes;
  if (c == 'n') return Answer::No;
  return none;
}

fs::path removal_script_parent() { return private_folder_parent(); }

// Only writes the script; start_removal_script runs it. The script needs a folder of its own
// because it ends by deleting itself and then the folder it lies in.
std::optional<fs::path> write_removal_script(const fs::path& folder, const std::vector<std::string>& entries) {
  const auto home = make_private_folder(removal_script_parent(), product_names().private_folder_prefix);
  if (!home) {
    log_line("No se pudo crear la carpeta del script de desinstalación: " + home.error());
    return std::nullopt;
  }
  const fs::path script = *home / removal_script_name();
  if (auto made = create_file_durably(script, removal_script_text(folder, entries)); !made) {
    log_line("No se pudo escribir el script de desinstalación: " + made.error());
    std::error_code ec;
    // Not recursive, so it takes the folder only if empty; with ec a failed cleanup does not
    // throw.
    fs::remove(*home, ec);
    return std::nullopt;
  }
  return script;
}

}  // namespace norvane
