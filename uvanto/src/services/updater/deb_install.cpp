/*
 * Installs a signed Debian package as root and holds the unprivileged side that prepares the files
 * and the command for it. On the user's side, write_update_for_helper stores package and
 * signature, and helper_command and the hand-over functions build and parse the argument lists. On
 * the root side, install_update makes a private work folder, in which install_in copies the
 * package while checking its signature, compares its fields with the installed package and runs
 * apt-get. Past the copy, the steps work on the helper's own files, so later changes to the
 * caller's file have no effect. refusal_reason and refusal_line turn a failed run into a log line.
 */
#include "services/updater/deb_install.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "os/write_all.hpp"
#include "services/log_line.hpp"
#include "services/updater/download.hpp"
#include "services/updater/install.hpp"
#include "services/updater/minisign.hpp"

namespace uvanto::updater {

namespace fs = std::filesystem;

namespace {

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_alnum(char c) { return is_lower_alnum(c) || (c >= 'A' && c <= 'Z'); }

// Returns a view into the caller's text, so the result must not outlive it; text of blanks alone
// gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Architecture names go through this test too. The first character must be a lower-case letter or
// digit, which rules out a leading "-" that a command line would take for an option; "/" and
// blanks are refused everywhere.
bool valid_package_name(std::string_view name) {
  if (name.size() < 2 || !is_lower_alnum(name.front())) return false;
  for (char c : name) {
    if (!is_lower_alnum(c) && c != '+' && c != '.' && c != '-') return false;
  }
  return true;
}

// Splits the text as dpkg does: the epoch ends at the first ":", the revision starts after the
// last "-". "1:2.3-4-5" gives epoch 1, upstream "2.3-4" and revision "5". An accepted version
// starts with a digit, with or without an epoch, so it cannot be read as an option when it is
// passed to dpkg --compare-versions.
bool valid_debian_version(std::string_view version) {
  if (version.empty() || version.size() > 256) return false;
  std::string_view rest = version;
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    const std::string_view epoch = rest.substr(0, colon);
    // Ten digits are at most 9,999,999,999, so the 64-bit sum below cannot overflow before it is
    // compared with the int limit.
    if (epoch.empty() || epoch.size() > 10) return false;
    std::uint64_t value = 0;
    for (char c : epoch) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 2147483647u) return false;  // dpkg keeps the epoch in an int
    rest.remove_prefix(colon + 1);
  }
  // The revision is what follows the last "-"; only the upstream part may hold ":" and "-".
  if (auto dash = rest.rfind('-'); dash != std::string_view::npos) {
    const std::string_view revision = rest.substr(dash + 1);
    if (revision.empty()) return false;
    for (char c : revision) {
      if (!is_alnum(c) && c != '.' && c != '+' && c != '~') return false;
    }
    rest = rest.substr(0, dash);
  }
  // Checked after epoch and revision are cut off: "1:-2" leaves an empty upstream part and is
  // refused.
  if (rest.empty() || rest.front() < '0' || rest.front() > '9') return false;
  for (char c : rest) {
    if (!is_alnum(c) && c != '.' && c != '+' && c != '~' && c != '-' && c != ':') return false;
  }
  return true;
}

// Reads the "Name: value" lines of dpkg-deb -f. The split is at the first colon, so "Version:
// 1:2.0" keeps its epoch in the value "1:2.0". Lines without a colon are skipped, and a repeated
// field takes its last value.
Result<DebFields> parse_deb_fields(std::string_view output) {
  DebFields fields;
  bool seen[3] = {false, false, false};
  while (!output.empty()) {
    const auto end = output.find('\n');
    const std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string value(trim(line.substr(colon + 1)));
    if (name == "Package") fields.package = value, seen[0] = true;
    if (name == "Version") fields.version = value, seen[1] = true;
    if (name == "Architecture") fields.architecture = value, seen[2] = true;
  }
  // An empty value counts as seen here and is refused by the format tests that follow.
  if (!seen[0] || !seen[1] || !seen[2]) {
    return Error{"the update package's control file lacks its Package, Version or Architecture field"};
  }
  if (!valid_package_name(fields.package)) return Error{"the update package's name is not a Debian package name"};
  if (!valid_debian_version(fields.version)) return Error{"the update package's version is not a Debian version"};
  if (!valid_package_name(fields.architecture)) return Error{"the update package's architecture is not valid"};
  return fields;
}

