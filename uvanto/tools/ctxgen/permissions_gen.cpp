// Turns config/manifests/*.json and config/grant.json into the C++ that builds the manifest table
// and the permission grant at start. Everything is checked here, at build time: a broken file,
// an entry that names an operation no manifest has, or a set member that names nothing stops the
// build with the file and the place. Only the pattern texts are left to the platform's own
// constructors, which run when the context is built, once for each distinct text.
//
// A manifest file (one per service, any file name ending in .json):
//   { "service": "core:app",
//     "operations": ["app_hide", ...],            plain names; each gives "allow-x" and "deny-x"
//     "default_set": { "identifier": "default", "description": "", "members": [...] } }
// "default_set" may be left out (no default set); its description is always written, even empty.
//
// The grant:
//   { "entry_lists": { "<name>": [ { "origin": "local", "windows": [...], "webviews": [...] },
//                                  { "origin": "remote", "pattern": "https://{domain1}", ... } ] },
//     "allow": { "<host-operation key>": ["<entry list>", ...] },   lists appended in order
//     "deny": { ... same form ... },
//     "has_app_permission_list": false }
// "{domain1}" and "{domain2}" in a pattern are the deployment's two production domains.
#include "permissions_gen.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ctxgen {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

[[noreturn]] void fail(const fs::path& file, const std::string& where, const std::string& what) {
  std::string message = file.string();
  if (!where.empty()) message += ": " + where;
  message += ": " + what;
  throw std::runtime_error(message);
}

// Parses a JSON file; a key written twice in one object is an error rather than a silent overwrite.
json read_json(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) fail(file, "", "cannot be read");
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::vector<std::set<std::string>> seen;
  auto check_keys = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      seen.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      if (!seen.empty()) seen.pop_back();
    } else if (event == json::parse_event_t::key && !seen.empty()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (!seen.back().insert(key).second) fail(file, "key \"" + key + "\"", "appears twice in one object");
    }
    return true;
  };
  try {
    return json::parse(buffer.str(), check_keys);
  } catch (const json::parse_error& error) {
    fail(file, "", std::string("not valid JSON: ") + error.what());
  }
}

void only_keys(const fs::path& file, const std::string& where, const json& object, std::initializer_list<const char*> allowed) {
  if (!object.is_object()) fail(file, where, "must be an object");
  for (const auto& item : object.items()) {
    bool known = std::any_of(allowed.begin(), allowed.end(), [&](const char* k) { return item.key() == k; });
    if (!known) fail(file, where, "unknown field \"" + item.key() + "\"");
  }
}

const json& required(const fs::path& file, const std::string& where, const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) fail(file, where, std::string("missing field \"") + key + "\"");
  return *it;
}

std::string text_of(const fs::path& file, const std::string& where, const json& value) {
  if (!value.is_string()) fail(file, where, "must be a text");
  return value.get<std::string>();
}

std::vector<std::string> texts_of(const fs::path& file, const std::string& where, const json& value) {
  if (!value.is_array()) fail(file, where, "must be a list of texts");
  std::vector<std::string> out;
  for (std::size_t i = 0; i < value.size(); ++i) out.push_back(text_of(file, where + "[" + std::to_string(i) + "]", value[i]));
  return out;
}

bool is_operation_name(const std::string& name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// A C++ string literal holding exactly `text`'s bytes.
std::string literal(const std::string& text) {
  static const char* const digits = "01234567";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += '\\';
      out += digits[(c >> 6) & 7];
      out += digits[(c >> 3) & 7];
      out += digits[c & 7];
    }
  }
  out += '"';
  return out;
}

std::string literal_list(const std::vector<std::string>& texts) {
  std::string out = "{";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    out += literal(texts[i]);
  }
  out += "}";
  return out;
}

// ---------------------------------------------------------------------------------------------
// Manifests

struct ManifestData {
  fs::path file;
  std::string service;
  std::vector<std::string> operations;  // byte order
  struct Set {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;
  };
  std::optional<Set> default_set;
};

