// The platform core on the headless backend: services, shared state, window builds and the shared
// profile, event delivery and close decisions, the focus rule, new-window requests and menus.
#include <algorithm>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform_test_support.hpp"

using platform_test::JournalService;
using platform_test::PlatformTest;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Builds a window on index.html and hands the Result back unasserted, so that tests can inspect
// refusals too. A null handler is not passed on: the window then has no new-window handler at all,
// which is a different case from one that denies.
uvanto::Result<uvanto::Window> build_window(uvanto::AppHandle app, const std::string& label,
                                            uvanto::NewWindowHandler handler = nullptr) {
  uvanto::WindowBuilder builder(app, label, uvanto::WindowUrl::app("index.html"));
  if (handler) builder.set_new_window_handler(std::move(handler));
  return builder.build();
}

struct Counter {
  int value = 0;
};

}  // namespace

// ------------------------------------------------------------------------------------ services

TEST_F(PlatformTest, BuilderSetsUpServicesInOrderAndStopsAtTheFirstRefusal) {
  // The services keep a pointer to this vector, so it is declared before the builder and the app
  // and destroyed after them.
  std::vector<std::string> journal;
  uvanto::Builder builder;
  builder.plugin(std::make_unique<JournalService>("first", &journal))
      .plugin(std::make_unique<JournalService>("second", &journal, "no socket"))
      .plugin(std::make_unique<JournalService>("third", &journal));
  auto runtime = std::make_shared<uvanto::headless::HeadlessRuntime>();
  auto app = std::move(builder).build(platform_test::make_context(), runtime);

  ASSERT_FALSE(app.ok());
  EXPECT_EQ(app.error().message, "failed to initialize plugin `second`: no socket");
  // The refused service has its own entry because its init did run; the missing "init third" shows
  // that setup stopped there.
  EXPECT_THAT(journal, ElementsAre("init first", "init second"));
}

TEST_F(PlatformTest, AddPluginAtRunTimeKeepsARefusedServiceOut) {
  std::vector<std::string> journal;
  uvanto::Builder builder;
  builder.plugin(std::make_unique<JournalService>("early", &journal));
  auto app = build(std::move(builder)).handle();

  // An empty optional means success here. The late service joins the list behind the early one,
  // while the refused one is reported through the returned error and never appears in
  // plugin_names().
  EXPECT_EQ(app.add_plugin(std::make_unique<JournalService>("late", &journal)), std::nullopt);
  auto refused = app.add_plugin(std::make_unique<JournalService>("log", &journal, "unknown path"));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->message, "failed to initialize plugin `log`: unknown path");
  EXPECT_THAT(app.plugin_names(), ElementsAre("early", "late"));
}

// ---------------------------------------------------------------------------------------- state

TEST_F(PlatformTest, RegisterStateKeepsTheFirstObjectOfAType) {
  auto app = build().handle();
  // lookup_state gives null for a type that is not registered, whereas state<T>() ends the
  // process, so lookup_state is the form to use when the state may be absent.
  EXPECT_EQ(app.lookup_state<Counter>(), nullptr);

  EXPECT_TRUE(app.register_state(Counter{1}));
  // state() refers to the stored object itself, so this write changes the slot from 1 to 5.
  // Reading 5 further down rules out both other outcomes: 9 would mean the second registration
  // replaced the object, and 1 would mean the write went to a copy.
  app.state<Counter>().value = 5;
  EXPECT_FALSE(app.register_state(Counter{9}));

  ASSERT_NE(app.lookup_state<Counter>(), nullptr);
  EXPECT_EQ(app.lookup_state<Counter>()->value, 5);
  // Another type is another slot.
  EXPECT_TRUE(app.register_state(std::string("text")));
  EXPECT_EQ(*app.lookup_state<std::string>(), "text");
}

namespace probe_ns {
// Has a named namespace of its own so that the fatal message can be matched on the qualified name.
struct Unregistered {};
}  // namespace probe_ns

TEST_F(PlatformTest, StateOfAnUnregisteredTypeIsAFatalStopNamingTheType) {
  auto app = build().handle();
  // The statement runs in a child process, so the fatal stop does not take the test run with it.
  // The matcher is applied to what the child wrote to stderr.
  EXPECT_EXIT((void)app.state<probe_ns::Unregistered>(), testing::ExitedWithCode(101),
              HasSubstr("probe_ns::Unregistered"));
}

// -------------------------------------------------------------------------------- window builds

