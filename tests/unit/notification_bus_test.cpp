#include <gtest/gtest.h>


#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "os/linux/desktop_notifications.hpp"

namespace {

using nlohmann::json;
using uvanto::os::DesktopNotification;
using uvanto::os::DesktopNotifier;
using Kind = uvanto::os::SoundHint::Kind;

// A private session bus with nothing on it but what the test starts.
class PrivateBus {
 public:
  PrivateBus()
      : daemon_({"dbus-daemon", "--nofork", "--config-file=" + std::string(TAVOLIX_SOURCE_DIR) + "/tests/e2e/session-bus.conf",
                 "--print-address=1"}),
        address_(daemon_.next_line()) {}
  const std::string& address() const { return address_; }

 private:
  test_support::ChildProcess daemon_;
  std::string address_;
};

std::string fake_server() { return std::string(TAVOLIX_BINARY_DIR) + "/tests/e2e/notification_fake_server"; }

class FakeServer : public test_support::ChildProcess {
 public:
  FakeServer(const PrivateBus& bus, std::vector<std::string> flags) : ChildProcess(args(bus, std::move(flags))) {}

  // The next Notify call as the server saw it.
  json next_notify() {
    const std::string line = next_line();
    if (line.rfind("NOTIFY ", 0) != 0) {
      ADD_FAILURE() << "expected a Notify call, got \"" << line << "\"";
      return json();
    }
    return json::parse(line.substr(7));
  }

 private:
  static std::vector<std::string> args(const PrivateBus& bus, std::vector<std::string> flags) {
    std::vector<std::string> out = {fake_server(), "--address=" + bus.address()};
    out.insert(out.end(), flags.begin(), flags.end());
    return out;
  }
};

DesktopNotification notification(std::string summary, std::string body, uvanto::os::SoundHint sound = {}) {
  return {"Tavolix", std::move(summary), std::move(body), "pt.tavolix.desktop", std::move(sound)};
}

json expected_call(const std::string& summary, const std::string& body, json hints) {
  return {{"app", "Tavolix"},   {"replaces", 0}, {"icon", ""},        {"summary", summary},
          {"body", body},       {"actions", json::array()}, {"hints", std::move(hints)}, {"timeout", -1}};
}

class NotificationBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(fake_server())) GTEST_SKIP() << "fake notification server not built";
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
  }
  PrivateBus bus_;
};

TEST_F(NotificationBus, TheServerGetsTheNotificationWithItsHints) {
  struct Case {
    bool markup;  // the server lists "body-markup"
    DesktopNotification sent;
    json call;
  };
  const json entry = {{"desktop-entry", "pt.tavolix.desktop"}};
  const Case cases[] = {
      {false, notification("Nova encomenda", "Mesa 4"),
       expected_call("Nova encomenda", "Mesa 4", {{"desktop-entry", "pt.tavolix.desktop"}, {"suppress-sound", true}})},
      {false, notification("T", "", {Kind::ServerDefault, ""}), expected_call("T", "", entry)},
      {false, notification("T", "b", {Kind::Named, "alarm-clock-elapsed"}),
       expected_call("T", "b", {{"desktop-entry", "pt.tavolix.desktop"}, {"sound-name", "alarm-clock-elapsed"}})},
      // Without markup the text goes as written; with it only the body is escaped (the summary is
      // plain text on every server).
      {false, notification("A & <B>", "A & <B>", {Kind::ServerDefault, ""}),
       expected_call("A & <B>", "A & <B>", entry)},
      {true, notification("A & <B>", "A & <B> 'x'", {Kind::ServerDefault, ""}),
       expected_call("A & <B>", "A &amp; &lt;B&gt; 'x'", entry)},
      // Text that is not UTF-8 is mended, not refused; control characters pass.
      {false, notification("bad \xFF byte", "tab\there\x01", {Kind::ServerDefault, ""}),
       expected_call("bad \xEF\xBF\xBD byte", "tab\there\x01", entry)},
  };
  for (const bool markup : {false, true}) {
    FakeServer server(bus_, markup ? std::vector<std::string>{"--markup"} : std::vector<std::string>{});
    ASSERT_EQ(server.next_line(), "READY");
    DesktopNotifier notifier(bus_.address());
    for (const Case& c : cases) {
      if (c.markup != markup) continue;
      ASSERT_TRUE(notifier.post(c.sent));
      EXPECT_EQ(server.next_notify(), c.call) << c.sent.summary;
    }
  }
}

TEST_F(NotificationBus, ARefusedCallIsDroppedAndTheNextOneStillGoesOut) {
  FakeServer server(bus_, {"--refuse-first"});
  ASSERT_EQ(server.next_line(), "READY");
  DesktopNotifier notifier(bus_.address());
  ASSERT_TRUE(notifier.post(notification("first", "")));
  ASSERT_TRUE(notifier.post(notification("second", "")));
  EXPECT_EQ(server.next_notify()["summary"], "first");
  EXPECT_EQ(server.next_line(), "REFUSED");
  EXPECT_EQ(server.next_notify()["summary"], "second");
}

TEST_F(NotificationBus, NoBusOrNoServerDropsTheNotificationWithoutHoldingAnything) {
  // No bus at all, and a bus without a server: the posts are taken and the notifier ends (joining its
  // worker) without trouble.
  for (const std::string& address : {std::string("unix:path=/nonexistent/notification-test/bus"),
                                     std::string("not an address"), bus_.address()}) {
    DesktopNotifier notifier(address);
    EXPECT_TRUE(notifier.post(notification("nobody", "there")));
  }
  // A server that comes later gets only what is posted after it is there.
  FakeServer server(bus_, {});
  ASSERT_EQ(server.next_line(), "READY");
  DesktopNotifier notifier(bus_.address());
  ASSERT_TRUE(notifier.post(notification("later", "")));
  EXPECT_EQ(server.next_notify()["summary"], "later");
}

TEST_F(NotificationBus, AServerThatNeverAnswersBlocksNeitherThePosterNorTheEnd) {
  FakeServer server(bus_, {"--hold"});
  ASSERT_EQ(server.next_line(), "READY");
  // A time limit far beyond the test's: only cancelling can end the held call.
  constexpr std::size_t kCapacity = 4;
  auto notifier = std::make_unique<DesktopNotifier>(bus_.address(), 600000, kCapacity);
  ASSERT_TRUE(notifier->post(notification("held", "")));
  EXPECT_EQ(server.next_notify()["summary"], "held");
  ASSERT_EQ(server.next_line(), "HELD");
  // The worker waits on the server; the queue takes what fits and the rest of the burst is dropped.
  for (std::size_t i = 0; i < kCapacity; ++i) EXPECT_TRUE(notifier->post(notification("queued", ""))) << i;
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(notifier->post(notification("dropped", ""))) << i;
  // Stopping cancels the held call and drops the queue: this returns, and nothing is taken after it.
  notifier->stop();
  EXPECT_FALSE(notifier->post(notification("after the end", "")));
  notifier.reset();
}

}  // namespace
