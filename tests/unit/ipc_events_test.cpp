// Page events: the name rule, which pages an event reaches (listeners, targets), what a new document
// or a closed window takes away, the event service's answers, and emits from other threads.
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ipc/events.hpp"
#include "platform_test_support.hpp"

using platform_test::PageWindowsTest;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

// Tests register listeners through the event service as a page would, emit, and compare the exact
// scripts each window was given. A window left without listeners serves as the control that must
// stay silent.
class EventsTest : public PageWindowsTest {
 protected:
  uvanto::AppHandle start() { return start_with_windows({"main", "window-0", "window-1"}); }

  // The list is live and gathers scripts over the whole test, so a test with several emits has to
  // tell old entries from new.
  const std::vector<std::string>& evaluated(const std::string& label) { return runtime().window(label)->evaluated; }

  // Payload and ids are pasted in as ready text and nothing is escaped, so the event name must
  // need no escaping. `dispatch("a", "0", "2")` gives
  // `window.__UVANTO_HOST__.dispatchEvent({"event":"a","payload":0},[2]);`.
  static std::string dispatch(const std::string& event, const std::string& payload, const std::string& ids) {
    return "window.__UVANTO_HOST__.dispatchEvent({\"event\":\"" + event + "\",\"payload\":" + payload + "},[" + ids +
           "]);";
  }
};

}  // namespace

// ------------------------------------------------------------------------------------------ names

TEST(EventNameTest, LettersAndDigitsOfAnyScriptAndFourMarksPass) {
  struct Case {
    std::string name;
    bool legal;
  };
  // The four marks are hyphen, slash, colon and underscore. The name with a NUL is built with its
  // length of 8, because a plain literal would end at the NUL and become the legal "nul". The last
  // name is well-formed UTF-8, so it is refused for the kind of character and not for its
  // encoding.
  const std::vector<Case> cases = {
      {"app-ready", true},
      {"tavolix://order/42:done_now", true},
      {"pedido-ação", true},       // Latin letters with diacritics
      {"注文", true},               // Han
      {"заказ", true},              // Cyrillic
      {"٣٤", true},                 // Arabic-Indic digits
      {"", false},
      {"app ready", false},
      {"app.ready", false},
      {"ready!", false},
      {"tab\tname", false},
      {std::string("nul\0byte", 8), false},
      {"bad\xFFutf8", false},       // ill-formed UTF-8
      {"\xC3", false},              // a sequence cut short
      {"emoji-\xF0\x9F\x8D\x95", false},  // a symbol, not a letter
  };
  for (const auto& c : cases) {
    auto error = uvanto::ipc::check_event_name(c.name);
    // The check returns an error or nothing, so an empty result means the name is legal.
    EXPECT_EQ(!error.has_value(), c.legal) << "name: " << c.name;
  }
}

TEST(EventNameTest, TheErrorCarriesTheName) {
  auto error = uvanto::ipc::check_event_name("app ready");
  ASSERT_TRUE(error.has_value());
  EXPECT_THAT(error->message, HasSubstr("\"app ready\""));
  auto empty = uvanto::ipc::check_event_name("");
  ASSERT_TRUE(empty.has_value());
  // Even an empty name is shown in its quotes, so the message does not just trail off.
  EXPECT_THAT(empty->message, HasSubstr("\"\""));
}

// --------------------------------------------------------------------------------------- delivery

TEST_F(EventsTest, OnlyPagesWithListenersForTheNameGetOneScriptWithAllTheirIds) {
  start();
  run([&](uvanto::AppHandle& app) {
    ASSERT_TRUE(platform_test::listen(app, "main", "tick", 11, nullptr));
    ASSERT_TRUE(platform_test::listen(app, "main", "tick", 12, nullptr));
    ASSERT_TRUE(platform_test::listen(app, "window-0", "other", 13, nullptr));
    // A single emit reaches two listeners in "main". The page gets one script with both ids
    // instead of one script per listener.
    EXPECT_EQ(app.emit("tick", nlohmann::json{{"n", 1}, {"text", "ação"}}), std::nullopt);
  });
  // The payload is written as compact JSON with its UTF-8 text unescaped. nlohmann::json sorts
  // object keys, which fixes the order of "n" and "text" in the expected text.
  EXPECT_THAT(evaluated("main"), ElementsAre(dispatch("tick", R"({"n":1,"text":"ação"})", "11,12")));
  EXPECT_THAT(evaluated("window-0"), IsEmpty());
  EXPECT_THAT(evaluated("window-1"), IsEmpty());
}

