/*
 * Runs the new-window handler, the keep-awake manager and the application menu on a headless
 * runtime and checks which windows a page's requests open. A test lists its steps as closures;
 * run_app starts the app through the hook from setup() and then carries them out in order. Answers
 * gather in `answers`, one for each request, and window records stay readable on the runtime after
 * the run, while the manager is looked at in check steps, which receive the AppHandle. Labels come
 * from the global window_counter, which the fixture sets to zero, so tests can name window-0 and
 * window-1 outright.
 */
#include "new_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app_menu.hpp"
#include "keep_awake.hpp"
#include "station_harness.hpp"

namespace app_lib {
namespace {

using uvanto::AppHandle;
using uvanto::NewWindowFeatures;
using uvanto::NewWindowResponse;
using uvanto::headless::HeadlessRuntime;

// Counts the system keep-awake requests that the manager takes and drops.
struct FakeKeepAwake {
  // Counts grants, not attempts: a refused request returns before this is raised.
  int taken = 0;
  int dropped = 0;
  // Read at each request and not when requester() is called, so a test may set it at any time
  // before the window opens.
  bool refuse = false;
  // The object's lifetime stands for the system request: the manager gives the request up by
  // destroying its handle, and the destructor counts that.
  struct Request : uvanto::KeepAwakeRequest {
    explicit Request(FakeKeepAwake* f) : fake(f) {}
    ~Request() override { ++fake->dropped; }
    // Not owned. The destructor writes through it, so the fake must still be alive when the handle
    // is dropped.
    FakeKeepAwake* fake;
  };
  // Answers inside the call, as a system that answers at once would.
  uvanto::KeepAwakeRequester requester() {
    return [this](const uvanto::KeepAwakeOptions&, const uvanto::KeepAwakeAnswer& answer) {
      // A refusal hands over an error and no handle, so neither counter moves.
      if (refuse) return answer(uvanto::Error{"system: refused"});
      // Raised before the answer goes out, because the manager's code runs inside that call; even
      // a handle dropped there would find `taken` already ahead of `dropped`.
      ++taken;
      answer(uvanto::KeepAwakeHandle(std::make_unique<Request>(this)));
    };
  }
};

// The shell's start as far as station windows need it: the manager, the frameless main window with
// the new-window handler, and the application menu.
class StationWindows : public ::testing::Test {
 protected:
  // The counter is shared by the whole process. Without this, labels would depend on how many
  // windows earlier tests had opened.
  void SetUp() override { window_counter.store(0); }

  // Gives the hook that run_app calls while the app starts. It captures the fixture, so it must
  // run while the test is alive. With `register_manager` false the app starts without a manager,
  // which shows which windows look it up. An error from the main window ends the start; otherwise
  // the result of installing the menu is the hook's result.
  uvanto::SetupHook setup(bool register_manager = true) {
    return [this, register_manager](AppHandle& app) -> std::optional<uvanto::Error> {
      if (register_manager) app.register_state(std::make_shared<KeepAwakeManager>(fake.requester()));
      uvanto::WindowBuilder main(app, "main", uvanto::WindowUrl::app("index.html"));
      // The sizes are the ones station windows are expected to get as well, but the missing frame
      // is not: a station window that copied the main window's decorations would be caught.
      main.title("Tavolix").decorations(false).inner_size(1280, 800).min_inner_size(960, 640);
      // Set on the builder before build(), so the window has its handler from the start. The
      // windows this handler opens get none themselves.
      main.set_new_window_handler(new_window_handler(app));
      auto built = main.build();
      if (!built) return built.error();
      return install_application_menu(app);
    };
  }

  // A page of `opener` asks for `uri`; the answer is kept for the test.
  station_test::Step request(std::string opener, std::string uri, NewWindowFeatures features = {}) {
    // Captured by value, since the step runs later inside run_app, when the caller's strings are
    // gone. A denial is stored too, so answers[i] belongs to the i-th request step.
    return [this, opener, uri, features](AppHandle&) {
      answers.push_back(runtime->fire_new_window_request(opener, uri, features));
    };
  }
  station_test::Step close(std::string label) {
    // Goes through a close request instead of destroying the window directly, so whatever listens
    // for the close takes part as it would in use.
    return [this, label](AppHandle&) { runtime->fire_close_request(label); };
  }
  // Returns its argument unchanged; it marks the steps that look at state among those that change
  // it.
  station_test::Step check(std::function<void(AppHandle&)> f) { return f; }

  // For tests whose setup() registered the manager; the lookup expects to find one.
  KeepAwakeManager& manager(AppHandle& app) { return app.state<KeepAwakeManager>(); }

