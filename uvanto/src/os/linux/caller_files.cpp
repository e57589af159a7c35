/*
 * Works out which user asked for the run and opens a file that user named under that user's
 * identity. caller_identity builds the uid, primary group and group list from the user database;
 * open_caller_file checks the path as text, takes on the identity through AsCaller, and has
 * open_checked walk the path one component at a time. The identity lasts for the scope of
 * open_caller_file, so the process has its own back before the descriptor reaches the code that
 * asked. Refusals come back as Error values, but a failed return to the process's own identity
 * aborts.
 */
#include "os/linux/caller_files.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace uvanto::os {

namespace {

std::string reason(std::string_view what, std::string_view text) { return std::string(what) + " " + std::string(text); }

// Takes on the caller's identity for opening files, and gives it back. The real and saved user ids
// stay root's meanwhile, so the caller can neither signal nor trace the process in between.
class AsCaller {
 public:
  // Without effective root, or when the caller is root, nothing is switched and failed() stays
  // false: the file is then opened with the ids the process already has.
  explicit AsCaller(const CallerIdentity& who) {
    if (::geteuid() != 0 || who.uid == 0) return;
    const int count = ::getgroups(0, nullptr);
    saved_groups_.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && ::getgroups(count, saved_groups_.data()) < 0) saved_groups_.clear();
    // The user id goes last, because changing the groups and the group id needs the root rights
    // that seteuid gives up. If a later step fails, restore() undoes the earlier ones.
    if (::setgroups(who.groups.size(), who.groups.data()) != 0 || ::setegid(who.gid) != 0 || ::seteuid(who.uid) != 0) {
      restore();
      failed_ = true;
      return;
    }
    // Set only after a complete switch, so the destructor does not restore a second time after a
    // failed one.
    switched_ = true;
  }
  ~AsCaller() {
    if (switched_) restore();
  }
  AsCaller(const AsCaller&) = delete;
  AsCaller& operator=(const AsCaller&) = delete;
  bool failed() const { return failed_; }

 private:
  // Runs in the reverse order of the switch: the effective user must be root again before the
  // group calls are permitted.
  void restore() {
    // Going on with another identity than the one the process began with would be worse than
    // stopping here.
    if (::seteuid(0) != 0 || ::setegid(0) != 0 || ::setgroups(saved_groups_.size(), saved_groups_.data()) != 0) {
      std::abort();
    }
  }
  std::vector<gid_t> saved_groups_;
  bool switched_ = false;
  bool failed_ = false;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Swapping leaves the old descriptor in `other`, whose destructor closes it. In open_checked the
  // parent folder is thus closed at the end of each round.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Empty parts are dropped, so "/usr//lib/" gives "usr" and "lib", and "/" gives nothing. The views
// point into `path`, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Each component is opened relative to the descriptor of the folder before it, so renaming a
// folder already passed cannot redirect the rest of the walk. The walk starts at "/" whatever
// `path` begins with; check_caller_path has to have required an absolute path first.
Result<int> open_checked(std::string_view path, std::string_view what) {
  const auto parts = components(path);
  if (parts.empty()) return Error{reason(what, "is not a regular file")};
  Fd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0) return Error{reason(what, std::string("cannot be opened: ") + std::strerror(errno))};
  // Declared outside the loop because the checks after it need the data of the last component.
  struct stat st {};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string name(parts[i]);
    // O_PATH opens nothing: no device reacts and no FIFO blocks, and a link is seen as the link.
    Fd next(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return Error{reason(what, std::string("cannot be opened: ") + std::strerror(errno))};
    if (::fstat(next.get(), &st) != 0) return Error{reason(what, std::string("cannot be read: ") + std::strerror(errno))};
    if (S_ISLNK(st.st_mode)) return Error{reason(what, "is reached through a symbolic link")};
    const bool last = i + 1 == parts.size();
    if (!last && !S_ISDIR(st.st_mode)) return Error{reason(what, "cannot be opened: Not a directory")};
    at = std::move(next);
  }
  if (!S_ISREG(st.st_mode)) return Error{reason(what, "is not a regular file")};
  if (st.st_nlink != 1) return Error{reason(what, "has more than one name (a hard link)")};
  struct statfs fs {};
  if (::fstatfs(at.get(), &fs) != 0) return Error{reason(what, std::string("cannot be read: ") + std::strerror(errno))};
  // Goes by the file system itself, so it also catches a proc or sysfs mounted at another place,
  // which the prefix test in check_caller_path cannot see.
  if (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC) {
    return Error{reason(what, "lies in a system folder (/dev, /proc or /sys)")};
  }
  // Opened through the very descriptor that was checked: a file renamed over the path meanwhile is
  // not the one opened.
  const std::string self = "/proc/self/fd/" + std::to_string(at.get());
  // O_NOFOLLOW must stay out here, since the /proc/self/fd entry is itself a link. An O_PATH
  // descriptor carries no right to read, so this open is where the caller's read permission is
  // tested.
  Fd file(::open(self.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return Error{reason(what, std::string("cannot be opened: ") + std::strerror(errno))};
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino ||
      !S_ISREG(opened.st_mode)) {
    return Error{reason(what, "changed while it was opened")};
  }
  return file.release();
}

}  // namespace

