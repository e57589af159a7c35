/*
 * Packs the drawn picture into PNG, ICO and ICNS bytes held in memory, and reads those three
 * formats back. Pixels go through the PNG encoder first, and the two container formats then wrap
 * finished PNG streams without looking inside them. The readers check lengths before they touch
 * the data and report a malformed input as an empty result, not by throwing. PNG and ICNS numbers
 * are big-endian while ICO numbers are little-endian, so each format must keep to its own byte
 * helpers.
 */
#include "icon_files.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "icon.hpp"

namespace ctxgen {
namespace {

void put_be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
// Writes the low 16 bits only; anything above them is dropped.
void put_le16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_le32(Bytes& out, std::uint32_t v) {
  put_le16(out, v & 0xffff);
  put_le16(out, v >> 16);
}
// The get helpers do no bounds check, so the caller must first make sure that the bytes from `at`
// onward exist.
std::uint32_t get_be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::uint32_t get_le16(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8;
}
std::uint32_t get_le32(std::span<const std::uint8_t> b, std::size_t at) {
  return get_le16(b, at) | get_le16(b, at + 2) << 16;
}

// Writes length, type, data and checksum. The length counts the data alone, while the CRC covers
// type and data. The type's start is kept as an index because the inserts may reallocate the
// buffer. The array of 5 is four letters plus the terminator, which is not written.
void put_chunk(Bytes& out, const char (&type)[5], const Bytes& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + type_at, static_cast<uInt>(4 + data.size()));
  put_be32(out, static_cast<std::uint32_t>(crc));
}

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};

// Picks the neighbour closest to a + b - c, with ties going to a, then b. For a=10, b=20, c=12 the
// estimate is 18, the distances are 8, 2 and 6, and b wins. The tie order is part of the PNG
// format, so changing it would corrupt decoded pixels.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

const char* icns_type(unsigned size) {
  switch (size) {
    case 16: return "icp4";
    case 32: return "icp5";
    case 64: return "icp6";
    case 128: return "ic07";
    case 256: return "ic08";
    default: throw std::invalid_argument("no ICNS entry type for size " + std::to_string(size));
  }
}

}  // namespace

// Expects at least width * height * 4 bytes in `rgba`; the size is not checked here.
Bytes encode_png(std::span<const std::uint8_t> rgba, unsigned width, unsigned height) {
  Bytes raw;
  raw.reserve((static_cast<std::size_t>(width) * 4 + 1) * height);
  for (unsigned row = 0; row < height; ++row) {
    raw.push_back(0);  // no filter
    const auto* line = rgba.data() + static_cast<std::size_t>(row) * width * 4;
    raw.insert(raw.end(), line, line + static_cast<std::size_t>(width) * 4);
  }
  // compressBound gives the worst-case size, so the buffer is large enough. compress2 then
  // overwrites packed_size with the real length, and the resize cuts off the unused tail.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
    throw std::runtime_error("zlib could not compress the icon");
  }
  packed.resize(packed_size);

  Bytes out(std::begin(kPngSignature), std::end(kPngSignature));
  Bytes header;
  put_be32(header, width);
  put_be32(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit, RGBA, deflate, adaptive filters, no interlace
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", {});
  return out;
}

std::optional<DecodedPng> decode_png(std::span<const std::uint8_t> png) {
  if (png.size() < 8 || !std::equal(std::begin(kPngSignature), std::end(kPngSignature), png.begin())) {
    return std::nullopt;
  }
  DecodedPng image;
  Bytes packed;
  std::size_t at = 8;
  bool ended = false;
  // 12 is the fixed cost of a chunk: length, type and CRC at 4 bytes each.
  while (at + 12 <= png.size()) {
    const std::uint32_t length = get_be32(png, at);
    if (at + 12 + std::size_t{length} > png.size()) return std::nullopt;
    const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4), png.begin() + static_cast<std::ptrdiff_t>(at + 8));
    const auto data = png.subspan(at + 8, length);
    const uLong crc = crc32(0, png.data() + at + 4, length + 4);
    if (crc != get_be32(png, at + 8 + length)) return std::nullopt;
    if (type == "IHDR") {
      // The unfiltering below relies on 4 bytes per pixel and rows stored in a single pass, so
      // other depths, colour types and interlacing are refused.
      if (length != 13 || data[8] != 8 || data[9] != 6 || data[12] != 0) return std::nullopt;
      image.width = get_be32(data, 0);
      image.height = get_be32(data, 4);
    } else if (type == "IDAT") {
      // A PNG may split its compressed stream over several IDAT chunks, so they are joined before
      // inflating. Other chunk types are skipped once their CRC matches.
      packed.insert(packed.end(), data.begin(), data.end());
    } else if (type == "IEND") {
      ended = true;
      break;
    }
    at += 12 + length;
  }
  // Checked before allocating: the 4096 limit keeps the raw buffer to about 64 MiB whatever the
  // header claims.
  if (!ended || image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096) {
    return std::nullopt;
  }
  const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  Bytes raw((stride + 1) * image.height);
  uLongf raw_size = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &raw_size, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
      raw_size != raw.size()) {
    return std::nullopt;
  }
  image.rgba.resize(stride * image.height);
  for (std::size_t row = 0; row < image.height; ++row) {
    const std::uint8_t filter = raw[row * (stride + 1)];
    const std::uint8_t* in = raw.data() + row * (stride + 1) + 1;
    std::uint8_t* cur = image.rgba.data() + row * stride;
    // Prediction uses bytes already restored in `cur` and `up`, so rows must run top to bottom and
    // bytes left to right. Neighbours outside the picture count as 0.
    const std::uint8_t* up = row ? cur - stride : nullptr;
    for (std::size_t i = 0; i < stride; ++i) {
      const int a = i >= 4 ? cur[i - 4] : 0;
      const int b = up ? up[i] : 0;
      const int c = (up && i >= 4) ? up[i - 4] : 0;
      int pred = 0;
      switch (filter) {
        case 0: pred = 0; break;
        case 1: pred = a; break;
        case 2: pred = b; break;
        case 3: pred = (a + b) / 2; break;
        case 4: pred = paeth(a, b, c); break;
        default: return std::nullopt;
      }
      // The sum wraps modulo 256, as the format requires: 200 + 100 gives 44.
      cur[i] = static_cast<std::uint8_t>(in[i] + pred);
    }
  }
  return image;
}

