#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

TEST(LinuxKeepAwake, NoBusAtAllIsARefusalNotACrash) {
  const std::string nowhere = "unix:path=/nonexistent/keep-awake-test/bus";
  auto r = uvanto::os::request_keep_awake_on({nowhere, nowhere}, both());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(starts_with(r.error().message, "system: ")) << r.error().message;
  // A malformed address is refused the same way.
  auto bad = uvanto::os::request_keep_awake_on({"not an address", "not an address"}, both());
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(starts_with(bad.error().message, "system: ")) << bad.error().message;
}

TEST(LinuxKeepAwake, BusWithoutTheServicesIsRefusedWithTheSystemMessage) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  const auto start = std::chrono::steady_clock::now();
  auto r = uvanto::os::request_keep_awake_on({bus.address(), bus.address()}, both());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(starts_with(r.error().message, "system: ")) << r.error().message;
  EXPECT_NE(r.error().message.find("org.freedesktop.ScreenSaver"), std::string::npos) << r.error().message;

  // Only the system part asked: the logind name is the one missing.
  uvanto::KeepAwakeOptions system_only = both();
  system_only.display_required = false;
  auto s = uvanto::os::request_keep_awake_on({bus.address(), bus.address()}, system_only);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message.find("org.freedesktop.login1"), std::string::npos) << s.error().message;
  // Without activation the refusal is immediate, not a call timeout on the event-loop thread.
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(uvanto::os::kKeepAwakeCallTimeoutMs));
}

// The fake ScreenSaver and logind of the end-to-end tests, run on two private buses; reads its lines.
class FakeServices {
 public:
  FakeServices(const std::string& session, const std::string& system, const std::vector<std::string>& extra) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      std::vector<std::string> args = {binary(), "--session-address=" + session, "--system-address=" + system};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~FakeServices() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  static std::string binary() { return std::string(TAVOLIX_BINARY_DIR) + "/tests/e2e/station_fake_bus"; }

  // The next line, or "" after two seconds without one.
  std::string next_line() {
    while (true) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return "";
      char chunk[256];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // True when no line arrives within `ms`.
  bool quiet_for(int ms) {
    if (!buffer_.empty()) return false;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) == 0;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
};

TEST(LinuxKeepAwake, TakesBothInhibitsAndDropsThemWithTheRequest) {
  if (!std::filesystem::exists(FakeServices::binary())) GTEST_SKIP() << "fake services not built";
  PrivateBus session;
  PrivateBus system;
  ASSERT_FALSE(session.address().empty());
  ASSERT_FALSE(system.address().empty());
  FakeServices fake(session.address(), system.address(), {});
  ASSERT_EQ(fake.next_line(), "READY");

  uvanto::KeepAwakeOptions o = both();
  o.reason = "Ecr\xC3\xA3 de cozinha/monitor aberto";
  o.app_name = "Tavolix";
  auto r = uvanto::os::request_keep_awake_on({session.address(), system.address()}, o);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(fake.next_line(), "SCREENSAVER Inhibit app=\"Tavolix\" reason=\"Ecr\xC3\xA3 de cozinha/monitor aberto\" cookie=41");
  EXPECT_EQ(fake.next_line(),
            "LOGIND Inhibit what=\"idle\" who=\"Tavolix\" why=\"Ecr\xC3\xA3 de cozinha/monitor aberto\" mode=\"block\" fd");
  EXPECT_TRUE(fake.quiet_for(200));  // held: nothing is released while the request lives

  r.value().reset();
  std::vector<std::string> after = {fake.next_line(), fake.next_line()};
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after[0], "LOGIND released");
  EXPECT_EQ(after[1], "SCREENSAVER UnInhibit cookie=41");
}

TEST(LinuxKeepAwake, RefusedIdleInhibitAlsoDropsTheDisplayInhibit) {
  if (!std::filesystem::exists(FakeServices::binary())) GTEST_SKIP() << "fake services not built";
  PrivateBus session;
  PrivateBus system;
  FakeServices fake(session.address(), system.address(), {"--refuse-logind"});
  ASSERT_EQ(fake.next_line(), "READY");
  auto r = uvanto::os::request_keep_awake_on({session.address(), system.address()}, both());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(starts_with(r.error().message, "system: ")) << r.error().message;
  EXPECT_NE(r.error().message.find("inhibit refused by the test"), std::string::npos) << r.error().message;
  EXPECT_EQ(fake.next_line().rfind("SCREENSAVER Inhibit app=", 0), 0U);
  EXPECT_EQ(fake.next_line(), "LOGIND Inhibit refused");
  // Half a request is never kept: the display part is given back at once.
  EXPECT_EQ(fake.next_line(), "SCREENSAVER UnInhibit cookie=41");
}

TEST(LinuxKeepAwake, NothingAskedHoldsNothingAndNeedsNoBus) {
  const std::string nowhere = "unix:path=/nonexistent/keep-awake-test/bus";
  auto r = uvanto::os::request_keep_awake_on({nowhere, nowhere}, uvanto::KeepAwakeOptions{});
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r.value(), nullptr);
}

}  // namespace
