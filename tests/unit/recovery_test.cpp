// The decisions behind a window that recovers by itself: how many reloads after its engine went,
// when a stopped screen tries again, how long a failed load (or a gateway's answer) waits before the
// next try, and when a page counts as not answering.
#include "backend/recovery.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace uvanto::recovery;
using namespace std::chrono_literals;

// A fixed moment: the classes are handed the time with each call, so the tests never sleep. It
// lies 1000 hours past the epoch, so no step falls within five minutes of a default TimePoint.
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
  // The limit slides with the reloads granted. In the third case the reload at 0 s still counts at
  // 299.999 s and no longer at exactly 300 s; then 10, 20 and 300 s are the three that count, so
  // 301 s is refused. In the fourth, the refusals at 250 and 299 s take no place, or the reload at
  // 300 s would be refused as well.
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
    // A new guard for each case, while the steps within a case share one: each answer depends on
    // the reloads granted before it.
    ReloadGuard guard;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(guard.take(kStart + c.steps[i].at), c.steps[i].reload) << c.name << ", step " << i;
    }
  }
}

TEST(ReloadGuard, WindowsCountApart) {
  ReloadGuard main;
  ReloadGuard kitchen;
  // Uses up main's three reloads at 0, 1 and 2 s. ASSERT stops the test here if one is refused, as
  // the lines below would then prove nothing.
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
  // 40 s doubled would be 80 s, so the fifth wait is the first one held at the limit of 60 s. A
  // reset before the first try leaves the wait at 5 s, where it already was.
  const Case cases[] = {
      {"doubling, then a minute for good", -1, {5s, 10s, 20s, 40s, 60s, 60s, 60s}},
      {"a load that succeeds starts again from 5 s", 3, {5s, 10s, 20s, 5s, 10s}},
      {"reset before any try changes nothing", 0, {5s, 10s}},
  };
  for (const auto& c : cases) {
    RetryBackoff backoff;
    for (std::size_t i = 0; i < c.waits.size(); ++i) {
      // The reset comes before the try with that index: with 3, tries 0 to 2 give 5, 10 and 20 s,
      // and try 3 is back at 5 s. The index is never -1, so that value means no reset.
      if (static_cast<int>(i) == c.tries_before_reset) backoff.reset();
      EXPECT_EQ(backoff.next(), c.waits[i]) << c.name << ", try " << i;
    }
  }
}

TEST(StoppedSchedule, LongWaitsThenTheLastForGood) {
  struct Case {
    std::string name;
    // No value and an empty list are different cases: the first uses the default constructor, the
    // second hands over a list with nothing in it. Both must end at the default waits.
    std::optional<std::vector<std::chrono::seconds>> given;  // none: the default
    int tries_before_reset;                                  // -1: no reset
    std::vector<std::chrono::seconds> waits;
  };
  // One wait under a second discards the whole list: {2s, 0s} starts at 5 minutes, not at 2 s. A
  // list that is accepted repeats its last wait for good, so {2s, 4s} goes 2, 4, 4, 4.
  const Case cases[] = {
      {"5, 15 and 30 minutes, then every 30", std::nullopt, -1, {5min, 15min, 30min, 30min, 30min}},
      {"a page that healed starts again from 5 minutes", std::nullopt, 2, {5min, 15min, 5min, 15min, 30min}},
      {"the tests' own waits", std::vector<std::chrono::seconds>{2s, 4s}, -1, {2s, 4s, 4s, 4s}},
      {"one wait only", std::vector<std::chrono::seconds>{3s}, -1, {3s, 3s}},
      {"none given: the default", std::vector<std::chrono::seconds>{}, -1, {5min, 15min}},
      {"a wait under a second would spin: the default", std::vector<std::chrono::seconds>{2s, 0s}, -1,
       {5min, 15min}},
  };
  for (const auto& c : cases) {
    StoppedSchedule schedule = c.given ? StoppedSchedule(*c.given) : StoppedSchedule();
    for (std::size_t i = 0; i < c.waits.size(); ++i) {
      if (static_cast<int>(i) == c.tries_before_reset) schedule.reset();
      EXPECT_EQ(schedule.next(), c.waits[i]) << c.name << ", try " << i;
    }
  }
}

TEST(StoppedSchedule, FromTheEnvironment) {
  using Waits = std::vector<std::chrono::seconds>;
  struct Case {
    std::string text;
    std::optional<Waits> waits;
  };
  // Whole seconds from 1 to 86400, separated by single commas. One bad part refuses the whole
  // text, so "2,0" does not give a schedule of 2 s. Spaces, signs, units and fractions are not
  // tolerated, and a number too large for 64 bits must be refused rather than wrap into the range.
  const Case cases[] = {
      {"2,4,6", Waits{2s, 4s, 6s}},
      {"3", Waits{3s}},
      {"86400", Waits{86400s}},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"2,0", std::nullopt},
      {"86401", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"2,", std::nullopt},
      {",2", std::nullopt},
      {"2,,4", std::nullopt},
      {" 2", std::nullopt},
      {"-2", std::nullopt},
      {"2s", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_schedule(c.text), c.waits) << '"' << c.text << '"';
}