  // Shared so that the test keeps its own reference and can read the window records after run_app
  // has returned.
  std::shared_ptr<HeadlessRuntime> runtime = std::make_shared<HeadlessRuntime>();
  FakeKeepAwake fake;
  std::vector<NewWindowResponse> answers;
};

TEST_F(StationWindows, LabelsTitlesAndBuildSettingsInRequestOrder) {
  station_test::LogCapture log;
  const std::string base = "https://app.tavolix.pt";
  // The path picks the first half of the title and "Tavolix" is the second. "/sign-in" belongs to
  // no station, so the first half falls back to "Tavolix" too. The escapes are the UTF-8 bytes of
  // the long dash.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/r/1/kds/kitchen", "Cozinha \xE2\x80\x94 Tavolix"},
      {"/r/1/kds/bar", "Bar \xE2\x80\x94 Tavolix"},
      {"/r/1/staff/7/pos", "POS \xE2\x80\x94 Tavolix"},
      {"/r/1/staff", "Staff \xE2\x80\x94 Tavolix"},
      {"/r/1/monitor", "Monitor de Mesas \xE2\x80\x94 Tavolix"},
      {"/sign-in", "Tavolix \xE2\x80\x94 Tavolix"},
  };
  std::vector<station_test::Step> steps;
  for (const auto& c : cases) steps.push_back(request("main", base + c.first));
  int code = station_test::run_app(runtime, setup(), steps);
  EXPECT_EQ(code, 0);

  const uvanto::headless::WindowRecord* main = runtime->window("main");
  // Checked here because the loop reads the main window's environment through this pointer.
  ASSERT_NE(main, nullptr);
  ASSERT_EQ(answers.size(), cases.size());
  // The index serves as case number and label number alike. That holds because the counter starts
  // at zero and each request takes one number in turn: the third case, i = 2, must be window-2.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string label = "window-" + std::to_string(i);
    SCOPED_TRACE(label);
    ASSERT_EQ(answers[i].kind(), NewWindowResponse::Kind::Create);
    ASSERT_TRUE(answers[i].window().has_value());
    EXPECT_EQ(answers[i].window()->label(), label);
    const uvanto::headless::WindowRecord* w = runtime->window(label);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->spec.title, cases[i].second);
    // The window gets the whole address, while the log record checked below carries the path
    // alone.
    EXPECT_EQ(w->spec.url, uvanto::WindowUrl::external(base + cases[i].first));
    EXPECT_EQ(w->spec.inner_size, (uvanto::LogicalSize{1280, 800}));
    ASSERT_TRUE(w->spec.min_inner_size.has_value());
    EXPECT_EQ(*w->spec.min_inner_size, (uvanto::LogicalSize{960, 640}));
    EXPECT_TRUE(w->spec.resizable);
    EXPECT_TRUE(w->spec.decorations);  // the system frame, unlike the main window
    EXPECT_FALSE(w->spec.position.has_value());
    EXPECT_FALSE(w->spec.menu.has_value());  // no menu of its own...
    ASSERT_TRUE(w->menu.has_value());        // ...so the application menu is attached
    EXPECT_EQ(w->menu->items().at(0).text(), "Tavolix");
    EXPECT_FALSE(w->has_new_window_handler);
    // The opener's engine environment is shared.
    EXPECT_TRUE(static_cast<bool>(w->spec.environment));
    EXPECT_EQ(w->spec.environment, main->spec.environment);
  }
  // Six windows took the numbers 0 to 5, which leaves 6 as the next one.
  EXPECT_EQ(window_counter.load(), cases.size());

  // Records 1 and 3 for each window, with the path alone.
  std::vector<std::string> expected;
  // The whole list is compared, so an extra record, a missing one or a changed order fails: six
  // windows give twelve messages.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    expected.push_back("on_new_window: a criar window-" + std::to_string(i) + " para " + cases[i].first);
    expected.push_back("on_new_window: janela criada com sucesso");
  }
  EXPECT_EQ(log.messages(), expected);
  for (const std::string& line : log.lines()) EXPECT_NE(line.find("[app_lib][INFO]"), std::string::npos) << line;
}

