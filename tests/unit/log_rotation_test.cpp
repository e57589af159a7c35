// The log file's size rule, its faults and concurrent writers.
#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log_test_support.hpp"
#include "services/log_file.hpp"
#include "uvanto/log.hpp"

namespace {

namespace fs = std::filesystem;
namespace log = uvanto::log;
using log::Level;
using log_test::at_seconds;
using log_test::read_file;
using log_test::split_lines;
using log_test::write_file;

// A line of exactly `size` bytes ending in a line feed, its bytes telling it apart from others.
std::string line_of(std::size_t size, char fill) {
  // The size includes the line feed, so it must be at least 1: line_of(1, 'd') is a bare line
  // feed, and 0 would wrap around to a huge length.
  std::string line(size - 1, fill);
  line.push_back('\n');
  return line;
}

// Earlier runs' content of a given length (several lines, like a real log).
std::string earlier_content(std::size_t size) {
  // Fills up with 50-byte lines and closes the gap with one shorter line. For 39990 that is 799
  // lines (39950 bytes) and a last one of 40 bytes; for 40000 it is 800 lines and no remainder.
  std::string content;
  while (content.size() + 50 <= size) content += line_of(50, 'p');
  if (content.size() < size) content += line_of(size - content.size(), 'q');
  return content;
}

// Writer and record number of a line "[2025-03-01][09:41:07][app_lib][INFO] writer W record NNNN "
// followed by dots, nothing when the line has any other shape.
std::optional<std::pair<int, int>> parse_writer_line(const std::string& line) {
  static const std::string head = "[2025-03-01][09:41:07][app_lib][INFO] writer ";
  static const std::string middle = " record ";
  // Index just past the four record digits. The head is 45 characters, so the writer digit sits at
  // 45, the record digits at 54 to 57 and the space after them at 58. The length check that
  // follows makes the fixed indexes below valid.
  const std::size_t number_end = head.size() + 1 + middle.size() + 4;
  if (line.size() < number_end + 1 || line[number_end] != ' ') return std::nullopt;
  if (line.find_first_not_of('.', number_end + 1) != std::string::npos) return std::nullopt;
  if (line.compare(0, head.size(), head) != 0) return std::nullopt;
  if (line.compare(head.size() + 1, middle.size(), middle) != 0) return std::nullopt;
  // Gives -1 for a character that is not a digit. One digit for the writer and four for the record
  // limit the format to writers 0 to 9 and records 0 to 9999.
  auto digit = [&line](std::size_t i) { return line[i] >= '0' && line[i] <= '9' ? line[i] - '0' : -1; };
  const int writer = digit(head.size());
  int record = 0;
  for (std::size_t i = number_end - 4; i < number_end; ++i) {
    if (digit(i) < 0) return std::nullopt;
    record = record * 10 + digit(i);
  }
  if (writer < 0) return std::nullopt;
  return std::make_pair(writer, record);
}

// Kept apart from 0, which in the table means a file that exists but is empty.
constexpr std::size_t kNoFile = static_cast<std::size_t>(-1);

// The expected content is built from the last two fields: the initial content if it is kept, then
// the lines from first_kept_line on. With 39990 bytes and lines of 10 and 5, the first line fills
// the file to 40000 and goes with it, so only the second remains and first_kept_line is 1.
struct RotationCase {
  const char* name;
  std::size_t initial;  // bytes in the file before installation (kNoFile: no file)
  std::vector<std::string> lines;
  bool initial_kept;          // the earlier content is still at the head of the file at the end
  std::size_t first_kept_line;  // lines before this one went with a deleted file
};

TEST(LogRotation, SizeRuleAtItsBoundaries) {
  // One byte more than the maximum of 40000, so it cannot fit even into an empty file. The cases
  // with it show that such a line is neither cut nor refused.
  const std::string big = line_of(40001, 'B');
  const RotationCase cases[] = {
      {"10 below, a 10-byte line fills the file exactly", 39990, {line_of(10, 'a')}, true, 0},
      {"10 below, a 10-byte line, then the next line starts a new file", 39990,
       {line_of(10, 'a'), line_of(5, 'n')}, false, 1},
      {"10 below, an 11-byte line starts a new file", 39990, {line_of(11, 'a')}, false, 0},
      {"a line feed inside a line counts like any byte", 39990, {"abcd\nfghi\n"}, true, 0},
      {"a line feed inside a line counts like any byte (one over)", 39990, {"abcd\nfghij\n"}, false, 0},
      {"one byte below the maximum at start: kept", 39999, {"\n"}, true, 0},
      {"full at start: deleted before the first line", 40000, {line_of(20, 'f')}, false, 0},
      {"over full at start: deleted before the first line", 52000, {line_of(20, 'f')}, false, 0},
      {"no file yet", kNoFile, {line_of(20, 'f'), line_of(30, 'g')}, true, 0},
      {"an oversized line goes whole into an empty file", 0, {big}, true, 0},
      {"after an oversized line the next line starts a new file", 0, {big, line_of(12, 'n')}, false, 1},
      {"an oversized line into a file holding lines restarts it first", 100, {big}, false, 0},
      {"many small lines roll over more than once", 0,
       {line_of(20000, 'a'), line_of(20000, 'b'), line_of(20000, 'c'), line_of(1, 'd'), line_of(19999, 'e')},
       false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_test::TempDir dir;
    const fs::path path = dir.path() / "Tavolix.log";
    const std::string initial = c.initial == kNoFile ? "" : earlier_content(c.initial);
    if (c.initial != kNoFile) write_file(path, initial);

    log::detail::LogFile file(path, 40000);
    ASSERT_EQ(file.open_at_install(), std::nullopt);
    // A file already at the maximum is emptied by the installation itself, before a line arrives,
    // while one at 39999 stays. With no file before, the size check also shows that opening
    // created one, since file_size throws for a path that does not exist.
    const std::size_t after_install = c.initial == kNoFile || c.initial >= 40000 ? 0 : c.initial;
    EXPECT_EQ(fs::file_size(path), after_install);
    EXPECT_EQ(file.size_count(), after_install);

    for (const auto& line : c.lines) {
      ASSERT_EQ(file.write_line(line), std::nullopt);
      EXPECT_EQ(file.size_count(), fs::file_size(path)) << "the count follows the file";
    }
    std::string expected = c.initial_kept ? initial : "";
    for (std::size_t i = c.first_kept_line; i < c.lines.size(); ++i) expected += c.lines[i];
    const std::string content = read_file(path);
    EXPECT_EQ(content.size(), expected.size());
    // Compared as a bool so that a failure does not print two strings of up to about 40000 bytes;
    // the size check before it gives the first hint.
    EXPECT_TRUE(content == expected) << "file content differs";
  }
}

// Folder of the log under a test's data folder.
class LogFaults : public ::testing::Test {
 protected:
  // The logger is shared by the whole process, so it is reset on both sides of a test; otherwise
  // one test's outputs would still be installed in the next.
  void SetUp() override { log::test_hooks::reset_for_testing(); }
  void TearDown() override { log::test_hooks::reset_for_testing(); }

  // The fixed clock gives each record the same time stamp, which line() spells out. The data path
  // is captured by value, so the callback does not depend on the local variable. A stdout_fd of -1
  // stands for a process without standard output.
  log::test_hooks::Environment environment(int stdout_fd) {
    log::test_hooks::Environment env;
    const fs::path data = dir_.path();
    env.local_data_dir = [data] { return std::optional<fs::path>(data); };
    env.clock = [] { return at_seconds(log_test::kStartSecond); };
    env.stdout_fd = stdout_fd;
    env.stderr_fd = err_.fd();
    return env;
  }

  std::optional<uvanto::Error> install(int stdout_fd) {
    log::Settings settings;
    settings.level = Level::Info;
    settings.targets = {log::Target::log_dir(), log::Target::standard_output()};
    return log::test_hooks::install_for_testing(settings, "pt.tavolix.desktop", "Tavolix", environment(stdout_fd));
  }

  // The folder and file names repeat the identifier and the application name passed to
  // install_for_testing, so they have to change together.
  fs::path logs() const { return dir_.path() / "pt.tavolix.desktop" / "logs"; }
  fs::path log_path() const { return logs() / "Tavolix.log"; }

  static std::string line(const std::string& message) {
    return "[2025-03-01][09:41:07][app_lib][INFO] " + message + "\n";
  }
  // The expected text on standard error for one failed output. It repeats the level, target, file
  // and line number that info() passes, so a change to one needs the same change in the other and
  // in line().
  static std::string report(const std::string& message, const std::string& error) {
    return "Error performing logging.\n\tattempted to log: " + message +
           "\n\trecord: Record { level: Info, target: \"app_lib\", module: \"app_lib\", file: \"src/lib\", "
           "line: 7, message: \"" +
           message + "\" }\n\tlogging error: " + error + "\n";
  }
  static void info(const std::string& message) { log::record(Level::Info, "app_lib", "app_lib", "src/lib", 7, message); }

  // Must stay ahead of the two captures: their initialisers use its path, and members are
  // destroyed in reverse order, so the captures go before the folder that holds their files.
  log_test::TempDir dir_;
  log_test::CaptureFile out_{dir_.path() / "stdout.txt"};
  log_test::CaptureFile err_{dir_.path() / "stderr.txt"};
};

struct FaultCase {
  const char* name;
  std::function<void(const fs::path& logs, const fs::path& file)> break_it;
  std::function<void(const fs::path& logs, const fs::path& file)> mend_it;
  std::string error;
};

// A file that cannot be restarted when full, then cannot be opened: both records are reported,
// both still reach standard output, and once the fault is gone they reach the file, in order,
// before the next line.
TEST_F(LogFaults, RestartAndOpenFailuresAreReportedAndLoseNoLine) {
  const FaultCase cases[] = {
      {"the full file cannot be deleted",
       [](const fs::path& logs, const fs::path& file) {
         // Renaming leaves an already open descriptor usable, so the fault shows only when the
         // logger goes back to the path. On Linux both unlinking a folder and opening it for
         // writing fail with EISDIR (21), so one text fits both records.
         fs::rename(file, logs / "elsewhere.log");
         fs::create_directories(file / "inside");  // a folder in its place cannot be unlinked
       },
       [](const fs::path&, const fs::path& file) { fs::remove_all(file); }, "Is a directory (os error 21)"},
      {"the log folder became a file",
       [](const fs::path& logs, const fs::path&) {
         // With a plain file where the folder was, any lookup of a name below it fails with
         // ENOTDIR (20), for the deletion as well as for the later opening.
         fs::rename(logs, logs.parent_path() / "logs.old");
         write_file(logs, "not a folder");
       },
       [](const fs::path& logs, const fs::path&) {
         fs::remove(logs);
         fs::create_directory(logs);
       },
       "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::test_hooks::reset_for_testing();
    // Clears what the previous case left in the log folder. The capture files lie beside this
    // folder, not in it, so they survive.
    fs::remove_all(dir_.path() / "pt.tavolix.desktop");
    ASSERT_EQ(::ftruncate(out_.fd(), 0), 0);
    ASSERT_EQ(::ftruncate(err_.fd(), 0), 0);
    // Truncating does not move the file offset, so it is set back to 0 as well; the next case's
    // output then starts at the head of the file.
    ASSERT_EQ(::lseek(out_.fd(), 0, SEEK_SET), 0);
    ASSERT_EQ(::lseek(err_.fd(), 0, SEEK_SET), 0);
    fs::create_directories(logs());
    // Leaves room for 10 bytes. The line for "first" takes 44 (a 38-byte prefix, 5 for the text
    // and the line feed), so the very first record forces a restart.
    write_file(log_path(), earlier_content(39990));
    ASSERT_EQ(install(out_.fd()), std::nullopt);

    c.break_it(logs(), log_path());
    info("first");   // needs a new file: the restart fails
    info("second");  // the file is closed now: opening it fails
    EXPECT_EQ(err_.content(), report("first", c.error) + report("second", c.error));
    EXPECT_EQ(out_.content(), line("first") + line("second")) << "standard output still gets the lines";

    c.mend_it(logs(), log_path());
    info("third");
    // The two held lines come ahead of the new one, and the earlier content is absent because the
    // file at this path is a new one.
    EXPECT_EQ(read_file(log_path()), line("first") + line("second") + line("third"));
    EXPECT_EQ(out_.content(), line("first") + line("second") + line("third"));
    EXPECT_EQ(err_.content(), report("first", c.error) + report("second", c.error)) << "no report once mended";
  }
}

// Marks a file append-only: it can still be opened for appending but no longer deleted, even by
// root. Not every file system has the flag; the test is skipped where it is missing.
bool set_append_only(const fs::path& path, bool on) {
  // Read-only access is enough for the flag calls, and it still works once the flag is set, when
  // an ordinary open for writing would be refused.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // Only the append bit changes; the file's other flags are read first and written back. Setting
    // the bit also needs a privilege on Linux, so an ordinary user gets false here and the test is
    // skipped.
    flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

TEST_F(LogFaults, AFullFileThatCannotBeDeleted) {
  fs::create_directories(logs());
  write_file(log_path(), earlier_content(40000));
  if (!set_append_only(log_path(), true)) GTEST_SKIP() << "no append-only flag on this file system";
  // Clears the flag on every way out of the test, including a failed ASSERT, which returns early.
  // With the flag left on, the temporary folder could not be deleted.
  struct Unflag {
    fs::path path;
    ~Unflag() { set_append_only(path, false); }
  } unflag{log_path()};

  // At start: the installation fails with the system's text.
  const auto error = install(out_.fd());
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message, "Operation not permitted (os error 1)");
  // A failed installation leaves no logger behind: even the Error level is off, and a second
  // installation is still possible below.
  EXPECT_FALSE(log::enabled(Level::Error));

  // While running: the line is reported and held, never appended past the maximum.
  ASSERT_TRUE(set_append_only(log_path(), false));
  // The flag is taken off around this rewrite because an append-only file cannot be truncated. At
  // 39990 bytes the file is below its maximum, so the installation only has to open it for
  // appending, which the flag allows.
  write_file(log_path(), earlier_content(39990));
  ASSERT_TRUE(set_append_only(log_path(), true));
  ASSERT_EQ(install(out_.fd()), std::nullopt);
  info("held back");
  EXPECT_EQ(err_.content(), report("held back", "Operation not permitted (os error 1)"));
  // The held line needs 48 bytes and only 10 are free. An unchanged size shows that the logger did
  // not fall back to appending when the deletion failed.
  EXPECT_EQ(fs::file_size(log_path()), 39990u) << "the file went past its maximum";
  EXPECT_EQ(out_.content(), line("held back"));

  ASSERT_TRUE(set_append_only(log_path(), false));
  info("after");
  // Once the file can be deleted, the next record restarts it, so the 39990 old bytes are gone and
  // the held line comes first.
  EXPECT_EQ(read_file(log_path()), line("held back") + line("after"));
}

TEST_F(LogFaults, AWriteFailureIsReportedAndTheLineWrittenLater) {
  fs::create_directories(logs());
  fs::create_symlink("/dev/full", log_path());  // opens fine, every write fails
  ASSERT_EQ(install(out_.fd()), std::nullopt);

  info("one");
  info("two");
  const std::string error = "No space left on device (os error 28)";
  EXPECT_EQ(err_.content(), report("one", error) + report("two", error));
  EXPECT_EQ(out_.content(), line("one") + line("two"));

  // Removes the link, not the device it points to. The third record can reach a regular file only
  // if the logger opens the path again after a failed write instead of keeping the old descriptor.
  fs::remove(log_path());
  info("three");
  EXPECT_EQ(read_file(log_path()), line("one") + line("two") + line("three"));
  EXPECT_EQ(err_.content(), report("one", error) + report("two", error));
}

TEST(LogHeldLines, StayBoundedAndKeepTheNewestInOrder) {
  log_test::TempDir dir;
  const fs::path path = dir.path() / "Tavolix.log";
  fs::create_symlink("/dev/full", path);
  // The maximum of 1000 bytes also limits the lines held in memory while the file cannot be
  // written.
  log::detail::LogFile file(path, 1000);
  ASSERT_EQ(file.open_at_install(), std::nullopt);

  std::vector<std::string> lines;
  for (int i = 0; i < 100; ++i) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "line %03d ", i);
    std::string text = buffer;
    text.resize(48, '.');
    lines.push_back(text + "\n");  // 49 bytes
    // Each call reports its own failure, also once older lines are being pushed out to make room
    // for the new one.
    ASSERT_TRUE(file.write_line(lines.back()).has_value());
    EXPECT_LE(file.held_bytes(), 1000u);
  }
  // Twenty lines of 49 bytes make 980; a twenty-first would make 1029 and pass the limit. After
  // 100 lines, numbers 80 to 99 are therefore left.
  EXPECT_EQ(file.held_bytes(), 20u * 49u);

  fs::remove(path);
  // The held 980 bytes and these 4 make 984, still below 1000, so they go into one file without a
  // restart and can be compared as a whole.
  ASSERT_EQ(file.write_line("end\n"), std::nullopt);
  std::string expected;
  for (int i = 80; i < 100; ++i) expected += lines[static_cast<std::size_t>(i)];
  expected += "end\n";
  EXPECT_EQ(read_file(path), expected);
  EXPECT_EQ(file.held_bytes(), 0u);
}

TEST_F(LogFaults, StandardOutputFaults) {
  // No standard output at all: the copy is lost without a report.
  ASSERT_EQ(install(-1), std::nullopt);
  info("no console");
  EXPECT_EQ(read_file(log_path()), line("no console"));
  EXPECT_EQ(err_.content(), "");

  // A reader that went away: reported, and the process is not ended by SIGPIPE (whatever the
  // disposition this test process inherited).
  struct DefaultPipeSignal {
    // The default action of SIGPIPE ends the process, so this test gets past the broken pipe only
    // if the logger itself deals with the signal. The destructor puts the earlier disposition
    // back.
    DefaultPipeSignal() { previous = std::signal(SIGPIPE, SIG_DFL); }
    ~DefaultPipeSignal() { std::signal(SIGPIPE, previous); }
    void (*previous)(int);
  } default_pipe_signal;
  log::test_hooks::reset_for_testing();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ASSERT_EQ(install(fds[1]), std::nullopt);
  info("reader gone");
  ::close(fds[1]);
  // The second installation appends to the file of the first, so the line from the part without a
  // console is still there.
  EXPECT_EQ(read_file(log_path()), line("no console") + line("reader gone")) << "the file still gets the line";
  EXPECT_EQ(err_.content(), report("reader gone", "Broken pipe (os error 32)"));
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  // A logger that merely blocked the signal during the write would leave it pending, and it would
  // strike as soon as it was unblocked. This check makes sure it was consumed too.
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no SIGPIPE left waiting";
}

// Whatever goes wrong with standard output, and whichever output comes first, the file gets every
// line; only a missing standard output goes unreported.
TEST_F(LogFaults, AFailingStandardOutputNeverCostsTheFileItsLine) {
  // Here the signal is ignored, so a write to the broken pipe simply returns EPIPE and the cases
  // concern only the file's lines and the reports.
  struct IgnorePipeSignal {
    IgnorePipeSignal() { previous = std::signal(SIGPIPE, SIG_IGN); }
    ~IgnorePipeSignal() { std::signal(SIGPIPE, previous); }
    void (*previous)(int);
  } ignore_pipe_signal;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);

