// The log service behind the facade: the level filter, the outputs in the order of the settings'
// targets, and the failure report on standard error.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/log_file.hpp"
#include "services/log_line.hpp"
#include "uvanto/log.hpp"
#include "uvanto/result.hpp"

namespace uvanto::log::detail {

// Writes all of `data` to `fd`; a reader that went away gives EPIPE instead of ending the process
// with SIGPIPE. Returns 0 or the errno value of the failure.
int write_all(int fd, std::string_view data);

// Standard output (or a descriptor standing in for it). A process without it (closed descriptor)
// loses the copy without an error, as a program without a console does.
class StreamOutput final : public LogOutput {
 public:
  explicit StreamOutput(int fd) : fd_(fd) {}
  std::optional<std::string> write_line(std::string_view line) override;

 private:
  const int fd_;
  std::mutex mutex_;
};

// Creates `dir` and every missing parent (0700, as the XDG rules ask for user data folders).
// Returns the system's error text of the folder that could not be made.
std::optional<std::string> create_dir_all(const std::filesystem::path& dir);

class Logger {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  Logger(Level max_level, std::vector<std::unique_ptr<LogOutput>> outputs, Clock clock, int stderr_fd);

  Level max_level() const { return max_level_; }
  void log(const RecordView& record);

 private:
  const Level max_level_;
  std::vector<std::unique_ptr<LogOutput>> outputs_;
  Clock clock_;
  const int stderr_fd_;
};

// Installation steps up to, not including, putting the logger in place: resolve and create the log
// folder, open the file, restart it when full.
Result<std::unique_ptr<Logger>> build_logger(const Settings& settings, std::string_view identifier,
                                             std::string_view package_name,
                                             const test_hooks::Environment& environment);

}  // namespace uvanto::log::detail
