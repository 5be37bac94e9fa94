/*
 * Checks what opens when the page asks for a target and what starts when it asks for the game. The
 * OpenTargets tests call api_open, api_launch and launch_platform directly, while the OpenLinks
 * tests send POST /api/open through the request handler. Two recorders take the place of the
 * machine: the window system notes what the default handler was given, and the scripted runner
 * notes the programs started. Most tests compare the JSON reply with those records, since a
 * refusal must also leave them empty. The configuration and the review are the two inputs that
 * steer a launch.
 */
#include "shell/opentargets.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/backend.h"
#include "base/foldergate.h"
#include "folder_gate_support.h"
#include "report/manual.h"
#include "norvane-core/desktop/appwin.h"
#include "norvane-core/files/datadir.h"
#include "http_support.h"
#include "scripted_runner.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using norvane::testing::ScopedRunner;
using norvane::testing::ScriptedRunner;

// The shell's default handler: remembers what it was handed.
struct Shell final : norvane::AppWindowSystem {
  std::mutex m;
  std::vector<std::string> opened;
  // The answer open_default gives. A target is recorded before it is refused, so a refused one
  // still shows up in opened.
  bool accept = true;
  std::vector<norvane::BrowserCandidate> browser_candidates() override { return {}; }
  bool open_default(const std::string& target) override {
    std::lock_guard g(m);
    opened.push_back(target);
    return accept;
  }
};

class OpenTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both replacements are in place before the backend state is made, so nothing in a test
    // reaches the real desktop or program folder.
    norvane::set_app_dir_for_tests(dir_.path());
    norvane::set_app_window_system_for_tests(&shell_);
    state_ = make_backend_state(Json::object(), std::make_shared<EngineShared>());
  }
  Json open(std::string_view target) { return api_open(state_.get(), target); }
  // Replaces the whole configuration, so keys from an earlier launch in the same test do not
  // linger. The review is left as it was.
  Json launch(Json config) {
    state_->app_config = std::move(config);
    return api_launch(*state_);
  }
  // The launch and the cfgdir target read the review's findings below "info", so the helper adds
  // that level.
  void review_with(Json info) { state_->review = Json{{"info", std::move(info)}}; }

  norvane::testing::ScratchDir dir_;
  Shell shell_;
  ScriptedRunner runner_;
  ScopedRunner scoped_{&runner_};
  BackendHandle state_;
};

TEST_F(OpenTargets, UnknownTargetsOpenNothing) {
  for (const char* t : {"TPM", "", "http://x", "https:/", "lhm2", "Cfgdir"})
    EXPECT_EQ(open(t), (Json{{"ok", false}, {"msg", "Destino desconocido"}})) << t;
  EXPECT_TRUE(shell_.opened.empty());
  EXPECT_TRUE(runner_.seen.empty());
}

TEST_F(OpenTargets, SimpleTargetsGoToTheShell) {
  EXPECT_EQ(open("tpm"), (Json{{"ok", true}}));
  EXPECT_EQ(open("gaming"), (Json{{"ok", true}}));
  shell_.accept = false;
  EXPECT_EQ(open("msconfig"), (Json{{"ok", false}, {"msg", "No se pudo abrir msconfig.exe"}}));
  // msconfig.exe is in the list although its reply was a failure: the shell was asked and said no.
  EXPECT_EQ(shell_.opened, (std::vector<std::string>{"tpm.msc", "ms-settings:gaming-gamemode", "msconfig.exe"}));
}

