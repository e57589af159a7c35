/*
 * Converts between bytes and Z85 text, treating each 4-byte group as one big-endian number written
 * with five base-85 digits. Decoding looks digits up in a reverse table built at compile time from
 * the same alphabet.
 */
#include "ipc/z85.hpp"

#include <array>

namespace uvanto::ipc {

namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Maps a character's byte value to its digit, or to -1 outside the alphabet.
constexpr std::array<int, 256> decode_table() {
  std::array<int, 256> table{};
  for (int& value : table) value = -1;
  for (std::size_t index = 0; index < kAlphabet.size(); ++index) {
    table[static_cast<unsigned char>(kAlphabet[index])] = static_cast<int>(index);
  }
  return table;
}

constexpr std::array<int, 256> kDecode = decode_table();

}  // namespace

std::optional<std::string> z85_encode(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string text;
  text.reserve(bytes.size() / 4 * 5);
  for (std::size_t at = 0; at < bytes.size(); at += 4) {
    std::uint32_t value = (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
                          (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
    char group[5];
    // Remainders come out lowest digit first, so the group is filled from its end: bytes 0, 0, 0,
    // 85 give "00010".
    for (int digit = 4; digit >= 0; --digit) {
      group[digit] = kAlphabet[value % 85];
      value /= 85;
    }
    text.append(group, 5);
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 5 * 4);
  for (std::size_t at = 0; at < text.size(); at += 5) {
    std::uint64_t value = 0;
    for (std::size_t digit = 0; digit < 5; ++digit) {
      const int index = kDecode[static_cast<unsigned char>(text[at + digit])];
      if (index < 0) return std::nullopt;
      value = value * 85 + static_cast<std::uint64_t>(index);
    }
    // Five digits reach 85^5 - 1 = 4437053124, above the 32-bit maximum of 4294967295, hence the
    // 64-bit sum and this check.
    if (value > 0xFFFFFFFFu) return std::nullopt;
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return bytes;
}

}  // namespace uvanto::ipc
