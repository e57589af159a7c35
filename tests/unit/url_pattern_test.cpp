// URL patterns as the permission grant uses them (the six origins, the filling of open components,
// the decisions on caller addresses), the errors for refused patterns, the matcher's group values,
// custom groups as ECMAScript regular expressions, and robustness against hostile patterns and
// addresses.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/url.hpp"
#include "base/url_pattern.hpp"
#include "base/url_pattern_internal.hpp"

namespace {

using uvanto::urlpattern::Init;
using uvanto::urlpattern::Options;
using uvanto::urlpattern::UrlPattern;
namespace url = uvanto::url;
namespace detail = uvanto::urlpattern::detail;

UrlPattern origin(const std::string& text) {
  auto p = UrlPattern::create_origin_pattern(text);
  EXPECT_TRUE(p.ok()) << text << ": " << (p.ok() ? "" : p.error().message);
  return std::move(p).value();
}

bool admits(const UrlPattern& p, const std::string& address) {
  const auto u = url::parse(address);
  EXPECT_TRUE(u.has_value()) << "test address does not parse: " << address;
  return u && p.test(*u);
}

// ---- The grant's origins -------------------------------------------------------------------

struct Components {
  const char* text;
  const char* protocol;
  const char* hostname;
  const char* port;
};

TEST(GrantOrigins, ComponentsAfterFilling) {
  const Components table[] = {
      {"https://tavolix.pt", "https", "tavolix.pt", ""},
      {"https://*.tavolix.pt", "https", "*.tavolix.pt", ""},
      {"https://tavolix.app", "https", "tavolix.app", ""},
      {"https://*.tavolix.app", "https", "*.tavolix.app", ""},
      {"http://localhost:*", "http", "localhost", "*"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.text);
    const UrlPattern p = origin(row.text);
    EXPECT_EQ(p.protocol(), row.protocol);
    EXPECT_EQ(p.username(), "*");
    EXPECT_EQ(p.password(), "*");
    EXPECT_EQ(p.hostname(), row.hostname);
    EXPECT_EQ(p.port(), row.port);
    EXPECT_EQ(p.pathname(), "*");
    EXPECT_EQ(p.search(), "*");
    EXPECT_EQ(p.hash(), "*");
    EXPECT_FALSE(p.has_regexp_groups());
  }
}

struct Decision {
  const char* address;
  bool d1, d1_sub, d2, d2_sub, loopback;
};

TEST(GrantOrigins, DecisionsOnCallerAddresses) {
  const UrlPattern d1 = origin("https://tavolix.pt");
  const UrlPattern d1_sub = origin("https://*.tavolix.pt");
  const UrlPattern d2 = origin("https://tavolix.app");
  const UrlPattern d2_sub = origin("https://*.tavolix.app");
  const UrlPattern loopback = origin("http://localhost:*");
  const Decision table[] = {
      // The bare domain and its subdomains, as the Origin header gives them.
      {"https://tavolix.pt/", true, false, false, false, false},
      {"https://kds.tavolix.pt/", false, true, false, false, false},
      {"https://a.b.tavolix.pt/", false, true, false, false, false},
      {"https://tavolix.app/", false, false, true, false, false},
      {"https://pos.tavolix.app/", false, false, false, true, false},
      // Look-alike hosts: no dot in front of the domain, or a further label after it.
      {"https://eviltavolix.pt/", false, false, false, false, false},
      {"https://tavolix.pt.evil.com/", false, false, false, false, false},
      {"https://x.tavolix.pt.evil.com/", false, false, false, false, false},
      // Ports: 443 written out is the default port; any other port is a different origin.
      {"https://tavolix.pt:443/", true, false, false, false, false},
      {"https://kds.tavolix.pt:443/", false, true, false, false, false},
      {"https://tavolix.pt:8443/", false, false, false, false, false},
      {"https://kds.tavolix.pt:444/", false, false, false, false, false},
      // Scheme.
      {"http://tavolix.pt/", false, false, false, false, false},
      {"wss://tavolix.pt/", false, false, false, false, false},
      // Loopback: plain HTTP on the name, any port or none; not HTTPS, not an IP address.
      {"http://localhost/", false, false, false, false, true},
      {"http://localhost:1420/", false, false, false, false, true},
      {"http://localhost:80/", false, false, false, false, true},
      {"https://localhost/", false, false, false, false, false},
      {"https://localhost:1420/", false, false, false, false, false},
      {"http://127.0.0.1:1420/", false, false, false, false, false},
      {"http://[::1]:1420/", false, false, false, false, false},
      // Fallback transport: whole document addresses with path, query, fragment, user information.
      {"https://tavolix.pt/kds/kitchen/3?x=1#top", true, false, false, false, false},
      {"https://user:secret@tavolix.pt/pos", true, false, false, false, false},
      {"https://user@kds.tavolix.pt/a/b/", false, true, false, false, false},
      {"http://localhost:5173/station/bar?debug#x", false, false, false, false, true},
      // Letter case of a host never matters: the URL parser lowercases it.
      {"https://TAVOLIX.PT/", true, false, false, false, false},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.address);
    EXPECT_EQ(admits(d1, row.address), row.d1);
    EXPECT_EQ(admits(d1_sub, row.address), row.d1_sub);
    EXPECT_EQ(admits(d2, row.address), row.d2);
    EXPECT_EQ(admits(d2_sub, row.address), row.d2_sub);
    EXPECT_EQ(admits(loopback, row.address), row.loopback);
  }
}