// Features the page leaves out and features it gives are mixed, to show that each is treated on
// its own. Position {0, 0} is a case because a given zero must not be taken for no position.
TEST_F(StationWindows, RequestedSizeAndPosition) {
  struct Case {
    std::optional<uvanto::LogicalSize> size;
    std::optional<uvanto::LogicalPosition> position;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {uvanto::LogicalSize{700, 500}, std::nullopt},  // below the minimum: passed as it is
      {std::nullopt, uvanto::LogicalPosition{40, 60}},
      {uvanto::LogicalSize{1024, 768}, uvanto::LogicalPosition{0, 0}},
  };
  std::vector<station_test::Step> steps;
  for (const Case& c : cases) {
    NewWindowFeatures f;
    f.size = c.size;
    f.position = c.position;
    steps.push_back(request("main", "https://app.tavolix.pt/r/1/staff", f));
  }
  station_test::run_app(runtime, setup(), steps);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto* w = runtime->window("window-" + std::to_string(i));
    ASSERT_NE(w, nullptr);
    // Without a requested size the default applies; 700 by 500 must arrive unchanged, although the
    // minimum stays at 960 by 640.
    EXPECT_EQ(w->spec.inner_size, cases[i].size.value_or(uvanto::LogicalSize{1280, 800}));
    // Compares the optionals themselves, so an absent position must stay absent.
    EXPECT_EQ(w->spec.position, cases[i].position);
    EXPECT_EQ(*w->spec.min_inner_size, (uvanto::LogicalSize{960, 640}));
  }
}

TEST_F(StationWindows, TheOpenersEnvironmentIsSharedNotTheRunDefault) {
  NewWindowFeatures f;
  // A handle made here cannot be the one the main window runs with, so the two checks at the end
  // tell sharing with the opener from falling back to the run's default.
  f.opener_environment = uvanto::EngineEnvironment(std::make_shared<int>(7));
  const uvanto::EngineEnvironment opener = f.opener_environment;
  station_test::run_app(runtime, setup(), {request("main", "https://app.tavolix.pt/r/1/kds/bar", f)});
  const auto* w = runtime->window("window-0");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->spec.environment, opener);
  EXPECT_NE(w->spec.environment, runtime->window("main")->spec.environment);
}

// The number is taken before the build and not given back when the build fails. The first request
// spends window-0, so the second, for the same address, becomes window-1.
TEST_F(StationWindows, FailedBuildUsesItsNumberLogsTheWholeUrlAndDenies) {
  station_test::LogCapture log;
  // Query and fragment are there to tell the records apart: the announcement leaves both out, the
  // failure record keeps them.
  const std::string url = "https://app.tavolix.pt/r/1/kds/kitchen?x=1#top";
  // The failure is arranged in a step, not before run_app, because the main window is built during
  // the start and would otherwise be the next window.
  station_test::run_app(runtime, setup(),
                        {[this](AppHandle&) { runtime->fail_next_window("engine refused"); },
                         request("main", url), request("main", url),
                         check([this](AppHandle& app) {
                           // Only the window that was built holds the request.
                           EXPECT_EQ(manager(app).holders(), 1U);
                         })});
  ASSERT_EQ(answers.size(), 2U);
  EXPECT_EQ(answers[0].kind(), NewWindowResponse::Kind::Deny);
  EXPECT_EQ(answers[1].kind(), NewWindowResponse::Kind::Create);
  EXPECT_EQ(answers[1].window()->label(), "window-1");
  EXPECT_EQ(runtime->window("window-0"), nullptr);
  EXPECT_EQ(fake.taken, 1);
  const auto messages = log.messages();
  // Two records for each request: the announcement comes before the build either way, then the
  // error for the first and the success for the second.
  ASSERT_EQ(messages.size(), 4U);
  EXPECT_EQ(messages[0], "on_new_window: a criar window-0 para /r/1/kds/kitchen");
  EXPECT_EQ(messages[1], "failed to open new window for " + url + ": engine refused");
  EXPECT_NE(log.lines()[1].find("[app_lib][ERROR]"), std::string::npos);
  EXPECT_EQ(messages[2], "on_new_window: a criar window-1 para /r/1/kds/kitchen");
  EXPECT_EQ(messages[3], "on_new_window: janela criada com sucesso");
}

