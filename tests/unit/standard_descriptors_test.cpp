// A process started with standard descriptors closed: they are filled with /dev/null before
// anything else can take their numbers.
#include "uvanto/standard_descriptors.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_test_support.hpp"
#include "uvanto/log.hpp"

namespace {

namespace fs = std::filesystem;
namespace log = uvanto::log;

bool is_dev_null(int fd) {
  struct stat seen {};
  struct stat null {};
  return ::fstat(fd, &seen) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(seen.st_mode) &&
         seen.st_rdev == null.st_rdev;
}

// Runs `body` in the death-test child with `closed` descriptors closed first, then ends the child:
// exit code 0 when `body` found nothing wrong, else 1 with its complaint on the original standard
// error (kept on a high descriptor while the standard ones are being played with).
template <class Body>
[[noreturn]] void in_child_without(const std::vector<int>& closed, Body body) {
  const int report = ::fcntl(2, F_DUPFD_CLOEXEC, 10);
  for (int fd : closed) ::close(fd);
  const std::string problem = body();
  ::dup2(report, 2);
  if (!problem.empty()) {
    const std::string text = problem + "\n";
    (void)!::write(2, text.data(), text.size());
  }
  ::_exit(problem.empty() ? 0 : 1);
}

class StandardDescriptors : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StandardDescriptors, ClosedOnesGetDevNullAndLaterFilesGetHigherNumbers) {
  const std::vector<std::vector<int>> cases = {{1}, {0}, {2}, {0, 2}, {0, 1, 2}, {}};
  for (const std::vector<int>& closed : cases) {
    std::string name = "closed:";
    for (int fd : closed) name += " " + std::to_string(fd);
    auto body = [&closed]() -> std::string {
      struct stat before[3] {};
      for (int fd = 0; fd <= 2; ++fd) ::fstat(fd, &before[fd]);
      if (const int error = uvanto::open_missing_standard_descriptors(); error != 0) {
        return std::string("failed: ") + std::strerror(error);
      }
      for (int fd = 0; fd <= 2; ++fd) {
        const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
        struct stat now {};
        if (::fstat(fd, &now) != 0) return "descriptor " + std::to_string(fd) + " is still closed";
        if (was_closed && !is_dev_null(fd)) return "descriptor " + std::to_string(fd) + " is not /dev/null";
        if (!was_closed && (now.st_dev != before[fd].st_dev || now.st_ino != before[fd].st_ino)) {
          return "open descriptor " + std::to_string(fd) + " was replaced";
        }
      }
      if (::write(1, "lost\n", 5) != 5) return "a write to standard output failed";
      const int file = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
      if (file <= 2) return "a file opened afterwards got descriptor " + std::to_string(file);
      return "";
    };
    EXPECT_EXIT(in_child_without(closed, body), ::testing::ExitedWithCode(0), "^$")
        << name;
  }
}

// The log file must not become standard output: each record would then land in it twice, and a
// display connection in its place would get log lines in its stream.
TEST_F(StandardDescriptors, WithStandardOutputClosedTheLogFileGetsEachLineOnce) {
  auto body = []() -> std::string {
    if (uvanto::open_missing_standard_descriptors() != 0) return "failed";
    log_test::TempDir dir;
    log::test_hooks::Environment env;
    const fs::path data = dir.path();
    env.local_data_dir = [data] { return std::optional<fs::path>(data); };
    env.clock = [] { return log_test::at_seconds(log_test::kStartSecond); };  // real fds 1 and 2
    log::Settings settings;
    settings.level = log::Level::Info;
    settings.targets = {log::Target::log_dir(), log::Target::standard_output()};
    if (auto error = log::test_hooks::install_for_testing(settings, "pt.tavolix.desktop", "Tavolix", env)) {
      return "installation failed: " + error->message;
    }
    log::record(log::Level::Info, "app_lib", "app_lib", "src/lib", 1, "Tavolix desktop 0.3.3 a arrancar");
    const std::string content = log_test::read_file(data / "pt.tavolix.desktop" / "logs" / "Tavolix.log");
    if (content != "[2025-03-01][09:41:07][app_lib][INFO] Tavolix desktop 0.3.3 a arrancar\n") {
      return "the log file holds: " + content;
    }
    return "";
  };
  EXPECT_EXIT(in_child_without({1}, body), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