// The tests run from cheap to costly: `newer` comes last, since install_in passes one that starts
// a tool, and it needs the installed version whose presence is tested before it. An equal version
// is refused like an older one.
std::optional<Error> check_deb_fields(const DebFields& package, const InstalledFacts& installed,
                                      const std::function<bool(const std::string&, const std::string&)>& newer) {
  if (package.package != installed.package_name) {
    return Error{"the update package is " + package.package + ", not " + installed.package_name};
  }
  if (package.architecture != installed.architecture && package.architecture != "all") {
    return Error{"the update package is built for " + package.architecture + ", this system is " +
                 installed.architecture};
  }
  if (!installed.installed_version) return Error{installed.package_name + " is not installed"};
  if (installed.held) {
    return Error{installed.package_name + " is held by the administrator (apt-mark hold): its version stays as it is"};
  }
  if (!newer(package.version, *installed.installed_version)) {
    return Error{"the update package's version " + package.version + " is not newer than the installed " +
                 *installed.installed_version};
  }
  return std::nullopt;
}

// Copies the file behind `in` to a new file and hands the same buffer to `check`, so the bytes
// that were checked are the bytes in the copy. The size taken at the start is binding: a file that
// grows or shrinks meanwhile fails. After a failure a partial copy may remain for the caller to
// remove; `in` stays open.
std::optional<Error> copy_checked(int in, std::string_view what, const fs::path& to, std::uint64_t max_size,
                                  const std::function<void(std::span<const unsigned char>)>& check,
                                  const std::function<bool()>& interrupted) {
  const std::string name(what);
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) return Error{name + " is not a regular file"};
  if (static_cast<std::uint64_t>(st.st_size) > max_size) {
    return Error{name + " is larger than " + std::to_string(max_size) + " bytes"};
  }
  // O_EXCL makes the call fail when the name already exists, a link included, and mode 0600 keeps
  // other users from opening the copy.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return Error{"the helper's copy cannot be made: " + std::string(std::strerror(errno))};
  std::optional<Error> failure;
  std::array<unsigned char, 64 * 1024> buf;
  std::uint64_t total = 0;
  off_t offset = 0;
  for (;;) {
    // Asked before every read of at most 64 KiB. The retry after EINTR also passes here, so a
    // signal that sets the flag takes effect without another read.
    if (interrupted && interrupted()) {
      failure = Error{"the install was interrupted"};
      break;
    }
    // pread from the start: a descriptor whose offset the caller moved is still read whole.
    const ssize_t n = ::pread(in, buf.data(), buf.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = Error{name + " cannot be read: " + std::strerror(errno)};
      break;
    }
    if (n == 0) break;
    offset += n;
    total += static_cast<std::uint64_t>(n);
    // Catches growth during the copy: with a starting size of 100,000, reads of 65,536 and 34,464
    // bytes are accepted and one further byte fails. The test after the loop catches a file that
    // became shorter.
    if (total > max_size || total > static_cast<std::uint64_t>(st.st_size)) {
      failure = Error{name + " changed while it was read"};
      break;
    }
    if (check) check(std::span<const unsigned char>(buf.data(), static_cast<std::size_t>(n)));
    if (const int error = os::write_all(out, buf.data(), static_cast<std::size_t>(n)); error != 0) {
      failure = Error{"the helper's copy cannot be written: " + std::string(std::strerror(error))};
      break;
    }
  }
  if (!failure && total != static_cast<std::uint64_t>(st.st_size)) failure = Error{name + " changed while it was read"};
  // A delayed write error can surface at close, so it counts as a failure, but it does not replace
  // an earlier one.
  if (::close(out) != 0 && !failure) failure = Error{"the helper's copy cannot be written: " + std::string(std::strerror(errno))};
  return failure;
}