TEST_F(EventsTest, AnIllegalNameSendsNothingAndSaysSo) {
  start();
  run([&](uvanto::AppHandle& app) {
    ASSERT_TRUE(platform_test::listen(app, "main", "tick", 11, nullptr));
    auto error = app.emit("tick tock", nullptr);
    ASSERT_TRUE(error.has_value());
    EXPECT_THAT(error->message, HasSubstr("\"tick tock\""));
  });
  // The runtime's whole call log is searched, so a script sent to a window other than "main" would
  // fail the test too.
  EXPECT_THAT(platform_test::filter(runtime().calls(), "eval"), IsEmpty());
}

TEST_F(EventsTest, TargetsChooseTheListenersByTheirFilters) {
  start();
  struct Case {
    std::string operation;
    nlohmann::json target;  // of emit_to
    std::map<std::string, std::string> ids;  // window -> ids in the script ("" none)
  };
  // A listener hears an event if the event has no target, if the listener has no filter, or if its
  // filter equals the target. The window it lives in plays no part: for target "window-0", "main"
  // still gets 1 (no filter) and 3 (filter "window-0"), but not 2. A null target behaves like a
  // plain `emit`.
  const std::vector<Case> cases = {
      {"emit", nullptr, {{"main", "1,2,3"}, {"window-0", "4,5"}}},
      {"emit_to", nullptr, {{"main", "1,2,3"}, {"window-0", "4,5"}}},
      // A station page's listener without a filter hears an event sent to "main" too.
      {"emit_to", "main", {{"main", "1,2"}, {"window-0", "4"}}},
      {"emit_to", "window-0", {{"main", "1,3"}, {"window-0", "4,5"}}},
      {"emit_to", "nowhere", {{"main", "1"}, {"window-0", "4"}}},
  };
  std::vector<std::map<std::string, std::vector<std::string>>> seen;
  run([&](uvanto::AppHandle& app) {
    ASSERT_TRUE(platform_test::listen(app, "main", "order", 1, nullptr));
    ASSERT_TRUE(platform_test::listen(app, "main", "order", 2, "main"));
    ASSERT_TRUE(platform_test::listen(app, "main", "order", 3, "window-0"));
    ASSERT_TRUE(platform_test::listen(app, "window-0", "order", 4, nullptr));
    ASSERT_TRUE(platform_test::listen(app, "window-0", "order", 5, "window-0"));
    for (const auto& c : cases) {
      // The script lists keep growing from case to case, so the sizes before the call mark where
      // this case's scripts begin.
      std::size_t main_before = evaluated("main").size();
      std::size_t other_before = evaluated("window-0").size();
      nlohmann::json args{{"event", "order"}, {"payload", {1, 2}}};
      // `emit` is sent without the key, while a null target of `emit_to` is passed as an explicit
      // null.
      if (c.operation == "emit_to") args["target"] = c.target;
      // Sent by the page of the window that listens for nothing.
      auto answer = platform_test::call_service(app, "event", c.operation, "window-1", args);
      ASSERT_TRUE(answer.has_value());
      EXPECT_TRUE(answer->ok) << c.operation << " " << c.target;
      std::map<std::string, std::vector<std::string>> got;
      // Only the scripts added since the marks are copied, so a case is not judged by the
      // deliveries of an earlier one.
      got["main"].assign(evaluated("main").begin() + static_cast<long>(main_before), evaluated("main").end());
      got["window-0"].assign(evaluated("window-0").begin() + static_cast<long>(other_before),
                             evaluated("window-0").end());
      seen.push_back(got);
    }
  });
  // An ASSERT that fails inside the callback leaves only the callback. Without this check the loop
  // below could then index past the end of `seen`.
  ASSERT_EQ(seen.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (const auto& [window, ids] : cases[i].ids) {
      // Matching exactly one element also proves that a window with several matching listeners
      // gets a single script.
      EXPECT_THAT(seen[i][window], ElementsAre(dispatch("order", "[1,2]", ids)))
          << cases[i].operation << " to " << cases[i].target << ", window " << window;
    }
  }
  // The sending page gets no copy of its own events unless it listens for them.
  EXPECT_THAT(evaluated("window-1"), IsEmpty());
}

