// The platform's public operations called from many threads at once (windows, queries, state, menus,
// events, exit and restart), and what becomes of an exception that escapes a handler of the loop.
// The thread flavour of the build runs this file under ThreadSanitizer, where a data race fails it.
#include <atomic>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform_test_support.hpp"

using platform_test::PlatformTest;
using testing::HasSubstr;
using testing::Not;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 200;
const std::set<std::string> kLabels = {"main", "window-0", "window-1"};

struct Counter {
  std::atomic<int> value{0};
};

class ThreadRulesTest : public PlatformTest {
 protected:
  // Three windows built by the setup hook; the loop waits for work from the test's threads.
  uvanto::App start() {
    uvanto::Builder builder;
    builder.setup([](uvanto::AppHandle& app) -> std::optional<uvanto::Error> {
      for (const auto& label : {"main", "window-0", "window-1"}) {
        auto window = uvanto::WindowBuilder(app, label, uvanto::WindowUrl::app("index.html")).title(label).build();
        if (!window.ok()) return window.error();
      }
      return std::nullopt;
    });
    auto app = build(std::move(builder));
    runtime().wait_for_posts();
    return app;
  }

  // One thread's share of the work: every kind of operation, checking what can be checked while the
  // windows may change under it.
  static void hammer(uvanto::AppHandle app, int id, std::vector<std::string>* faults) {
    auto fault = [&](const std::string& what) { faults->push_back("thread " + std::to_string(id) + ": " + what); };
    for (int round = 0; round < kRounds; ++round) {
      for (const auto& window : app.windows()) {
        if (kLabels.count(window.label()) == 0) fault("unknown window " + window.label());
      }
      auto main = app.find_window("main");
      if (!main) {
        fault("main window not found while the loop runs");
        continue;
      }
      std::string title = "t" + std::to_string(id) + "-" + std::to_string(round);
      (void)main->set_title(title);
      auto seen = main->title();
      if (!seen.ok()) fault("title: " + seen.error().message);
      (void)(round % 2 == 0 ? main->hide() : main->show());
      if (!main->is_visible().ok() || !main->inner_size().ok() || !main->outer_position().ok()) {
        fault("a query of a live window failed");
      }
      if (!main->environment().ok()) fault("environment of a live window");
      auto monitors = app.available_monitors();
      if (!monitors.ok() || monitors->empty()) fault("monitors while the loop runs");
      app.register_state<Counter>(std::make_shared<Counter>());
      if (auto* counter = app.lookup_state<Counter>()) counter->value.fetch_add(1);
      (void)app.emit("tick", round);
      (void)app.app_menu();
      (void)app.plugin_names();
      if (!app.default_environment().ok()) fault("default environment");
      main->watch_events([](const uvanto::WindowEvent&) {});
      app.on_menu_event([](uvanto::AppHandle&, const uvanto::MenuEvent&) {});
      if (app.find_window("nowhere")) fault("a window that was never built was found");
    }
  }
};

TEST_F(ThreadRulesTest, EightThreadsShareWindowsStateAndMenusWhileTheLoopRuns) {
  auto app = start();
  uvanto::AppHandle handle = app.handle();
  std::atomic<int> cleanups{0};
  std::vector<std::vector<std::string>> faults(kThreads);
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id) {
    handle.add_exit_cleanup([&cleanups] { cleanups.fetch_add(1); });
    threads.emplace_back(hammer, handle, id, &faults[static_cast<std::size_t>(id)]);
  }
  // The loop ends once every thread is done; the joiner asks for it from yet another thread.
  std::thread joiner([&threads, handle]() mutable {
    for (auto& thread : threads) thread.join();
    handle.exit_app(0);
  });

  EXPECT_EQ(app.run_return(), 0);
  joiner.join();
  for (const auto& list : faults) EXPECT_THAT(list, testing::IsEmpty());
  EXPECT_EQ(cleanups.load(), kThreads) << "every clean-up runs once";
  ASSERT_NE(handle.lookup_state<Counter>(), nullptr);
  EXPECT_EQ(handle.lookup_state<Counter>()->value.load(), kThreads * kRounds);

  // Once the loop has ended, queries from another thread answer at once instead of waiting.
  std::thread late([handle] {
    EXPECT_FALSE(handle.find_window("main").has_value());
    EXPECT_TRUE(handle.windows().empty());
    auto status = uvanto::Window(handle.core(), "main").is_visible();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "the event loop is no longer running");
  });
  late.join();
}

TEST_F(ThreadRulesTest, AQueryFromTheLoopThreadIsAnsweredAtOnce) {
  auto app = start();
  std::optional<bool> visible;
  runtime().script([&, handle = app.handle()]() mutable {
    // Called on the loop thread itself: waiting for the loop here would never end.
    visible = handle.find_window("main")->is_visible().value();
    handle.exit_app(0);
  });
  ASSERT_EQ(app.run_return(), 0);
  EXPECT_EQ(visible, true);
}

