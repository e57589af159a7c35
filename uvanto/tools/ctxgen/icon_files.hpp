// The bundle's icon files, made from the drawn picture: PNG, Windows ICO and macOS ICNS.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ctxgen {

using Bytes = std::vector<std::uint8_t>;

// 8-bit RGBA PNG, no interlace.
Bytes encode_png(std::span<const std::uint8_t> rgba, unsigned width, unsigned height);

// Reads back an 8-bit RGBA non-interlaced PNG (the kind encode_png writes); absent otherwise.
struct DecodedPng {
  unsigned width = 0;
  unsigned height = 0;
  Bytes rgba;
};
std::optional<DecodedPng> decode_png(std::span<const std::uint8_t> png);

// One embedded picture of an ICO or ICNS file.
struct IconImage {
  unsigned size = 0;  // width and height
  Bytes png;
};

// ICO with PNG-compressed entries in the given order (the first is the one shells prefer to show
// at its size).
Bytes encode_ico(const std::vector<IconImage>& images);
std::vector<IconImage> read_ico(std::span<const std::uint8_t> ico);

// ICNS with one PNG entry per size (16, 32, 64, 128 or 256).
Bytes encode_icns(const std::vector<IconImage>& images);
std::vector<IconImage> read_icns(std::span<const std::uint8_t> icns);

// The five bundle files under their names: 32x32.png, 128x128.png, 128x128@2x.png, icon.icns, icon.ico.
std::vector<std::pair<std::string, Bytes>> make_bundle_icons();

}  // namespace ctxgen
