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

// A system that takes keep-awake requests and answers them when the test says: inside the call, later,
// or never. It records what the manager asks and what it drops.
struct FakeSystem {
  enum class Mode { Later, GrantAtOnce, RefuseAtOnce };
  Mode mode = Mode::Later;
  std::deque<uvanto::KeepAwakeAnswer> waiting;  // asked, not yet answered, oldest first
  int asked = 0;
  int taken = 0;
  int dropped = 0;
  std::vector<uvanto::KeepAwakeOptions> options;

  struct Request : uvanto::KeepAwakeRequest {
    explicit Request(FakeSystem* s) : system(s) {}
    ~Request() override { ++system->dropped; }
    FakeSystem* system;
  };

  uvanto::KeepAwakeHandle grant_one() {
    ++taken;
    return std::make_unique<Request>(this);
  }
  static uvanto::Error refusal() { return uvanto::Error{"system: Access is denied. (0x80070005)"}; }

  uvanto::KeepAwakeRequester requester() {
    return [this](const uvanto::KeepAwakeOptions& o, uvanto::KeepAwakeAnswer answer) {
      ++asked;
      options.push_back(o);
      switch (mode) {
        case Mode::GrantAtOnce: return answer(grant_one());
        case Mode::RefuseAtOnce: return answer(refusal());
        case Mode::Later: waiting.push_back(std::move(answer));
      }
    };
  }

  // Answers the oldest waiting request.
  void grant() { next()(grant_one()); }
  void refuse() { next()(refusal()); }
  uvanto::KeepAwakeAnswer next() {
    if (waiting.empty()) throw std::logic_error("no request is waiting for an answer");
    uvanto::KeepAwakeAnswer answer = std::move(waiting.front());
    waiting.pop_front();
    return answer;
  }
};

using station_test::LogCapture;

// What a step of a table does to the manager and the system.
enum class Op {
  Acquire,              // the system answers later
  AcquireGrantedAtOnce, // the system answers inside the call
  AcquireRefusedAtOnce,
  Grant,                // the system answers the waiting request
  Refuse,
  Release,
};

void apply(Op op, FakeSystem& system, KeepAwakeManager& manager) {
  switch (op) {
    case Op::Acquire: system.mode = FakeSystem::Mode::Later; manager.acquire(); break;
    case Op::AcquireGrantedAtOnce: system.mode = FakeSystem::Mode::GrantAtOnce; manager.acquire(); break;
    case Op::AcquireRefusedAtOnce: system.mode = FakeSystem::Mode::RefuseAtOnce; manager.acquire(); break;
    case Op::Grant: system.grant(); break;
    case Op::Refuse: system.refuse(); break;
    case Op::Release: manager.release(); break;
  }
}

int count_containing(const std::vector<std::string>& lines, const std::string& needle) {
  int n = 0;
  for (const auto& l : lines) n += l.find(needle) != std::string::npos ? 1 : 0;
  return n;
}

