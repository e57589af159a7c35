// The roads that end the event loop and the exit tail that follows each of them, on the headless
// backend: exit request, quit entry, last window gone, restart; the process-ending roads; exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "ipc/workers.hpp"
#include "platform_test_support.hpp"

using platform_test::JournalService;
using platform_test::PlatformTest;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

// The fixture turns a whole run into one ordered list of strings. start() builds the application
// with hooks that append to `journal`, a test queues steps with runtime().script, run() drives the
// loop to its end, and lines() is compared with the expected order. A step that moves, repeats or
// goes missing therefore shows up as a different list. start() must come before run(), since app_
// is empty until then.
class ExitTest : public PlatformTest {
 protected:
  // An application with two journaling services, a run-event handler, an exit clean-up and a main and
  // a station window, all writing into `journal`.
  uvanto::AppHandle start() {
    uvanto::Builder builder;
    builder.plugin(std::make_unique<JournalService>("guard", &journal))
        .plugin(std::make_unique<JournalService>("window-state", &journal))
        .on_run_event([this](uvanto::AppHandle& app, const uvanto::RunEvent& e) {
          switch (e.kind) {
            case uvanto::RunEventKind::Ready: journal.push_back("run-event ready"); break;
            case uvanto::RunEventKind::ExitRequested:
              // A request that carries no code is written as "none", so it cannot be mistaken for
              // a request with code 0.
              journal.push_back("run-event exit-requested " + (e.code ? std::to_string(*e.code) : std::string("none")));
              break;
            case uvanto::RunEventKind::Exit:
              journal.push_back("run-event exit, main visible: " + visible(app));
              break;
          }
        })
        .setup([this](uvanto::AppHandle& app) -> std::optional<uvanto::Error> {
          // This line survives the clear at the end of start(), because the hook runs once the
          // loop is ready and not during the build.
          journal.push_back("setup");
          // Two windows are needed to tell closing one window from closing the last one.
          for (const char* label : {"main", "window-0"}) {
            auto w = uvanto::WindowBuilder(app, label, uvanto::WindowUrl::app("index.html")).build();
            // A returned error makes the setup hook fail, which stops the process instead of
            // running the test with a window missing.
            if (!w.ok()) return w.error();
          }
          // The clean-up captures its own copy of the handle, because it runs at the end of the
          // loop, long after this hook has returned. It reads the visibility before the windows
          // are hidden, hence the "yes" in the expected lists.
          app.add_exit_cleanup([this, app] { journal.push_back("cleanup, main visible: " + visible(app)); });
          return std::nullopt;
        });
    app_.emplace(build(std::move(builder)));
    // Stands in for launching a real copy of the process. spawn_error is read when the spawner is
    // called, and nullopt counts as a successful start.
    app_->handle().core()->exits().set_restart_spawner([this]() -> std::optional<uvanto::Error> {
      journal.push_back("spawn, main visible: " + visible(app_->handle()));
      return spawn_error;
    });
    journal.clear();  // the initialisation lines are not the subject here
    return app_->handle();
  }

  // Three answers rather than two: a window that no longer exists gives "gone", which differs from
  // one that exists but is hidden.
  static std::string visible(const uvanto::AppHandle& app) {
    auto main = app.find_window("main");
    if (!main) return "gone";
    return main->is_visible().value() ? "yes" : "no";
  }

  int run() { return app_->run_return(); }

  // The journal without the window-build notices, which are not the subject here.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& line : journal) {
      // rfind with position 0 looks only at the start of the line, so this is a prefix test: "exit
      // window-state" stays although it contains "window-".
      if (line.rfind("window-created", 0) != 0) out.push_back(line);
    }
    return out;
  }

  std::vector<std::string> journal;
  std::optional<uvanto::Error> spawn_error;
  // Optional because the application is built inside start(). A second start() in the same test
  // replaces it, and the new one is built before emplace destroys the old one.
  std::optional<uvanto::App> app_;
};

}  // namespace