TEST(Healing, ReloadsThenStopsAndKeepsTrying) {
  using Action = Healing::Action;
  enum class Op { Lost, Tried };
  struct Step {
    std::chrono::seconds at;  // from kStart
    Op op;
    // Every Lost step has to fill this in, because the loop dereferences it; Tried steps leave it
    // empty and are never compared.
    std::optional<Action> action = std::nullopt;  // for Lost
    std::chrono::seconds next_try{};              // for Stop and StayStopped, from kStart
    // Whether the stop came from a failed try rather than from the guard running out of reloads.
    // Compared only for Stop.
    bool after_try = false;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  // After a try it is the try that decides, not the guard. In the fourth case the three reloads at
  // 0 s have aged out by 305 s, yet the loss stops again, since the page ran for only 5 s after
  // the try at 300 s. The try at 1205 s lasts until 1505 s, exactly 300 s, and counts as healed:
  // three reloads are free again and the next stop waits 5 minutes. A try lost after 299 s is not
  // healed and goes on to the 15 minute wait.
  const Case cases[] = {
      {"three reloads, then stopped for 5 minutes",
       {{0s, Op::Lost, Action::Reload},
        {10s, Op::Lost, Action::Reload},
        {20s, Op::Lost, Action::Reload},
        {30s, Op::Lost, Action::Stop, 30s + 5min}}},
      {"a page that crashes each time it is tried: 5, 15, 30, then every 30 minutes",
       {{0s, Op::Lost, Action::Reload},
        {1s, Op::Lost, Action::Reload},
        {2s, Op::Lost, Action::Reload},
        {3s, Op::Lost, Action::Stop, 3s + 5min},
        {303s, Op::Tried},
        {305s, Op::Lost, Action::Stop, 305s + 15min, true},
        {1205s, Op::Tried},
        {1206s, Op::Lost, Action::Stop, 1206s + 30min, true},
        {3006s, Op::Tried},
        {3010s, Op::Lost, Action::Stop, 3010s + 30min, true},
        {4810s, Op::Tried},
        {4811s, Op::Lost, Action::Stop, 4811s + 30min, true}}},
      {"losses while the stopped screen waits (another window's page) keep the time of the next try",
       {{0s, Op::Lost, Action::Reload},
        {0s, Op::Lost, Action::Reload},
        {0s, Op::Lost, Action::Reload},
        {0s, Op::Lost, Action::Stop, 5min},
        {60s, Op::Lost, Action::StayStopped, 5min},
        {290s, Op::Lost, Action::StayStopped, 5min},
        {300s, Op::Tried},
        {301s, Op::Lost, Action::Stop, 301s + 15min, true}}},
      {"a try whose page then runs for the guard's period has healed: reloads again, and the long waits start over",
       {{0s, Op::Lost, Action::Reload},
        {0s, Op::Lost, Action::Reload},
        {0s, Op::Lost, Action::Reload},
        {0s, Op::Lost, Action::Stop, 5min},
        {300s, Op::Tried},
        {305s, Op::Lost, Action::Stop, 305s + 15min, true},
        {1205s, Op::Tried},
        {1505s, Op::Lost, Action::Reload},
        {1506s, Op::Lost, Action::Reload},
        {1507s, Op::Lost, Action::Reload},
        {1508s, Op::Lost, Action::Stop, 1508s + 5min}}},
      {"a try a moment short of the guard's period has not healed",
       {{0s, Op::Lost, Action::Reload},
        {0s, Op::Lost, Action::Reload},
        {0s, Op::Lost, Action::Reload},
        {0s, Op::Lost, Action::Stop, 5min},
        {300s, Op::Tried},
        {599s, Op::Lost, Action::Stop, 599s + 15min, true}}},
      {"Try again pressed early: the try counts from the press",
       {{0s, Op::Lost, Action::Reload},
        {0s, Op::Lost, Action::Reload},
        {0s, Op::Lost, Action::Reload},
        {0s, Op::Lost, Action::Stop, 5min},
        {20s, Op::Tried},
        {21s, Op::Lost, Action::Stop, 21s + 15min, true}}},
      {"a try made twice (the schedule and the press at once) is one try",
       {{0s, Op::Lost, Action::Reload},
        {0s, Op::Lost, Action::Reload},
        {0s, Op::Lost, Action::Reload},
        {0s, Op::Lost, Action::Stop, 5min},
        {300s, Op::Tried},
        {500s, Op::Tried},
        {600s, Op::Lost, Action::Reload}}},
      {"tries count only while stopped",
       {{0s, Op::Tried}, {1s, Op::Lost, Action::Reload}, {2s, Op::Tried}, {3s, Op::Lost, Action::Reload}}},
  };
  for (const auto& c : cases) {
    Healing healing;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      TimePoint now = kStart + step.at;
      if (step.op == Op::Tried) {
        healing.tried(now);
        // A try ends the stopped state at once, before the page has shown that it stays up. That
        // is why the next loss gives Stop with a longer wait and not StayStopped.
        EXPECT_FALSE(healing.stopped()) << c.name << ", step " << i;
        continue;
      }
      Healing::Decision decision = healing.engine_lost(now);
      EXPECT_EQ(decision.action, *step.action) << c.name << ", step " << i;
      // A reload happens at once and has no next try, so there is no time to compare.
      if (decision.action == Action::Reload) {
        EXPECT_FALSE(healing.stopped()) << c.name << ", step " << i;
        continue;
      }
      EXPECT_EQ(decision.next_try, kStart + step.next_try) << c.name << ", step " << i;
      // The object must keep the same time that it returned, since the stopped screen can be asked
      // again later through next_try.
      EXPECT_EQ(healing.next_try(), kStart + step.next_try) << c.name << ", step " << i;
      EXPECT_TRUE(healing.stopped()) << c.name << ", step " << i;
      if (decision.action == Action::Stop) {
        // The wait is counted from the loss: lost at 305 s with the next try at 1205 s is 900 s,
        // or 15 minutes. StayStopped is left out because it starts no new wait; it keeps the time
        // already set.
        EXPECT_EQ(decision.wait, step.next_try - step.at) << c.name << ", step " << i;
        EXPECT_EQ(decision.after_try, step.after_try) << c.name << ", step " << i;
      }
    }
  }
}

