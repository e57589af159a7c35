// The permission system: the services' permission manifests, the grant that says which pages and
// windows may call which host operations, and the authority that decides every page call from them.
//
// The compiled URL and glob patterns stay behind opaque shared pointers, so code that only builds
// or reads these records (the generated context among it) needs nothing beyond this header.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "uvanto/result.hpp"

namespace uvanto {

// A table keyed by text, kept in ascending byte order of its keys (a key that is the leading part
// of another comes first), each key once. Lookups compare whole keys byte by byte.
template <class V>
class OrderedTable {
 public:
  using value_type = std::pair<std::string, V>;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  // Inserts `value` under `key` at its place in key order. When the key is already present the
  // stored key text stays, the new value takes the old one's place and the old value is given back.
  std::optional<V> put(std::string key, V value) {
    auto it = lower(key);
    if (it != items_.end() && it->first == key) {
      std::optional<V> old(std::move(it->second));
      it->second = std::move(value);
      return old;
    }
    items_.emplace(it, std::move(key), std::move(value));
    return std::nullopt;
  }

  const V* find(std::string_view key) const {
    auto it = std::lower_bound(items_.begin(), items_.end(), key,
                               [](const value_type& item, std::string_view k) { return std::string_view(item.first) < k; });
    return (it != items_.end() && it->first == key) ? &it->second : nullptr;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  const value_type& operator[](std::size_t index) const { return items_[index]; }

 private:
  typename std::vector<value_type>::iterator lower(std::string_view key) {
    return std::lower_bound(items_.begin(), items_.end(), key,
                            [](const value_type& item, std::string_view k) { return std::string_view(item.first) < k; });
  }

  std::vector<value_type> items_;
};

// A structured scope value: scalar, text, list or table of texts to values. No entry of this program
// carries one.
using ScopeValue = nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Manifests: each service's catalogue of permissions.

struct PermissionEntry {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_operations;  // plain operation names, e.g. "app_hide"
  std::vector<std::string> denied_operations;
  std::optional<std::vector<ScopeValue>> scope_allow;
  std::optional<std::vector<ScopeValue>> scope_deny;
  std::optional<std::vector<std::string>> target_platforms;
  std::optional<std::uint64_t> version;  // never zero when present
};

struct PermissionSet {
  std::string identifier;
  std::string description;           // always present; may be the empty text
  std::vector<std::string> members;  // stored order, not sorted
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  OrderedTable<PermissionEntry> entries;
  OrderedTable<PermissionSet> named_sets;
  std::optional<ScopeValue> scope_schema;
};

// Service key ("core", "core:app", ..., "window-state") to its manifest.
using ManifestTable = OrderedTable<PermissionManifest>;

// ---------------------------------------------------------------------------------------------
// Callers and patterns.

// The calling page, as the permission system sees it: a page under the local page origin, or a
// remote page with its address (parsed as a URL; an address that is no URL is kept as unparsable
// and matches no pattern).
class CallerOrigin {
 public:
  struct Address;  // the parsed caller address; defined inside the platform

  static CallerOrigin local();
  // Local when `address` is the local page origin (uvanto/local_origin.hpp), remote otherwise.
  static CallerOrigin from_address(std::string_view address);

  CallerOrigin(CallerOrigin&&) noexcept;
  CallerOrigin& operator=(CallerOrigin&&) noexcept;
  CallerOrigin(const CallerOrigin&) = delete;
  CallerOrigin& operator=(const CallerOrigin&) = delete;
  ~CallerOrigin();

  bool is_local() const { return local_; }
  bool is_remote() const { return !local_; }
  // Remote caller whose address parsed as a URL; null for local callers and unparsable addresses.
  const Address* address() const { return address_.get(); }

 private:
  CallerOrigin(bool local, std::unique_ptr<const Address> address);

  bool local_ = true;
  std::unique_ptr<const Address> address_;
};

// A URL pattern for the remote page origins of the grant. Copies share the compiled pattern.
class OriginPattern {
 public:
  struct Compiled;

  // Parses a constructor string; an empty, absent or "/" path and an empty or absent search or hash
  // mean "any". Errors when the URL Pattern standard rejects the text.
  static Result<OriginPattern> parse(std::string_view text);

  // Whether the remote caller's address matches all eight components. Local callers and
  // unparsable addresses never match.
  bool test(const CallerOrigin& caller) const;
  // Same, for an address given as text (parsed as a URL first).
  bool test(std::string_view address) const;

  const std::string& text() const { return text_; }
  // The compiled component patterns, as the standard's getters give them.
  std::string component(std::string_view name) const;
  // Whether two copies share one compiled pattern.
  bool shares_compiled_with(const OriginPattern& other) const { return compiled_ == other.compiled_; }

 private:
  OriginPattern() = default;

  std::string text_;
  std::shared_ptr<const Compiled> compiled_;
};

// A glob over window or webview labels: case-sensitive, "*" any run, "?" one character.
class LabelPattern {
 public:
  struct Compiled;

  static Result<LabelPattern> parse(std::string_view text);
  // Whether the whole label matches.
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }
  // Whether two copies share one compiled glob.
  bool shares_compiled_with(const LabelPattern& other) const { return compiled_ == other.compiled_; }

 private:
  LabelPattern() = default;

  std::string text_;
  std::shared_ptr<const Compiled> compiled_;
};

// The calling page that a grant entry admits.
class PageOrigin {
 public:
  static PageOrigin local() { return PageOrigin(); }
  static PageOrigin remote(OriginPattern pattern) { return PageOrigin(std::move(pattern)); }

  bool is_local() const { return !pattern_.has_value(); }
  const OriginPattern* pattern() const { return pattern_ ? &*pattern_ : nullptr; }

