#include "keep_awake.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "station_harness.hpp"
#include "uvanto/log.hpp"

namespace app_lib {
namespace {

// A system that answers keep-awake requests from a script and records what the manager asks.
struct FakeSystem {
  std::deque<bool> answers;  // true: taken; false: refused; empty: taken
  int taken = 0;
  int dropped = 0;
  int asked = 0;
  std::vector<uvanto::KeepAwakeOptions> options;

  struct Request : uvanto::KeepAwakeRequest {
    explicit Request(FakeSystem* s) : system(s) {}
    ~Request() override { ++system->dropped; }
    FakeSystem* system;
  };

  uvanto::KeepAwakeRequester requester() {
    return [this](const uvanto::KeepAwakeOptions& o) -> uvanto::Result<uvanto::KeepAwakeHandle> {
      ++asked;
      options.push_back(o);
      bool ok = true;
      if (!answers.empty()) {
        ok = answers.front();
        answers.pop_front();
      }
      if (!ok) return uvanto::Error{"system: Access is denied. (0x80070005)"};
      ++taken;
      return uvanto::KeepAwakeHandle(std::make_unique<Request>(this));
    };
  }
};

using station_test::LogCapture;

int count_containing(const std::vector<std::string>& lines, const std::string& needle) {
  int n = 0;
  for (const auto& l : lines) n += l.find(needle) != std::string::npos ? 1 : 0;
  return n;
}

TEST(KeepAwakeManager, StateTable) {
  enum class Op { Acquire, Release };
  struct Step {
    Op op;
    bool answer;  // for an acquire that asks the system
    std::uint32_t holders;
    bool held;
    int asked;  // system requests so far
    int dropped;
    int error_records;
  };
  // Idle -> refused -> Unheld -> taken -> Held -> ... -> Idle, and a release at 0.
  const Step steps[] = {
      {Op::Release, true, 0, false, 0, 0, 0},   // Idle, release: nothing
      {Op::Acquire, false, 1, false, 1, 0, 1},  // Idle, refused: Unheld(1), one record
      {Op::Acquire, false, 2, false, 2, 0, 2},  // Unheld, refused: Unheld(2), tries again
      {Op::Release, true, 1, false, 2, 0, 2},   // Unheld, n>1: Unheld(1)
      {Op::Acquire, true, 2, true, 3, 0, 2},    // Unheld, taken: Held(2), one system call
      {Op::Acquire, true, 3, true, 3, 0, 2},    // Held: no further call
      {Op::Release, true, 2, true, 3, 0, 2},    // Held, n>1
      {Op::Release, true, 1, true, 3, 0, 2},
      {Op::Release, true, 0, false, 3, 1, 2},   // Held, n=1: dropped
      {Op::Release, true, 0, false, 3, 1, 2},   // Idle, release: stays 0, nothing dropped
      {Op::Acquire, false, 1, false, 4, 1, 3},  // refused again
      {Op::Release, true, 0, false, 4, 1, 3},   // Unheld, n=1: Idle, nothing dropped, no record
      {Op::Acquire, true, 1, true, 5, 1, 3},    // Idle, taken
      {Op::Release, true, 0, false, 5, 2, 3},
  };
  LogCapture log;
  FakeSystem system;
  KeepAwakeManager manager(system.requester());
  int i = 0;
  for (const Step& s : steps) {
    if (s.op == Op::Acquire) {
      system.answers.push_back(s.answer);
      manager.acquire();
      // An answer the manager did not ask for must not linger for the next step.
      system.answers.clear();
    } else {
      manager.release();
    }
    SCOPED_TRACE("step " + std::to_string(i++));
    EXPECT_EQ(manager.holders(), s.holders);
    EXPECT_EQ(manager.request_held(), s.held);
    EXPECT_EQ(system.asked, s.asked);
    EXPECT_EQ(system.dropped, s.dropped);
    EXPECT_EQ(count_containing(log.lines(), "failed to acquire keep-awake: "), s.error_records);
  }
}

TEST(KeepAwakeManager, RefusalRecordCarriesTargetLevelAndSystemText) {
  LogCapture log;
  FakeSystem system;
  system.answers = {false};
  KeepAwakeManager manager(system.requester());
  manager.acquire();
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find("app_lib"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("ERROR"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("failed to acquire keep-awake: system: Access is denied. (0x80070005)"), std::string::npos)
      << lines[0];
  // Release never logs.
  manager.release();
  EXPECT_EQ(log.lines().size(), 1U);
}

TEST(KeepAwakeManager, AsksWithTheFixedOptions) {
  FakeSystem system;
  KeepAwakeManager manager(system.requester());
  manager.acquire();
  ASSERT_EQ(system.options.size(), 1U);
  const uvanto::KeepAwakeOptions& o = system.options[0];
  EXPECT_TRUE(o.display_required);
  EXPECT_TRUE(o.system_required);
  EXPECT_FALSE(o.away_mode);
  EXPECT_EQ(o.reason, "Ecr\xC3\xA3 de cozinha/monitor aberto");
  EXPECT_EQ(o.reason.size(), 31U);
  EXPECT_EQ(o.app_name, "Tavolix");
}

TEST(KeepAwakeManager, NoRecordWhenLoggingIsOff) {
  // Before a logger is installed the facade is off; a refusal must still count the holder.
  uvanto::log::test_hooks::reset_for_testing();
  FakeSystem system;
  system.answers = {false, true};
  KeepAwakeManager manager(system.requester());
  manager.acquire();
  EXPECT_EQ(manager.holders(), 1U);
  EXPECT_FALSE(manager.request_held());
  manager.acquire();
  EXPECT_TRUE(manager.request_held());
  EXPECT_EQ(system.taken, 1);
}

TEST(KeepAwakeManagerDeathTest, LockBrokenByAFailureWhileHeldStopsLaterCalls) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto make = [] {
    auto m = std::make_unique<KeepAwakeManager>(
        [](const uvanto::KeepAwakeOptions&) -> uvanto::Result<uvanto::KeepAwakeHandle> {
          throw std::runtime_error("interrupted");
        });
    EXPECT_THROW(m->acquire(), std::runtime_error);
    return m;
  };
  EXPECT_EXIT(make()->acquire(), testing::ExitedWithCode(101), "KeepAwakeManager");
  EXPECT_EXIT(make()->release(), testing::ExitedWithCode(101), "KeepAwakeManager");
}

TEST(KeepAwakeManager, OnlyTheFirstOfManyHoldersTakesTheRequest) {
  // Kitchen and bar: closing the kitchen keeps the request, closing the bar drops it.
  FakeSystem system;
  KeepAwakeManager manager(system.requester());
  manager.acquire();
  manager.acquire();
  manager.release();
  EXPECT_EQ(system.dropped, 0);
  EXPECT_TRUE(manager.request_held());
  manager.release();
  EXPECT_EQ(system.taken, 1);
  EXPECT_EQ(system.dropped, 1);
}

}  // namespace
}  // namespace app_lib
