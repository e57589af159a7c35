// The install helper as a user without rights meets it: the real programs run with the identity
// pkexec would report, and every road a local user could try to turn against root is tried.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "os/linux/caller_files.hpp"
#include "services/updater/deb_install.hpp"
#include "updater_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using uvanto::os::CallerIdentity;
using uvanto::os::open_caller_file;
using updater_test::b64;
using updater_test::TempDir;

void write(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

bool is_root() { return ::geteuid() == 0; }

std::string b64_decode(std::string_view text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    const auto at = alphabet.find(c);
    if (at == std::string::npos) continue;
    value = (value << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xff));
    }
  }
  return out;
}

// A user with no rights of its own, as pkexec would name the caller.
uid_t nobody() {
  const passwd* entry = ::getpwnam("nobody");
  return entry != nullptr ? entry->pw_uid : 65534;
}

CallerIdentity identity_of(uid_t uid) {
  auto who = uvanto::os::caller_identity(std::to_string(uid).c_str());
  EXPECT_TRUE(who.ok());
  return who.ok() ? who.value() : CallerIdentity{};
}

// Watches files for being opened. O_PATH, which the helper looks at files with, is no open; a real
// open of a FIFO or a device is.
class OpenWatch {
 public:
  OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenWatch() { ::close(fd_); }
  void watch(const fs::path& path) { ASSERT_GE(::inotify_add_watch(fd_, path.c_str(), IN_OPEN), 0) << path; }
  bool opened() {
    std::array<char, 4096> buf;
    return ::read(fd_, buf.data(), buf.size()) > 0;
  }

 private:
  int fd_;
};

TEST(CallerFiles, PathRulesNameNoPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "has no path"},
      {"relative/p.deb", "absolute path"},
      {"-o/x", "absolute path"},
      {"/tmp/a\nb", "control character"},
      {"/tmp/../etc/shadow", "\"..\" component"},
      {"/tmp/./p.deb", "\"..\" component"},
      {"/dev/zero", "system folder"},
      {"/proc/self/environ", "system folder"},
      {"/sys/kernel/notes", "system folder"},
      {"/" + std::string(5000, 'a'), "longer than 4095"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    auto opened = open_caller_file(identity_of(::getuid()), path, "the update package");
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.error().message.find(reason), std::string::npos) << opened.error().message;
    EXPECT_EQ(opened.error().message.rfind("the update package ", 0), 0u) << opened.error().message;
    if (path.size() > 2) {
      EXPECT_EQ(opened.error().message.find(path.substr(1)), std::string::npos);
    }
  }
  EXPECT_TRUE(uvanto::os::check_caller_path("/devices/p.deb", "x") == std::nullopt) << "only the folder itself";
}