TEST(GrantOrigins, TestAndExecAgreeOnGroups) {
  const UrlPattern p = origin("https://*.tavolix.pt");
  const auto u = url::parse("https://a.b.tavolix.pt/kds/kitchen?x#y");
  ASSERT_TRUE(u);
  const auto r = p.exec(*u);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->hostname.groups.at("0"), "a.b");
  EXPECT_EQ(r->pathname.input, "/kds/kitchen");
  EXPECT_EQ(r->pathname.groups.at("0"), "/kds/kitchen");
  EXPECT_EQ(r->search.input, "x");
  EXPECT_EQ(r->hash.input, "y");
  EXPECT_EQ(r->port.input, "");
  ASSERT_EQ(r->inputs.size(), 1u);
  EXPECT_EQ(std::get<std::string>(r->inputs[0]), "https://a.b.tavolix.pt/kds/kitchen?x#y");
}

// ---- Filling of open components ------------------------------------------------------------

struct Filling {
  const char* text;
  const char* pathname;
  const char* search;
  const char* hash;
  // What the plain constructor gives for the same text.
  const char* plain_pathname;
  const char* plain_search;
  const char* plain_hash;
};

TEST(OriginFilling, OpenComponentsBecomeWildcards) {
  const Filling table[] = {
      {"https://tavolix.pt", "*", "*", "*", "*", "*", "*"},
      {"https://tavolix.pt/", "*", "*", "*", "/", "*", "*"},
      {"https://tavolix.pt/?#", "*", "*", "*", "/", "", ""},
      {"https://tavolix.pt?#", "*", "*", "*", "/", "", ""},
      {"https://tavolix.pt#", "*", "*", "*", "/", "", ""},
      // Written components stay as they are.
      {"https://tavolix.pt/pos", "/pos", "*", "*", "/pos", "*", "*"},
      {"https://tavolix.pt/pos?x=1", "/pos", "x=1", "*", "/pos", "x=1", "*"},
      {"https://tavolix.pt/pos#top", "/pos", "*", "top", "/pos", "", "top"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.text);
    const UrlPattern filled = origin(row.text);
    EXPECT_EQ(filled.pathname(), row.pathname);
    EXPECT_EQ(filled.search(), row.search);
    EXPECT_EQ(filled.hash(), row.hash);
    const auto plain = UrlPattern::create(row.text);
    ASSERT_TRUE(plain.ok()) << plain.error().message;
    EXPECT_EQ(plain->pathname(), row.plain_pathname);
    EXPECT_EQ(plain->search(), row.plain_search);
    EXPECT_EQ(plain->hash(), row.plain_hash);
  }
}

TEST(OriginFilling, SlashOnlyPathAdmitsEveryPathWhileAWrittenPathLimits) {
  const UrlPattern open = origin("https://tavolix.pt/");
  EXPECT_TRUE(admits(open, "https://tavolix.pt/"));
  EXPECT_TRUE(admits(open, "https://tavolix.pt/kds/bar?x#y"));
  const UrlPattern pos = origin("https://tavolix.pt/pos");
  EXPECT_TRUE(admits(pos, "https://tavolix.pt/pos?any#thing"));
  EXPECT_FALSE(admits(pos, "https://tavolix.pt/pos/1"));
  EXPECT_FALSE(admits(pos, "https://tavolix.pt/"));
}