TEST_F(ThreadRulesTest, AQueryBehindTheExitRequestGetsAnErrorInsteadOfWaitingForEver) {
  auto app = start();
  uvanto::AppHandle handle = app.handle();
  std::optional<uvanto::Result<bool>> answer;
  std::thread asker;
  runtime().script([&] {
    // The exit request is queued first: the query lands behind it and is dropped when the loop ends,
    // or refused when the loop has ended before it is asked.
    handle.exit_app(0);
    asker = std::thread([&] { answer = uvanto::Window(handle.core(), "main").is_visible(); });
  });
  ASSERT_EQ(app.run_return(), 0);
  asker.join();
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error().message, "the event loop is no longer running");
}

// Exit and restart asked for from every thread, racing the loop's own exit tail: the process ends
// with the clean-up and the new copy started exactly once.
TEST_F(ThreadRulesTest, ExitAndRestartFromEveryThreadEndTheProcessOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto app = start();
  uvanto::AppHandle handle = app.handle();
  EXPECT_EXIT(
      {
        handle.add_exit_cleanup([] { std::fputs("cleanup\n", stderr); });
        handle.core()->exits().set_restart_spawner([]() -> std::optional<uvanto::Error> {
          std::fputs("spawn\n", stderr);
          return std::nullopt;
        });
        // The restart is asked for first, so that whichever road ends the process honours it.
        std::atomic<bool> restart_asked{false};
        std::vector<std::thread> threads;
        for (int id = 0; id < kThreads; ++id) {
          threads.emplace_back([handle, id, &restart_asked]() mutable {
            for (int round = 0; round < 50; ++round) (void)handle.find_window("main");
            if (id == 0) {
              handle.request_restart();
              restart_asked = true;
              return;
            }
            while (!restart_asked) std::this_thread::yield();
            handle.exit_app(0);
          });
        }
        int code = app.run_return();
        // Threads still asking once the tail is done end the process themselves.
        for (auto& thread : threads) thread.join();
        std::fflush(nullptr);
        std::_Exit(code);
      },
      testing::ExitedWithCode(0),
      testing::AllOf(HasSubstr("cleanup\n"), Not(testing::ContainsRegex("cleanup(.|\n)*cleanup")),
                     HasSubstr("spawn\n"), Not(testing::ContainsRegex("spawn(.|\n)*spawn"))));
}

// ------------------------------------------------------------------------ escaping exceptions

TEST_F(ThreadRulesTest, AnExceptionEscapingAWindowHandlerIsTheFatalStop) {
  auto app = start();
  // The step runs only in the death test's child; holding the application by reference keeps the
  // parent's unrun step from holding it for ever.
  runtime().script([this, &app] {
    app.handle().find_window("window-0")->watch_events([](const uvanto::WindowEvent& event) {
      if (event.kind() == uvanto::WindowEventKind::CloseRequested) throw std::runtime_error("the close handler broke");
    });
    runtime().script([this] { runtime().fire_close_request("window-0"); });
  });
  EXPECT_EXIT(app.run_return(), testing::ExitedWithCode(101), "^the close handler broke\n$");
}

TEST_F(ThreadRulesTest, AnExceptionEscapingAPostedTaskIsTheFatalStop) {
  auto app = start();
  uvanto::AppHandle handle = app.handle();
  std::thread poster([handle] { handle.run_on_loop([] { throw std::logic_error("a posted task broke"); }); });
  poster.join();
  EXPECT_EXIT(app.run_return(), testing::ExitedWithCode(101), "a posted task broke");
}

TEST_F(ThreadRulesTest, AnExceptionOfNoStandardTypeIsTheFatalStopToo) {
  uvanto::Builder builder;
  builder.setup([](uvanto::AppHandle&) -> std::optional<uvanto::Error> { throw 42; });
  auto app = build(std::move(builder));
  EXPECT_EXIT(app.run_return(), testing::ExitedWithCode(101), "stopped with an unknown error");
}

TEST_F(ThreadRulesTest, AServiceIsAddedOnTheLoopThreadOnly) {
  auto app = start();
  uvanto::AppHandle handle = app.handle();
  std::optional<uvanto::Error> refused;
  std::vector<std::string> journal;
  std::thread adder([&] {
    refused = handle.add_plugin(std::make_unique<platform_test::JournalService>("late", &journal));
    handle.exit_app(0);
  });
  ASSERT_EQ(app.run_return(), 0);
  adder.join();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->message, "failed to initialize plugin `late`: services are added on the event-loop thread");
  EXPECT_TRUE(journal.empty());
}

}  // namespace
