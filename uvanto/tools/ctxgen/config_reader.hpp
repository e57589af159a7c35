// Strict reading of the generator's JSON files: every field must be present (null where a value is
// absent), of the right type, and known. Errors name the file and the dotted field path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ctxgen {

class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads and parses a JSON file; a missing file or bad JSON is a ConfigError naming the file.
nlohmann::json read_json_file(const std::filesystem::path& file);

class Fields {
 public:
  Fields(const nlohmann::json& object, std::string file, std::string path);

  std::string text(const std::string& name);
  std::optional<std::string> optional_text(const std::string& name);
  bool flag(const std::string& name);
  std::uint32_t number(const std::string& name);
  std::vector<std::string> texts(const std::string& name);
  std::optional<std::vector<std::string>> optional_texts(const std::string& name);
  std::map<std::string, std::string> text_map(const std::string& name);
  std::optional<std::map<std::string, std::string>> optional_text_map(const std::string& name);
  nlohmann::json any(const std::string& name);  // any JSON value, kept as it stands
  std::vector<nlohmann::json> list(const std::string& name);
  std::optional<std::vector<nlohmann::json>> optional_list(const std::string& name);
  Fields object(const std::string& name);
  std::optional<Fields> optional_object(const std::string& name);
  bool is_null(const std::string& name);
  // Whether a field is a text (for fields that take one of two forms).
  bool is_text(const std::string& name);
  bool is_flag(const std::string& name);

  // Every field of the object must have been read.
  void done() const;

  [[noreturn]] void fail(const std::string& name, const std::string& what) const;
  const std::string& file() const { return file_; }
  std::string where(const std::string& name) const;

 private:
  const nlohmann::json& need(const std::string& name);
  [[noreturn]] void wrong_type(const std::string& name, const char* expected, const nlohmann::json& found) const;

  const nlohmann::json* object_;
  std::string file_;
  std::string path_;
  std::set<std::string> seen_;
};

// Fields of the top level of `root`, which must be an object.
Fields top_level(const nlohmann::json& root, const std::string& file);

}  // namespace ctxgen
