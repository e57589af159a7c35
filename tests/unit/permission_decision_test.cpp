// Decisions of the shipped permission system: which page origins and windows may call which host
// operations, and the exact texts a refused or unhandled call receives.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "uvanto/local_origin.hpp"
#include "uvanto/permissions.hpp"

namespace tavolix_generated {
// The definitions come from the generated context.cpp, where the generator tests look for this
// name. Namespace, names and parameters must stay the same here, or the link fails.
uvanto::ManifestTable build_manifest_table();
uvanto::PermissionGrant build_permission_grant();
}  // namespace tavolix_generated

namespace {

using uvanto::AccessOutcome;

// Built on the first call and then shared by the tests of one process. Because the static sits
// inside the function, the generated builders run when a test first asks, not while globals are
// still being initialised.
const uvanto::PermissionAuthority& authority() {
  static const uvanto::PermissionAuthority a(tavolix_generated::build_manifest_table(),
                                             tavolix_generated::build_permission_grant());
  return a;
}

// The deployment's domains as the build filled them into the grant (entries 2 and 4).
std::string domain(int which) {
  // Needs this key in the allow table, since the result of find is dereferenced straight away.
  const auto& list = *authority().allow_table().find("plugin:app|version");
  return list.at(which == 1 ? 1 : 3).origin.pattern()->text().substr(8);
}
std::string d1() { return domain(1); }
std::string d2() { return domain(2); }
const std::string local = std::string(uvanto::kLocalOrigin);

// Which entry of the standard list admitted a call: 0 local, 1..5 the remote origins in order.
std::vector<int> admitted_by(const std::vector<uvanto::GrantEntry>& entries) {
  // The reference list for the numbers in the `admitted` columns. Reordering the standard list in
  // the grant shifts those numbers in the tables below.
  const auto& standard = *authority().allow_table().find("plugin:window|close");
  std::vector<int> out;
  for (const auto& e : entries) {
    // The bound is the length of the standard list, which is indexed without a range check and so
    // must have six entries. An entry that matches none of them adds no number, which shows up as
    // a result that is too short.
    for (int i = 0; i < 6; ++i) {
      // Pattern texts are compared only when both origins are remote, because a local entry has no
      // pattern.
      bool same = e.origin.is_local() ? standard[i].origin.is_local()
                                      : (!standard[i].origin.is_local() &&
                                         e.origin.pattern()->text() == standard[i].origin.pattern()->text());
      if (same) {
        out.push_back(i);
        break;
      }
    }
  }
  // Order and repeats are kept: a list holding the standard entries twice gives {0, 0} for a local
  // page.
  return out;
}

// One row of the origin table. An empty `admitted` switches the row to the refusal checks, so a
// row cannot expect an allowed call without entries.
struct OriginCase {
  const char* what;
  std::string origin;
  std::string window;
  std::vector<int> admitted;  // empty: refused
};

// Part of the page origin decides; the window label "main" or "window-<n>" is fixed per row.
TEST(PermissionDecision, OriginsTable) {
  const OriginCase cases[] = {
      {"local page in the main window", local, "main", {0}},
      {"local page in a station window", local, "window-4", {0}},
      {"local page with a path (fallback transport)", local + "/index.html", "main", {0}},
      {"bare first domain", "https://" + d1(), "main", {1}},
      {"bare first domain with trailing slash", "https://" + d1() + "/", "main", {1}},
      {"subdomain in a station window", "https://cozinha." + d1(), "window-0", {2}},
      {"deeper host", "https://a.b." + d1(), "main", {2}},
      {"bare second domain", "https://" + d2(), "window-12", {3}},
      {"subdomain of the second domain", "https://pos." + d2(), "main", {4}},
      {"port 443 written out", "https://" + d1() + ":443", "main", {1}},
      {"subdomain with port 443 written out", "https://x." + d1() + ":443", "main", {2}},
      {"other port", "https://" + d1() + ":8443", "main", {}},
      {"plain HTTP on the domain", "http://" + d1(), "main", {}},
      {"plain HTTP on a subdomain", "http://x." + d1(), "main", {}},
      {"look-alike: letters before the domain", "https://evil" + d1(), "main", {}},
      {"look-alike: domain followed by a label", "https://" + d1() + ".evil.example", "main", {}},
      {"look-alike: domain as a subdomain elsewhere", "https://" + d1() + "-x.example", "main", {}},
      {"other scheme", "wss://" + d1(), "main", {}},
      {"loopback name, no port", "http://localhost", "main", {5}},
      {"loopback name, any port", "http://localhost:1420", "window-1", {5}},
      {"loopback name, port 80 written out", "http://localhost:80", "main", {5}},
      {"loopback name over HTTPS", "https://localhost", "main", {}},
      {"loopback IPv4", "http://127.0.0.1:1420", "main", {}},
      {"loopback IPv6", "http://[::1]:1420", "main", {}},
      {"user information does not matter", "https://user:secret@" + d1(), "main", {1}},
      {"user information on a subdomain", "https://user@x." + d2(), "main", {4}},
      {"path, query and fragment pass", "https://x." + d1() + "/kds/kitchen?a=1#top", "window-2", {2}},
      {"upper-case host is normalised by the URL parser", "https://" + std::string("POS.") + d1(), "main", {2}},
      {"local origin with a port is not local", local + ":80", "main", {}},
      {"local-looking host under another scheme", "http://localhost.evil.example", "main", {}},
      {"custom scheme look-alike", std::string(uvanto::kLocalScheme) + "://localhost.evil", "main", {}},
      {"not a URL", "not a url", "main", {}},
      {"empty origin", "", "main", {}},
      {"opaque origin", "null", "main", {}},
      {"invalid UTF-8 in the host", "https://\xff." + d1(), "main", {}},
      {"control character in the host", "https://a\x01." + d1(), "main", {}},
      {"local page with invalid UTF-8 in the path", local + "/\xff", "main", {0}},
      {"valid origin, label with invalid UTF-8", "https://" + d1(), "main\xff", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what + (" [" + c.origin + "]"));
    // The row's label serves as both window and webview label, so this table cannot tell which of
    // the two counts; WebviewLabelDoesNotAdmit separates them.
    auto d = authority().decide("plugin:window|close", c.origin, c.window, c.window);
    if (c.admitted.empty()) {
      EXPECT_EQ(d.outcome, AccessOutcome::Refused);
      EXPECT_EQ(d.message, "Command plugin:window|close not allowed by ACL");
      EXPECT_TRUE(d.entries.empty());
    } else {
      EXPECT_EQ(d.outcome, AccessOutcome::Allowed);
      EXPECT_EQ(d.message, "");
      // Comparing the whole list also fails when a second entry admits the call.
      EXPECT_EQ(admitted_by(d.entries), c.admitted);
    }
  }
}

TEST(PermissionDecision, WindowLabelsTable) {
  struct Case {
    std::string label;
    bool allowed;
  };
  // Two rules are at work: "main" as a whole, and "window-" followed by anything, even nothing or
  // a byte that is not UTF-8. Case, blanks and extra letters count. The length 5 in the last row
  // keeps the zero byte; without it the string would end at "main", which is allowed.
  const Case cases[] = {
      {"main", true},      {"window-0", true},  {"window-17", true}, {"window-", true},
      {"window-x", true},  {"Main", false},     {"MAIN", false},     {"main ", false},
      {" main", false},    {"main-1", false},   {"window3", false},  {"Window-3", false},
      {"WINDOW-3", false}, {"windows-3", false}, {"", false},        {"other", false},
      {"mainwindow", false}, {"xwindow-1", false}, {"window-\xff", true}, {std::string("main\0", 5), false},
  };
  // One origin for each kind of entry: local, bare domain, subdomain and loopback. An entry with
  // different window patterns would fail under its own origin only.
  const std::string origins[] = {local, "https://" + d1(), "https://x." + d2(), "http://localhost:3000"};
  for (const auto& origin : origins) {
    for (const auto& c : cases) {
      SCOPED_TRACE(origin + " in [" + c.label + "]");
      auto d = authority().decide("plugin:updater|check", origin, c.label, c.label);
      EXPECT_EQ(d.allowed(), c.allowed);
      if (!c.allowed) {
        EXPECT_EQ(d.message, "Command plugin:updater|check not allowed by ACL");
      }
    }
  }
}

// The webview label never admits: no entry has webview patterns.
TEST(PermissionDecision, WebviewLabelDoesNotAdmit) {
  // The third argument is the window label and the fourth the webview label. Swapping "main" and
  // "other" between them turns the refusal into an allowed call.
  auto d = authority().decide("plugin:window|close", "https://" + d1(), "other", "main");
  EXPECT_EQ(d.outcome, AccessOutcome::Refused);
  d = authority().decide("plugin:window|close", "https://" + d1(), "main", "other");
  EXPECT_EQ(d.outcome, AccessOutcome::Allowed);
}

// A name is compared whole and byte by byte. Names without the exact "plugin:" prefix are the
// application's own operations: a local page passes without the grant, a remote page is refused.
TEST(PermissionDecision, NamesTable) {
  struct Case {
    std::string command;
    bool allowed_local;
    bool allowed_remote;
  };
  // "plugin:core:window|close" is refused although the manifest is called "core:window", because
  // calls use the short service name. The length 20 is the 19 visible characters plus the zero
  // byte, which counts as part of the name. The last three rows lack the exact prefix, so they
  // pass for the local page without any grant key.
  const Case cases[] = {
      {"plugin:window|close", true, true},
      {"plugin:window|start_dragging", true, true},
      {"plugin:window|internal_toggle_maximize", true, true},
      {"plugin:process|restart", true, true},
      {"plugin:notification|batch", true, true},
      {"plugin:event|listen", true, true},
      {"plugin:window|show", false, false},
      {"plugin:window|hide", false, false},
      {"plugin:process|exit", false, false},
      {"plugin:log|log", false, false},
      {"plugin:window-state|filename", false, false},
      {"plugin:window-state|restore_state", false, false},
      {"plugin:window-state|save_window_state", false, false},
      {"plugin:webview|create_webview", false, false},
      {"plugin:app|app_hide", false, false},
      {"plugin:window|Close", false, false},
      {"plugin:Window|close", false, false},
      {"plugin:window|close ", false, false},
      {"plugin:window |close", false, false},
      {"plugin:window|close|extra", false, false},
      {"plugin:window|nosuch", false, false},
      {"plugin:nosuch|close", false, false},
      {"plugin:window", false, false},
      {"plugin:", false, false},
      {"plugin:core:window|close", false, false},
      {std::string("plugin:window|close\0", 20), false, false},
      {"Plugin:window|close", true, false},
      {"PLUGIN:WINDOW|CLOSE", true, false},
      {" plugin:window|close", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.command + "]");
    const std::pair<std::string, bool> callers[] = {{local, c.allowed_local}, {"https://" + d1(), c.allowed_remote}};
    for (const auto& [origin, allowed] : callers) {
      auto d = authority().decide(c.command, origin, "main", "main");
      EXPECT_EQ(d.allowed(), allowed) << origin;
      if (!allowed) {
        // The name is repeated byte for byte, so the row with the zero byte expects that byte
        // inside the message too.
        EXPECT_EQ(d.message, "Command " + c.command + " not allowed by ACL");
      }
    }
  }
}

// The full list of manifest operations without a grant key; every other one is granted.
TEST(PermissionDecision, EveryManifestOperationIsGrantedOrRefused) {
  // Keys are the manifests' own service names, with "core:" where they have it. The sets hold 7 +
  // 14 + 45 + 1 + 1 + 3 = 71 names, the refused total below, so a name that no manifest has leaves
  // that total short. Granting or withdrawing an operation means changing this map, both totals
  // and the allow table size in AuthorityKeepsTheGrantTablesUnchanged.
  const std::map<std::string, std::set<std::string>> ungranted = {
      {"core:app",
       {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
        "set_app_theme", "set_dock_visibility"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
        "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus", "set_webview_position",
        "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_show"}},
      {"core:window",
       {"center", "create", "destroy", "hide", "maximize", "request_user_attention", "set_always_on_bottom",
        "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label", "set_closable",
        "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible",
        "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
        "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
        "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
        "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme",
        "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_resize_dragging", "unmaximize",
        "unminimize"}},
      {"log", {"log"}},
      {"process", {"exit"}},
      {"window-state", {"filename", "restore_state", "save_window_state"}},
  };
  std::size_t granted = 0, refused = 0;
  for (const auto& [service, m] : authority().manifests()) {
    // rfind with position 0 tests only the start of the text: "core:window" becomes "window",
    // while "log" stays as it is.
    std::string short_name = service.rfind("core:", 0) == 0 ? service.substr(5) : service;
    auto skip = ungranted.find(service);
    for (const auto& [id, entry] : m.entries) {
      // An entry that allows no operation gives nothing to call, and the index 0 below needs at
      // least one element.
      if (entry.allowed_operations.empty()) continue;
      const auto& op = entry.allowed_operations[0];
      std::string command = "plugin:" + short_name + "|" + op;
      // A service missing from the map is expected to be granted in full, so a new manifest with
      // ungranted operations fails here until it is listed.
      bool expect = skip == ungranted.end() || !skip->second.count(op);
      for (const auto& origin : {local, "https://x." + d1()}) {
        auto d = authority().decide(command, origin, "window-1", "window-1");
        EXPECT_EQ(d.allowed(), expect) << command << " from " << origin;
        if (!expect) {
          EXPECT_EQ(d.message, "Command " + command + " not allowed by ACL");
        }
      }
      (expect ? granted : refused) += 1;
    }
  }
  EXPECT_EQ(granted, 118u);
  EXPECT_EQ(refused, 71u);
}

// The grant lists the standard entries twice for is_maximized and once for is_minimized. The first
// domain therefore gives {1, 1} against {1}: repeats lengthen the list of admitting entries but
// leave the outcome alone.
TEST(PermissionDecision, TwelveEntryKeyAdmitsWhatSixAdmit) {
  struct Case {
    std::string origin;
    const char* window;
    std::vector<int> admitted;
  };
  const Case cases[] = {
      {local, "main", {0, 0}},
      {"https://" + d1(), "main", {1, 1}},
      {"https://x." + d2(), "window-3", {4, 4}},
      {"http://localhost:5173", "main", {5, 5}},
      {"https://" + d1() + ":8443", "main", {}},
      {local, "Main", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin + " " + c.window);
    auto twelve = authority().decide("plugin:window|is_maximized", c.origin, c.window, c.window);
    auto six = authority().decide("plugin:window|is_minimized", c.origin, c.window, c.window);
    EXPECT_EQ(twelve.allowed(), six.allowed());
    EXPECT_EQ(admitted_by(twelve.entries), c.admitted);
    // Holds for the refused rows as well, where both lists are empty.
    EXPECT_EQ(twelve.entries.size(), 2 * six.entries.size());
  }
}

// The application's own operations (no "plugin:" prefix): a local page passes without the grant,
// a remote one is refused since the grant has no such key.
TEST(PermissionDecision, ApplicationOperations) {
  struct Case {
    std::string command;
    std::string origin;
    AccessOutcome outcome;
  };
  // An empty name has no "plugin:" prefix and so counts as an application operation. Its refusal
  // text has two blanks in a row, "Command  not allowed by ACL". An origin that is no URL is
  // treated as not local.
  const Case cases[] = {
      {"my_command", local, AccessOutcome::Allowed},
      {"my_command", local + "/pos.html", AccessOutcome::Allowed},
      {"Plugin:window|close", local, AccessOutcome::Allowed},
      {"", local, AccessOutcome::Allowed},
      {"my_command", "https://" + d1(), AccessOutcome::Refused},
      {"my_command", "http://localhost", AccessOutcome::Refused},
      {"my_command", "garbage", AccessOutcome::Refused},
      {"", "https://" + d1(), AccessOutcome::Refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " from " + c.origin);
    // Even from a window the grant knows nothing of: the grant is not consulted for local pages.
    auto d = authority().decide(c.command, c.origin, "main", "main");
    EXPECT_EQ(d.outcome, c.outcome);
    if (c.outcome == AccessOutcome::Refused) {
      EXPECT_EQ(d.message, "Command " + c.command + " not allowed by ACL");
    }
  }
  // Empty labels, which WindowLabelsTable shows refused for a granted service operation, do not
  // stop a local page here.
  EXPECT_TRUE(authority().decide("my_command", local, "", "").allowed());
}

// What the services of this program answer: the notification service handles three of its sixteen
// granted operations; the application has no commands of its own.
class ShellServices : public uvanto::OperationCatalogue {
 public:
  bool has_service(std::string_view service) const override {
    return service == "notification" || service == "window" || service == "updater";
  }
  // The window and updater services accept any operation name, so only the notification service
  // can produce the text for a missing operation.
  bool has_operation(std::string_view service, std::string_view operation) const override {
    if (service == "notification") {
      return operation == "notify" || operation == "request_permission" || operation == "is_permission_granted";
    }
    return service == "window" || service == "updater";
  }
  // Makes "my_command" from a local page NotFound, while the same call without a catalogue is
  // Allowed in ApplicationOperations.
  bool has_app_command(std::string_view) const override { return false; }
};

TEST(PermissionDecision, NotFoundTexts) {
  ShellServices services;
  struct Case {
    std::string command;
    std::string origin;
    AccessOutcome outcome;
    std::string message;
  };
  // The checks run in order: grant, service, operation. For "plugin:notification|batch", port 8443
  // already fails the grant and the text carries the full name; the plain first domain passes it
  // and then fails on the operation, with only "batch" in the text.
  const Case cases[] = {
      {"plugin:notification|notify", "https://" + d1(), AccessOutcome::Allowed, ""},
      {"plugin:notification|batch", "https://" + d1(), AccessOutcome::NotFound, "Command batch not found"},
      {"plugin:notification|permission_state", local, AccessOutcome::NotFound, "Command permission_state not found"},
      {"plugin:path|join", local, AccessOutcome::NotFound, "plugin path not found"},
      {"plugin:window|close", local, AccessOutcome::Allowed, ""},
      // The grant comes first: an ungranted operation is refused, not "not found".
      {"plugin:notification|batch", "https://" + d1() + ":8443", AccessOutcome::Refused,
       "Command plugin:notification|batch not allowed by ACL"},
      {"plugin:log|log", local, AccessOutcome::Refused, "Command plugin:log|log not allowed by ACL"},
      {"my_command", local, AccessOutcome::NotFound, "Command my_command not found"},
      {"my_command", "https://" + d1(), AccessOutcome::Refused, "Command my_command not allowed by ACL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " from " + c.origin);
    // The catalogue is what makes NotFound possible: without it, NamesTable gets Allowed for
    // "plugin:notification|batch".
    auto d = authority().decide(c.command, c.origin, "main", "main", &services);
    EXPECT_EQ(d.outcome, c.outcome);
    EXPECT_EQ(d.message, c.message);
  }
}

// The bridge's own channel fetch passes for every page and window, even ones the grant knows nothing
// of, and even with a catalogue that has no such service; a name that only resembles it is an
// ordinary service call and needs the grant like any other.
TEST(PermissionDecision, ChannelFetchNeedsNoGrant) {
  ShellServices services;
  const std::string fetch(uvanto::kChannelFetchCommand);
  const std::pair<std::string, const char*> callers[] = {
      {local, "main"},          {"https://" + d1(), "window-2"}, {"https://evil.example", "main"},
      {"not a url", "main"},    {"", ""},                        {"http://" + d1() + ":8080", "other"},
  };
  for (const auto& [origin, window] : callers) {
    SCOPED_TRACE(origin + " in [" + window + "]");
    // The casts give both elements one type, which a braced list in a range-for needs. The null
    // pointer stands for a call without a catalogue.
    for (const uvanto::OperationCatalogue* catalogue : {static_cast<const uvanto::OperationCatalogue*>(nullptr),
                                                         static_cast<const uvanto::OperationCatalogue*>(&services)}) {
      auto d = authority().decide(fetch, origin, window, window, catalogue);
      EXPECT_EQ(d.outcome, AccessOutcome::Allowed);
      EXPECT_EQ(d.message, "");
      // No entries come back although the call is allowed, unlike a service call admitted by the
      // grant, which lists the entries that matched.
      EXPECT_TRUE(d.entries.empty());
    }
  }
  EXPECT_TRUE(authority().decide(fetch, uvanto::CallerOrigin::local(), "x", "x").allowed());

  // A blank behind, a blank in front, an extra part and a missing last character. Only the blank
  // in front breaks the "plugin:" prefix.
  const std::string look_alikes[] = {fetch + " ", " " + fetch, fetch + "|x", fetch.substr(0, fetch.size() - 1)};
  for (const auto& command : look_alikes) {
    for (const auto& origin : {local, "https://" + d1()}) {
      SCOPED_TRACE("[" + command + "] from " + origin);
      auto d = authority().decide(command, origin, "main", "main");
      // A leading blank makes it an application operation, which a local page may call.
      bool app_operation = command.front() == ' ';
      EXPECT_EQ(d.allowed(), app_operation && origin == local);
      if (!d.allowed()) {
        EXPECT_EQ(d.message, "Command " + command + " not allowed by ACL");
      }
    }
  }
}

// A page sends one origin with every call, so decisions come in runs of the same text broken by
// other pages; each must still be decided on its own origin, exactly as a freshly parsed caller is.
TEST(PermissionDecision, RunsOfOriginsDecideAsFreshCallers) {
  // For "plugin:window|close", each change of text in this run also flips the outcome, for
  // instance from the first domain to its port 8443 and back. A result carried over from the
  // previous origin would therefore show up at once.
  const std::string run[] = {
      "https://" + d1(),        "https://" + d1(),          "https://" + d1() + ":8443", "https://" + d1() + ":8443",
      "https://" + d1(),        "https://evil.example",     local,                       local,
      local + ":80",            local,                      "not a url",                 "not a url",
      "https://pos." + d2(),    "http://pos." + d2(),       "https://pos." + d2(),       "",
      "https://" + d1(),
  };
  // The first command depends on the grant, the second only on whether the page is local.
  for (const char* command : {"plugin:window|close", "my_command"}) {
    for (const auto& origin : run) {
      SCOPED_TRACE(std::string(command) + " from [" + origin + "]");
      // The expected decision comes from the overload that takes a parsed caller, built anew for
      // each call; the decision under test passes the address as text.
      const auto expected =
          authority().decide(command, uvanto::CallerOrigin::from_address(origin), "main", "main");
      const auto d = authority().decide(command, origin, "main", "main");
      EXPECT_EQ(d.outcome, expected.outcome);
      EXPECT_EQ(d.message, expected.message);
      EXPECT_EQ(admitted_by(d.entries), admitted_by(expected.entries));
    }
  }
  // The loop only compares two ways of deciding, so this pins one absolute outcome. The last call
  // before it had the same origin and was refused for "my_command".
  EXPECT_TRUE(authority().decide("plugin:window|close", "https://" + d1(), "main", "main").allowed());
}

// No access decision reads the manifest table.
TEST(PermissionDecision, ManifestTableDoesNotChangeDecisions) {
  // Same grant, empty manifest table: a difference between the two authorities could only come
  // from the manifests.
  uvanto::PermissionAuthority bare(uvanto::ManifestTable{}, tavolix_generated::build_permission_grant());
  // Covers a granted operation, two ungranted ones and an application operation, so both the grant
  // and the local-page rule are exercised.
  const std::string commands[] = {"plugin:window|close", "plugin:window|show", "plugin:log|log", "x"};
  const std::string origins[] = {local, "https://" + d1(), "http://" + d1(), "http://localhost:1"};
  for (const auto& command : commands) {
    for (const auto& origin : origins) {
      auto a = authority().decide(command, origin, "main", "main");
      auto b = bare.decide(command, origin, "main", "main");
      EXPECT_EQ(a.outcome, b.outcome) << command << " " << origin;
      EXPECT_EQ(a.message, b.message);
      EXPECT_EQ(a.entries.size(), b.entries.size());
    }
  }
}

TEST(PermissionDecision, AuthorityKeepsTheGrantTablesUnchanged) {
  const auto& a = authority();
  // These sizes follow the permission data and must be changed together with it; 118 is also the
  // granted total in EveryManifestOperationIsGrantedOrRefused.
  EXPECT_EQ(a.manifests().size(), 15u);
  EXPECT_EQ(a.allow_table().size(), 118u);
  // With no deny entries, no refusal in this suite rests on a deny rule.
  EXPECT_TRUE(a.deny_table().empty());
  EXPECT_TRUE(a.operation_scopes().empty());
  EXPECT_TRUE(a.global_scopes().empty());
  EXPECT_TRUE(a.operation_scope_stores().empty());
  EXPECT_TRUE(a.global_scope_store().empty());
  EXPECT_FALSE(a.has_app_permission_list());
}

// Copies handed out with a call share the stored entry's compiled pattern.
TEST(PermissionDecision, AdmittedCopiesShareCompiledPatterns) {
  auto d = authority().decide("plugin:window|close", "https://" + d1(), "main", "main");
  // Must stop the test on failure, because the first entry is read below.
  ASSERT_EQ(d.entries.size(), 1u);
  // Index 1 is the bare first domain, the entry that admits this origin in OriginsTable.
  const auto& stored = (*authority().allow_table().find("plugin:window|close"))[1];
  EXPECT_TRUE(d.entries[0].origin.pattern()->shares_compiled_with(*stored.origin.pattern()));
}

}  // namespace
