// The browser's keys the host adds to the engine, and the zoom ladder.
#include "backend/engine_keys.hpp"

#include <optional>

#include <gtest/gtest.h>

namespace {

using namespace uvanto;
using namespace uvanto::keysym;
using A = EngineAction;

constexpr KeyModifiers kNone{};
// The fields are given by position: Ctrl, Shift, Alt, Super. Reordering them in KeyModifiers would
// silently change what these constants mean.
constexpr KeyModifiers kCtrl{true, false, false, false};
constexpr KeyModifiers kShift{false, true, false, false};
constexpr KeyModifiers kCtrlShift{true, true, false, false};
constexpr KeyModifiers kAlt{false, false, true, false};
constexpr KeyModifiers kCtrlAlt{true, false, true, false};
constexpr KeyModifiers kSuper{false, false, false, true};
constexpr KeyModifiers kCtrlSuper{true, false, false, true};

TEST(EngineKeys, Shortcuts) {
  struct Case {
    const char* name;
    std::uint32_t key;
    KeyModifiers modifiers;
    std::optional<A> action;
  };
  // Shift, not the case of the letter, separates the two reloads: an upper-case R with Ctrl alone
  // is Caps Lock and reloads normally. F5 is strict about Shift, so Ctrl+Shift+F5 stays with the
  // page, while Ctrl+plus accepts it. The rows with Alt or Super held give no action, even when
  // Ctrl is held as well.
  const Case cases[] = {
      {"F5", kF5, kNone, A::Reload},
      {"Ctrl+R", kLowerR, kCtrl, A::Reload},
      {"Ctrl+R under Caps Lock", kUpperR, kCtrl, A::Reload},
      {"Ctrl+Shift+R", kUpperR, kCtrlShift, A::ReloadBypassingCache},
      {"Ctrl+F5", kF5, kCtrl, A::ReloadBypassingCache},
      {"Ctrl+plus", kPlus, kCtrl, A::ZoomIn},
      {"Ctrl+Shift+plus (plus is shifted on US layouts)", kPlus, kCtrlShift, A::ZoomIn},
      {"Ctrl+equals", kEqual, kCtrl, A::ZoomIn},
      {"Ctrl+keypad plus", kKeypadAdd, kCtrl, A::ZoomIn},
      {"Ctrl+minus", kMinus, kCtrl, A::ZoomOut},
      {"Ctrl+keypad minus", kKeypadSubtract, kCtrl, A::ZoomOut},
      {"Ctrl+0", kZero, kCtrl, A::ZoomReset},
      {"Ctrl+keypad 0", kKeypadZero, kCtrl, A::ZoomReset},
      // Keys that are the page's.
      {"R", kLowerR, kNone, std::nullopt},
      {"Shift+R", kUpperR, kShift, std::nullopt},
      {"plus", kPlus, kNone, std::nullopt},
      {"minus", kMinus, kNone, std::nullopt},
      {"0", kZero, kNone, std::nullopt},
      {"Left", kLeft, kNone, std::nullopt},
      {"Ctrl+Left (word left)", kLeft, kCtrl, std::nullopt},
      {"Shift+F5", kF5, kShift, std::nullopt},
      {"Ctrl+Shift+F5", kF5, kCtrlShift, std::nullopt},
      {"Alt+F5", kF5, kAlt, std::nullopt},
      {"Ctrl+Alt+R", kLowerR, kCtrlAlt, std::nullopt},
      {"Alt+Ctrl+plus", kPlus, kCtrlAlt, std::nullopt},
      {"Alt+Left (the page script's)", kLeft, kAlt, std::nullopt},
      {"Super+F5", kF5, kSuper, std::nullopt},
      {"Ctrl+Super+R", kLowerR, kCtrlSuper, std::nullopt},
      {"Alt+R", kLowerR, kAlt, std::nullopt},
      {"Ctrl+A", 0x61, kCtrl, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_shortcut(c.key, c.modifiers), c.action) << c.name;
}

TEST(EngineKeys, ZoomLadder) {
  struct Case {
    double from;
    A zoom;
    double to;
  };
  // The lowest step is 0.25 and the highest 5.0. A level beyond an end is not pulled back by a
  // zoom away from the ladder: 7.0 zoomed in stays 7.0, and zoomed out it lands on 5.0. In the
  // same way 0.1 stays put going down and rises to 0.25. From 1.0004 zooming in gives 1.1, since
  // 1.0 lies behind it.
  const Case cases[] = {
      {1.0, A::ZoomIn, 1.1},    {1.1, A::ZoomIn, 1.25},   {4.0, A::ZoomIn, 5.0},   {5.0, A::ZoomIn, 5.0},
      {1.0, A::ZoomOut, 0.9},   {0.5, A::ZoomOut, 0.33},  {0.25, A::ZoomOut, 0.25},
      // A level off the ladder (a page set it) goes to the next step in the asked direction.
      {1.05, A::ZoomIn, 1.1},   {1.05, A::ZoomOut, 1.0},  {1.0004, A::ZoomIn, 1.1}, {0.9996, A::ZoomOut, 0.9},
      {7.0, A::ZoomIn, 7.0},    {7.0, A::ZoomOut, 5.0},   {0.1, A::ZoomOut, 0.1},  {0.1, A::ZoomIn, 0.25},
      {3.7, A::ZoomReset, 1.0}, {1.0, A::ZoomReset, 1.0},
  };
  for (const auto& c : cases) {
    // The comparison allows for the last few bits of a double, so steps need not be bit-identical
    // to the literals here.
    EXPECT_DOUBLE_EQ(next_zoom_level(c.from, c.zoom), c.to) << c.from << ' ' << static_cast<int>(c.zoom);
  }
}

}  // namespace