TEST(Healing, WindowsHealApart) {
  // One engine process for all windows: a page that crashes it takes every window with it. The
  // windows stop together, and each tries on its own; one that heals is not held back by another.
  Healing main(StoppedSchedule({2s, 4s}));
  Healing kitchen(StoppedSchedule({2s, 4s}));
  // Both windows see each loss, as they share the engine, but each spends its own three reloads.
  // The fourth loss then stops both, with the first wait of 2 s.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(main.engine_lost(kStart).action, Healing::Action::Reload);
    ASSERT_EQ(kitchen.engine_lost(kStart).action, Healing::Action::Reload);
  }
  EXPECT_EQ(main.engine_lost(kStart).next_try, kStart + 2s);
  EXPECT_EQ(kitchen.engine_lost(kStart).next_try, kStart + 2s);
  // Only main tries. Its page is lost 1 s later, at 3 s, so main moves on to its second wait of 4
  // s, and 3 + 4 gives the 7 s expected below.
  main.tried(kStart + 2s);
  // Main's try brings its page back; kitchen's has not come yet when main's page crashes the engine.
  EXPECT_EQ(main.engine_lost(kStart + 3s).next_try, kStart + 7s);
  // Kitchen has been stopped since 0 s and has not tried, so this loss is not a failed try of its
  // own. It must neither use up its 4 s wait nor push back a time that has already passed.
  EXPECT_EQ(kitchen.engine_lost(kStart + 3s).action, Healing::Action::StayStopped);
  EXPECT_EQ(kitchen.next_try(), kStart + 2s) << "a try already due stays due";
  kitchen.tried(kStart + 3s);
  // The same loss has left the two in opposite states, which a shared schedule or guard could not
  // do.
  EXPECT_FALSE(kitchen.stopped());
  EXPECT_TRUE(main.stopped());
}

TEST(RetryBackoff, StaysAtAMinuteHoweverLong) {
  RetryBackoff backoff;
  // Doubling 5 s without a limit would overflow a signed 64-bit count of seconds after 61 steps. A
  // count of tries used as an exponent would go wrong in the same way, so the limit has to hold
  // the growth itself and not only the result.
  for (int i = 0; i < 100000; ++i) (void)backoff.next();
  EXPECT_EQ(backoff.next(), 60s) << "the wait neither grows past a minute nor wraps";
}

