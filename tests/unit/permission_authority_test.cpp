// The permission records and the authority on small hand-built grants: table order and replacement,
// names and texts, patterns and their widening, deny rules, the application's own operations and
// webview labels.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "uvanto/local_origin.hpp"
#include "uvanto/must.hpp"
#include "uvanto/permissions.hpp"

namespace {

using uvanto::AccessOutcome;
using uvanto::GrantEntry;
using uvanto::LabelPattern;
using uvanto::OriginPattern;
using uvanto::PageOrigin;

// The cases below append text straight onto this origin, so it must end right after the host: with
// a trailing slash, `local + ".evil"` would become a path of the local origin rather than another
// host.
const std::string local = std::string(uvanto::kLocalOrigin);

// Builds one grant entry from plain texts. A null `remote` leaves the origin at its default, which
// the tests use as the local one. With `webviews` left out, no webview label can admit, so only
// the window label counts. A pattern that does not parse throws out of must() and fails the test
// at once.
GrantEntry entry(const char* remote, std::vector<const char*> windows, std::vector<const char*> webviews = {}) {
  GrantEntry e;
  if (remote != nullptr) e.origin = PageOrigin::remote(uvanto::must(OriginPattern::parse(remote)));
  for (auto* w : windows) e.window_patterns.push_back(uvanto::must(LabelPattern::parse(w)));
  for (auto* w : webviews) e.webview_patterns.push_back(uvanto::must(LabelPattern::parse(w)));
  return e;
}

// The keys share beginnings and differ in punctuation, case and non-ASCII bytes, so neither
// insertion order nor a case-insensitive or locale-aware sort would give the expected list.
TEST(PermissionTable, KeepsByteOrderWhateverTheInsertOrder) {
  uvanto::OrderedTable<int> table;
  const char* keys[] = {"ab", "a_b", "\xc3\xa9", "a", "B", "a-b", "abc", "plugin:menu|remove_at", "plugin:menu|remove"};
  int n = 0;
  // An empty result means that the key was new. The stored value is the insertion position, so
  // "a_b", the second key, holds 1, and the lookup after the order check shows that sorting kept
  // each value with its key.
  for (auto* k : keys) EXPECT_FALSE(table.put(k, n++).has_value());
  std::vector<std::string> order;
  for (const auto& [k, v] : table) order.push_back(k);
  // "-" (0x2d) and "_" (0x5f) sort below lower-case letters, capitals below both letters and "_",
  // bytes above 0x7f after everything ASCII, and a leading part before the longer key.
  const std::vector<std::string> expected = {"B",   "a",   "a-b", "a_b", "ab",
                                             "abc", "plugin:menu|remove", "plugin:menu|remove_at", "\xc3\xa9"};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(*table.find("a_b"), 1);
  // Lookup compares the whole key byte for byte: another case, an added space or an empty key
  // finds nothing, and a miss is a null pointer.
  EXPECT_EQ(table.find("A"), nullptr);
  EXPECT_EQ(table.find("a "), nullptr);
  EXPECT_EQ(table.find(""), nullptr);
}

// The displaced value comes back to the caller, so a put that overwrites an entry can be told from
// one that adds it, and the size stays at 2.
TEST(PermissionTable, PutUnderAnExistingKeyReplacesAndGivesTheOldValueBack) {
  uvanto::OrderedTable<std::vector<int>> table;
  table.put("k", {1, 2});
  table.put("j", {0});
  auto old = table.put("k", {3});
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(*old, (std::vector<int>{1, 2}));
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(*table.find("k"), (std::vector<int>{3}));  // replaced, not merged
  // "k" was put first but sits at index 1, because "j" sorts before it and replacing a value does
  // not move its key.
  EXPECT_EQ(table[1].first, "k");
}

// The prefix "plugin:" is matched with its case. What follows is cut at the bars: the first part
// is the service, the second the operation, and any further part is dropped, so
// "plugin:window|close|more" gives "window" and "close". A missing bar leaves the operation empty
// but still counts as a service call.
TEST(PermissionNames, SplitAtThePrefixAndBars) {
  struct Case {
    const char* command;
    bool service_call;
    const char* service;
    const char* operation;
  };
  const Case cases[] = {
      {"plugin:window|close", true, "window", "close"},
      {"plugin:window-state|save_window_state", true, "window-state", "save_window_state"},
      {"plugin:window|close|more", true, "window", "close"},
      {"plugin:window", true, "window", ""},
      {"plugin:|x", true, "", "x"},
      {"plugin:", true, "", ""},
      {"Plugin:window|close", false, "", ""},
      {"plugin", false, "", ""},
      {"my_command", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto name = uvanto::split_host_operation(c.command);
    ASSERT_EQ(name.has_value(), c.service_call);
    // For a name without the prefix there is nothing to compare, and reading through the empty
    // optional would be undefined.
    if (!name) continue;
    EXPECT_EQ(name->service, c.service);
    EXPECT_EQ(name->operation, c.operation);
  }
}

// The refusal text carries the full command with its prefix, while the service text takes the bare
// service name.
TEST(PermissionNames, Texts) {
  EXPECT_EQ(uvanto::acl_refusal_text("plugin:window|hide"), "Command plugin:window|hide not allowed by ACL");
  EXPECT_EQ(uvanto::command_not_found_text("batch"), "Command batch not found");
  EXPECT_EQ(uvanto::service_not_found_text("path"), "plugin path not found");
}

// A text without path, query or fragment, or with just "/", admits every path, query and fragment;
// what the text does say is kept.
TEST(PermissionOriginPatterns, WideningOfPathSearchAndHash) {
  struct Case {
    const char* text;
    const char* pathname;
    const char* search;
    const char* hash;
  };
  // A bare "?" or "#" counts as saying nothing, so that component stays "*". Each component widens
  // on its own: "/x?q=1" fixes path and query but leaves the fragment open, and "/x#top" fixes the
  // fragment but leaves the query open.
  const Case cases[] = {
      {"https://example.com", "*", "*", "*"},
      {"https://example.com/", "*", "*", "*"},
      {"https://example.com/app/*", "/app/*", "*", "*"},
      {"https://example.com/?", "*", "*", "*"},
      {"https://example.com/x?q=1", "/x", "q=1", "*"},
      {"https://example.com/x#", "/x", "*", "*"},
      {"https://example.com/x#top", "/x", "*", "top"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = OriginPattern::parse(c.text);
    ASSERT_TRUE(p.ok()) << p.error().message;
    EXPECT_EQ(p->text(), c.text);
    EXPECT_EQ(p->component("pathname"), c.pathname);
    EXPECT_EQ(p->component("search"), c.search);
    EXPECT_EQ(p->component("hash"), c.hash);
  }
  auto narrow = uvanto::must(OriginPattern::parse("https://example.com/app/*"));
  EXPECT_TRUE(narrow.test("https://example.com/app/pos"));
  EXPECT_FALSE(narrow.test("https://example.com/other"));
  auto wide = uvanto::must(OriginPattern::parse("https://example.com/"));
  EXPECT_TRUE(wide.test("https://example.com/other?x#y"));
  // Even the widest pattern answers false for text that is not a URL, rather than failing.
  EXPECT_FALSE(wide.test("not a url"));
}

// A text the standard refuses fails the context build through must(), naming the text.
TEST(PermissionOriginPatterns, RefusedTextsFailTheBuild) {
  for (const char* text : {"", "example.com", "https://exa(mple.com", "https://example.com/{"}) {
    SCOPED_TRACE(text);
    auto p = OriginPattern::parse(text);
    ASSERT_FALSE(p.ok());
    EXPECT_NE(p.error().message.find(std::string("\"") + text + "\""), std::string::npos) << p.error().message;
    // parse() reports a refusal in its result, and must() is what turns that into an exception.
    EXPECT_THROW(uvanto::must(OriginPattern::parse(text)), uvanto::ConstructionFailure);
  }
}

TEST(PermissionLabelPatterns, WholeLabelCaseSensitiveGlob) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // "*" also takes an empty run and runs with "/" or "\", since labels are not paths, while "?"
  // needs exactly one character. The pattern has to cover the whole label, so "main" does not
  // admit "main2".
  const Case cases[] = {
      {"main", "main", true},          {"main", "Main", false},          {"main", "main2", false},
      {"main", "", false},             {"window-*", "window-", true},    {"window-*", "window-12", true},
      {"window-*", "window-a/b\\c", true}, {"window-*", "Window-1", false}, {"window-*", "window1", false},
      {"window-?", "window-1", true},  {"window-?", "window-12", false}, {".hidden", ".hidden", true},
      {"*", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.label);
    auto p = uvanto::must(LabelPattern::parse(c.pattern));
    EXPECT_EQ(p.text(), c.pattern);
    EXPECT_EQ(p.matches(c.label), c.matches);
  }
}

TEST(PermissionLabelPatterns, RefusedTextsFailTheBuild) {
  // An unclosed bracket, three stars in a row and an empty bracket set are errors, not literal
  // text.
  for (const char* text : {"window-[", "window-***", "[]"}) {
    SCOPED_TRACE(text);
    auto p = LabelPattern::parse(text);
    ASSERT_FALSE(p.ok());
    EXPECT_NE(p.error().message.find(std::string("\"") + text + "\""), std::string::npos) << p.error().message;
    EXPECT_THROW(uvanto::must(LabelPattern::parse(text)), uvanto::ConstructionFailure);
  }
}

TEST(PermissionCallers, LocalOnlyForTheLocalPageOrigin) {
  EXPECT_TRUE(uvanto::CallerOrigin::from_address(local).is_local());
  EXPECT_TRUE(uvanto::CallerOrigin::from_address(local + "/index.html?x#y").is_local());
  // A different port or a longer host that merely begins with the local origin is remote, and so
  // is text that is no URL at all. Comparing by prefix alone would let the second and third
  // through as local.
  const std::string remote[] = {"http://localhost", local + ":1", local + ".evil", "https://example.com", "", "x"};
  for (const auto& address : remote) {
    auto caller = uvanto::CallerOrigin::from_address(address);
    EXPECT_TRUE(caller.is_remote()) << address;
  }
  EXPECT_NE(uvanto::CallerOrigin::from_address("https://example.com").address(), nullptr);
  // A remote caller may have no address, so code that reads it has to check for null even after
  // is_remote() is true.
  EXPECT_EQ(uvanto::CallerOrigin::from_address("no url").address(), nullptr);
}

TEST(PermissionGrantEntries, OriginFirstThenWebviewOrWindowLabels) {
  auto caller_remote = uvanto::CallerOrigin::from_address("https://example.com");
  auto caller_local = uvanto::CallerOrigin::local();
  auto remote = entry("https://example.com", {"main"}, {"view-*"});
  auto local_entry = entry(nullptr, {"main"});
  struct Case {
    const GrantEntry* e;
    const uvanto::CallerOrigin* caller;
    const char* window;
    const char* webview;
    bool admits;
  };
  // Origin and label must both fit, but for the label either list is enough. The last row swaps
  // the two labels: "main" as the webview label does not satisfy a window pattern.
  const Case cases[] = {
      {&remote, &caller_remote, "main", "x", true},
      {&remote, &caller_remote, "other", "view-1", true},  // the webview label admits on its own
      {&remote, &caller_remote, "other", "x", false},
      {&remote, &caller_local, "main", "view-1", false},   // a remote origin never admits a local caller
      {&local_entry, &caller_local, "main", "", true},
      {&local_entry, &caller_remote, "main", "", false},   // nor the local origin a remote one
      {&local_entry, &caller_local, "view-1", "main", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e->admits(*c.caller, c.window, c.webview), c.admits) << c.window << " / " << c.webview;
  }
}

TEST(PermissionAuthorityRules, EveryMatchingEntryInStoredOrder) {
  uvanto::PermissionGrant grant;
  std::vector<GrantEntry> list;
  list.push_back(entry("https://*.example.com", {"main"}));
  list.push_back(entry(nullptr, {"main"}));
  list.push_back(entry("https://a.example.com", {"*"}));
  list.push_back(entry("https://a.example.com", {"other"}));
  grant.allow_table.put("plugin:x|y", std::move(list));
  uvanto::PermissionAuthority authority({}, std::move(grant));

  // Of the four entries the first and third admit this call. The second is for local pages and the
  // fourth wants the window "other".
  auto d = authority.decide("plugin:x|y", "https://a.example.com", "main", "main");
  ASSERT_TRUE(d.allowed());
  ASSERT_EQ(d.entries.size(), 2u);
  EXPECT_EQ(d.entries[0].origin.pattern()->text(), "https://*.example.com");
  EXPECT_EQ(d.entries[1].window_patterns[0].text(), "*");

  auto caller = uvanto::CallerOrigin::from_address("https://b.example.com");
  auto found = authority.lookup("plugin:x|y", "main", "main", caller);
  ASSERT_TRUE(found.has_value());
  // From b.example.com only the wildcard entry fits, as the third names a.example.com.
  EXPECT_EQ(found->size(), 1u);
  // A known key with no admitting entry and an unknown key give the same empty answer.
  EXPECT_FALSE(authority.lookup("plugin:x|y", "nope", "nope", caller).has_value());
  EXPECT_FALSE(authority.lookup("plugin:x|z", "main", "main", caller).has_value());
}

// A key with many admitting entries, interleaved with entries that do not admit: all of them, in order.
TEST(PermissionAuthorityRules, ManyMatchingEntriesKeepTheirOrder) {
  static const char* const windows[] = {"w0", "w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "w10", "w11",
                                        "w12", "w13", "w14", "w15", "w16", "w17", "w18", "w19"};
  uvanto::PermissionGrant grant;
  std::vector<GrantEntry> list;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < std::size(windows); ++i) {
    // Indexes 1, 4, 7, 10, 13, 16 and 19 get a foreign origin, which leaves 13 of the 20 entries
    // admitting.
    const bool admitting = i % 3 != 1;
    // The call comes from window "main", which none of the window patterns match, so the webview
    // pattern "*" does the admitting. The window text only marks which entry came back.
    list.push_back(entry(admitting ? "https://*.example.com" : "https://other.example", {windows[i]}, {"*"}));
    if (admitting) expected.push_back(windows[i]);
  }
  grant.allow_table.put("plugin:x|y", std::move(list));
  uvanto::PermissionAuthority authority({}, std::move(grant));

  auto d = authority.decide("plugin:x|y", "https://a.example.com", "main", "main");
  ASSERT_TRUE(d.allowed());
  std::vector<std::string> got;
  for (const auto& e : d.entries) got.push_back(e.window_patterns.at(0).text());
  EXPECT_EQ(got, expected);

  auto found = authority.lookup("plugin:x|y", "main", "main", uvanto::CallerOrigin::from_address("https://b.example.com"));
  ASSERT_TRUE(found.has_value());
  got.clear();
  for (const auto& e : *found) got.push_back(e.window_patterns.at(0).text());
  EXPECT_EQ(got, expected);
}

TEST(PermissionAuthorityRules, DenyRulesComeFirst) {
  uvanto::PermissionGrant grant;
  std::vector<GrantEntry> allow;
  allow.push_back(entry("https://*.example.com", {"*"}));
  grant.allow_table.put("plugin:x|y", std::move(allow));
  std::vector<GrantEntry> deny;
  // The allow entry covers each case below, so a refusal can only come from a deny entry. The
  // first denies by origin in any window, the second by window "kiosk" for the whole domain.
  // good.example.com in "main" escapes both, each on a different condition.
  deny.push_back(entry("https://bad.example.com", {"*"}));
  deny.push_back(entry("https://*.example.com", {"kiosk"}));
  grant.deny_table.put("plugin:x|y", std::move(deny));
  uvanto::PermissionAuthority authority({}, std::move(grant));

  struct Case {
    const char* origin;
    const char* window;
    bool allowed;
  };
  const Case cases[] = {
      {"https://good.example.com", "main", true},
      {"https://bad.example.com", "main", false},
      {"https://good.example.com", "kiosk", false},
  };
  for (const auto& c : cases) {
    auto d = authority.decide("plugin:x|y", c.origin, c.window, c.window);
    EXPECT_EQ(d.allowed(), c.allowed) << c.origin << " " << c.window;
    if (!c.allowed) {
      EXPECT_EQ(d.message, "Command plugin:x|y not allowed by ACL");
    }
  }
}

// With a permission list of its own, the application's operations need the grant from local pages too.
TEST(PermissionAuthorityRules, ApplicationPermissionList) {
  for (bool has_list : {false, true}) {
    SCOPED_TRACE(has_list);
    uvanto::PermissionGrant grant;
    grant.has_app_permission_list = has_list;
    std::vector<GrantEntry> list;
    list.push_back(entry(nullptr, {"main"}));
    grant.allow_table.put("granted_command", std::move(list));
    uvanto::PermissionAuthority authority({}, std::move(grant));
    EXPECT_EQ(authority.has_app_permission_list(), has_list);
    EXPECT_TRUE(authority.decide("granted_command", local, "main", "main").allowed());
    // Without a list, a local page may call an operation that has no entry, or one granted only to
    // another window. With a list, both are refused.
    EXPECT_EQ(authority.decide("other_command", local, "main", "main").allowed(), !has_list);
    EXPECT_EQ(authority.decide("granted_command", local, "other", "other").allowed(), !has_list);
    // The only entry is for the local origin, so a remote page is refused with or without the
    // list.
    EXPECT_FALSE(authority.decide("granted_command", "https://example.com", "main", "main").allowed());
  }
}

TEST(PermissionAuthorityRules, OneScopeStorePerOperationScope) {
  uvanto::PermissionGrant grant;
  // The value goes in the first list of the scope data, which is read back below as `allow`.
  grant.operation_scopes[7] = uvanto::ScopeData{{uvanto::ScopeValue("a")}, {}};
  grant.operation_scopes[3] = uvanto::ScopeData{};
  uvanto::PermissionAuthority authority({}, std::move(grant));
  ASSERT_EQ(authority.operation_scope_stores().size(), 2u);
  // Scope 7 was added first, yet 3 leads: the stores are ordered by scope id.
  EXPECT_EQ(authority.operation_scope_stores().begin()->first, 3u);
  // A store starts empty even where the grant declares a value for its scope. The declared data is
  // reached separately, through operation_scopes().
  EXPECT_TRUE(authority.operation_scope_stores().at(7).empty());
  EXPECT_EQ(authority.operation_scopes().at(7).allow.size(), 1u);
  EXPECT_TRUE(authority.global_scope_store().empty());
}

}  // namespace
