// The shell's tray on the headless backend: the tray steps of setup_desktop and their failures, the
// two handlers (menu ids byte for byte, clicks of every button), and the way out through "Sair".
#include "tray.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_lib.hpp"
#include "platform_test_support.hpp"

using platform_test::PlatformTest;
using testing::ElementsAre;
using testing::HasSubstr;
using uvanto::MouseButton;
using uvanto::MouseButtonState;
using uvanto::TrayIconEvent;

namespace {

const uvanto::PhysicalRect kRect{{1896, 0}, {24, 24}};
const uvanto::PhysicalPosition kAt{1900, 10};

// Notes what `quitting` held each time a task was handed to the loop: the exit request is one.
class WatchingRuntime : public uvanto::headless::HeadlessRuntime {
 public:
  // Reads the flag before the base class gets the task, so an entry holds the state at the moment
  // of the request. Reading it after the base call could show a value that was set later.
  bool post(std::function<void()> task) override {
    quitting_at_post.push_back(app_lib::quitting.load());
    return HeadlessRuntime::post(std::move(task));
  }
  // One entry per post, in order, whatever the task was for. A test therefore notes the size first
  // and looks at what was added after that.
  std::vector<bool> quitting_at_post;
};

// Runs the application on a headless runtime that records its calls as text, so a test judges the
// tray by the order and wording of those records. A test calls start(), scripts steps for the
// loop, then runs it and reads the log.
class AppTrayTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // The flag is a global that outlives an application, so a true left by an earlier test would
    // decide this test's checks on it.
    app_lib::quitting.store(false);
  }
  void TearDown() override {
    app_lib::quitting.store(false);
    PlatformTest::TearDown();
  }

  // A fresh application whose loop runs setup_desktop first (or no setup hook at all).
  uvanto::App start(std::shared_ptr<uvanto::AppContext> context = platform_test::make_context(),
                    bool with_setup = true, std::shared_ptr<WatchingRuntime> runtime = nullptr) {
    uvanto::log::test_hooks::reset_for_testing();  // each run's setup installs its own logger
    // A caller can pass a subclass to see more. Either way the pointer keeps its WatchingRuntime
    // type, which is what makes quitting_at_post reachable from a test.
    watching_ = runtime ? runtime : std::make_shared<WatchingRuntime>();
    auto builder = with_setup ? app_lib::make_builder() : uvanto::Builder();
    // Every window's page listens for "app-ready" from the moment the window exists, which shows
    // whether and when the event is sent.
    builder.plugin(std::make_unique<platform_test::EarlyListener>("app-ready", 7));
    return build_on(watching_, std::move(builder), std::move(context));
  }

  // The one tray icon that was built (and may be gone by now).
  std::string tray_id() {
    // Works from the call log and not from the list of live trays, so it still gives the id after
    // the icon was removed. The id is what follows the prefix. With no tray or several, the result
    // is a text such as "(0 trays built)", which makes a failed lookup explain itself.
    auto created = platform_test::filter(runtime().calls(), "tray-create ");
    return created.size() == 1 ? created[0].substr(std::string("tray-create ").size())
                               : "(" + std::to_string(created.size()) + " trays built)";
  }

  // The calls on the main window since the mark.
  std::vector<std::string> main_calls_since(std::size_t mark) {
    std::vector<std::string> out;
    const auto& calls = runtime().calls();
    for (std::size_t i = mark; i < calls.size(); ++i) {
      // Window calls end with the window's label, as in "show main". Calls for the tray's menu are
      // recognised by their start instead, since they need not end in " main". An entry such as
      // "quit 0" matches neither and drops out.
      if (calls[i].ends_with(" main") || calls[i].rfind("tray-menu", 0) == 0) out.push_back(calls[i]);
    }
    return out;
  }

  // Replaced by each start(), so a test that starts several applications in a loop sees the posts
  // of the latest one.
  std::shared_ptr<WatchingRuntime> watching_;
};

// ------------------------------------------------------------------------------------ setup steps

