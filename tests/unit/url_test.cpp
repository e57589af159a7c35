// The URL parser's entry points beyond plain parsing (state overrides, host pieces, setters,
// origin, path) and its behaviour on hostile input.
#include "base/url.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using uvanto::url::ParseState;
using uvanto::url::Url;

Url must_parse(const std::string& text) {
  auto url = uvanto::url::parse(text);
  if (!url) ADD_FAILURE() << "could not parse " << text;
  return url.value_or(Url{});
}

// ---- state overrides, as the URL pattern canonicalisers drive them --------------------------------

struct OverrideCase {
  const char* start;   // the URL the override runs on
  ParseState state;
  const char* input;
  bool ok;             // what basic_parse returns
  const char* href;    // the URL afterwards
};

void PrintTo(const OverrideCase& c, std::ostream* os) {
  *os << c.start << " <- " << testing::PrintToString(std::string(c.input));
}

class StateOverride : public testing::TestWithParam<OverrideCase> {};

TEST_P(StateOverride, UpdatesTheRecordInPlace) {
  const OverrideCase& c = GetParam();
  Url url = must_parse(c.start);
  if (c.state == ParseState::PathStart) url.path.clear();  // as the pattern canonicaliser does
  EXPECT_EQ(uvanto::url::basic_parse(c.input, nullptr, url, c.state), c.ok);
  EXPECT_EQ(url.href(), c.href);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StateOverride,
    testing::Values(
        // Scheme: a default port is dropped when the new scheme has it; special and non-special
        // schemes do not trade places; a scheme that starts with a digit fails.
        OverrideCase{"http://h:443/", ParseState::SchemeStart, "https:", true, "https://h/"},
        OverrideCase{"http://h/", ParseState::SchemeStart, "sc:", true, "http://h/"},
        OverrideCase{"sc://h/", ParseState::SchemeStart, "http:", true, "sc://h/"},
        OverrideCase{"http://u@h/", ParseState::SchemeStart, "file:", true, "http://u@h/"},
        OverrideCase{"http://h/", ParseState::SchemeStart, "1http:", false, "http://h/"},
        OverrideCase{"http://h/", ParseState::SchemeStart, "ht tp:", false, "http://h/"},
        // Hostname refuses a port; host takes it.
        OverrideCase{"http://h/p", ParseState::Hostname, "example.com:8080", false, "http://h/p"},
        OverrideCase{"http://h/p", ParseState::Host, "Example.COM:8080", true, "http://example.com:8080/p"},
        OverrideCase{"http://h/p", ParseState::Hostname, "a b", false, "http://h/p"},
        OverrideCase{"http://h/p", ParseState::Hostname, "", false, "http://h/p"},
        OverrideCase{"sc://u@h/p", ParseState::Hostname, "", false, "sc://u@h/p"},
        OverrideCase{"sc://h/p", ParseState::Hostname, "", true, "sc:///p"},
        OverrideCase{"file://h/p", ParseState::Hostname, "localhost", true, "file:///p"},
        OverrideCase{"http://h/p", ParseState::Hostname, "x/y", true, "http://x/p"},
        // Port: digits up to the first other character; the default port becomes null.
        OverrideCase{"http://h/", ParseState::Port, "8080", true, "http://h:8080/"},
        OverrideCase{"http://h:1/", ParseState::Port, "80", true, "http://h/"},
        OverrideCase{"http://h/", ParseState::Port, "12ab", true, "http://h:12/"},
        OverrideCase{"http://h/", ParseState::Port, "65536", false, "http://h/"},
        OverrideCase{"http://h/", ParseState::Port, "ab", false, "http://h/"},
        OverrideCase{"http://h/", ParseState::Port, "", false, "http://h/"},
        // Path start: the path is added to (the pattern code clears it first), with normalisation.
        OverrideCase{"http://h", ParseState::PathStart, "/a/./b/../c d", true, "http://h/a/c%20d"},
        OverrideCase{"http://h", ParseState::PathStart, "x?y#z", true, "http://h/x%3Fy%23z"},
        OverrideCase{"sc:/", ParseState::PathStart, "", true, "sc:/"},
        OverrideCase{"sc:/", ParseState::PathStart, "//x", true, "sc:/.//x"},
        // Query and fragment: the override state encodes what would otherwise end the component.
        OverrideCase{"http://h/", ParseState::Query, "a b#c'", true, "http://h/?a%20b%23c%27"},
        OverrideCase{"sc://h/", ParseState::Query, "a'b", true, "sc://h/?a'b"},
        OverrideCase{"http://h/", ParseState::Fragment, "a b`#", true, "http://h/#a%20b%60#"}));

