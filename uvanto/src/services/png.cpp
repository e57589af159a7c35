/*
 * Decodes a PNG held in memory into an owned picture of 8-bit RGBA pixels. decode_png first walks
 * the chunks, collecting the header, palette, transparency and compressed data, and inflates only
 * after the end chunk has been seen. It then goes pass by pass: unfilter restores the row bytes in
 * place, and put_pixel turns their samples into four output bytes at the pixel's final position.
 * The size arithmetic in Header serves twice, to predict the inflated length and to step through
 * it, so both uses must agree. The sample helpers count on valid_depth having accepted the header.
 */
#include "services/png.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace uvanto::services {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Big-endian, as PNG stores its integers; each byte is widened before the shift so that a high top
// byte does not land in the sign bit of an int.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

Error bad(const std::string& why) { return Error{"not a readable PNG image: " + why}; }

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned depth = 0;
  unsigned colour = 0;
  bool interlaced = false;

  // Only meaningful once valid_depth has passed, which leaves colour type 6 as the one value that
  // reaches the default.
  unsigned channels() const {
    switch (colour) {
      case 0: return 1;  // grey
      case 2: return 3;  // RGB
      case 3: return 1;  // palette index
      case 4: return 2;  // grey, alpha
      default: return 4;  // RGBA
    }
  }
  // Bytes per pixel for the filters (at least 1).
  std::size_t filter_step() const { return std::max<std::size_t>(1, channels() * depth / 8); }
  // Rounds up to whole bytes, because rows start on a byte boundary: 10 pixels of one 1-bit
  // channel give (10 + 7) / 8 = 2. The filter byte in front of a row is not counted.
  std::size_t row_bytes(std::uint32_t pixels) const { return (std::size_t{pixels} * channels() * depth + 7) / 8; }
};

// Limits the depth to 1, 2, 4, 8 or 16, which the shifts in sample and the division in to8 depend
// on.
bool valid_depth(unsigned colour, unsigned depth) {
  switch (colour) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

// Picks whichever of left (a), above (b) and upper left (c) is closest to a + b - c, ties going to
// a, then b. With a = 10, b = 20, c = 10 the estimate is 20, the distances are 10, 0 and 10, and
// the result is 20.
std::uint8_t paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a);
  int pb = std::abs(p - b);
  int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// Undoes the filters of one pass in place: `rows` rows of `row` bytes, each after its filter byte.
std::optional<Error> unfilter(std::uint8_t* data, std::size_t rows, std::size_t row, std::size_t step) {
  // Null for the first row of a pass, whose missing row above counts as zeros.
  std::uint8_t* previous = nullptr;
  for (std::size_t y = 0; y < rows; ++y) {
    std::uint8_t* line = data + y * (row + 1);
    const std::uint8_t filter = line[0];
    std::uint8_t* cur = line + 1;
    for (std::size_t x = 0; x < row; ++x) {
      // The left neighbour is read after it was restored, so the bytes must be handled from left
      // to right.
      const int a = x >= step ? cur[x - step] : 0;
      const int b = previous != nullptr ? previous[x] : 0;
      const int c = (previous != nullptr && x >= step) ? previous[x - step] : 0;
      switch (filter) {
        case 0: break;
        case 1: cur[x] = static_cast<std::uint8_t>(cur[x] + a); break;
        case 2: cur[x] = static_cast<std::uint8_t>(cur[x] + b); break;
        // The sum is taken as int and halved before narrowing: 200 and 100 average to 150, where
        // an 8-bit sum would have wrapped to 44.
        case 3: cur[x] = static_cast<std::uint8_t>(cur[x] + (a + b) / 2); break;
        case 4: cur[x] = static_cast<std::uint8_t>(cur[x] + paeth(a, b, c)); break;
        default: return bad("unknown row filter " + std::to_string(filter));
      }
    }
    previous = cur;
  }
  return std::nullopt;
}

struct Palette {
  // RGBA, opaque until a tRNS chunk lowers the alpha of the leading entries.
  std::vector<std::array<std::uint8_t, 4>> entries;
  // Grey or RGB transparency: the one colour that is fully transparent (16-bit samples).
  std::optional<std::array<std::uint16_t, 3>> key;
};

