#include "base/utf8.hpp"

namespace uvanto::utf8 {

namespace {

struct Run {
  std::size_t announced;  // length the lead byte announces; 0 if it cannot lead a sequence
  std::size_t fitting;    // bytes from the lead on that fit such a sequence, at least 1
};

// The allowed range of the second byte rules out overlong forms, surrogates and values above
// U+10FFFF, so a run whose bytes all fit and that reaches the announced length is well-formed.
Run scan(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  std::size_t announced = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) {
    announced = 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    announced = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    announced = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    announced = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  std::size_t fitting = 1;
  while (fitting < announced && pos + fitting < text.size()) {
    const unsigned char b = byte(pos + fitting);
    if (b < low || b > high) break;
    ++fitting;
    low = 0x80;
    high = 0xBF;
  }
  return {announced, fitting};
}

}  // namespace

std::optional<char32_t> decode_one(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (byte(pos) < 0x80) return byte(pos++);
  const Run run = scan(text, pos);
  if (run.fitting != run.announced) {
    ++pos;
    return std::nullopt;
  }
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = byte(pos) & kLeadBits[run.announced];
  for (std::size_t i = 1; i < run.announced; ++i) cp = (cp << 6) | (byte(pos + i) & 0x3F);
  pos += run.announced;
  return cp;
}

std::size_t maximal_subpart_length(std::string_view text, std::size_t pos) {
  return scan(text, pos).fitting;
}

bool is_valid(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!decode_one(text, pos)) return false;
  }
  return true;
}

std::string replace_ill_formed(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (decode_one(text, pos)) {
      out.append(text.substr(start, pos - start));
    } else {
      out.append(kReplacement);
      pos = start + maximal_subpart_length(text, start);
    }
  }
  return out;
}

}  // namespace uvanto::utf8
