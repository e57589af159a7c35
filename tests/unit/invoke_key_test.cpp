/*
 * Checks the Z85 coding by known pairs, by inputs it must refuse and by a round trip over all 256
 * byte values, then uses the decoder to check the drawn invoke keys. Four bytes become five
 * characters, so a key of 16 bytes has 20.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ipc/invoke_key.hpp"
#include "ipc/z85.hpp"

namespace {

using uvanto::ipc::z85_decode;
using uvanto::ipc::z85_encode;

TEST(Z85, PublishedVectorAndEdgeGroups) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  const Case cases[] = {
      {{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B}, "HelloWorld"},  // the specification's own vector
      {{}, ""},
      {{0, 0, 0, 0}, "00000"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "%nSc0"},  // the largest group
  };
  for (const Case& c : cases) {
    EXPECT_EQ(z85_encode(c.bytes), c.text);
    EXPECT_EQ(z85_decode(c.text), c.bytes) << c.text;
  }
}

TEST(Z85, RefusesWhatIsNotZ85) {
  EXPECT_FALSE(z85_encode({1, 2, 3}).has_value());
  // In order: a length that is no multiple of five, a space and a wrong length, a quote outside
  // the alphabet, a group one above "%nSc0" and so beyond 32 bits, and bytes above ASCII.
  for (const char* text : {"Hell", "Hello World", "Hell\"", "%nSc1", "\x80\x80\x80\x80\x80"}) {
    EXPECT_FALSE(z85_decode(text).has_value()) << text;
  }
}

TEST(Z85, EveryByteValueSurvivesTheRoundTrip) {
  std::vector<std::uint8_t> bytes(256);
  for (int value = 0; value < 256; ++value) bytes[value] = static_cast<std::uint8_t>(255 - value);
  EXPECT_EQ(z85_decode(*z85_encode(bytes)), bytes);
}

TEST(InvokeKey, IsTwentyCharactersOfSixteenRandomBytes) {
  std::set<std::string> seen;
  for (int draw = 0; draw < 50; ++draw) {
    const std::string key = uvanto::ipc::draw_invoke_key();
    ASSERT_EQ(key.size(), 20u);
    auto bytes = z85_decode(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(bytes->size(), 16u);
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 50u) << "a key came twice: the source is not random";
}

}  // namespace