  struct StdoutCase {
    const char* name;
    int fd;
    std::string error;  // empty: no report
  };
  const StdoutCase stdouts[] = {
      {"closed", -1, ""},
      {"reader gone", pipe_fds[1], "Broken pipe (os error 32)"},
      {"device full", full, "No space left on device (os error 28)"},
  };
  const std::vector<log::Target> orders[] = {
      {log::Target::log_dir(), log::Target::standard_output()},
      {log::Target::standard_output(), log::Target::log_dir()},
  };
  for (const StdoutCase& c : stdouts) {
    for (const auto& targets : orders) {
      const std::string where = std::string(c.name) + (targets[0].kind == log::Target::Kind::Stdout
                                                           ? ", standard output first"
                                                           : ", file first");
      log::test_hooks::reset_for_testing();
      // Each combination starts without a log folder, so the installation has to create it and the
      // file holds just the two lines of this round.
      fs::remove_all(logs());
      ASSERT_EQ(::ftruncate(err_.fd(), 0), 0);
      ASSERT_EQ(::lseek(err_.fd(), 0, SEEK_SET), 0);
      log::Settings settings;
      settings.level = Level::Info;
      settings.targets = targets;
      ASSERT_EQ(log::test_hooks::install_for_testing(settings, "pt.tavolix.desktop", "Tavolix", environment(c.fd)),
                std::nullopt)
          << where;
      info("one");
      info("two");
      EXPECT_EQ(read_file(log_path()), line("one") + line("two")) << where;
      // A failing standard output is reported once for each record; the closed one has an empty
      // error text and must leave standard error empty.
      EXPECT_EQ(err_.content(), c.error.empty() ? "" : report("one", c.error) + report("two", c.error)) << where;
    }
  }
  ::close(pipe_fds[1]);
  ::close(full);
}