TEST_F(EventsTest, UnlistenTakesAwayThatListenerOfThatEventAlone) {
  start();
  run([&](uvanto::AppHandle& app) {
    ASSERT_TRUE(platform_test::listen(app, "main", "a", 1, nullptr));
    ASSERT_TRUE(platform_test::listen(app, "main", "a", 2, nullptr));
    // Id 1 is used again under another event, so removing it from "a" must leave this one in
    // place.
    ASSERT_TRUE(platform_test::listen(app, "main", "b", 1, nullptr));
    auto answer = platform_test::call_service(app, "event", "unlisten", "main", nlohmann::json{{"event", "a"}, {"eventId", 1}});
    ASSERT_TRUE(answer && answer->ok);
    // Success is answered with JSON null, not with the removed id.
    EXPECT_EQ(std::get<nlohmann::json>(answer->value), nullptr);
    // The same id of another window is another listener.
    auto elsewhere =
        platform_test::call_service(app, "event", "unlisten", "window-0", nlohmann::json{{"event", "a"}, {"eventId", 2}});
    // "window-0" has no such listener, yet the call is answered ok. Id 2 of "main" must survive
    // it, which the emit of "a" below shows.
    ASSERT_TRUE(elsewhere && elsewhere->ok);
    (void)app.emit("a", 0);
    (void)app.emit("b", 0);
  });
  // Of the listeners 1 and 2 of "a" only 2 is left, and "b" still has its 1.
  EXPECT_THAT(evaluated("main"), ElementsAre(dispatch("a", "0", "2"), dispatch("b", "0", "1")));
}

// The three windows take three fates: a new document, a close followed by a rebuild, and no
// change. The untouched listener 3 proves that the emit really went out, so the silence of the
// other two means their listeners are gone.
TEST_F(EventsTest, ANewDocumentOrAClosedWindowTakesItsListenersAlong) {
  start();
  run([&](uvanto::AppHandle& app) {
    ASSERT_TRUE(platform_test::listen(app, "main", "tick", 1, nullptr));
    ASSERT_TRUE(platform_test::listen(app, "window-0", "tick", 2, nullptr));
    ASSERT_TRUE(platform_test::listen(app, "window-1", "tick", 3, nullptr));
    runtime().fire_page_committed("main");
    ASSERT_EQ(app.find_window("window-0")->destroy(), std::nullopt);
    // A window built again under the same label starts without listeners.
    ASSERT_TRUE(uvanto::WindowBuilder(app, "window-0", uvanto::WindowUrl::app("index.html")).build().ok());
    (void)app.emit("tick", nullptr);
  });
  EXPECT_THAT(evaluated("main"), IsEmpty());
  EXPECT_THAT(evaluated("window-0"), IsEmpty());
  EXPECT_THAT(evaluated("window-1"), ElementsAre(dispatch("tick", "null", "3")));
}