// Follows the count through a full run: kitchen and bar make two holders on one system request,
// and the POS window adds none. Closing the kitchen leaves one holder and the request in place;
// closing the bar brings the count to zero and drops it.
TEST_F(StationWindows, KitchenAndBarHoldOneRequestUntilTheLastCloses) {
  station_test::run_app(
      runtime, setup(),
      {request("main", "https://app.tavolix.pt/r/1/kds/kitchen"),
       request("main", "https://app.tavolix.pt/r/1/kds/bar"),
       request("main", "https://app.tavolix.pt/r/1/staff/7/pos"),
       check([this](AppHandle& app) {
         EXPECT_EQ(manager(app).holders(), 2U);
         EXPECT_EQ(fake.taken, 1);
       }),
       // Moving, resizing, focusing and closing the POS window change nothing.
       [this](AppHandle&) {
         runtime->fire_moved("window-0", {10, 10});
         runtime->fire_resized("window-0", {900, 700});
         runtime->set_foreground("window-0");
       },
       close("window-2"),
       check([this](AppHandle& app) {
         // Three windows were open and one has closed, yet the count is unchanged, since the POS
         // window was not a holder.
         EXPECT_EQ(manager(app).holders(), 2U);
         EXPECT_EQ(fake.dropped, 0);
       }),
       close("window-0"),
       check([this](AppHandle& app) {
         // The record outlives its window, so a closed window is found by its flag and not by a
         // null pointer.
         EXPECT_EQ(runtime->window("window-0")->destroyed, true);  // the close is never cancelled
         EXPECT_EQ(manager(app).holders(), 1U);
         EXPECT_EQ(fake.dropped, 0);
       }),
       close("window-1"),
       check([this](AppHandle& app) {
         EXPECT_EQ(manager(app).holders(), 0U);
         // Still one: the request was kept throughout, not dropped and taken again as windows came
         // and went.
         EXPECT_EQ(fake.taken, 1);
         EXPECT_EQ(fake.dropped, 1);
       })});
}

// Holders are counted by window, not by address, and an open station is not reused for a second
// request.
TEST_F(StationWindows, SameStationTwiceGivesTwoWindowsAndTwoHolders) {
  station_test::run_app(runtime, setup(),
                        {request("main", "https://app.tavolix.pt/r/1/monitor"),
                         request("main", "https://app.tavolix.pt/r/1/monitor"),
                         check([this](AppHandle& app) {
                           EXPECT_EQ(manager(app).holders(), 2U);
                           EXPECT_EQ(runtime->window("window-0")->spec.title,
                                     runtime->window("window-1")->spec.title);
                         })});
}

TEST_F(StationWindows, RefusedKeepAwakeStillOpensAndCountsTheWindow) {
  fake.refuse = true;
  station_test::run_app(runtime, setup(),
                        {request("main", "https://app.tavolix.pt/r/1/kds/kitchen"),
                         check([this](AppHandle& app) {
                           // The holder count follows the windows, not the system's answer;
                           // request_held() is what tells whether the system granted anything.
                           EXPECT_EQ(manager(app).holders(), 1U);
                           EXPECT_FALSE(manager(app).request_held());
                         }),
                         close("window-0"), check([this](AppHandle& app) {
                           // Closing takes the holder away even though there was no request to
                           // drop.
                           EXPECT_EQ(manager(app).holders(), 0U);
                         })});
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0].kind(), NewWindowResponse::Kind::Create);
}

// Of five requests three are denied: one from a station window, which has no handler, and two
// whose text is not an absolute address. None of them spends a number, so the last request gets
// window-1 right after window-0.
TEST_F(StationWindows, StationPagesOpenNothingAndBadUrisTakeNoNumber) {
  station_test::LogCapture log;
  station_test::run_app(runtime, setup(),
                        {request("main", "https://app.tavolix.pt/r/1/kds/kitchen"),
                         request("window-0", "https://app.tavolix.pt/r/1/kds/bar"),
                         request("main", "not a url"), request("main", "/r/1/kds/bar"),
                         request("main", "https://app.tavolix.pt/r/1/kds/bar")});
  ASSERT_EQ(answers.size(), 5U);
  EXPECT_EQ(answers[1].kind(), NewWindowResponse::Kind::Deny);
  EXPECT_EQ(answers[2].kind(), NewWindowResponse::Kind::Deny);
  EXPECT_EQ(answers[3].kind(), NewWindowResponse::Kind::Deny);
  ASSERT_EQ(answers[4].kind(), NewWindowResponse::Kind::Create);
  EXPECT_EQ(answers[4].window()->label(), "window-1");
  // The main window, window-0 and window-1.
  EXPECT_EQ(runtime->live_labels().size(), 3U);
  EXPECT_EQ(log.messages().size(), 4U);  // two windows, two records each
}