TEST_F(LogFaults, OutputsTakeTheLineInTargetOrder) {
  // With both outputs failing, the reports show which output was tried first.
  fs::create_directories(logs());
  // The file fails with ENOSPC and the pipe with EPIPE. The two texts differ, so the order of the
  // reports gives away the order of the attempts.
  fs::create_symlink("/dev/full", log_path());
  struct IgnorePipeSignal {
    IgnorePipeSignal() { previous = std::signal(SIGPIPE, SIG_IGN); }
    ~IgnorePipeSignal() { std::signal(SIGPIPE, previous); }
    void (*previous)(int);
  } ignore_pipe_signal;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const std::string full = "No space left on device (os error 28)";
  const std::string broken = "Broken pipe (os error 32)";

  struct Order {
    std::vector<log::Target> targets;
    std::string expected;
  };
  const Order orders[] = {
      {{log::Target::log_dir(), log::Target::standard_output()}, report("m", full) + report("m", broken)},
      {{log::Target::standard_output(), log::Target::log_dir()}, report("m", broken) + report("m", full)},
  };
  for (const auto& order : orders) {
    log::test_hooks::reset_for_testing();
    ASSERT_EQ(::ftruncate(err_.fd(), 0), 0);
    ASSERT_EQ(::lseek(err_.fd(), 0, SEEK_SET), 0);
    log::Settings settings;
    settings.level = Level::Info;
    settings.targets = order.targets;
    ASSERT_EQ(log::test_hooks::install_for_testing(settings, "pt.tavolix.desktop", "Tavolix", environment(fds[1])),
              std::nullopt);
    info("m");
    EXPECT_EQ(err_.content(), order.expected);
  }
  ::close(fds[1]);
}

