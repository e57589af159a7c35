// The single-instance guard on the headless backend and its Linux primitive: the first launch holds
// the lock and listens; a later launch hands itself over and ends with 0 before anything else is set
// up; a socket left by an instance that is gone, a lock held with nobody listening, simultaneous
// launches, the exit event, and peers that send rubbish, too much, nothing, or are another user.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/instance_message.hpp"
#include "os/linux/single_instance.hpp"
#include "platform_test_support.hpp"
#include "services/single_instance.hpp"
#include "uvanto/single_instance.hpp"

using platform_test::JournalService;
using platform_test::PlatformTest;
using testing::ElementsAre;
using testing::IsEmpty;
namespace os = uvanto::os;

namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 30s;  // for what must happen; a failure shows as a timeout, never a hang

// What the handler of the running instance saw.
struct Launches {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<os::Launch> seen;
  std::vector<bool> on_loop;

  void add(uvanto::AppHandle& app, std::vector<std::string> args, std::string directory) {
    std::lock_guard lock(mutex);
    seen.push_back({std::move(directory), std::move(args)});
    on_loop.push_back(app.on_loop_thread());
    changed.notify_all();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return seen.size() >= n; });
  }
};

bool is_socket_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 0777;
}

// A raw connection to the running instance, for peers that do not follow the rules.
os::UniqueFd raw_connect(const std::filesystem::path& path) {
  os::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return os::UniqueFd();
  return fd;
}

// A socket file bound and closed without being removed, as a killed instance leaves it.
void leave_stale_socket(const std::filesystem::path& path) {
  os::UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
}