TEST(KeepAwakeManager, StateTable) {
  struct Step {
    Op op;
    std::uint32_t holders;
    bool held;
    bool pending;
    int asked;  // system requests so far
    int dropped;
    int error_records;
  };
  const Step steps[] = {
      {Op::Release, 0, false, false, 0, 0, 0},               // Idle, release: nothing
      {Op::AcquireRefusedAtOnce, 1, false, false, 1, 0, 1},  // Idle, refused: Unheld(1), one record
      {Op::AcquireRefusedAtOnce, 2, false, false, 2, 0, 2},  // Unheld, refused: tries again
      {Op::Release, 1, false, false, 2, 0, 2},               // Unheld, n>1
      {Op::AcquireGrantedAtOnce, 2, true, false, 3, 0, 2},   // Unheld, taken: Held(2)
      {Op::Acquire, 3, true, false, 3, 0, 2},                // Held: no further request
      {Op::Release, 2, true, false, 3, 0, 2},
      {Op::Release, 1, true, false, 3, 0, 2},
      {Op::Release, 0, false, false, 3, 1, 2},               // Held, n=1: dropped
      {Op::Release, 0, false, false, 3, 1, 2},               // stays 0, nothing more dropped
      // The answer comes later: holders count at once, one attempt at a time.
      {Op::Acquire, 1, false, true, 4, 1, 2},
      {Op::Acquire, 2, false, true, 4, 1, 2},                // under way: no second attempt
      {Op::Refuse, 2, false, false, 4, 1, 3},                // one record for the one attempt
      {Op::Acquire, 3, false, true, 5, 1, 3},                // Unheld: the next acquire tries again
      {Op::Grant, 3, true, false, 5, 1, 3},
      {Op::Release, 2, true, false, 5, 1, 3},
      {Op::Release, 1, true, false, 5, 1, 3},
      {Op::Release, 0, false, false, 5, 2, 3},
      // The last holder goes before the answer: a late request is dropped as it comes.
      {Op::Acquire, 1, false, true, 6, 2, 3},
      {Op::Release, 0, false, true, 6, 2, 3},                // nothing held to drop yet
      {Op::Grant, 0, false, false, 6, 3, 3},                 // dropped at once
      // A holder that comes back before the late answer is served by it.
      {Op::Acquire, 1, false, true, 7, 3, 3},
      {Op::Release, 0, false, true, 7, 3, 3},
      {Op::Acquire, 1, false, true, 7, 3, 3},                // still under way: no new attempt
      {Op::Grant, 1, true, false, 7, 3, 3},
      {Op::Release, 0, false, false, 7, 4, 3},
      // A late refusal after the last release is still one record, and leaves Idle.
      {Op::Acquire, 1, false, true, 8, 4, 3},
      {Op::Release, 0, false, true, 8, 4, 3},
      {Op::Refuse, 0, false, false, 8, 4, 4},
      // A system that never answers: windows still count and release, nothing is dropped.
      {Op::Acquire, 1, false, true, 9, 4, 4},
      {Op::Acquire, 2, false, true, 9, 4, 4},
      {Op::Release, 1, false, true, 9, 4, 4},
      {Op::Release, 0, false, true, 9, 4, 4},
  };
  LogCapture log;
  FakeSystem system;
  KeepAwakeManager manager(system.requester());
  int i = 0;
  for (const Step& s : steps) {
    apply(s.op, system, manager);
    SCOPED_TRACE("step " + std::to_string(i++));
    EXPECT_EQ(manager.holders(), s.holders);
    EXPECT_EQ(manager.request_held(), s.held);
    EXPECT_EQ(manager.request_pending(), s.pending);
    EXPECT_EQ(system.asked, s.asked);
    EXPECT_EQ(system.dropped, s.dropped);
    EXPECT_EQ(count_containing(log.lines(), "failed to acquire keep-awake: "), s.error_records);
  }
  // Every request the system handed over was dropped again.
  EXPECT_EQ(system.taken, system.dropped);
}

TEST(KeepAwakeManager, AnAnswerAfterTheManagerIsGoneIsDroppedAtOnce) {
  // The program ends with a request under way: whatever comes back later must not stay held.
  FakeSystem system;
  auto manager = std::make_unique<KeepAwakeManager>(system.requester());
  manager->acquire();
  ASSERT_EQ(system.waiting.size(), 1U);
  manager.reset();
  system.grant();
  EXPECT_EQ(system.taken, 1);
  EXPECT_EQ(system.dropped, 1);
}

TEST(KeepAwakeManager, RefusalRecordCarriesTargetLevelAndSystemText) {
  LogCapture log;
  FakeSystem system;
  KeepAwakeManager manager(system.requester());
  manager.acquire();
  EXPECT_TRUE(log.lines().empty()) << "nothing is logged before the answer";
  system.refuse();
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
  KeepAwakeManager manager(system.requester());
  manager.acquire();
  system.refuse();
  EXPECT_EQ(manager.holders(), 1U);
  EXPECT_FALSE(manager.request_held());
  manager.acquire();
  system.grant();
  EXPECT_TRUE(manager.request_held());
  EXPECT_EQ(system.taken, 1);
}

TEST(KeepAwakeManagerDeathTest, LockBrokenByAFailureWhileHeldStopsLaterCalls) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The requester takes the answer and then fails inside acquire, which leaves the lock broken.
  auto answer = std::make_shared<uvanto::KeepAwakeAnswer>();
  auto make = [answer] {
    auto m = std::make_unique<KeepAwakeManager>([answer](const uvanto::KeepAwakeOptions&, uvanto::KeepAwakeAnswer a) {
      *answer = std::move(a);
      throw std::runtime_error("interrupted");
    });
    EXPECT_THROW(m->acquire(), std::runtime_error);
    return m;
  };
  EXPECT_EXIT(make()->acquire(), testing::ExitedWithCode(101), "KeepAwakeManager");
  EXPECT_EXIT(make()->release(), testing::ExitedWithCode(101), "KeepAwakeManager");
  EXPECT_EXIT(
      {
        auto m = make();
        (*answer)(uvanto::Error{"late"});
      },
      testing::ExitedWithCode(101), "KeepAwakeManager");
}