TEST_F(AppTrayTest, SetupBuildsTheTrayAfterTheApplicationMenuAndBeforeAppReady) {
  auto app = start();
  runtime().script([h = app.handle()]() mutable { h.exit_app(0); });
  ASSERT_EQ(app.run_return(), 0);

  const auto calls = runtime().calls();
  // Gives the index of the first call with this prefix, or calls.size() when there is none. A
  // missing call thus counts as later than everything, which is why the tray's own index is
  // checked against the size before the order is compared.
  auto at = [&](const std::string& prefix) {
    return std::find_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }) -
           calls.begin();
  };
  ASSERT_LT(at("tray-create"), static_cast<long>(calls.size()));
  EXPECT_LT(at("menu-attach main"), at("tray-create"));
  EXPECT_LT(at("tray-create"), at("eval main"));
  // Also backs the order check above: without an evaluated script, "eval main" would get the index
  // past the end and pass as later than the tray.
  EXPECT_EQ(runtime().window("main")->evaluated.size(), 1u) << "app-ready, once";

  const auto* tray = runtime().tray(tray_id());
  ASSERT_NE(tray, nullptr);
  EXPECT_FALSE(tray->spec.id.empty()) << "the platform generated an id";
  EXPECT_EQ(tray->spec.tooltip, "Tavolix");
  // The left button is kept for showing the window through the click handler, while the right
  // button does that and opens the menu as well.
  EXPECT_FALSE(tray->spec.menu_on_left_click);
  EXPECT_TRUE(tray->spec.menu_on_right_click);
  ASSERT_TRUE(tray->spec.menu.has_value());
  const auto items = tray->spec.menu->items();
  ASSERT_EQ(items.size(), 2u);
  for (const auto& item : items) {
    EXPECT_EQ(item.kind(), uvanto::MenuItemKind::Normal);
    EXPECT_TRUE(item.enabled());
    EXPECT_FALSE(item.accelerator().has_value());
    EXPECT_TRUE(item.items().empty());
  }
  EXPECT_EQ(items[0].id(), "tray-show");
  EXPECT_EQ(items[0].text(), "Mostrar Tavolix");
  EXPECT_EQ(items[1].id(), "tray-quit");
  EXPECT_EQ(items[1].text(), "Sair");
  // A copy of the context's icon: equal pixels, its own bytes.
  const uvanto::Image& context_icon = app.handle().context().default_window_icon;
  ASSERT_TRUE(tray->spec.icon.present());
  EXPECT_EQ(tray->spec.icon.width(), 32u);
  EXPECT_EQ(tray->spec.icon.height(), 32u);
  EXPECT_TRUE(std::ranges::equal(tray->spec.icon.rgba(), context_icon.rgba()));
  EXPECT_NE(tray->spec.icon.rgba().data(), context_icon.rgba().data());
}

TEST_F(AppTrayTest, ATrayTheSystemRefusesEndsTheSetupWithItsErrorUnchanged) {
  auto app = start();
  auto handle = app.handle();
  // The steps before the tray, as setup_desktop runs them, then the refused icon.
  runtime().fail_next_tray("the hidden window could not be created");
  // Called directly, without running the loop, so the optional it returns can be read here. A
  // value means failure, and comparing the whole message shows that no step on the way up added
  // words of its own.
  auto result = app_lib::setup_desktop(handle);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->message, "the hidden window could not be created");
  EXPECT_TRUE(platform_test::filter(runtime().calls(), "eval").empty()) << "app-ready is not sent";
  EXPECT_TRUE(runtime().tray_ids().empty());
}

TEST_F(AppTrayTest, MenuCallsOffTheLoopThreadEndTheTraySteps) {
  auto app = start();
  auto handle = app.handle();
  // The test's own thread is not the loop's: the first menu call refuses, and nothing is built.
  std::optional<uvanto::Error> result;
  std::thread other([&] { result = app_lib::install_tray(handle); });
  // The join must come before the result is read: it orders the other thread's write before the
  // checks, and it ends the thread before the locals it captured by reference go away.
  other.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->message, "menu items are made on the event-loop thread");
  // The menu is made before the icon, so a refusal there leaves no tray call in the log.
  EXPECT_TRUE(platform_test::filter(runtime().calls(), "tray").empty());
}