TEST_F(OpenTargets, LinksOpenOnlyOnTheAllowedSites) {
  struct Case {
    const char* link;
    bool allowed;
  };
  // The decision rests on the host alone. A listed site passes with or without a subdomain, in any
  // case and with a numeric port, and an @ or a foreign address in the query does not matter.
  // Refused are an @ or a backslash before the path, a port such as "80a", a tab, an empty host,
  // and a listed name that is merely the tail of another word, as in notasus.com, or stands in the
  // path or query.
  const Case cases[] = {
      {"https://www.asus.com:443/x?q=a@b", true},
      {"https://ROG.ASUS.COM/motherboards", true},
      {"https://amd.com", true},
      {"https://www.bing.com/search?q=https://evil.example", true},
      {"https://www.asus.com:x@evil.example/", false},
      {"https://evil.example\\.asus.com/", false},
      {"https://user@www.msi.com/", false},
      {"https://notasus.com/", false},
      {"https://evil.example/www.asus.com", false},
      {"https://evil.example/?u=gigabyte.com", false},
      {"https://www.asrock.com:80a/", false},
      {"https://www.asrock.com\t/", false},
      {"https://", false},
  };
  for (const auto& c : cases) {
    // opened grows with every accepted link, so it is emptied to compare one case at a time.
    shell_.opened.clear();
    const Json r = open(c.link);
    if (c.allowed) {
      EXPECT_EQ(r, (Json{{"ok", true}})) << c.link;
      // The link is handed on exactly as it came: the upper-case host is not rewritten.
      EXPECT_EQ(shell_.opened, std::vector<std::string>{c.link});
    } else {
      EXPECT_EQ(r, (Json{{"ok", false}, {"msg", "Enlace no permitido."}})) << c.link;
      EXPECT_TRUE(shell_.opened.empty()) << c.link;
    }
  }
  shell_.accept = false;
  // An allowed link the shell refuses has its own message, so the player can tell it from a
  // forbidden one.
  EXPECT_EQ(open("https://msi.com/"), (Json{{"ok", false}, {"msg", "No se pudo abrir el navegador."}}));
}

TEST_F(OpenTargets, TheGameSettingsFileIsShownFromTheReview) {
  EXPECT_EQ(open("cfgdir"), (Json{{"ok", false}, {"msg", "No se encontró el archivo de configuración."}}));
  // Without a backend state there is no review to look in, and the reply is the same as for an
  // empty one.
  EXPECT_EQ(api_open(nullptr, "cfgdir"), (Json{{"ok", false}, {"msg", "No se encontró el archivo de configuración."}}));
  // A path that is a number is treated like a missing one instead of causing an error.
  review_with(Json{{"gamecfg", {{"path", 5}}}});
  EXPECT_EQ(open("cfgdir")["ok"], false);
  review_with(Json{{"gamecfg", {{"path", "C:\\Juegos\\options.4.cod25.cst"}}}});
  runner_.spawn_result = false;  // whether the file manager started is not looked at
  EXPECT_EQ(open("cfgdir"), (Json{{"ok", true}}));
  // The runner notes the attempt even though the start is set to fail, so the command can be
  // checked.
  ASSERT_EQ(runner_.lines(), std::vector<std::string>{"explorer /select,C:\\Juegos\\options.4.cod25.cst"});
}

TEST_F(OpenTargets, DriverPanelsAndTheFirmwareRestart) {
  // The Store panel through the file manager; without it the installed one, which is not here.
  EXPECT_EQ(open("nvcp"), (Json{{"ok", true}}));
  // With every start failing, the first route fails too and the search for an installed panel
  // decides the reply.
  runner_.spawn_result = false;
  EXPECT_EQ(open("nvcp"), (Json{{"ok", false}, {"msg", "No se encontró el Panel de control de NVIDIA."}}));
  EXPECT_EQ(open("amd"), (Json{{"ok", false}, {"msg", "No se encontró AMD Software: Adrenalin."}}));
  // Stands for a restart command that ends with code 1 and says why.
  runner_.answer = [](const norvane::CommandSpec&) { return norvane::CommandOutput{1, " Acceso denegado. "}; };
  const Json r = open("uefi");
  EXPECT_EQ(r["ok"], false);
  // Only the two ends of the message are compared; how the command's own output is fitted between
  // them is left open.
  EXPECT_TRUE(r["msg"].get<std::string>().starts_with("No se pudo: ")) << r;
  EXPECT_TRUE(r["msg"].get<std::string>().ends_with(" (requiere administrador y arranque UEFI).")) << r;
}

