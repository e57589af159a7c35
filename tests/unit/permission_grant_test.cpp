// The generated grant: its 118 keys, their order, the standard six-entry list with its patterns,
// and the one key that holds it twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "uvanto/permissions.hpp"

namespace tavolix_generated {
// Checks the finished permission grant by reading it back, through the two builder functions
// declared here. The tests share one grant, built on first use, and go from its keys to the lists
// behind them: names and order, the manifest operation that a key stands for, then the entries
// with their origin patterns and shared compiled forms. The two domains are not written down here
// but taken from the grant, so lists are compared with each other. The shared grant is const, so
// the tests need no fixed order.
uvanto::ManifestTable build_manifest_table();
uvanto::PermissionGrant build_permission_grant();
}  // namespace tavolix_generated

namespace {

// The function-local static is built once, on the first call, and lives until the process ends, so
// pointers and references into its lists stay valid across helpers and tests.
const uvanto::PermissionGrant& grant() {
  static const uvanto::PermissionGrant g = tavolix_generated::build_permission_grant();
  return g;
}

std::vector<std::string> keys() {
  std::vector<std::string> out;
  for (const auto& [key, list] : grant().allow_table) out.push_back(key);
  return out;
}

// The deployment's two domains, as the build filled them into the grant.
std::string domain(int which) {
  // Positions 1 and 3 hold the bare https origins of the first and second domain; 2 and 4 hold
  // their "*." forms. Any `which` other than 1 reads the second domain.
  const auto& list = *grant().allow_table.find("plugin:app|version");
  const auto& text = list.at(which == 1 ? 1 : 3).origin.pattern()->text();
  return text.substr(std::string("https://").size());
}

TEST(PermissionGrant, Has118KeysInByteOrder) {
  auto k = keys();
  ASSERT_EQ(k.size(), 118u);
  EXPECT_EQ(k.front(), "plugin:app|bundle_type");
  EXPECT_EQ(k.back(), "plugin:window|toggle_maximize");
  EXPECT_TRUE(std::is_sorted(k.begin(), k.end()));
  // Gives a key's position; an absent key gives the size, 118, which is one past the last
  // position.
  auto at = [&](const char* key) { return std::find(k.begin(), k.end(), key) - k.begin(); };
  EXPECT_EQ(at("plugin:menu|remove") + 1, at("plugin:menu|remove_at"));
  EXPECT_EQ(at("plugin:window|is_maximizable") + 1, at("plugin:window|is_maximized"));
  // The texts part after "window", where "_" (0x5F) sorts below "s" (0x73).
  EXPECT_LT(at("plugin:menu|set_as_window_menu"), at("plugin:menu|set_as_windows_menu_for_nsapp"));
}

TEST(PermissionGrant, KeysPerService) {
  struct Count {
    const char* service;
    std::size_t keys;
  };
  // The counts add up to 118, so no key can belong to a service that is not listed here.
  const Count counts[] = {{"app", 8},  {"event", 4},    {"image", 5}, {"menu", 22},   {"notification", 16},
                          {"path", 8}, {"process", 1},  {"resources", 1}, {"tray", 12}, {"updater", 4},
                          {"webview", 4}, {"window", 33}, {"log", 0},   {"window-state", 0}};
  for (const auto& c : counts) {
    // The closing bar keeps "window" from also counting the keys of "window-state".
    std::string prefix = std::string("plugin:") + c.service + "|";
    auto k = keys();
    auto n = std::count_if(k.begin(), k.end(), [&](const std::string& key) { return key.rfind(prefix, 0) == 0; });
    EXPECT_EQ(static_cast<std::size_t>(n), c.keys) << c.service;
  }
}

// Every key names an operation of its service's manifest: "core:" + short name for the core
// services, the short name itself for the plugin services.
TEST(PermissionGrant, EveryKeyNamesAManifestOperation) {
  auto manifests = tavolix_generated::build_manifest_table();
  for (const auto& key : keys()) {
    auto name = uvanto::split_host_operation(key);
    ASSERT_TRUE(name.has_value()) << key;
    std::string service(name->service);
    // "plugin:window|is_maximized" is found under "core:window"; "plugin:updater|check" has no
    // "core:updater" and falls back to "updater".
    const auto* m = manifests.find("core:" + service);
    if (m == nullptr) m = manifests.find(service);
    ASSERT_NE(m, nullptr) << key;
    std::string id = "allow-" + std::string(name->operation);
    // Keys spell operations with underscores and manifest ids with hyphens, so "is_maximized" is
    // looked up as "allow-is-maximized".
    std::replace(id.begin(), id.end(), '_', '-');
    EXPECT_TRUE(m->entries.contains(id)) << key;
  }
}

TEST(PermissionGrant, NoDenyRulesScopesOrApplicationList) {
  EXPECT_TRUE(grant().deny_table.empty());
  EXPECT_TRUE(grant().operation_scopes.empty());
  EXPECT_TRUE(grant().global_scopes.empty());
  EXPECT_FALSE(grant().has_app_permission_list);
}

// Every list is the standard six entries; "plugin:window|is_maximized" holds them twice.
TEST(PermissionGrant, StandardEntryListEverywhere) {
  // The domains come from the list of "plugin:app|version", so this shows that the other lists
  // agree with that one and that each wildcard origin belongs to the domain before it.
  const std::vector<std::string> origins = {"",
                                            "https://" + domain(1),
                                            "https://*." + domain(1),
                                            "https://" + domain(2),
                                            "https://*." + domain(2),
                                            "http://localhost:*"};
  std::size_t total = 0;
  for (const auto& [key, list] : grant().allow_table) {
    SCOPED_TRACE(key);
    std::size_t expected = key == "plugin:window|is_maximized" ? 12 : 6;
    ASSERT_EQ(list.size(), expected);
    total += list.size();
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& entry = list[i];
      // The remainder folds positions 6 to 11 of the twelve-entry list onto 0 to 5, so its second
      // half must repeat the first in the same order.
      const auto& origin = origins[i % 6];
      if (origin.empty()) {
        EXPECT_TRUE(entry.origin.is_local());
      } else {
        ASSERT_FALSE(entry.origin.is_local());
        EXPECT_EQ(entry.origin.pattern()->text(), origin);
      }
      ASSERT_EQ(entry.window_patterns.size(), 2u);
      EXPECT_EQ(entry.window_patterns[0].text(), "main");
      EXPECT_EQ(entry.window_patterns[1].text(), "window-*");
      EXPECT_TRUE(entry.webview_patterns.empty());
      EXPECT_FALSE(entry.scope_key.has_value());
    }
  }
  // 117 lists of 6 and one of 12: 702 + 12 = 714.
  EXPECT_EQ(total, 714u);
}

