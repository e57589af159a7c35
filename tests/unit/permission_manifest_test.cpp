// The generated manifest table: the fifteen services' catalogues, their entries, orders and default
// sets exactly as the program ships them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "uvanto/permissions.hpp"

namespace tavolix_generated {
// Compares the built manifest table with expected values written out here, from the outside in:
// service names and totals, the shape of each catalogue, the rule that ties an entry's id to its
// operation, the default sets, and the order of neighbouring ids. The tests read one shared table
// through small lookup helpers; the last test builds a second table to compare with it. Entries
// and default sets follow different orders: entry ids are sorted by bytes, while set members keep
// a stored order of their own, so the two are checked in different ways.
uvanto::ManifestTable build_manifest_table();
}

namespace {

// Built once on the first call and kept until the process ends. The references that manifest()
// hands out point into this table, so they stay valid for a whole test.
const uvanto::ManifestTable& table() {
  static const uvanto::ManifestTable t = tavolix_generated::build_manifest_table();
  return t;
}

// Throws on an unknown service instead of returning null, so callers can chain straight into the
// result. GoogleTest reports the exception, with the missing key in its text, as a failure of the
// running test.
const uvanto::PermissionManifest& manifest(const std::string& key) {
  const auto* m = table().find(key);
  if (m == nullptr) throw std::runtime_error("no manifest " + key);
  return *m;
}

// Copies the ids in stored order and does not sort them; the neighbour and sorting checks below
// depend on that.
std::vector<std::string> keys_of(const uvanto::OrderedTable<uvanto::PermissionEntry>& entries) {
  std::vector<std::string> keys;
  for (const auto& [key, entry] : entries) keys.push_back(key);
  return keys;
}

// The whole key list is compared at once, which fixes names, number and order together. "core"
// comes first because it is the start of the "core:" keys. The 378 entries are 189 operations,
// each with an allow and a deny entry.
TEST(PermissionManifests, FifteenServicesInByteOrderWith378Entries) {
  const std::vector<std::string> expected = {"core",       "core:app",       "core:event",   "core:image",
                                             "core:menu",  "core:path",      "core:resources", "core:tray",
                                             "core:webview", "core:window",  "log",          "notification",
                                             "process",    "updater",        "window-state"};
  std::vector<std::string> keys;
  std::size_t total = 0;
  for (const auto& [key, m] : table()) {
    keys.push_back(key);
    total += m.entries.size();
  }
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(total, 378u);
}

// What is expected of one catalogue. "allow-" sorts before "deny-" and both halves are equally
// long, so the middle position holds the first deny entry: "core:app" has 30 entries, with
// "allow-app-hide" at 0, "deny-app-hide" at 15 and "deny-version" at 29.
struct Shape {
  const char* service;
  std::size_t entries;
  std::size_t members;
  const char* first;
  const char* first_deny;  // at position entries / 2
  const char* last;
};

TEST(PermissionManifests, EntryCountsDefaultSetsAndEnds) {
  const Shape shapes[] = {
      {"core", 0, 9, nullptr, nullptr, nullptr},
      {"core:app", 30, 8, "allow-app-hide", "deny-app-hide", "deny-version"},
      {"core:event", 8, 4, "allow-emit", "deny-emit", "deny-unlisten"},
      {"core:image", 10, 5, "allow-from-bytes", "deny-from-bytes", "deny-size"},
      {"core:menu", 44, 22, "allow-append", "deny-append", "deny-text"},
      {"core:path", 16, 8, "allow-basename", "deny-basename", "deny-resolve-directory"},
      {"core:resources", 2, 1, "allow-close", "deny-close", "deny-close"},
      {"core:tray", 24, 12, "allow-get-by-id", "deny-get-by-id", "deny-set-visible"},
      {"core:webview", 36, 4, "allow-clear-all-browsing-data", "deny-clear-all-browsing-data", "deny-webview-size"},
      {"core:window", 156, 28, "allow-activity-name", "deny-activity-name", "deny-unminimize"},
      {"log", 2, 1, "allow-log", "deny-log", "deny-log"},
      {"notification", 32, 16, "allow-batch", "deny-batch", "deny-show"},
      {"process", 4, 2, "allow-exit", "deny-exit", "deny-restart"},
      {"updater", 8, 4, "allow-check", "deny-check", "deny-install"},
      {"window-state", 6, 3, "allow-filename", "deny-filename", "deny-save-window-state"},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.service);
    const auto& m = manifest(s.service);
    ASSERT_EQ(m.entries.size(), s.entries);
    ASSERT_TRUE(m.default_set.has_value());
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->members.size(), s.members);
    EXPECT_TRUE(m.named_sets.empty());
    EXPECT_FALSE(m.scope_schema.has_value());
    // "core" has a default set but no entries. Without this skip the code would index an empty
    // table, and `s.entries - 1` would wrap around to the largest unsigned value.
    if (s.entries == 0) continue;
    EXPECT_EQ(m.entries[0].first, s.first);
    EXPECT_EQ(m.entries[s.entries / 2].first, s.first_deny);
    EXPECT_EQ(m.entries[s.entries - 1].first, s.last);
  }
}