TEST_F(OpenTargets, TheSensorProgramIsStartedInTheBackgroundAndAnsweredAtOnce) {
  // No copy in the program's tools folder: the launcher's thread finds nothing to start.
  EXPECT_EQ(open("lhm"), (Json{{"ok", true}}));
  EXPECT_TRUE(shell_.opened.empty());
}

TEST_F(OpenTargets, LaunchWithoutKeysOrReviewOpensBattleNetLink) {
  EXPECT_EQ(launch(Json::object()), (Json{{"ok", true}, {"msg", "Abriendo KQ en Battle.net…"}}));
  // The platform name is matched by case: "Steam" is not "steam", so the launch goes to
  // Battle.net.
  EXPECT_EQ(launch(Json{{"platform", "Steam"}}), (Json{{"ok", true}, {"msg", "Abriendo KQ en Battle.net…"}}));
  EXPECT_EQ(launch(Json{{"platform", "custom"}, {"custom_command", ""}, {"battlenet_code", ""}})["ok"], true);
  EXPECT_EQ(shell_.opened, (std::vector<std::string>{"battlenet://Auks", "battlenet://Auks", "battlenet://"}));
  shell_.accept = false;
  EXPECT_EQ(launch(Json::object()), (Json{{"ok", false}, {"msg", "No se pudo lanzar: Battle.net no respondió."}}));
}

TEST_F(OpenTargets, SteamTakesAWholeAppIdOrTheDefault) {
  struct Case {
    Json appid;
    const char* link;
  };
  // The whole number 42 is used as given. The text "42" and the negative -3 are not accepted as
  // ids, so both links carry the default 1938090.
  const Case cases[] = {{1938090.0, "steam://rungameid/1938090"},
                        {"42", "steam://rungameid/1938090"},
                        {-3, "steam://rungameid/1938090"},
                        {42, "steam://rungameid/42"}};
  for (const auto& c : cases) {
    shell_.opened.clear();
    EXPECT_EQ(launch(Json{{"platform", "steam"}, {"steam_appid", c.appid}}),
              (Json{{"ok", true}, {"msg", "Abriendo KQ en Steam…"}}));
    EXPECT_EQ(shell_.opened, std::vector<std::string>{c.link}) << c.appid;
  }
  shell_.accept = false;
  EXPECT_EQ(launch(Json{{"platform", "steam"}}), (Json{{"ok", false}, {"msg", "No se pudo lanzar: Steam no respondió."}}));
}

TEST_F(OpenTargets, TheCustomCommandRunsThroughTheShell) {
  // The config.json that names it, as the folder holds it.
  norvane::testing::write_file(dir_.path() / "config.json", R"({"platform": "custom", "custom_command": "start game.exe -x"})");
  // The reply is still ok below: a custom command is reported as launched without looking at
  // whether it started.
  runner_.spawn_result = false;  // whatever happens to it
  EXPECT_EQ(launch(Json{{"platform", "custom"}, {"custom_command", "start game.exe -x"}}),
            (Json{{"ok", true}, {"msg", "Lanzando con comando personalizado…"}}));
  ASSERT_EQ(runner_.seen.size(), 1u);
  ASSERT_EQ(runner_.seen[0].args.size(), 2u);
  // The command travels as one argument, spaces included, and is not split into "start",
  // "game.exe" and "-x".
  EXPECT_EQ(runner_.seen[0].args[1], "start game.exe -x");
  EXPECT_TRUE(shell_.opened.empty());
}