Result<CallerIdentity> caller_identity(const char* pkexec_uid) {
  CallerIdentity who;
  who.uid = ::getuid();
  if (pkexec_uid != nullptr) {
    const std::string_view text(pkexec_uid);
    unsigned long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "1000" passes, "1000x" stops before the end and is refused.
    // The upper limit also keeps out the uid -1, which the id-changing calls take as "leave
    // unchanged".
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 0x7fffffffUL) {
      return Error{"pkexec named no valid user"};
    }
    who.uid = static_cast<uid_t>(value);
  }
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // A user that does not exist gives 0 with `found` null, hence both tests. The strings in `entry`
  // point into `buffer`, which must live until getgrouplist has read pw_name.
  if (::getpwuid_r(who.uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return Error{"the calling user is not in the user database"};
  }
  who.gid = entry.pw_gid;
  int count = 64;
  for (int attempt = 0; attempt < 4; ++attempt) {
    who.groups.resize(static_cast<std::size_t>(count));
    int n = count;
    if (::getgrouplist(entry.pw_name, entry.pw_gid, who.groups.data(), &n) >= 0) {
      who.groups.resize(static_cast<std::size_t>(n));
      return who;
    }
    // A list that does not fit sets n to the size needed: with 100 groups the first try at 64
    // fails and the second uses 100. Doubling covers an n that did not grow.
    count = n > count ? n : count * 2;
  }
  return Error{"the calling user's groups cannot be read"};
}

std::optional<Error> check_caller_path(std::string_view path, std::string_view what) {
  if (path.empty()) return Error{reason(what, "has no path")};
  if (path.front() != '/') return Error{reason(what, "must be named by an absolute path")};
  if (path.size() > 4095) return Error{reason(what, "has a path longer than 4095 bytes")};
  // Unsigned, so that the bytes of UTF-8 names from 0x80 up are not taken for negative values
  // below 0x20.
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) return Error{reason(what, "has a path holding a control character")};
  }
  for (auto part : components(path)) {
    if (part == "." || part == "..") return Error{reason(what, "has a path holding a \".\" or \"..\" component")};
  }
  for (std::string_view system : {"/dev", "/proc", "/sys"}) {
    // The character after the prefix must end the component: "/dev" and "/dev/null" match,
    // "/devices" does not.
    if (path.substr(0, system.size()) == system && (path.size() == system.size() || path[system.size()] == '/')) {
      return Error{reason(what, "lies in a system folder (/dev, /proc or /sys)")};
    }
  }
  return std::nullopt;
}

Result<int> open_caller_file(const CallerIdentity& who, std::string_view path, std::string_view what) {
  if (auto bad = check_caller_path(path, what)) return *bad;
  AsCaller as(who);
  if (as.failed()) return Error{reason(what, "cannot be opened with the calling user's rights")};
  return open_checked(path, what);
}

}  // namespace uvanto::os