TEST_F(AppTrayTest, WithoutADefaultWindowIconTheProgramStopsBeforeAnyTrayOrAppReady) {
  // Says on standard error what it was asked to do, so the stopped process still tells.
  class TellingRuntime : public WatchingRuntime {
   public:
    // A death test runs its statement in a child process, and the calls recorded there are lost to
    // the parent. Text on standard error does reach it, so each override prints before passing the
    // call on.
    std::optional<uvanto::Error> create_tray(const uvanto::TraySpec& spec) override {
      std::fputs("tray created\n", stderr);
      return WatchingRuntime::create_tray(spec);
    }
    std::optional<uvanto::Error> eval_script(const std::string& label, const std::string& script) override {
      std::fputs("evaluated\n", stderr);
      return WatchingRuntime::eval_script(label, script);
    }
  };
  auto context = platform_test::make_context();
  context->default_window_icon = uvanto::Image();
  auto app = start(context, true, std::make_shared<TellingRuntime>());
  // The pattern is anchored at both ends, so a "tray created", "evaluated" or "returned" line
  // would spoil the match. The exit code of 101 also rules out the normal way out, which ends with
  // 0.
  EXPECT_EXIT(
      {
        app.run_return();
        std::fputs("returned\n", stderr);
        std::exit(0);
      },
      testing::ExitedWithCode(101), "^the application context has no default window icon for the tray icon\n$");
}

TEST_F(AppTrayTest, AnIconThatCannotConvertLeavesTheTrayWithoutAnImage) {
  // The main window would refuse such an icon first, so the tray steps run on their own here.
  auto context = platform_test::make_context();
  // A 32 x 32 picture with four bytes a pixel needs 4096 bytes. One byte fewer makes the size and
  // the data disagree while the icon is still not empty, unlike in the test before.
  context->default_window_icon = uvanto::Image::owned(std::vector<std::uint8_t>(4095, 0xFF), 32, 32);
  auto app = start(context, false);
  auto handle = app.handle();
  runtime().script([&] {
    // No value means success: an icon that cannot be converted costs the tray its picture and does
    // not count as an error.
    EXPECT_EQ(app_lib::install_tray(handle), std::nullopt);
    handle.exit_app(0);
  });
  ASSERT_EQ(app.run_return(), 0);
  const auto* tray = runtime().tray(tray_id());
  ASSERT_NE(tray, nullptr);
  EXPECT_FALSE(tray->spec.icon.present());
  EXPECT_EQ(tray->spec.tooltip, "Tavolix");
  EXPECT_EQ(handle.context().default_window_icon.rgba().size(), 4095u) << "the context keeps its icon";
}

// ---------------------------------------------------------------------------------- menu handler

TEST_F(AppTrayTest, OnlyTheExactIdsActByteForByte) {
  // The effect is judged by three signs: a "show main" in the log, the quitting flag, and whether
  // the loop reached its next step. An id that is off by one byte must leave none of them changed.
  enum class Effect { Show, Quit, None };
  struct Case {
    std::string id;
    Effect effect;
  };
  // The two ids with a null byte are built with an explicit length, since a plain literal would be
  // cut at the null and become the exact id. "tray-quit" has 9 characters, so 10 keeps the null,
  // and 11 keeps the null and the x after it.
  const Case cases[] = {
      {"tray-show", Effect::Show},
      {"tray-quit", Effect::Quit},
      {"Tray-Show", Effect::None},
      {"TRAY-QUIT", Effect::None},
      {"tray-show ", Effect::None},
      {"tray-quit ", Effect::None},
      {" tray-quit", Effect::None},
      {"tray-quit\n", Effect::None},
      {std::string("tray-quit\0", 10), Effect::None},
      {std::string("tray-show\0x", 11), Effect::None},
      {"tray-quitx", Effect::None},
      {"tray-", Effect::None},
      {"", Effect::None},
      {"tray-show\xC2\xA0", Effect::None},  // a no-break space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.id));
    // The "tray-quit" case leaves the flag true, and the next case, "Tray-Show", expects it false.
    app_lib::quitting.store(false);
    auto app = start();
    auto handle = app.handle();
    std::size_t mark = 0;
    bool loop_went_on = false;
    // The window is hidden first so that showing it is a real change. The mark is taken after
    // that, which keeps the calls of the start-up out of the count.
    runtime().script([&] {
      (void)handle.find_window("main")->hide();
      mark = runtime().calls().size();
      app_lib::on_tray_menu_event(handle, uvanto::MenuEvent{c.id});
    });
    // Serves two ends: it tells whether the loop outlived the menu event, and it ends the loop for
    // the ids that do not quit.
    runtime().script([&] {
      loop_went_on = true;
      handle.exit_app(0);
    });
    ASSERT_EQ(app.run_return(), 0);
    const auto after = main_calls_since(mark);
    EXPECT_EQ(std::count(after.begin(), after.end(), "show main"), c.effect == Effect::Show ? 1 : 0);
    // The ids that do not quit leave through exit_app in the second step. That must not set the
    // flag, so true here can come from the menu handler alone.
    EXPECT_EQ(app_lib::quitting.load(), c.effect == Effect::Quit);
    // The quit's exit request ends the loop before the next step.
    EXPECT_EQ(loop_went_on, c.effect != Effect::Quit);
  }
}