std::string hyphenated(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

ManifestData read_manifest(const fs::path& file) {
  json doc = read_json(file);
  only_keys(file, "manifest", doc, {"service", "operations", "default_set"});
  ManifestData m;
  m.file = file;
  m.service = text_of(file, "service", required(file, "manifest", doc, "service"));
  if (m.service.empty()) fail(file, "service", "must not be empty");
  m.operations = texts_of(file, "operations", required(file, "manifest", doc, "operations"));
  std::set<std::string> seen;
  for (const auto& op : m.operations) {
    if (!is_operation_name(op)) fail(file, "operations", "\"" + op + "\" is not an operation name (a-z, 0-9, _)");
    if (!seen.insert(op).second) fail(file, "operations", "\"" + op + "\" is listed twice");
  }
  std::sort(m.operations.begin(), m.operations.end());
  if (auto it = doc.find("default_set"); it != doc.end()) {
    only_keys(file, "default_set", *it, {"identifier", "description", "members"});
    ManifestData::Set set;
    set.identifier = text_of(file, "default_set.identifier", required(file, "default_set", *it, "identifier"));
    set.description = text_of(file, "default_set.description", required(file, "default_set", *it, "description"));
    set.members = texts_of(file, "default_set.members", required(file, "default_set", *it, "members"));
    m.default_set = std::move(set);
  }
  return m;
}

std::map<std::string, ManifestData> read_manifests(const fs::path& dir) {
  if (!fs::is_directory(dir)) fail(dir, "", "is not a folder");
  std::vector<fs::path> files;
  for (const auto& item : fs::directory_iterator(dir)) {
    if (item.is_regular_file() && item.path().extension() == ".json") files.push_back(item.path());
  }
  std::sort(files.begin(), files.end());
  std::map<std::string, ManifestData> manifests;
  for (const auto& file : files) {
    ManifestData m = read_manifest(file);
    std::string key = m.service;
    auto [it, inserted] = manifests.emplace(key, std::move(m));
    if (!inserted) fail(file, "service", "\"" + key + "\" is also defined in " + it->second.file.string());
  }
  // A default set says what a service grants when it is granted whole, so its members name an
  // "allow-" entry of the same manifest, or "<service>:<set>" for a set of another manifest (only
  // default sets exist); a deny permission in it would refuse by default what the set stands for.
  for (const auto& [key, m] : manifests) {
    if (!m.default_set) continue;
    std::set<std::string> ids;
    for (const auto& op : m.operations) ids.insert("allow-" + hyphenated(op));
    for (const auto& member : m.default_set->members) {
      auto colon = member.rfind(':');
      if (colon == std::string::npos) {
        if (member.rfind("deny-", 0) == 0) {
          fail(m.file, "default_set.members",
               "\"" + member + "\" is a deny permission; a default set names only allow permissions and sets");
        }
        if (!ids.count(member)) fail(m.file, "default_set.members", "\"" + member + "\" names no entry of \"" + key + "\"");
        continue;
      }
      auto other = manifests.find(member.substr(0, colon));
      bool names_default = other != manifests.end() && other->second.default_set &&
                           other->second.default_set->identifier == member.substr(colon + 1);
      if (!names_default) fail(m.file, "default_set.members", "\"" + member + "\" names no set of another manifest");
    }
  }
  return manifests;
}

// The name under which pages call a service: a core service's key without "core:", a plugin
// service's key as it stands.
std::string short_name(const std::string& service) {
  constexpr std::string_view core = "core:";
  if (service.compare(0, core.size(), core) == 0) return service.substr(core.size());
  return service;
}

// ---------------------------------------------------------------------------------------------
// Grant

struct EntryData {
  std::optional<std::string> pattern;  // none: the local pages
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
};

bool is_dns_name(const std::string& name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    auto dot = name.find('.', start);
    std::string label = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// Fills the deployment's domains into a pattern text. The domains go into URL patterns, where
// "*", ":" or "{" would widen what the grant admits, so they must be plain lower-case DNS names.
std::string fill_domains(const fs::path& file, const std::string& where, std::string text, const Deployment& deployment) {
  const std::pair<const char*, const std::string*> holes[] = {{"{domain1}", &deployment.domain1},
                                                              {"{domain2}", &deployment.domain2}};
  for (const auto& [hole, value] : holes) {
    std::size_t at = text.find(hole);
    if (at == std::string::npos) continue;
    if (!is_dns_name(*value)) {
      fail(file, where, std::string("deployment value for ") + hole + " (\"" + *value +
                            "\") is not a lower-case DNS name");
    }
    std::string_view h(hole);
    for (; at != std::string::npos; at = text.find(hole, at + value->size())) text.replace(at, h.size(), *value);
  }
  return text;
}

EntryData read_entry(const fs::path& file, const std::string& where, const json& doc, const Deployment& deployment) {
  only_keys(file, where, doc, {"origin", "pattern", "windows", "webviews"});
  EntryData e;
  std::string origin = text_of(file, where + ".origin", required(file, where, doc, "origin"));
  if (origin == "remote") {
    std::string pattern = text_of(file, where + ".pattern", required(file, where, doc, "pattern"));
    e.pattern = fill_domains(file, where + ".pattern", pattern, deployment);
  } else if (origin == "local") {
    if (doc.contains("pattern")) fail(file, where, "a local origin takes no pattern");
  } else {
    fail(file, where + ".origin", "must be \"local\" or \"remote\"");
  }
  e.windows = texts_of(file, where + ".windows", required(file, where, doc, "windows"));
  if (auto it = doc.find("webviews"); it != doc.end()) e.webviews = texts_of(file, where + ".webviews", *it);
  return e;
}

struct GrantData {
  std::vector<std::vector<EntryData>> lists;   // by index
  std::map<std::string, std::size_t> list_index;
  std::map<std::string, std::vector<std::size_t>> allow;  // key -> entry lists, concatenated
  std::map<std::string, std::vector<std::size_t>> deny;
  bool has_app_permission_list = false;
};

std::map<std::string, std::vector<std::size_t>> read_table(const fs::path& file, const std::string& name, const json& doc,
                                                            const GrantData& grant,
                                                            const std::map<std::string, ManifestData>& manifests) {
  if (!doc.is_object()) fail(file, name, "must be an object");
  std::map<std::string, const ManifestData*> by_short_name;
  for (const auto& [key, m] : manifests) by_short_name.emplace(short_name(key), &m);

  std::map<std::string, std::vector<std::size_t>> table;
  for (const auto& item : doc.items()) {
    const std::string& key = item.key();
    std::string where = name + " \"" + key + "\"";
    if (key.empty()) fail(file, name, "a key must not be empty");
    constexpr std::string_view prefix = "plugin:";
    if (key.compare(0, prefix.size(), prefix) == 0) {
      std::string rest = key.substr(prefix.size());
      auto bar = rest.find('|');
      if (bar == std::string::npos) fail(file, where, "a service key has the form plugin:<service>|<operation>");
      std::string service = rest.substr(0, bar);
      std::string operation = rest.substr(bar + 1);
      auto m = by_short_name.find(service);
      if (m == by_short_name.end()) fail(file, where, "no manifest for the service \"" + service + "\"");
      const auto& ops = m->second->operations;
      if (!std::binary_search(ops.begin(), ops.end(), operation)) {
        fail(file, where, "the manifest \"" + m->second->service + "\" has no operation \"" + operation + "\"");
      }
    }
    auto names = texts_of(file, where, item.value());
    if (names.empty()) fail(file, where, "must name at least one entry list");
    std::vector<std::size_t> lists;
    for (const auto& list_name : names) {
      auto found = grant.list_index.find(list_name);
      if (found == grant.list_index.end()) fail(file, where, "no entry list \"" + list_name + "\"");
      lists.push_back(found->second);
    }
    table.emplace(key, std::move(lists));
  }
  return table;
}

GrantData read_grant(const fs::path& file, const Deployment& deployment, const std::map<std::string, ManifestData>& manifests) {
  json doc = read_json(file);
  only_keys(file, "grant", doc, {"entry_lists", "allow", "deny", "has_app_permission_list"});
  GrantData grant;
  const json& lists = required(file, "grant", doc, "entry_lists");
  if (!lists.is_object()) fail(file, "entry_lists", "must be an object");
  for (const auto& item : lists.items()) {
    std::string where = "entry_lists \"" + item.key() + "\"";
    if (!item.value().is_array() || item.value().empty()) fail(file, where, "must be a non-empty list of entries");
    std::vector<EntryData> entries;
    for (std::size_t i = 0; i < item.value().size(); ++i) {
      entries.push_back(read_entry(file, where + "[" + std::to_string(i) + "]", item.value()[i], deployment));
    }
    grant.list_index.emplace(item.key(), grant.lists.size());
    grant.lists.push_back(std::move(entries));
  }
  grant.allow = read_table(file, "allow", required(file, "grant", doc, "allow"), grant, manifests);
  grant.deny = read_table(file, "deny", required(file, "grant", doc, "deny"), grant, manifests);
  const json& flag = required(file, "grant", doc, "has_app_permission_list");
  if (!flag.is_boolean()) fail(file, "has_app_permission_list", "must be true or false");
  grant.has_app_permission_list = flag.get<bool>();
  return grant;
}

// ---------------------------------------------------------------------------------------------
// Emission

void emit_manifests(const std::map<std::string, ManifestData>& manifests, std::ostream& out) {
  out << "uvanto::ManifestTable build_manifest_table() {\n"
         "  using namespace permissions_detail;\n"
         "  uvanto::ManifestTable table;\n";
  for (const auto& [key, m] : manifests) {  // std::map: byte order of the service keys
    out << "  {\n    uvanto::PermissionManifest manifest;\n";
    if (m.default_set) {
      out << "    manifest.default_set = uvanto::PermissionSet{" << literal(m.default_set->identifier) << ", "
          << literal(m.default_set->description) << ", " << literal_list(m.default_set->members) << "};\n";
    }
    // All "allow-" identifiers sort before all "deny-" ones, each run in operation order.
    for (const char* kind : {"allow-", "deny-"}) {
      bool allow = std::string_view(kind) == "allow-";
      for (const auto& op : m.operations) {
        std::string id = kind + hyphenated(op);
        out << "    manifest.entries.put(" << literal(id) << ", permission_entry(" << literal(id) << ", "
            << (allow ? literal_list({op}) : "{}") << ", " << (allow ? "{}" : literal_list({op})) << "));\n";
      }
    }
    out << "    table.put(" << literal(key) << ", std::move(manifest));\n  }\n";
  }
  out << "  return table;\n}\n\n";
}

// The grant's distinct pattern texts, each compiled once when the context is built, and the entry
// lists that the tables use. Entries name their patterns by index into these tables and hold copies
// that share the compiled forms: the grant repeats a handful of texts thousands of times, and
// compiling every occurrence would be nearly all of the context's start-up cost.
struct PatternTables {
  std::vector<std::string> origins;
  std::vector<std::string> labels;  // window and webview globs alike
  std::map<std::string, std::size_t> origin_index;
  std::map<std::string, std::size_t> label_index;
  std::set<std::size_t> used_lists;

  std::size_t origin(const std::string& text) { return add(text, origins, origin_index); }
  std::size_t label(const std::string& text) { return add(text, labels, label_index); }

 private:
  static std::size_t add(const std::string& text, std::vector<std::string>& texts, std::map<std::string, std::size_t>& index) {
    auto [it, inserted] = index.emplace(text, texts.size());
    if (inserted) texts.push_back(text);
    return it->second;
  }
};

// Only the lists that a table uses are emitted, so a pattern of an unused list is never compiled.
PatternTables collect_patterns(const GrantData& grant) {
  PatternTables tables;
  for (const auto* table : {&grant.allow, &grant.deny}) {
    for (const auto& [key, lists] : *table) tables.used_lists.insert(lists.begin(), lists.end());
  }
  for (auto index : tables.used_lists) {  // first appearance, in list order, fixes each text's index
    for (const auto& e : grant.lists[index]) {
      if (e.pattern) tables.origin(*e.pattern);
      for (const auto& text : e.windows) tables.label(text);
      for (const auto& text : e.webviews) tables.label(text);
    }
  }
  return tables;
}

void emit_table(const std::map<std::string, std::vector<std::size_t>>& table, const GrantData& grant, const char* field,
                std::ostream& out) {
  for (const auto& [key, lists] : table) {
    std::size_t count = 0;
    for (auto index : lists) count += grant.lists[index].size();
    out << "  {\n    std::vector<uvanto::GrantEntry> list;\n    list.reserve(" << count << ");\n";
    for (auto index : lists) out << "    append_entry_list_" << index << "(patterns, list);\n";
    out << "    grant." << field << ".put(" << literal(key) << ", std::move(list));\n  }\n";
  }
}

void emit_grant(const GrantData& grant, std::ostream& out) {
  out << "uvanto::PermissionGrant build_permission_grant() {\n"
         "  using namespace permissions_detail;\n"
         "  const GrantPatterns patterns = compile_grant_patterns();\n"
         "  uvanto::PermissionGrant grant;\n";
  emit_table(grant.allow, grant, "allow_table", out);
  emit_table(grant.deny, grant, "deny_table", out);
  out << "  grant.has_app_permission_list = " << (grant.has_app_permission_list ? "true" : "false") << ";\n"
      << "  return grant;\n}\n";
}

std::string index_list(const std::vector<std::string>& texts, PatternTables& tables) {
  std::string out = "{";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(tables.label(texts[i]));
  }
  out += "}";
  return out;
}

void emit_helpers(const GrantData& grant, std::ostream& out) {
  PatternTables tables = collect_patterns(grant);
  out << R"(namespace permissions_detail {

inline uvanto::PermissionEntry permission_entry(const char* identifier, std::vector<std::string> allowed,
                                                std::vector<std::string> denied) {
  uvanto::PermissionEntry entry;
  entry.identifier = identifier;
  entry.allowed_operations = std::move(allowed);
  entry.denied_operations = std::move(denied);
  return entry;
}

// Each distinct pattern text of the grant, compiled once; every entry that names a text holds a
// copy sharing its compiled form.
struct GrantPatterns {
  std::vector<uvanto::OriginPattern> origins;
  std::vector<uvanto::LabelPattern> labels;
};

inline GrantPatterns compile_grant_patterns() {
  GrantPatterns patterns;
)";
  out << "  patterns.origins.reserve(" << tables.origins.size() << ");\n";
  for (const auto& text : tables.origins) {
    out << "  patterns.origins.push_back(uvanto::must(uvanto::OriginPattern::parse(" << literal(text) << ")));\n";
  }
  out << "  patterns.labels.reserve(" << tables.labels.size() << ");\n";
  for (const auto& text : tables.labels) {
    out << "  patterns.labels.push_back(uvanto::must(uvanto::LabelPattern::parse(" << literal(text) << ")));\n";
  }
  out << R"(  return patterns;
}

// The origin index of an entry for the local pages, which have no pattern.
inline constexpr std::size_t kLocalPages = static_cast<std::size_t>(-1);

inline uvanto::GrantEntry grant_entry(const GrantPatterns& patterns, std::size_t origin,
                                      std::initializer_list<std::size_t> windows,
                                      std::initializer_list<std::size_t> webviews) {
  uvanto::GrantEntry entry;
  if (origin != kLocalPages) entry.origin = uvanto::PageOrigin::remote(patterns.origins[origin]);
  entry.window_patterns.reserve(windows.size());
  for (std::size_t index : windows) entry.window_patterns.push_back(patterns.labels[index]);
  entry.webview_patterns.reserve(webviews.size());
  for (std::size_t index : webviews) entry.webview_patterns.push_back(patterns.labels[index]);
  return entry;
}

)";
  for (const auto& [name, index] : grant.list_index) {
    if (!tables.used_lists.count(index)) continue;
    out << "// entry list " << literal(name) << "\n"
        << "inline void append_entry_list_" << index
        << "(const GrantPatterns& patterns, std::vector<uvanto::GrantEntry>& list) {\n";
    for (const auto& e : grant.lists[index]) {
      out << "  list.push_back(grant_entry(patterns, "
          << (e.pattern ? std::to_string(tables.origin(*e.pattern)) : std::string("kLocalPages")) << ", "
          << index_list(e.windows, tables) << ", " << index_list(e.webviews, tables) << "));  // "
          << (e.pattern ? literal(*e.pattern) : std::string("local pages")) << "\n";
    }
    out << "}\n\n";
  }
  out << "}  // namespace permissions_detail\n\n";
}

}  // namespace

void emit_permissions(const std::filesystem::path& config_dir, const Deployment& deployment, std::ostream& out) {
  auto manifests = read_manifests(config_dir / "manifests");
  auto grant = read_grant(config_dir / "grant.json", deployment, manifests);

  out << "// Permission manifests and grant, generated from config/manifests/*.json and config/grant.json.\n"
         "#include <cstddef>\n"
         "#include <initializer_list>\n"
         "#include <string>\n"
         "#include <utility>\n"
         "#include <vector>\n\n"
         "#include \"uvanto/must.hpp\"\n"
         "#include \"uvanto/permissions.hpp\"\n\n"
         "namespace tavolix_generated {\n\n";
  emit_helpers(grant, out);
  emit_manifests(manifests, out);
  emit_grant(grant, out);
  out << "\n}  // namespace tavolix_generated\n";
}

}  // namespace ctxgen
