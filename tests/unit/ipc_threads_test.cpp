// The page bridge across threads: a responder answered from many threads at once, services that
// answer from the platform's workers, and the workers' own end. The thread flavour of the build runs
// this file under ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/call_intake.hpp"
#include "ipc/answer.hpp"
#include "ipc/workers.hpp"
#include "platform_test_support.hpp"
#include "uvanto/must.hpp"

namespace {

using nlohmann::json;
using platform_test::PlatformTest;
using uvanto::ipc::PageAnswer;
using uvanto::ipc::PageRequest;

// Lets a group of threads go at the same moment, so that their calls really meet.
class StartLine {
 public:
  explicit StartLine(int threads) : waiting_(threads) {}
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (--waiting_ == 0) {
      go_.notify_all();
      return;
    }
    go_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable go_;
  int waiting_;
};

TEST(ResponderThreads, CopiesAnsweringAtOnceFromManyThreadsDeliverExactlyOneAnswer) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 100; ++round) {
    std::atomic<int> deliveries{0};
    std::atomic<int> delivered_value{-1};
    uvanto::Responder respond([&](uvanto::InvokeResponse response) {
      deliveries.fetch_add(1);
      delivered_value = std::get<json>(response.value).get<int>();
    });
    StartLine start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([respond, t, &start] {  // each thread its own copy
        start.arrive_and_wait();
        if (t % 2 == 0) {
          respond.ok(t);
        } else {
          respond.error(t);
        }
        EXPECT_TRUE(respond.answered());
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(deliveries.load(), 1) << "round " << round;
    EXPECT_GE(delivered_value.load(), 0);
    EXPECT_LT(delivered_value.load(), kThreads);
  }
}

// A service whose operation "work" answers from a worker thread with the argument it got, then
// runs `after` on the loop, behind whatever the answer handed to the loop.
class WorkerService : public uvanto::Service {
 public:
  explicit WorkerService(std::function<void()> after) : after_(std::move(after)) {}
  std::string name() const override { return "worker"; }
  bool invoke(uvanto::AppHandle& app, uvanto::Invocation& call) override {
    if (call.operation != "work") return false;
    json args = std::get<json>(call.args);
    uvanto::Responder respond = call.respond;
    if (!app.run_on_worker([respond, args, app, after = after_] {
          respond.ok(json{{"n", args["n"]}});
          app.run_on_loop(after);
        })) {
      respond.error("the application is ending");
    }
    return true;
  }

 private:
  std::function<void()> after_;
};

class WorkerAnswerTest : public PlatformTest {
 protected:
  // A main window and the worker service, on a context whose grant admits "plugin:worker|work" for
  // local pages in "main".
  uvanto::App start(std::function<void()> after_answer = [] {}) {
    auto context = platform_test::make_context();
    uvanto::PermissionGrant grant;
    uvanto::GrantEntry entry;  // local pages
    entry.window_patterns.push_back(uvanto::must(uvanto::LabelPattern::parse("main")));
    grant.allow_table.put("plugin:worker|work", {entry});
    context->authority = uvanto::PermissionAuthority(uvanto::ManifestTable{}, std::move(grant));

    uvanto::Builder builder;
    builder.plugin(std::make_unique<WorkerService>(std::move(after_answer)));
    builder.setup([](uvanto::AppHandle& app) -> std::optional<uvanto::Error> {
      auto window = uvanto::WindowBuilder(app, "main", uvanto::WindowUrl::app("index.html")).build();
      return window.ok() ? std::nullopt : std::optional<uvanto::Error>(window.error());
    });
    auto built = build_on(std::make_shared<uvanto::headless::HeadlessRuntime>(), std::move(builder), context);
    runtime().wait_for_posts();
    return built;
  }
};

TEST_F(WorkerAnswerTest, AnswersFromWorkersReachThePagesOnTheLoopThreadEachOnceInAnyOrder) {
  constexpr int kCalls = 64;
  std::multiset<int> primary;  // loop thread only
  std::atomic<int> off_loop{0};
  std::optional<uvanto::App> app;
  app = start([&] {
    if (primary.size() == kCalls && runtime().window("main")->evaluated.size() == kCalls) app->handle().exit_app(0);
  });
  auto core = app->handle().core();
  runtime().script([&] {
    for (int n = 0; n < kCalls; ++n) {
      PageRequest request;
      request.method = "POST";
      request.uri = "ipc://localhost/plugin%3Aworker%7Cwork";
      request.headers = {{"Content-Type", "application/json"}, {"Uvanto-Invoke-Key", core->invoke_key()},
                         {"Origin", "tavolix://localhost"},    {"Uvanto-Callback", "1"},
                         {"Uvanto-Error", "2"}};
      const std::string body = json{{"n", n}}.dump();
      request.body.assign(body.begin(), body.end());
      core->pages().page_request("main", std::move(request), [&](PageAnswer answer) {
        if (!core->runtime().on_loop_thread()) off_loop.fetch_add(1);
        primary.insert(json::parse(answer.body)["n"].get<int>());
      });
      core->pages().page_message("main", "tavolix://localhost/index.html",
                         json{{"cmd", "plugin:worker|work"}, {"callback", n}, {"error", 1000 + n},
                              {"payload", {{"n", n}}}, {"invokeKey", core->invoke_key()}}
                             .dump());
    }
  });
  ASSERT_EQ(app->run_return(), 0);

  EXPECT_EQ(off_loop.load(), 0);
  std::multiset<int> expected;
  for (int n = 0; n < kCalls; ++n) expected.insert(n);
  EXPECT_EQ(primary, expected) << "every call answered once";
  const auto& evaluated = runtime().window("main")->evaluated;
  std::multiset<std::string> scripts(evaluated.begin(), evaluated.end());
  std::multiset<std::string> expected_scripts;
  for (int n = 0; n < kCalls; ++n) {
    expected_scripts.insert("window.__UVANTO_HOST__.runCallback(" + std::to_string(n) + ", {\"n\":" +
                            std::to_string(n) + "})");
  }
  EXPECT_EQ(scripts, expected_scripts);
}

TEST(WorkerPool, QueuedTasksRunBeforeShutdownReturnsAndLaterOnesAreRefused) {
  uvanto::ipc::WorkerPool pool(2);
  std::atomic<int> ran{0};
  std::mutex gate;
  std::unique_lock hold(gate);
  // The workers are kept busy while more tasks queue up behind them.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      std::lock_guard wait(gate);
      ran.fetch_add(1);
    }));
  }
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(pool.submit([&] { ran.fetch_add(1); }));
  std::thread stopper([&] { pool.shutdown(); });
  // Until the stop begins tasks are still taken; from then on they are refused and never run.
  int taken_late = 0;
  while (pool.submit([&] { ran.fetch_add(1); })) ++taken_late;
  hold.unlock();
  stopper.join();
  EXPECT_EQ(ran.load(), 22 + taken_late) << "every task taken ran before shutdown returned, no refused one did";
  EXPECT_FALSE(pool.submit([&] { ran.fetch_add(1); }));
}