TEST_F(AppTrayTest, QuittingIsSetBeforeTheExitIsRequested) {
  auto app = start();
  auto handle = app.handle();
  std::size_t posts_before = 0;
  runtime().script([&] {
    // Counted inside the step, right before the handler runs, so that posts made during the
    // start-up are left out.
    posts_before = watching_->quitting_at_post.size();
    app_lib::on_tray_menu_event(handle, uvanto::MenuEvent{"tray-quit"});
  });
  ASSERT_EQ(app.run_return(), 0);
  // An ASSERT because back() below needs an entry. The exact count also shows that the exit is
  // asked for once and that nothing is posted after it.
  ASSERT_EQ(watching_->quitting_at_post.size(), posts_before + 1) << "one task posted: the exit request";
  EXPECT_TRUE(watching_->quitting_at_post.back()) << "quitting was already true when the exit was asked for";
  EXPECT_TRUE(app_lib::quitting.load());
  EXPECT_THAT(platform_test::filter(runtime().calls(), "quit"), ElementsAre("quit 0"));
}

TEST_F(AppTrayTest, SairEndsTheProgramWithZeroAndTheIconLeavesFirst) {
  auto app = start();
  // The tray exists once setup has run inside the loop, so its id is looked up in the step and not
  // before the run. Choosing the item through the runtime also tests that the menu handler is
  // really connected, which a direct call to it would not.
  runtime().script([&] {
    const auto* tray = runtime().tray(tray_id());
    runtime().choose_menu_item(tray->spec.menu->items()[1]);
  });
  // Captures from before the loop starts until it has ended, so a message printed during setup or
  // clean-up fails the test too.
  testing::internal::CaptureStderr();
  int code = app.run_return();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(code, 0);
  EXPECT_TRUE(app_lib::quitting.load());
  EXPECT_TRUE(runtime().tray_ids().empty());
  // No close request reached any window; the icon went before the windows were hidden.
  const auto calls = runtime().calls();
  EXPECT_TRUE(platform_test::filter(calls, "close-request").empty());
  auto remove_at = std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("tray-remove", 0) == 0; });
  auto hide_at = std::find(calls.begin(), calls.end(), "hide main");
  ASSERT_NE(remove_at, calls.end());
  EXPECT_LT(remove_at, hide_at);
}

// The handler goes by the item's id, not by the menu that holds it or its text, so an item called
// "Fechar tudo" quits just as "Sair" does.
TEST_F(AppTrayTest, ATrayQuitItemInAMenuAPageBuiltEndsTheProgramAsSairDoes) {
  auto app = start();
  runtime().script([&] {
    auto handle = app.handle();
    // A page builds its own menu through the granted menu operations and puts it on the window.
    auto item = handle.make_menu_item("tray-quit", "Fechar tudo").value();
    auto other = handle.make_menu_item("page-thing", "Outra coisa").value();
    (void)handle.find_window("main")->set_menu(handle.make_menu({other, item}).value());
    // The other item comes first as a counter-check: an event from the same menu with a different
    // id must leave the flag false.
    runtime().choose_menu_item(other);
    EXPECT_FALSE(app_lib::quitting.load());
    runtime().choose_menu_item(item);
  });
  runtime().script([&] { ADD_FAILURE() << "the loop should have ended before this step"; });
  ASSERT_EQ(app.run_return(), 0);
  EXPECT_TRUE(app_lib::quitting.load());
  EXPECT_TRUE(runtime().tray_ids().empty());
}