// config.json lies in the program folder: elevated from a folder another account could change, the
// command and the launcher it names never run, and the reply says why. The launcher the review
// found among the machine's installations still starts.
TEST_F(OpenTargets, WhatConfigNamesNeverRunsElevatedFromAnOpenFolder) {
  const fs::path exe = dir_.path() / "Battle.net Launcher.exe";
  // The launcher really exists, so the refusal below comes from the folder and not from a missing
  // file.
  norvane::testing::write_file(exe, "");
  testing::ElevatedFromAnOpenFolder gate;
  EXPECT_EQ(launch(Json{{"platform", "custom"}, {"custom_command", "start game.exe -x"}}),
            (Json{{"ok", false}, {"msg", gate.refusal(kGateCustomCommand)}}));
  // No review is set yet, so the path can come from the configuration alone.
  EXPECT_EQ(launch(Json{{"battlenet_exe", norvane::path_to_utf8(exe)}}),
            (Json{{"ok", false}, {"msg", gate.refusal(kGateLauncherPath)}}));
  EXPECT_TRUE(runner_.seen.empty());
  EXPECT_TRUE(shell_.opened.empty());
  // The same file, now named by the review. The launch below passes an empty configuration, so the
  // source of the path is what changes the outcome from refused to started.
  review_with(Json{{"installs", {{"bnet", norvane::path_to_utf8(exe)}}}});
  EXPECT_EQ(launch(Json::object())["ok"], true);
  ASSERT_EQ(runner_.seen.size(), 1u);
  EXPECT_EQ(runner_.seen[0].program, norvane::path_to_utf8(exe));
  // The sensor program of tools/ is refused in words too.
  norvane::testing::write_file(dir_.path() / "tools" / "LibreHardwareMonitor" / "LibreHardwareMonitor.exe", "");
  EXPECT_EQ(open("lhm"), (Json{{"ok", false}, {"msg", gate.refusal(kGateSensors)}}));
}

TEST_F(OpenTargets, AnExistingLauncherIsStartedWithTheGameCode) {
  const fs::path exe = dir_.path() / "Battle.net Launcher.exe";
  norvane::testing::write_file(exe, "");
  review_with(Json{{"installs", {{"bnet", norvane::path_to_utf8(exe)}}}});
  EXPECT_EQ(launch(Json{{"battlenet_code", ""}}), (Json{{"ok", true}, {"msg", "Abriendo KQ en Battle.net…"}}));
  ASSERT_EQ(runner_.seen.size(), 1u);
  EXPECT_EQ(runner_.seen[0].program, norvane::path_to_utf8(exe));
  // The code is appended after "launch " as it stands, so an empty one leaves the trailing space.
  EXPECT_EQ(runner_.seen[0].args, std::vector<std::string>{"--exec=launch "});
  // From here the launcher fails to start. The shell would still accept a link, so an empty opened
  // shows that none was tried.
  runner_.spawn_result = false;
  EXPECT_EQ(launch(Json::object())["ok"], false) << "a launcher that does not start is not replaced by the link";
  EXPECT_TRUE(shell_.opened.empty());
}

TEST_F(OpenTargets, AutoChoosesFromTheReviewsInstallations) {
  struct Case {
    Json installs;
    const char* platform;
  };
  // One entry under "cod" with steam set to true decides for Steam, even after a false one and
  // with a Battle.net path present. The number 1 is not true, so Battle.net stays. An empty path
  // counts as not installed, and with nothing usable, or no object at all, the answer is
  // battlenet.
  const Case cases[] = {
      {nullptr, "battlenet"},
      {Json::array(), "battlenet"},
      {Json{{"cod", {{{"steam", false}}, {{"steam", true}}}}, {"bnet", "C:\\bnet.exe"}}, "steam"},
      {Json{{"cod", {{{"steam", 1}}}}, {"bnet", "C:\\bnet.exe"}}, "battlenet"},
      {Json{{"bnet", ""}, {"steam", "C:\\Steam"}}, "steam"},
      {Json{{"steam", ""}}, "battlenet"},
  };
  for (const auto& c : cases) EXPECT_EQ(launch_platform(Json::object(), c.installs), c.platform) << c.installs;
  EXPECT_EQ(launch_platform(Json{{"platform", 3}}, Json{{"steam", true}}), "steam") << "not a text: auto";
  // A text that is no known platform does not mean auto: it gives battlenet even though Steam is
  // installed here.
  EXPECT_EQ(launch_platform(Json{{"platform", "origin"}}, Json{{"steam", true}}), "battlenet");
}

