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

#include "cpp_literal.hpp"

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
// Emission: constant tables in the form of runtime/ctxgen_tables.hpp, and the two functions that
// hand them to its builders.

struct Row {
  std::string text;
  std::string comment;  // none when empty
};

// An empty std::array is valid C++ where an empty C array is not. Rows without comments go
// `per_line` to a line.
void emit_array(std::ostream& out, const char* type, const char* name, const std::vector<Row>& rows,
                std::size_t per_line = 1) {
  out << "constexpr std::array<" << type << ", " << rows.size() << "> " << name;
  if (rows.empty()) {
    out << "{};\n\n";
    return;
  }
  out << " = {{";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool new_line = i % per_line == 0 || !rows[i - 1].comment.empty();  // a comment ends its line
    out << (new_line ? "\n    " : " ") << rows[i].text << ",";
    if (!rows[i].comment.empty()) out << "  // " << rows[i].comment;
  }
  out << "\n}};\n\n";
}

std::string range(std::size_t first, std::size_t count) {
  return "{" + std::to_string(first) + "u, " + std::to_string(count) + "u}";
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

void emit_manifests(const std::map<std::string, ManifestData>& manifests, std::ostream& out) {
  std::vector<Row> rows, entries, members;
  for (const auto& [key, m] : manifests) {  // std::map: byte order of the service keys
    // "allow-" and "deny-" identifiers of every operation, in byte order, so that each one goes to
    // the end of the table when it is built.
    std::map<std::string, std::pair<std::string, bool>> ids;
    for (const auto& op : m.operations) {
      ids.emplace("allow-" + hyphenated(op), std::pair(op, false));
      ids.emplace("deny-" + hyphenated(op), std::pair(op, true));
    }
    const std::size_t first_entry = entries.size();
    for (const auto& [id, op] : ids) {
      entries.push_back({"{" + cpp_view_literal(id) + ", " + cpp_view_literal(op.first) + ", " + bool_text(op.second) + "}", ""});
    }
    const std::size_t first_member = members.size();
    if (m.default_set) {
      for (const auto& member : m.default_set->members) members.push_back({cpp_view_literal(member), ""});
    }
    const std::string set_identifier = m.default_set ? m.default_set->identifier : "";
    const std::string set_description = m.default_set ? m.default_set->description : "";
    rows.push_back({"{" + cpp_view_literal(key) + ", " + bool_text(m.default_set.has_value()) + ", " +
                        cpp_view_literal(set_identifier) + ", " + cpp_view_literal(set_description) + ", " +
                        range(first_member, members.size() - first_member) + ", " +
                        range(first_entry, entries.size() - first_entry) + "}",
                    ""});
  }
  emit_array(out, "ctxgen_runtime::PermissionEntryRow", "kPermissionEntries", entries);
  emit_array(out, "std::string_view", "kSetMembers", members);
  emit_array(out, "ctxgen_runtime::ManifestRow", "kManifests", rows);
  out << "constexpr ctxgen_runtime::ManifestTables kManifestTables{kManifests, kPermissionEntries, kSetMembers};\n\n";
}

// Numbers the distinct texts in the order they first appear.
class TextIndex {
 public:
  std::size_t operator()(const std::string& text) {
    auto [it, inserted] = index_.emplace(text, texts_.size());
    if (inserted) texts_.push_back(text);
    return it->second;
  }
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  std::vector<std::string> texts_;
  std::map<std::string, std::size_t> index_;
};

std::vector<Row> text_rows(const std::vector<std::string>& texts) {
  std::vector<Row> rows;
  for (const auto& text : texts) rows.push_back({cpp_view_literal(text), ""});
  return rows;
}

void emit_grant(const GrantData& grant, std::ostream& out) {
  // Only the lists that a table uses are written, so a pattern of an unused list is never compiled.
  std::set<std::size_t> used;
  for (const auto* table : {&grant.allow, &grant.deny}) {
    for (const auto& [key, lists] : *table) used.insert(lists.begin(), lists.end());
  }
  std::map<std::size_t, std::string> names;  // list index in the file -> name
  for (const auto& [name, index] : grant.list_index) names.emplace(index, name);

  TextIndex origins, labels;
  std::vector<Row> label_refs, entries, lists;
  std::map<std::size_t, std::size_t> written;  // list index in the file -> row in lists
  for (auto index : used) {
    const std::size_t first_entry = entries.size();
    for (const auto& e : grant.lists[index]) {
      auto refs = [&](const std::vector<std::string>& texts) {
        const std::size_t first = label_refs.size();
        for (const auto& text : texts) label_refs.push_back({std::to_string(labels(text)) + "u", ""});
        return range(first, texts.size());
      };
      const std::string origin = e.pattern ? std::to_string(origins(*e.pattern)) + "u" : "ctxgen_runtime::kLocalPages";
      const std::string windows = refs(e.windows);
      const std::string webviews = refs(e.webviews);
      entries.push_back({"{" + origin + ", " + windows + ", " + webviews + "}",
                         e.pattern ? cpp_literal(*e.pattern) : std::string("local pages")});
    }
    written.emplace(index, lists.size());
    lists.push_back({range(first_entry, entries.size() - first_entry), "entry list " + cpp_literal(names.at(index))});
  }

  std::vector<Row> list_refs;
  auto keys = [&](const std::map<std::string, std::vector<std::size_t>>& table) {
    std::vector<Row> rows;
    for (const auto& [key, key_lists] : table) {  // std::map: byte order of the keys
      const std::size_t first = list_refs.size();
      for (auto index : key_lists) list_refs.push_back({std::to_string(written.at(index)) + "u", ""});
      rows.push_back({"{" + cpp_view_literal(key) + ", " + range(first, key_lists.size()) + "}", ""});
    }
    return rows;
  };
  const std::vector<Row> allow = keys(grant.allow);
  const std::vector<Row> deny = keys(grant.deny);

  emit_array(out, "std::string_view", "kOriginPatterns", text_rows(origins.texts()));
  emit_array(out, "std::string_view", "kLabelPatterns", text_rows(labels.texts()));
  emit_array(out, "std::uint32_t", "kLabelRefs", label_refs, 16);
  emit_array(out, "ctxgen_runtime::GrantEntryRow", "kGrantEntries", entries);
  emit_array(out, "ctxgen_runtime::Range", "kEntryLists", lists);
  emit_array(out, "std::uint32_t", "kListRefs", list_refs, 16);
  emit_array(out, "ctxgen_runtime::GrantKeyRow", "kAllow", allow);
  emit_array(out, "ctxgen_runtime::GrantKeyRow", "kDeny", deny);
  out << "constexpr ctxgen_runtime::GrantTables kGrantTables{kOriginPatterns, kLabelPatterns, kLabelRefs, "
         "kGrantEntries, kEntryLists, kListRefs, kAllow, kDeny, "
      << bool_text(grant.has_app_permission_list) << "};\n\n";
}

}  // namespace

void emit_permissions(const std::filesystem::path& config_dir, const Deployment& deployment, std::ostream& out) {
  auto manifests = read_manifests(config_dir / "manifests");
  auto grant = read_grant(config_dir / "grant.json", deployment, manifests);

  emit_manifests(manifests, out);
  emit_grant(grant, out);
}

}  // namespace ctxgen
