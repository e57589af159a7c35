/*
 * Builds the process-wide logger and passes records to it. Installation runs under a mutex: it
 * turns the settings' targets into outputs, then publishes the logger's pointer and, after it, the
 * level that lets records through. A record is first held against that level without a lock, then
 * formatted once and offered to the outputs in turn, where each output's own mutex keeps lines
 * whole. A failing output leads to a report on standard error, and the remaining outputs still get
 * the line.
 */
#include "services/logger.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <utility>

#include "os/known_folders.hpp"
#include "os/write_all.hpp"

namespace uvanto::log {

namespace detail {

int write_all(int fd, std::string_view data) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  // A SIGPIPE already waiting before the write belongs to someone else. Standard signals do not
  // queue, so it would merge with one raised here and must be left pending.
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool pipe_signal_was_pending = sigismember(&pending, SIGPIPE) == 1;

  const int result = os::write_all(fd, data.data(), data.size());

  if (result == EPIPE && !pipe_signal_was_pending) {
    // Take back the SIGPIPE this write raised while it was blocked, so it is not delivered later.
    const timespec no_wait{};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  // Unblocking has to come after the take-back above, or a SIGPIPE still pending would be
  // delivered here and by default end the process.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

std::optional<std::string> StreamOutput::write_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  const int error = write_all(fd_, line);
  if (error == 0 || error == EBADF) return std::nullopt;
  return os_error_text(error);
}

// Tries the deepest folder first and climbs only on ENOENT. With only /a present, /a/b/c fails,
// the call for /a/b succeeds, and the second mkdir makes /a/b/c.
std::optional<std::string> create_dir_all(const std::filesystem::path& dir) {
  if (dir.empty()) return std::nullopt;
  if (::mkdir(dir.c_str(), 0700) == 0) return std::nullopt;
  int error = errno;
  if (error == ENOENT) {
    const auto parent = dir.parent_path();
    if (parent.empty() || parent == dir) return os_error_text(error);
    if (auto parent_error = create_dir_all(parent)) return parent_error;
    if (::mkdir(dir.c_str(), 0700) == 0) return std::nullopt;
    error = errno;
  }
  // A folder that exists already, or that another process made meanwhile, is a success. stat
  // follows links, so a link to a folder counts too.
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
  return os_error_text(error);
}

Logger::Logger(Level max_level, std::vector<std::unique_ptr<LogOutput>> outputs, Clock clock, int stderr_fd)
    : max_level_(max_level), outputs_(std::move(outputs)), clock_(std::move(clock)), stderr_fd_(stderr_fd) {}

void Logger::log(const RecordView& record) {
  if (record.level > max_level_) return;
  // Formatted once, outside every lock; each output then takes its own.
  const std::string line = format_line(clock_(), record.target, record.level, record.message);
  for (const auto& output : outputs_) {
    if (auto error = output->write_line(line)) {
      // The report bypasses the outputs and its own failure is dropped, so a broken output cannot
      // set off further logging.
      write_all(stderr_fd_, failure_report(record, *error));
    }
  }
}

// A failure returns at once and drops the outputs built so far, which closes their files; folders
// and files already created stay on disk.
Result<std::unique_ptr<Logger>> build_logger(const Settings& settings, std::string_view identifier,
                                             std::string_view package_name,
                                             const test_hooks::Environment& environment) {
  std::vector<std::unique_ptr<LogOutput>> outputs;
  for (const auto& target : settings.targets) {
    if (target.kind == Target::Kind::Stdout) {
      outputs.push_back(std::make_unique<StreamOutput>(environment.stdout_fd));
      continue;
    }
    const auto base = environment.local_data_dir ? environment.local_data_dir() : os::local_data_dir();
    if (!base) return Error{"unknown path"};
    // A target without its own name uses the package name; "app.txt" becomes "app.log", and so
    // does "app".
    const std::string name = log_file_name(target.file_name ? std::string_view(*target.file_name) : package_name);
    // The name must stay one file inside the log folder.
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
      return Error{"invalid log file name \"" + name + "\""};
    }
    const auto dir = *base / std::string(identifier) / "logs";
    if (auto error = create_dir_all(dir)) return Error{*error};
    auto file = std::make_unique<LogFile>(dir / name, settings.max_file_size);
    if (auto error = file->open_at_install()) return Error{*error};
    outputs.push_back(std::move(file));
  }
  Logger::Clock clock = environment.clock;
  if (!clock) clock = [] { return std::chrono::system_clock::now(); };
  return std::make_unique<Logger>(settings.level, std::move(outputs), std::move(clock), environment.stderr_fd);
}

}  // namespace detail

namespace {

// 0 = off. Raised only after the logger is in place, so a record that passes the test finds it.
std::atomic<int> g_max_level{0};
std::atomic<detail::Logger*> g_logger{nullptr};
std::mutex g_install_mutex;

std::optional<Error> install_logger(const Settings& settings, std::string_view identifier,
                                    std::string_view package_name, const test_hooks::Environment& environment) {
  std::lock_guard lock(g_install_mutex);
  // Refused before the folder is touched: a second installation must not restart the file that
  // the running logger is writing to.
  if (g_logger.load(std::memory_order_acquire) != nullptr) {
    return Error{"attempted to set a logger after the logging system was already initialized"};
  }
  // On failure nothing has been published, so a later installation may try again.
  auto built = detail::build_logger(settings, identifier, package_name, environment);
  if (!built.ok()) return built.error();
  // Stays for the life of the process: records may arrive from worker threads up to the very end.
  detail::Logger* logger = built.value().release();
  g_logger.store(logger, std::memory_order_release);
  g_max_level.store(static_cast<int>(logger->max_level()), std::memory_order_release);
  return std::nullopt;
}

}  // namespace

bool enabled(Level level) { return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed); }

void record(Level level, std::string_view target, std::string_view module, std::string_view file,
            std::uint32_t line, std::string_view message) {
  if (!enabled(level)) return;
  detail::Logger* logger = g_logger.load(std::memory_order_acquire);
  // The relaxed test above gives no ordering, so the level can be seen before the pointer, and
  // reset_for_testing can clear the pointer in between. Such a record is dropped.
  if (logger == nullptr) return;
  logger->log(detail::RecordView{level, target, module, file, line, message});
}

std::optional<Error> install(const Settings& settings, std::string_view identifier, std::string_view package_name) {
  return install_logger(settings, identifier, package_name, test_hooks::Environment{});
}

namespace test_hooks {

std::optional<Error> install_for_testing(const Settings& settings, std::string_view identifier,
                                         std::string_view package_name, Environment environment) {
  return install_logger(settings, identifier, package_name, environment);
}

// The level drops first so that new records are turned away before the pointer goes. No other
// thread may be logging then, because record() uses the logger without taking the mutex.
void reset_for_testing() {
  std::lock_guard lock(g_install_mutex);
  g_max_level.store(0, std::memory_order_release);
  delete g_logger.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace test_hooks

}  // namespace uvanto::log