TEST_F(PlatformTest, AWindowLabelIsUniqueAmongOpenWindows) {
  auto app = build().handle();
  ASSERT_TRUE(build_window(app, "main").ok());
  auto second = build_window(app, "main");
  ASSERT_FALSE(second.ok());
  EXPECT_THAT(second.error().message, HasSubstr("main"));
  // Two builds but one native create call: the duplicate label is refused before the runtime is
  // asked for a window.
  EXPECT_EQ(platform_test::filter(runtime().calls(), "create").size(), 1u);
  // Once the first is gone the label is free again.
  ASSERT_EQ(app.find_window("main")->destroy(), std::nullopt);
  EXPECT_TRUE(build_window(app, "main").ok());
}

TEST_F(PlatformTest, TheProfileFolderIsCreatedWithItsParentsAndSharedByEveryWindow) {
  // Neither level below the data home is made by the test, so the build has to create the parents
  // as well as the profile folder. The variable is set before the app is built, and the final
  // argument 1 replaces a value that is already there.
  auto nested = data_home_ / "deep" / "er";
  setenv("XDG_DATA_HOME", nested.c_str(), 1);
  auto app = build().handle();

  auto main = build_window(app, "main");
  ASSERT_TRUE(main.ok());
  EXPECT_TRUE(std::filesystem::is_directory(nested / "pt.tavolix.desktop"));
  ASSERT_TRUE(build_window(app, "window-0").ok());

  // One engine environment per run, rooted in the identifier's folder, given to both windows.
  ASSERT_EQ(runtime().environments_created(), 1);
  EXPECT_EQ(runtime().environment_folders()[0], nested / "pt.tavolix.desktop");
  // Checked first because two null environments would also compare equal on the next line.
  EXPECT_TRUE(runtime().window("main")->spec.environment);
  EXPECT_EQ(runtime().window("main")->spec.environment, runtime().window("window-0")->spec.environment);
}

TEST_F(PlatformTest, AProfileFolderThatCannotBeCreatedFailsTheBuild) {
  // A plain file where the folder should be.
  std::ofstream(profile_dir()) << "in the way";
  auto app = build().handle();

  auto window = build_window(app, "main");
  ASSERT_FALSE(window.ok());
  EXPECT_FALSE(window.error().message.empty());
  // The runtime and the app handle are checked separately: a failed build may leave neither a
  // native window nor an entry that would keep the label taken.
  EXPECT_TRUE(runtime().live_labels().empty());
  EXPECT_FALSE(app.find_window("main").has_value());
}

TEST_F(PlatformTest, WithoutAKnownDataFolderTheEngineUsesItsDefaultPlace) {
  // Both variables have to go, because the usual XDG rule falls back from XDG_DATA_HOME to a
  // folder under HOME. The environment is still created once, and an empty path tells it that no
  // folder was chosen.
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  auto app = build().handle();
  ASSERT_TRUE(build_window(app, "main").ok());
  ASSERT_EQ(runtime().environments_created(), 1);
  EXPECT_EQ(runtime().environment_folders()[0], std::filesystem::path());
}

TEST_F(PlatformTest, AFailedNativeBuildLeavesNoWindowBehind) {
  std::vector<std::string> journal;
  uvanto::Builder builder;
  builder.plugin(std::make_unique<JournalService>("tracker", &journal));
  auto app = build(std::move(builder)).handle();
  // Arms a failure for one build only. The second build with the same label therefore succeeds,
  // which also shows that the failed attempt did not keep the label.
  runtime().fail_next_window("engine refused");

  auto window = build_window(app, "main");
  ASSERT_FALSE(window.ok());
  EXPECT_EQ(window.error().message, "engine refused");
  EXPECT_FALSE(app.find_window("main").has_value());
  // The service hears of no window for the failed build; its window-created entry appears only
  // after the retry.
  EXPECT_THAT(journal, ElementsAre("init tracker"));
  ASSERT_TRUE(build_window(app, "main").ok());
  EXPECT_THAT(journal, ElementsAre("init tracker", "window-created tracker main"));
}

// --------------------------------------------------------------------------- events and closing

