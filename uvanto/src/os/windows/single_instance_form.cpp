/*
 * Prepares what the Windows guard hands to the system: window styles, UTF-16 names and the
 * copy-data message. Sender and receiver agree through kLaunchMark: launch_message puts it beside
 * the text, and received_launch parses the text only when it finds the mark.
 */
#include "os/windows/single_instance_form.hpp"

#include "base/utf8.hpp"

namespace uvanto::os::windows {

std::uint32_t signal_window_ex_style() { return kWsExNoActivate | kWsExLayered | kWsExToolWindow | kWsExTransparent; }

std::uint32_t signal_window_style() { return kWsPopup | kWsVisible; }

std::u16string to_wide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size() + 1);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t c = 0xFFFD;
    if (auto decoded = utf8::decode_one(text, pos)) {
      c = *decoded;
    } else {
      // Counting from the start of the bad part puts one U+FFFD in place of each ill-formed part
      // and moves on to the next.
      pos = start + utf8::maximal_subpart_length(text, start);
    }
    if (c >= 0x10000) {
      // Beyond the 16-bit range a surrogate pair is needed: U+1F600 leaves 0xF600, which gives
      // 0xD83D and 0xDE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  out.push_back(u'\0');
  return out;
}

WideInstanceNames wide_instance_names(std::string_view identifier) {
  InstanceNames names = instance_names(identifier);
  return {to_wide(names.mutex), to_wide(names.window_class), to_wide(names.window_name)};
}

CopyData launch_message(std::string_view directory, const std::vector<std::string>& args) {
  CopyData message;
  message.dw_data = kLaunchMark;
  message.data = launch_text(directory, args);
  message.cb_data = static_cast<std::uint32_t>(message.data.size());
  return message;
}

std::optional<Launch> received_launch(std::uint64_t dw_data, std::string_view lp_data) {
  // Other programs can send WM_COPYDATA to a window too, so text under a different mark is dropped
  // unparsed.
  if (dw_data != kLaunchMark) return std::nullopt;
  return read_launch(lp_data);
}

}  // namespace uvanto::os::windows