namespace {

constexpr std::uint64_t kMaxSignatureSize = 64 * 1024;

Result<std::string> read_signature_text(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Error{"the signature file is not a regular file"};
  if (static_cast<std::uint64_t>(st.st_size) > kMaxSignatureSize) {
    return Error{"the signature file is larger than " + std::to_string(kMaxSignatureSize) + " bytes"};
  }
  // One byte more than the limit, so a file that grew after fstat shows itself by filling the
  // extra byte instead of being cut off unnoticed.
  std::string text(kMaxSignatureSize + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{"the signature file cannot be read: " + std::string(std::strerror(errno))};
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxSignatureSize) return Error{"the signature file changed while it was read"};
  text.resize(got);
  return std::string(trim(text));
}

// The copy's first bytes, which tell its kind.
Result<std::vector<unsigned char>> read_head(const fs::path& file, std::size_t size) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Error{"the helper's copy cannot be read: " + std::string(std::strerror(errno))};
  std::vector<unsigned char> head(size);
  std::size_t got = 0;
  // A file shorter than `size` gives a shorter result, not an error; a read error ends the loop in
  // the same way.
  while (got < size) {
    const ssize_t n = ::read(fd, head.data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  head.resize(got);
  return head;
}

// The legacy signature form signs the package itself: its copy is mapped, not read into memory, so
// the helper's own memory stays small whatever the package's size.
std::optional<Error> finish_whole(MinisignCheck& check, const fs::path& copy) {
  const int fd = ::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Error{"the helper's copy cannot be read: " + std::string(std::strerror(errno))};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return Error{"the helper's copy cannot be read: " + std::string(std::strerror(errno))};
  }
  // mmap refuses a length of zero, so an empty copy is checked as an empty span.
  if (st.st_size == 0) {
    ::close(fd);
    return check.finish({});
  }
  void* mapped = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return Error{"the helper's copy cannot be read: " + std::string(std::strerror(errno))};
  // The mapping outlives the closed descriptor but must last until finish returns, so the result
  // is stored before munmap.
  auto outcome = check.finish(std::span(static_cast<const unsigned char*>(mapped), static_cast<std::size_t>(st.st_size)));
  ::munmap(mapped, static_cast<std::size_t>(st.st_size));
  return outcome;
}

const Error kInterrupted{"the install was interrupted"};

// Runs the installation inside `work` and leaves the clean-up to install_update. The order carries
// the guarantees: the signature is verified before the package's content is examined or unpacked,
// and the package's fields are compared before apt-get runs.
std::optional<Error> install_in(const fs::path& work, int package_fd, int signature_fd, const HelperSystem& system) {
  auto interrupted = [&] { return system.interrupted && system.interrupted(); };
  auto signature_text = read_signature_text(signature_fd);
  if (!signature_text) return signature_text.error();
  // The signature text is parsed before the copy starts, so a malformed one costs no copying of a
  // large package.
  auto check = MinisignCheck::start(signature_text.value(), system.public_key);
  if (!check) return Error{"the update package's signature does not verify: " + check.error().message};
  const fs::path copy = work / "package";
  if (auto failure = copy_checked(package_fd, "the update package", copy, kMaxPackageSize,
                                  [&](std::span<const unsigned char> part) { check->update(part); }, interrupted)) {
    return failure;
  }
  // check->update has already seen each chunk during the copy. A signature over the package itself
  // needs all bytes at once and takes the mapped copy instead.
  auto bad = check->needs_whole_data() ? finish_whole(check.value(), copy) : check->finish();
  if (bad) return Error{"the update package's signature does not verify: " + bad->message};
  if (interrupted()) return kInterrupted;

  auto head = read_head(copy, 68);
  if (!head) return head.error();
  auto kind = linux_package_kind(head.value());
  if (!kind) return kind.error();
  fs::path deb = copy;
  if (kind.value() == LinuxPackageKind::Zip) {
    const fs::path unpacked = work / "archive";
    if (::mkdir(unpacked.c_str(), 0700) != 0) {
      return Error{"the helper's work folder cannot be written: " + std::string(std::strerror(errno))};
    }
    // A signed archive still unpacks to no more than the largest package the updater takes.
    if (auto failure = extract_zip_file(copy, unpacked, ExtractLimits{kMaxPackageSize, 10000})) return failure;
    auto found = find_deb_package(unpacked);
    if (!found) return found.error();
    deb = found.value();
  }
  // apt-get takes a local package only by a path ending in ".deb"; a name of the helper's choosing
  // also keeps a ZIP entry's name away from the package tools.
  const fs::path checked = work / "update.deb";
  // Source and target both lie in the work folder, so the rename stays within one folder tree and
  // copies nothing.
  if (::rename(deb.c_str(), checked.c_str()) != 0) {
    return Error{"the helper's work folder cannot be written: " + std::string(std::strerror(errno))};
  }
  deb = checked;
  if (interrupted()) return kInterrupted;

  const ToolResult fields_output = system.run({"dpkg-deb", "-f", deb.string(), "Package", "Version", "Architecture"});
  if (fields_output.exit_code != 0) return Error{"the update package cannot be read by dpkg-deb"};
  auto fields = parse_deb_fields(fields_output.output);
  if (!fields) return fields.error();

  InstalledFacts facts;
  facts.package_name = system.package_name;
  const ToolResult arch = system.run({"dpkg", "--print-architecture"});
  facts.architecture = std::string(trim(arch.output));
  if (arch.exit_code != 0 || !valid_package_name(facts.architecture)) {
    return Error{"dpkg does not name this system's architecture"};
  }
  const ToolResult installed = system.run({"dpkg-query", "-W", "-f=${Version}", system.package_name});
  const std::string installed_version(trim(installed.output));
  // A failed query or an empty version leaves installed_version unset, which check_deb_fields
  // reports as not installed.
  if (installed.exit_code == 0 && !installed_version.empty()) {
    if (!valid_debian_version(installed_version)) return Error{"the installed version is not a Debian version"};
    facts.installed_version = installed_version;
  }
  const ToolResult want = system.run({"dpkg-query", "-W", "-f=${db:Status-Want}", system.package_name});
  // "hold" is the wanted state that apt-mark hold sets. A query that fails counts as not held.
  facts.held = want.exit_code == 0 && trim(want.output) == "hold";
  auto newer = [&](const std::string& a, const std::string& b) {
    // dpkg exits with 0 when the relation is true. Any other code counts as not newer, so a
    // comparison that fails refuses the update.
    return system.run({"dpkg", "--compare-versions", a, "gt", b}).exit_code == 0;
  };
  if (auto refused = check_deb_fields(fields.value(), facts, newer)) return refused;
  // The last point at which an interruption is honoured; once apt-get has started, this function
  // no longer asks, so the package change is not abandoned halfway by it.
  if (interrupted()) return kInterrupted;

  // Not dpkg -i: with a dependency missing it leaves the new version unpacked and unconfigured, a
  // program that does not start. apt-get resolves from what is installed or aborts before unpacking,
  // and --no-remove makes it abort rather than remove any package to make room. Unattended upgrades
  // or a software centre may hold dpkg's lock for a while: apt-get waits for it, within bounds.
  const ToolResult done = system.run({"apt-get", "install", "-y", "--no-remove", "--no-install-recommends", "-o",
                                      "DPkg::Lock::Timeout=" + std::to_string(kDpkgLockWaitSeconds), deb.string()});
  if (done.exit_code != 0) {
    // Matches apt-get's English message, which relies on the LC_ALL=C that run_system_tool sets.
    if (done.errors.find("Could not get lock") != std::string::npos) {
      return Error{"apt-get could not install the update package: another package tool held dpkg's lock for " +
                   std::to_string(kDpkgLockWaitSeconds / 60) + " minutes"};
    }
    return Error{"apt-get could not install the update package (exit code " + std::to_string(done.exit_code) + ")"};
  }
  return std::nullopt;
}

std::string work_prefix(std::string_view package_name) { return std::string(package_name) + "-install-"; }

}  // namespace

