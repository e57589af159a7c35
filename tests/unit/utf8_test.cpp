// The shared UTF-8 reader: well-formed sequences of each length at their limits, the ill-formed
// kinds (overlong, surrogate, above U+10FFFF, cut short, stray continuation), how far each call
// moves, and how long the part is that a lossy caller replaces.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"

namespace {

using uvanto::utf8::decode_one;
using uvanto::utf8::is_valid;
using uvanto::utf8::maximal_subpart_length;

std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
    out += ' ';
  }
  return out;
}

struct Case {
  std::string_view bytes;
  std::optional<char32_t> value;  // what the first call reads
  std::size_t advance;            // how far the first call moves
  std::size_t subpart;            // maximal subpart length at the start
};

using namespace std::string_view_literals;

TEST(Utf8, FirstSequenceOfEachKind) {
  const Case table[] = {
      // Well-formed, at the edges of each length.
      {"\x00"sv, U'\0', 1, 1},
      {"A"sv, U'A', 1, 1},
      {"\x7F"sv, 0x7F, 1, 1},
      {"\xC2\x80"sv, 0x80, 2, 2},
      {"\xDF\xBF"sv, 0x7FF, 2, 2},
      {"\xE0\xA0\x80"sv, 0x800, 3, 3},
      {"\xED\x9F\xBF"sv, 0xD7FF, 3, 3},
      {"\xEE\x80\x80"sv, 0xE000, 3, 3},
      {"\xEF\xBF\xBD"sv, 0xFFFD, 3, 3},
      {"\xEF\xBF\xBF"sv, 0xFFFF, 3, 3},
      {"\xF0\x90\x80\x80"sv, 0x10000, 4, 4},
      {"\xF0\x9F\x98\x80"sv, 0x1F600, 4, 4},
      {"\xF4\x8F\xBF\xBF"sv, 0x10FFFF, 4, 4},
      {"\xC3\xA9x"sv, 0xE9, 2, 2},  // only the first sequence is read
      // Overlong forms: no prefix of them can become well-formed.
      {"\xC0\x80"sv, std::nullopt, 1, 1},
      {"\xC1\xBF"sv, std::nullopt, 1, 1},
      {"\xE0\x80\x80"sv, std::nullopt, 1, 1},
      {"\xE0\x9F\xBF"sv, std::nullopt, 1, 1},
      {"\xF0\x80\x80\x80"sv, std::nullopt, 1, 1},
      {"\xF0\x8F\xBF\xBF"sv, std::nullopt, 1, 1},
      // Surrogates.
      {"\xED\xA0\x80"sv, std::nullopt, 1, 1},
      {"\xED\xBF\xBF"sv, std::nullopt, 1, 1},
      // Above U+10FFFF, and lead bytes that never occur.
      {"\xF4\x90\x80\x80"sv, std::nullopt, 1, 1},
      {"\xF5\x80\x80\x80"sv, std::nullopt, 1, 1},
      {"\xF8\x88\x80\x80\x80"sv, std::nullopt, 1, 1},
      {"\xFF"sv, std::nullopt, 1, 1},
      // Cut short by the end of the text: the part read so far is one ill-formed part.
      {"\xC2"sv, std::nullopt, 1, 1},
      {"\xE2\x82"sv, std::nullopt, 1, 2},
      {"\xF0\x9F\x98"sv, std::nullopt, 1, 3},
      {"\xF4\x8F"sv, std::nullopt, 1, 2},
      // Cut short by a byte that is not a continuation.
      {"\xC2" "A"sv, std::nullopt, 1, 1},
      {"\xE2\x82" "A"sv, std::nullopt, 1, 2},
      {"\xF0\x9F\x98" "A"sv, std::nullopt, 1, 3},
      {"\xE2\x28\xA1"sv, std::nullopt, 1, 1},
      {"\xE2\x82\xC3\xA9"sv, std::nullopt, 1, 2},
      // Continuation bytes without a lead.
      {"\x80"sv, std::nullopt, 1, 1},
      {"\xBF\x80"sv, std::nullopt, 1, 1},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(hex(c.bytes));
    std::size_t pos = 0;
    EXPECT_EQ(decode_one(c.bytes, pos), c.value);
    EXPECT_EQ(pos, c.advance);
    EXPECT_EQ(maximal_subpart_length(c.bytes, 0), c.subpart);
    EXPECT_EQ(is_valid(c.bytes), c.value.has_value());  // every row after a good first read is good
  }
}

TEST(Utf8, ReadsFromTheMiddleAndResumesAfterABadByte) {
  const std::string_view text = "a\xC3\xA9\xE2\x82\xF0\x9F\x98\x80\x80z"sv;
  std::vector<std::optional<char32_t>> read;
  std::vector<std::size_t> positions;
  std::size_t pos = 1;  // starts after the "a"
  while (pos < text.size()) {
    read.push_back(decode_one(text, pos));
    positions.push_back(pos);
  }
  const std::vector<std::optional<char32_t>> expected_read = {
      0xE9, std::nullopt, std::nullopt, 0x1F600, std::nullopt, U'z'};
  const std::vector<std::size_t> expected_positions = {3, 4, 5, 9, 10, 11};
  EXPECT_EQ(read, expected_read);
  EXPECT_EQ(positions, expected_positions);
  EXPECT_EQ(maximal_subpart_length(text, 3), 2u);
  EXPECT_EQ(maximal_subpart_length(text, 9), 1u);
  EXPECT_FALSE(is_valid(text));
  EXPECT_TRUE(is_valid(""));
  EXPECT_TRUE(is_valid("a\xC3\xA9\xF0\x9F\x98\x80z"));
}

// Encodes with the textbook bit layout, independent of the reader's range checks.
std::string encode(char32_t cp) {
  std::string out;
  const auto put = [&](unsigned value) { out += static_cast<char>(value); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
  return out;
}

TEST(Utf8, EveryScalarValueRoundTripsAndNoSurrogateDoes) {
  std::size_t failures = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF && failures < 5; ++cp) {
    const std::string bytes = encode(cp);
    std::size_t pos = 0;
    const auto read = decode_one(bytes, pos);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    const std::optional<char32_t> expected = surrogate ? std::nullopt : std::optional<char32_t>(cp);
    const std::size_t expected_pos = surrogate ? 1 : bytes.size();
    if (read != expected || pos != expected_pos) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned long>(cp) << " (" << hex(bytes) << ")";
      ++failures;
    }
  }
}

}  // namespace