TEST(StateOverride, OpaquePathStopsAtQueryAndFragment) {
  Url url;
  url.scheme = "sc";
  url.has_opaque_path = true;
  url.path.assign(1, std::string());
  EXPECT_TRUE(uvanto::url::basic_parse("a b\x01?q", nullptr, url, ParseState::OpaquePath));
  EXPECT_EQ(url.pathname(), "a b%01");
  EXPECT_EQ(url.query, std::optional<std::string>("q"));
}

// ---- hosts ---------------------------------------------------------------------------------------

struct HostCase {
  const char* input;
  bool opaque;
  std::optional<std::string> expected;
};

void PrintTo(const HostCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.input)) << (c.opaque ? " (opaque)" : "");
}

class HostParser : public testing::TestWithParam<HostCase> {};

TEST_P(HostParser, GivesSerializedHostOrFailure) {
  const HostCase& c = GetParam();
  EXPECT_EQ(uvanto::url::parse_host(c.input, c.opaque), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostParser,
    testing::Values(HostCase{"EXAMPLE.com", false, "example.com"},
                    HostCase{"ex%41mple.com", false, "example.com"},
                    HostCase{"b\xC3\xBC" "cher.de", false, "xn--bcher-kva.de"},
                    HostCase{"%FF.com", false, std::nullopt},            // decodes to invalid UTF-8
                    HostCase{"a%00b", false, std::nullopt},
                    HostCase{"a%25b", false, std::nullopt},
                    HostCase{"", false, std::nullopt},
                    HostCase{"0x7F.1", false, "127.0.0.1"},
                    HostCase{"4294967295", false, "255.255.255.255"},
                    HostCase{"4294967296", false, std::nullopt},
                    HostCase{"1.2.3.4.5", false, std::nullopt},
                    HostCase{"99999999999999999999999999999999999999", false, std::nullopt},
                    HostCase{"0x", false, "0.0.0.0"},
                    HostCase{"1.09", false, std::nullopt},
                    HostCase{"foo.09.bar", false, "foo.09.bar"},
                    HostCase{"[::1]", false, "[::1]"},
                    HostCase{"[1:0:0:0:0:0:0:0]", false, "[1::]"},
                    HostCase{"[0:0:1:0:0:0:1:0]", false, "[0:0:1::1:0]"},
                    HostCase{"[::ffff:192.168.0.1]", false, "[::ffff:c0a8:1]"},
                    HostCase{"[1:2:3:4:5:6:7:8:9]", false, std::nullopt},
                    HostCase{"[::1", false, std::nullopt},
                    HostCase{"[::1.2.3]", false, std::nullopt},
                    HostCase{"[", true, std::nullopt},
                    HostCase{"a b", true, std::nullopt},
                    HostCase{"A%zz\xC3\xA9", true, "A%zz%C3%A9"},
                    HostCase{"", true, ""}));

struct DomainCase {
  const char* input;
  bool strict;
  std::optional<std::string> expected;
};

void PrintTo(const DomainCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.input)) << (c.strict ? " (strict)" : "");
}

class DomainToAscii : public testing::TestWithParam<DomainCase> {};