TEST_F(PlatformTest, EveryHandlerSeesTheCloseAndOneCancelKeepsTheWindow) {
  auto app = build().handle();
  auto window = build_window(app, "main").value();
  std::vector<std::string> seen;
  window.watch_events([&](const uvanto::WindowEvent& e) {
    if (e.is_close_requested()) seen.push_back("a close");
  });
  // The middle handler cancels so that both sides can be observed: delivery goes on to the third
  // handler, and that handler already sees the cancelled flag, since all three look at the same
  // close decision. Handlers run in the order they were added.
  window.watch_events([&](const uvanto::WindowEvent& e) {
    if (e.is_close_requested()) {
      seen.push_back("b close (cancels)");
      e.cancel_close();
    }
  });
  window.watch_events([&](const uvanto::WindowEvent& e) {
    if (e.is_close_requested()) seen.push_back(std::string("c close, cancelled so far: ") + (e.close_cancelled() ? "yes" : "no"));
  });

  runtime().fire_close_request("main");
  EXPECT_THAT(seen, ElementsAre("a close", "b close (cancels)", "c close, cancelled so far: yes"));
  EXPECT_TRUE(app.find_window("main").has_value());
  EXPECT_TRUE(platform_test::filter(runtime().calls(), "destroy").empty());
}

TEST_F(PlatformTest, AnUncancelledCloseDestroysTheWindowAndDeliversDestroyed) {
  auto app = build().handle();
  ASSERT_TRUE(build_window(app, "main").ok());
  auto station = build_window(app, "window-0").value();
  std::vector<uvanto::WindowEventKind> kinds;
  station.watch_events([&](const uvanto::WindowEvent& e) { kinds.push_back(e.kind()); });
  station.watch_events([&](const uvanto::WindowEvent&) {});

  runtime().fire_moved("window-0", {10, 20});
  runtime().fire_resized("window-0", {900, 700});
  EXPECT_EQ(station.outer_position().value(), (uvanto::PhysicalPosition{10, 20}));
  // The close request is delivered first, and as no handler cancels it the window is destroyed and
  // Destroyed follows. All of this happens before close() returns, because the loop is not run in
  // this test.
  station.close();

  EXPECT_THAT(kinds, ElementsAre(uvanto::WindowEventKind::Moved, uvanto::WindowEventKind::Resized,
                                 uvanto::WindowEventKind::CloseRequested, uvanto::WindowEventKind::Destroyed));
  EXPECT_FALSE(app.find_window("window-0").has_value());
  EXPECT_FALSE(station.show() == std::nullopt);  // operations on a gone window are errors
  EXPECT_THAT(runtime().live_labels(), ElementsAre("main"));
}

// ------------------------------------------------------------------------------------ focus rule

struct FocusCase {
  const char* name;
  bool visible;
  bool minimized;
  bool foreground;
  // True only for a window that is visible, not minimized and not already in front; one failing
  // condition is enough to suppress the native call.
  bool focus_call_expected;
};

class FocusRuleTest : public PlatformTest, public testing::WithParamInterface<FocusCase> {};

