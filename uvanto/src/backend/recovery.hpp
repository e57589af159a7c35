// When a window's page comes back by itself: after its engine process is gone, after its page
// stopped answering, and after a top-level load failed for want of a network. Screens in a kitchen
// run all day with nobody at the keyboard, so none of these may wait for a user; each is bounded,
// so that a page that crashes or hangs in a loop cannot keep the host busy. The times are given by
// the caller, which keeps the decisions free of clocks and of the engine.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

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

// The waits of a failed top-level load before it is tried again by itself: 5 s, then each one
// twice the last, never more than 60 s, until a page loads (reset).
class RetryBackoff {
 public:
  static constexpr std::chrono::seconds kFirst{5};
  static constexpr std::chrono::seconds kMax{60};

  // The wait before the next try; the one after it is twice as long.
  std::chrono::seconds next();
  void reset() { next_ = kFirst; }

 private:
  std::chrono::seconds next_ = kFirst;
};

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
