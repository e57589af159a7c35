#include "backend/recovery.hpp"

#include <algorithm>

namespace uvanto::recovery {

bool ReloadGuard::take(TimePoint now) {
  while (!reloads_.empty() && now - reloads_.front() >= kPeriod) reloads_.pop_front();
  if (reloads_.size() >= static_cast<std::size_t>(kMaxReloads)) return false;
  reloads_.push_back(now);
  return true;
}

std::chrono::seconds RetryBackoff::next() {
  std::chrono::seconds wait = next_;
  next_ = std::min(next_ * 2, kMax);
  return wait;
}

void HangWatch::asked(TimePoint now) {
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
  if (unresponsive_since_ && (!since || *unresponsive_since_ < *since)) since = unresponsive_since_;
  if (!since) return std::nullopt;
  return *since + kLimit;
}

void HangWatch::reset() {
  asked_at_.reset();
  unresponsive_since_.reset();
}

}  // namespace uvanto::recovery