TEST(CallerFiles, OnlyARegularFileReachedWithoutLinksIsOpened) {
  TempDir dir;
  const fs::path real = dir.path() / "real";
  fs::create_directory(real);
  write(real / "p.deb", "package");
  fs::create_symlink(real / "p.deb", dir.path() / "link.deb");
  fs::create_directory_symlink(real, dir.path() / "linked");
  write(real / "q.deb", "other package");
  fs::create_hard_link(real / "q.deb", dir.path() / "second-name.deb");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
  fs::create_directory(dir.path() / "folder");
  const bool devices = is_root() && ::mknod((dir.path() / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;

  OpenWatch watch;
  watch.watch(dir.path() / "fifo");
  if (devices) watch.watch(dir.path() / "null");
  struct Case {
    fs::path path;
    std::string reason;  // empty: opened
  };
  const std::vector<Case> cases = {
      {real / "p.deb", ""},
      {dir.path() / "link.deb", "through a symbolic link"},
      {dir.path() / "linked" / "p.deb", "through a symbolic link"},
      {dir.path() / "second-name.deb", "more than one name"},
      {dir.path() / "fifo", "not a regular file"},
      {dir.path() / "folder", "not a regular file"},
      {dir.path() / "missing", "No such file"},
      {real / "p.deb" / "below", "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = open_caller_file(identity_of(::getuid()), c.path.string(), "the update package");
    if (c.reason.empty()) {
      ASSERT_TRUE(opened.ok()) << opened.error().message;
      std::array<char, 16> buf{};
      EXPECT_EQ(::read(opened.value(), buf.data(), buf.size()), 7);
      ::close(opened.value());
    } else {
      ASSERT_FALSE(opened.ok());
      EXPECT_NE(opened.error().message.find(c.reason), std::string::npos) << opened.error().message;
      EXPECT_EQ(opened.error().message.find(dir.path().string()), std::string::npos) << "the path is not repeated";
    }
  }
  if (devices) {
    auto opened = open_caller_file(identity_of(::getuid()), (dir.path() / "null").string(), "the update package");
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.error().message.find("not a regular file"), std::string::npos);
  }
  EXPECT_FALSE(watch.opened()) << "neither the FIFO nor the device was opened";
}

// The helper opens the caller's files with the caller's rights: a file the caller cannot read is
// not read, and a folder it cannot search tells nothing of what it holds.
TEST(CallerFiles, TheCallersRightsDecide) {
  if (!is_root()) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  write(dir.path() / "secret.key", "root only", 0600);
  fs::create_directory(dir.path() / "closed");
  ::chmod((dir.path() / "closed").c_str(), 0700);
  write(dir.path() / "closed" / "there", "x", 0644);
  write(dir.path() / "open.deb", "readable", 0644);
  const CallerIdentity caller = identity_of(nobody());

  auto secret = open_caller_file(caller, (dir.path() / "secret.key").string(), "the signature file");
  ASSERT_FALSE(secret.ok());
  EXPECT_NE(secret.error().message.find("Permission denied"), std::string::npos) << secret.error().message;
  auto there = open_caller_file(caller, (dir.path() / "closed" / "there").string(), "the signature file");
  auto not_there = open_caller_file(caller, (dir.path() / "closed" / "not-there").string(), "the signature file");
  ASSERT_FALSE(there.ok());
  ASSERT_FALSE(not_there.ok());
  EXPECT_EQ(there.error().message, not_there.error().message) << "existence behind a closed folder is not told";
  auto readable = open_caller_file(caller, (dir.path() / "open.deb").string(), "the update package");
  ASSERT_TRUE(readable.ok()) << readable.error().message;
  ::close(readable.value());
  EXPECT_EQ(::geteuid(), 0u) << "root's identity is back";
  EXPECT_EQ(::getegid(), 0u);
}

// ---- the programs --------------------------------------------------------------------------------

struct Ran {
  int status = 0;
  std::string output;
  long max_rss_kib = 0;
};

// Runs `argv` with `env` (only these variables), stdout and stderr captured; `while_running` is
// called with the child's pid once it runs.
Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::function<void(pid_t)>& while_running = {}) {
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    // The terminal's signals as pkexec would leave them.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<std::string> a = argv, e = env;
    std::vector<char*> args, vars;
    for (auto& s : a) args.push_back(s.data());
    for (auto& s : e) vars.push_back(s.data());
    args.push_back(nullptr);
    vars.push_back(nullptr);
    ::execve(args[0], args.data(), vars.data());
    ::_exit(127);
  }
  ::close(out[1]);
  if (while_running) while_running(pid);
  Ran ran;
  std::array<char, 4096> buf;
  for (ssize_t n; (n = ::read(out[0], buf.data(), buf.size())) > 0;) ran.output.append(buf.data(), static_cast<std::size_t>(n));
  ::close(out[0]);
  rusage usage{};
  ::wait4(pid, &ran.status, 0, &usage);
  ran.max_rss_kib = usage.ru_maxrss;
  return ran;
}

int exit_code(const Ran& ran) { return WIFEXITED(ran.status) ? WEXITSTATUS(ran.status) : -1; }

std::vector<fs::path> work_folders() {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it("/var/tmp", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("tavolix-desktop-install-", 0) == 0) found.push_back(it->path());
  }
  return found;
}

// A signature file in minisign's form that names the helper's own key, so that the helper goes on
// to read the package, but whose signatures are zeros: it never verifies.
std::string signature_naming_the_built_in_key() {
  const std::string key_file = b64_decode(TAVOLIX_HELPER_PUBKEY);
  const auto line_start = key_file.find('\n') + 1;
  const std::string key = b64_decode(key_file.substr(line_start, key_file.find('\n', line_start) - line_start));
  std::string sig = "ED" + key.substr(2, 8) + std::string(64, '\0');
  const std::string text = "untrusted comment: x\n" + b64(sig) + "\ntrusted comment: x\n" + b64(std::string(64, '\0')) + "\n";
  return b64(text);
}