// The requested 7 reaches each service and then the run-event handler, but the loop itself still
// returns 0. Both the request and the exit event go to the services in the order they were
// registered, then to the handler, and the clean-up comes last.
TEST_F(ExitTest, AnExitRequestEndsTheLoopWithZeroAndRunsTheTailInOrder) {
  auto app = start();
  runtime().script([app]() mutable { app.exit_app(7); });

  EXPECT_EQ(run(), 0);
  EXPECT_THAT(lines(), ElementsAre("setup", "run-event ready", "exit-requested guard 7", "exit-requested window-state 7",
                                   "run-event exit-requested 7", "exit guard", "exit window-state",
                                   "run-event exit, main visible: yes", "cleanup, main visible: yes"));
  // The clean-up hides every window, and nothing is closed or destroyed.
  EXPECT_FALSE(runtime().window("main")->status.visible);
  EXPECT_FALSE(runtime().window("window-0")->status.visible);
  EXPECT_TRUE(platform_test::filter(runtime().calls(), "destroy").empty());
  EXPECT_TRUE(platform_test::filter(runtime().calls(), "close-request").empty());
  EXPECT_THAT(platform_test::filter(runtime().calls(), "quit"), ElementsAre("quit 0"));
}

// The expected list has no exit-requested lines: this road goes from the ready event straight to
// the exit events, so work that hangs on the request notice does not happen here.
TEST_F(ExitTest, TheQuitEntryEndsTheLoopAtOnceWithoutANotice) {
  auto app = start();
  runtime().script([&] {
    auto quit = app.make_quit_item().value();
    runtime().choose_menu_item(quit);
  });
  // A request already queued behind the quit never gets its turn.
  runtime().script([&] { journal.push_back("should not run"); });

  EXPECT_EQ(run(), 0);
  EXPECT_THAT(lines(), ElementsAre("setup", "run-event ready", "exit guard", "exit window-state",
                                   "run-event exit, main visible: yes", "cleanup, main visible: yes"));
}

TEST_F(ExitTest, TheSystemAskingToEndTakesTheQuitEntrysRoad) {
  // SIGTERM, SIGINT and SIGHUP on Linux, the system's quit message on Windows.
  auto app = start();
  runtime().script([&] { runtime().fire_system_quit(); });
  runtime().script([&] { journal.push_back("should not run"); });

  EXPECT_EQ(run(), 0);
  EXPECT_THAT(lines(), ElementsAre("setup", "run-event ready", "exit guard", "exit window-state",
                                   "run-event exit, main visible: yes", "cleanup, main visible: yes"));
  EXPECT_FALSE(runtime().window("main")->status.visible);
  EXPECT_THAT(platform_test::filter(runtime().calls(), "quit"), ElementsAre("quit 0"));
}

TEST_F(ExitTest, TheLastWindowGoneEndsTheLoopLikeAnExitRequestWithoutACode) {
  auto app = start();
  runtime().script([&] { runtime().fire_close_request("window-0"); });
  runtime().script([&] {
    // This marker must come directly after "run-event ready" in the list, which shows that closing
    // window-0 raised no exit request while main was still open.
    journal.push_back("one window left");
    runtime().fire_close_request("main");
  });

  EXPECT_EQ(run(), 0);
  EXPECT_THAT(lines(), ElementsAre("setup", "run-event ready", "one window left", "exit-requested guard none",
                                   "exit-requested window-state none", "run-event exit-requested none", "exit guard",
                                   "exit window-state", "run-event exit, main visible: gone",
                                   "cleanup, main visible: gone"));
}

// The notices carry 2147483647 as the code that marks a restart. The copy is started after the
// clean-up, when main already reads "no", so the old windows are hidden before the new process
// begins.
TEST_F(ExitTest, ARestartRunsTheWholeTailThenStartsTheCopyAndEndsWithZero) {
  auto app = start();
  runtime().script([app]() mutable { app.request_restart(); });

  EXPECT_EQ(run(), 0);  // never 2147483647
  EXPECT_THAT(lines(), ElementsAre("setup", "run-event ready", "exit-requested guard 2147483647",
                                   "exit-requested window-state 2147483647", "run-event exit-requested 2147483647",
                                   "exit guard", "exit window-state", "run-event exit, main visible: yes",
                                   "cleanup, main visible: yes", "spawn, main visible: no"));
}

TEST_F(ExitTest, ARestartThatCannotStartTheCopyStillEndsWithZero) {
  // Set before the run, so that the spawner reports a failed start. The failure must change
  // neither the loop's result nor the fact that the attempt comes last.
  spawn_error = uvanto::Error{"No such file or directory"};
  auto app = start();
  runtime().script([app]() mutable { app.request_restart(); });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(journal.back(), "spawn, main visible: no");
}