TEST(WorkerPool, ThePoolLetGoInsideOneOfItsOwnTasksEndsWithoutWaitingForItself) {
  auto pool = std::make_shared<uvanto::ipc::WorkerPool>(3);
  std::weak_ptr<uvanto::ipc::WorkerPool> watch = pool;
  std::promise<void> released;
  std::promise<void> finished;
  std::shared_future<void> released_seen = released.get_future().share();
  ASSERT_TRUE(pool->submit([keep = pool, released_seen, &finished]() mutable {
    released_seen.wait();
    keep.reset();  // the last owner: the pool stops from its own worker, which cannot join itself
    finished.set_value();
  }));
  pool.reset();
  released.set_value();
  finished.get_future().wait();
  EXPECT_TRUE(watch.expired());
}

// The end of the application: whatever waits in the queue is dropped unrun (its captures let go
// at once, so a responder among them is never answered), what runs is told to give up and not waited
// for, and nothing more is taken.
TEST(WorkerPool, CancelDropsTheQueueTellsRunningTasksToGiveUpAndReturnsWithoutWaiting) {
  uvanto::ipc::WorkerPool pool(1);
  std::promise<void> started;
  std::promise<void> let_go;
  std::shared_future<void> let_go_seen = let_go.get_future().share();
  std::atomic<bool> saw_cancel{false};
  std::atomic<bool> finished{false};
  ASSERT_TRUE(pool.submit([&, let_go_seen] {
    EXPECT_FALSE(uvanto::ipc::worker_cancelled());
    started.set_value();
    // Gives up once told to, as a transfer on a stalled line does; the test lets it go in any case.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!uvanto::ipc::worker_cancelled() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    saw_cancel = uvanto::ipc::worker_cancelled();
    let_go_seen.wait();
    finished = true;
  }));
  started.get_future().wait();
  std::atomic<int> queued_ran{0};
  auto capture = std::make_shared<int>(0);
  std::weak_ptr<int> capture_seen = capture;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.submit([&queued_ran, capture] { queued_ran.fetch_add(1); }));
  capture.reset();

  pool.cancel();
  EXPECT_FALSE(finished.load()) << "cancel returned while the running task was still at work";
  EXPECT_TRUE(capture_seen.expired()) << "the queued tasks were let go by cancel itself";
  EXPECT_FALSE(pool.submit([&] { queued_ran.fetch_add(1); }));
  EXPECT_FALSE(uvanto::ipc::worker_cancelled()) << "only the pool's own threads are told";

  let_go.set_value();
  pool.shutdown();
  EXPECT_TRUE(saw_cancel.load());
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(queued_ran.load(), 0);
}