// Sample `index` of a row, as the depth stores it.
unsigned sample(const std::uint8_t* row, std::size_t index, unsigned depth) {
  switch (depth) {
    case 16: return (unsigned{row[index * 2]} << 8) | row[index * 2 + 1];
    case 8: return row[index];
    default: {
      // Samples under 8 bits are packed from the high bits down. For depth 2 and index 5, bit is
      // 10, so byte 1 is shifted right by 8 - 2 - 2 = 4 and masked with 3.
      const std::size_t bit = index * depth;
      const unsigned shift = 8 - depth - static_cast<unsigned>(bit % 8);
      return (row[bit / 8] >> shift) & ((1U << depth) - 1);
    }
  }
}

// Stretches small depths over the full range, so the largest sample becomes 255: at depth 2, the
// value 2 gives 510 / 3 = 170. 16-bit samples keep their high byte only.
std::uint8_t to8(unsigned value, unsigned depth) {
  switch (depth) {
    case 16: return static_cast<std::uint8_t>(value >> 8);
    case 8: return static_cast<std::uint8_t>(value);
    default: return static_cast<std::uint8_t>(value * 255 / ((1U << depth) - 1));
  }
}

// `x` counts pixels within the pass's row, not within the picture; the caller works out where
// `out` lies.
std::optional<Error> put_pixel(const Header& h, const Palette& palette, const std::uint8_t* row, std::size_t x,
                               std::uint8_t* out) {
  const unsigned d = h.depth;
  switch (h.colour) {
    case 0: {
      unsigned g = sample(row, x, d);
      std::uint8_t v = to8(g, d);
      // Compared at the stored depth, before to8: the 16-bit greys 0x1234 and 0x1256 both shrink
      // to 0x12, yet only an exact match is transparent.
      bool clear = palette.key && (*palette.key)[0] == g;
      out[0] = out[1] = out[2] = v;
      out[3] = clear ? 0 : 255;
      break;
    }
    case 2: {
      unsigned r = sample(row, x * 3, d);
      unsigned g = sample(row, x * 3 + 1, d);
      unsigned b = sample(row, x * 3 + 2, d);
      bool clear = palette.key && (*palette.key)[0] == r && (*palette.key)[1] == g && (*palette.key)[2] == b;
      out[0] = to8(r, d);
      out[1] = to8(g, d);
      out[2] = to8(b, d);
      out[3] = clear ? 0 : 255;
      break;
    }
    case 3: {
      unsigned index = sample(row, x, d);
      // The depth may allow more indices than the palette has entries: 2-bit pixels can say 3 when
      // only three colours exist.
      if (index >= palette.entries.size()) return bad("a pixel names a colour the palette lacks");
      const auto& entry = palette.entries[index];
      for (int i = 0; i < 4; ++i) out[i] = entry[static_cast<std::size_t>(i)];
      break;
    }
    case 4: {
      std::uint8_t v = to8(sample(row, x * 2, d), d);
      out[0] = out[1] = out[2] = v;
      out[3] = to8(sample(row, x * 2 + 1, d), d);
      break;
    }
    default:
      for (std::size_t i = 0; i < 4; ++i) out[i] = to8(sample(row, x * 4 + i, d), d);
      break;
  }
  return std::nullopt;
}

}  // namespace

