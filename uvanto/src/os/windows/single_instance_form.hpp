// The Windows form of the single-instance guard, as pure functions: the names as Windows takes them,
// the signal window's styles, and the WM_COPYDATA message a later launch sends to it and what the
// window procedure makes of one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/instance_message.hpp"

namespace uvanto::os::windows {

inline constexpr std::uint32_t kWmCopyData = 0x004A;

inline constexpr std::uint32_t kWsExTransparent = 0x00000020;
inline constexpr std::uint32_t kWsExToolWindow = 0x00000080;
inline constexpr std::uint32_t kWsExLayered = 0x00080000;
inline constexpr std::uint32_t kWsExNoActivate = 0x08000000;
inline constexpr std::uint32_t kWsVisible = 0x10000000;
inline constexpr std::uint32_t kWsPopup = 0x80000000;

// CreateWindowExW's extended styles for the signal window: never activated, layered without
// attributes, off the taskbar, transparent to the mouse (0x080800A0).
std::uint32_t signal_window_ex_style();
// The style set afterwards with SetWindowLongPtrW(GWL_STYLE): a visible popup (0x90000000), which
// FindWindowW finds while its zero size keeps it out of sight.
std::uint32_t signal_window_style();

// The three instance names as NUL-terminated UTF-16 (the terminator is the last element).
struct WideInstanceNames {
  std::u16string mutex;
  std::u16string window_class;
  std::u16string window_name;
};
WideInstanceNames wide_instance_names(std::string_view identifier);

// UTF-8 to UTF-16 with a terminating NUL; ill-formed parts become U+FFFD.
std::u16string to_wide(std::string_view text);

// The fields of the COPYDATASTRUCT that a later launch sends.
struct CopyData {
  std::uint64_t dw_data = 0;
  std::uint32_t cb_data = 0;  // the byte length of `data`, its NUL included
  std::string data;
};
CopyData launch_message(std::string_view directory, const std::vector<std::string>& args);

// The signal window procedure's reading of a WM_COPYDATA: a launch for the handler when dwData is the
// mark, nothing otherwise. cbData is not consulted: the text ends at the first NUL in `lp_data`.
// The answer is kLaunchAnswer either way.
std::optional<Launch> received_launch(std::uint64_t dw_data, std::string_view lp_data);

}  // namespace uvanto::os::windows
