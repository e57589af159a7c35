// The log's text forms, the facade's maximum level and the installation of the log service.
#include "uvanto/log.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "log_test_support.hpp"
#include "services/log_line.hpp"
#include "services/logger.hpp"

namespace {

namespace log = uvanto::log;
using log::Level;
using log_test::at_seconds;
using log_test::kStartSecond;
using log_test::read_file;

// ---------------------------------------------------------------------------------------------
// Line format

struct FormatCase {
  // Seconds since 1970 in UTC. Negative values are allowed and mean a moment before 1970.
  long long epoch_seconds;
  // Added on top of epoch_seconds, so it moves the moment forward even when the seconds are
  // negative.
  int extra_milliseconds;
  const char* target;
  Level level;
  const char* message;
  const char* expected;
};

TEST(LogLineFormat, BuildsTheUtcLineFromItsPieces) {
  const FormatCase cases[] = {
      {kStartSecond, 0, "app_lib", Level::Info, "Tavolix desktop 0.3.3 a arrancar",
       "[2025-03-01][09:41:07][app_lib][INFO] Tavolix desktop 0.3.3 a arrancar\n"},
      // Every number zero-padded; a fraction of a second never rounds up.
      {946598400, 999, "x", Level::Error, "boom", "[1999-12-31][00:00:00][x][ERROR] boom\n"},
      {1709251199, 999, "uvanto::updater", Level::Warn, "late",
       "[2024-02-29][23:59:59][uvanto::updater][WARN] late\n"},
      {0, 0, "t", Level::Debug, "", "[1970-01-01][00:00:00][t][DEBUG] \n"},
      {-1, 500, "t", Level::Info, "before 1970", "[1969-12-31][23:59:59][t][INFO] before 1970\n"},
      {0, 0, "t", Level::Trace, "z", "[1970-01-01][00:00:00][t][TRACE] z\n"},
      // The message is not escaped: a line feed inside stays a line feed.
      {kStartSecond, 0, "app_lib", Level::Info, "one\ntwo \"q\" \\",
       "[2025-03-01][09:41:07][app_lib][INFO] one\ntwo \"q\" \\\n"},
      // UTF-8 passes through unchanged.
      {kStartSecond, 0, "app_lib", Level::Info, "a criar janela — Cozinha",
       "[2025-03-01][09:41:07][app_lib][INFO] a criar janela — Cozinha\n"},
  };
  // The expected text is also the failure message, which tells the table rows apart when one
  // breaks.
  for (const auto& c : cases) {
    // The sum shows which way the formatter rounds. The row with -1 and 500 gives half a second
    // before 1970, and its expected time is 23:59:59 on 31 December 1969. The second is therefore
    // found by rounding down; cutting towards zero would print 00:00:00 on 1 January 1970.
    const auto when = at_seconds(c.epoch_seconds) + std::chrono::milliseconds(c.extra_milliseconds);
    EXPECT_EQ(log::detail::format_line(when, c.target, c.level, c.message), c.expected) << c.expected;
  }
}

// Restores the process's time zone after a test that moved it.
class TimeZoneGuard {
 public:
  explicit TimeZoneGuard(const char* zone) {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may stop being valid once the variable changes.
    if (const char* old = getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    // The C library reads TZ again here; changing the variable alone need not affect localtime_r.
    tzset();
  }
  // An unset TZ and an empty one are different states, so a missing old value is restored by
  // removing the variable. Guards may nest: they are destroyed in reverse order, and each puts
  // back what it found.
  ~TimeZoneGuard() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at construction.
  std::optional<std::string> saved_;
};

TEST(LogLineFormat, StaysInUtcWhateverTheMachinesTimeZone) {
  // POSIX zone strings count the offset westwards, so the minus sign puts local time ahead of UTC:
  // 08:41:07 UTC is 09:41:07 here.
  const TimeZoneGuard zone("XXX-1");  // one hour east of UTC
  // This is kStartSecond less 3600, so the UTC hour is 08 while the local hour is 09. A formatter
  // that used local time would print a different hour and fail.
  const auto when = at_seconds(1740818467);  // 09:41:07 on the machine's clock face
  const time_t t = 1740818467;
  tm local{};
  localtime_r(&t, &local);
  // Proves the zone is really in force. Without this check the UTC comparison below would also
  // pass on a machine where the zone change was ignored.
  ASSERT_EQ(local.tm_hour, 9) << "the time zone did not take effect";

  EXPECT_EQ(log::detail::format_line(when, "app_lib", Level::Info, "m"), "[2025-03-01][08:41:07][app_lib][INFO] m\n");

  // Across midnight the UTC date is the one shown, not the local one.
  const TimeZoneGuard west("XXX+5");
  // The moment is 02:00 UTC on 31 December 1999. Five hours west it is still 21:00 on 30 December,
  // so a local date would show up as the wrong day.
  EXPECT_EQ(log::detail::format_line(at_seconds(946598400 + 2 * 3600), "a", Level::Info, "m"),
            "[1999-12-31][02:00:00][a][INFO] m\n");
}

TEST(LogNames, LevelNames) {
  EXPECT_EQ(log::level_name(Level::Error), "ERROR");
  EXPECT_EQ(log::level_name(Level::Warn), "WARN");
  EXPECT_EQ(log::level_name(Level::Info), "INFO");
  EXPECT_EQ(log::level_name(Level::Debug), "DEBUG");
  EXPECT_EQ(log::level_name(Level::Trace), "TRACE");
}

// The text after the last dot is replaced, not extended: "a.b.c" loses "c" and becomes "a.b.log".
// A leading dot does not start an extension, so ".hidden" keeps its whole name, and a trailing dot
// is absorbed, so "a." gives "a.log".
TEST(LogNames, FileNameTakesTheExtensionLog) {
  const std::pair<const char*, const char*> cases[] = {
      {"Tavolix", "Tavolix.log"},   {"Tavolix POS", "Tavolix POS.log"}, {"a.b", "a.log"},
      {"a.b.c", "a.b.log"},         {".hidden", ".hidden.log"},         {"a.", "a.log"},
      {"Tavolix.log", "Tavolix.log"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(log::log_file_name(name), expected) << name;
}

TEST(LogFailureReport, NamesTheMessageTheRecordAndTheError) {
  // The message holds quotes and a line feed because the report shows it twice: raw after
  // "attempted to log", and quoted with escapes inside the record.
  const log::detail::RecordView record{Level::Error, "updater", "uvanto::updater", "updater.cpp", 42,
                                       "bad \"sig\"\nnext"};
  EXPECT_EQ(log::detail::failure_report(record, "No space left on device (os error 28)"),
            "Error performing logging.\n\tattempted to log: bad \"sig\"\nnext\n"
            "\trecord: Record { level: Error, target: \"updater\", module: \"uvanto::updater\", "
            "file: \"updater.cpp\", line: 42, message: \"bad \\\"sig\\\"\\nnext\" }\n"
            "\tlogging error: No space left on device (os error 28)\n");
  // The text is the system's description of the errno value followed by the number itself, here in
  // the Linux numbering.
  EXPECT_EQ(log::detail::os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(log::detail::os_error_text(ENOTDIR), "Not a directory (os error 20)");
}

// ---------------------------------------------------------------------------------------------
// Facade and installation

class LogInstall : public ::testing::Test {
 protected:
  // The installed logger and the maximum level belong to the process, not to the fixture, so they
  // are reset on both sides of a test. TearDown runs before the members are destroyed, while the
  // capture descriptors are still open.
  void SetUp() override { log::test_hooks::reset_for_testing(); }
  void TearDown() override { log::test_hooks::reset_for_testing(); }

  // Builds the replacement surroundings for an installation. Passing nullopt as data_dir plays a
  // user without a data folder.
  log::test_hooks::Environment environment(std::optional<std::filesystem::path> data_dir) {
    log::test_hooks::Environment env;
    // Captured by value, since the callback is called after this function and its parameter are
    // gone.
    env.local_data_dir = [data_dir] { return data_dir; };
    // A clock that stands still lets the tests compare whole lines, time stamp included.
    env.clock = [] { return at_seconds(kStartSecond); };
    // The descriptors stay owned by the CaptureFile members, which close them when the fixture is
    // destroyed.
    env.stdout_fd = out_.fd();
    env.stderr_fd = err_.fd();
    return env;
  }

  // Info level, with the file and standard output as targets. Tests that need something else
  // change their own copy.
  static log::Settings shell_settings() {
    log::Settings settings;
    settings.level = Level::Info;
    settings.targets = {log::Target::log_dir(), log::Target::standard_output()};
    return settings;
  }

  // The file expected when dir_ is the data folder and the folder target carries no name of its
  // own: identifier, "logs", then the package name with its extension.
  std::filesystem::path log_path() const { return dir_.path() / "pt.tavolix.desktop" / "logs" / "Tavolix.log"; }

  // Must be declared before out_ and err_, whose initializers use its path. Destruction runs the
  // other way, so the descriptors are closed before the folder is removed.
  log_test::TempDir dir_;
  log_test::CaptureFile out_{dir_.path() / "stdout.txt"};
  log_test::CaptureFile err_{dir_.path() / "stderr.txt"};
};

TEST_F(LogInstall, DefaultsAreTraceStdoutThenFolderKeepOne40000Utc) {
  const log::Settings settings;
  EXPECT_EQ(settings.level, Level::Trace);
  ASSERT_EQ(settings.targets.size(), 2u);
  EXPECT_EQ(settings.targets[0].kind, log::Target::Kind::Stdout);
  EXPECT_EQ(settings.targets[1].kind, log::Target::Kind::LogDir);
  EXPECT_FALSE(settings.targets[1].file_name.has_value());
  EXPECT_EQ(settings.rotation, log::Rotation::KeepOne);
  EXPECT_EQ(settings.max_file_size, 40000u);
  EXPECT_EQ(settings.time_zone, log::TimeZone::Utc);
}

TEST_F(LogInstall, FacadeIsOffUntilInstalledThenAdmitsUpToTheLevel) {
  for (Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
    EXPECT_FALSE(log::enabled(level));
  }
  // Counts how often the message expression is evaluated. The macro has to test the level first,
  // so a rejected record costs no string building.
  int built = 0;
  auto message = [&built] {
    ++built;
    return std::string("before");
  };
  UVANTO_LOG(Level::Error, "app_lib", "app_lib", "src/lib", 1, message());
  EXPECT_EQ(built, 0) << "a message was built while the facade was off";
  // The function, unlike the macro, receives a finished message. The file comparison further down
  // shows that this record was dropped and not kept for after the installation.
  log::record(Level::Error, "app_lib", "app_lib", "src/lib", 1, "dropped before install");

  // An installation returns nullopt on success and an error otherwise.
  ASSERT_EQ(log::test_hooks::install_for_testing(shell_settings(), "pt.tavolix.desktop", "Tavolix",
                                                 environment(dir_.path())),
            std::nullopt);
  EXPECT_TRUE(log::enabled(Level::Error));
  EXPECT_TRUE(log::enabled(Level::Warn));
  EXPECT_TRUE(log::enabled(Level::Info));
  EXPECT_FALSE(log::enabled(Level::Debug));
  EXPECT_FALSE(log::enabled(Level::Trace));

  UVANTO_LOG(Level::Debug, "app_lib", "app_lib", "src/lib", 1, message());
  EXPECT_EQ(built, 0) << "a debug message was built";
  UVANTO_LOG(Level::Info, "app_lib", "app_lib", "src/lib", 150, message());
  EXPECT_EQ(built, 1);
  // A caller that skips the test still never gets debug or trace through.
  log::record(Level::Debug, "app_lib", "app_lib", "src/lib", 2, "debug");
  log::record(Level::Trace, "app_lib", "app_lib", "src/lib", 3, "trace");

  const std::string expected = "[2025-03-01][09:41:07][app_lib][INFO] before\n";
  EXPECT_EQ(read_file(log_path()), expected);
  EXPECT_EQ(out_.content(), expected);
  EXPECT_EQ(err_.content(), "");
}

TEST_F(LogInstall, FirstStartCreatesTheFoldersAndWritesTheStartLineToFileAndStdout) {
  // Two levels are missing, so the installation has to create parents as well as its own folders.
  const auto data = dir_.path() / "fresh" / "share";  // nothing of it exists yet
  ASSERT_EQ(log::test_hooks::install_for_testing(shell_settings(), "pt.tavolix.desktop", "Tavolix", environment(data)),
            std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat((data / "pt.tavolix.desktop").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: full access for the owner and none
  // for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the user's data folder is created private";

  UVANTO_LOG(Level::Info, "app_lib", "app_lib", "src/lib", 150, "Tavolix desktop 0.3.3 a arrancar");
  const std::string start = "[2025-03-01][09:41:07][app_lib][INFO] Tavolix desktop 0.3.3 a arrancar\n";
  EXPECT_EQ(read_file(data / "pt.tavolix.desktop" / "logs" / "Tavolix.log"), start);
  EXPECT_EQ(out_.content(), start);
}

TEST_F(LogInstall, AppendsAcrossRunsAndNamesTheFileByTargetOrPackage) {
  std::filesystem::create_directories(log_path().parent_path());
  // The old content is far below the maximum file size, so the new line must follow it instead of
  // starting a fresh file.
  log_test::write_file(log_path(), "earlier run\n");
  ASSERT_EQ(log::test_hooks::install_for_testing(shell_settings(), "pt.tavolix.desktop", "Tavolix",
                                                 environment(dir_.path())),
            std::nullopt);
  log::record(Level::Warn, "uvanto::updater", "m", "f", 1, "w");
  EXPECT_EQ(read_file(log_path()), "earlier run\n[2025-03-01][09:41:07][uvanto::updater][WARN] w\n");

  // Needed before the second half: an installation on top of a running one is refused.
  log::test_hooks::reset_for_testing();
  log::Settings named = shell_settings();
  // A name on the target takes the place of the package name and has its extension replaced in the
  // same way, so "custom.txt" ends up as custom.log.
  named.targets = {log::Target::log_dir("custom.txt")};
  ASSERT_EQ(log::test_hooks::install_for_testing(named, "pt.tavolix.desktop", "Tavolix", environment(dir_.path())),
            std::nullopt);
  log::record(Level::Error, "t", "m", "f", 1, "e");
  EXPECT_EQ(read_file(log_path().parent_path() / "custom.log"), "[2025-03-01][09:41:07][t][ERROR] e\n");
}

TEST_F(LogInstall, OutputsFollowTheTargetsAndTheLevelFilter) {
  // Default settings: trace passes, standard output only when no folder target is asked for.
  log::Settings settings;
  settings.targets = {log::Target::standard_output()};
  // The same missing data folder makes an installation with a folder target fail with "unknown
  // path".
  ASSERT_EQ(log::test_hooks::install_for_testing(settings, "pt.tavolix.desktop", "Tavolix", environment(std::nullopt)),
            std::nullopt)
      << "no folder is needed without a folder target";
  EXPECT_TRUE(log::enabled(Level::Trace));
  log::record(Level::Trace, "t", "m", "f", 1, "fine");
  EXPECT_EQ(out_.content(), "[2025-03-01][09:41:07][t][TRACE] fine\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "pt.tavolix.desktop"));
}

TEST_F(LogInstall, FailuresGiveTheirTextsAndLeaveTheFacadeOff) {
  struct Case {
    const char* name;
    // Puts the obstacle in place under the case's own root before the installation is tried.
    std::function<void(const std::filesystem::path&)> prepare;
    bool no_data_dir;
    std::string expected;
  };
  // The rows fail at different steps: finding the data folder, creating the log folder, creating
  // it below a parent that is a file, and opening the log file.
  const Case cases[] = {
      {"no local data folder", [](const std::filesystem::path&) {}, true, "unknown path"},
      {"a file where the log folder goes",
       [](const std::filesystem::path& root) {
         std::filesystem::create_directories(root / "pt.tavolix.desktop");
         log_test::write_file(root / "pt.tavolix.desktop" / "logs", "x");
       },
       false, "File exists (os error 17)"},
      {"a file where a parent folder goes",
       [](const std::filesystem::path& root) { log_test::write_file(root / "pt.tavolix.desktop", "x"); }, false,
       "Not a directory (os error 20)"},
      {"a folder where the log file goes",
       [](const std::filesystem::path& root) {
         // The last component becomes a folder too, so creating the log folder succeeds and the
         // failure comes from opening the file.
         std::filesystem::create_directories(root / "pt.tavolix.desktop" / "logs" / "Tavolix.log");
       },
       false, "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    // A new root for each case keeps one obstacle from causing the next case's error.
    log_test::TempDir root;
    c.prepare(root.path());
    const auto error = log::test_hooks::install_for_testing(
        shell_settings(), "pt.tavolix.desktop", "Tavolix",
        environment(c.no_data_dir ? std::nullopt : std::optional<std::filesystem::path>(root.path())));
    ASSERT_TRUE(error.has_value()) << c.name;
    EXPECT_EQ(error->message, c.expected) << c.name;
    EXPECT_FALSE(log::enabled(Level::Error)) << c.name;
    // A failed installation leaves room for a later one.
    log::test_hooks::reset_for_testing();
  }
}

TEST_F(LogInstall, SecondInstallIsRefusedAndLeavesTheRunningFileAlone) {
  ASSERT_EQ(log::test_hooks::install_for_testing(shell_settings(), "pt.tavolix.desktop", "Tavolix",
                                                 environment(dir_.path())),
            std::nullopt);
  // An oversized line leaves the file past its maximum; a second installation must not restart it.
  const std::string big(40100, 'b');
  // The prefix takes 32 bytes and the line feed one, so this record makes a file of 40133 bytes,
  // past the limit of 40000.
  log::record(Level::Info, "t", "m", "f", 1, big);
  const std::string before = read_file(log_path());
  ASSERT_GT(before.size(), 40000u);

  const auto error = log::test_hooks::install_for_testing(shell_settings(), "pt.tavolix.desktop", "Tavolix",
                                                          environment(dir_.path()));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message, "attempted to set a logger after the logging system was already initialized");
  // Had the refused installation opened and rotated the file before noticing the running logger,
  // the content would differ here.
  EXPECT_EQ(read_file(log_path()), before);
  EXPECT_TRUE(log::enabled(Level::Info)) << "the first logger stays in force";
}

// The real install(): the log folder comes from the environment's data folder.
class EnvGuard {
 public:
  // Remembers the variable without changing it; the test does that itself. The name is kept as a
  // pointer and must outlive the guard, as string literals do.
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* old = getenv(name)) saved_ = old;
  }
  // Also runs when an ASSERT leaves the test early, so later tests see the original environment.
  ~EnvGuard() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST_F(LogInstall, InstallUsesTheUsersDataFolder) {
  const EnvGuard xdg("XDG_DATA_HOME");
  const EnvGuard home("HOME");
  // Both variables must go. By convention a missing XDG_DATA_HOME falls back to a folder below
  // HOME, so HOME alone could still give a data folder.
  unsetenv("HOME");
  unsetenv("XDG_DATA_HOME");
  const auto unknown = log::install(shell_settings(), "pt.tavolix.desktop", "Tavolix");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->message, "unknown path");

  log::Settings settings = shell_settings();
  settings.targets = {log::Target::log_dir()};  // keep the test's own standard output clean
  setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  // There is no reset since the failed attempt above, so this also shows that a failed
  // installation does not block the next one.
  ASSERT_EQ(log::install(settings, "pt.tavolix.desktop", "Tavolix"), std::nullopt);
  log::record(Level::Info, "app_lib", "app_lib", "src/lib", 150, "real clock");
  const std::string content = read_file(log_path());
  // The real clock is running, so the stamp can be checked for its shape but not its value.
  EXPECT_TRUE(log_test::has_time_stamp(content)) << content;
  // The stamp is 22 characters long: 12 for the date and 10 for the time. The minimum keeps substr
  // from throwing when the content is shorter.
  EXPECT_EQ(content.substr(std::min<std::size_t>(22, content.size())), "[app_lib][INFO] real clock\n");
}

}  // namespace