// ------------------------------------------------------------------------------ calls coming in

// A service whose operation "note" writes its argument n in a journal, on the loop thread, then runs
// the test's `during_note` with n (when set) before it answers.
class JournalService : public uvanto::Service {
 public:
  JournalService(std::vector<int>* journal, std::function<void(int)>* during_note)
      : journal_(journal), during_note_(during_note) {}
  std::string name() const override { return "journal"; }
  bool invoke(uvanto::AppHandle& app, uvanto::Invocation& call) override {
    if (call.operation == "pixels") {
      call.respond.ok_bytes(std::vector<std::uint8_t>(std::get<json>(call.args)["n"].get<std::size_t>(), 7));
      return true;
    }
    if (call.operation != "note") return false;
    EXPECT_TRUE(app.core()->runtime().on_loop_thread());
    const int n = std::get<json>(call.args)["n"].get<int>();
    journal_->push_back(n);
    if (*during_note_) (*during_note_)(n);
    call.respond.ok(nullptr);
    return true;
  }

 private:
  std::vector<int>* journal_;
  std::function<void(int)>* during_note_;
};

class IntakeTest : public PlatformTest {
 protected:
  // Windows "main" and "kitchen" whose local pages may call "plugin:journal|note".
  uvanto::App start() {
    auto context = platform_test::make_context();
    uvanto::PermissionGrant grant;
    uvanto::GrantEntry entry;
    entry.window_patterns.push_back(uvanto::must(uvanto::LabelPattern::parse("*")));
    grant.allow_table.put("plugin:journal|note", {entry});
    grant.allow_table.put("plugin:journal|pixels", {entry});
    context->authority = uvanto::PermissionAuthority(uvanto::ManifestTable{}, std::move(grant));
    uvanto::Builder builder;
    builder.plugin(std::make_unique<JournalService>(&journal_, &during_note_));
    builder.setup([](uvanto::AppHandle& app) -> std::optional<uvanto::Error> {
      for (const char* label : {"main", "kitchen"}) {
        auto window = uvanto::WindowBuilder(app, label, uvanto::WindowUrl::app("index.html")).build();
        if (!window.ok()) return window.error();
      }
      return std::nullopt;
    });
    auto built = build_on(std::make_shared<uvanto::headless::HeadlessRuntime>(), std::move(builder), context);
    runtime().wait_for_posts();
    return built;
  }

  // A note call of `n` whose JSON text is at least `bytes` long (a padding member makes it heavy).
  static std::string note(int n, std::size_t bytes) {
    return json{{"n", n}, {"pad", std::string(bytes, 'x')}}.dump();
  }
  static PageRequest request(const std::string& key, const std::string& body) {
    PageRequest request;
    request.method = "POST";
    request.uri = "ipc://localhost/plugin%3Ajournal%7Cnote";
    request.headers = {{"Content-Type", "application/json"}, {"Uvanto-Invoke-Key", key},
                       {"Origin", "tavolix://localhost"},    {"Uvanto-Callback", "1"},
                       {"Uvanto-Error", "2"}};
    request.body.assign(body.begin(), body.end());
    return request;
  }
  static std::string message(const std::string& key, int n, std::size_t bytes) {
    return json{{"cmd", "plugin:journal|note"}, {"callback", 1},   {"error", 2},
                {"payload", json::parse(note(n, bytes))},          {"invokeKey", key}}
        .dump();
  }

  std::vector<int> journal_;  // loop thread
  std::function<void(int)> during_note_;  // loop thread
};