// A later launch waits for its answer without a time limit; a test waits only so long, so that a
// running instance that never answers fails the test instead of hanging it.
std::optional<std::int64_t> send_patiently(const os::UniqueFd& fd, std::uint64_t mark, std::string_view text) {
  timeval limit{static_cast<time_t>(kPatience.count()), 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return os::send_message(fd, mark, text);
}

void send_raw(const os::UniqueFd& fd, std::string_view bytes) {
  ASSERT_EQ(::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// What the other end did within the patience: "closed", "answer <n>", or "open".
std::string outcome(const os::UniqueFd& fd, std::chrono::milliseconds wait = kPatience) {
  pollfd p{fd.get(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return "open";
  char buffer[16];
  ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
  if (got <= 0) return "closed";
  if (got == 8) return "answer " + std::to_string(buffer[0]);
  return "got " + std::to_string(got) + " bytes";
}

class SingleInstanceTest : public PlatformTest {
 protected:
  // Every launch of these tests runs on the X display ":7" unless a test says otherwise.
  void SetUp() override {
    PlatformTest::SetUp();
    unsetenv("WAYLAND_DISPLAY");
    setenv("DISPLAY", ":7", 1);
  }

  std::filesystem::path lock_path() const { return runtime_dir_ / "pt.tavolix.desktop-sim-_7"; }
  std::filesystem::path socket_path() const { return runtime_dir_ / "pt.tavolix.desktop-sic-_7"; }

  // A builder with the guard first, a journaling service second and a setup hook that builds the
  // window "main", all writing into `journal`.
  uvanto::Builder guarded(Launches* launches) {
    uvanto::Builder builder;
    builder
        .plugin(uvanto::make_single_instance_service(
            [launches](uvanto::AppHandle& app, std::vector<std::string> args, std::string directory) {
              launches->add(app, std::move(args), std::move(directory));
            }))
        .plugin(std::make_unique<JournalService>("window-state", &journal))
        .setup([this](uvanto::AppHandle& app) -> std::optional<uvanto::Error> {
          journal.push_back("setup");
          auto main = uvanto::WindowBuilder(app, "main", uvanto::WindowUrl::app("index.html")).build();
          if (!main.ok()) return main.error();
          return std::nullopt;
        });
    return builder;
  }

  // The running instance: built here, its loop on a thread of its own so that this thread can act as
  // the later launches.
  void start_running(Launches* launches) {
    app_.emplace(build(guarded(launches)));
    runtime().wait_for_posts();
    // Queued before the loop starts, so it runs once the setup hook has returned.
    auto ready = std::make_shared<std::promise<void>>();
    auto running = ready->get_future();
    runtime().post([ready] { ready->set_value(); });
    loop_ = std::async(std::launch::async, [this] { return app_->run_return(); });
    ASSERT_EQ(running.wait_for(kPatience), std::future_status::ready);
  }

  int stop_running() {
    app_->handle().exit_app(0);
    return loop_.get();
  }

  // A launch in a child process that is expected to run as an instance of its own: its build comes
  // back (it neither ends inside it nor waits for ever), and it holds the lock it names.
  void launch_expected_to_run(const char* display) {
    EXPECT_EXIT(
        {
          setenv("DISPLAY", display, 1);
          uvanto::Builder builder;
          builder.plugin(uvanto::make_single_instance_service([](uvanto::AppHandle&, std::vector<std::string>,
                                                                 std::string) {}));
          auto later = std::move(builder).build(platform_test::make_context(),
                                                std::make_shared<uvanto::headless::HeadlessRuntime>());
          const auto names = os::session_instance_names(
              platform_test::kIdentifier, os::session_display(nullptr, display));
          auto lock = os::take_instance_lock(runtime_dir_ / names.mutex);
          const bool holds = lock.ok() && !lock.value();
          std::fprintf(stderr, "build %s, lock %s, listening %s\n", later.ok() ? "ok" : later.error().message.c_str(),
                       holds ? "held" : "free", is_socket_file(runtime_dir_ / names.window_class) ? "yes" : "no");
          // At once: the instance's own threads are still at work, and nothing here needs its end.
          std::fflush(nullptr);
          std::_Exit(4);
        },
        testing::ExitedWithCode(4), testing::HasSubstr("build ok, lock held, listening yes"));
  }

  // A test that failed half-way still ends its loop (the future would otherwise wait for ever).
  void TearDown() override {
    if (loop_.valid()) stop_running();
    PlatformTest::TearDown();
  }

  // The loop still takes and runs work: a task posted now runs.
  bool loop_responds() {
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    app_->handle().run_on_loop([ran] { ran->set_value(); });
    return done.wait_for(kPatience) == std::future_status::ready;
  }

  // A later launch of this test program, in a child process: it builds the same application and is
  // expected to end inside the build with code 0, having written nothing.
  void later_launch(const std::filesystem::path& directory) {
    EXPECT_EXIT(
        {
          if (::chdir(directory.c_str()) != 0) std::exit(7);
          uvanto::Builder builder;
          builder.plugin(uvanto::make_single_instance_service(
                             [](uvanto::AppHandle&, std::vector<std::string>, std::string) {
                               std::fputs("handler called in the later launch\n", stderr);
                             }))
              .plugin(std::make_unique<StderrService>())
              .setup([](uvanto::AppHandle&) -> std::optional<uvanto::Error> {
                std::fputs("setup ran\n", stderr);
                return std::nullopt;
              });
          auto later = std::move(builder).build(platform_test::make_context(),
                                                std::make_shared<uvanto::headless::HeadlessRuntime>());
          std::fprintf(stderr, "the build came back: %s\n", later.ok() ? "ok" : later.error().message.c_str());
          std::exit(3);
        },
        testing::ExitedWithCode(0), IsEmpty());
  }

  // A service that says on standard error that it was set up.
  class StderrService : public uvanto::Service {
   public:
    std::string name() const override { return "window-state"; }
    std::optional<uvanto::Error> initialize(uvanto::AppHandle&) override {
      std::fputs("the second service was set up\n", stderr);
      return std::nullopt;
    }
  };

  std::vector<std::string> journal;
  std::optional<uvanto::App> app_;
  std::future<int> loop_;
};

}  // namespace

TEST_F(SingleInstanceTest, TheFirstLaunchHoldsTheLockAndListensOwnerOnlyUntilTheExitEvent) {
  Launches launches;
  auto app = build(guarded(&launches));
  EXPECT_THAT(app.handle().plugin_names(), ElementsAre("single-instance", "window-state"));
  EXPECT_TRUE(is_socket_file(socket_path()));
  EXPECT_EQ(mode_of(socket_path()), 0600u);
  EXPECT_EQ(mode_of(lock_path()), 0600u);
  auto again = os::take_instance_lock(lock_path());
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_FALSE(again.value().has_value()) << "the lock is held";

  runtime().script([h = app.handle()]() mutable { h.exit_app(0); });
  EXPECT_EQ(app.run_return(), 0);
  EXPECT_THAT(journal, ElementsAre("init window-state", "setup", "window-created window-state main", "exit-requested window-state 0",
                                   "exit window-state"));
  // Released on the exit event: the socket is gone and the lock is free.
  EXPECT_FALSE(std::filesystem::exists(socket_path()));
  auto after = os::take_instance_lock(lock_path());
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after.value().has_value()) << "the lock is free after the exit event";
  EXPECT_EQ(launches.count(), 0u);
}

TEST_F(SingleInstanceTest, ALaterLaunchHandsItselfOverAndEndsWithZeroBeforeAnythingIsSetUp) {
  Launches launches;
  start_running(&launches);
  // The child is a copy of this program: it sends the arguments this process was started with.
  const std::vector<std::string> args = uvanto::services::process_arguments();
  ASSERT_FALSE(args.empty());
  std::filesystem::path directory = data_home_ / "launched here";
  std::filesystem::create_directory(directory);

  // Launches in a row: each reaches the handler once, in order, on the loop thread, and the
  // launch ends only after its handler has run.
  later_launch(directory);
  ASSERT_EQ(launches.count(), 1u);
  later_launch(data_home_);
  ASSERT_EQ(launches.count(), 2u);
  // A directory whose name is not UTF-8 goes as empty text.
  std::filesystem::path odd = data_home_ / "caf\xE9";
  std::filesystem::create_directory(odd);
  later_launch(odd);
  ASSERT_EQ(launches.count(), 3u);

  EXPECT_EQ(stop_running(), 0);
  EXPECT_EQ(launches.seen[0], (os::Launch{directory.string(), args}));
  EXPECT_EQ(launches.seen[1], (os::Launch{data_home_.string(), args}));
  EXPECT_EQ(launches.seen[2], (os::Launch{"", args}));
  EXPECT_THAT(launches.on_loop, ElementsAre(true, true, true));
  // The running instance itself went on as before.
  EXPECT_THAT(journal, ElementsAre("init window-state", "setup", "window-created window-state main", "exit-requested window-state 0",
                                   "exit window-state"));
}

TEST(InstanceNamesPerSession, TheDisplayOfTheSessionAsAPieceOfAFileName) {
  struct Case {
    const char* wayland;
    const char* x;
    std::optional<std::string> display;
  };
  const Case cases[] = {
      {nullptr, nullptr, std::nullopt},
      {"", "", std::nullopt},
      {nullptr, ":0", "_0"},
      {nullptr, ":0.0", "_0"},  // one display, whichever screen
      {nullptr, ":1", "_1"},
      {"", ":2", "_2"},
      {nullptr, "localhost:10.0", "localhost_10"},
      {nullptr, "host.example.com:0", "host.example.com_0"},
      {nullptr, "/tmp/.X11-unix/X0", "_tmp_.X11-unix_X0"},
      {"wayland-0", ":0", "wayland-0"},  // GTK's first choice
      {"wayland-1", nullptr, "wayland-1"},
      {"/run/user/1000/wayland-1", nullptr, "_run_user_1000_wayland-1"},
      {"w\xC3\xA9 *", nullptr, "w____"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::session_display(c.wayland, c.x), c.display)
        << (c.wayland ? c.wayland : "(unset)") << " / " << (c.x ? c.x : "(unset)");
  }
}

TEST(InstanceNamesPerSession, EachNameEndsInTheDisplayAndWithoutOneTheyAreTheIdentifiers) {
  auto on_display = os::session_instance_names("pt.tavolix.desktop", "_0");
  EXPECT_EQ(on_display.mutex, "pt.tavolix.desktop-sim-_0");
  EXPECT_EQ(on_display.window_class, "pt.tavolix.desktop-sic-_0");
  EXPECT_EQ(on_display.window_name, "pt.tavolix.desktop-siw-_0");
  auto plain = os::session_instance_names("pt.tavolix.desktop", std::nullopt);
  EXPECT_EQ(plain.mutex, "pt.tavolix.desktop-sim");
  EXPECT_EQ(plain.window_class, "pt.tavolix.desktop-sic");
}

TEST_F(SingleInstanceTest, ALaunchOnAnotherDisplayRunsAnInstanceOfItsOwn) {
#if defined(__SANITIZE_THREAD__)
  // The launch runs as an instance of its own, in a child forked from this process while the running
  // instance's threads are at work, and starts threads there: ThreadSanitizer cannot follow that. The
  // other builds run it.
  GTEST_SKIP() << "a child that starts threads after a fork of a threaded process";
#endif
  Launches launches;
  start_running(&launches);
  launch_expected_to_run(":8");
  EXPECT_EQ(launches.count(), 0u) << "the instance on the first display was not asked to show anything";
  // A launch on the same display still hands itself over.
  later_launch(data_home_);
  EXPECT_EQ(launches.count(), 1u);
}

// A running instance whose loop has ended closes the connection of a launch unanswered: the launch
// waits for it to go and becomes the running instance, instead of ending with nothing on screen.
TEST_F(SingleInstanceTest, ALaunchIntoAnInstanceOnItsWayOutWaitsForItAndTakesItsPlace) {
  // The instance on its way out, in a process of its own: it holds the lock and listens, drops the
  // launch it reads, and lets go a while later (its exit tail).
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t ending = ::fork();
  ASSERT_GE(ending, 0);
  if (ending == 0) {
    ::close(ready[0]);
    auto lock = os::take_instance_lock(lock_path());
    if (!lock.ok() || !lock.value()) ::_exit(10);
    std::promise<void> dropped;
    auto server = os::InstanceServer::listen(socket_path(), [&](os::ReceivedMessage, os::Reply) {
      dropped.set_value();
    });
    if (!server.ok()) ::_exit(11);
    if (::write(ready[1], "x", 1) != 1) ::_exit(12);
    if (dropped.get_future().wait_for(kPatience) != std::future_status::ready) ::_exit(13);
    std::this_thread::sleep_for(1s);
    server.value().reset();
    lock.value().reset();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the ending instance did not start";
  ::close(ready[0]);

  launch_expected_to_run(":7");
  int status = 0;
  ASSERT_EQ(::waitpid(ending, &status, 0), ending);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(SingleInstanceTest, WaitingForTheLockEndsWhenTheHolderLetsGoOrTheWaitRunsOut) {
  auto held = os::take_instance_lock(lock_path());
  ASSERT_TRUE(held.ok() && held.value().has_value());
  auto missed = os::wait_for_instance_lock(lock_path(), 200ms);
  ASSERT_TRUE(missed.ok());
  EXPECT_FALSE(missed.value().has_value());

  std::thread letting_go([&] {
    std::this_thread::sleep_for(300ms);
    held.value().reset();
  });
  auto taken = os::wait_for_instance_lock(lock_path(), kPatience);
  letting_go.join();
  ASSERT_TRUE(taken.ok());
  EXPECT_TRUE(taken.value().has_value());
}

TEST_F(SingleInstanceTest, ASocketLeftByAnInstanceThatIsGoneDoesNotStopTheNextLaunchFromBecomingFirst) {
  // What a killed instance leaves: a socket file nobody listens on (the kernel let go of its lock).
  leave_stale_socket(socket_path());
  ASSERT_TRUE(is_socket_file(socket_path()));
  ASSERT_FALSE(os::connect_instance(socket_path()).has_value()) << "nobody listens on the stale socket";

  Launches launches;
  start_running(&launches);
  auto peer = os::connect_instance(socket_path());
  ASSERT_TRUE(peer.has_value()) << "the new instance listens at the same place";
  EXPECT_EQ(send_patiently(*peer, os::kLaunchMark, os::launch_text("/somewhere", {"prog", "--x"})), 1);
  EXPECT_EQ(stop_running(), 0);
  ASSERT_EQ(launches.count(), 1u);
  EXPECT_EQ(launches.seen[0], (os::Launch{"/somewhere", {"prog", "--x"}}));
  EXPECT_FALSE(std::filesystem::exists(socket_path()));
}

TEST_F(SingleInstanceTest, ALockHeldWithNobodyListeningLeavesTheLaunchUnguarded) {
  // Another instance between taking its lock and listening (and a socket file of an earlier one).
  auto held = os::take_instance_lock(lock_path());
  ASSERT_TRUE(held.ok() && held.value().has_value());
  leave_stale_socket(socket_path());

  Launches launches;
  auto app = build(guarded(&launches));
  // It runs as an instance of its own: every service, the setup, the whole exit tail.
  runtime().script([h = app.handle()]() mutable { h.exit_app(0); });
  EXPECT_EQ(app.run_return(), 0);
  EXPECT_THAT(journal, ElementsAre("init window-state", "setup", "window-created window-state main", "exit-requested window-state 0",
                                   "exit window-state"));
  EXPECT_NE(runtime().window("main"), nullptr);
  // It answers nobody and leaves the other instance's files alone.
  EXPECT_TRUE(is_socket_file(socket_path()));
  EXPECT_FALSE(os::connect_instance(socket_path()).has_value());
  auto still = os::take_instance_lock(lock_path());
  ASSERT_TRUE(still.ok());
  EXPECT_FALSE(still.value().has_value()) << "the other instance's lock is untouched";
}

TEST_F(SingleInstanceTest, PeersThatSendRubbishTooMuchOrNothingHoldUpNeitherTheLoopNorALaunch) {
  Launches launches;
  start_running(&launches);

  os::UniqueFd silent = raw_connect(socket_path());
  os::UniqueFd rubbish = raw_connect(socket_path());
  os::UniqueFd huge = raw_connect(socket_path());
  os::UniqueFd slow = raw_connect(socket_path());
  os::UniqueFd other_mark = raw_connect(socket_path());
  for (const auto* fd : {&silent, &rubbish, &huge, &slow, &other_mark}) ASSERT_TRUE(fd->valid());
  send_raw(rubbish, "hello");  // not even a whole header, then nothing more
  send_raw(huge, std::string_view("\x06\x06\0\0\0\0\0\0\xFF\xFF\xFF\x7F", 12));
  std::string slow_frame = os::encode_frame(os::kLaunchMark, os::launch_text("/slow", {"prog"}));
  send_raw(slow, std::string_view(slow_frame).substr(0, 7));
  send_raw(other_mark, os::encode_frame(7, os::launch_text("/other", {"prog"})));

  // A length beyond any launch is refused at once; another mark is answered 1 and calls nothing.
  EXPECT_EQ(outcome(huge), "closed");
  EXPECT_EQ(outcome(other_mark), "answer 1");
  // The loop keeps running its work, and a launch that follows the rules is served at once, while
  // the silent peers still hold their connections.
  EXPECT_TRUE(loop_responds());
  auto peer = os::connect_instance(socket_path());
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(send_patiently(*peer, os::kLaunchMark, os::launch_text("/good", {"prog"})), 1);
  EXPECT_EQ(outcome(silent, 0ms), "open");
  // A sender that takes its time is still read to the end.
  send_raw(slow, std::string_view(slow_frame).substr(7));
  EXPECT_EQ(outcome(slow), "answer 1");

  EXPECT_EQ(stop_running(), 0);
  ASSERT_EQ(launches.count(), 2u);
  EXPECT_EQ(launches.seen[0], (os::Launch{"/good", {"prog"}}));
  EXPECT_EQ(launches.seen[1], (os::Launch{"/slow", {"prog"}}));
  // The connections still being read when the instance ended are closed unanswered.
  EXPECT_EQ(outcome(silent), "closed");
  EXPECT_EQ(outcome(rubbish), "closed");
}

TEST_F(SingleInstanceTest, OneOfManySimultaneousLaunchesTakesTheLock) {
  constexpr int kLaunches = 8;
  for (int round = 0; round < 50; ++round) {
    std::filesystem::path path = runtime_dir_ / ("race-" + std::to_string(round));
    std::barrier start(kLaunches);
    std::atomic<int> holders{0};
    std::atomic<int> failures{0};
    std::vector<std::optional<os::UniqueFd>> kept(kLaunches);
    std::vector<std::thread> threads;
    for (int i = 0; i < kLaunches; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        auto lock = os::take_instance_lock(path);
        if (!lock.ok()) {
          ++failures;
          return;
        }
        if (lock.value()) ++holders;
        kept[static_cast<std::size_t>(i)] = std::move(lock.value());  // held until every thread has tried
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(failures.load(), 0) << "round " << round;
    ASSERT_EQ(holders.load(), 1) << "round " << round;
  }
}

// The primitive's own limits, set small: a silent peer is dropped after the read wait, and a new
// connection beyond the pending limit pushes out the oldest.
TEST_F(SingleInstanceTest, TheServerDropsSilentPeersAfterTheWaitAndTheOldestBeyondTheLimit) {
  std::atomic<int> handled{0};
  os::ServerLimits limits;
  limits.read_wait = 2s;
  limits.max_pending = 2;
  auto server = os::InstanceServer::listen(
      socket_path(), [&](os::ReceivedMessage, os::Reply reply) { ++handled; reply.answer(1); }, limits);
  ASSERT_TRUE(server.ok()) << server.error().message;

  os::UniqueFd oldest = raw_connect(socket_path());
  os::UniqueFd second = raw_connect(socket_path());
  EXPECT_EQ(outcome(oldest, 0ms), "open");
  auto fresh = os::connect_instance(socket_path());
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(send_patiently(*fresh, 1542, os::launch_text("/d", {"p"})), 1);
  EXPECT_EQ(outcome(oldest, 0ms), "closed");  // pushed out when the third came, before its wait ran out
  EXPECT_EQ(outcome(second, 0ms), "open");
  EXPECT_EQ(outcome(second), "closed");  // its wait ran out
  EXPECT_EQ(handled.load(), 1);

  server.value().reset();
  EXPECT_FALSE(std::filesystem::exists(socket_path()));
}

TEST_F(SingleInstanceTest, APeerOfAnotherUserIsNeitherReadNorAnswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // The other user's process is made before this test has threads of its own, and waits for the go.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(go[1]);
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) ::_exit(9);
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(10);
    os::UniqueFd fd = raw_connect(socket_path());
    if (!fd.valid()) ::_exit(11);
    std::string frame = os::encode_frame(1542, os::launch_text("/intruder", {"prog"}));
    // The instance may have closed the connection already, and the send then fails: that is its answer.
    if (::send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL) < 0 && errno != EPIPE && errno != ECONNRESET) {
      ::_exit(12);
    }
    std::string what = outcome(fd);
    ::_exit(what == "closed" ? 0 : what == "open" ? 13 : 14);
  }
  os::UniqueFd go_write(go[1]);
  ::close(go[0]);

  std::atomic<int> handled{0};
  auto server = os::InstanceServer::listen(socket_path(), [&](os::ReceivedMessage, os::Reply reply) {
    ++handled;
    reply.answer(1);
  });
  ASSERT_TRUE(server.ok());
  // Open the way in, as a misconfigured folder would: only the peer check is left.
  std::filesystem::permissions(data_home_, std::filesystem::perms::all);
  std::filesystem::permissions(runtime_dir_, std::filesystem::perms::all);
  std::filesystem::permissions(socket_path(), std::filesystem::perms::all);
  ASSERT_EQ(::write(go_write.get(), "x", 1), 1);

  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "9-12: could not act as the other user; 13: left open; 14: answered";
  EXPECT_EQ(handled.load(), 0);
}

TEST_F(SingleInstanceTest, TheFolderIsTheRuntimeFolderOrAPrivateOneInTheTemporaryFolder) {
  std::string fallback_name = std::string(platform_test::kIdentifier) + "-" + std::to_string(::geteuid());
  std::filesystem::path temp = data_home_ / "tmp";
  std::filesystem::create_directory(temp);
  setenv("TMPDIR", temp.c_str(), 1);

  auto runtime_folder = os::instance_folder(platform_test::kIdentifier);
  ASSERT_TRUE(runtime_folder.ok());
  EXPECT_EQ(runtime_folder.value(), runtime_dir_);

  // A runtime folder that others may enter, and none at all, both give the private fallback.
  std::filesystem::permissions(runtime_dir_, std::filesystem::perms::group_exec, std::filesystem::perm_options::add);
  auto open_folder = os::instance_folder(platform_test::kIdentifier);
  unsetenv("XDG_RUNTIME_DIR");
  auto no_folder = os::instance_folder(platform_test::kIdentifier);
  ASSERT_TRUE(open_folder.ok());
  ASSERT_TRUE(no_folder.ok());
  EXPECT_EQ(open_folder.value(), temp / fallback_name);
  EXPECT_EQ(no_folder.value(), temp / fallback_name);
  EXPECT_EQ(mode_of(temp / fallback_name), 0700u);

  // A fallback that someone else could enter, or a link in its place, is refused.
  std::filesystem::permissions(temp / fallback_name, std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  EXPECT_FALSE(os::instance_folder(platform_test::kIdentifier).ok());
  std::filesystem::remove(temp / fallback_name);
  std::filesystem::permissions(runtime_dir_, std::filesystem::perms::owner_all);
  std::filesystem::create_directory_symlink(runtime_dir_, temp / fallback_name);
  EXPECT_FALSE(os::instance_folder(platform_test::kIdentifier).ok());
  unsetenv("TMPDIR");
}