// Both descriptors stay the caller's to close. The work folder is removed on success and on
// failure alike, and an error in removing it does not change the outcome.
std::optional<Error> install_update(int package_fd, int signature_fd, const HelperSystem& system) {
  if (!system.is_root) return Error{"the install helper must run as root"};
  std::string pattern = (system.work_parent / (work_prefix(system.package_name) + "XXXXXX")).string();
  // mkdtemp replaces the six X in place and creates the folder with mode 0700, so `pattern` holds
  // the real path only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Error{"the helper's work folder cannot be made: " + std::string(std::strerror(errno))};
  }
  const fs::path work = pattern;
  auto outcome = install_in(work, package_fd, signature_fd, system);
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return outcome;
}

// Clears folders left by a helper that ended before its own clean-up. The folder of a helper still
// at work matches as well, so the caller must already hold the lock from take_install_lock.
void remove_stale_work_folders(const fs::path& parent, std::string_view package_name) {
  const std::string prefix = work_prefix(package_name);
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The six extra characters are those mkdtemp fills in: for a package "demo" the prefix
    // "demo-install-" has 13 characters, so a name must have 19.
    if (name.size() != prefix.size() + 6 || name.rfind(prefix, 0) != 0) continue;
    struct stat st {};
    // A link or another user's folder of the same name is left alone: only what root made goes.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

// Returns the descriptor that carries the lock: the caller keeps it open for as long as the
// installation lasts, and closing it or ending the process releases the lock. O_CLOEXEC keeps it
// out of started tools, where an inherited copy would hold the lock on.
Result<int> take_install_lock(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return Error{"the install lock cannot be opened: " + std::string(std::strerror(errno))};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return Error{"the install lock is not the helper's own file"};
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return Error{"another update is being installed; this one is refused"};
    return Error{"the install lock cannot be taken: " + std::string(std::strerror(error))};
  }
  return fd;
}

