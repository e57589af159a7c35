// The keys users expect of a browser and that the web engine leaves to its host: reload (also
// without the cache) and zoom. Pure, on X keysyms (which GDK's key values are). Back and forward
// (Alt+Left, Alt+Right) are not here: the engine takes arrow keys for itself (it scrolls), so the
// host never learns that a page left them alone; a script in every page handles them instead.
#pragma once

#include <cstdint>
#include <optional>

namespace uvanto {

namespace keysym {
inline constexpr std::uint32_t kF5 = 0xFFC2;
inline constexpr std::uint32_t kLowerR = 0x0072;
inline constexpr std::uint32_t kUpperR = 0x0052;
inline constexpr std::uint32_t kPlus = 0x002B;
inline constexpr std::uint32_t kEqual = 0x003D;
inline constexpr std::uint32_t kKeypadAdd = 0xFFAB;
inline constexpr std::uint32_t kMinus = 0x002D;
inline constexpr std::uint32_t kKeypadSubtract = 0xFFAD;
inline constexpr std::uint32_t kZero = 0x0030;
inline constexpr std::uint32_t kKeypadZero = 0xFFB0;
inline constexpr std::uint32_t kLeft = 0xFF51;
}  // namespace keysym

struct KeyModifiers {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
};

enum class EngineAction { Reload, ReloadBypassingCache, ZoomIn, ZoomOut, ZoomReset };

// The action of a key press, or none. F5 and Ctrl+R reload; Ctrl+F5 and Ctrl+Shift+R reload without
// the cache; Ctrl with plus, equals (plus's unshifted key on many layouts) or keypad plus zooms in,
// Ctrl with minus or keypad minus zooms out, Ctrl+0 (also on the keypad) resets the zoom, whatever
// Shift does, since plus needs it on some layouts. A modifier a shortcut does not name (Alt, Super)
// makes it no shortcut.
std::optional<EngineAction> engine_shortcut(std::uint32_t key, KeyModifiers modifiers);

// The zoom level after ZoomIn, ZoomOut or ZoomReset from `current`: the next step of a browser's
// ladder (25% to 500%) in that direction, staying at either end; 1.0 for a reset.
double next_zoom_level(double current, EngineAction zoom);

}  // namespace uvanto