TEST_F(ExitTest, WithoutARestartNoCopyIsStarted) {
  auto app = start();
  runtime().script([app]() mutable { app.exit_app(0); });
  EXPECT_EQ(run(), 0);
  for (const auto& line : journal) EXPECT_THAT(line, Not(HasSubstr("spawn")));
}

// A page's update check stalled on a slow line must not keep the windows on screen: every road runs
// its whole tail while the work is still under way, and the work is told to give up.
TEST_F(ExitTest, EveryRoadRunsItsTailWithoutWaitingForWorkUnderWay) {
  using namespace std::chrono_literals;
  struct Road {
    const char* name;
    std::function<void(uvanto::AppHandle&, uvanto::headless::HeadlessRuntime&)> take;
  };
  const Road roads[] = {
      {"exit request", [](uvanto::AppHandle& app, auto&) { app.exit_app(0); }},
      {"quit entry", [](uvanto::AppHandle& app, auto& rt) { rt.choose_menu_item(app.make_quit_item().value()); }},
      {"system quit", [](uvanto::AppHandle&, auto& rt) { rt.fire_system_quit(); }},
      {"restart", [](uvanto::AppHandle& app, auto&) { app.request_restart(); }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    journal.clear();
    auto app = start();
    // The flags and promises are shared pointers because the task on the worker holds them too and
    // is still running when the loop has ended.
    auto saw_cancel = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto let_go = std::make_shared<std::promise<void>>();
    // A std::future can only be moved, while the shared form can be copied into the task's
    // capture.
    std::shared_future<void> let_go_seen = let_go->get_future().share();
    auto started = std::make_shared<std::promise<void>>();
    auto running = started->get_future();
    runtime().script([&] {
      // The task reports that it has started, polls every 5 ms for cancellation, records whether
      // it saw it, and then stays busy until the test lets it go. The 20-second limits keep a
      // failed test from hanging for ever.
      ASSERT_TRUE(app.run_on_worker([saw_cancel, finished, let_go_seen, started] {
        started->set_value();
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!uvanto::ipc::worker_cancelled() && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(5ms);
        }
        *saw_cancel = uvanto::ipc::worker_cancelled();
        (void)let_go_seen.wait_for(20s);
        *finished = true;
      }));
      // Holds the loop until the task is really running. Without this wait the road could end the
      // loop before the task began, and `finished` would be false for the wrong reason.
      running.wait();
      road.take(app, runtime());
    });

    EXPECT_EQ(run(), 0);
    // let_go has not been set yet, so a loop end that waited for the task would find `finished`
    // true here, once the task's own time limits had run out.
    EXPECT_FALSE(finished->load()) << "the tail ran while the worker's task was still at work";
    // A superset, because the roads differ in their other lines: some add exit-requested notices
    // and the restart adds a spawn line.
    EXPECT_THAT(lines(), testing::IsSupersetOf({"exit guard", "exit window-state", "cleanup, main visible: yes"}));
    EXPECT_FALSE(runtime().window("main")->status.visible);
    let_go->set_value();
    // The order matters: the task must be let go first, and the two checks below rely on release()
    // not returning before the task has ended.
    app_->handle().core()->release();
    EXPECT_TRUE(saw_cancel->load()) << "the task was told to give up";
    EXPECT_TRUE(finished->load());
  }
}

TEST_F(ExitTest, AnExitRequestTheLoopCannotTakeEndsTheProcessWithTheRequestedCode) {
  auto app = start();
  // With posts refused the request cannot be queued, so exit_app has to end the process from
  // within the call. The code 42 then becomes the process's exit code, whereas a loop that takes
  // the request ends with 0.
  runtime().refuse_posts();
  // No exit event: the services' exit handling would write to standard error.
  EXPECT_EXIT(
      {
        app.exit_app(42);
        std::fputs("still running\n", stderr);
      },
      testing::ExitedWithCode(42), Not(HasSubstr("still running")));
}