TEST_F(AppTrayTest, MostrarTavolixBringsTheHiddenMainWindowBack) {
  auto app = start();
  std::size_t mark = 0;
  runtime().script([&] {
    runtime().fire_close_request("main");  // close-to-hide
    // An ASSERT inside a lambda leaves just the lambda. The exit step scripted below still runs,
    // so the loop ends even when this check fails.
    ASSERT_FALSE(runtime().window("main")->status.visible);
    mark = runtime().calls().size();
    runtime().choose_menu_item(runtime().tray(tray_id())->spec.menu->items()[0]);
  });
  runtime().script([h = app.handle()]() mutable { h.exit_app(0); });
  ASSERT_EQ(app.run_return(), 0);
  // The hide caused by the close request lies before the mark, so the "hide main" at the end
  // belongs to the clean-up on exit. The first three calls must come in this order.
  EXPECT_THAT(main_calls_since(mark), ElementsAre("show main", "unminimize main", "focus main", "hide main"));
  EXPECT_FALSE(app_lib::quitting.load());
}

// ---------------------------------------------------------------------------------- icon handler

TEST_F(AppTrayTest, EveryClickShowsTheMainWindowAndNoOtherEventDoesAnything) {
  struct Case {
    TrayIconEvent event;
    bool shows;
  };
  // The events carry the id "x", which is not the built tray's. The handler gets the real icon as
  // a separate argument, so the outcome depends on the kind of event.
  auto click = [](MouseButton b, MouseButtonState s) { return TrayIconEvent::click("x", b, s, kAt, kRect); };
  const Case cases[] = {
      {click(MouseButton::Left, MouseButtonState::Down), true},
      {click(MouseButton::Left, MouseButtonState::Up), true},
      {click(MouseButton::Right, MouseButtonState::Down), true},
      {click(MouseButton::Right, MouseButtonState::Up), true},
      {click(MouseButton::Middle, MouseButtonState::Down), true},
      {click(MouseButton::Middle, MouseButtonState::Up), true},
      {TrayIconEvent::double_click("x", MouseButton::Left, kAt, kRect), false},
      {TrayIconEvent::double_click("x", MouseButton::Right, kAt, kRect), false},
      {TrayIconEvent::enter("x", kAt, kRect), false},
      {TrayIconEvent::move("x", kAt, kRect), false},
      {TrayIconEvent::leave("x", kAt, kRect), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.event.kind()));
    auto app = start();
    std::size_t mark = 0;
    runtime().script([&] {
      // Hides the window, so that a click has to go through all three calls. A window that is
      // already shown and focused would get no focus call, as the next test shows.
      runtime().fire_close_request("main");
      mark = runtime().calls().size();
      app_lib::on_tray_icon_click(uvanto::TrayIcon(app.handle().core(), tray_id()), c.event);
    });
    runtime().script([h = app.handle()]() mutable { h.exit_app(0); });
    ASSERT_EQ(app.run_return(), 0);
    auto after = main_calls_since(mark);
    after.pop_back();  // the exit clean-up's hide
    if (c.shows) {
      EXPECT_THAT(after, ElementsAre("show main", "unminimize main", "focus main"));
    } else {
      EXPECT_THAT(after, testing::IsEmpty());
    }
  }
}

TEST_F(AppTrayTest, ClicksOnTheIconShowTheWindowTwiceAndOnlyTheRightButtonOpensTheMenu) {
  struct Case {
    MouseButton button;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> show = {"show main", "unminimize main", "focus main"};
  // Expected calls for one click, whose press and release each show the window: three calls, then
  // two, so five for the left and middle buttons. The right button adds the menu as a sixth, after
  // both.
  auto twice = [&](bool menu) {
    std::vector<std::string> out = show;
    out.insert(out.end(), {"show main", "unminimize main"});  // already shown and focused: no focus again
    if (menu) out.push_back("tray-menu");
    return out;
  };
  const Case cases[] = {{MouseButton::Left, twice(false)}, {MouseButton::Right, twice(true)},
                        {MouseButton::Middle, twice(false)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.button));
    auto app = start();
    std::size_t mark = 0;
    runtime().script([&] {
      runtime().fire_close_request("main");
      mark = runtime().calls().size();
      runtime().click_tray(tray_id(), c.button);
    });
    runtime().script([h = app.handle()]() mutable { h.exit_app(0); });
    ASSERT_EQ(app.run_return(), 0);
    auto after = main_calls_since(mark);
    // Guards the pop_back() below, which is undefined on an empty vector.
    ASSERT_FALSE(after.empty());
    after.pop_back();  // the exit clean-up's hide
    for (auto& call : after) {
      // Cuts the entry down to its prefix, so the comparison does not depend on what the runtime
      // writes after it.
      if (call.rfind("tray-menu", 0) == 0) call = "tray-menu";
    }
    EXPECT_EQ(after, c.calls);
  }
}

}  // namespace
