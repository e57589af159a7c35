// The log file output: one file that is appended to across runs and deleted and started afresh when
// the next line would take it past its maximum size.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace uvanto::log::detail {

// One place a formatted line goes. Returns the error's text when the line could not be written.
class LogOutput {
 public:
  virtual ~LogOutput() = default;
  virtual std::optional<std::string> write_line(std::string_view line) = 0;
};

class LogFile final : public LogOutput {
 public:
  LogFile(std::filesystem::path path, std::uint64_t max_size);
  ~LogFile() override;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens the file for appending (created when missing) and restarts it when it already holds the
  // maximum or more. Returns the system's error text on failure.
  std::optional<std::string> open_at_install();

  // Writes one whole line, restarting the file first when the line would take it past the maximum
  // (a file holding nothing takes any line whole). On failure the line is held and written before
  // the next line that gets through, so a passing fault loses nothing; the held lines are bounded by
  // the maximum size, oldest dropped first. Returns the system's error text on failure.
  std::optional<std::string> write_line(std::string_view line) override;

  const std::filesystem::path& path() const { return path_; }
  // For tests: the bytes the file is counted to hold, and the bytes held back after a failure.
  std::uint64_t size_count() const;
  std::uint64_t held_bytes() const;

 private:
  std::optional<std::string> open_locked();
  std::optional<std::string> rotate_locked();
  std::optional<std::string> write_one_locked(std::string_view line);
  void close_locked();
  void hold_locked(std::string line);

  const std::filesystem::path path_;
  const std::uint64_t max_size_;
  mutable std::mutex mutex_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::deque<std::string> held_;
  std::uint64_t held_bytes_ = 0;
};

}  // namespace uvanto::log::detail