TEST_P(DomainToAscii, AppliesTheRulesOfItsMode) {
  const DomainCase& c = GetParam();
  EXPECT_EQ(uvanto::url::domain_to_ascii(c.input, c.strict), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DomainToAscii,
    testing::Values(DomainCase{"Example.COM", false, "example.com"},
                    DomainCase{"Example.COM", true, "example.com"},
                    DomainCase{"a_b.com", false, "a_b.com"},
                    DomainCase{"a_b.com", true, std::nullopt},
                    DomainCase{"-ab.com", false, "-ab.com"},
                    DomainCase{"-ab.com", true, std::nullopt},
                    DomainCase{"ab--c.com", true, std::nullopt},
                    DomainCase{"a..b", false, "a..b"},
                    DomainCase{"a..b", true, std::nullopt},
                    DomainCase{"xn--zca.com", true, "xn--zca.com"},
                    DomainCase{"\xC3\x9F-.de", false, "xn----pfa.de"},  // trailing hyphen, not checked
                    DomainCase{"\xC3\x9F-.de", true, std::nullopt},
                    DomainCase{"ab--c.\xC3\x9F", false, "ab--c.xn--zca"},
                    // Hyphens in the third and fourth place next to a right-to-left label.
                    DomainCase{"ab--c.\xD9\x85\xD8\xAB\xD8\xA7\xD9\x84", false, "ab--c.xn--mgbh0fb"},
                    DomainCase{"-x.\xD7\x90", false, std::nullopt},     // bidi rules reach the "-x" label
                    DomainCase{"1ab--c.\xD7\x90", false, std::nullopt},  // and a label starting with a digit
                    // U+FEFF is ignored by the mapping; it is no right-to-left character.
                    DomainCase{"a\xEF\xBB\xBF" "b--cd.com", false, "ab--cd.com"},
                    // A label that is only too long once encoded: lengths are not checked here.
                    DomainCase{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xC3\xA9"
                               "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com",
                               false,
                               "xn--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-5rf.com"},
                    DomainCase{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xC3\xA9"
                               "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com",
                               true, std::nullopt},
                    // ASCII outside letters, digits and hyphens is kept (the STD3 rules are off) ...
                    DomainCase{"a=\xC3\xA9", false, "xn--a=-cja"},
                    DomainCase{"a=\xC3\xA9", true, std::nullopt},
                    // ... unless it is a forbidden domain code point, which the encoding keeps as it is.
                    DomainCase{"a<\xC3\xA9", false, std::nullopt},
                    // Symbols and emoji are valid under the compatibility mapping (IDNA2008 refuses them).
                    DomainCase{"\xE2\x98\x95.example", false, "xn--53h.example"},
                    DomainCase{"\xF0\x9F\xAB\xA0.example", false, "xn--129h.example"},  // U+1FAE0, Unicode 14
                    // Entries of the mapping table that changed after the library's Unicode 15.0: the
                    // ends of a mapped range, an ignored character, capital sharp s.
                    DomainCase{"\xE1\x83\x85.com", false, "xn--tlj.com"},     // U+10C5 to U+2D25
                    DomainCase{"A\xE1\x82\xA0.com", false, "xn--a-9us.com"},  // U+10A0 to U+2D00
                    DomainCase{"a\xE3\x85\xA4" "b.com", false, "ab.com"},     // U+3164 is ignored
                    DomainCase{"\xE1\xBA\x9E.com", true, "xn--zca.com"},
                    DomainCase{"\xE2\x84\x80", false, std::nullopt},    // maps to "a/c"
                    DomainCase{"a\xE3\x80\x82" "b", false, "a.b"},      // ideographic full stop
                    DomainCase{"\xC3", false, std::nullopt},            // invalid UTF-8
                    DomainCase{"", false, std::nullopt}));

TEST(DomainToAscii, StrictModeLimitsLengths) {
  const std::string label63(63, 'a');
  EXPECT_EQ(uvanto::url::domain_to_ascii(label63 + ".com", true), label63 + ".com");
  EXPECT_EQ(uvanto::url::domain_to_ascii(label63 + "a.com", true), std::nullopt);
  EXPECT_EQ(uvanto::url::domain_to_ascii(label63 + "a.com", false), label63 + "a.com");
  // 253 characters at most, not counting the dot of an empty last label.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  EXPECT_EQ(uvanto::url::domain_to_ascii(name253, true), name253);
  EXPECT_EQ(uvanto::url::domain_to_ascii(name253 + ".", true), name253 + ".");
  EXPECT_EQ(uvanto::url::domain_to_ascii(name253 + "b", true), std::nullopt);
  EXPECT_EQ(uvanto::url::domain_to_ascii(".", true), std::nullopt);
}

TEST(DomainToAscii, GivesTheSameResultsOnManyThreadsAtOnce) {
  // The first conversions of the process race to set up the shared IDNA state.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example"},
      {"\xE2\x98\x95.example", "xn--53h.example"},
      {"\xD9\x85\xD8\xAB\xD8\xA7\xD9\x84.example", "xn--mgbh0fb.example"},
  };
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&names, &count = mismatches[t]] {
      for (int round = 0; round < 200; ++round) {
        for (const auto& [input, expected] : names) {
          if (uvanto::url::domain_to_ascii(input, false) != expected) ++count;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int count : mismatches) EXPECT_EQ(count, 0);
}

// ---- serializer pieces, origin, setters -----------------------------------------------------------

TEST(UrlRecord, ComponentGettersAndHref) {
  Url url = must_parse("HTTPS://us%65r:p@ss@Example.COM:8443/a/./b/../c%2f?q=1 2#frag ment");
  EXPECT_EQ(url.protocol(), "https:");
  EXPECT_EQ(url.username, "us%65r");
  EXPECT_EQ(url.password, "p%40ss");
  EXPECT_EQ(url.hostname(), "example.com");
  EXPECT_EQ(url.port_text(), "8443");
  EXPECT_EQ(url.pathname(), "/a/c%2f");
  EXPECT_EQ(url.search(), "?q=1%202");
  EXPECT_EQ(url.hash(), "#frag%20ment");
  EXPECT_EQ(url.href(), "https://us%65r:p%40ss@example.com:8443/a/c%2f?q=1%202#frag%20ment");
  EXPECT_EQ(url.href(true), "https://us%65r:p%40ss@example.com:8443/a/c%2f?q=1%202");
  EXPECT_TRUE(url.is_special());
  EXPECT_TRUE(url.includes_credentials());
}

TEST(UrlRecord, EmptyQueryAndFragmentShowInHrefButNotInGetters) {
  Url url = must_parse("http://h/p?#");
  EXPECT_EQ(url.href(), "http://h/p?#");
  EXPECT_EQ(url.search(), "");
  EXPECT_EQ(url.hash(), "");
}

TEST(UrlRecord, PathThatLooksLikeAHostKeepsItsMarker) {
  Url url = must_parse("web+demo:/.//not-a-host/");
  EXPECT_EQ(url.href(), "web+demo:/.//not-a-host/");
  EXPECT_EQ(url.pathname(), "//not-a-host/");
  EXPECT_EQ(must_parse(url.href()).href(), url.href());
}

struct OriginCase {
  const char* input;
  const char* origin;
};

void PrintTo(const OriginCase& c, std::ostream* os) { *os << c.input; }

class Origin : public testing::TestWithParam<OriginCase> {};

TEST_P(Origin, Serializes) { EXPECT_EQ(must_parse(GetParam().input).origin(), GetParam().origin); }

INSTANTIATE_TEST_SUITE_P(Cases, Origin,
                         testing::Values(OriginCase{"https://EXAMPLE.com:443/x?y#z", "https://example.com"},
                                         OriginCase{"http://u:p@[::1]:8080/", "http://[::1]:8080"},
                                         OriginCase{"wss://h:444", "wss://h:444"},
                                         OriginCase{"blob:https://a.com:8080/uuid", "https://a.com:8080"},
                                         OriginCase{"blob:ftp://a.com/uuid", "null"},
                                         OriginCase{"file:///etc/passwd", "null"},
                                         OriginCase{"tavolix://localhost/index.html", "null"},
                                         OriginCase{"data:text/plain,x", "null"}));

TEST(UrlPath, IsThePathWithEscapesAsTheyStand) {
  EXPECT_EQ(uvanto::url::url_path(must_parse("https://h/a%20b/%2e%2E/c?q#f")), "/c");
  EXPECT_EQ(uvanto::url::url_path(must_parse("https://h/caixa/%C3%A7?x=1")), "/caixa/%C3%A7");
  EXPECT_EQ(uvanto::url::url_path(must_parse("https://h")), "/");
  EXPECT_EQ(uvanto::url::url_path(must_parse("mailto:a@b?subject=x")), "a@b");
}

TEST(Setters, PercentEncodeUserinfo) {
  Url url = must_parse("https://h/");
  uvanto::url::set_username(url, "a b:c@\xC3\xA9");
  uvanto::url::set_password(url, "p/w");
  EXPECT_EQ(url.href(), "https://a%20b%3Ac%40%C3%A9:p%2Fw@h/");
  uvanto::url::set_username(url, "");
  uvanto::url::set_password(url, "");
  EXPECT_EQ(url.href(), "https://h/");
}

TEST(SpecialScheme, TableOfDefaultPorts) {
  EXPECT_EQ(uvanto::url::default_port("http"), 80);
  EXPECT_EQ(uvanto::url::default_port("https"), 443);
  EXPECT_EQ(uvanto::url::default_port("ws"), 80);
  EXPECT_EQ(uvanto::url::default_port("wss"), 443);
  EXPECT_EQ(uvanto::url::default_port("ftp"), 21);
  EXPECT_EQ(uvanto::url::default_port("file"), std::nullopt);
  EXPECT_EQ(uvanto::url::default_port("HTTP"), std::nullopt);
  EXPECT_TRUE(uvanto::url::is_special_scheme("file"));
  EXPECT_FALSE(uvanto::url::is_special_scheme("tavolix"));
  EXPECT_FALSE(uvanto::url::is_special_scheme("https2"));
}

// ---- bad input ------------------------------------------------------------------------------------

TEST(BadInput, InvalidUtf8IsRefusedWherever) {
  for (const char* text : {"https://h/\xFF", "https://h\xC3/", "https://h/?\xED\xA0\x80", "\xC0\xAFhttps://h/",
                           "sc:\xF5\x80\x80\x80", "https://h/#\xE2\x82"}) {
    EXPECT_FALSE(uvanto::url::parse(text).has_value()) << text;
  }
  auto error = uvanto::url::parse_or_error("https://h/\xFF");
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error().message, "invalid URL: the text is not valid UTF-8");
}