TEST(KeepAwakeManager, OnlyTheFirstOfManyHoldersTakesTheRequest) {
  // Kitchen and bar: closing the kitchen keeps the request, closing the bar drops it.
  FakeSystem system;
  system.mode = FakeSystem::Mode::GrantAtOnce;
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

// The display server's own hold: what the manager took and gave back, and how many are in force.
struct FakeDisplayServer {
  int taken = 0;
  int in_force = 0;
  bool offered = true;  // false: a display server without the means, which gives no hold

  struct Hold : uvanto::KeepAwakeRequest {
    explicit Hold(FakeDisplayServer* s) : server(s) { ++server->in_force; }
    ~Hold() override { --server->in_force; }
    FakeDisplayServer* server;
  };

  uvanto::DisplayServerHolder holder() {
    return [this]() -> uvanto::KeepAwakeHandle {
      if (!offered) return nullptr;
      ++taken;
      return std::make_unique<Hold>(this);
    };
  }
};

TEST(KeepAwakeManager, DisplayServerHoldLastsFromTheFirstHolderToTheLastWhateverTheAnswer) {
  // A kiosk session: no desktop service answers, so the system request is refused every time, yet the
  // display server keeps the display on for as long as a station window holds.
  struct Step {
    Op op;
    std::uint32_t holders;
    int taken;     // display server holds taken so far
    bool in_force; // one hold in force now (never more than one)
    bool request_held;
  };
  const Step steps[] = {
      {Op::Release, 0, 0, false, false},               // nothing held: nothing to give back
      {Op::AcquireRefusedAtOnce, 1, 1, true, false},   // refused, the display still held
      {Op::AcquireRefusedAtOnce, 2, 1, true, false},   // tried again; the hold is not taken twice
      {Op::Release, 1, 1, true, false},
      {Op::Release, 0, 1, false, false},               // the last holder gives it back
      {Op::Release, 0, 1, false, false},
      // Taken before the answer and kept through a refusal that comes later.
      {Op::Acquire, 1, 2, true, false},
      {Op::Refuse, 1, 2, true, false},
      {Op::AcquireGrantedAtOnce, 2, 2, true, true},
      {Op::Release, 1, 2, true, true},
      {Op::Release, 0, 2, false, false},               // both go with the last holder
      // The last holder goes before the answer: the hold goes at once, a late grant is dropped.
      {Op::Acquire, 1, 3, true, false},
      {Op::Release, 0, 3, false, false},
      {Op::Grant, 0, 3, false, false},
      {Op::AcquireGrantedAtOnce, 1, 4, true, true},
      {Op::Release, 0, 4, false, false},
  };
  FakeSystem system;
  FakeDisplayServer display;
  KeepAwakeManager manager(system.requester(), display.holder());
  int i = 0;
  for (const Step& s : steps) {
    apply(s.op, system, manager);
    SCOPED_TRACE("step " + std::to_string(i++));
    EXPECT_EQ(manager.holders(), s.holders);
    EXPECT_EQ(display.taken, s.taken);
    EXPECT_EQ(display.in_force, s.in_force ? 1 : 0);
    EXPECT_EQ(manager.display_server_held(), s.in_force);
    EXPECT_EQ(manager.request_held(), s.request_held);
  }
  EXPECT_EQ(system.taken, system.dropped);
}

TEST(KeepAwakeManager, DisplayServerWithoutTheMeansChangesNothingElse) {
  FakeSystem system;
  system.mode = FakeSystem::Mode::GrantAtOnce;
  FakeDisplayServer display;
  display.offered = false;
  KeepAwakeManager manager(system.requester(), display.holder());
  manager.acquire();
  manager.acquire();
  EXPECT_FALSE(manager.display_server_held());
  EXPECT_TRUE(manager.request_held());
  manager.release();
  manager.release();
  EXPECT_EQ(manager.holders(), 0U);
  EXPECT_FALSE(manager.request_held());
  EXPECT_EQ(system.dropped, 1);
  // Offered again later (the next first holder asks anew).
  display.offered = true;
  manager.acquire();
  EXPECT_TRUE(manager.display_server_held());
  manager.release();
  EXPECT_EQ(display.in_force, 0);
}

}  // namespace
}  // namespace app_lib