// Every entry is formed by the allow/deny rule and nothing else; every default set is described by
// the empty text (present, not absent); entries have no description, scopes, platforms or version.
TEST(PermissionManifests, EveryEntryFollowsTheAllowDenyRule) {
  for (const auto& [key, m] : table()) {
    SCOPED_TRACE(key);
    // Has to stop the test when the set is absent, since the next line reads through the optional.
    ASSERT_TRUE(m.default_set.has_value());
    EXPECT_EQ(m.default_set->description, "");
    std::size_t allows = 0;
    for (const auto& [id, entry] : m.entries) {
      SCOPED_TRACE(id);
      EXPECT_EQ(entry.identifier, id);
      EXPECT_FALSE(entry.description.has_value());
      EXPECT_FALSE(entry.scope_allow.has_value());
      EXPECT_FALSE(entry.scope_deny.has_value());
      EXPECT_FALSE(entry.target_platforms.has_value());
      EXPECT_FALSE(entry.version.has_value());
      bool allow = id.rfind("allow-", 0) == 0;
      bool deny = id.rfind("deny-", 0) == 0;
      ASSERT_TRUE(allow || deny);
      // An entry names its operation in the list that matches its prefix, and the other list must
      // stay empty. Choosing the two lists here lets the same checks serve both kinds.
      const auto& named = allow ? entry.allowed_operations : entry.denied_operations;
      const auto& other = allow ? entry.denied_operations : entry.allowed_operations;
      ASSERT_EQ(named.size(), 1u);
      EXPECT_TRUE(other.empty());
      // A copy, because the replacement works in place and the table is const. For
      // "set_title_bar_style" it gives "set-title-bar-style", so the id must be "allow-" or
      // "deny-" followed by that.
      std::string hyphenated = named[0];
      std::replace(hyphenated.begin(), hyphenated.end(), '_', '-');
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + hyphenated);
      // Each allow has its deny twin.
      if (allow) {
        ++allows;
        const auto* twin = m.entries.find("deny-" + hyphenated);
        ASSERT_NE(twin, nullptr);
        EXPECT_EQ(twin->denied_operations, named);
      }
    }
    // The twin check above runs from allow to deny only. As each entry is one or the other, a
    // count of exactly twice the allows also rules out a deny entry without its allow.
    EXPECT_EQ(allows * 2, m.entries.size());
    // The default set is no entry.
    EXPECT_FALSE(m.entries.contains("default"));
    EXPECT_FALSE(m.named_sets.contains("default"));
  }
}

