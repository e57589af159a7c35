// What the core hands a backend to show one tray icon, and the one rule that every backend applies
// after it has reported a pointer event: whether that event opens the icon's menu.
#pragma once

#include <optional>
#include <string>

#include "uvanto/image.hpp"
#include "uvanto/menu.hpp"
#include "uvanto/tray.hpp"

namespace uvanto {

struct TraySpec {
  std::string id;
  Image icon;  // owned pixels that make the image, or absent
  std::optional<std::string> tooltip;
  std::optional<Menu> menu;
  bool menu_on_left_click = true;
  bool menu_on_right_click = true;
  bool visible = true;               // false: out of the notification area until shown again
  std::optional<std::string> title;  // shown by notification areas that show titles
};

// The image as ARGB32 pixels with each channel a byte, alpha first (network byte order of the
// 32-bit value): the pixel format of the StatusNotifierItem protocol. Empty for an image that does
// not make its width and height.
std::string argb32_pixels(const Image& image);

// The release of the left or right button opens the menu when the icon has one and its switch for
// that button is on; nothing else does.
inline bool opens_tray_menu(const TraySpec& spec, const TrayIconEvent& event) {
  if (!spec.menu || event.kind() != TrayIconEventKind::Click || event.button_state() != MouseButtonState::Up) {
    return false;
  }
  if (event.button() == MouseButton::Left) return spec.menu_on_left_click;
  if (event.button() == MouseButton::Right) return spec.menu_on_right_click;
  return false;
}

}  // namespace uvanto
