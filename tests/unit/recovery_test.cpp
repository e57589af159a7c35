// The decisions behind a window that recovers by itself: how many reloads after its engine went,
// how long a failed load waits before the next try, and when a page counts as not answering.
#include "backend/recovery.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace uvanto::recovery;
using namespace std::chrono_literals;

const TimePoint kStart = TimePoint{} + 1000h;

TEST(ReloadGuard, AtMostThreeWithinFiveMinutes) {
  struct Step {
    std::chrono::milliseconds at;  // from kStart
    bool reload;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"three at once, the fourth refused", {{0s, true}, {0s, true}, {0s, true}, {0s, false}}},
      {"a crash loop: only the first three", {{0s, true}, {2s, true}, {4s, true}, {6s, false}, {8s, false}, {60s, false}}},
      {"the oldest counts until it is five minutes old",
       {{0s, true}, {10s, true}, {20s, true}, {299999ms, false}, {300s, true}, {301s, false}}},
      {"a refusal is not counted: the next one comes when the oldest reload ages out",
       {{0s, true}, {100s, true}, {200s, true}, {250s, false}, {299s, false}, {300s, true}, {399s, false},
        {400s, true}, {500s, true}}},
      {"spread out: never refused", {{0s, true}, {150s, true}, {300s, true}, {450s, true}, {600s, true}, {750s, true}}},
      {"after a quiet spell all three again",
       {{0s, true}, {1s, true}, {2s, true}, {3s, false}, {3600s, true}, {3601s, true}, {3602s, true}, {3603s, false}}},
  };
  for (const auto& c : cases) {
    ReloadGuard guard;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(guard.take(kStart + c.steps[i].at), c.steps[i].reload) << c.name << ", step " << i;
    }
  }
}

TEST(ReloadGuard, WindowsCountApart) {
  ReloadGuard main;
  ReloadGuard kitchen;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(main.take(kStart + std::chrono::seconds(i)));
  EXPECT_FALSE(main.take(kStart + 3s));
  EXPECT_TRUE(kitchen.take(kStart + 3s)) << "one window's crashes take nothing from another's reloads";
}

TEST(RetryBackoff, FiveSecondsDoublingToAMinute) {
  struct Case {
    std::string name;
    int tries_before_reset;  // -1: no reset
    std::vector<std::chrono::seconds> waits;
  };
  const Case cases[] = {
      {"doubling, then a minute for good", -1, {5s, 10s, 20s, 40s, 60s, 60s, 60s}},
      {"a load that succeeds starts again from 5 s", 3, {5s, 10s, 20s, 5s, 10s}},
      {"reset before any try changes nothing", 0, {5s, 10s}},
  };
  for (const auto& c : cases) {
    RetryBackoff backoff;
    for (std::size_t i = 0; i < c.waits.size(); ++i) {
      if (static_cast<int>(i) == c.tries_before_reset) backoff.reset();
      EXPECT_EQ(backoff.next(), c.waits[i]) << c.name << ", try " << i;
    }
  }
}

TEST(RetryBackoff, StaysAtAMinuteHoweverLong) {
  RetryBackoff backoff;
  for (int i = 0; i < 100000; ++i) (void)backoff.next();
  EXPECT_EQ(backoff.next(), 60s) << "the wait neither grows past a minute nor wraps";
}

TEST(HangWatch, ThirtySecondsWithoutAnAnswer) {
  enum class Op { Ask, Answer, Responsive, Unresponsive, Reset };
  struct Step {
    std::chrono::milliseconds at;
    std::optional<Op> op;  // none: only look
    bool hung;             // after the step
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"nothing asked: never hung", {{0s, std::nullopt, false}, {3600s, std::nullopt, false}}},
      {"answered in time", {{0s, Op::Ask, false}, {29s, Op::Answer, false}, {120s, std::nullopt, false}}},
      {"no answer: hung at 30 s, not before",
       {{0s, Op::Ask, false}, {29999ms, std::nullopt, false}, {30s, std::nullopt, true}, {90s, std::nullopt, true}}},
      {"asking again while waiting keeps the first time",
       {{0s, Op::Ask, false}, {5s, Op::Ask, false}, {25s, Op::Ask, false}, {30s, std::nullopt, true}}},
      {"a late answer clears it", {{0s, Op::Ask, false}, {40s, std::nullopt, true}, {41s, Op::Answer, false}}},
      {"the engine's own report counts from when it came",
       {{0s, Op::Unresponsive, false}, {10s, Op::Unresponsive, false}, {29s, std::nullopt, false},
        {30s, std::nullopt, true}}},
      {"the engine answering again clears its report",
       {{0s, Op::Unresponsive, false}, {20s, Op::Responsive, false}, {60s, std::nullopt, false}}},
      {"either road is enough",
       {{0s, Op::Ask, false}, {10s, Op::Answer, false}, {10s, Op::Unresponsive, false}, {15s, Op::Ask, false},
        {39s, std::nullopt, false}, {40s, std::nullopt, true}}},
      {"a new engine process starts afresh",
       {{0s, Op::Ask, false}, {1s, Op::Unresponsive, false}, {35s, std::nullopt, true}, {35s, Op::Reset, false},
        {100s, std::nullopt, false}}},
  };
  for (const auto& c : cases) {
    HangWatch watch;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      TimePoint now = kStart + c.steps[i].at;
      if (c.steps[i].op) {
        switch (*c.steps[i].op) {
          case Op::Ask: watch.asked(now); break;
          case Op::Answer: watch.answered(); break;
          case Op::Responsive: watch.engine_reports(true, now); break;
          case Op::Unresponsive: watch.engine_reports(false, now); break;
          case Op::Reset: watch.reset(); break;
        }
      }
      EXPECT_EQ(watch.hung(now), c.steps[i].hung) << c.name << ", step " << i;
    }
  }
}

TEST(HangWatch, WhenToLookAgain) {
  struct Case {
    std::string name;
    std::optional<std::chrono::seconds> asked;
    std::optional<std::chrono::seconds> unresponsive;
    std::optional<std::chrono::seconds> hung_at;
  };
  const Case cases[] = {
      {"nothing open", std::nullopt, std::nullopt, std::nullopt},
      {"a question", 10s, std::nullopt, 40s},
      {"the engine's report", std::nullopt, 7s, 37s},
      {"the earlier of the two", 10s, 3s, 33s},
      {"the earlier of the two, the other way", 2s, 20s, 32s},
  };
  for (const auto& c : cases) {
    HangWatch watch;
    if (c.asked) watch.asked(kStart + *c.asked);
    if (c.unresponsive) watch.engine_reports(false, kStart + *c.unresponsive);
    std::optional<TimePoint> expected;
    if (c.hung_at) expected = kStart + *c.hung_at;
    EXPECT_EQ(watch.hung_at(), expected) << c.name;
  }
}

}  // namespace