constexpr std::size_t kHeavy = 2 * uvanto::detail::CallIntake::kReadOnLoopBytes;

TEST_F(IntakeTest, HeavyCallsAreReadOffTheLoopAndEveryCallIsHandledInTheOrderItCame) {
  auto app = start();
  auto core = app.handle().core();
  std::vector<int> answered;
  std::vector<int> handled_when_taken;  // the journal right after the last call was handed in
  runtime().script([&] {
    const std::string& key = core->invoke_key();
    auto answer = [&](int n) {
      return [&, n](PageAnswer given) {
        EXPECT_EQ(given.status, 200) << n;
        answered.push_back(n);
        if (answered.size() == 6) app.handle().exit_app(0);
      };
    };
    core->pages().page_request("main", request(key, note(0, 10)), answer(0));
    core->pages().page_request("main", request(key, note(1, kHeavy)), answer(1));
    core->pages().page_request("kitchen", request(key, note(2, 10)), answer(2));
    core->pages().page_message("main", "tavolix://localhost/index.html", message(key, 3, kHeavy));
    core->pages().page_request("main", request(key, note(4, 10)), answer(4));
    core->pages().page_message("kitchen", "tavolix://localhost/index.html", message(key, 5, 10));
    core->pages().page_request("main", request(key, note(6, kHeavy)), answer(6));
    core->pages().page_request("kitchen", request(key, note(7, 10)), answer(7));
    handled_when_taken = journal_;
  });
  ASSERT_EQ(app.run_return(), 0);
  // Only the light call before the first heavy one went through while the loop was handing them in.
  EXPECT_EQ(handled_when_taken, std::vector<int>({0}));
  EXPECT_EQ(journal_, std::vector<int>({0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(answered, std::vector<int>({0, 1, 2, 4, 6, 7}));
}

// A backend that delivers synchronously (this one) can bring a page's next call in while a call is
// being handled: the new call waits until that one has finished, also when the call being handled is
// a light one that nothing was ahead of.
TEST_F(IntakeTest, ACallBroughtInWhileACallIsHandledWaitsUntilThatOneHasFinished) {
  auto app = start();
  auto core = app.handle().core();
  std::vector<int> answered;
  during_note_ = [&](int n) {
    const std::string& key = core->invoke_key();
    auto answer = [&](int m) {
      return [&, m](PageAnswer given) {
        EXPECT_EQ(given.status, 200) << m;
        answered.push_back(m);
        if (m == 4) app.handle().exit_app(0);
      };
    };
    if (n == 1) core->pages().page_request("kitchen", request(key, note(2, 10)), answer(2));
    if (n == 2) core->pages().page_message("main", "tavolix://localhost/index.html", message(key, 3, 10));
    if (n == 3) core->pages().page_request("main", request(key, note(4, kHeavy)), answer(4));
    journal_.push_back(-n);  // the handling of n ends
  };
  runtime().script([&] {
    core->pages().page_request("main", request(core->invoke_key(), note(1, 10)), [&](PageAnswer) { answered.push_back(1); });
  });
  ASSERT_EQ(app.run_return(), 0);
  EXPECT_EQ(journal_, std::vector<int>({1, -1, 2, -2, 3, -3, 4, -4}));
  EXPECT_EQ(answered, std::vector<int>({1, 2, 4}));
}

TEST_F(IntakeTest, CallsOfADocumentThatWentWhileTheyWereReadAreDroppedAndTheOthersGoOn) {
  auto app = start();
  auto core = app.handle().core();
  runtime().script([&] {
    const std::string& key = core->invoke_key();
    core->pages().page_request("main", request(key, note(1, kHeavy)), [](PageAnswer) { ADD_FAILURE() << "answered"; });
    core->pages().page_request("main", request(key, note(2, 10)), [](PageAnswer) { ADD_FAILURE() << "answered"; });
    core->pages().page_request("kitchen", request(key, note(3, kHeavy)), [](PageAnswer) {});
    core->pages().page_message("kitchen", "tavolix://localhost/index.html", message(key, 4, 10));
    // A new document in the main window, then a call of its own.
    runtime().fire_page_committed("main");
    core->pages().page_request("main", request(key, note(5, 10)), [&](PageAnswer) { app.handle().exit_app(0); });
  });
  ASSERT_EQ(app.run_return(), 0);
  EXPECT_EQ(journal_, std::vector<int>({3, 4, 5}));
}

TEST_F(IntakeTest, AFallbackAnswerOfManyBytesReachesThePageWrittenOffTheLoop) {
  auto app = start();
  auto core = app.handle().core();
  const std::size_t many = uvanto::ipc::kBytesWrittenInPlace * 2;
  std::size_t evaluated_when_answered = 0;
  runtime().script([&] {
    const std::size_t before = runtime().window("main")->evaluated.size();
    core->pages().page_message("main", "tavolix://localhost/index.html",
                               json{{"cmd", "plugin:journal|pixels"}, {"callback", 21}, {"error", 22},
                                    {"payload", {{"n", many}}}, {"invokeKey", core->invoke_key()}}
                                   .dump());
    evaluated_when_answered = runtime().window("main")->evaluated.size() - before;
    // The thread that writes the answer takes tasks in order: this one comes after the answer's.
    ASSERT_TRUE(core->read_off_loop([handle = app.handle()]() mutable {
      handle.run_on_loop([handle]() mutable { handle.exit_app(0); });
    }));
  });
  ASSERT_EQ(app.run_return(), 0);
  EXPECT_EQ(evaluated_when_answered, 0u) << "the script was written on the loop thread";
  const auto& evaluated = runtime().window("main")->evaluated;
  ASSERT_FALSE(evaluated.empty());
  EXPECT_EQ(evaluated.back(), uvanto::ipc::callback_script(21, std::vector<std::uint8_t>(many, 7)));
}

// The intake alone, with hands the test works itself.
struct Hands {
  std::deque<std::function<void()>> off_loop;
  std::deque<std::function<void()>> loop;
  bool refuse_off_loop = false;
  uvanto::detail::CallIntake::Hand off() {
    return [this](std::function<void()> task) {
      if (refuse_off_loop) return false;
      off_loop.push_back(std::move(task));
      return true;
    };
  }
  uvanto::detail::CallIntake::Hand to_loop() {
    return [this](std::function<void()> task) {
      loop.push_back(std::move(task));
      return true;
    };
  }
  static void run(std::deque<std::function<void()>>& tasks) {
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }
};

TEST(CallIntake, AReadingRefusedAtTheEndHoldsUpNoCallAndACallBroughtInWhileHandlingWaitsItsTurn) {
  using uvanto::detail::CallIntake;
  Hands hands;
  auto intake = std::make_shared<CallIntake>(hands.off(), hands.to_loop());
  std::vector<std::string> handled;
  auto call = [&](std::string name, std::function<void()> then = nullptr) {
    return [&handled, name, then]() -> CallIntake::Handle {
      return [&handled, name, then] {
        handled.push_back(name);
        if (then) then();
      };
    };
  };

  // A heavy call in front, a light one behind; the reading of a third is refused (the program ends).
  intake->take("main", kHeavy, call("heavy"));
  intake->take("main", 10, call("light"));
  hands.refuse_off_loop = true;
  intake->take("main", kHeavy, call("refused"));
  hands.refuse_off_loop = false;
  EXPECT_TRUE(handled.empty());
  Hands::run(hands.off_loop);
  EXPECT_TRUE(handled.empty()) << "read, but not yet back on the loop";
  Hands::run(hands.loop);
  EXPECT_EQ(handled, std::vector<std::string>({"heavy", "light"}));

  // A call that comes in while another one is handled runs after it, not inside it.
  handled.clear();
  intake->take("main", kHeavy, call("first", [&] {
    intake->take("main", 10, call("brought in"));
    handled.push_back("first ends");
  }));
  intake->take("main", 10, call("second"));
  Hands::run(hands.off_loop);
  Hands::run(hands.loop);
  EXPECT_EQ(handled, std::vector<std::string>({"first", "first ends", "second", "brought in"}));

  // The same for a light call handled at once, with nothing ahead of it.
  handled.clear();
  intake->take("main", 10, call("light", [&] {
    intake->take("main", 10, call("brought in"));
    handled.push_back("light ends");
  }));
  EXPECT_EQ(handled, std::vector<std::string>({"light", "light ends", "brought in"}));
}

TEST_F(WorkerAnswerTest, AfterTheLoopHasEndedWorkIsRefused) {
  auto app = start();
  runtime().script([&] { app.handle().exit_app(0); });
  ASSERT_EQ(app.run_return(), 0);
  std::atomic<bool> late_ran{false};
  EXPECT_FALSE(app.handle().run_on_worker([&] { late_ran = true; }));
  EXPECT_FALSE(late_ran.load());
}

}  // namespace