TEST_P(FocusRuleTest, FocusActsOnlyOnAVisibleRestoredBackgroundWindow) {
  const FocusCase& c = GetParam();
  auto app = build().handle();
  auto main = build_window(app, "main").value();
  ASSERT_TRUE(build_window(app, "other").ok());  // built last, so it is in front
  if (c.foreground) runtime().set_foreground("main");
  if (c.minimized) main.minimize();
  if (!c.visible) main.hide();
  // Counted after the arrangement above, so the difference holds only the calls made by focus()
  // itself.
  auto before = platform_test::filter(runtime().calls(), "focus main").size();

  // Skipping the native call is not an error: focus() reports success in all five cases, so the
  // call count is what tells them apart.
  EXPECT_EQ(main.focus(), std::nullopt);
  auto after = platform_test::filter(runtime().calls(), "focus main").size();
  EXPECT_EQ(after - before, c.focus_call_expected ? 1u : 0u) << c.name;
  if (c.focus_call_expected) {
    EXPECT_TRUE(main.is_focused().value());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FocusRuleTest,
                         testing::Values(FocusCase{"background", true, false, false, true},
                                         FocusCase{"already in front", true, false, true, false},
                                         FocusCase{"hidden", false, false, false, false},
                                         FocusCase{"minimized", true, true, false, false},
                                         FocusCase{"hidden and minimized", false, true, false, false}),
                         [](const testing::TestParamInfo<FocusCase>& param_info) {
                           std::string name = param_info.param.name;
                           // GoogleTest does not accept spaces in parameter names, so "already in
                           // front" becomes "already_in_front".
                           for (char& ch : name) {
                             if (ch == ' ') ch = '_';
                           }
                           return name;
                         });

// --------------------------------------------------------------------------- new-window requests

TEST_F(PlatformTest, NewWindowRequestsReachOnlyAnOpenerWithAHandlerAndOnlyWithAnAbsoluteUrl) {
  auto app = build().handle();
  std::vector<std::string> urls;
  std::optional<uvanto::NewWindowFeatures> last;
  auto handler = [&](const uvanto::WebUrl& url, uvanto::NewWindowFeatures features) {
    // Records the full address and the path together: the path must lose "?x=1#y" while the
    // address keeps it.
    urls.push_back(url.href() + " | " + url.path());
    last = features;
    return uvanto::NewWindowResponse::deny();
  };
  ASSERT_TRUE(build_window(app, "main", handler).ok());
  ASSERT_TRUE(build_window(app, "window-0").ok());

  uvanto::NewWindowFeatures features;
  features.size = uvanto::LogicalSize{640, 480};
  features.position = uvanto::LogicalPosition{5, 6};
  auto answer = runtime().fire_new_window_request("main", "https://tavolix.pt/r/1/kds/kitchen?x=1#y", features);
  EXPECT_EQ(answer.kind(), uvanto::NewWindowResponse::Kind::Deny);
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0], "https://tavolix.pt/r/1/kds/kitchen?x=1#y | /r/1/kds/kitchen");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->size, (uvanto::LogicalSize{640, 480}));
  EXPECT_EQ(last->position, (uvanto::LogicalPosition{5, 6}));
  // The opener's environment travels with the request.
  EXPECT_EQ(last->opener_environment, runtime().window("main")->spec.environment);

  // Not an absolute URL: denied before the handler.
  EXPECT_EQ(runtime().fire_new_window_request("main", "/relative/path").kind(), uvanto::NewWindowResponse::Kind::Deny);
  // A window without a handler opens nothing.
  EXPECT_EQ(runtime().fire_new_window_request("window-0", "https://tavolix.pt/x").kind(),
            uvanto::NewWindowResponse::Kind::Deny);
  // All three requests were answered with Deny, so the answers alone cannot show who denied. The
  // count staying at 1 proves that only the first request reached the handler.
  EXPECT_EQ(urls.size(), 1u);
}

TEST_F(PlatformTest, AHandlerCanBuildTheNewWindowInTheOpenersEnvironment) {
  auto app = build().handle();
  // The app handle is captured by value, so the handler does not depend on a local of this test.
  // The window is built inside the request, and the response carries it back to the opener; a
  // failed build turns into a denial.
  auto handler = [app](const uvanto::WebUrl& url, uvanto::NewWindowFeatures features) {
    uvanto::WindowBuilder builder(app, "window-0", uvanto::WindowUrl::external(url.href()));
    builder.environment(features.opener_environment);
    auto built = builder.build();
    return built.ok() ? uvanto::NewWindowResponse::create(built.value()) : uvanto::NewWindowResponse::deny();
  };
  ASSERT_TRUE(build_window(app, "main", handler).ok());
  auto answer = runtime().fire_new_window_request("main", "https://tavolix.pt/pos");
  ASSERT_EQ(answer.kind(), uvanto::NewWindowResponse::Kind::Create);
  EXPECT_EQ(answer.window()->label(), "window-0");
  EXPECT_EQ(runtime().window("window-0")->spec.url, uvanto::WindowUrl::external("https://tavolix.pt/pos"));
  EXPECT_EQ(runtime().window("window-0")->spec.environment, runtime().window("main")->spec.environment);
}

// ----------------------------------------------------------------------------------------- menus

