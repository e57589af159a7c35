#include <gtest/gtest.h>

#include <vector>

#include "base/siphash.hpp"
#include "uvanto/pages.hpp"

namespace {

using uvanto::base::siphash128;
using uvanto::base::siphash64;

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(SipHash, ReferenceVectorsOfThe128BitForm) {
  // SipHash-2-4 with 128-bit output, key 00 01 .. 0f, message 00 01 .. (n-1): the first vectors
  // published with the reference implementation, as little-endian output words.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  const std::pair<std::uint64_t, std::uint64_t> expected[] = {
      {0xe6a825ba047f81a3ULL, 0x930255c71472f66dULL},
      {0x44af996bd8c187daULL, 0x45fc229b11597634ULL},
      {0xc75da4a48d227781ULL, 0xe4ff0af6de8ba3fcULL},
  };
  std::vector<std::uint8_t> message;
  for (const auto& [h1, h2] : expected) {
    const auto out = siphash128(2, 4, k0, k1, message);
    EXPECT_EQ(out.h1, h1) << "length " << message.size();
    EXPECT_EQ(out.h2, h2) << "length " << message.size();
    message.push_back(static_cast<std::uint8_t>(message.size()));
  }
}

TEST(SipHash, OneThreeRoundsAgreeWithAnIndependentImplementation) {
  // SipHash-1-3, 64-bit output, both key words 0: the values of CPython 3.11's bytes hash with
  // PYTHONHASHSEED=0. The messages cover the tail-only path and whole 8-byte blocks.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"a", 0x407448d2b89b1813ULL},
      {"/index.html", 0x400c586a6e2df20aULL},
      {"/pos.html", 0xb0367b2c34b4e526ULL},
      {"0123456789abcdefXYZ", 0x283e7687cd67183bULL},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(siphash64(1, 3, 0, 0, bytes(text)), value) << text;
}

TEST(PerfectHash, PageTableValuesPlaceBothPagesInTheirSlots) {
  const uvanto::Displacement pair[] = {{0, 0}};
  const std::uint64_t seed = 0xE1B435A9F095E808ULL;
  EXPECT_EQ(uvanto::perfect_hash_slot(seed, pair, 2, "/pos.html"), 0u);
  EXPECT_EQ(uvanto::perfect_hash_slot(seed, pair, 2, "/index.html"), 1u);
}

TEST(PerfectHash, SlotFollowsTheDisplacementFormula) {
  // slot = (d2 + f1 * d1 + f2) mod 2^32 mod n, with the pair chosen by g mod (number of pairs).
  const std::uint64_t seed = 0x0123456789abcdefULL;
  const std::string_view key = "/some/page.html";
  const auto h = uvanto::base::siphash13_128(0, seed, key);
  const auto g = static_cast<std::uint32_t>(h.h1 >> 32);
  const auto f1 = static_cast<std::uint32_t>(h.h1);
  const auto f2 = static_cast<std::uint32_t>(h.h2);
  const uvanto::Displacement pairs[] = {{3, 0xfffffff0u}, {7, 11}, {0xdeadbeefu, 5}};
  const auto& chosen = pairs[g % 3];
  const std::uint32_t expected = (chosen.d2 + f1 * chosen.d1 + f2) % 13u;
  EXPECT_EQ(uvanto::perfect_hash_slot(seed, pairs, 13, key), expected);
}

TEST(PerfectHash, EmptyTablesAnswerAbsent) {
  const uvanto::Displacement pair[] = {{0, 0}};
  EXPECT_EQ(uvanto::perfect_hash_slot(1, {}, 2, "/index.html"), std::nullopt);
  EXPECT_EQ(uvanto::perfect_hash_slot(1, pair, 0, "/index.html"), std::nullopt);
}

TEST(PerfectHash, FindComparesTheStoredKeyExactly) {
  static constexpr uvanto::Displacement pair[] = {{0, 0}};
  static constexpr uvanto::PerfectHashEntry<int> slots[] = {{"/pos.html", 10}, {"/index.html", 20}};
  const uvanto::PerfectHashTable<int> table{0xE1B435A9F095E808ULL, pair, slots};
  ASSERT_NE(table.find("/pos.html"), nullptr);
  EXPECT_EQ(*table.find("/pos.html"), 10);
  ASSERT_NE(table.find("/index.html"), nullptr);
  EXPECT_EQ(*table.find("/index.html"), 20);
  // Every other key lands in one of the two slots too, and must still miss.
  for (const char* key : {"index.html", "/INDEX.HTML", "/", "", "/index.htm", "/index.html/", "//index.html",
                          "/%69ndex.html", "/pos"}) {
    EXPECT_EQ(table.find(key), nullptr) << key;
  }
}

}  // namespace