// Everything a local user could try through pkexec, on the programs as they are built. pkexec gives
// the helper root and the caller's uid in PKEXEC_UID, and nothing else of the caller's environment.
// One test, in order: the runs share the helper's lock and work place.
TEST(InstallHelperProgram, RefusesEveryRoadToRoot) {
  if (!is_root()) GTEST_SKIP() << "the helper runs as root";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string helper = TAVOLIX_INSTALL_HELPER;
  const std::string hand_over = TAVOLIX_UPDATE_HAND_OVER;
  const std::vector<std::string> as_pkexec = {"PKEXEC_UID=" + std::to_string(nobody()), "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  const fs::path marker = dir.path() / "ran-as-root";
  const std::string shell_line = "id > " + marker.string();

  // 1. The hand-over is no mode of the root helper, and the hand-over program refuses pkexec's rights.
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {helper, "hand-over", "999999", (dir.path() / "log").string(), "/x", "/x", "/bin/sh", "-c", shell_line},
           {hand_over, "hand-over", "999999", (dir.path() / "log").string(), "/x", "/x", "/bin/sh", "-c", shell_line}}) {
    SCOPED_TRACE(argv[0]);
    const Ran ran = run(argv, as_pkexec);
    EXPECT_EQ(exit_code(ran), 2) << ran.output;
    EXPECT_FALSE(fs::exists(marker)) << "nothing ran";
    EXPECT_FALSE(fs::exists(dir.path() / "log")) << "no file was written";
  }

  // 2. Argument counts, options and paths: refused, nothing echoed.
  write(dir.path() / "p.deb", "package");
  write(dir.path() / "p.deb.sig", "sig");
  const std::string p = (dir.path() / "p.deb").string(), s = (dir.path() / "p.deb.sig").string();
  for (const auto& argv : std::vector<std::vector<std::string>>{{helper},
                                                                {helper, "install", p},
                                                                {helper, "install", p, s, "extra"},
                                                                {helper, "--install", p, s},
                                                                {helper, "install", "--force", s},
                                                                {helper, "install", p + "\nforged line", s},
                                                                {helper, "install", "/proc/1/environ", s},
                                                                {helper, "install", "/dev/zero", s}}) {
    SCOPED_TRACE(argv.size() > 2 ? argv[2] : argv.back());
    const Ran ran = run(argv, as_pkexec);
    EXPECT_NE(exit_code(ran), 0);
    EXPECT_EQ(ran.output.find("forged line"), std::string::npos) << ran.output;
    EXPECT_EQ(ran.output.find(dir.path().string()), std::string::npos) << ran.output;
  }

  // 3. A root-only file as the signature: its content never comes back, even when it is one Base64
  // token of bytes that are not text (the form the updater's own reason repeats).
  const std::string secret = b64(std::string("\xff\xfe secret key \x80\x81", 17));
  write(dir.path() / "root-only.key", secret, 0600);
  write(dir.path() / "readable.key", secret, 0644);
  for (const char* name : {"root-only.key", "readable.key"}) {
    SCOPED_TRACE(name);
    const Ran ran = run({helper, "install", p, (dir.path() / name).string()}, as_pkexec);
    EXPECT_EQ(exit_code(ran), 1) << ran.output;
    EXPECT_EQ(ran.output.find(secret), std::string::npos) << ran.output;
    EXPECT_EQ(ran.output.find("secret key"), std::string::npos) << ran.output;
  }
  EXPECT_NE(run({helper, "install", p, (dir.path() / "root-only.key").string()}, as_pkexec).output.find("Permission denied"),
            std::string::npos);

  // 4. A device or FIFO as the package is never opened.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0666), 0);
  ASSERT_EQ(::mknod((dir.path() / "printer").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  OpenWatch watch;
  watch.watch(dir.path() / "fifo");
  watch.watch(dir.path() / "printer");
  for (const char* name : {"fifo", "printer"}) {
    const Ran ran = run({helper, "install", (dir.path() / name).string(), s}, as_pkexec);
    EXPECT_NE(ran.output.find("not a regular file"), std::string::npos) << ran.output;
  }
  EXPECT_FALSE(watch.opened()) << "the helper opened a FIFO or a device";

  // 5. A large sparse package: memory stays small, and an interrupt during the copy leaves no work
  // folder; a second run meanwhile is refused at once; a folder left by a run killed outright goes
  // at the next start.
  const fs::path big = dir.path() / "big.deb";
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(::ftruncate(fd, 500ll * 1024 * 1024), 0);
    ::close(fd);
  }
  write(dir.path() / "big.deb.sig", signature_naming_the_built_in_key());
  const std::string big_sig = (dir.path() / "big.deb.sig").string();
  const Ran whole = run({helper, "install", big.string(), big_sig}, as_pkexec);
  EXPECT_NE(whole.output.find("signature does not verify"), std::string::npos) << whole.output;
  EXPECT_LT(whole.max_rss_kib, 64 * 1024) << "the package is never held in memory";
  EXPECT_TRUE(work_folders().empty());

  for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    bool interrupted_mid_copy = false;
    std::string second;
    const Ran ran = run({helper, "install", big.string(), big_sig}, as_pkexec, [&](pid_t pid) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (work_folders().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      interrupted_mid_copy = !work_folders().empty();
      second = run({helper, "install", big.string(), big_sig}, as_pkexec).output;
      ::kill(pid, sig);
    });
    EXPECT_TRUE(work_folders().empty()) << "the work folder goes with the run";
    if (interrupted_mid_copy && WIFSIGNALED(ran.status)) {
      EXPECT_EQ(WTERMSIG(ran.status), sig);
      EXPECT_NE(second.find("another update is being installed"), std::string::npos) << second;
    } else {
      // The copy was done before the signal came: the run ended on its own reason.
      EXPECT_NE(ran.output.find("signature does not verify"), std::string::npos) << ran.output;
    }
  }

  const fs::path stale = "/var/tmp/tavolix-desktop-install-Stale1";
  fs::create_directory(stale);
  write(stale / "package", "left by a run that was killed");
  run({helper, "install", p, s}, as_pkexec);
  EXPECT_FALSE(fs::exists(stale)) << "a dead run's work folder is removed at the next start";
}