  // Local admits local callers only; remote admits remote callers that its pattern matches.
  bool admits(const CallerOrigin& caller) const;

 private:
  PageOrigin() = default;
  explicit PageOrigin(OriginPattern pattern) : pattern_(std::move(pattern)) {}

  std::optional<OriginPattern> pattern_;
};

struct GrantEntry {
  PageOrigin origin = PageOrigin::local();
  std::vector<LabelPattern> window_patterns;
  std::vector<LabelPattern> webview_patterns;
  std::optional<std::uint64_t> scope_key;

  // Origin first; then a webview pattern matching the webview label, or else a window pattern
  // matching the window label.
  bool admits(const CallerOrigin& caller, std::string_view window_label, std::string_view webview_label) const;
};

// ---------------------------------------------------------------------------------------------
// The grant.

struct ScopeData {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

struct PermissionGrant {
  OrderedTable<std::vector<GrantEntry>> allow_table;  // host-operation key to its entries
  OrderedTable<std::vector<GrantEntry>> deny_table;
  std::map<std::uint64_t, ScopeData> operation_scopes;
  OrderedTable<ScopeData> global_scopes;
  bool has_app_permission_list = false;
};

// ---------------------------------------------------------------------------------------------
// Deciding page calls.

// A host-operation name split at its parts: "plugin:" + service + "|" + operation. The operation
// runs up to the next "|" and is empty when the name has no "|".
struct HostOperationName {
  std::string_view service;
  std::string_view operation;
};
// Empty for a name that does not begin with "plugin:" (an operation of the application itself).
std::optional<HostOperationName> split_host_operation(std::string_view command);

// The platform's own operation by which a page fetches channel data that the host holds for it
// (messages too large to hand to the page directly). Every page may call it from every window: it
// only gives a page what was already addressed to it, so it is answered without the grant. The
// page-side script of the bridge calls it under exactly this name.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__uvanto_channel__|fetch";

// The texts a page receives.
std::string acl_refusal_text(std::string_view command);         // "Command <command> not allowed by ACL"
std::string command_not_found_text(std::string_view name);      // "Command <name> not found"
std::string service_not_found_text(std::string_view service);   // "plugin <service> not found"

// What the registered services answer; the page bridge supplies it so that a decision can also say
// "not found" for a call that passes the grant but that nothing handles.
class OperationCatalogue {
 public:
  virtual ~OperationCatalogue() = default;
  virtual bool has_service(std::string_view service) const = 0;
  virtual bool has_operation(std::string_view service, std::string_view operation) const = 0;
  virtual bool has_app_command(std::string_view command) const = 0;
};

enum class AccessOutcome {
  Allowed,   // the call goes on to its service (or the application's own command)
  Refused,   // no grant entry admits it: the ACL text
  NotFound,  // it passed, but nothing handles it: a " not found" text
};

struct AccessDecision {
  AccessOutcome outcome = AccessOutcome::Refused;
  std::string message;              // the page's error text; empty when allowed
  std::vector<GrantEntry> entries;  // the admitting entries, copies in stored order

  bool allowed() const { return outcome == AccessOutcome::Allowed; }
};

class PermissionAuthority {
 public:
  PermissionAuthority(ManifestTable manifests, PermissionGrant grant);

  // Every matching entry of `command`'s allow list, copies in stored order, or none when the deny
  // table refuses the call, the key is missing or no entry matches. The name is compared whole,
  // byte by byte.
  std::optional<std::vector<GrantEntry>> lookup(std::string_view command, std::string_view window_label,
                                                std::string_view webview_label, const CallerOrigin& caller) const;

  // Decides one page call: `origin` is the request's Origin value (or, on the fallback transport,
  // the sending document's address). Without a catalogue the answer is the admission alone;
  // with one, a call that passes but that no service or application command handles gets its
  // " not found" text. The channel fetch (kChannelFetchCommand, compared whole) is allowed
  // without the grant and without the catalogue, since the bridge answers it itself.
  // Any text is accepted; nothing here throws for bad input.
  AccessDecision decide(std::string_view command, std::string_view origin, std::string_view window_label,
                        std::string_view webview_label, const OperationCatalogue* catalogue = nullptr) const;
  AccessDecision decide(std::string_view command, const CallerOrigin& caller, std::string_view window_label,
                        std::string_view webview_label, const OperationCatalogue* catalogue = nullptr) const;

  const ManifestTable& manifests() const { return manifests_; }
  const OrderedTable<std::vector<GrantEntry>>& allow_table() const { return allow_table_; }
  const OrderedTable<std::vector<GrantEntry>>& deny_table() const { return deny_table_; }
  const std::map<std::uint64_t, ScopeData>& operation_scopes() const { return operation_scopes_; }
  const OrderedTable<ScopeData>& global_scopes() const { return global_scopes_; }
  const std::map<std::uint64_t, std::vector<ScopeValue>>& operation_scope_stores() const {
    return operation_scope_stores_;
  }
  const std::vector<ScopeValue>& global_scope_store() const { return global_scope_store_; }
  bool has_app_permission_list() const { return has_app_permission_list_; }

 private:
  ManifestTable manifests_;
  OrderedTable<std::vector<GrantEntry>> allow_table_;
  OrderedTable<std::vector<GrantEntry>> deny_table_;
  std::map<std::uint64_t, ScopeData> operation_scopes_;
  OrderedTable<ScopeData> global_scopes_;
  std::map<std::uint64_t, std::vector<ScopeValue>> operation_scope_stores_;
  std::vector<ScopeValue> global_scope_store_;
  bool has_app_permission_list_ = false;
};

}  // namespace uvanto
