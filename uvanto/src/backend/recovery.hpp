// When a window's page comes back by itself: after its engine process is gone, after its page
// stopped answering, after a top-level load failed for want of a network, and after the server's
// gateway answered that the web application is not there for now. Screens in a kitchen run all day
// with nobody at the keyboard, so none of these may wait for a user, and none gives up for good;
// each is bounded, so that a page that crashes or hangs in a loop cannot keep the host busy. The
// times are given by the caller, which keeps the decisions free of clocks and of the engine.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace uvanto::recovery {

using TimePoint = std::chrono::steady_clock::time_point;

// The reloads of one window after its engine process went: at most kMaxReloads within any
// kPeriod. Past that the page is not worth loading again by itself and the window says so.
class ReloadGuard {
 public:
  static constexpr int kMaxReloads = 3;
  static constexpr std::chrono::minutes kPeriod{5};

  // True, and counted, when a reload at `now` keeps within the bound; false (not counted) when
  // kMaxReloads reloads were made in the kPeriod before `now`. A reload made exactly kPeriod ago
  // no longer counts.
  bool take(TimePoint now);

 private:
  std::deque<TimePoint> reloads_;  // the counted ones still inside the period, oldest first
};

// The tries of a window whose screen stopped (its engine went more often than the guard allows):
// after kSchedule's waits, one after the other, then every last one of them for as long as it takes.
class StoppedSchedule {
 public:
  static constexpr std::chrono::seconds kSchedule[] = {std::chrono::minutes(5), std::chrono::minutes(15),
                                                       std::chrono::minutes(30)};

  StoppedSchedule();
  // Waits of the caller's choice (tests shorten them); none, or one under a second, leaves kSchedule.
  explicit StoppedSchedule(std::vector<std::chrono::seconds> waits);

  // The wait before the next try; the one after it is the next in the schedule.
  std::chrono::seconds next();
  void reset() { taken_ = 0; }

 private:
  std::vector<std::chrono::seconds> waits_;
  std::size_t taken_ = 0;
};

// A schedule given in the environment, as seconds separated by commas ("2,4,6"); none for any text
// that is not that, or that holds a wait under a second or over a day.
std::optional<std::vector<std::chrono::seconds>> parse_schedule(std::string_view text);

// What a window does when its engine process went. While the reload guard allows, it loads its page
// again at once. Past the guard the screen stops: it says so and tries its page again on the stopped
// schedule. A try that brought the page back counts as healed once the page has run for the guard's
// period without losing its engine; until then a loss stops the screen again, with the next, longer
// wait. Every window decides on its own, though they share one engine process: a loss caused by
// another window's page takes nothing from a schedule that has not tried yet.
class Healing {
 public:
  enum class Action {
    Reload,        // load the page again now
    Stop,          // show that the screen stopped; the next try is at next_try
    StayStopped,   // the screen had stopped already and nothing was tried since: the next try stays
  };
  struct Decision {
    Action action;
    TimePoint next_try{};         // for Stop and StayStopped
    std::chrono::seconds wait{};  // for Stop: the wait before next_try
    bool after_try = false;       // for Stop: the page went again soon after a try
  };

  Healing() = default;
  explicit Healing(StoppedSchedule schedule) : schedule_(std::move(schedule)) {}

  Decision engine_lost(TimePoint now);
  // The page is tried again at `now`, by the schedule or by hand; counts only while stopped.
  void tried(TimePoint now);
  bool stopped() const { return state_ == State::Stopped; }
  std::optional<TimePoint> next_try() const;

 private:
  enum class State { Running, Stopped, Trying };
  State state_ = State::Running;
  TimePoint since_{};  // Stopped: the time of the next try; Trying: when the try began
  ReloadGuard guard_;
  StoppedSchedule schedule_;
};

// The waits of a failed top-level load before it is tried again by itself: 5 s, then each one
// twice the last, never more than 60 s, until a page loads (reset). A server that tells when to come
// back (Retry-After) gets at least that wait, within kServerMax.
class RetryBackoff {
 public:
  static constexpr std::chrono::seconds kFirst{5};
  static constexpr std::chrono::seconds kMax{60};
  static constexpr std::chrono::seconds kServerMax{std::chrono::minutes(5)};

  // The wait before the next try; the one after it is twice as long.
  std::chrono::seconds next(std::optional<std::chrono::seconds> server_asks = std::nullopt);
  void reset() { next_ = kFirst; }

 private:
  std::chrono::seconds next_ = kFirst;
};

// The gateway's answers for a web application that is not there for now (a deploy, an overloaded
// or restarting back end): 502, 503 and 504. Every other answer is the application's own.
bool gateway_failure(int status);

// The wait a Retry-After value asks for, at `now`: delta-seconds, or an HTTP date (IMF-fixdate; one
// already past asks for no wait); none for what is neither.
std::optional<std::chrono::seconds> retry_after(std::string_view value, std::chrono::system_clock::time_point now);

// Whether a page has stopped answering: a question put to it (or the engine's own report that it
// does not answer) left without an answer for kLimit.
class HangWatch {
 public:
  static constexpr std::chrono::seconds kLimit{30};

  // A question goes out at `now`; while one is open the next is not asked (a page that is slow to
  // answer is not asked again and again).
  void asked(TimePoint now);
  void answered() { asked_at_.reset(); }
  bool waiting() const { return asked_at_.has_value(); }
  // The engine's own view: false from `now` until it reports true again.
  void engine_reports(bool responsive, TimePoint now);
  // When the page counts as not answering unless an answer comes first: kLimit after the open
  // question or the engine's report, whichever came first; none while neither is open.
  std::optional<TimePoint> hung_at() const;
  bool hung(TimePoint now) const {
    auto at = hung_at();
    return at && now >= *at;
  }
  // A new engine process: nothing is open.
  void reset();

 private:
  std::optional<TimePoint> asked_at_;
  std::optional<TimePoint> unresponsive_since_;
};

}  // namespace uvanto::recovery