TEST(ConstructorString, SplitsTheGrantTexts) {
  const auto r = UrlPattern::parse_constructor_string("http://localhost:*");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->protocol, "http");
  EXPECT_EQ(r->hostname, "localhost");
  EXPECT_EQ(r->port, "*");
  EXPECT_FALSE(r->pathname.has_value());
  EXPECT_FALSE(r->search.has_value());
  EXPECT_FALSE(r->hash.has_value());
  EXPECT_FALSE(r->username.has_value());

  const auto sub = UrlPattern::parse_constructor_string("https://*.tavolix.pt");
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ(sub->hostname, "*.tavolix.pt");
  EXPECT_EQ(sub->port, "");  // a hostname without a port means the default port
}

// ---- Refused patterns ----------------------------------------------------------------------

TEST(Refused, PatternsTheStandardRejects) {
  const char* table[] = {
      "tavolix.pt",                        // relative, and no base URL
      "/pos",                              // relative, and no base URL
      "",                                  // nothing at all
      "https://tavolix.pt/(",              // unclosed group
      "https://tavolix.pt/(?x)",           // a group may not begin with "?"
      "https://tavolix.pt/:",              // a name with no characters
      "https://tavolix.pt/:a/:a",          // the same name twice
      "https://tavolix.pt/{abc",           // unclosed brace
      "https://tavolix.pt/\\",             // a trailing backslash
      "https://tavolix.pt/(\\m)",          // an escape JavaScript refuses
      "https://tavolix.pt/([a-z)",         // an unclosed class
      "https://tavolix.pt/(a{)",           // a lone brace in a custom group
      "https://tavolix.pt:99999",          // port out of range
      "https://tavolix.pt:-1",             // port that does not start with a digit
      "https://ta volix.pt",               // space in a host name
      "https://[::1",                      // unclosed IPv6 address
      "https://[:1g::]",                   // not a hex digit in IPv6
      "ht~tp://tavolix.pt",                // not a scheme
      "https://tavolix.pt/\xff",           // not UTF-8
  };
  for (const char* text : table) {
    SCOPED_TRACE(text);
    const auto plain = UrlPattern::create(text);
    EXPECT_FALSE(plain.ok());
    const auto filled = UrlPattern::create_origin_pattern(text);
    ASSERT_FALSE(filled.ok());
    EXPECT_FALSE(filled.error().message.empty());
  }
}

TEST(Refused, RelativePatternWithABaseIsAccepted) {
  const auto p = UrlPattern::create("/pos/*", std::string_view("https://tavolix.pt/kds"));
  ASSERT_TRUE(p.ok()) << p.error().message;
  EXPECT_EQ(p->hostname(), "tavolix.pt");
  EXPECT_EQ(p->pathname(), "/pos/*");
  EXPECT_TRUE(p->test(std::string_view("https://tavolix.pt/pos/1")));
  EXPECT_FALSE(p->test(std::string_view("https://tavolix.app/pos/1")));
  EXPECT_FALSE(UrlPattern::create("/pos", std::string_view("not a url")).ok());
}

// ---- Matching ------------------------------------------------------------------------------

struct GroupCase {
  const char* pathname;
  const char* input;
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;  // empty: no match
  bool matches;
};