// The deployment domains are plain, distinct host names and the first one differs from the second.
TEST(PermissionGrant, DeploymentDomainsFilledIn) {
  EXPECT_FALSE(domain(1).empty());
  EXPECT_FALSE(domain(2).empty());
  EXPECT_NE(domain(1), domain(2));
  EXPECT_EQ(domain(1).find_first_of("{}*:/"), std::string::npos);
}

// The components of the six origins after building.
TEST(PermissionGrant, OriginComponents) {
  const auto& list = *grant().allow_table.find("plugin:window|close");
  struct Row {
    std::size_t index;
    const char* protocol;
    // Owns its text, because domain() returns a temporary string that a plain pointer would
    // outlive.
    std::string hostname;
    const char* port;
  };
  const Row rows[] = {
      {1, "https", domain(1), ""},          {2, "https", "*." + domain(1), ""}, {3, "https", domain(2), ""},
      {4, "https", "*." + domain(2), ""}, {5, "http", "localhost", "*"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.index);
    const auto* p = list[r.index].origin.pattern();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->component("protocol"), r.protocol);
    // The pattern texts name no user, password, path, search or hash, and each of these must come
    // out as a wildcard.
    EXPECT_EQ(p->component("username"), "*");
    EXPECT_EQ(p->component("password"), "*");
    EXPECT_EQ(p->component("hostname"), r.hostname);
    EXPECT_EQ(p->component("port"), r.port);
    EXPECT_EQ(p->component("pathname"), "*");
    EXPECT_EQ(p->component("search"), "*");
    EXPECT_EQ(p->component("hash"), "*");
  }
}

// Each distinct pattern text is compiled once for the whole grant: two stored patterns share a
// compiled form exactly when their texts are equal, and a copy of an entry shares its forms.
template <class Pattern>
void expect_one_compiled_per_text(const std::vector<const Pattern*>& patterns, std::size_t distinct_texts) {
  std::vector<const Pattern*> compiled;  // one pattern for each compiled form met
  std::set<std::string> texts;
  for (const Pattern* p : patterns) {
    texts.insert(p->text());
    auto same = std::find_if(compiled.begin(), compiled.end(), [&](const Pattern* c) { return p->shares_compiled_with(*c); });
    if (same == compiled.end()) {
      compiled.push_back(p);
    } else {
      EXPECT_EQ(p->text(), (*same)->text());
    }
  }
  EXPECT_EQ(texts.size(), distinct_texts);
  // The loop shows that a shared form means equal texts. Equal counts show the reverse: two forms
  // for one text would make `compiled` longer than `texts`.
  EXPECT_EQ(compiled.size(), texts.size());
}

TEST(PermissionGrant, EqualPatternTextsShareOneCompiledPattern) {
  std::vector<const uvanto::OriginPattern*> origins;
  std::vector<const uvanto::LabelPattern*> labels;
  for (const auto& [key, list] : grant().allow_table) {
    for (const auto& entry : list) {
      if (const auto* pattern = entry.origin.pattern()) origins.push_back(pattern);
      for (const auto& label : entry.window_patterns) labels.push_back(&label);
      for (const auto& label : entry.webview_patterns) labels.push_back(&label);
    }
  }
  // Of the 714 entries, 119 are local (one per list, two in the doubled one), which leaves 595
  // origin patterns. Two window labels per entry give 1428.
  ASSERT_EQ(origins.size(), 595u);
  ASSERT_EQ(labels.size(), 1428u);
  expect_one_compiled_per_text(origins, 5);
  expect_one_compiled_per_text(labels, 2);

  const auto& close = *grant().allow_table.find("plugin:window|close");
  uvanto::GrantEntry copy = close[1];
  EXPECT_TRUE(copy.origin.pattern()->shares_compiled_with(*close[1].origin.pattern()));
  EXPECT_TRUE(copy.window_patterns[1].shares_compiled_with(close[1].window_patterns[1]));
}

TEST(PermissionGrant, UngrantedOperationsHaveNoKey) {
  // "plugin:log|log" is missing although "allow-log" is in the default set of "log": being in a
  // default set does not by itself put a key into the grant.
  const char* absent[] = {"plugin:app|app_hide",        "plugin:app|set_dock_visibility", "plugin:webview|create_webview",
                          "plugin:webview|print",       "plugin:window|show",             "plugin:window|hide",
                          "plugin:window|set_focus",    "plugin:window|unminimize",       "plugin:log|log",
                          "plugin:process|exit",        "plugin:window-state|filename",   "plugin:window-state|save_window_state"};
  for (const char* key : absent) EXPECT_FALSE(grant().allow_table.contains(key)) << key;
}

}  // namespace
