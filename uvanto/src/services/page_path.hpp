// The page service "path": operations on path texts in the POSIX form, with no access to the files
// they name (except resolve, which reads the working folder, and resolve_directory, which reads the
// user's folder settings).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uvanto/result.hpp"
#include "uvanto/service.hpp"

namespace uvanto::services {

// Longest path and longest single name that a page may hand over (the system's own limits).
inline constexpr std::size_t kMaxPathBytes = 4096;
inline constexpr std::size_t kMaxNameBytes = 255;

namespace paths {

// Fails for a text that is no usable path: empty, a NUL byte, longer than kMaxPathBytes, or a name
// longer than kMaxNameBytes.
std::optional<Error> check(std::string_view path);

// Lexical: "//" and "." go, ".." takes the name before it away ("/.." is "/"; a relative path keeps
// its leading ".."s); no trailing "/"; "" becomes ".".
Result<std::string> normalize(std::string_view path);
// The parts joined with "/" (empty parts skipped; an absolute part starts afresh), normalized.
Result<std::string> join(const std::vector<std::string>& parts);
// join, put after `from` (an absolute folder) unless a part is absolute.
Result<std::string> resolve(const std::vector<std::string>& parts, const std::string& from);
// The path without its last name ("/a" for "/a/b", "/" for "/a", "." for "a").
Result<std::string> dirname(std::string_view path);
// The last name, without `ext` when it ends with it and is longer. Fails for a path without a last
// name ("/", or one that ends in "." or "..").
Result<std::string> basename(std::string_view path, const std::optional<std::string>& ext);
// The last name's extension, without its dot ("png" of "/a/b.png"; "" for "b", ".bashrc" or "b.").
// Fails as basename does.
Result<std::string> extname(std::string_view path);
Result<bool> is_absolute(std::string_view path);

}  // namespace paths

// The base folders of resolve_directory, by the number a page names.
enum class BaseDirectory : std::uint32_t {
  Audio = 1,
  Cache = 2,
  Config = 3,
  Data = 4,
  LocalData = 5,
  Document = 6,
  Download = 7,
  Picture = 8,
  Public = 9,
  Video = 10,
  Resource = 11,
  Temp = 12,
  AppConfig = 13,
  AppData = 14,
  AppLocalData = 15,
  AppCache = 16,
  AppLog = 17,
  Desktop = 18,
  Executable = 19,
  Font = 20,
  Home = 21,
  Runtime = 22,
  Template = 23,
};

// The folder of `number` for the program with this identifier and product name, or why there is
// none (an unknown number; a folder this system does not set).
Result<std::filesystem::path> base_directory(std::uint32_t number, const std::string& identifier,
                                             const std::string& product_name);

// The folder under `base`: `path` must be relative and stay inside it (a ".." that climbs out of it
// fails).
Result<std::string> under_base(const std::filesystem::path& base, std::string_view path);

std::unique_ptr<Service> make_path_service();

}  // namespace uvanto::services