TEST_F(PlatformTest, TheAppMenuGoesToEveryWindowWithoutAMenuOfItsOwnNowAndLater) {
  auto app = build().handle();
  ASSERT_TRUE(build_window(app, "main").ok());
  auto own = app.make_menu({app.make_menu_item("own-item", "Own").value()}).value();
  uvanto::WindowBuilder with_menu(app, "has-own", uvanto::WindowUrl::app("index.html"));
  with_menu.menu(own);
  ASSERT_TRUE(with_menu.build().ok());

  auto quit = app.make_quit_item().value();
  EXPECT_EQ(quit.kind(), uvanto::MenuItemKind::Quit);
  EXPECT_EQ(quit.text(), "Quit");
  auto submenu = app.make_submenu("Tavolix").value();
  ASSERT_EQ(submenu.append(quit), std::nullopt);
  auto menu = app.make_menu({submenu}).value();

  auto previous = app.install_app_menu(menu);
  // The outer result says whether the install worked and the inner optional holds the menu it
  // replaced. The first install is thus a success with nothing inside, and the second one hands
  // back the first menu.
  ASSERT_TRUE(previous.ok());
  EXPECT_FALSE(previous.value().has_value());
  EXPECT_EQ(runtime().window("main")->menu, menu);
  EXPECT_EQ(runtime().window("has-own")->menu, own);

  // Built after the install, so this window gets the application menu from its own build and not
  // from the install pass.
  ASSERT_TRUE(build_window(app, "window-0").ok());
  EXPECT_EQ(runtime().window("window-0")->menu, menu);

  auto replacement = app.make_menu({}).value();
  auto second = app.install_app_menu(replacement);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value(), menu);
  EXPECT_EQ(runtime().window("main")->menu, replacement);
}

// A window that refuses the new application menu part-way leaves every window, and app_menu(), with
// what they had: those switched before it are switched back.
class RefusedAppMenu : public PlatformTest, public testing::WithParamInterface<bool> {};

TEST_P(RefusedAppMenu, IsNotInstalledAnywhere) {
  const bool had_menu = GetParam();
  auto app = build().handle();
  // The windows without a menu of their own. The one that will refuse has been built between the
  // other two, and "has-own" must stay untouched throughout.
  const std::vector<std::string> shared = {"main", "second", "third"};
  ASSERT_TRUE(build_window(app, "main").ok());
  auto own = app.make_menu({app.make_menu_item("own-item", "Own").value()}).value();
  uvanto::WindowBuilder with_menu(app, "has-own", uvanto::WindowUrl::app("index.html"));
  with_menu.menu(own);
  ASSERT_TRUE(with_menu.build().ok());
  ASSERT_TRUE(build_window(app, "second").ok());
  ASSERT_TRUE(build_window(app, "third").ok());

  std::optional<uvanto::Menu> before;
  if (had_menu) {
    before = app.make_menu({app.make_menu_item("old-item", "Old").value()}).value();
    ASSERT_TRUE(app.install_app_menu(*before).ok());
  }
  // Armed only after the old menu is in place; armed earlier, it would make that install fail
  // instead of the one under test.
  runtime().fail_menu("second", "the window refused its menu bar");
  auto next = app.make_menu({app.make_menu_item("new-item", "New").value()}).value();

  auto installed = app.install_app_menu(next);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().message, "the window refused its menu bar");
  // Both parameter values share these comparisons: before is empty when there was no menu, so
  // going back then means having no menu again.
  EXPECT_EQ(app.app_menu(), before);
  for (const auto& label : shared) {
    SCOPED_TRACE(label);
    EXPECT_EQ(runtime().window(label)->menu, before);
    // The app's own record of the window's menu is checked beside the native one, since a rollback
    // of just one of them would leave the two in disagreement.
    auto shown = app.window_menu(label);
    ASSERT_TRUE(shown.ok());
    EXPECT_EQ(shown.value(), before);
  }
  EXPECT_EQ(runtime().window("has-own")->menu, own);
  EXPECT_EQ(app.window_menu("has-own").value(), own);
}

INSTANTIATE_TEST_SUITE_P(PlatformTest, RefusedAppMenu, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                           return param.param ? std::string("OverAnAppMenu") : std::string("OverNone");
                         });

TEST_F(PlatformTest, OnlySubmenusHoldItems) {
  auto app = build().handle();
  auto item = app.make_menu_item("a", "A").value();
  EXPECT_TRUE(item.append(app.make_menu_item("b", "B").value()).has_value());
  auto submenu = app.make_submenu("S").value();
  // A submenu inside itself would make the menu tree endless, so this append must return an error
  // although the target is a submenu.
  EXPECT_TRUE(submenu.append(submenu).has_value());
}

TEST_F(PlatformTest, MenuEventsReachEveryMenuHandler) {
  auto app = build().handle();
  std::vector<std::string> seen;
  app.on_menu_event([&](uvanto::AppHandle&, const uvanto::MenuEvent& e) { seen.push_back("1:" + e.id); });
  app.on_menu_event([&](uvanto::AppHandle&, const uvanto::MenuEvent& e) { seen.push_back("2:" + e.id); });
  // The item belongs to no menu. Its event still reaches both handlers, in the order they were
  // added, so a handler has to tell items apart by id.
  runtime().choose_menu_item(app.make_menu_item("tray-show", "Mostrar Tavolix").value());
  EXPECT_THAT(seen, ElementsAre("1:tray-show", "2:tray-show"));
}

