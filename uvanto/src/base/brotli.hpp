// Brotli (RFC 7932) decoding of a complete stream into a fresh buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace uvanto::base {

// The whole decoded text, or absent when the stream is corrupt, ends early, or has bytes after its
// end. Never a partial result.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

}  // namespace uvanto::base