TEST(Matching, GroupValuesFollowTheRegularExpressionOrder) {
  const GroupCase table[] = {
      {"/:a/:b", "/x/y", {{"a", "x"}, {"b", "y"}}, true},
      {"/:a/:b", "/x/y/z", {}, false},
      {"/:a-:b", "/x-y-z", {{"a", "x"}, {"b", "y-z"}}, true},           // lazy first group
      {"/*-*", "/a-b-c", {{"0", "a-b"}, {"1", "c"}}, true},             // greedy first wildcard
      {"/:a?", "/", {}, false},
      {"/foo/:a?", "/foo", {{"a", std::nullopt}}, true},                // skipped optional group
      {"/foo/:a?", "/foo/", {}, false},
      {"/foo/:a+", "/foo/x/y/z", {{"a", "x/y/z"}}, true},
      {"/foo/:a*", "/foo", {{"a", std::nullopt}}, true},
      {"/foo/:a*", "/foo/x/y", {{"a", "x/y"}}, true},
      {"/foo/:a+", "/foo", {}, false},
      {"/:a+/end", "/x/y/end", {{"a", "x/y"}}, true},
      {"/{-:a}+", "/-x-y", {{"a", "x-y"}}, true},                        // repeated group with a prefix
      {"/{-:a}+", "/-", {}, false},
      {"/{ab}*c", "/ababc", {}, true},
      {"/{ab}*c", "/abac", {}, false},
      {"/{:a-}?x", "/q-x", {{"a", "q"}}, true},
      {"/(\\d+)/:rest*", "/42/a/b", {{"0", "42"}, {"rest", "a/b"}}, true},  // custom group
      {"/(\\d+)", "/4x", {}, false},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(std::string(row.pathname) + " ~ " + row.input);
    Init init;
    init.pathname = row.pathname;
    const auto p = UrlPattern::create(init);
    ASSERT_TRUE(p.ok()) << p.error().message;
    Init input;
    input.pathname = row.input;
    EXPECT_EQ(p->test(input), row.matches);
    const auto r = p->exec(input);
    ASSERT_EQ(r.has_value(), row.matches);
    if (!r) continue;
    for (const auto& [name, value] : row.groups) {
      ASSERT_TRUE(r->pathname.groups.count(name)) << name;
      EXPECT_EQ(r->pathname.groups.at(name), value) << name;
    }
  }
}

TEST(Matching, IgnoreCaseCoversPathSearchAndHashOnly) {
  const auto p = UrlPattern::create("https://tavolix.pt/Pos/:id\\?Mode=A#Top", std::nullopt, Options{true});
  ASSERT_TRUE(p.ok()) << p.error().message;
  EXPECT_TRUE(p->test(std::string_view("https://tavolix.pt/pOS/7?mode=a#TOP")));
  EXPECT_FALSE(p->test(std::string_view("https://tavolix.pt/pos/7?mode=b#top")));
  const auto strict = UrlPattern::create("https://tavolix.pt/Pos");
  ASSERT_TRUE(strict.ok());
  EXPECT_FALSE(strict->test(std::string_view("https://tavolix.pt/pos")));
  EXPECT_TRUE(strict->test(std::string_view("https://tavolix.pt/Pos")));
}

TEST(Matching, SegmentsStepByCodePointNotByByte) {
  // Inputs of the public API are percent-encoded, so code points beyond ASCII reach the matcher
  // only through its own interface: a lazy group must still take whole characters.
  const auto encode = [](std::string_view s) { return std::string(s); };
  const auto parts = detail::parse_pattern_string(":a:b", detail::kDefaultOptions, encode);
  const auto m = detail::Matcher::compile(parts, detail::kDefaultOptions);
  std::vector<std::optional<std::string>> groups;
  ASSERT_TRUE(m.exec("\xC3\xA9x", groups));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0], "\xC3\xA9");
  EXPECT_EQ(groups[1], "x");
  // "." does not take line terminators (also U+2028), as in JavaScript.
  const auto star = detail::Matcher::compile(
      detail::parse_pattern_string("a*", detail::kDefaultOptions, encode), detail::kDefaultOptions);
  EXPECT_TRUE(star.matches("abc"));
  EXPECT_FALSE(star.matches("ab\nc"));
  EXPECT_FALSE(star.matches("ab\xE2\x80\xA8"));
}

TEST(Matching, NormalisedPatternStrings) {
  struct Row {
    const char* pathname;
    const char* normalised;
  };
  const Row table[] = {
      {"/foo/:bar", "/foo/:bar"},
      {"/foo/([^\\/]+?)", "/foo/([^\\/]+?)"},  // an explicit segment regexp folds into a segment group
      {"/foo/(.*)", "/foo/*"},
      {"/{foo}", "/foo"},
      {"/:a(foo)", "/:a(foo)"},
      {"/caf\xC3\xA9", "/caf%C3%A9"},
      {"/a b", "/a%20b"},
      {"/:name\\x", "{/:name}x"},
  };
  for (const auto& row : table) {
    Init init;
    init.pathname = row.pathname;
    const auto p = UrlPattern::create(init);
    ASSERT_TRUE(p.ok()) << row.pathname << ": " << p.error().message;
    EXPECT_EQ(p->pathname(), row.normalised) << row.pathname;
  }
}

