// Reading PNG pictures (ISO/IEC 15948) into 8-bit straight-alpha RGBA pixels, for the images that
// pages hand the host. Every colour type and bit depth of the standard, with and without Adam7
// interlacing; palette and grey transparency (tRNS) become alpha; 16-bit samples keep their high
// byte. Gamma, colour profiles and the other ancillary chunks are not applied.
#pragma once

#include <cstdint>
#include <span>

#include "uvanto/image.hpp"
#include "uvanto/result.hpp"

namespace uvanto::services {

// Pictures wider or taller than this are refused before anything is unpacked.
inline constexpr std::uint32_t kMaxImageSide = 4096;

// The picture, or an error text that says what is wrong with the bytes.
Result<Image> decode_png(std::span<const std::uint8_t> bytes);

}  // namespace uvanto::services