Bytes encode_ico(const std::vector<IconImage>& images) {
  Bytes out;
  put_le16(out, 0);  // reserved
  put_le16(out, 1);  // icon
  put_le16(out, static_cast<std::uint32_t>(images.size()));
  // Picture data starts after the 6-byte header and one 16-byte entry per image, so with 7 images
  // the first offset is 118. The data loop below must keep the same order as the entries.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const auto& image : images) {
    out.push_back(static_cast<std::uint8_t>(image.size >= 256 ? 0 : image.size));  // 0 means 256
    out.push_back(static_cast<std::uint8_t>(image.size >= 256 ? 0 : image.size));
    out.push_back(0);  // no palette
    out.push_back(0);
    put_le16(out, 1);   // planes
    put_le16(out, 32);  // bits per pixel
    put_le32(out, static_cast<std::uint32_t>(image.png.size()));
    put_le32(out, offset);
    offset += static_cast<std::uint32_t>(image.png.size());
  }
  for (const auto& image : images) out.insert(out.end(), image.png.begin(), image.png.end());
  return out;
}

// One bad entry discards the whole list. An icon with no entries also gives an empty list, so
// callers cannot tell the two apart.
std::vector<IconImage> read_ico(std::span<const std::uint8_t> ico) {
  std::vector<IconImage> images;
  if (ico.size() < 6 || get_le16(ico, 0) != 0 || get_le16(ico, 2) != 1) return images;
  const std::uint32_t count = get_le16(ico, 4);
  if (ico.size() < 6 + 16 * std::size_t{count}) return {};
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * std::size_t{i};
    const std::uint32_t size = get_le32(ico, entry + 8);
    const std::uint32_t offset = get_le32(ico, entry + 12);
    if (std::size_t{offset} + size > ico.size()) return {};
    const unsigned side = ico[entry] == 0 ? 256 : ico[entry];
    images.push_back(IconImage{side, Bytes(ico.begin() + offset, ico.begin() + offset + size)});
  }
  return images;
}

// Throws std::invalid_argument through icns_type for a size without an entry type, such as 24 or
// 48.
Bytes encode_icns(const std::vector<IconImage>& images) {
  Bytes body;
  for (const auto& image : images) {
    const char* type = icns_type(image.size);
    body.insert(body.end(), type, type + 4);
    // Entry lengths include their own 8-byte header: a 100-byte PNG is recorded as 108. The total
    // below counts the file header in the same way.
    put_be32(body, static_cast<std::uint32_t>(image.png.size() + 8));
    body.insert(body.end(), image.png.begin(), image.png.end());
  }
  Bytes out{'i', 'c', 'n', 's'};
  put_be32(out, static_cast<std::uint32_t>(body.size() + 8));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<IconImage> read_icns(std::span<const std::uint8_t> icns) {
  std::vector<IconImage> images;
  if (icns.size() < 8 || std::string(icns.begin(), icns.begin() + 4) != "icns" || get_be32(icns, 4) != icns.size()) {
    return images;
  }
  std::size_t at = 8;
  while (at + 8 <= icns.size()) {
    const std::string type(icns.begin() + static_cast<std::ptrdiff_t>(at), icns.begin() + static_cast<std::ptrdiff_t>(at + 4));
    const std::uint32_t length = get_be32(icns, at + 4);
    // A length below 8 could not cover the entry's own header, and a zero would keep the loop from
    // advancing.
    if (length < 8 || at + length > icns.size()) return {};
    unsigned size = 0;
    // Looks the type up by trying each size through icns_type, which keeps the mapping in one
    // place. A new size must be added both there and here, since icns_type throws for one it does
    // not know.
    for (unsigned candidate : {16u, 32u, 64u, 128u, 256u}) {
      if (type == icns_type(candidate)) size = candidate;
    }
    if (size == 0) return {};
    images.push_back(IconImage{size, Bytes(icns.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                           icns.begin() + static_cast<std::ptrdiff_t>(at + length))});
    at += length;
  }
  return images;
}

std::vector<std::pair<std::string, Bytes>> make_bundle_icons() {
  auto png_of = [](unsigned size) { return encode_png(draw_icon(size), size, size); };
  std::vector<std::pair<std::string, Bytes>> files;
  files.emplace_back("32x32.png", png_of(32));
  files.emplace_back("128x128.png", png_of(128));
  // The @2x name means double density, so this file holds 256 pixels a side.
  files.emplace_back("128x128@2x.png", png_of(256));
  std::vector<IconImage> icns;
  for (unsigned size : {16u, 32u, 64u, 128u, 256u}) icns.push_back(IconImage{size, png_of(size)});
  files.emplace_back("icon.icns", encode_icns(icns));
  // The 32-pixel picture first: it is the program's own window icon.
  std::vector<IconImage> ico;
  for (unsigned size : {32u, 16u, 24u, 48u, 64u, 128u, 256u}) ico.push_back(IconImage{size, png_of(size)});
  files.emplace_back("icon.ico", encode_ico(ico));
  return files;
}

}  // namespace ctxgen
