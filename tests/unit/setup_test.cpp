// The setup hook on the headless backend: the order of its steps, which failures end it, which are
// ignored, and the fatal stop that a failed hook becomes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_lib.hpp"
#include "keep_awake.hpp"
#include "platform_test_support.hpp"

using platform_test::PlatformTest;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

class SetupTest : public PlatformTest {
 protected:
  uvanto::AppHandle app(const std::string& package_name = "Tavolix") {
    app_.emplace(build({}, package_name));
    return app_->handle();
  }

  // An application whose every window has a page listening for "app-ready" (handler 7) from the
  // moment the window exists, which no real page can: it shows when and whether the event is sent.
  uvanto::AppHandle app_with_listener() {
    uvanto::Builder builder;
    builder.plugin(std::make_unique<platform_test::EarlyListener>("app-ready", 7));
    app_.emplace(build(std::move(builder)));
    return app_->handle();
  }

  std::filesystem::path log_file() const { return profile_dir() / "logs" / "Tavolix.log"; }

  std::optional<uvanto::App> app_;
};

}  // namespace

TEST_F(SetupTest, ANormalPassRunsEveryStepInOrder) {
  auto handle = app_with_listener();
  testing::internal::CaptureStdout();
  auto result = app_lib::setup_desktop(handle);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(result, std::nullopt) << result->message;

  // Services 1, 3, 4 in this order.
  EXPECT_THAT(handle.plugin_names(), ElementsAre("early-listener", "log", "updater", "process"));
  // 2: the start line, first line of the file, and on standard output too.
  auto lines = platform_test::read_file(log_file());
  EXPECT_THAT(lines.substr(0, lines.find('\n')), HasSubstr("Tavolix desktop 0.3.3 a arrancar"));
  EXPECT_THAT(lines.substr(0, lines.find('\n')), HasSubstr("INFO"));
  EXPECT_THAT(lines.substr(0, lines.find('\n')), HasSubstr("app_lib"));
  EXPECT_THAT(out, HasSubstr("Tavolix desktop 0.3.3 a arrancar"));
  // 5: the keep-awake manager, empty.
  auto* manager = handle.lookup_state<app_lib::KeepAwakeManager>();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->holders(), 0u);
  // 7, 10, 12, 13: main window, the application menu attached to it, the tray, then "app-ready" with
  // null, last, to the one page that listened.
  auto calls = runtime().calls();
  auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  ASSERT_LT(at("create main"), static_cast<long>(calls.size()));
  EXPECT_LT(at("create main"), at("menu-attach main"));
  ASSERT_EQ(platform_test::filter(calls, "tray-create").size(), 1u);
  EXPECT_LT(at("menu-attach main"), at(platform_test::filter(calls, "tray-create")[0]));
  EXPECT_LT(at(platform_test::filter(calls, "tray-create")[0]), at("eval main"));
  EXPECT_EQ(calls.back(), "eval main");
  EXPECT_THAT(runtime().window("main")->evaluated,
              ElementsAre(R"(window.__UVANTO_HOST__.dispatchEvent({"event":"app-ready","payload":null},[7]);)"));
  // The application menu: one submenu "Tavolix" holding the predefined quit entry.
  const auto& menu = runtime().window("main")->menu;
  ASSERT_TRUE(menu.has_value());
  ASSERT_EQ(menu->items().size(), 1u);
  EXPECT_EQ(menu->items()[0].text(), "Tavolix");
  ASSERT_EQ(menu->items()[0].items().size(), 1u);
  EXPECT_EQ(menu->items()[0].items()[0].kind(), uvanto::MenuItemKind::Quit);
  // 9: close-to-hide is attached.
  runtime().fire_close_request("main");
  EXPECT_FALSE(handle.find_window("main")->is_visible().value());
}

TEST_F(SetupTest, TheStartLineIsTheSameWhateverTheConfiguredNames) {
  auto handle = app("Tavolix POS");
  testing::internal::CaptureStdout();
  ASSERT_EQ(app_lib::setup_desktop(handle), std::nullopt);
  testing::internal::GetCapturedStdout();
  // The package name only names the log file and picks the page.
  auto lines = platform_test::read_file(profile_dir() / "logs" / "Tavolix POS.log");
  EXPECT_THAT(lines, HasSubstr("Tavolix desktop 0.3.3 a arrancar"));
  EXPECT_EQ(runtime().window("main")->spec.title, "Tavolix POS");
}