TEST(RetryBackoff, TheServersRetryAfterWithinBounds) {
  struct Case {
    std::string name;
    // One entry for each try, as long as waits: the loop reads both by the same index.
    std::vector<std::optional<std::chrono::seconds>> asked;
    std::vector<std::chrono::seconds> waits;
  };
  // The wait is the larger of the backoff and what was asked, with what was asked cut to 300 s. In
  // {30s, 7s} the second try gives 10 s, because the backoff has moved on from 5 to 10 s although
  // its first value was not used. For the same reason 120 s is followed by 10 s and not by 5 s.
  const Case cases[] = {
      {"nothing asked: the plain backoff", {std::nullopt, std::nullopt}, {5s, 10s}},
      {"asking for less than the backoff gets the backoff", {0s, 1s, 3s}, {5s, 10s, 20s}},
      {"asking for more gets that", {30s, 7s}, {30s, 10s}},
      {"never more than five minutes", {3600s, 86400s, 301s}, {300s, 300s, 300s}},
      {"the backoff goes on underneath", {120s, std::nullopt, std::nullopt, std::nullopt}, {120s, 10s, 20s, 40s}},
  };
  for (const auto& c : cases) {
    RetryBackoff backoff;
    for (std::size_t i = 0; i < c.waits.size(); ++i) {
      EXPECT_EQ(backoff.next(c.asked[i]), c.waits[i]) << c.name << ", try " << i;
    }
  }
}

TEST(Gateway, WhichAnswersAreTriedAgain) {
  struct Case {
    int status;
    bool retried;
  };
  // Only 502, 503 and 504 are retried. Their neighbours 501 and 505 pin both ends of the range,
  // and 429 is left out even though such an answer may carry a Retry-After. Zero and negative
  // values are not statuses and must not match.
  const Case cases[] = {
      {502, true},  {503, true},  {504, true},  {200, false}, {301, false}, {404, false},
      {500, false}, {501, false}, {505, false}, {429, false}, {0, false},   {-503, false},
  };
  for (const auto& c : cases) EXPECT_EQ(gateway_failure(c.status), c.retried) << c.status;
}

TEST(Gateway, RetryAfterValues) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  const auto now = std::chrono::sys_days(std::chrono::year(1994) / std::chrono::November / 6) + 8h + 49min + 37s;
  struct Case {
    std::string value;
    std::optional<std::chrono::seconds> wait;
  };
  // A date counts as its distance from now: 08:50:07 less 08:49:37 is 30 s. A date already past
  // gives 0 s, not an empty result, since the value was readable. Anything beyond a day is cut to
  // 86400 s, numbers too long to store included. An empty result is for text that cannot be read,
  // including days and hours that do not exist; given to RetryBackoff::next, it leaves the plain
  // backoff.
  const Case cases[] = {
      {"120", 120s},
      {"0", 0s},
      {" 7 ", 7s},
      {"007", 7s},
      {"99999999999999999999999999", 86400s},  // as good as for ever; bounded by the caller
      {"Sun, 06 Nov 1994 08:50:07 GMT", 30s},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0s},
      {"Sat, 05 Nov 1994 08:49:37 GMT", 0s},  // already past
      {"Mon, 07 Nov 1994 08:49:37 GMT", 86400s},
      {"Fri, 06 Nov 2094 08:49:37 GMT", 86400s},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 06 Nov 1994 08:50:07 UTC", std::nullopt},
      {"Sun, 31 Feb 1994 08:50:07 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:50:07 GMT", std::nullopt},
      {"Xyz, 06 Nov 1994 08:50:07 GMT", std::nullopt},
      {"Sunday, 06-Nov-94 08:50:07 GMT", std::nullopt},  // an obsolete form: the plain backoff
      {"Sun, 06 Nov 1994 08:50:07 GMTx", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(retry_after(c.value, now), c.wait) << '"' << c.value << '"';
}

TEST(HangWatch, ThirtySecondsWithoutAnAnswer) {
  enum class Op { Ask, Answer, Responsive, Unresponsive, Reset };
  struct Step {
    std::chrono::milliseconds at;
    std::optional<Op> op;  // none: only look
    // Checked after the step's operation and at the same moment, so an answer at 41 s already
    // reads as not hung at 41 s.
    bool hung;             // after the step
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  // The question and the engine's report keep separate start times, each set by the first event
  // and not moved by a repeat. In the case with both, the report at 10 s makes the watch hung at
  // 40 s, while the question asked at 15 s would take until 45 s. The answer at 10 s closes only
  // the question before it. Reset clears both.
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
      // A step without an operation changes nothing; it shows that time alone turns the watch
      // hung.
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
    // The first moment at which hung turns true, 30 s after the earlier open start: asked at 10 s
    // and reported at 3 s gives 33 s. With nothing open there is no such moment, and a caller has
    // nothing to wait for.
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
    // The question is always entered first, even in cases where the report has the earlier time,
    // so the result has to depend on the times and not on the order of the calls.
    if (c.asked) watch.asked(kStart + *c.asked);
    if (c.unresponsive) watch.engine_reports(false, kStart + *c.unresponsive);
    std::optional<TimePoint> expected;
    if (c.hung_at) expected = kStart + *c.hung_at;
    EXPECT_EQ(watch.hung_at(), expected) << c.name;
  }
}

}  // namespace
