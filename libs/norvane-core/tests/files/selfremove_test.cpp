/*
 * Checks how a typed line becomes an answer, how a handler set by a test answers a question, and
 * what the user's command and the firmware restart hand back. The tests do not depend on each
 * other, but the question handler outlives the call that sets it, so its test has to clear it.
 */
#include "norvane-core/files/selfremove.h"

#include <gtest/gtest.h>

namespace norvane {
namespace TVN_TEST_NS {

TEST(SelfRemove, AnswersFromALine) {
  struct Case {
    std::optional<std::string> line;
    Answer with_cancel, without_cancel;
  };
  // Blanks around the word and its case do not matter. Anything here that is not a yes or a no,
  // the end of input included, gives Cancel where offered and No otherwise, never Yes.
  const Case cases[] = {
      {"s", Answer::Yes, Answer::Yes},
      {"  Sí\n", Answer::Yes, Answer::Yes},
      {"yes", Answer::Yes, Answer::Yes},
      {"No", Answer::No, Answer::No},
      {"cancelar", Answer::Cancel, Answer::No},
      {"", Answer::Cancel, Answer::No},
      {std::nullopt, Answer::Cancel, Answer::No},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_from_line(c.line, true), c.with_cancel) << c.line.value_or("(end)");
    EXPECT_EQ(answer_from_line(c.line, false), c.without_cancel) << c.line.value_or("(end)");
  }
}

TEST(SelfRemove, TheQuestionCanBeAnsweredByATest) {
  // Answers No only if the text and the flag both arrive unchanged.
  set_question_for_tests([](const std::string& text, bool with_cancel) {
    return text == "¿Seguro?" && with_cancel ? Answer::No : Answer::Yes;
  });
  EXPECT_EQ(ask_question("¿Seguro?", "Título", true), Answer::No);
  set_question_for_tests({});
}

TEST(SelfRemove, TheUsersCommandGoesToTheShellAsOneArgument) {
  const CommandSpec spec = user_shell_command("start \"\" \"C:\\Juegos\\cod.exe\" -d3d12 & echo %PATH%");
  ASSERT_EQ(spec.args.size(), 2u);
  // Quotes, & and %PATH% stay as typed, for the shell to interpret.
  EXPECT_EQ(spec.args[1], "start \"\" \"C:\\Juegos\\cod.exe\" -d3d12 & echo %PATH%");
}

TEST(SelfRemove, TheFirmwareRestartIsACommandsAnswer) {
  // On Linux the stand-in refuses; on Windows the scripted runner of a test would answer. Either
  // way a failure carries a text for the message.
  const CommandOutput out = restart_to_firmware();
  if (out.code != 0) {
    EXPECT_FALSE(out.text.empty());
  }
}

}  // namespace
}  // namespace norvane