TEST_F(SetupTest, AKeepAwakeManagerAlreadyRegisteredStaysWithItsCounts) {
  auto handle = app();
  auto first = std::make_shared<app_lib::KeepAwakeManager>(
      [](const uvanto::KeepAwakeOptions&, const uvanto::KeepAwakeAnswer& answer) {
        answer(uvanto::Error{"refused in the test"});
      });
  testing::internal::CaptureStdout();
  first->acquire();
  ASSERT_TRUE(handle.register_state(first));
  ASSERT_EQ(app_lib::setup_desktop(handle), std::nullopt);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(handle.lookup_state<app_lib::KeepAwakeManager>(), first.get());
  EXPECT_EQ(first->holders(), 1u);
}

TEST_F(SetupTest, ALogFolderThatCannotBeCreatedEndsThePassBeforeAnythingElse) {
  std::filesystem::create_directories(data_home_);
  std::ofstream(profile_dir()) << "a file where the folder should be";
  auto handle = app();

  auto result = app_lib::setup_desktop(handle);
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(result->message, StartsWith("failed to initialize plugin `log`: "));
  EXPECT_GT(result->message.size(), std::string("failed to initialize plugin `log`: ").size());
  EXPECT_TRUE(handle.plugin_names().empty());
  EXPECT_EQ(handle.lookup_state<app_lib::KeepAwakeManager>(), nullptr);
  EXPECT_TRUE(runtime().live_labels().empty());
}

TEST_F(SetupTest, AMainWindowThatCannotBeBuiltEndsThePassWithItsErrorUnchanged) {
  auto handle = app();
  runtime().fail_next_window("Could not find the webview runtime, make sure it is installed");
  testing::internal::CaptureStdout();
  auto result = app_lib::setup_desktop(handle);
  testing::internal::GetCapturedStdout();

  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->message, "Could not find the webview runtime, make sure it is installed");
  // Earlier steps stay done; later ones never ran.
  EXPECT_THAT(handle.plugin_names(), ElementsAre("log", "updater", "process"));
  EXPECT_NE(handle.lookup_state<app_lib::KeepAwakeManager>(), nullptr);
  EXPECT_FALSE(handle.app_menu().has_value());
  // No record of the failure in the log: only the start line.
  auto lines = platform_test::read_file(log_file());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
}

TEST_F(SetupTest, ALoggerAlreadyInPlaceFailsTheLogStep) {
  ASSERT_EQ(uvanto::log::install(uvanto::log::Settings{}, platform_test::kIdentifier, "Other"), std::nullopt);
  auto handle = app();
  auto result = app_lib::setup_desktop(handle);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->message,
            "failed to initialize plugin `log`: attempted to set a logger after the logging system was already "
            "initialized");
}

TEST_F(SetupTest, AFailedSetupStopsTheProgramWithTheFullMessageAndNoWindow) {
  std::ofstream(profile_dir()) << "a file where the folder should be";
  auto runtime = std::make_shared<uvanto::headless::HeadlessRuntime>();
  auto built = app_lib::make_builder().build(platform_test::make_context(), runtime);
  ASSERT_TRUE(built.ok());
  EXPECT_EXIT(
      {
        built.value().run_return();
        std::fprintf(stderr, "windows: %zu\n", runtime->live_labels().size());
        std::exit(0);
      },
      testing::ExitedWithCode(101),
      testing::AllOf(HasSubstr("Failed to setup app: error encountered during setup hook: failed to initialize "
                               "plugin `log`: "),
                     testing::Not(HasSubstr("windows:"))));
  EXPECT_TRUE(runtime->live_labels().empty());
}

TEST_F(SetupTest, TheBuilderRegistersTheGuardTheWindowStateAndNotificationServicesAndTheSetupHook) {
  auto runtime = std::make_shared<uvanto::headless::HeadlessRuntime>();
  auto built = app_lib::make_builder().build(platform_test::make_context(), runtime);
  ASSERT_TRUE(built.ok());
  EXPECT_THAT(built.value().handle().plugin_names(), ElementsAre("single-instance", "window-state", "notification"));
  // The hook is installed: running the loop builds the main window.
  runtime->script([h = built.value().handle()]() mutable { h.exit_app(0); });
  testing::internal::CaptureStdout();
  EXPECT_EQ(built.value().run_return(), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(runtime->window("main"), nullptr);
}

TEST_F(SetupTest, TheSavedPlacementIsAppliedWhileTheMainWindowIsBuiltAndOnceMoreAfterIt) {
  auto file = config_home_ / platform_test::kIdentifier / ".window-state.json";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << R"({"main": {"width": 1000, "height": 700, "x": 200, "y": 100, "prev_x": 0, "prev_y": 0,
                             "maximized": false, "visible": true, "decorated": false, "fullscreen": false}})";
  auto runtime = std::make_shared<uvanto::headless::HeadlessRuntime>();
  auto built = app_lib::make_builder().build(platform_test::make_context(), runtime);
  ASSERT_TRUE(built.ok());
  runtime->script([h = built.value().handle()]() mutable { h.exit_app(0); });
  testing::internal::CaptureStdout();
  EXPECT_EQ(built.value().run_return(), 0);
  testing::internal::GetCapturedStdout();

  // Twice, the second time before the application menu (step 10).
  auto calls = runtime->calls();
  std::vector<long> moves;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i] == "position main 200,100") moves.push_back(static_cast<long>(i));
  }
  auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_LT(at("create main"), moves[0]);
  EXPECT_LT(moves[1], at("menu-attach main"));
  EXPECT_EQ(platform_test::filter(calls, "size main 1000x700").size(), 2u);
  // The exit writes what the main window was: the record as read, the window being where it was put.
  EXPECT_EQ(platform_test::read_file(file),
            "{\n  \"main\": {\n    \"width\": 1000,\n    \"height\": 700,\n    \"x\": 200,\n    \"y\": 100,\n"
            "    \"prev_x\": 0,\n    \"prev_y\": 0,\n    \"maximized\": false,\n    \"visible\": true,\n"
            "    \"decorated\": false,\n    \"fullscreen\": false\n  }\n}");
}

