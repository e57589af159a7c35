// URL patterns as the permission grant uses them (the six origins, the filling of open components,
// the decisions on caller addresses), the errors for refused patterns, the matcher's group values,
// and robustness against hostile patterns and addresses.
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