TEST_F(StationWindows, OddUrlsGetAWindowAndTheirPathAloneInTheRecord) {
  station_test::LogCapture log;
  // Long enough to show that neither the title match nor the log record cuts the path: 100013
  // characters must come back whole.
  const std::string huge_path = "/r/1/monitor/" + std::string(100000, 'a');
  struct Case {
    std::string url;
    std::string path;
    std::string title;
  };
  // Titles are matched on the path as written: "k%64s" is not decoded to "kds", so it falls back,
  // and station names in a query or fragment have no say. The scheme does not matter either, as
  // the ftp case shows. An address without a path is recorded as "/", and raw non-ASCII bytes are
  // recorded percent-encoded.
  const std::vector<Case> cases = {
      {"https://app.tavolix.pt/r/1/k%64s/kitchen?a=b#frag", "/r/1/k%64s/kitchen", "Tavolix \xE2\x80\x94 Tavolix"},
      {"https://app.tavolix.pt/r/1/kds/bar?kds/kitchen#/r/1/monitor", "/r/1/kds/bar", "Bar \xE2\x80\x94 Tavolix"},
      {"https://app.tavolix.pt", "/", "Tavolix \xE2\x80\x94 Tavolix"},
      {"https://app.tavolix.pt" + huge_path, huge_path, "Monitor de Mesas \xE2\x80\x94 Tavolix"},
      {"mailto:kitchen@tavolix.pt", "kitchen@tavolix.pt", "Tavolix \xE2\x80\x94 Tavolix"},
      {"data:text/html,<b>hi</b>", "text/html,<b>hi</b>", "Tavolix \xE2\x80\x94 Tavolix"},
      {"ftp://files.tavolix.pt/a/b/staff/x/pos", "/a/b/staff/x/pos", "POS \xE2\x80\x94 Tavolix"},
      {"https://app.tavolix.pt/r/1/%E2%80%94/\xC3\xA3", "/r/1/%E2%80%94/%C3%A3", "Tavolix \xE2\x80\x94 Tavolix"},
  };
  std::vector<station_test::Step> steps;
  for (const Case& c : cases) steps.push_back(request("main", c.url));
  station_test::run_app(runtime, setup(), steps);
  const auto messages = log.messages();
  ASSERT_EQ(answers.size(), cases.size());
  ASSERT_EQ(messages.size(), 2 * cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Cut to 80 characters so that a failure does not print the huge address.
    SCOPED_TRACE(cases[i].url.substr(0, 80));
    ASSERT_EQ(answers[i].kind(), NewWindowResponse::Kind::Create);
    const auto* w = runtime->window("window-" + std::to_string(i));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->spec.title, cases[i].title);
    // Each window writes two records with the announcement first, so window i's path is in message
    // 2 * i: window-3 is in message 6.
    EXPECT_EQ(messages[2 * i], "on_new_window: a criar window-" + std::to_string(i) + " para " + cases[i].path);
  }
}

TEST_F(StationWindows, CounterWrapsToWindowZero) {
  // Replaces the zero from SetUp with the largest 32-bit unsigned value. The first request uses
  // it, and the increment wraps to 0 for the second.
  window_counter.store(4294967295U);
  station_test::run_app(runtime, setup(),
                        {request("main", "https://app.tavolix.pt/r/1/staff"),
                         request("main", "https://app.tavolix.pt/r/1/staff")});
  ASSERT_EQ(answers.size(), 2U);
  EXPECT_EQ(answers[0].window()->label(), "window-4294967295");
  EXPECT_EQ(answers[1].window()->label(), "window-0");
}

TEST_F(StationWindows, NoLogRecordsWhileLoggingIsOff) {
  // No LogCapture is set up here, so the handler's log calls find logging off; the request must be
  // answered with a window all the same.
  uvanto::log::test_hooks::reset_for_testing();
  station_test::run_app(runtime, setup(), {request("main", "https://app.tavolix.pt/r/1/kds/kitchen")});
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0].kind(), NewWindowResponse::Kind::Create);
}

using StationWindowsDeathTest = StationWindows;

TEST_F(StationWindowsDeathTest, KeepAwakeWindowWithoutARegisteredManagerIsFatal) {
  // This style starts the test binary afresh for the child process instead of going on from a
  // fork, which matters when threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The whole run sits inside the macro because the failed lookup ends the process. The child must
  // exit with 101 and name the missing type on its error output.
  EXPECT_EXIT(station_test::run_app(runtime, setup(false), {request("main", "https://app.tavolix.pt/r/1/kds/bar")}),
              testing::ExitedWithCode(101), "app_lib::KeepAwakeManager");
}

// Closing is part of the run, so a lookup of the manager on either the way in or the way out would
// end the process and fail the test.
TEST_F(StationWindows, OtherKindsNeedNoManager) {
  // A POS window never looks the manager up, so it opens even without one.
  station_test::run_app(runtime, setup(false),
                        {request("main", "https://app.tavolix.pt/r/1/staff/1/pos"), close("window-0")});
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0].kind(), NewWindowResponse::Kind::Create);
}

}  // namespace
}  // namespace app_lib