// On the first start the window manager places the main window after it is built: the record taken
// while it was built does not know that place, and the second restore must not move the window away
// from it. What the exit writes is where the window was placed.
TEST_F(SetupTest, TheFirstStartLeavesTheMainWindowWhereTheWindowManagerPlacesIt) {
  struct Case {
    const char* what;
    std::optional<std::string> file;
  };
  const Case cases[] = {{"no file", std::nullopt}, {"a damaged file", R"({"main": {"width": 900)"}};
  auto file = config_home_ / platform_test::kIdentifier / ".window-state.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uvanto::log::test_hooks::reset_for_testing();  // each run installs its logger
    std::filesystem::remove(file);
    if (c.file) {
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << *c.file;
    }
    auto runtime = std::make_shared<uvanto::headless::HeadlessRuntime>();
    auto built = app_lib::make_builder().build(platform_test::make_context(), runtime);
    ASSERT_TRUE(built.ok());
    // The window manager's placement arrives once the loop runs, after the setup.
    runtime->script([runtime] { runtime->fire_moved("main", {320, 140}); });
    runtime->script([h = built.value().handle()]() mutable { h.exit_app(0); });
    testing::internal::CaptureStdout();
    EXPECT_EQ(built.value().run_return(), 0);
    testing::internal::GetCapturedStdout();

    EXPECT_THAT(platform_test::filter(runtime->calls(), "position main"), testing::IsEmpty());
    EXPECT_EQ(runtime->window("main")->status.outer_position, (uvanto::PhysicalPosition{320, 140}));
    auto saved = nlohmann::json::parse(platform_test::read_file(file));
    EXPECT_EQ(saved["main"]["x"], 320);
    EXPECT_EQ(saved["main"]["y"], 140);
    EXPECT_EQ(saved["main"]["width"], 1280);
    EXPECT_EQ(saved["main"]["decorated"], false);
    built.value().handle().core()->release();
  }
}

TEST_F(SetupTest, AFailingSecondRestoreLeavesTheStartUnchangedAndUnlogged) {
  auto handle = app_with_listener();
  ASSERT_EQ(handle.add_plugin(uvanto::make_window_state_service(app_lib::window_state_settings())), std::nullopt);
  runtime().fail_op("main", uvanto::WindowOp::Show, "show refused");
  testing::internal::CaptureStdout();
  auto result = app_lib::setup_desktop(handle);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(result, std::nullopt) << result->message;
  // Both restores failed at the show; every later step ran, and the log holds the start line alone.
  EXPECT_EQ(platform_test::filter(runtime().calls(), "show main").size(), 2u);
  EXPECT_EQ(runtime().calls().back(), "eval main") << "app-ready was sent";
  auto lines = platform_test::read_file(log_file());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
}

TEST_F(SetupTest, AppReadyReachesNoListenerRegisteredAfterTheSetup) {
  uvanto::Builder builder;
  builder.setup(app_lib::setup_desktop);
  auto app = build(std::move(builder));
  auto handle = app.handle();
  // The main page starts listening once the loop runs on, as its first call would; nothing is kept
  // for late listeners.
  runtime().script([&] { ASSERT_EQ(platform_test::listen(handle, "main", "app-ready", 9), 9u); });
  runtime().script([&] { handle.exit_app(0); });
  testing::internal::CaptureStdout();
  ASSERT_EQ(app.run_return(), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_THAT(platform_test::filter(runtime().calls(), "eval"), testing::IsEmpty());
}