// ---- Custom groups -------------------------------------------------------------------------

// A component with custom groups runs as an ECMAScript regular expression under the "v" flag ("vi"
// when ignoring case). The expected values are what a JavaScript engine gives.
struct RegexpCase {
  const char* source;
  bool ignore_case;
  const char* input;
  bool matches;
  std::vector<std::optional<std::string>> groups;
};

TEST(CustomGroups, MatchAsECMAScriptDoes) {
  const std::string kelvin = "\xE2\x84\xAA";  // U+212A KELVIN SIGN, whose simple case folding is "k"
  const RegexpCase table[] = {
      // Groups inside a repeated atom are reset on every iteration.
      {"^(?:(a)|b)+$", false, "ab", true, {std::nullopt}},
      {"^((a)|b)*$", false, "ab", true, {"b", std::nullopt}},
      // An optional iteration that matches nothing is rejected; a required one is not.
      {"^(x|)?$", false, "", true, {std::nullopt}},
      {"^(a?)?$", false, "", true, {std::nullopt}},
      {"^(x|)+$", false, "", true, {""}},
      // Alternatives and quantifiers are tried in ECMAScript's order.
      {"^(?:a|ab)(c|bcd)(d*)$", false, "abcd", true, {"bcd", ""}},
      {"^(a+?)(a*)$", false, "aaa", true, {"a", "aa"}},
      {"^(a{2,3})(a*)$", false, "aaaaa", true, {"aaa", "aa"}},
      {"^(a{2,3}?)(a*)$", false, "aaaaa", true, {"aa", "aaa"}},
      // A lookaround is atomic, a negative one leaves its groups undefined, and a lookbehind reads
      // backwards, so its backreference is met before the group it names.
      {"^(?=(a+))a*b\\1$", false, "aaab", false, {}},
      {"^(?!(a)b)(a)c$", false, "ac", true, {std::nullopt, "a"}},
      {"^(.*)(?<=(b)\\2)$", false, "abb", true, {"abb", "b"}},
      // A backreference to a group that did not take part matches nothing; names work too.
      {"^(?:(a)|(b))\\1\\2$", false, "aa", true, {"a", std::nullopt}},
      {"^(?<y>a)\\k<y>$", false, "aa", true, {"a"}},
      // Classes of the "v" flag: set operations, strings longest first, Unicode properties.
      {"^([\\d--[5-9]]+)$", false, "01234", true, {"01234"}},
      {"^([\\d--[5-9]]+)$", false, "015", false, {}},
      {"^([\\q{abc|ab|b}]+)$", false, "abcabb", true, {"abcabb"}},
      {"^(\\p{Lu}+)(\\P{Lu}*)$", false, "ABcd", true, {"AB", "cd"}},
      // Ignoring case is simple case folding.
      {"^k$", true, kelvin.c_str(), true, {}},
      {"^(\\w)$", true, kelvin.c_str(), true, {kelvin}},
      {"^(\\w)$", false, kelvin.c_str(), false, {}},
      // Group modifiers switch a flag for part of the expression.
      {"^(?i:a)b$", false, "Ab", true, {}},
      {"^(?i:a)b$", false, "AB", false, {}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(std::string(row.source) + " ~ " + row.input);
    const detail::Regexp re = detail::Regexp::compile(row.source, row.ignore_case);
    std::vector<detail::Span> spans;
    const std::string input = row.input;
    const detail::MatchOutcome outcome = re.match(input, &spans, detail::kMatchSteps);
    ASSERT_EQ(outcome, row.matches ? detail::MatchOutcome::Match : detail::MatchOutcome::NoMatch);
    if (!row.matches) continue;
    ASSERT_EQ(spans.size(), row.groups.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
      std::optional<std::string> value;
      if (spans[i].begin != std::string::npos) value = input.substr(spans[i].begin, spans[i].end - spans[i].begin);
      EXPECT_EQ(value, row.groups[i]) << "group " << i + 1;
    }
  }
}

// An optional custom group that matches nothing is undefined, not "", in a pattern's result.
TEST(CustomGroups, SkippedOptionalGroupIsUndefined) {
  Init init;
  init.search = "(x|)?";
  const auto p = UrlPattern::create(init);
  ASSERT_TRUE(p.ok()) << p.error().message;
  Init input;
  input.search = "";
  auto r = p->exec(input);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->search.groups.at("0"), std::nullopt);
  input.search = "x";
  r = p->exec(input);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->search.groups.at("0"), "x");
}

