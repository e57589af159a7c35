// The page services "app", "window" and "webview" on the headless backend: each operation's
// arguments and answer, the window a call acts on, and the errors of bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/page_services.hpp"
#include "ipc/events.hpp"
#include "platform_test_support.hpp"
#include "services/updater/build_facts.hpp"
#include "uvanto/version.hpp"

namespace {

using nlohmann::json;
using platform_test::call_service;
using platform_test::filter;

// Two monitors side by side; the right one is the system's primary.
const std::vector<uvanto::Monitor> kMonitors = {
    {{0, 0}, {1920, 1080}, 1.0, "left", false},
    {{1920, 0}, {2560, 1440}, 2.0, "right", true},
};

// Builds the JSON a monitor has to be answered as. The left one becomes
// {"name":"left","position":{"x":0,"y":0},"size":{"width":1920,"height":1080},"scaleFactor":1.0}.
// Whole objects are compared, so a key that the service adds, drops or renames breaks the monitor
// cases. The last field of Monitor, the primary mark, is not part of the answer.
json monitor(const uvanto::Monitor& m) {
  return {{"name", m.name},
          {"position", {{"x", m.position.x}, {"y", m.position.y}}},
          {"size", {{"width", m.size.width}, {"height", m.size.height}}},
          {"scaleFactor", m.scale_factor}};
}

// One call and its required answer. The tables fill it by position, so a new field belongs at the
// end or every row must change. nlohmann::json reads a braced list of string-keyed pairs as an
// object and other lists as an array: {{"x", 10}, {"y", 20}} is an object, {"main", "window-0"} an
// array.
struct Case {
  const char* service;
  const char* operation;
  json args;
  bool ok;
  json answer;  // the value, or the error text
};

// Names a case in failure messages, for instance window|title {"label":"nope"}. The arguments are
// written out in full, however long they are.
std::string describe(const Case& c) { return std::string(c.service) + "|" + c.operation + " " + c.args.dump(); }

// "main" (frameless, 1280 x 800 at 10, 20, titled "Tavolix") and "window-0" (800 x 600 at 2000, 100 on
// the right monitor, "Cozinha"), built in that order; window-0 has the focus.
class PageServicesTest : public platform_test::PageWindowsTest {
 protected:
  // Builds the two windows and gives the runtime its monitors. Each test calls it first, since the
  // runtime's windows and the handle passed on by run() depend on it. The monitors come after the
  // build, so the windows exist before any monitor is described.
  uvanto::AppHandle start() {
    uvanto::Builder builder;
    // Setup reports failure through its return value: the first window that cannot be built ends
    // it with that error, and nullopt means both exist.
    builder.setup([](uvanto::AppHandle& app) -> std::optional<uvanto::Error> {
      auto main = uvanto::WindowBuilder(app, "main", uvanto::WindowUrl::app("index.html"))
                      .title("Tavolix")
                      .decorations(false)
                      .inner_size(1280, 800)
                      .position(10, 20)
                      .build();
      if (!main.ok()) return main.error();
      // As the shell does: a close request of the main window hides it.
      main.value().watch_events([window = main.value()](const uvanto::WindowEvent& event) {
        // Any other event of the window passes through untouched.
        if (!event.is_close_requested()) return;
        // The cancel is what keeps the window in existence; hiding alone would not stop the close.
        // CloseTakesTheCloseRequestRoad relies on this by still finding "main" after its close.
        event.cancel_close();
        (void)window.hide();
      });
      // Decorations are left at their default here, which the is_decorated cases use as the
      // contrast to "main". No event handler is set either, so a close request of this window goes
      // through.
      auto station = uvanto::WindowBuilder(app, "window-0", uvanto::WindowUrl::external("https://tavolix.pt/r/1"))
                         .title("Cozinha")
                         .inner_size(800, 600)
                         .position(2000, 100)
                         .build();
      if (!station.ok()) return station.error();
      return std::nullopt;
    });
    app_.emplace(build(std::move(builder)));
    runtime().set_monitors(kMonitors);
    return app_->handle();
  }


