#include <gio/gio.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "os/linux/keep_awake.hpp"
#include "os/windows/keep_awake_error.hpp"

namespace {

using uvanto::os::windows::execution_state_flags;
using uvanto::os::windows::hresult_from_last_error;
using uvanto::os::windows::keep_awake_error_text;

TEST(WindowsKeepAwake, ExecutionStateFlags) {
  uvanto::KeepAwakeOptions o;
  o.display_required = true;
  o.system_required = true;
  EXPECT_EQ(execution_state_flags(o), 0x80000003U);
  o.away_mode = true;
  EXPECT_EQ(execution_state_flags(o), 0x80000043U);
  o = {};
  o.display_required = true;
  EXPECT_EQ(execution_state_flags(o), 0x80000002U);
  o = {};
  EXPECT_EQ(execution_state_flags(o), 0x80000000U);
}

TEST(WindowsKeepAwake, HresultFromLastError) {
  struct Case {
    std::uint32_t last_error;
    std::uint32_t hresult;
  };
  const Case cases[] = {
      {0, 0},
      {5, 0x80070005U},
      {87, 0x80070057U},
      {0x12345, 0x80072345U},      // only the low 16 bits survive
      {0x7FFFFFFF, 0x8007FFFFU},   // the largest positive code
      {0x80004005U, 0x80004005U},  // already an HRESULT (negative): unchanged
      {0xFFFFFFFFU, 0xFFFFFFFFU},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<std::uint32_t>(hresult_from_last_error(c.last_error)), c.hresult) << c.last_error;
  }
}

TEST(WindowsKeepAwake, ErrorTextTrimsTheSystemMessageAndNamesTheCode) {
  std::vector<std::int32_t> asked;
  auto source = [&asked](std::int32_t hr) -> std::optional<std::string> {
    asked.push_back(hr);
    if (static_cast<std::uint32_t>(hr) == 0x80070005U) return std::string("Access is denied.\r\n");
    if (static_cast<std::uint32_t>(hr) == 0x80070057U) return std::string("The parameter is incorrect. \t\v\f\r\n");
    if (hr == 0) return std::string("The operation completed successfully.\r\n");
    if (static_cast<std::uint32_t>(hr) == 0x80070008U) return std::string("  leading kept\r\n");
    return std::nullopt;
  };
  EXPECT_EQ(keep_awake_error_text(5, source), "system: Access is denied. (0x80070005)");
  EXPECT_EQ(keep_awake_error_text(87, source), "system: The parameter is incorrect. (0x80070057)");
  EXPECT_EQ(keep_awake_error_text(0, source), "system: The operation completed successfully. (0x00000000)");
  EXPECT_EQ(keep_awake_error_text(8, source), "system:   leading kept (0x80070008)");
  EXPECT_EQ(keep_awake_error_text(1234, source), "system: 0x800704D2");
  EXPECT_EQ(keep_awake_error_text(0xC0000005U, source), "system: 0xC0000005");
  // The source is asked with the HRESULT, not with the raw code.
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(static_cast<std::uint32_t>(asked[0]), 0x80070005U);
}