TEST(CustomGroups, RefusedWhereECMAScriptRefusesThem) {
  const char* table[] = {
      // Stacked quantifiers, and quantifiers with nothing to repeat.
      "/(a*+)", "/(a+*)", "/(a??+)", "/(a{2}{3})", "/(a|*)", "/(^*)", "/((?=a)*)", "/((?<=a)?)",
      // Bounds out of order, however large.
      "/(a{3,2})", "/(a{99999999999999999999,1})",
      // References to groups that do not exist.
      "/(\\9999999999999999999)", "/(\\2)", "/(a\\k<x>)",
      // Escapes out of range or unknown to the "v" flag.
      "/(\\u{110000})", "/(\\x4)", "/(\\c1)", "/(\\08)", "/(\\-)", "/(\\m)",
      // Classes: reversed ranges, bare syntax characters, malformed set operations, negated strings.
      "/([b-a])", "/([a-])", "/([&&a])", "/([a&&&b])", "/([a--b-c])", "/([ab--c])", "/([^\\q{ab}])",
      "/(a{)", "/(a})", "/(a])",
      // Properties ECMAScript does not know, or that cannot be negated.
      "/(\\p{Foo})", "/(\\p{sc=Blis})", "/(\\P{RGI_Emoji})", "/(\\p{latin})",
      // Group names and modifiers.
      "/((?<1a>x))", "/((?<a>x)(?<a>y))", "/((?ii:a))", "/((?-:a))",
  };
  for (const char* pathname : table) {
    SCOPED_TRACE(pathname);
    Init init;
    init.pathname = pathname;
    const auto p = UrlPattern::create(init);
    ASSERT_FALSE(p.ok());
    EXPECT_NE(p.error().message.find("regular expression"), std::string::npos) << p.error().message;
  }
}

TEST(CustomGroups, AcceptedWhereECMAScriptAcceptsThem) {
  const char* table[] = {
      "/(\\+{22222222222222222221})?", "/(a{1,99999999999999999999})", "/([\\q{}])", "/((?<a>x)|(?<a>y))",
      "/([a&&a])", "/(\\p{Script=Latin})", "/(\\p{RGI_Emoji})", "/((?i:a))", "/(\\u{10FFFF})", "/([\\-])",
      "/(\\/)", "/(\\cJ)", "/(\\0)",
  };
  for (const char* pathname : table) {
    Init init;
    init.pathname = pathname;
    const auto p = UrlPattern::create(init);
    EXPECT_TRUE(p.ok()) << pathname << ": " << p.error().message;
  }
}

// Counts past the range of an int are taken as ECMAScript takes them: exactly, never reachable.
TEST(CustomGroups, HugeRepetitionCountsNeverMatch) {
  Init init;
  init.search = "(\\+{22222222222222222221})?";
  const auto p = UrlPattern::create(init);
  ASSERT_TRUE(p.ok()) << p.error().message;
  Init input;
  input.search = "";
  const auto r = p->exec(input);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->search.groups.at("0"), std::nullopt);
  input.search = "+";
  EXPECT_FALSE(p->test(input));
  input.search = std::string(100, '+');
  EXPECT_FALSE(p->test(input));
}

// ---- Hostile input -------------------------------------------------------------------------

