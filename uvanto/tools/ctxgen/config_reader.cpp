/*
 * Turns parsed JSON into typed values and throws a ConfigError at the first mismatch. Every getter
 * goes through need(), which notes the field's name in seen_; done() compares the object's keys
 * with those names, so it belongs after the last read. A Fields holds only a pointer to its JSON
 * object, so the parsed document must outlive it and the children made from it.
 */
#include "config_reader.hpp"

#include <fstream>
#include <sstream>

namespace ctxgen {

nlohmann::json read_json_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ConfigError(file.string() + ": cannot be read");
  std::stringstream buffer;
  buffer << in.rdbuf();
  try {
    return nlohmann::json::parse(buffer.str());
  } catch (const nlohmann::json::parse_error& e) {
    // An empty file ends here too, since the parser rejects empty text.
    throw ConfigError(file.string() + ": not valid JSON: " + e.what());
  }
}

Fields top_level(const nlohmann::json& root, const std::string& file) {
  if (!root.is_object()) throw ConfigError(file + ": expected a JSON object at the top level");
  return Fields(root, file, "");
}

Fields::Fields(const nlohmann::json& object, std::string file, std::string path)
    : object_(&object), file_(std::move(file)), path_(std::move(path)) {}

// With path_ "app.security", "csp" becomes "app.security.csp"; at the top level path_ is empty and
// the name stands alone, without a leading dot.
std::string Fields::where(const std::string& name) const { return path_.empty() ? name : path_ + "." + name; }

void Fields::fail(const std::string& name, const std::string& what) const {
  throw ConfigError(file_ + ": field \"" + where(name) + "\": " + what);
}

void Fields::wrong_type(const std::string& name, const char* expected, const nlohmann::json& found) const {
  fail(name, std::string("expected ") + expected + ", found " + found.type_name());
}

// The name counts as read before its type is checked, so a mere probe such as is_null() already
// satisfies done() for that field. The reference points into the document, not to a copy.
const nlohmann::json& Fields::need(const std::string& name) {
  auto it = object_->find(name);
  if (it == object_->end()) throw ConfigError(file_ + ": missing field \"" + where(name) + "\"");
  seen_.insert(name);
  return *it;
}

// These probes throw for an absent field instead of answering false.
bool Fields::is_null(const std::string& name) { return need(name).is_null(); }
bool Fields::is_text(const std::string& name) { return need(name).is_string(); }
bool Fields::is_flag(const std::string& name) { return need(name).is_boolean(); }

std::string Fields::text(const std::string& name) {
  const auto& v = need(name);
  if (!v.is_string()) wrong_type(name, "a text", v);
  return v.get<std::string>();
}

std::optional<std::string> Fields::optional_text(const std::string& name) {
  const auto& v = need(name);
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) wrong_type(name, "a text or null", v);
  return v.get<std::string>();
}

bool Fields::flag(const std::string& name) {
  const auto& v = need(name);
  if (!v.is_boolean()) wrong_type(name, "true or false", v);
  return v.get<bool>();
}

std::uint32_t Fields::number(const std::string& name) {
  const auto& v = need(name);
  // The parser stores whole numbers without a sign as unsigned, so -1 and 1.0 both fail here.
  if (!v.is_number_unsigned()) wrong_type(name, "a whole number of 0 or more", v);
  const auto n = v.get<std::uint64_t>();
  // 4294967295 still passes; 4294967296 would be cut to 0 by the cast below.
  if (n > 0xffffffffULL) fail(name, "number out of range");
  return static_cast<std::uint32_t>(n);
}

std::vector<std::string> Fields::texts(const std::string& name) {
  const auto& v = need(name);
  if (!v.is_array()) wrong_type(name, "a list of texts", v);
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string()) fail(name, std::string("expected a list of texts, found an element of type ") + item.type_name());
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::vector<std::string>> Fields::optional_texts(const std::string& name) {
  // texts() looks the field up again, which is harmless because seen_ is a set.
  if (need(name).is_null()) return std::nullopt;
  return texts(name);
}

std::map<std::string, std::string> Fields::text_map(const std::string& name) {
  const auto& v = need(name);
  if (!v.is_object()) wrong_type(name, "an object of texts", v);
  std::map<std::string, std::string> out;
  for (const auto& [key, item] : v.items()) {
    // The entry's key is joined to the field's name, so the error points at the single entry.
    if (!item.is_string()) fail(name + "." + key, std::string("expected a text, found ") + item.type_name());
    out.emplace(key, item.get<std::string>());
  }
  return out;
}

std::optional<std::map<std::string, std::string>> Fields::optional_text_map(const std::string& name) {
  if (need(name).is_null()) return std::nullopt;
  return text_map(name);
}

// Hands out a copy, null included; done() does not look inside it.
nlohmann::json Fields::any(const std::string& name) { return need(name); }

std::vector<nlohmann::json> Fields::list(const std::string& name) {
  const auto& v = need(name);
  if (!v.is_array()) wrong_type(name, "a list", v);
  // The elements are copies, so a Fields built over one depends on the returned vector staying
  // alive.
  return std::vector<nlohmann::json>(v.begin(), v.end());
}

std::optional<std::vector<nlohmann::json>> Fields::optional_list(const std::string& name) {
  if (need(name).is_null()) return std::nullopt;
  return list(name);
}

Fields Fields::object(const std::string& name) {
  const auto& v = need(name);
  if (!v.is_object()) wrong_type(name, "an object", v);
  // The child starts with an empty seen_ and needs its own done(); the parent's checks only its
  // own keys.
  return Fields(v, file_, where(name));
}

std::optional<Fields> Fields::optional_object(const std::string& name) {
  const auto& v = need(name);
  if (v.is_null()) return std::nullopt;
  if (!v.is_object()) wrong_type(name, "an object or null", v);
  return Fields(v, file_, where(name));
}

void Fields::done() const {
  for (const auto& [key, value] : object_->items()) {
    if (!seen_.count(key)) throw ConfigError(file_ + ": unknown field \"" + where(key) + "\"");
  }
}

}  // namespace ctxgen
