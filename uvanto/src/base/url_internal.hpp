// Pieces shared by the URL parser's source files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace uvanto::url::detail {

// Percent-encode sets as bit flags; each set includes the ones it is built on.
enum EncodeSet : std::uint8_t {
  kC0ControlSet = 1,
  kFragmentSet = 2,
  kQuerySet = 4,
  kSpecialQuerySet = 8,
  kPathSet = 16,
  kUserinfoSet = 32,
  kComponentSet = 64,
};

constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> table{};
  auto in = [](int c, std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  for (int c = 0; c < 256; ++c) {
    const bool c0 = c < 0x20 || c > 0x7E;
    const bool fragment = c0 || in(c, " \"<>`");
    const bool query = c0 || in(c, " \"#<>");
    const bool special_query = query || c == '\'';
    const bool path = query || in(c, "?^`{}");
    const bool userinfo = path || in(c, "/:;=@[\\]|");
    const bool component = userinfo || in(c, "$%&+,");
    table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(
        (c0 ? kC0ControlSet : 0) | (fragment ? kFragmentSet : 0) | (query ? kQuerySet : 0) |
        (special_query ? kSpecialQuerySet : 0) | (path ? kPathSet : 0) | (userinfo ? kUserinfoSet : 0) |
        (component ? kComponentSet : 0));
  }
  return table;
}

inline constexpr std::array<std::uint8_t, 256> kEncodeTable = make_encode_table();

inline bool in_encode_set(unsigned char byte, EncodeSet set) { return (kEncodeTable[byte] & set) != 0; }

// Bytes of UTF-8 text go through one at a time: every byte of a multi-byte sequence is in every set,
// so this gives the same result as encoding whole code points.
inline void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (in_encode_set(byte, set)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  } else {
    out += static_cast<char>(byte);
  }
}

std::string percent_decode(std::string_view input);

}  // namespace uvanto::url::detail