// A desktop with one browser: remembers the pages handed to the default browser and the browser
// starts (none is expected: a link goes to the default browser, never to an app window).
struct LinkDesktop final : norvane::AppWindowSystem {
  std::mutex m;
  bool accept = true;
  std::vector<std::string> opened;
  // Counts browser starts. A browser is on offer and every file passes as one, so a count of zero
  // shows that the code did not choose that way.
  std::size_t started = 0;
  std::vector<norvane::BrowserCandidate> browser_candidates() override {
    return {{std::filesystem::path("C:/b/msedge.exe"), "msedge.exe"}};
  }
  bool is_browser_file(const std::filesystem::path&) override { return true; }
  bool start_browser(const std::filesystem::path&, const std::vector<std::string>&) override {
    std::lock_guard l(m);
    ++started;
    return accept;
  }
  bool open_default(const std::string& target) override {
    std::lock_guard l(m);
    opened.push_back(target);
    return accept;
  }
};

TEST(OpenLinks, ThroughTheDefaultBrowser) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  LinkDesktop desktop;
  norvane::set_app_window_system_for_tests(&desktop);
  auto ctx = testing::make_context();
  // Registers just this module's routes, so the replies below come from its handler through the
  // normal request path.
  ctx->routes = testing::registry_with_modules({attach_opentargets});
  auto post = [&](const char* body) { return handle_request(testing::post("/api/open", body), *ctx).body; };
  EXPECT_EQ(post(R"({"what":"news"})"), R"({"ok":true})");
  EXPECT_EQ(post(R"({"what":"mail"})"), R"({"ok":true})");
  EXPECT_EQ(post(R"({"what":"donate"})"), R"({"ok":true})") << "the manual's donation page";
  desktop.accept = false;
  EXPECT_EQ(post(R"({"what":"site"})"), R"({"ok":false})") << "the shell refused";
  // Four requests give four targets in order. "site" is among them because the desktop records
  // before it refuses, and the donation address is taken from the manual.
  EXPECT_EQ(desktop.opened, (std::vector<std::string>{*open_link_for("news"), *open_link_for("mail"), manual_donate_url(),
                                                      *open_link_for("site")}));
  EXPECT_TRUE(desktop.opened[0].ends_with("/changelog.html"));
  EXPECT_EQ(desktop.started, 0u);
}

// Over HTTP a "what" that is no text or no known word gives a plain ok false without a message,
// and an extra "target" field does not change that.
TEST(OpenLinks, KnownWordsOnly) {
  auto ctx = testing::make_context();
  ctx->routes = testing::registry_with_modules({attach_opentargets});
  struct Case { const char* body; const char* reply; };
  const Case cases[] = {
      {R"({"what":5})", R"({"ok":false})"},
      {R"({"what":"other","target":"x"})", R"({"ok":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(handle_request(testing::post("/api/open", c.body), *ctx).body, c.reply) << c.body;
  // Confirms that each word has a link before the lines below look into the optional, which would
  // be undefined for an empty one.
  for (const char* what : {"ai", "site", "news", "mail", "paypal", "brantel"}) EXPECT_TRUE(open_link_for(what)) << what;
  EXPECT_FALSE(open_link_for("donate")) << "the donation link comes from the manual";
  EXPECT_TRUE(open_link_for("ai")->ends_with("/ayuda/"));
  EXPECT_TRUE(open_link_for("site")->ends_with("/descargar.html"));
  EXPECT_TRUE(open_link_for("news")->ends_with("/changelog.html"));
  EXPECT_TRUE(open_link_for("mail")->starts_with("mailto:"));
}

}  // namespace
}  // namespace tervalune