// A page that registers listeners in a loop meets the window's bound: the next listen is refused with
// its text and leaves the listeners already there as they were; letting one go, or a new document,
// makes room again, and other windows have bounds of their own.
TEST_F(EventsTest, AWindowHoldsABoundedNumberOfListeners) {
  start();
  // Listener ids are 32-bit, hence the cast. The refusal text below spells the bound out as 10000,
  // so a change of the constant has to change that text too.
  const auto bound = static_cast<std::uint32_t>(uvanto::ipc::kMaxListenersPerWindow);
  run([&](uvanto::AppHandle& app) {
    for (std::uint32_t id = 1; id <= bound; ++id) {
      // Even ids listen for "tick" and odd ones for "tock". The bound is thus reached by the
      // window's total, with half of it under each name.
      ASSERT_TRUE(platform_test::listen(app, "main", id % 2 == 0 ? "tick" : "tock", id, nullptr)) << id;
    }
    // The service is called directly because the `listen` helper tells only success or failure,
    // and the refusal text is needed here.
    auto refused = platform_test::call_service(app, "event", "listen", "main",
                                               nlohmann::json{{"event", "tick"}, {"handler", bound + 1}});
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(std::get<nlohmann::json>(refused->value),
              "too many event listeners in this window (at most 10000)");
    // Every listener that was there still hears its event, and the refused one does not.
    ASSERT_EQ(app.emit("tick", nullptr), std::nullopt);
    std::string ids;
    // This builds the list "2,4,6,..." up to the bound. The refused id, bound + 1, is left out, so
    // its presence in the script would fail the comparison.
    for (std::uint32_t id = 2; id <= bound; id += 2) ids += (ids.empty() ? "" : ",") + std::to_string(id);
    // `back()` on an empty vector is undefined, so this has to stop the test first.
    ASSERT_FALSE(evaluated("main").empty());
    EXPECT_EQ(evaluated("main").back(), dispatch("tick", "null", ids));

    ASSERT_TRUE(platform_test::listen(app, "window-0", "tick", 1, nullptr)) << "another window's bound is its own";
    // The listener let go is one of "tock" while the next one added is for "tick", so the room is
    // counted per window and not per event.
    auto gone = platform_test::call_service(app, "event", "unlisten", "main",
                                            nlohmann::json{{"event", "tock"}, {"eventId", 1}});
    ASSERT_TRUE(gone && gone->ok);
    EXPECT_TRUE(platform_test::listen(app, "main", "tick", bound + 1, nullptr));
    // One listener left and one came, so the window is full again and the next is refused.
    EXPECT_FALSE(platform_test::listen(app, "main", "tick", bound + 2, nullptr));

    runtime().fire_page_committed("main");
    // The new document clears the count, and id 1 can be used again.
    EXPECT_TRUE(platform_test::listen(app, "main", "tick", 1, nullptr));
  });
}

// ------------------------------------------------------------------------------- event service

TEST_F(EventsTest, ListenAnswersTheListenerIdAndBadArgumentsGetTheirText) {
  start();
  struct Case {
    std::string operation;
    uvanto::InvokeBody args;
    std::string error;  // empty: answered ok
  };
  // 4294967295 is 2^32 - 1, the largest handler id accepted; the cases below try the next number
  // up as well.
  const nlohmann::json good{{"event", "tick"}, {"handler", 4294967295u}};
  // An error is compared as a prefix, so some entries give just the part that names the argument
  // and the operation. A whole number written as 7.0 passes as a handler, while 1.5, a negative
  // number and the text "1" do not. Arguments that are not a JSON object, an array or raw bytes
  // for instance, are refused as a whole before a single argument is named.
  const std::vector<Case> cases = {
      {"listen", good, ""},
      {"listen", nlohmann::json{{"event", "tick"}, {"handler", 7.0}, {"target", "main"}}, ""},
      {"listen", nlohmann::json{{"event", "tick"}}, "invalid argument `handler` of `listen`: expected an unsigned 32-bit number"},
      {"listen", nlohmann::json{{"event", "tick"}, {"handler", -1}}, "invalid argument `handler` of `listen`"},
      {"listen", nlohmann::json{{"event", "tick"}, {"handler", 4294967296u}}, "invalid argument `handler` of `listen`"},
      {"listen", nlohmann::json{{"event", "tick"}, {"handler", 1.5}}, "invalid argument `handler` of `listen`"},
      {"listen", nlohmann::json{{"event", "tick"}, {"handler", "1"}}, "invalid argument `handler` of `listen`"},
      {"listen", nlohmann::json{{"event", "tick"}, {"handler", 1}, {"target", 5}},
       "invalid argument `target` of `listen`: expected a window label or null"},
      {"listen", nlohmann::json{{"event", 5}, {"handler", 1}}, "invalid argument `event` of `listen`: expected a string"},
      {"listen", nlohmann::json{{"event", "tick."}, {"handler", 1}}, "illegal event name \"tick.\""},
      {"listen", nlohmann::json::array({"tick", 1}), "invalid arguments of `listen`: expected a JSON object"},
      {"listen", std::vector<std::uint8_t>{1, 2}, "invalid arguments of `listen`: expected a JSON object"},
      {"unlisten", nlohmann::json{{"event", "tick"}}, "invalid argument `eventId` of `unlisten`"},
      {"emit", nlohmann::json{{"payload", 1}}, "invalid argument `event` of `emit`"},
      {"emit", nlohmann::json{{"event", "a b"}}, "illegal event name \"a b\""},
      {"emit_to", nlohmann::json{{"event", "tick"}, {"target", true}}, "invalid argument `target` of `emit_to`"},
  };
  run([&](uvanto::AppHandle& app) {
    for (const auto& c : cases) {
      auto answer = platform_test::call_service(app, "event", c.operation, "main", c.args);
      ASSERT_TRUE(answer.has_value()) << c.operation;
      // The answer carries JSON in both outcomes, the id or the error text, so it can be read
      // before looking at `ok`.
      const auto& value = std::get<nlohmann::json>(answer->value);
      if (c.error.empty()) {
        EXPECT_TRUE(answer->ok) << value;
      } else {
        EXPECT_FALSE(answer->ok) << c.error;
        ASSERT_TRUE(value.is_string()) << value;
        EXPECT_THAT(value.get<std::string>(), testing::StartsWith(c.error));
      }
    }
    // The same listener was already registered by the first case in the table. Listening again
    // under that id is still answered with the id.
    auto answer = platform_test::call_service(app, "event", "listen", "main", good);
    EXPECT_EQ(std::get<nlohmann::json>(answer->value), 4294967295u) << "the listener id is the handler's";
    // An operation the service lacks is left to the bridge's not-found answer.
    EXPECT_FALSE(platform_test::call_service(app, "event", "listen_once", "main", good).has_value());
  });
}