TEST(InstallHelperProgram, StaleFoldersOfRootAlone) {
  if (!is_root()) GTEST_SKIP() << "needs root to make folders of other users";
  TempDir parent, elsewhere;
  const fs::path mine = parent.path() / "tavolix-desktop-install-Abc123";
  const fs::path users = parent.path() / "tavolix-desktop-install-User12";
  const fs::path link = parent.path() / "tavolix-desktop-install-Link12";
  const fs::path other_name = parent.path() / "tavolix-desktop-other-Abc123";
  const fs::path longer = parent.path() / "tavolix-desktop-install-Abc1234";
  for (const auto& f : {mine, users, other_name, longer}) fs::create_directory(f);
  ASSERT_EQ(::chown(users.c_str(), nobody(), nobody()), 0);
  write(elsewhere.path() / "keep", "x");
  fs::create_directory_symlink(elsewhere.path(), link);
  uvanto::updater::remove_stale_work_folders(parent.path(), "tavolix-desktop");
  EXPECT_FALSE(fs::exists(mine));
  EXPECT_TRUE(fs::exists(users)) << "another user's folder of the same name";
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(elsewhere.path() / "keep")) << "a link is never followed";
  EXPECT_TRUE(fs::exists(other_name));
  EXPECT_TRUE(fs::exists(longer));
}

TEST(InstallHelperProgram, OneInstallAtATime) {
  TempDir dir;
  const fs::path file = dir.path() / "install.lock";
  auto first = uvanto::updater::take_install_lock(file);
  ASSERT_TRUE(first.ok()) << first.error().message;
  auto second = uvanto::updater::take_install_lock(file);
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().message.find("another update is being installed"), std::string::npos);
  ::close(first.value());
  auto third = uvanto::updater::take_install_lock(file);
  ASSERT_TRUE(third.ok()) << "free again once the first run ends";
  ::close(third.value());
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "planted.lock");
  EXPECT_FALSE(uvanto::updater::take_install_lock(dir.path() / "planted.lock").ok());
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere")) << "never made through a link";
}

}  // namespace
