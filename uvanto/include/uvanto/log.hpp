// The process-wide log: a facade that every part of the program writes through, and the log service
// behind it that turns each record into one UTC line for the log file and standard output.
//
// Until a logger is installed the facade's maximum level is off and every record is dropped before
// it is built; callers test `enabled` (or use UVANTO_LOG) so a message is assembled only when a
// logger will take it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uvanto/result.hpp"

namespace uvanto::log {

// From the most to the least severe.
enum class Level { Error = 1, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// True when the facade's maximum level admits `level` (always false before install()).
bool enabled(Level level);

// Where the lines go. A log-folder target without a file name names the file after the package name.
struct Target {
  enum class Kind { LogDir, Stdout };
  Kind kind;
  std::optional<std::string> file_name;

  static Target log_dir(std::optional<std::string> file_name = std::nullopt) {
    return Target{Kind::LogDir, std::move(file_name)};
  }
  static Target standard_output() { return Target{Kind::Stdout, std::nullopt}; }
};

// A full log file is deleted and started again; no older copy is kept.
enum class Rotation { KeepOne };
enum class TimeZone { Utc };

inline constexpr std::uint64_t kDefaultMaxFileSize = 40000;

// The log service's defaults; callers change what they need before install().
struct Settings {
  Level level = Level::Trace;
  std::vector<Target> targets = {Target::standard_output(), Target::log_dir()};
  Rotation rotation = Rotation::KeepOne;
  std::uint64_t max_file_size = kDefaultMaxFileSize;
  TimeZone time_zone = TimeZone::Utc;
};

// Installs the process-wide logger: resolves the log folder (<local data folder>/<identifier>/logs),
// creates it, opens (and, when already full, restarts) the log file, then raises the facade's
// maximum level to `settings.level`. Error texts: "unknown path" without a local data folder; the
// system's error text when the folder or file fails; "attempted to set a logger after the logging
// system was already initialized" when a logger is already in place.
std::optional<uvanto::Error> install(const Settings& settings, std::string_view identifier,
                                     std::string_view package_name);

// One record through the facade. Safe from any thread; dropped when the level is not enabled.
void record(Level level, std::string_view target, std::string_view module, std::string_view file,
            std::uint32_t line, std::string_view message);

// What install() would resolve for a log-folder target: "<package name>" with its extension set to
// "log" ("Tavolix" -> "Tavolix.log", "a.b" -> "a.log", ".x" -> ".x.log").
std::string log_file_name(std::string_view name);

// Seams for tests: a logger whose folder, clock and standard streams the test chooses. Never used
// by the program itself.
namespace test_hooks {

struct Environment {
  // The local application-data folder; empty function = the user's folder; nullopt = none known.
  std::function<std::optional<std::filesystem::path>()> local_data_dir;
  // Empty function = the system clock.
  std::function<std::chrono::system_clock::time_point()> clock;
  int stdout_fd = 1;
  int stderr_fd = 2;
};

std::optional<uvanto::Error> install_for_testing(const Settings& settings, std::string_view identifier,
                                                 std::string_view package_name, Environment environment);

// Drops the installed logger and sets the facade back to off, so another test can install its own.
// Callers make sure no other thread is writing a record at the time.
void reset_for_testing();

}  // namespace test_hooks

}  // namespace uvanto::log

// Builds and writes a record only when the facade admits its level; the message expression is not
// evaluated otherwise.
#define UVANTO_LOG(level, target, module, file, line, message_expression)                        \
  do {                                                                                           \
    if (::uvanto::log::enabled(level)) {                                                         \
      ::uvanto::log::record((level), (target), (module), (file), (line), (message_expression)); \
    }                                                                                            \
  } while (false)

// The same with the caller's own source file and line, and the target as module.
#define UVANTO_LOG_HERE(level, target, message_expression) \
  UVANTO_LOG(level, target, target, __FILE__, static_cast<std::uint32_t>(__LINE__), message_expression)