TEST(BadInput, FailureMessagesNameTheCause) {
  EXPECT_EQ(uvanto::url::parse_or_error("/relative").error().message, "invalid URL: relative URL without a base");
  EXPECT_EQ(uvanto::url::parse_or_error("https://h:99999/").error().message, "invalid URL: invalid port number");
  EXPECT_EQ(uvanto::url::parse_or_error("https://a b/").error().message, "invalid URL: invalid host");
  EXPECT_EQ(uvanto::url::parse_or_error("https://u@/").error().message, "invalid URL: empty host");
  auto ok = uvanto::url::parse_or_error("https://h/");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->href(), "https://h/");
}

TEST(BadInput, HugeComponentsParseOrFailCleanly) {
  const std::string long_path(1 << 20, 'a');
  auto url = uvanto::url::parse("https://h/" + long_path + "?" + long_path);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->pathname().size(), long_path.size() + 1);

  // A port of many digits, leading zeros or not.
  EXPECT_EQ(must_parse("http://h:" + std::string(1000, '0') + "80/").port, std::nullopt);
  EXPECT_FALSE(uvanto::url::parse("http://h:" + std::string(1000, '9') + "/").has_value());
  // Numbers far beyond 32 bits in a host.
  EXPECT_FALSE(uvanto::url::parse("http://" + std::string(5000, '9') + "/").has_value());
  EXPECT_FALSE(uvanto::url::parse("http://0x" + std::string(5000, 'f') + "/").has_value());
  // Very many segments that climb above the root.
  std::string climbing = "http://h";
  for (int i = 0; i < 20000; ++i) climbing += "/..";
  EXPECT_EQ(must_parse(climbing + "/x").pathname(), "/x");
  // A huge international label full of hyphens and distinct characters (the slow case for the
  // label-by-label encoding) is refused, not ground through.
  std::string label;
  for (char32_t cp = 0x4E00; cp < 0x4E00 + 20000; ++cp) {
    label += static_cast<char>(0xE0 | (cp >> 12));
    label += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    label += static_cast<char>(0x80 | (cp & 0x3F));
    label += '-';
  }
  EXPECT_FALSE(uvanto::url::parse("https://a" + label + ".com/").has_value());
  // A long IPv6 literal.
  EXPECT_FALSE(uvanto::url::parse("http://[" + std::string(10000, ':') + "]/").has_value());
}

