/*
 * Checks how uvanto::SemVer reads, prints and orders versions. Tests turn text into values with
 * parse_ok, then look at the fields, the printed text, or the sign of compare_precedence. Expected
 * refusals call SemVer::parse directly, because parse_ok counts a refusal as a test failure. The
 * tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "uvanto/semver.hpp"

namespace {

using uvanto::SemVer;

// A std::strong_ordering does not convert to int. As -1, 0 or 1 it fits in a table, and negating
// it gives the result expected for swapped operands.
int sign(std::strong_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

// A refused text records a failure and yields a default SemVer, so the calling test runs on and
// its later checks may fail as well.
SemVer parse_ok(std::string_view text) {
  auto parsed = SemVer::parse(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error().message);
  return parsed.ok() ? parsed.value() : SemVer{};
}

// Keeps the identifiers as written, so "001" must come back with its zeros.
std::vector<std::string> texts(const std::vector<uvanto::SemVerIdentifier>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) out.push_back(id.text);
  return out;
}

TEST(SemVer, ThePackageVersionParsesToItsParts) {
  const SemVer v = parse_ok("0.3.3");
  EXPECT_EQ(v.major, 0u);
  EXPECT_EQ(v.minor, 3u);
  EXPECT_EQ(v.patch, 3u);
  EXPECT_TRUE(v.pre_release.empty());
  EXPECT_TRUE(v.build.empty());
  EXPECT_EQ(v.to_string(), "0.3.3");
}

TEST(SemVer, ParsesPreReleaseAndBuildParts) {
  struct Case {
    std::string text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre, build;
  };
  // Only the first hyphen opens the pre-release part: "x-y-z.--" splits at the dot into "x-y-z"
  // and "--". The last row is 2^64 - 1, the largest major that fits the field.
  const Case cases[] = {
      {"1.2.3-alpha", 1, 2, 3, {"alpha"}, {}},
      {"1.2.3-alpha.1", 1, 2, 3, {"alpha", "1"}, {}},
      {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
      {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
      {"1.0.0+20130313144700", 1, 0, 0, {}, {"20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}},
      {"1.0.0+001", 1, 0, 0, {}, {"001"}},  // leading zeros are allowed in build metadata
      {"18446744073709551615.0.0", 18446744073709551615ULL, 0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const SemVer v = parse_ok(c.text);
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.patch, c.patch);
    EXPECT_EQ(texts(v.pre_release), c.pre);
    EXPECT_EQ(texts(v.build), c.build);
    EXPECT_EQ(v.to_string(), c.text);  // the text form gives the same text back
  }
}

TEST(SemVer, RefusesWhatIsNotASemanticVersion) {
  // 18446744073709551616 is 2^64, one past the largest major accepted above. "0.3.3-01" fails for
  // its leading zero, which build metadata may have.
  const char* bad[] = {
      "",         "0.3",       "0.3.",      "0.3.3.1",      "v0.3.3",      " 0.3.3",    "0.3.3 ",
      "01.3.3",   "0.03.3",    "0.3.03",    "0.3.3-",       "0.3.3+",      "0.3.3-01",  "0.3.3-a..b",
      "0.3.3-a_b", "0.3.3+a+b", "a.b.c",    "0.3.x",        "18446744073709551616.0.0", "-1.0.0", "0.3.3-beta+",
  };
  for (const char* text : bad) {
    auto parsed = SemVer::parse(text);
    EXPECT_FALSE(parsed.ok()) << "accepted \"" << text << "\"";
    if (!parsed.ok()) {
      EXPECT_FALSE(parsed.error().message.empty()) << text;
    }
  }
}

TEST(SemVer, ErrorTextSaysWhatWentWrong) {
  auto parsed = SemVer::parse("0.3");
  // Stops the test here on an accepted text, since the lines below read error().
  ASSERT_FALSE(parsed.ok());
  EXPECT_NE(parsed.error().message.find("\"0.3\""), std::string::npos) << parsed.error().message;
  EXPECT_NE(parsed.error().message.find("minor"), std::string::npos) << parsed.error().message;
}

TEST(SemVer, PrecedenceAgainstTheRunningVersion) {
  const SemVer running = parse_ok("0.3.3");
  struct Case {
    const char* offered;
    int expected;  // sign of compare(offered, running)
  };
  // Parts compare as numbers: 0.3.10 is above 0.3.3, though "1" sorts before "3" as text.
  // 1.0.0-alpha wins on its major before its pre-release counts.
  const Case cases[] = {
      {"0.3.4", 1},  {"0.3.3", 0},         {"0.3.3-beta.1", -1}, {"0.3.3-rc.9", -1}, {"0.3.2", -1},
      {"0.4.0", 1},  {"1.0.0-alpha", 1},   {"0.3.3+build.7", 0}, {"0.3.10", 1},      {"0.10.0", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(uvanto::compare_precedence(parse_ok(c.offered), running)), c.expected) << c.offered;
    EXPECT_EQ(sign(uvanto::compare_precedence(running, parse_ok(c.offered))), -c.expected) << c.offered;
  }
}

TEST(SemVer, PreReleaseOrderFollowsTheStandardsChain) {
  // Each is lower than the next.
  const char* chain[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0"};
  for (std::size_t i = 0; i < std::size(chain); ++i) {
    // Covers every pair in both directions, and each version against itself, so an order that
    // holds only between neighbours fails.
    for (std::size_t j = 0; j < std::size(chain); ++j) {
      const int expected = i < j ? -1 : i > j ? 1 : 0;
      EXPECT_EQ(sign(uvanto::compare_precedence(parse_ok(chain[i]), parse_ok(chain[j]))), expected)
          << chain[i] << " vs " << chain[j];
    }
  }
}

TEST(SemVer, NumericIdentifiersCompareByValueEvenBeyond64Bits) {
  auto lower = [](const char* a, const char* b) { return sign(uvanto::compare_precedence(parse_ok(a), parse_ok(b))) < 0; };
  EXPECT_TRUE(lower("1.0.0-9", "1.0.0-10"));
  // Both numbers exceed 64 bits, and plain text order would put the 9s last. The swapped check
  // below catches a comparison that answers "lower" both ways.
  EXPECT_TRUE(lower("1.0.0-99999999999999999999", "1.0.0-100000000000000000000"));
  EXPECT_FALSE(lower("1.0.0-100000000000000000000", "1.0.0-99999999999999999999"));
  EXPECT_TRUE(lower("1.0.0-999", "1.0.0-a"));  // numeric < text
  EXPECT_TRUE(lower("1.0.0-B", "1.0.0-a"));    // ASCII order
}

TEST(SemVer, EqualityIncludesBuildMetadataButPrecedenceDoesNot) {
  const SemVer a = parse_ok("0.3.3+a");
  const SemVer b = parse_ok("0.3.3+b");
  // Unequal versions can therefore rank the same, so == cannot stand in for a precedence check.
  EXPECT_NE(a, b);
  EXPECT_EQ(uvanto::compare_precedence(a, b), std::strong_ordering::equal);
  EXPECT_EQ(parse_ok("0.3.3"), parse_ok("0.3.3"));
}

}  // namespace
