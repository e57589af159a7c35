/*
 * Maps key presses to reload and zoom actions, and moves a zoom level along a fixed ladder;
 * neither function keeps state, so the caller supplies the current level.
 */
#include "backend/engine_keys.hpp"

#include <array>

namespace uvanto {

namespace {

// Must stay ascending: zooming in takes the first larger step from the front, zooming out the
// first smaller one from the back.
constexpr std::array<double, 17> kZoomSteps = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                               1.25, 1.5,  1.75, 2.0, 2.5,  3.0, 4.0, 5.0};
// Levels set by others (a page's own zoom) need not sit on a step.
constexpr double kSameLevel = 0.001;

bool one_of(std::uint32_t key, std::initializer_list<std::uint32_t> keys) {
  for (std::uint32_t k : keys) {
    if (k == key) return true;
  }
  return false;
}

}  // namespace

std::optional<EngineAction> engine_shortcut(std::uint32_t key, KeyModifiers m) {
  using namespace keysym;
  if (m.super || m.alt) return std::nullopt;
  if (key == kF5 && !m.shift) return m.control ? EngineAction::ReloadBypassingCache : EngineAction::Reload;
  if (!m.control) return std::nullopt;
  // Both letter cases are listed because Shift or Caps Lock changes the keysym.
  if (one_of(key, {kLowerR, kUpperR})) return m.shift ? EngineAction::ReloadBypassingCache : EngineAction::Reload;
  if (one_of(key, {kPlus, kEqual, kKeypadAdd})) return EngineAction::ZoomIn;
  if (one_of(key, {kMinus, kKeypadSubtract})) return EngineAction::ZoomOut;
  if (one_of(key, {kZero, kKeypadZero})) return EngineAction::ZoomReset;
  return std::nullopt;
}

double next_zoom_level(double current, EngineAction zoom) {
  if (zoom == EngineAction::ZoomIn) {
    for (double step : kZoomSteps) {
      // The tolerance keeps a near match from counting as a move: from 1.0995 the next step is
      // 1.25, not 1.1.
      if (step > current + kSameLevel) return step;
    }
    // A level already above the ladder, such as 6.0, is kept, not pulled down to 5.0.
    return kZoomSteps.back() > current ? kZoomSteps.back() : current;
  }
  if (zoom == EngineAction::ZoomOut) {
    for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it) {
      if (*it < current - kSameLevel) return *it;
    }
    return kZoomSteps.front() < current ? kZoomSteps.front() : current;
  }
  return 1.0;
}

}  // namespace uvanto
