#include "uvanto/permissions.hpp"

#include "context/permission_internal.hpp"
#include "uvanto/local_origin.hpp"

#include <optional>
#include <string>

namespace uvanto {

// ---------------------------------------------------------------------------------------------
// CallerOrigin

CallerOrigin::CallerOrigin(bool local, std::unique_ptr<const Address> address)
    : local_(local), address_(std::move(address)) {}
CallerOrigin::CallerOrigin(CallerOrigin&&) noexcept = default;
CallerOrigin& CallerOrigin::operator=(CallerOrigin&&) noexcept = default;
CallerOrigin::~CallerOrigin() = default;

CallerOrigin CallerOrigin::local() { return CallerOrigin(true, nullptr); }

CallerOrigin CallerOrigin::from_address(std::string_view address) {
  if (is_local_origin(address)) return local();
  // A remote caller whose address is no URL stays remote with nothing to match: no remote pattern
  // can admit it, and the local entry never admits a remote caller.
  auto parsed = url::parse(address);
  if (!parsed) return CallerOrigin(false, nullptr);
  return CallerOrigin(false, std::make_unique<const Address>(Address{std::move(*parsed)}));
}

// ---------------------------------------------------------------------------------------------
// OriginPattern

Result<OriginPattern> OriginPattern::parse(std::string_view text) {
  // A grant origin names where a page comes from, not which page: a text without a path, query or
  // fragment (or with just "/") admits every path, query and fragment of that origin.
  auto created = urlpattern::UrlPattern::create_origin_pattern(text);
  if (!created) {
    return Error{"invalid origin pattern \"" + std::string(text) + "\": " + created.error().message};
  }
  urlpattern::UrlPattern pattern = std::move(created).value();

  OriginPattern result;
  result.text_ = std::string(text);
  result.compiled_ = std::make_shared<const Compiled>(Compiled{std::move(pattern)});
  return result;
}

bool OriginPattern::test(const CallerOrigin& caller) const {
  if (!compiled_ || caller.is_local() || caller.address() == nullptr) return false;
  return compiled_->pattern.test(caller.address()->url);
}

bool OriginPattern::test(std::string_view address) const {
  if (!compiled_) return false;
  auto parsed = url::parse(address);
  return parsed && compiled_->pattern.test(*parsed);
}

std::string OriginPattern::component(std::string_view name) const {
  if (!compiled_) return {};
  const auto& p = compiled_->pattern;
  if (name == "protocol") return p.protocol();
  if (name == "username") return p.username();
  if (name == "password") return p.password();
  if (name == "hostname") return p.hostname();
  if (name == "port") return p.port();
  if (name == "pathname") return p.pathname();
  if (name == "search") return p.search();
  if (name == "hash") return p.hash();
  return {};
}

// ---------------------------------------------------------------------------------------------
// LabelPattern

Result<LabelPattern> LabelPattern::parse(std::string_view text) {
  auto compiled = glob::Pattern::compile(text);
  if (!compiled) {
    return Error{"invalid label pattern \"" + std::string(text) + "\": " + compiled.error().message};
  }
  LabelPattern result;
  result.text_ = std::string(text);
  result.compiled_ = std::make_shared<const Compiled>(Compiled{std::move(compiled).value()});
  return result;
}

bool LabelPattern::matches(std::string_view label) const {
  return compiled_ && compiled_->glob.matches(label);
}

// ---------------------------------------------------------------------------------------------
// Entries

bool PageOrigin::admits(const CallerOrigin& caller) const {
  if (!pattern_) return caller.is_local();
  return pattern_->test(caller);
}

bool GrantEntry::admits(const CallerOrigin& caller, std::string_view window_label,
                        std::string_view webview_label) const {
  if (!origin.admits(caller)) return false;
  for (const auto& pattern : webview_patterns) {
    if (pattern.matches(webview_label)) return true;
  }
  for (const auto& pattern : window_patterns) {
    if (pattern.matches(window_label)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Names and texts

namespace {
constexpr std::string_view kServicePrefix = "plugin:";
}

std::optional<HostOperationName> split_host_operation(std::string_view command) {
  if (command.substr(0, kServicePrefix.size()) != kServicePrefix) return std::nullopt;
  std::string_view rest = command.substr(kServicePrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return HostOperationName{rest, {}};
  std::string_view after = rest.substr(bar + 1);
  return HostOperationName{rest.substr(0, bar), after.substr(0, after.find('|'))};
}

std::string acl_refusal_text(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not allowed by ACL";
  return text;
}

std::string command_not_found_text(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return text;
}

std::string service_not_found_text(std::string_view service) {
  std::string text = "plugin ";
  text += service;
  text += " not found";
  return text;
}

// ---------------------------------------------------------------------------------------------
// PermissionAuthority

PermissionAuthority::PermissionAuthority(ManifestTable manifests, PermissionGrant grant)
    : manifests_(std::move(manifests)),
      allow_table_(std::move(grant.allow_table)),
      deny_table_(std::move(grant.deny_table)),
      operation_scopes_(std::move(grant.operation_scopes)),
      global_scopes_(std::move(grant.global_scopes)),
      has_app_permission_list_(grant.has_app_permission_list) {
  for (const auto& scope : operation_scopes_) operation_scope_stores_.emplace(scope.first, std::vector<ScopeValue>{});
}

namespace {

enum class Lookup { Denied, Missing, Found };

// The admitting entries of one lookup: a key rarely has more than a handful, so they live inline.
class Matches {
 public:
  void add(const GrantEntry* entry) {
    if (count_ < kInline) {
      inline_[count_++] = entry;
    } else {
      more_.push_back(entry);
    }
  }
  bool empty() const { return count_ == 0; }
  // Copies in stored order, made only once the call is known to go through.
  std::vector<GrantEntry> copies() const {
    std::vector<GrantEntry> out;
    out.reserve(count_ + more_.size());
    for (std::size_t i = 0; i < count_; ++i) out.push_back(*inline_[i]);
    for (const GrantEntry* entry : more_) out.push_back(*entry);
    return out;
  }

 private:
  static constexpr std::size_t kInline = 8;
  const GrantEntry* inline_[kInline] = {};
  std::size_t count_ = 0;
  std::vector<const GrantEntry*> more_;
};

// Deny rules first: an admitting deny entry refuses the call whatever the allow table says.
Lookup lookup_matches(const OrderedTable<std::vector<GrantEntry>>& deny, const OrderedTable<std::vector<GrantEntry>>& allow,
                      std::string_view command, std::string_view window_label, std::string_view webview_label,
                      const CallerOrigin& caller, Matches& out) {
  if (const auto* denied = deny.find(command)) {
    for (const auto& entry : *denied) {
      if (entry.admits(caller, window_label, webview_label)) return Lookup::Denied;
    }
  }
  const auto* list = allow.find(command);
  if (list == nullptr) return Lookup::Missing;
  // Every admitting entry travels with the call, not only the first.
  for (const auto& entry : *list) {
    if (entry.admits(caller, window_label, webview_label)) out.add(&entry);
  }
  return out.empty() ? Lookup::Missing : Lookup::Found;
}

AccessDecision refuse(std::string_view command) {
  return AccessDecision{AccessOutcome::Refused, acl_refusal_text(command), {}};
}

AccessDecision not_found(std::string text) { return AccessDecision{AccessOutcome::NotFound, std::move(text), {}}; }

}  // namespace

std::optional<std::vector<GrantEntry>> PermissionAuthority::lookup(std::string_view command, std::string_view window_label,
                                                                   std::string_view webview_label,
                                                                   const CallerOrigin& caller) const {
  Matches matches;
  if (lookup_matches(deny_table_, allow_table_, command, window_label, webview_label, caller, matches) != Lookup::Found) {
    return std::nullopt;
  }
  return matches.copies();
}

AccessDecision PermissionAuthority::decide(std::string_view command, std::string_view origin,
                                           std::string_view window_label, std::string_view webview_label,
                                           const OperationCatalogue* catalogue) const {
  // A page sends the same origin with every call, and parsing it costs more than the rest of a
  // remote decision; the parse depends on the text alone, so the last one is kept per thread.
  // The kept caller is taken out while in use, so a catalogue that decides again on this thread
  // parses afresh instead of seeing it replaced underneath.
  struct LastCaller {
    std::string text;
    std::optional<CallerOrigin> caller;
  };
  if (is_local_origin(origin)) return decide(command, CallerOrigin::local(), window_label, webview_label, catalogue);
  constexpr std::size_t kMaxKeptText = 1024;
  thread_local LastCaller last;
  std::optional<CallerOrigin> caller;
  if (last.caller && last.text == origin) {
    caller = std::move(last.caller);
    last.caller.reset();
  } else {
    caller.emplace(CallerOrigin::from_address(origin));
  }
  AccessDecision decision = decide(command, *caller, window_label, webview_label, catalogue);
  if (origin.size() <= kMaxKeptText) {
    if (last.text != origin) last.text.assign(origin);
    last.caller = std::move(caller);
  }
  return decision;
}

AccessDecision PermissionAuthority::decide(std::string_view command, const CallerOrigin& caller,
                                           std::string_view window_label, std::string_view webview_label,
                                           const OperationCatalogue* catalogue) const {
  // The channel fetch hands a page only data already addressed to it, and the bridge answers it
  // itself: no grant entry and no service stands behind it.
  if (command == kChannelFetchCommand) return AccessDecision{AccessOutcome::Allowed, {}, {}};
  // Every other call is looked up under the full name as sent, before the name is examined any further.
  Matches matches;
  Lookup found = lookup_matches(deny_table_, allow_table_, command, window_label, webview_label, caller, matches);
  if (found == Lookup::Denied) return refuse(command);

  if (auto name = split_host_operation(command)) {
    if (found != Lookup::Found) return refuse(command);
    if (catalogue != nullptr) {
      if (!catalogue->has_service(name->service)) return not_found(service_not_found_text(name->service));
      if (!catalogue->has_operation(name->service, name->operation)) {
        return not_found(command_not_found_text(name->operation));
      }
    }
    return AccessDecision{AccessOutcome::Allowed, {}, matches.copies()};
  }

  // The application's own operations: a local page may call them without the grant unless the
  // application declares a permission list of its own; a remote page always needs the grant.
  if ((caller.is_remote() || has_app_permission_list_) && found != Lookup::Found) return refuse(command);
  if (catalogue != nullptr && !catalogue->has_app_command(command)) return not_found(command_not_found_text(command));
  return AccessDecision{AccessOutcome::Allowed, {}, matches.copies()};
}

}  // namespace uvanto
