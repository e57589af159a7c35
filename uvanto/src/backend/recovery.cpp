/*
 * Decides when a page is loaded again after its engine was lost, its load failed or it stopped
 * answering; the actions themselves are left to the caller. Healing ties the first part together:
 * a loss is offered to ReloadGuard, and once that refuses, StoppedSchedule supplies growing waits
 * until a try holds. RetryBackoff and retry_after serve failed loads, and HangWatch turns open
 * questions and engine reports into a deadline. Apart from the two text parsers, it is small state
 * machines fed with the caller's times, which must not run backwards.
 */
#include "backend/recovery.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace uvanto::recovery {

// Works as a sliding window, relying on the deque being in time order. With reloads at 0, 1 and 2
// minutes, one at 4 minutes is refused; at 5 minutes the first has dropped out and a new one is
// taken.
bool ReloadGuard::take(TimePoint now) {
  while (!reloads_.empty() && now - reloads_.front() >= kPeriod) reloads_.pop_front();
  if (reloads_.size() >= static_cast<std::size_t>(kMaxReloads)) return false;
  reloads_.push_back(now);
  return true;
}

// ------------------------------------------------------------------------------ stopped screens

StoppedSchedule::StoppedSchedule() : waits_(std::begin(kSchedule), std::end(kSchedule)) {}

// The check reads the member because the argument has been moved from. It also keeps waits_
// non-empty, which next() needs for its size() - 1.
StoppedSchedule::StoppedSchedule(std::vector<std::chrono::seconds> waits) : waits_(std::move(waits)) {
  bool usable = !waits_.empty() && std::all_of(waits_.begin(), waits_.end(), [](auto w) { return w.count() >= 1; });
  if (!usable) waits_.assign(std::begin(kSchedule), std::end(kSchedule));
}

std::chrono::seconds StoppedSchedule::next() {
  // taken_ stops at the size, so the index stays on the last wait: 5, 15, 30, 30 minutes and so
  // on.
  std::chrono::seconds wait = waits_[std::min(taken_, waits_.size() - 1)];
  if (taken_ < waits_.size()) ++taken_;
  return wait;
}

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits read as a number, saturating at `cap` (a long run of digits is only a large number).
std::int64_t digits_value(std::string_view text, std::int64_t cap) {
  std::int64_t value = 0;
  for (char c : text) {
    value = value * 10 + (c - '0');
    // Stopping here keeps value below cap before each multiplication, so a long run of digits
    // cannot overflow.
    if (value >= cap) return cap;
  }
  return value;
}