// ------------------------------------------------------------------------------- other threads

TEST_F(EventsTest, EmitsFromOtherThreadsAreDeliveredOnTheLoopThread) {
  auto checking = std::make_shared<platform_test::LoopCheckingRuntime>();
  uvanto::Builder builder;
  builder.setup([](uvanto::AppHandle& app) -> std::optional<uvanto::Error> {
    auto window = uvanto::WindowBuilder(app, "main", uvanto::WindowUrl::app("index.html")).build();
    if (!window.ok()) return window.error();
    // The listener is in place before the emitting threads exist, so no emit can miss it and the
    // count at the end is exact.
    if (!platform_test::listen(app, "main", "tick", 1)) return uvanto::Error{"listen refused"};
    return std::nullopt;
  });
  uvanto::App app = build_on(checking, std::move(builder));
  auto handle = app.handle();
  checking->wait_for_posts();

  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable changes on. The handle is a
    // copy per thread, and only the atomic counter is shared.
    threads.emplace_back([handle, t, &refused]() mutable {
      for (int i = 0; i < kEach; ++i) {
        if (handle.emit("tick", t * kEach + i)) refused.fetch_add(1);
        // The test is inverted for the illegal name, where the absence of an error is the failure.
        // The counter thus gathers both wrong outcomes, and 0 means that each legal emit was
        // accepted and each illegal one refused.
        if (!handle.emit("tick!", i)) refused.fetch_add(1);  // refused on the caller's thread
      }
    });
  }
  // The exit is requested after all senders are joined, so it cannot come ahead of an emit.
  // Meanwhile the test's own thread is free to run the loop.
  std::thread joiner([&threads, handle]() mutable {
    for (auto& thread : threads) thread.join();
    handle.exit_app(0);
  });
  EXPECT_EQ(app.run_return(), 0);
  // The joiner refers to the local `threads`, so it has to finish before the test returns.
  joiner.join();
  EXPECT_EQ(refused.load(), 0);
  // 4 threads with 50 legal emits each give 200 scripts. Emits are therefore neither merged nor
  // dropped, including those made before the loop began to run, and the illegal names added none.
  EXPECT_EQ(checking->window("main")->evaluated.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(checking->off_loop.load(), 0);
}