// A private message bus with no services and no activation, for the refusal roads of the D-Bus form.
class PrivateBus {
 public:
  PrivateBus() {
    dir_ = std::filesystem::temp_directory_path() / ("keep_awake_os_test_" + std::to_string(::getpid()) + "_" + std::to_string(serial_++));
    std::filesystem::create_directories(dir_);
    const auto conf = dir_ / "bus.conf";
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir="
                        << dir_.string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string conf_arg = "--config-file=" + conf.string();
      const std::string print_arg = "--print-address=" + std::to_string(fds[1]);
      ::execlp("dbus-daemon", "dbus-daemon", "--nofork", conf_arg.c_str(), print_arg.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char buf[512];
    const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    if (n > 0) {
      address_.assign(buf, static_cast<std::size_t>(n));
      while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
    }
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  const std::string& address() const { return address_; }

 private:
  static inline int serial_ = 0;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::string address_;
};

uvanto::KeepAwakeOptions both() {
  uvanto::KeepAwakeOptions o;
  o.display_required = true;
  o.system_required = true;
  o.reason = "r";
  o.app_name = "a";
  return o;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

using Outcome = uvanto::Result<uvanto::KeepAwakeHandle>;

// One request on this thread's main context. The call must return before its answer; the answer comes
// while the context runs, which the request's own time limit guarantees.
class Asking {
 public:
  Asking(const uvanto::os::KeepAwakeBuses& buses, const uvanto::KeepAwakeOptions& options) {
    uvanto::os::request_keep_awake_on(buses, options, [this](Outcome&& o) { outcome_.emplace(std::move(o)); });
    answered_inside_the_call_ = outcome_.has_value();
  }
  bool answered_inside_the_call() const { return answered_inside_the_call_; }
  bool answered() const { return outcome_.has_value(); }
  Outcome wait() {
    while (!outcome_) g_main_context_iteration(nullptr, TRUE);
    Outcome out = std::move(*outcome_);
    outcome_.reset();
    return out;
  }

 private:
  std::optional<Outcome> outcome_;
  bool answered_inside_the_call_ = false;
};

Outcome ask(const uvanto::os::KeepAwakeBuses& buses, const uvanto::KeepAwakeOptions& options) {
  Asking asking(buses, options);
  EXPECT_FALSE(asking.answered_inside_the_call());
  return asking.wait();
}

TEST(LinuxKeepAwake, NoBusAtAllIsARefusalNotACrash) {
  const std::string nowhere = "unix:path=/nonexistent/keep-awake-test/bus";
  auto r = ask({nowhere, nowhere}, both());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(starts_with(r.error().message, "system: ")) << r.error().message;
  // A malformed address is refused the same way.
  auto bad = ask({"not an address", "not an address"}, both());
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(starts_with(bad.error().message, "system: ")) << bad.error().message;
}

TEST(LinuxKeepAwake, AnExceptionEscapingTheAnswerIsTheFatalStop) {
  // The answer runs the app's code from a GLib callback: an exception there must not unwind through
  // GLib's frames (an abort without a word) but stop the program with its message and 101.
  const std::string nowhere = "unix:path=/nonexistent/keep-awake-test/bus";
  EXPECT_EXIT(
      {
        uvanto::os::request_keep_awake_on({nowhere, nowhere}, both(),
                                          [](Outcome&&) { throw std::runtime_error("the keep-awake answer broke"); });
        for (;;) g_main_context_iteration(nullptr, TRUE);
      },
      testing::ExitedWithCode(101), "the keep-awake answer broke");
}

TEST(LinuxKeepAwake, BusWithoutTheServicesIsRefusedWithTheSystemMessage) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  // A time limit far beyond the test's: only the bus's own refusal can end these requests.
  const uvanto::os::KeepAwakeBuses buses{bus.address(), bus.address(), 600000};
  auto r = ask(buses, both());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(starts_with(r.error().message, "system: ")) << r.error().message;
  EXPECT_NE(r.error().message.find("org.freedesktop.ScreenSaver"), std::string::npos) << r.error().message;

  // Only the system part asked: the logind name is the one missing.
  uvanto::KeepAwakeOptions system_only = both();
  system_only.display_required = false;
  auto s = ask(buses, system_only);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message.find("org.freedesktop.login1"), std::string::npos) << s.error().message;
}

// The fake ScreenSaver and logind of the end-to-end tests, run on two private buses; reads its lines
// while this thread's main context runs, since the requests finish their work there.
class FakeServices : public test_support::ChildProcess {
 public:
  FakeServices(const std::string& session, const std::string& system, const std::vector<std::string>& extra)
      : ChildProcess(args(session, system, extra), [] {
          while (g_main_context_iteration(nullptr, FALSE)) {
          }
        }) {}
  static std::string binary() { return std::string(TAVOLIX_BINARY_DIR) + "/tests/e2e/station_fake_bus"; }

  // The next `n` lines, sorted: for lines whose order between two connections is not fixed.
  std::vector<std::string> next_lines(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(next_line());
    std::sort(out.begin(), out.end());
    return out;
  }
  // With --hold-screensaver: answer the Inhibit calls held so far.
  void answer_waiting() { send_signal(SIGUSR1); }