std::string_view trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::vector<std::chrono::seconds>> parse_schedule(std::string_view text) {
  constexpr std::int64_t kDay = 24 * 60 * 60;
  std::vector<std::chrono::seconds> waits;
  while (true) {
    std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    // An empty item fails too, so "", "2,,4" and "2," are refused, as is any blank.
    if (!all_digits(item)) return std::nullopt;
    // The cap lies one above the limit, so that a longer wait is still told apart from exactly one
    // day.
    std::int64_t seconds = digits_value(item, kDay + 1);
    if (seconds < 1 || seconds > kDay) return std::nullopt;
    waits.emplace_back(seconds);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return waits;
}

Healing::Decision Healing::engine_lost(TimePoint now) {
  switch (state_) {
    // A loss while stopped neither moves the next try nor uses up a wait.
    case State::Stopped: return {Action::StayStopped, since_, {}, false};
    case State::Trying:
      // The try brought the page back only for a while: the screen stops again, for longer.
      if (now - since_ < ReloadGuard::kPeriod) {
        std::chrono::seconds wait = schedule_.next();
        state_ = State::Stopped;
        since_ = now + wait;
        return {Action::Stop, since_, wait, true};
      }
      // The page outlived the period after its try, so the schedule starts over and this loss is
      // treated like one in normal running.
      state_ = State::Running;
      schedule_.reset();
      [[fallthrough]];
    case State::Running:
      if (guard_.take(now)) return {Action::Reload, {}, {}, false};
      break;
  }
  // The guard refused. The schedule is at its start here, since Running is entered only fresh or
  // after a reset.
  std::chrono::seconds wait = schedule_.next();
  state_ = State::Stopped;
  since_ = now + wait;
  return {Action::Stop, since_, wait, false};
}

void Healing::tried(TimePoint now) {
  if (state_ != State::Stopped) return;
  state_ = State::Trying;
  since_ = now;
}

std::optional<TimePoint> Healing::next_try() const {
  // While Trying, since_ holds the start of the try, not a time to come.
  if (state_ != State::Stopped) return std::nullopt;
  return since_;
}

// ------------------------------------------------------------------------------- failed loads

std::chrono::seconds RetryBackoff::next(std::optional<std::chrono::seconds> server_asks) {
  std::chrono::seconds wait = next_;
  // The server can only lengthen this one wait; the doubling goes on from the own value. If 5 s is
  // due and the server asks for 20 s, the answer is 20 s and the next own wait is 10 s.
  if (server_asks) wait = std::max(wait, std::min(*server_asks, kServerMax));
  next_ = std::min(next_ * 2, kMax);
  return wait;
}

bool gateway_failure(int status) { return status == 502 || status == 503 || status == 504; }

namespace {

// "Sun, 06 Nov 1994 08:49:37 GMT", the one date form senders use.
std::optional<std::chrono::system_clock::time_point> imf_fixdate(std::string_view text) {
  // The length is tested first, which keeps every fixed offset below in range.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  constexpr std::array<std::string_view, 7> kDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (std::find(kDays.begin(), kDays.end(), text.substr(0, 3)) == kDays.end()) return std::nullopt;
  auto month = std::find(kMonths.begin(), kMonths.end(), text.substr(8, 3));
  if (month == kMonths.end()) return std::nullopt;
  std::string_view day = text.substr(5, 2);
  std::string_view year = text.substr(12, 4);
  std::string_view hour = text.substr(17, 2);
  std::string_view minute = text.substr(20, 2);
  std::string_view second = text.substr(23, 2);
  for (auto part : {day, year, hour, minute, second}) {
    if (!all_digits(part)) return std::nullopt;
  }
  std::chrono::year_month_day date{std::chrono::year(static_cast<int>(digits_value(year, 10000))),
                                   std::chrono::month(static_cast<unsigned>(month - kMonths.begin() + 1)),
                                   std::chrono::day(static_cast<unsigned>(digits_value(day, 100)))};
  auto h = digits_value(hour, 100);
  auto m = digits_value(minute, 100);
  auto s = digits_value(second, 100);
  // date.ok() refuses days such as 31 February; second 60 is let through for a leap second.
  if (!date.ok() || h > 23 || m > 59 || s > 60) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(s);
}

}  // namespace

std::optional<std::chrono::seconds> retry_after(std::string_view value, std::chrono::system_clock::time_point now) {
  value = trimmed(value);
  // Any wait past a day is as good as a day: the caller bounds it far below that.
  constexpr std::int64_t kCap = 24 * 60 * 60;
  if (all_digits(value)) return std::chrono::seconds(digits_value(value, kCap));
  auto at = imf_fixdate(value);
  if (!at) return std::nullopt;
  if (*at <= now) return std::chrono::seconds(0);
  // Rounded up so that the wait never ends before the given date: 1.2 s left becomes 2 s.
  return std::min(std::chrono::ceil<std::chrono::seconds>(*at - now), std::chrono::seconds(kCap));
}

// ------------------------------------------------------------------------------- pages that hang

void HangWatch::asked(TimePoint now) {
  // An open question keeps its first time; otherwise repeated asking would push the deadline away.
  if (!asked_at_) asked_at_ = now;
}

void HangWatch::engine_reports(bool responsive, TimePoint now) {
  if (responsive) {
    unresponsive_since_.reset();
  } else if (!unresponsive_since_) {
    unresponsive_since_ = now;
  }
}

std::optional<TimePoint> HangWatch::hung_at() const {
  std::optional<TimePoint> since = asked_at_;
  // The earlier start counts. Asked at 10 s and reported unresponsive at 4 s, the page counts as
  // hung at 34 s.
  if (unresponsive_since_ && (!since || *unresponsive_since_ < *since)) since = unresponsive_since_;
  if (!since) return std::nullopt;
  return *since + kLimit;
}

void HangWatch::reset() {
  asked_at_.reset();
  unresponsive_since_.reset();
}

}  // namespace uvanto::recovery