// On success the folder with the package and its ".sig" file stays, and the caller has to remove
// it. On a failure after the folder was made, give_up deletes it with everything written so far.
Result<fs::path> write_update_for_helper(std::span<const unsigned char> bytes, std::string_view signature,
                                         const fs::path& parent, std::string_view package_name,
                                         std::string_view version) {
  auto kind = linux_package_kind(bytes);
  if (!kind) return kind.error();
  auto folder = make_update_folder(parent, package_name, version);
  if (!folder) return folder.error();
  auto give_up = [&](Error e) -> Result<fs::path> {
    std::error_code ignored;
    fs::remove_all(folder.value(), ignored);
    return e;
  };
  fs::path file = folder.value() / deb_file_name(package_name, version);
  if (kind.value() == LinuxPackageKind::Zip) {
    const fs::path unpacked = folder.value() / "archive";
    if (::mkdir(unpacked.c_str(), 0700) != 0) return give_up(Error{unpacked.string() + ": " + std::strerror(errno)});
    // Unpacked just to learn early whether the archive holds a package. The result is deleted and
    // the ZIP itself is stored, because the signature covers the archive's bytes and install_in
    // verifies those again.
    if (auto failure = extract_zip(bytes, unpacked)) return give_up(*failure);
    if (auto found = find_deb_package(unpacked); !found) return give_up(found.error());
    std::error_code ec;
    fs::remove_all(unpacked, ec);
    file.replace_extension(".zip");
  }
  if (auto failure = write_new_file(file, bytes)) return give_up(*failure);
  const std::string text(signature);
  if (auto failure = write_new_file(fs::path(file.string() + ".sig"),
                                 std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()))) {
    return give_up(*failure);
  }
  return file;
}