TEST(PermissionManifests, DefaultSetsInTheirStoredOrder) {
  struct Case {
    const char* service;
    std::vector<std::string> members;
  };
  // Members are listed as stored, not sorted: "core:path:default" stands before
  // "core:event:default", and "allow-version" before "allow-name". The vectors are compared
  // element by element, so a changed order fails just as a missing member does.
  const Case cases[] = {
      {"core",
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
        "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}},
      {"core:app",
       {"allow-version", "allow-name", "allow-uvanto-version", "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image", {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:path",
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname", "allow-extname",
        "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"allow-close"}},
      {"core:webview",
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
      {"log", {"allow-log"}},
      {"process", {"allow-exit", "allow-restart"}},
      {"updater", {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
      {"window-state", {"allow-filename", "allow-restore-state", "allow-save-window-state"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    EXPECT_EQ(manifest(c.service).default_set->members, c.members);
  }
  // The long sets: ends and a few stored positions.
  const auto& menu = manifest("core:menu").default_set->members;
  // Positions count from zero: index 9 is the tenth of the 22 menu members, and index 8 below is
  // the ninth of the 28 window members.
  EXPECT_EQ(menu.front(), "allow-new");
  EXPECT_EQ(menu[9], "allow-create-default");
  EXPECT_EQ(menu[17], "allow-set-as-windows-menu-for-nsapp");
  EXPECT_EQ(menu.back(), "allow-set-icon");
  const auto& tray = manifest("core:tray").default_set->members;
  EXPECT_EQ(tray.front(), "allow-new");
  EXPECT_EQ(tray.back(), "allow-set-show-menu-on-left-click");
  const auto& window = manifest("core:window").default_set->members;
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window[8], "allow-is-maximized");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
  const auto& notification = manifest("notification").default_set->members;
  EXPECT_EQ(notification.front(), "allow-is-permission-granted");
  EXPECT_EQ(notification.back(), "allow-permission-state");
}

// Members of a service's own default set name its "allow-" entries, never a "deny-" one.
TEST(PermissionManifests, DefaultSetMembersNameAllowEntries) {
  for (const auto& [key, m] : table()) {
    // The members of "core" are names of other services' default sets, such as
    // "core:menu:default", and it has no entries to find them in. They are checked after the loop.
    if (key == "core") continue;
    SCOPED_TRACE(key);
    for (const auto& member : m.default_set->members) {
      EXPECT_EQ(member.rfind("allow-", 0), 0u) << member;
      EXPECT_TRUE(m.entries.contains(member)) << member;
    }
  }
  // The core set names the default set of every core service and nothing else.
  for (const auto& member : manifest("core").default_set->members) {
    // Cuts at the last colon, since the service key has one too: "core:path:default" gives
    // "core:path" and "default".
    auto service = member.substr(0, member.rfind(':'));
    EXPECT_NE(table().find(service), nullptr) << member;
    EXPECT_EQ(member.substr(member.rfind(':') + 1), "default");
  }
}

// Byte order of identifiers: "-" sorts below the letters, and a key that leads another comes first.
TEST(PermissionManifests, NeighboursInByteOrder) {
  struct Pair {
    const char* service;
    const char* before;
    const char* after;
  };
  // Pairs where byte order is easy to get wrong. In "allow-set-max-size" and
  // "allow-set-maximizable" the texts part after "max", where "-" (0x2D) sorts below "i" (0x69).
  // "allow-set-focus" precedes "allow-set-focusable" because it is the shorter start of it.
  const Pair pairs[] = {
      {"core:app", "allow-supports-multiple-windows", "allow-uvanto-version"},
      {"core:app", "allow-uvanto-version", "allow-version"},
      {"core:menu", "allow-remove", "allow-remove-at"},
      {"core:menu", "allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp"},
      {"core:path", "allow-resolve", "allow-resolve-directory"},
      {"core:tray", "allow-set-icon", "allow-set-icon-as-template"},
      {"core:tray", "allow-set-icon-as-template", "allow-set-icon-with-as-template"},
      {"core:tray", "allow-set-temp-dir-path", "allow-set-title"},
      {"core:tray", "allow-set-title", "allow-set-tooltip"},
      {"core:window", "allow-set-max-size", "allow-set-maximizable"},
      {"core:window", "allow-set-min-size", "allow-set-minimizable"},
      {"core:window", "allow-set-focus", "allow-set-focusable"},
      {"core:window", "allow-set-size", "allow-set-size-constraints"},
      {"core:window", "allow-set-title", "allow-set-title-bar-style"},
      {"core:window", "allow-is-maximizable", "allow-is-maximized"},
      {"updater", "allow-download", "allow-download-and-install"},
      {"updater", "allow-download-and-install", "allow-install"},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(std::string(p.service) + " " + p.before + " < " + p.after);
    // Kept in a local vector so that both searches and the comparisons with end() use iterators of
    // the same container.
    auto keys = keys_of(manifest(p.service).entries);
    auto a = std::find(keys.begin(), keys.end(), p.before);
    auto b = std::find(keys.begin(), keys.end(), p.after);
    ASSERT_NE(a, keys.end());
    ASSERT_NE(b, keys.end());
    // Demands direct neighbours, which is stricter than the right order: an id added between the
    // two fails here, even if the table is still sorted.
    EXPECT_EQ(a + 1, b);
  }
  // The whole of every entry table is sorted by bytes.
  for (const auto& [key, m] : table()) {
    auto keys = keys_of(m.entries);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << key;
  }
}

// Spells out single entries by hand, so ids and operation names are checked against fixed text and
// not only against each other. Both lists are compared in full, so the empty column of a case
// demands an empty list.
TEST(PermissionManifests, SingleEntriesAllowOrDenyExactlyTheirOperation) {
  struct Case {
    const char* service;
    const char* id;
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
  };
  const Case cases[] = {
      {"core:menu", "allow-set-as-help-menu-for-nsapp", {"set_as_help_menu_for_nsapp"}, {}},
      {"core:event", "deny-emit-to", {}, {"emit_to"}},
      {"core:event", "allow-emit-to", {"emit_to"}, {}},
      {"core:app", "deny-version", {}, {"version"}},
      {"core:path", "allow-is-absolute", {"is_absolute"}, {}},
      {"core:webview", "deny-webview-size", {}, {"webview_size"}},
      {"core:tray", "allow-set-show-menu-on-left-click", {"set_show_menu_on_left_click"}, {}},
      {"core:window", "allow-internal-toggle-maximize", {"internal_toggle_maximize"}, {}},
      {"core:window", "deny-set-title-bar-style", {}, {"set_title_bar_style"}},
      {"core:window", "allow-set-visible-on-all-workspaces", {"set_visible_on_all_workspaces"}, {}},
      {"updater", "allow-download-and-install", {"download_and_install"}, {}},
      {"window-state", "allow-save-window-state", {"save_window_state"}, {}},
      {"notification", "deny-check-permissions", {}, {"check_permissions"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto* e = manifest(c.service).entries.find(c.id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->allowed_operations, c.allowed);
    EXPECT_EQ(e->denied_operations, c.denied);
  }
  // Entries outside the default sets still exist.
  EXPECT_TRUE(manifest("core:app").entries.contains("allow-app-hide"));
  EXPECT_TRUE(manifest("core:webview").entries.contains("allow-create-webview"));
  EXPECT_TRUE(manifest("core:window").entries.contains("allow-close"));
  EXPECT_TRUE(manifest("core:window").entries.contains("allow-show"));
  const auto& window_members = manifest("core:window").default_set->members;
  EXPECT_EQ(std::count(window_members.begin(), window_members.end(), "allow-close"), 0);
  EXPECT_EQ(std::count(window_members.begin(), window_members.end(), "allow-show"), 0);
}

// Building twice gives the same content in the same order.
TEST(PermissionManifests, BuildingTwiceGivesTheSameTable) {
  // A fresh build, compared with the cached table. The sizes must agree before the loop, which
  // uses one index for both tables.
  auto again = tavolix_generated::build_manifest_table();
  ASSERT_EQ(again.size(), table().size());
  for (std::size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i].first, table()[i].first);
    // Compares entry ids in order, not the contents of the entries; the default sets are compared
    // member by member.
    EXPECT_EQ(keys_of(again[i].second.entries), keys_of(table()[i].second.entries));
    EXPECT_EQ(again[i].second.default_set->members, table()[i].second.default_set->members);
  }
}

}  // namespace