TEST_F(PlatformTest, OperationsFromAnotherThreadAreHandedToTheLoop) {
  auto owner = build();
  auto app = owner.handle();
  auto main = build_window(app, "main").value();
  // Starts out as an error, so an empty value afterwards proves that the call on the other thread
  // really returned success.
  std::optional<uvanto::Error> answer = uvanto::Error{"unset"};
  // The thread is joined before the loop runs, so hide() must return without waiting for it. Off
  // the loop thread, success therefore means the operation was handed over, not that it was
  // carried out.
  std::thread([&] { answer = main.hide(); }).join();
  EXPECT_EQ(answer, std::nullopt);
  // Nothing happened yet: the loop has not run.
  EXPECT_TRUE(runtime().window("main")->status.visible);
  runtime().script([&] { app.exit_app(0); });
  owner.run_return();
  // The handed-over hide ran on the loop, before the exit request that was posted after it.
  const auto& calls = runtime().calls();
  auto hide = std::find(calls.begin(), calls.end(), "hide main");
  auto quit = std::find(calls.begin(), calls.end(), "quit 0");
  ASSERT_NE(hide, calls.end());
  ASSERT_NE(quit, calls.end());
  EXPECT_LT(hide, quit);
}

// ---------------------------------------------------------------------------------- window icon

TEST(WindowIcon, OnlyPixelsThatMakeTheImageBecomeANativeIcon) {
  // Each row breaks one rule of the conversion. RGBA takes 4 bytes a pixel, so 32 x 32 needs 4096
  // bytes: 4095 leaves a partial pixel, and 32 * 31 * 4 = 3968 bytes give 992 pixels instead of
  // 1024. The 0 x 0 row needs the check for zero sides, because 0 bytes would otherwise match 0
  // pixels.
  struct Case {
    std::size_t bytes;
    std::uint32_t width;
    std::uint32_t height;
    const char* refusal;  // nullptr: converts
  } cases[] = {
      {32 * 32 * 4, 32, 32, nullptr},
      {4, 1, 1, nullptr},
      {0, 0, 0, "invalid icon: its width and height must not be 0 (0 x 0)"},
      {32 * 4, 32, 0, "invalid icon: its width and height must not be 0 (32 x 0)"},
      {32 * 32 * 4 - 1, 32, 32, "invalid icon: 4095 bytes are not a whole number of RGBA pixels"},
      {32 * 31 * 4, 32, 32, "invalid icon: 992 pixels do not make 32 x 32"},
      {32 * 33 * 4, 32, 32, "invalid icon: 1056 pixels do not make 32 x 32"},
  };
  for (const auto& c : cases) {
    auto image = uvanto::Image::owned(std::vector<std::uint8_t>(c.bytes, 0x7F), c.width, c.height);
    auto refusal = uvanto::icon_conversion_error(image);
    if (c.refusal == nullptr) {
      // GoogleTest evaluates the streamed text only when the expectation fails, that is when
      // refusal holds a value, so the dereference is not reached with an empty optional.
      EXPECT_FALSE(refusal.has_value()) << c.bytes << " bytes, " << c.width << " x " << c.height << ": " << *refusal;
    } else {
      // An unexpected conversion shows up as the word "converts" in the mismatch instead of an
      // empty optional.
      EXPECT_EQ(refusal.value_or("converts"), c.refusal);
    }
  }
}

TEST_F(PlatformTest, AWindowBuildFailsWhenTheDefaultIconCannotBecomeANativeIcon) {
  auto context = platform_test::make_context();
  // One row short: 992 pixels for a 32 x 32 image. The app itself still builds with this icon; the
  // refusal comes when a window is built.
  context->default_window_icon = uvanto::Image::owned(std::vector<std::uint8_t>(32 * 31 * 4, 0xFF), 32, 32);
  auto runtime = std::make_shared<uvanto::headless::HeadlessRuntime>();
  auto app = uvanto::Builder().build(context, runtime);
  ASSERT_TRUE(app.ok());
  auto window = build_window(app->handle(), "main");
  ASSERT_FALSE(window.ok());
  EXPECT_EQ(window.error().message, "invalid icon: 992 pixels do not make 32 x 32");
  EXPECT_TRUE(runtime->live_labels().empty()) << "no native window was made";
}