TEST(Robustness, HugeAddressesDecideWithoutCrashing) {
  const UrlPattern d1 = origin("https://tavolix.pt");
  const UrlPattern sub = origin("https://*.tavolix.pt");
  const std::string long_path(1'000'000, 'a');
  EXPECT_TRUE(admits(d1, "https://tavolix.pt/" + long_path));
  std::string deep_host;
  for (int i = 0; i < 60; ++i) deep_host += "abcd.";
  EXPECT_TRUE(admits(sub, "https://" + deep_host + "tavolix.pt/"));
  EXPECT_FALSE(admits(sub, "https://" + deep_host + "tavolix.pt.x/"));

  // Repeated groups recurse per repetition: past the depth limit the answer is "no match", not a
  // stack overflow.
  Init repeated;
  repeated.pathname = "/{ab}*c";
  const auto rp = UrlPattern::create(repeated);
  ASSERT_TRUE(rp.ok());
  std::string abs = "/";
  for (int i = 0; i < 200'000; ++i) abs += "ab";
  Init input;
  input.pathname = abs + "c";
  EXPECT_FALSE(rp->test(input));
  input.pathname = "/ababc";
  EXPECT_TRUE(rp->test(input));

  // Custom groups keep their backtracking state on the heap, so a long input is decided like a
  // short one, on either side.
  Init custom;
  custom.pathname = "/(x*)";
  const auto cp = UrlPattern::create(custom);
  ASSERT_TRUE(cp.ok());
  input.pathname = "/" + std::string(100'000, 'x');
  EXPECT_TRUE(cp->test(input));
  input.pathname = "/" + std::string(100'000, 'x') + "y";
  EXPECT_FALSE(cp->test(input));
  input.pathname = "/xxx";
  EXPECT_TRUE(cp->test(input));
}

TEST(Robustness, OversizedPatternsAreRefusedOrBuiltWithoutCrashing) {
  // The regular expression parser recurses per nesting level, and a component's expression is
  // bounded in length.
  Init nested;
  std::string deep = "/(";
  for (int i = 0; i < 200; ++i) deep += "(?:";
  deep += "a";
  for (int i = 0; i < 200; ++i) deep += ")";
  deep += ")";
  nested.pathname = deep;
  EXPECT_FALSE(UrlPattern::create(nested).ok());

  Init flat;
  flat.pathname = "/(" + std::string(100'000, 'a') + ")";
  EXPECT_FALSE(UrlPattern::create(flat).ok());
  flat.pathname = "/(" + std::string(1'000, 'a') + ")";
  EXPECT_TRUE(UrlPattern::create(flat).ok());

  // Our own parser and matcher take long patterns and many groups in their stride.
  std::string many = "https://tavolix.pt";
  for (int i = 0; i < 20'000; ++i) many += "/:g" + std::to_string(i);
  const auto p = UrlPattern::create(many);
  ASSERT_TRUE(p.ok()) << p.error().message;
  EXPECT_FALSE(p->test(std::string_view("https://tavolix.pt/a/b")));
}

TEST(Robustness, ManySplitPointsStayWithinTheStepBudget) {
  Init init;
  init.pathname = "/:a*-:b*-:c*-:d*-:e*-x";
  const auto p = UrlPattern::create(init);
  ASSERT_TRUE(p.ok()) << p.error().message;
  Init input;
  input.pathname = "/" + std::string(3000, '-') + "y";
  EXPECT_FALSE(p->test(input));
}

// A custom group that backtracks exponentially ends in "out of budget", which is no match; a
// matching input of the same length is still found.
TEST(Robustness, CustomGroupBacktrackingEndsWithinTheBudget) {
  Init init;
  init.pathname = "/:path((?:[a-z]+/?)*)";
  const auto p = UrlPattern::create(init);
  ASSERT_TRUE(p.ok()) << p.error().message;
  Init input;
  input.pathname = "/" + std::string(60, 'a') + "!";
  EXPECT_FALSE(p->test(input));
  input.pathname = "/" + std::string(60, 'a') + "/b";
  const auto r = p->exec(input);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->pathname.groups.at("path"), std::string(60, 'a') + "/b");

  const auto encode = [](std::string_view s) { return std::string(s); };
  const auto parts = detail::parse_pattern_string("/:path((?:[a-z]+/?)*)", detail::kPathnameOptions, encode);
  const auto m = detail::Matcher::compile(parts, detail::kPathnameOptions);
  EXPECT_EQ(m.run("/" + std::string(60, 'a') + "!", nullptr), detail::MatchOutcome::Exhausted);
}

// The budget counts the code points the part-list matcher's runs scan, not only the nodes it
// enters: three groups over one long label do cubic work in scans but only quadratic in nodes
// (about 540,000 for this label, within the budget if scans were free).
TEST(Robustness, RunScansCountAgainstTheBudget) {
  const auto encode = [](std::string_view s) { return std::string(s); };
  const auto parts = detail::parse_pattern_string(":a:b:c*.example.com", detail::kHostnameOptions, encode);
  const auto m = detail::Matcher::compile(parts, detail::kHostnameOptions);
  EXPECT_EQ(m.run(std::string(600, 'a') + ".example.org", nullptr), detail::MatchOutcome::Exhausted);
  std::vector<std::optional<std::string>> groups;
  ASSERT_EQ(m.run(std::string(3900, 'a') + ".example.com", &groups), detail::MatchOutcome::Match);
  EXPECT_EQ(groups[0], "a");
  EXPECT_EQ(groups[1], "a");
  EXPECT_EQ(groups[2], std::string(3898, 'a'));

  // The same through a grant origin and a caller address, as a permission decision sees it.
  const UrlPattern grant = origin("https://:a:b:c*.example.com");
  EXPECT_FALSE(admits(grant, "https://" + std::string(3900, 'a') + ".example.org/"));
  EXPECT_TRUE(admits(grant, "https://" + std::string(3900, 'a') + ".example.com/"));
}

// The constructor tests the protocol against the special schemes; a protocol pattern whose test
// runs out of budget is refused instead of hanging the constructor.
TEST(Robustness, ProtocolTestAgainstSpecialSchemesIsBounded) {
  const auto p = UrlPattern::create(std::string(41, '*') + "t(cd+):.cr");
  ASSERT_FALSE(p.ok());
  EXPECT_NE(p.error().message.find("too costly"), std::string::npos) << p.error().message;
  Init init;
  init.protocol = std::string(41, '*') + "t(cd+)";
  EXPECT_FALSE(UrlPattern::create(init).ok());
  // A short run of the same kind is decided: the protocol does not match a special scheme.
  const auto short_one = UrlPattern::create("***t(cd+):.cr");
  ASSERT_TRUE(short_one.ok()) << short_one.error().message;
  EXPECT_EQ(short_one->pathname(), ".cr");
}

// Random patterns from pattern syntax characters: whatever is accepted must give the same
// normalised components when built again from them, and test() must agree with exec().
TEST(Robustness, RandomPatternsRoundTripThroughTheirNormalisedForm) {
  // No "[": a hostname pattern "{[}" normalises to "[", which the standard itself cannot build again.
  const std::string alphabet = "abc/.:*?+(){}\\]#@%-_09 \xC3\xA9";
  std::mt19937 rng(20261217);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 14);
  const std::vector<std::string> addresses = {"https://a.b/c/d?e#f", "http://localhost:1/", "https://c.a.b/abc",
                                              "foo:opaque", "https://u:p@a.b:8/x.y"};
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string path = "/";
    const int n = length(rng);
    for (int i = 0; i < n; ++i) path += alphabet[pick(rng)];
    const std::string text = (round % 2 == 0) ? "https://" + path.substr(1) : "https://a.b" + path;
    const auto p = UrlPattern::create(text);
    if (!p.ok()) continue;
    ++accepted;
    Init again;
    again.protocol = p->protocol();
    again.username = p->username();
    again.password = p->password();
    again.hostname = p->hostname();
    again.port = p->port();
    again.pathname = p->pathname();
    again.search = p->search();
    again.hash = p->hash();
    const auto q = UrlPattern::create(again);
    ASSERT_TRUE(q.ok()) << text << " -> " << q.error().message;
    EXPECT_EQ(q->hostname(), p->hostname()) << text;
    EXPECT_EQ(q->pathname(), p->pathname()) << text;
    EXPECT_EQ(q->search(), p->search()) << text;
    EXPECT_EQ(q->hash(), p->hash()) << text;
    for (const auto& address : addresses) {
      const auto u = url::parse(address);
      ASSERT_TRUE(u);
      EXPECT_EQ(p->test(*u), p->exec(*u).has_value()) << text << " on " << address;
      EXPECT_EQ(p->test(*u), q->test(*u)) << text << " on " << address;
    }
  }
  EXPECT_GT(accepted, 500);
}

}  // namespace