// Runs one tool to its end and collects its output. `argv` must not be empty. When a pipe or the
// start fails, the result comes back as it was constructed, without output.
ToolResult run_system_tool(const std::vector<std::string>& argv) {
  ToolResult result;
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The pipes are close-on-exec, but the copies made on 1 and 2 are not, so the tool keeps just
  // these two ends. Input from /dev/null gives a tool that asks a question an immediate end of
  // file.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // The tool starts with no signal blocked or ignored, whatever the helper does with its own.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // posix_spawn takes non-const pointers, so they point into this copy, which must stay unchanged
  // until the call.
  std::vector<std::string> storage = argv;
  std::vector<char*> args;
  for (auto& s : storage) args.push_back(s.data());
  args.push_back(nullptr);
  std::string path_var = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  std::string frontend = "DEBIAN_FRONTEND=noninteractive";
  std::string lang = "LC_ALL=C";
  // The tool gets these three variables and nothing from the helper's own environment. The
  // noninteractive front end keeps package scripts from asking questions.
  std::array<char*, 4> env = {path_var.data(), frontend.data(), lang.data(), nullptr};
  // The tool is looked up in the fixed system folders only, never in the caller's PATH.
  std::string program = argv.front();
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
    const std::string candidate = dir + argv.front();
    if (::access(candidate.c_str(), X_OK) == 0) {
      program = candidate;
      break;
    }
  }
  pid_t pid = 0;
  // The parent's write ends are closed right after this call; while they stayed open, the reads
  // below would not see an end of file.
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return result;
  }
  // Both streams are read as they come, so a tool that writes much to one never waits on the other.
  constexpr std::size_t kKept = 1024 * 1024;
  std::array<pollfd, 2> streams = {pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0}};
  std::array<std::string*, 2> into = {&result.output, &result.errors};
  std::array<char, 4096> buf;
  int open_streams = 2;
  while (open_streams > 0) {
    if (::poll(streams.data(), streams.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
      // Tests for any event, not just POLLIN, because a closed pipe may report POLLHUP alone. A
      // finished stream has fd -1, which poll ignores.
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      const ssize_t n = ::read(streams[i].fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(streams[i].fd);
        streams[i].fd = -1;
        --open_streams;
        continue;
      }
      // Output beyond the limit is still read and then dropped, so the tool does not block on a
      // full pipe. A text can end slightly over 1 MiB: at 1,048,575 bytes one more block of up to
      // 4,096 is taken.
      if (into[i]->size() < kKept) into[i]->append(buf.data(), static_cast<std::size_t>(n));
    }
  }
  for (auto& stream : streams) {
    if (stream.fd >= 0) ::close(stream.fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A tool killed by a signal has no exit code and gets -1, which the callers' comparisons with 0
  // treat as a failure.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Each path is an argument of its own and no shell is involved, so blanks in a path need no
// quoting. Without root, pkexec asks for the authorization.
std::vector<std::string> helper_command(const fs::path& helper, bool is_root, const fs::path& package,
                                        const fs::path& signature) {
  std::vector<std::string> argv;
  if (!is_root) argv.emplace_back("pkexec");
  argv.insert(argv.end(), {helper.string(), "install", package.string(), signature.string()});
  return argv;
}

// The counterpart of parse_hand_over: five fixed places, then the program and its arguments. Both
// functions must change together.
std::vector<std::string> hand_over_arguments(const HandOver& h) {
  std::vector<std::string> args = {"hand-over", std::to_string(h.program_pid), h.log_file.string(),
                                   h.package.string(), h.signature.string()};
  args.insert(args.end(), h.program.begin(), h.program.end());
  return args;
}

Result<HandOver> parse_hand_over(const std::vector<std::string>& args) {
  // Six is the five fixed places plus at least the program's path.
  if (args.size() < 6 || args[0] != "hand-over") {
    return Error{"usage: hand-over <pid> <log file> <package> <signature> <program> [arguments...]"};
  }
  HandOver h;
  try {
    std::size_t used = 0;
    h.program_pid = std::stoi(args[1], &used);
    // stoi stops at the first character that is not a digit: "42x" gives 42 with `used` at 2 of 3,
    // and is refused. Text without a number and a number too large for int throw by themselves and
    // end in the same message.
    if (used != args[1].size() || h.program_pid <= 0) throw std::invalid_argument("pid");
  } catch (const std::exception&) {
    return Error{"hand-over: the program's process id is not a positive number"};
  }
  h.log_file = args[2];
  h.package = args[3];
  h.signature = args[4];
  h.program.assign(args.begin() + 5, args.end());
  return h;
}

// Uses the log's own line format and the updater's target, so the line matches the program's other
// records.
std::string refusal_line(std::chrono::system_clock::time_point when, std::string_view reason) {
  return log::detail::format_line(when, "uvanto::updater", log::Level::Error,
                                  "the update was not installed: " + std::string(reason));
}

// Takes the last line of the helper's standard output as the reason: "step one\ndemo is not
// installed\n" gives "demo is not installed". Trimming first keeps trailing line breaks from
// making that line empty.
std::string refusal_reason(const ToolResult& helper) {
  std::string_view text = trim(helper.output);
  if (auto last = text.rfind('\n'); last != std::string_view::npos) text = trim(text.substr(last + 1));
  if (!text.empty()) return std::string(text);
  // pkexec ends with 126 or 127 when authorization is dismissed or not obtained; the codes are
  // consulted only when the helper printed nothing.
  if (helper.exit_code == 126 || helper.exit_code == 127) {
    return "the install helper was not allowed to run (exit code " + std::to_string(helper.exit_code) + ")";
  }
  return "the install helper ended with exit code " + std::to_string(helper.exit_code);
}

}  // namespace uvanto::updater