// Random text from the characters that steer the parser must never crash it, and whatever parses
// must serialize to a URL that parses back to the same serialization.
TEST(BadInput, RandomInputParsesToStableSerializations) {
  const std::string alphabet = std::string("aZ09:/\\?#@[]%.-+ \t\x01\x7F|^'\"<>`{}") + "2eE" + "\xC3\xA9" +
                               std::string(1, '\0');
  std::mt19937 rng(20251217);
  std::uniform_int_distribution<std::size_t> length(0, 24);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  const std::vector<std::string> prefixes = {"", "http://", "https://h", "file:", "file://", "sc:", "sc://", "//", "/"};
  const Url base = must_parse("https://user:pw@base.example:8443/dir/file?q#f");
  int parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = prefixes[static_cast<std::size_t>(i) % prefixes.size()];
    const std::size_t n = length(rng);
    for (std::size_t k = 0; k < n; ++k) text += alphabet[pick(rng)];
    for (const Url* b : {static_cast<const Url*>(nullptr), &base}) {
      auto url = uvanto::url::parse(text, b);
      if (!url) continue;
      ++parsed;
      const std::string href = url->href();
      auto again = uvanto::url::parse(href);
      ASSERT_TRUE(again.has_value()) << "input " << testing::PrintToString(text) << " gave " << href;
      EXPECT_EQ(again->href(), href) << "input " << testing::PrintToString(text);
    }
  }
  EXPECT_GT(parsed, 1000);  // the generator must reach the successful paths, not only failures
}

TEST(BadInput, RandomBytesNeverCrash) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 20000; ++i) {
    std::string text = i % 2 ? "https://" : "sc:";
    for (int k = 0; k < 16; ++k) text += static_cast<char>(byte(rng));
    auto url = uvanto::url::parse(text);
    if (!url) continue;
    auto again = uvanto::url::parse(url->href());
    ASSERT_TRUE(again.has_value()) << url->href();
    EXPECT_EQ(again->href(), url->href());
  }
}

}  // namespace
