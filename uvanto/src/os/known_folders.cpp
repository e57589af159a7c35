/*
 * Finds the user's standard folders on Linux from environment variables, with fallbacks below
 * HOME, and the program's resource folder from its own location. Nothing is created or checked for
 * existence; an empty result means that no absolute path could be formed.
 */
#include "os/known_folders.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "os/read_link.hpp"

namespace uvanto::os {

namespace {

// A relative value is not a folder of the user's: it would move with the working directory.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so the caller's fallback applies.
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// With XDG_CONFIG_HOME unset or relative and HOME=/home/u, ".config" gives /home/u/.config.
std::optional<std::filesystem::path> xdg_dir(const char* variable, std::string_view home_relative) {
  if (auto dir = absolute_env(variable)) return dir;
  if (auto home = absolute_env("HOME")) return *home / home_relative;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> local_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

std::optional<std::filesystem::path> home_dir() { return absolute_env("HOME"); }

std::optional<std::filesystem::path> runtime_dir() { return absolute_env("XDG_RUNTIME_DIR"); }

std::filesystem::path temp_dir() {
  if (auto dir = absolute_env("TMPDIR")) return *dir;
  return "/tmp";
}

std::optional<std::filesystem::path> executable_dir() { return xdg_dir("XDG_BIN_HOME", ".local/bin"); }

std::optional<std::filesystem::path> user_dir(std::string_view key) {
  auto config = config_dir();
  if (!config) return std::nullopt;
  // A file that cannot be opened fails the first read, and the result is empty.
  std::ifstream file(*config / "user-dirs.dirs");
  std::string line;
  while (std::getline(file, line)) {
    // KEY="value", where the value is "$HOME/..." or an absolute path; # starts a comment.
    if (line.empty() || line[0] == '#') continue;
    auto equals = line.find('=');
    // The key must match everything before "=", spaces included. The first matching line decides:
    // if its value is malformed, later lines are not tried.
    if (equals == std::string::npos || std::string_view(line).substr(0, equals) != key) continue;
    std::string value = line.substr(equals + 1);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) {
      auto home = home_dir();
      if (!home) return std::nullopt;
      std::string rest = value.substr(5);
      // Refuses values such as "$HOMEWORK/x", where $HOME is only the start of a longer name.
      if (!rest.empty() && rest.front() != '/') return std::nullopt;
      // The leading slash is dropped because joining an absolute path would replace the home
      // folder: "$HOME/Music" becomes /home/u/Music.
      return rest.empty() ? *home : *home / rest.substr(1);
    }
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> resource_dir(std::string_view product_name) {
  auto exe = read_link("/proc/self/exe");
  if (!exe.ok()) return std::nullopt;
  // Two steps up from the executable, then into lib: /usr/bin/app with product "demo" gives
  // /usr/lib/demo.
  return std::filesystem::path(exe.value()).parent_path().parent_path() / "lib" / std::string(product_name);
}

}  // namespace uvanto::os