Result<Image> decode_png(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kSignature.size() || !std::equal(kSignature.begin(), kSignature.end(), bytes.begin())) {
    return Error{"not a PNG image (PNG is the one format read here)"};
  }
  Header h;
  Palette palette;
  std::vector<std::uint8_t> compressed;
  bool have_header = false;
  bool have_palette = false;
  bool have_transparency = false;
  bool have_data = false;
  bool ended = false;
  std::size_t at = kSignature.size();
  while (at < bytes.size()) {
    // A chunk has 12 bytes besides its data: length, type and checksum, 4 each. Both tests
    // subtract from what is left, so a huge length cannot overflow a sum.
    if (bytes.size() - at < 12) return bad("a chunk is cut short");
    const std::uint32_t length = be32(&bytes[at]);
    if (length > bytes.size() - at - 12) return bad("a chunk is cut short");
    const std::string type(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
    const std::uint8_t* data = &bytes[at + 8];
    const std::uint32_t crc = be32(data + length);
    // The checksum covers the type and the data but not the length field.
    if (static_cast<std::uint32_t>(::crc32(::crc32(0, nullptr, 0), &bytes[at + 4], length + 4)) != crc) {
      return bad("chunk " + type + " fails its checksum");
    }
    // Moves on to the next chunk already; `data` still points into the current one for the
    // branches below.
    at += 12 + std::size_t{length};
    if (!have_header && type != "IHDR") return bad("the header chunk does not come first");
    if (type == "IHDR") {
      if (have_header || length != 13) return bad("a broken header chunk");
      have_header = true;
      h.width = be32(data);
      h.height = be32(data + 4);
      h.depth = data[8];
      h.colour = data[9];
      if (data[10] != 0 || data[11] != 0 || data[12] > 1) return bad("unknown compression, filter or interlace method");
      h.interlaced = data[12] == 1;
      if (h.width == 0 || h.height == 0) return bad("a width or height of 0");
      // Tested before any buffer size is derived from the two sides.
      if (h.width > kMaxImageSide || h.height > kMaxImageSide) {
        return Error{"image too large: " + std::to_string(h.width) + " × " + std::to_string(h.height) +
                     " pixels (at most " + std::to_string(kMaxImageSide) + " on each side)"};
      }
      if (!valid_depth(h.colour, h.depth)) return bad("an unknown colour type or bit depth");
    } else if (type == "PLTE") {
      // One palette, before the image data, and only in colour pictures: a second or a late one
      // would repaint the picture differently from what other readers show, so it is refused.
      if (have_palette) return bad("more than one palette");
      if (have_data) return bad("the palette comes after the image data");
      if (h.colour == 0 || h.colour == 4) return bad("a palette in a greyscale picture");
      if (length % 3 != 0 || length / 3 > 256 || length == 0) return bad("a broken palette");
      have_palette = true;
      for (std::uint32_t i = 0; i < length; i += 3) palette.entries.push_back({data[i], data[i + 1], data[i + 2], 255});
    } else if (type == "tRNS") {
      // The same for transparency: once, before the image data, and after the palette it applies to.
      if (have_transparency) return bad("more than one transparency chunk");
      if (have_data) return bad("the transparency comes after the image data");
      if (h.colour == 3 && !have_palette) return bad("the transparency comes before the palette");
      have_transparency = true;
      if (h.colour == 3) {
        if (length > palette.entries.size()) return bad("more transparency entries than colours");
        // A shorter chunk is fine: the colours it does not reach stay at alpha 255.
        for (std::uint32_t i = 0; i < length; ++i) palette.entries[i][3] = data[i];
      } else if (h.colour == 0 && length == 2) {
        palette.key = std::array<std::uint16_t, 3>{static_cast<std::uint16_t>((data[0] << 8) | data[1]), 0, 0};
      } else if (h.colour == 2 && length == 6) {
        palette.key = std::array<std::uint16_t, 3>{static_cast<std::uint16_t>((data[0] << 8) | data[1]),
                                                   static_cast<std::uint16_t>((data[2] << 8) | data[3]),
                                                   static_cast<std::uint16_t>((data[4] << 8) | data[5])};
      }
    } else if (type == "IDAT") {
      have_data = true;
      // The IDAT chunks together form one zlib stream, cut at arbitrary places, so they are joined
      // before inflating.
      compressed.insert(compressed.end(), data, data + length);
    } else if (type == "IEND") {
      ended = true;
      break;
    } else if ((type[0] & 0x20) == 0) {
      // A capital first letter (bit 0x20 clear) marks a chunk that a reader must understand;
      // others, such as gAMA, are skipped.
      return bad("unknown critical chunk " + type);
    }
  }
  if (!have_header) return bad("no header chunk");
  if (!ended) return bad("no end chunk");
  if (h.colour == 3 && palette.entries.empty()) return bad("a palette image without a palette");
  if (compressed.empty()) return bad("no image data");

  // The passes of Adam7 (one pass covering every pixel without interlacing): start and step.
  struct Pass {
    std::uint32_t x0, y0, dx, dy;
  };
  static constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  static constexpr Pass kWhole[] = {{0, 0, 1, 1}};
  std::span<const Pass> passes = h.interlaced ? std::span<const Pass>(kAdam7) : std::span<const Pass>(kWhole);

  std::size_t expected = 0;
  for (const Pass& p : passes) {
    // Columns of this pass, rounded up: for x0 = 4 and dx = 8, a width of 5 gives (5 - 4 + 7) / 8
    // = 1. A width of 4 gives 0, and the comparison keeps the unsigned subtraction from wrapping.
    const std::uint32_t w = h.width > p.x0 ? (h.width - p.x0 + p.dx - 1) / p.dx : 0;
    const std::uint32_t r = h.height > p.y0 ? (h.height - p.y0 + p.dy - 1) / p.dy : 0;
    // The extra byte per row is its filter byte. A pass without pixels has no rows in the stream,
    // hence no filter bytes either.
    if (w != 0 && r != 0) expected += std::size_t{r} * (h.row_bytes(w) + 1);
  }
  // Deflate packs at most about 1032 bytes into one: a header that promises far more than its data
  // can hold is refused before room for it is taken.
  if (expected / 1032 > compressed.size() + 16) return bad("less image data than the picture holds");
  // Inflated into exactly the size the header promises: a stream that would give more is refused
  // instead of being followed.
  std::vector<std::uint8_t> raw(expected);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return Error{"the PNG decompressor could not start"};
  stream.next_in = compressed.data();
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = raw.data();
  stream.avail_out = static_cast<uInt>(raw.size());
  int rc = inflate(&stream, Z_FINISH);
  const std::size_t produced = raw.size() - stream.avail_out;
  inflateEnd(&stream);
  if (rc != Z_STREAM_END) {
    if (produced == raw.size() && rc == Z_BUF_ERROR) return bad("more image data than the picture holds");
    return bad("the image data is damaged or cut short");
  }
  // A stream can end properly and still be too short; the rest of `raw` would be zeros taken for
  // pixels.
  if (produced != raw.size()) return bad("less image data than the picture holds");

  std::vector<std::uint8_t> rgba(std::size_t{h.width} * h.height * 4);
  std::size_t offset = 0;
  for (const Pass& p : passes) {
    // Must match the count used for `expected`, or `offset` would drift away from the pass's data.
    const std::uint32_t w = h.width > p.x0 ? (h.width - p.x0 + p.dx - 1) / p.dx : 0;
    const std::uint32_t r = h.height > p.y0 ? (h.height - p.y0 + p.dy - 1) / p.dy : 0;
    if (w == 0 || r == 0) continue;
    const std::size_t row = h.row_bytes(w);
    // Runs on the whole pass before its pixels are read, and starts afresh for each pass, since
    // filters do not reach back into the previous one.
    if (auto error = unfilter(raw.data() + offset, r, row, h.filter_step())) return *error;
    for (std::uint32_t y = 0; y < r; ++y) {
      const std::uint8_t* line = raw.data() + offset + std::size_t{y} * (row + 1) + 1;
      for (std::uint32_t x = 0; x < w; ++x) {
        // Spreads the pass's pixels over the picture: in the pass {2, 0, 4, 4}, x = 1 and y = 1
        // mean column 6 of row 4, which is pixel 38 at a width of 8.
        const std::size_t px = std::size_t{p.y0 + y * p.dy} * h.width + (p.x0 + x * p.dx);
        if (auto error = put_pixel(h, palette, line, x, &rgba[px * 4])) return *error;
      }
    }
    offset += std::size_t{r} * (row + 1);
  }
  return Image::owned(std::move(rgba), h.width, h.height);
}

}  // namespace uvanto::services