 private:
  static std::vector<std::string> args(const std::string& session, const std::string& system,
                                       const std::vector<std::string>& extra) {
    std::vector<std::string> out = {binary(), "--session-address=" + session, "--system-address=" + system};
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }
};

// Two private buses with the fake services on them.
struct FakeWorld {
  explicit FakeWorld(const std::vector<std::string>& extra = {})
      : fake(session.address(), system.address(), extra) {}
  uvanto::os::KeepAwakeBuses buses(int timeout_ms) const {
    return {session.address(), system.address(), timeout_ms};
  }
  PrivateBus session;
  PrivateBus system;
  FakeServices fake;
};

const char* const kWaitingInhibit = "SCREENSAVER Inhibit app=\"a\" reason=\"r\" waiting";

TEST(LinuxKeepAwake, TakesBothInhibitsAndDropsThemWithTheRequest) {
  if (!std::filesystem::exists(FakeServices::binary())) GTEST_SKIP() << "fake services not built";
  FakeWorld world;
  ASSERT_EQ(world.fake.next_line(), "READY");

  uvanto::KeepAwakeOptions o = both();
  o.reason = "Ecr\xC3\xA3 de cozinha/monitor aberto";
  o.app_name = "Tavolix";
  auto r = ask(world.buses(uvanto::os::kKeepAwakeTimeoutMs), o);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(world.fake.next_line(),
            "SCREENSAVER Inhibit app=\"Tavolix\" reason=\"Ecr\xC3\xA3 de cozinha/monitor aberto\" cookie=41");
  EXPECT_EQ(world.fake.next_line(),
            "LOGIND Inhibit what=\"idle\" who=\"Tavolix\" why=\"Ecr\xC3\xA3 de cozinha/monitor aberto\" mode=\"block\" fd");
  EXPECT_TRUE(world.fake.quiet_for(200));  // held: nothing is released while the request lives

  // Dropping gives both back, then hangs up the screen saver's connection.
  r.value().reset();
  EXPECT_EQ(world.fake.next_lines(3), (std::vector<std::string>{"LOGIND released", "SCREENSAVER UnInhibit cookie=41",
                                                                 "SCREENSAVER peer gone"}));
}

TEST(LinuxKeepAwake, RefusedIdleInhibitAlsoDropsTheDisplayInhibit) {
  if (!std::filesystem::exists(FakeServices::binary())) GTEST_SKIP() << "fake services not built";
  FakeWorld world({"--refuse-logind"});
  ASSERT_EQ(world.fake.next_line(), "READY");
  auto r = ask(world.buses(uvanto::os::kKeepAwakeTimeoutMs), both());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(starts_with(r.error().message, "system: ")) << r.error().message;
  EXPECT_NE(r.error().message.find("inhibit refused by the test"), std::string::npos) << r.error().message;
  EXPECT_EQ(world.fake.next_line().rfind("SCREENSAVER Inhibit app=", 0), 0U);
  EXPECT_EQ(world.fake.next_line(), "LOGIND Inhibit refused");
  // Half a request is never kept: the display part is given back at once.
  EXPECT_EQ(world.fake.next_line(), "SCREENSAVER UnInhibit cookie=41");
}

TEST(LinuxKeepAwake, ReturnsWhileTheScreenSaverStillHoldsTheCall) {
  if (!std::filesystem::exists(FakeServices::binary())) GTEST_SKIP() << "fake services not built";
  FakeWorld world({"--hold-screensaver"});
  ASSERT_EQ(world.fake.next_line(), "READY");
  // The time limit is far beyond the test's, and the screen saver answers only when this thread tells
  // it to: a call that waited for the answer would never come back to tell it.
  Asking asking(world.buses(600000), both());
  EXPECT_FALSE(asking.answered_inside_the_call());
  ASSERT_EQ(world.fake.next_line(), kWaitingInhibit);
  EXPECT_FALSE(asking.answered());
  world.fake.answer_waiting();
  auto r = asking.wait();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(world.fake.next_line(), "SCREENSAVER Inhibit answered cookie=41");
  EXPECT_EQ(world.fake.next_line().rfind("LOGIND Inhibit what=\"idle\"", 0), 0U);
  r.value().reset();
  EXPECT_EQ(world.fake.next_lines(3), (std::vector<std::string>{"LOGIND released", "SCREENSAVER UnInhibit cookie=41",
                                                                 "SCREENSAVER peer gone"}));
}

TEST(LinuxKeepAwake, AnUnansweredInhibitIsRefusedAtTheTimeLimitAndHoldsNothing) {
  if (!std::filesystem::exists(FakeServices::binary())) GTEST_SKIP() << "fake services not built";
  FakeWorld world({"--hold-screensaver"});
  ASSERT_EQ(world.fake.next_line(), "READY");
  auto r = ask(world.buses(200), both());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "system: no answer from org.freedesktop.ScreenSaver.Inhibit within 200 ms");
  EXPECT_EQ(world.fake.next_line(), kWaitingInhibit);
  // The attempt hung up, so the screen saver holds nothing for it; logind was never asked.
  EXPECT_EQ(world.fake.next_line(), "SCREENSAVER peer gone");
  // An answer that comes now goes to a peer that has left.
  world.fake.answer_waiting();
  EXPECT_EQ(world.fake.next_line(), "SCREENSAVER Inhibit answered cookie=41");
  EXPECT_TRUE(world.fake.quiet_for(200));
}

// A socket that takes connections and never says a word: a bus that hangs before the first answer.
class SilentSocket {
 public:
  SilentSocket() {
    path_ = (std::filesystem::temp_directory_path() / ("keep_awake_silent_" + std::to_string(::getpid()))).string();
    ::unlink(path_.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SilentSocket() {
    if (fd_ >= 0) ::close(fd_);  // resets the connections it never took
    ::unlink(path_.c_str());
  }
  bool ok() const { return fd_ >= 0; }
  std::string address() const { return "unix:path=" + path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

TEST(LinuxKeepAwake, ABusThatNeverAnswersIsRefusedAtTheTimeLimit) {
  SilentSocket silent;
  ASSERT_TRUE(silent.ok());
  auto r = ask({silent.address(), silent.address(), 200}, both());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "system: no answer from the session bus within 200 ms");
  uvanto::KeepAwakeOptions system_only = both();
  system_only.display_required = false;
  auto s = ask({silent.address(), silent.address(), 200}, system_only);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "system: no answer from the system bus within 200 ms");
}

TEST(LinuxKeepAwake, NothingAskedHoldsNothingAndNeedsNoBus) {
  const std::string nowhere = "unix:path=/nonexistent/keep-awake-test/bus";
  auto r = ask({nowhere, nowhere}, uvanto::KeepAwakeOptions{});
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r.value(), nullptr);
}

}  // namespace