TEST_F(ExitTest, AFailedSetupHookIsAFatalStopWithoutTheExitEvent) {
  uvanto::Builder builder;
  auto stderr_journal = std::make_unique<JournalService>("guard", &journal);
  builder.plugin(std::move(stderr_journal))
      .on_run_event([](uvanto::AppHandle&, const uvanto::RunEvent& e) {
        // The death test runs in a child process whose memory the parent never sees, so the
        // handler reports through standard error and not through the journal.
        if (e.kind == uvanto::RunEventKind::Exit) std::fputs("exit event delivered\n", stderr);
      })
      .setup([](uvanto::AppHandle&) -> std::optional<uvanto::Error> { return uvanto::Error{"the hook broke"}; });
  auto app = build(std::move(builder));
  EXPECT_EXIT(app.run_return(), testing::ExitedWithCode(101),
              testing::AllOf(HasSubstr("Failed to setup app: error encountered during setup hook: the hook broke"),
                             Not(HasSubstr("exit event delivered"))));
}

TEST_F(ExitTest, TheSetupHookRunsOnceWhenTheLoopIsReady) {
  int calls = 0;
  uvanto::Builder builder;
  builder.setup([&](uvanto::AppHandle& app) -> std::optional<uvanto::Error> {
    ++calls;
    EXPECT_TRUE(app.on_loop_thread());
    return std::nullopt;
  });
  auto app = build(std::move(builder));
  runtime().script([h = app.handle()]() mutable { h.exit_app(0); });
  EXPECT_EQ(app.run_return(), 0);
  EXPECT_EQ(calls, 1);
  auto calls_seen = runtime().calls();
  // The first two calls the backend records are its start and the start of the loop, in that
  // order.
  EXPECT_EQ(calls_seen.front(), "start");
  EXPECT_EQ(calls_seen[1], "loop-start");
}

TEST_F(ExitTest, StartEventLoopEndsTheProcessWithTheLoopCode) {
  EXPECT_EXIT(
      {
        uvanto::Builder builder;
        builder.setup([](uvanto::AppHandle& app) -> std::optional<uvanto::Error> {
          // The exit is requested from inside the setup hook. The process must end with the loop's
          // 0, not with this 3, and not with the 55 that would show that start_event_loop had
          // returned.
          app.exit_app(3);
          return std::nullopt;
        });
        auto runtime = std::make_shared<uvanto::headless::HeadlessRuntime>();
        uvanto::Error error = uvanto::start_event_loop(std::move(builder), platform_test::make_context(), runtime);
        std::fprintf(stderr, "returned: %s\n", error.message.c_str());
        std::exit(55);
      },
      testing::ExitedWithCode(0), Not(HasSubstr("returned")));
}

TEST_F(ExitTest, StartEventLoopReturnsTheErrorOfAFailedBuild) {
  std::vector<std::string> unused;
  uvanto::Builder builder;
  // The third argument makes the service's initialisation fail with that text, which the returned
  // error repeats after the service's name.
  builder.plugin(std::make_unique<JournalService>("single-instance", &unused, "lock file unreadable"));
  auto runtime = std::make_shared<uvanto::headless::HeadlessRuntime>();
  uvanto::Error error = uvanto::start_event_loop(std::move(builder), platform_test::make_context(), runtime);
  EXPECT_EQ(error.message, "failed to initialize plugin `single-instance`: lock file unreadable");
  // The failed build must stop everything before the loop starts.
  EXPECT_TRUE(platform_test::filter(runtime->calls(), "loop-start").empty());
}

TEST_F(ExitTest, ARestartTheLoopCannotTakeStillStartsTheCopyAndEndsWithZero) {
  auto app = start();
  // Replaces the journaling spawner from start(), since only standard error reaches the parent
  // from the death test's child process.
  app.core()->exits().set_restart_spawner([]() -> std::optional<uvanto::Error> {
    std::fputs("copy started\n", stderr);
    return std::nullopt;
  });
  app.add_exit_cleanup([] { std::fputs("cleanup ran\n", stderr); });
  runtime().refuse_posts();
  // The pattern asks for the clean-up before the copy, with any other lines allowed between them,
  // so the order of the tail holds even when the loop never takes the request.
  EXPECT_EXIT(
      {
        app.request_restart();
        std::fputs("still running\n", stderr);
      },
      testing::ExitedWithCode(0),
      testing::AllOf(testing::ContainsRegex("cleanup ran\n(.|\n)*copy started"), Not(HasSubstr("still running"))));
}