  // Every case is answered at once, with the value or the error text given.
  static void expect(uvanto::AppHandle& app, const Case& c, const std::string& caller = "main") {
    // An empty optional means that no answer came during the call. The ASSERT leaves only this
    // helper, so the calling test goes on with its next case after a failure.
    auto answer = call_service(app, c.service, c.operation, caller, c.args);
    ASSERT_TRUE(answer.has_value()) << describe(c) << ": not answered at once";
    EXPECT_EQ(answer->ok, c.ok) << describe(c) << " -> " << std::get<json>(answer->value).dump();
    // The answer must hold JSON: std::get throws if it holds the variant's other kind of value.
    // Errors are compared as JSON strings, so their wording must match exactly.
    EXPECT_EQ(std::get<json>(answer->value), c.answer) << describe(c);
  }

};

// Without a label, or with a null one, a query is about the calling window, here "main"; with a
// label it is about the named one, whoever calls.
TEST_F(PageServicesTest, QueriesAnswerForTheCallersWindowOrTheNamedOne) {
  start();
  runtime().set_cursor({2100, 300});
  // The point cases walk the monitor edges. x = 1919 is the last column of the left monitor and
  // 1920 the first of the right one, so left and top edges belong to a monitor and right and
  // bottom edges do not. (100, 1200) is below the left monitor's 1080 rows and gives null.
  // 2147483648 is one more than a signed 32-bit integer holds, and like 1e308 it must give null
  // instead of wrapping round to a position on a monitor.
  const Case cases[] = {
      {"window", "title", json::object(), true, "Tavolix"},
      {"window", "title", {{"label", "window-0"}}, true, "Cozinha"},
      {"window", "title", {{"label", nullptr}}, true, "Tavolix"},
      {"window", "inner_size", json::object(), true, {{"width", 1280}, {"height", 800}}},
      {"window", "outer_size", {{"label", "window-0"}}, true, {{"width", 800}, {"height", 600}}},
      {"window", "outer_position", json::object(), true, {{"x", 10}, {"y", 20}}},
      {"window", "inner_position", {{"label", "window-0"}}, true, {{"x", 2000}, {"y", 100}}},
      {"window", "scale_factor", json::object(), true, 1.0},
      {"window", "is_decorated", json::object(), true, false},
      {"window", "is_decorated", {{"label", "window-0"}}, true, true},
      {"window", "is_focused", json::object(), true, false},
      {"window", "is_focused", {{"label", "window-0"}}, true, true},
      {"window", "is_visible", json::object(), true, true},
      {"window", "is_resizable", json::object(), true, true},
      {"window", "is_maximized", json::object(), true, false},
      {"window", "is_minimized", json::object(), true, false},
      {"window", "is_fullscreen", json::object(), true, false},
      {"window", "is_maximizable", json::object(), true, true},
      {"window", "is_minimizable", json::object(), true, true},
      {"window", "is_closable", json::object(), true, true},
      {"window", "is_enabled", json::object(), true, true},
      {"window", "is_always_on_top", json::object(), true, false},
      {"window", "theme", json::object(), true, "light"},
      {"window", "get_all_windows", json::object(), true, {"main", "window-0"}},
      {"window", "available_monitors", json::object(), true, {monitor(kMonitors[0]), monitor(kMonitors[1])}},
      {"window", "primary_monitor", json::object(), true, monitor(kMonitors[1])},
      {"window", "current_monitor", json::object(), true, monitor(kMonitors[0])},
      {"window", "current_monitor", {{"label", "window-0"}}, true, monitor(kMonitors[1])},
      {"window", "monitor_from_point", {{"x", 1919}, {"y", 1079}}, true, monitor(kMonitors[0])},
      {"window", "monitor_from_point", {{"x", 1920}, {"y", 0}}, true, monitor(kMonitors[1])},
      {"window", "monitor_from_point", {{"x", 1920.5}, {"y", 1439.5}}, true, monitor(kMonitors[1])},
      {"window", "monitor_from_point", {{"x", 100}, {"y", 1200}}, true, nullptr},
      {"window", "monitor_from_point", {{"x", -1}, {"y", 0}}, true, nullptr},
      {"window", "monitor_from_point", {{"x", 2147483648.0}, {"y", 0}}, true, nullptr},
      {"window", "monitor_from_point", {{"x", -1e308}, {"y", 1e308}}, true, nullptr},
      {"window", "cursor_position", json::object(), true, {{"x", 2100}, {"y", 300}}},
      {"webview", "get_all_webviews", json::object(), true,
       {{{"label", "main"}, {"windowLabel", "main"}}, {{"label", "window-0"}, {"windowLabel", "window-0"}}}},
      {"webview", "webview_position", json::object(), true, {{"x", 0}, {"y", 0}}},
      {"webview", "webview_size", {{"label", "window-0"}}, true, {{"width", 800}, {"height", 600}}},
      {"app", "version", json::object(), true, "0.3.3"},
      {"app", "name", json::object(), true, "Tavolix"},
      {"app", "identifier", json::object(), true, platform_test::kIdentifier},
      {"app", "uvanto_version", json::object(), true, uvanto::kUvantoVersion},
      {"app", "supports_multiple_windows", json::object(), true, true},
  };
  run([&](uvanto::AppHandle& app) {
    for (const Case& c : cases) expect(app, c);
    // The installer kind is a build setting; without one this build names none.
    auto kind = uvanto::updater::BuildFacts::current().installer_kind;
    // Compares with whatever the build was configured with, so the test holds both with and
    // without an installer kind; an unset kind must be answered as null, not as an error.
    expect(app, {"app", "bundle_type", json::object(), true, kind ? json(*kind) : json(nullptr)});
    // Comes after the table because the table expects the theme "light". The second query shows
    // that the theme is read anew for each call.
    runtime().set_dark_theme(true);
    expect(app, {"window", "theme", json::object(), true, "dark"});
  });
}

// Each failure must be an answer with ok == false and an exact text that names the operation and,
// where one is at fault, the argument.
TEST_F(PageServicesTest, BadInputIsAClearErrorForEveryKindOfOperation) {
  start();
  // 65536 bytes, sixteen times the 4096 a title may have; the error text quotes both numbers.
  const std::string title_64k(64 * 1024, 'T');
  // A missing argument and one of the wrong type get the same text: set_title without a title
  // fails just as with the title 12. Numbers in strings are not converted, so "10" is no x. The
  // title with a NUL gives its length of 3 explicitly, as a plain literal would end at the NUL and
  // pass as "a".
  const Case cases[] = {
      {"window", "title", {{"label", "nope"}}, false, "window not found: nope"},
      {"window", "title", {{"label", 7}}, false, "invalid argument `label` of `title`: expected a window label (a string)"},
      {"window", "is_visible", json::array({1, 2}), false, "invalid arguments of `is_visible`: expected a JSON object"},
      {"window", "get_all_windows", "main", false, "invalid arguments of `get_all_windows`: expected a JSON object"},
      {"window", "minimize", {{"label", "gone"}}, false, "window not found: gone"},
      {"window", "current_monitor", {{"label", std::string(70000, 'x')}}, false,
       "window not found: " + std::string(70000, 'x')},
      {"window", "monitor_from_point", {{"y", 0}}, false,
       "invalid argument `x` of `monitor_from_point`: expected a finite number"},
      // A page's NaN arrives as null.
      {"window", "monitor_from_point", {{"x", 0}, {"y", nullptr}}, false,
       "invalid argument `y` of `monitor_from_point`: expected a finite number"},
      {"window", "monitor_from_point", {{"x", "10"}, {"y", 0}}, false,
       "invalid argument `x` of `monitor_from_point`: expected a finite number"},
      {"window", "set_title", json::object(), false, "invalid argument `title` of `set_title`: expected a string"},
      {"window", "set_title", {{"title", 12}}, false, "invalid argument `title` of `set_title`: expected a string"},
      {"window", "set_title", {{"title", title_64k}}, false,
       "invalid argument `title` of `set_title`: expected at most 4096 bytes, not 65536"},
      {"window", "set_title", {{"title", std::string("a\0b", 3)}}, false,
       "invalid argument `title` of `set_title`: expected a text without NUL characters"},
      {"window", "activity_name", json::object(), false,
       "`activity_name` is not available on this platform: windows have no Android activity"},
      {"window", "scene_identifier", json::object(), false,
       "`scene_identifier` is not available on this platform: windows have no iOS scene"},
      {"webview", "webview_size", {{"label", false}}, false,
       "invalid argument `label` of `webview_size`: expected a window label (a string)"},
      {"webview", "webview_position", {{"label", "nope"}}, false, "window not found: nope"},
      {"webview", "internal_toggle_devtools", json::object(), false, "the developer tools are not part of this build"},
      {"app", "register_listener", {{"event", "back"}}, false,
       "invalid argument `handler` of `register_listener`: expected a channel, \"__CHANNEL__:<callback id>\""},
      {"app", "register_listener", {{"event", "a b"}, {"handler", "__CHANNEL__:1"}}, false,
       "illegal event name \"a b\": only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed"},
      {"app", "register_listener", {{"event", "back"}, {"handler", 5}}, false,
       "invalid argument `handler` of `register_listener`: expected a channel, \"__CHANNEL__:<callback id>\""},
      {"app", "remove_listener", {{"event", "back"}, {"handler", "__CHANNEL__:x"}}, false,
       "invalid argument `handler` of `remove_listener`: expected a channel, \"__CHANNEL__:<callback id>\""},
      {"app", "remove_listener", {{"event", 3}, {"handler", "__CHANNEL__:1"}}, false,
       "invalid argument `event` of `remove_listener`: expected a string"},
  };
  run([&](uvanto::AppHandle& app) {
    for (const Case& c : cases) expect(app, c);
    // Raw bytes are no argument object either.
    auto bytes = call_service(app, "window", "title", "main", std::vector<std::uint8_t>{1, 2, 3});
    // Stops the lambda before an empty optional is read below.
    ASSERT_TRUE(bytes.has_value());
    EXPECT_FALSE(bytes->ok);
    EXPECT_EQ(std::get<json>(bytes->value), "invalid arguments of `title`: expected a JSON object");
    // Nothing was changed by any of them, and an operation the services lack is left to the bridge.
    EXPECT_EQ(filter(runtime().calls(), "title "), std::vector<std::string>{});
    // The runtime records the operations that reach a window. An empty list here proves that
    // minimize on the unknown label "gone" was stopped before the runtime and did not fall back to
    // the caller's window.
    EXPECT_EQ(filter(runtime().calls(), "minimize "), std::vector<std::string>{});
    // No value is different from an error: the service declines the name and gives no answer at
    // all. The three names are checked one per service, so none of them answers for an operation
    // it does not have.
    EXPECT_FALSE(call_service(app, "window", "hide", "main", json::object()).has_value());
    EXPECT_FALSE(call_service(app, "webview", "print", "main", json::object()).has_value());
    EXPECT_FALSE(call_service(app, "app", "app_hide", "main", json::object()).has_value());
  });
}

// A setter answers null on success, so each change is checked by a separate title query.
TEST_F(PageServicesTest, SetTitleChangesOnlyTheTargetWindow) {
  start();
  run([&](uvanto::AppHandle& app) {
    // Exactly the limit of 4096 bytes, which must still be accepted and come back uncut.
    const std::string longest(4096, 'a');
    expect(app, {"window", "set_title", {{"title", "Nova"}}, true, nullptr});
    // The two escaped bytes are one UTF-8 character, so this title is 5 bytes for 4 characters. It
    // must come back byte for byte.
    expect(app, {"window", "set_title", {{"title", "Caf\xC3\xA9"}, {"label", "window-0"}}, true, nullptr});
    expect(app, {"window", "title", json::object(), true, "Nova"});
    expect(app, {"window", "title", {{"label", "window-0"}}, true, "Caf\xC3\xA9"});
    expect(app, {"window", "set_title", {{"title", longest}}, true, nullptr});
    expect(app, {"window", "title", json::object(), true, longest});
    // Called from the station window without a label, it is the station's title.
    expect(app, {"window", "set_title", {{"title", ""}}, true, nullptr}, "window-0");
    // An empty title is a valid value and not a missing argument. The query comes from "main" and
    // names the station, which shows that the call above changed the station's title and not the
    // caller's.
    expect(app, {"window", "title", {{"label", "window-0"}}, true, ""});
  });
}

// toggle_maximize always switches, while internal_toggle_maximize does so only if the window is
// both resizable and maximizable. When it does nothing it still answers success, so only the
// recorded calls tell the two outcomes apart.
TEST_F(PageServicesTest, MaximizeTogglesAndTheInternalToggleOnlyForResizableWindows) {
  start();
  // One operation on "main" with the calls it must cause. The steps share one window, so its state
  // carries over from row to row and their order matters.
  struct Step {
    const char* operation;
    // Changes the window's status ahead of the call; nullptr leaves it as the step before left it.
    std::function<void(uvanto::headless::HeadlessRuntime&)> before;
    std::vector<std::string> calls;  // the window operations on "main" that follow
  };
  // Returns a function that runs later, in the step loop. The flag is captured by value because
  // the parameter is gone by then.
  auto resizable = [](bool on) {
    return [on](uvanto::headless::HeadlessRuntime& r) { r.change_status("main", [on](auto& s) { s.resizable = on; }); };
  };
  auto maximizable = [](bool on) {
    return [on](uvanto::headless::HeadlessRuntime& r) { r.change_status("main", [on](auto& s) { s.maximizable = on; }); };
  };
  // The window is maximized by row 1, restored by row 2, and the same again by rows 3 and 4. Row 5
  // takes resizable away, and it stays away until row 8 gives it back, which is why row 7 does
  // nothing although it sets nothing itself. Row 9 finds a resizable window that may not be
  // maximized, so that flag alone is enough to hold the toggle back.
  const Step steps[] = {
      {"toggle_maximize", nullptr, {"maximize main"}},
      {"toggle_maximize", nullptr, {"unmaximize main"}},
      {"internal_toggle_maximize", nullptr, {"maximize main"}},
      {"internal_toggle_maximize", nullptr, {"unmaximize main"}},
      {"internal_toggle_maximize", resizable(false), {}},
      {"toggle_maximize", nullptr, {"maximize main"}},  // the page's own toggle is not held back
      {"internal_toggle_maximize", nullptr, {}},        // not resizable: stays maximized
      {"internal_toggle_maximize", resizable(true), {"unmaximize main"}},
      {"internal_toggle_maximize", maximizable(false), {}},
      {"minimize", nullptr, {"minimize main"}},
  };
  run([&](uvanto::AppHandle& app) {
    for (const Step& step : steps) {
      if (step.before) step.before(runtime());
      // Counted after the status change, so that only what the service call causes is compared.
      std::size_t before = runtime().calls().size();
      expect(app, {"window", step.operation, json::object(), true, nullptr});
      // Takes the calls added since the count. Both iterators come from separate calls of calls(),
      // so it has to give the same vector each time.
      std::vector<std::string> after(runtime().calls().begin() + static_cast<std::ptrdiff_t>(before),
                                     runtime().calls().end());
      // An empty list in the step is a real check: it demands that the call reached no window
      // operation.
      EXPECT_EQ(after, step.calls) << step.operation;
    }
    expect(app, {"window", "is_minimized", json::object(), true, true});
  });
}

// The held press is kept per window. The first call for "main" uses it up and the second finds
// none, while "window-0" still has its own.
TEST_F(PageServicesTest, StartDraggingTakesTheHeldPressOnce) {
  start();
  run([&](uvanto::AppHandle& app) {
    expect(app, {"window", "start_dragging", json::object(), true, nullptr});
    expect(app, {"window", "start_dragging", json::object(), false, "no mouse button is held on the window"});
    expect(app, {"window", "start_dragging", {{"label", "window-0"}}, true, nullptr});
    // Three calls but two entries: the refused one must not start a drag.
    EXPECT_EQ(filter(runtime().calls(), "drag "), (std::vector<std::string>{"drag main", "drag window-0"}));
  });
}

// close only asks for the window to close, and the window's event handler decides. That is why it
// answers success for "main" although the window stays.
TEST_F(PageServicesTest, CloseTakesTheCloseRequestRoad) {
  start();
  run([&](uvanto::AppHandle& app) {
    // The main window's handler cancels and hides; the station has none and goes.
    expect(app, {"window", "close", json::object(), true, nullptr});
    // An answer of false, and not "window not found", shows that the window is hidden but still
    // exists.
    expect(app, {"window", "is_visible", json::object(), true, false});
    expect(app, {"window", "close", {{"label", "window-0"}}, true, nullptr});
    expect(app, {"window", "get_all_windows", json::object(), true, {"main"}});
    // The label is free as soon as the close has gone through, so a second close is an error and
    // not a silent success.
    expect(app, {"window", "close", {{"label", "window-0"}}, false, "window not found: window-0"});
    // "main" was cancelled and the repeated close found no window, so a single destroy is left.
    EXPECT_EQ(filter(runtime().calls(), "destroy "), std::vector<std::string>{"destroy window-0"});
  });
}

TEST_F(PageServicesTest, DevtoolsOpenAndCloseOnlyWhenTheBuildHasThem) {
  start();
  run([&](uvanto::AppHandle& app) {
    // A separate service with the tools switched on, called directly. It works on the same windows
    // as the application's own service, whose setting stays off.
    auto with_devtools = uvanto::detail::make_webview_service(true);
    // Calls the operation as the given window and returns what was answered, or nothing if no
    // answer came during the call.
    auto toggle = [&](const std::string& caller, json args) {
      // Shared with the responder, so the slot stays valid even if the responder lives longer than
      // this lambda's call.
      auto answer = std::make_shared<std::optional<uvanto::InvokeResponse>>();
      uvanto::Invocation call{"internal_toggle_devtools", std::move(args), caller, caller,
                              uvanto::Responder([answer](uvanto::InvokeResponse r) { *answer = std::move(r); })};
      // True means that the service took the operation as its own; whether it worked is told by
      // the answer.
      EXPECT_TRUE(with_devtools->invoke(app, call));
      return *answer;
    };
    auto first = toggle("main", json::object());
    ASSERT_TRUE(first && first->ok);
    EXPECT_TRUE(runtime().window("main")->devtools_open);
    // Called from "window-0" but naming "main": it must close the tools of "main" and leave those
    // of the caller alone.
    auto second = toggle("window-0", {{"label", "main"}});
    ASSERT_TRUE(second && second->ok);
    EXPECT_FALSE(runtime().window("main")->devtools_open);
    EXPECT_FALSE(runtime().window("window-0")->devtools_open);
    auto unknown = toggle("main", {{"label", "nope"}});
    ASSERT_TRUE(unknown && !unknown->ok);
    EXPECT_EQ(std::get<json>(unknown->value), "window not found: nope");
    // The program's own service is built without them (the build setting is off here).
    EXPECT_EQ(uvanto::detail::devtools_in_build(), false);
    // Opening and closing are recorded with the same text, hence two equal entries. The unknown
    // label added none.
    EXPECT_EQ(filter(runtime().calls(), "devtools "), (std::vector<std::string>{"devtools main", "devtools main"}));
  });
}

TEST_F(PageServicesTest, AppListenersHearTheApplicationsEventsUntilRemovedOrTheirPageGoes) {
  start();
  run([&](uvanto::AppHandle& app) {
    // Gives the scripts run in a window so far. It is asked anew each time, as the tests below
    // compare how the number grows.
    auto evaluated = [&](const std::string& label) { return runtime().window(label)->evaluated; };
    expect(app, {"app", "register_listener", {{"event", "back"}, {"handler", "__CHANNEL__:7"}}, true, nullptr});
    // Listens to a different event in the same window; it must stay silent when "back" is sent.
    expect(app, {"app", "register_listener", {{"event", "other"}, {"handler", "__CHANNEL__:8"}}, true, nullptr});
    expect(app, {"app", "register_listener", {{"event", "back"}, {"handler", "__CHANNEL__:9"}}, true, nullptr},
           "window-0");

    // emit_app_event returns an error or nothing, so false means it was sent.
    ASSERT_FALSE(app.emit_app_event("back", {{"a", 1}}));
    ASSERT_EQ(evaluated("main").size(), 1u);
    // The callback id 7 comes from the handler "__CHANNEL__:7", and index 0 marks the first
    // message on that channel.
    EXPECT_EQ(evaluated("main")[0],
              "window.__UVANTO_HOST__.runCallback(7,{\"index\":0,\"message\":{\"event\":\"back\",\"payload\":{\"a\":1}}});");
    ASSERT_EQ(evaluated("window-0").size(), 1u);
    EXPECT_NE(evaluated("window-0")[0].find("runCallback(9,"), std::string::npos);

    // Removing names the window's own listener: window-0's channel 9 stays.
    expect(app, {"app", "remove_listener", {{"event", "back"}, {"handler", "__CHANNEL__:9"}}, true, nullptr});
    // Channel 9 above belongs to "window-0" and the call came from "main", which has no such
    // listener: that is answered as success and changes nothing. This call removes the one "main"
    // does have.
    expect(app, {"app", "remove_listener", {{"event", "back"}, {"handler", "__CHANNEL__:7"}}, true, nullptr});
    ASSERT_FALSE(app.emit_app_event("back", nullptr));
    EXPECT_EQ(evaluated("main").size(), 1u);
    // Grows from 1 to 2, while "main" stays at 1 because its remaining listener is for "other".
    EXPECT_EQ(evaluated("window-0").size(), 2u);

    // A new document in window-0: its listener is gone with its page.
    runtime().fire_page_committed("window-0");
    // Sending still succeeds when no listener for the event is left.
    ASSERT_FALSE(app.emit_app_event("back", nullptr));
    EXPECT_EQ(evaluated("window-0").size(), 2u);

    // Names are checked on sending as well as on registering; the error is returned, not thrown.
    auto illegal = app.emit_app_event("no spaces", nullptr);
    ASSERT_TRUE(illegal.has_value());
    EXPECT_NE(illegal->message.find("illegal event name"), std::string::npos);
  });
}

// The application's listeners have the same bound per window as page events; the listeners a page
// leaves behind when another document comes no longer count, even before the application sends.
TEST_F(PageServicesTest, AWindowHoldsABoundedNumberOfAppListeners) {
  start();
  // Taken from the constant that page events use, but the error text below spells out 10000, so
  // changing the constant means changing that text too.
  const std::size_t bound = uvanto::ipc::kMaxListenersPerWindow;
  // Makes the registration of channel id for "back". Some calls use only its args, with another
  // operation or another expected answer.
  auto add = [](std::size_t id) {
    return Case{"app", "register_listener", {{"event", "back"}, {"handler", "__CHANNEL__:" + std::to_string(id)}},
                true, nullptr};
  };
  const json too_many = "too many event listeners in this window (at most 10000)";
  run([&](uvanto::AppHandle& app) {
    for (std::size_t id = 1; id <= bound; ++id) {
      auto answer = call_service(app, "app", "register_listener", "main", add(id).args);
      // ASSERT ends the whole lambda at the first refusal, so a broken bound gives one failure and
      // not thousands.
      ASSERT_TRUE(answer && answer->ok) << id;
    }
    expect(app, {"app", "register_listener", add(bound + 1).args, false, too_many});
    // "main" is full, but the count is per window, so "window-0" can still register, even with an
    // id that "main" uses.
    expect(app, add(1), "window-0");
    // Removing channel 7 frees exactly one place: 10001 then fits and 10002 is refused again.
    expect(app, {"app", "remove_listener", add(7).args, true, nullptr});
    expect(app, add(bound + 1));
    expect(app, {"app", "register_listener", add(bound + 2).args, false, too_many});
    // Every listener that was kept still hears the application.
    ASSERT_FALSE(app.emit_app_event("back", nullptr));
    // Channels 1 to 10000 without 7, plus 10001, make 10000 listeners with one script each. A
    // refused listener that was kept anyway would show here as one too many.
    EXPECT_EQ(runtime().window("main")->evaluated.size(), bound);

    // Nothing is sent between this and the registrations below, so the places must be free without
    // an event having cleared out the old listeners.
    runtime().fire_page_committed("main");
    for (std::size_t id = 1; id <= bound; ++id) {
      auto answer = call_service(app, "app", "register_listener", "main", add(id).args);
      ASSERT_TRUE(answer && answer->ok) << "after a new document, " << id;
    }
  });
}

// Tests the choice of a monitor as plain functions, without a runtime. The second monitor is 2^31
// pixels wide and ends at 2147485568, past the signed 32-bit range, so edges have to be computed
// in a wider type.
TEST(MonitorChoice, LargestOverlapAndPointsWithoutOverflow) {
  const std::vector<uvanto::Monitor> monitors = {
      {{0, 0}, {1920, 1080}, 1.0, "a", false},
      {{1920, 0}, {2147483648u, 1080}, 1.0, "wide", false},
  };
  // A window's place and size with the name of the monitor it should belong to.
  struct AreaCase {
    uvanto::PhysicalPosition position;
    uvanto::PhysicalSize size;
    const char* expected;  // nullptr: none
  };
  // At x = 1800 a 400 wide window has 120 columns on "a" and 280 on "wide", so "wide" wins; at
  // 1700 it is 220 to 180 and "a" wins. An empty window overlaps nothing, so its corner decides:
  // (10, 10) is on "a", (5000, 5000) is below both.
  const AreaCase areas[] = {
      {{100, 100}, {800, 600}, "a"},
      {{1800, 0}, {400, 300}, "wide"},             // more of it on the right
      {{1700, 0}, {400, 300}, "a"},                // more of it on the left
      {{2000000000, 0}, {2147483648u, 10}, "wide"},  // edges beyond 32 bits
      {{5000, 5000}, {0, 0}, nullptr},             // an empty window below both
      {{10, 10}, {0, 0}, "a"},                     // an empty window at its corner
      {{-4000, -4000}, {100, 100}, nullptr},
  };
  for (const AreaCase& c : areas) {
    auto found = uvanto::detail::monitor_of_area(monitors, c.position, c.size);
    // "none" stands for no monitor on both sides, so no monitor in the list may have that name.
    EXPECT_EQ(found ? found->name : std::string("none"), c.expected ? c.expected : "none")
        << c.position.x << "," << c.position.y << " " << c.size.width << "x" << c.size.height;
  }
  // The wide monitor ends past 2^31.
  auto far_right = uvanto::detail::monitor_at(monitors, 2147483647.0 + 1900.0, 5);
  // The point is at x = 2147485547, 21 columns short of the monitor's right edge. ASSERT, because
  // the next line reads the optional.
  ASSERT_TRUE(far_right.has_value());
  EXPECT_EQ(far_right->name, "wide");
  // x = 2147485568 is exactly the right edge, which is already outside. A double holds these
  // numbers exactly, so there is no rounding at the border.
  EXPECT_FALSE(uvanto::detail::monitor_at(monitors, 2147483648.0 + 1920.0, 5));
  // Without a primary mark the first one stands in; without monitors there is none.
  EXPECT_EQ(uvanto::detail::primary_monitor(monitors)->name, "a");
  // An empty list must give an empty optional, so callers have to check before they read a
  // monitor.
  EXPECT_FALSE(uvanto::detail::primary_monitor({}));
}

}  // namespace
