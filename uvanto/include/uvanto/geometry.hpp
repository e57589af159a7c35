// Sizes and positions. The shell speaks logical pixels; what the window system reports back (and
// what the window-state file records) is physical pixels: logical times the window's scale factor.
#pragma once

#include <cstdint>
#include <string>

namespace uvanto {

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

// A monitor of the virtual screen: its top-left corner and size in physical pixels, and the scale
// from logical to physical pixels of windows on it.
struct Monitor {
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  std::string name{};    // the window system's name for it (the output's), may be empty
  bool primary = false;  // the one the system marks primary
  bool operator==(const Monitor&) const = default;
};

}  // namespace uvanto