TEST_F(LogFaults, ConcurrentWritersNeverSplitOrLoseALine) {
  ASSERT_EQ(install(out_.fd()), std::nullopt);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 400;
  constexpr std::size_t kMessageSize = 700;
  // Long lines restart the file every few dozen records, so writers meet the restart often; all
  // start together.
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &waiting] {
      // Each thread counts itself in and then spins until the counter is 0, so no thread writes
      // before the last one has started.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) {
        char message[32];
        std::snprintf(message, sizeof message, "writer %d record %04d ", t, i);
        std::string text = message;
        // Gives each record the same length: a 38-byte prefix, 700 bytes of message and the line
        // feed make 739 bytes. The checks on the file below depend on this.
        text.resize(kMessageSize, '.');
        info(text);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // Every record reaches standard output once, whole, each writer's lines in its own order.
  const auto out_lines = split_lines(out_.content());
  ASSERT_EQ(out_lines.size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::map<int, int> next;
  for (const auto& l : out_lines) {
    const auto parsed = parse_writer_line(l);
    ASSERT_TRUE(parsed.has_value()) << l;
    // A writer's entry starts at 0 and grows by one for each line, so a lost, repeated or swapped
    // record fails here. Together with the total of 3200 lines this shows that each record arrived
    // exactly once.
    EXPECT_EQ(parsed->second, next[parsed->first]++) << l;
  }

  // All lines have one length, so the file holds exactly what remains after its last restart.
  const std::size_t line_size = out_lines.front().size() + 1;
  const std::size_t per_file = 40000 / line_size;
  const std::size_t total = kThreads * kPerThread;
  const std::string content = read_file(log_path());
  EXPECT_LE(content.size(), 40000u);
  const auto file_lines = split_lines(content);
  // A restart happens only when the next line does not fit, so a total that is an exact multiple
  // leaves a full file, not an empty one; hence the minus and plus one. Here 3199 % 54 is 13, so
  // 14 lines remain.
  EXPECT_EQ(file_lines.size(), (total - 1) % per_file + 1);
  EXPECT_EQ(content.size(), file_lines.size() * line_size) << "a piece of a line is in the file";
  std::map<int, int> last;
  for (const auto& l : file_lines) {
    const auto parsed = parse_writer_line(l);
    ASSERT_TRUE(parsed.has_value()) << l;
    const auto [writer, seq] = *parsed;
    // The file starts somewhere in the middle of the run, so a writer's first line here may carry
    // any number; only the later ones have a predecessor to be compared with.
    if (last.count(writer) != 0) {
      EXPECT_GT(seq, last[writer]);
    }
    last[writer] = seq;
  }
  EXPECT_EQ(err_.content(), "");
}

}  // namespace
