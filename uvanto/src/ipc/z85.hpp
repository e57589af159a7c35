// Z85, ZeroMQ's text form of binary data: every 4 bytes become 5 printable characters.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uvanto::ipc {

// Nothing when the length is not a multiple of 4.
std::optional<std::string> z85_encode(const std::vector<std::uint8_t>& bytes);
// Nothing when the length is not a multiple of 5, a character is outside the alphabet, or a group
// is larger than 32 bits.
std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text);

}  // namespace uvanto::ipc
