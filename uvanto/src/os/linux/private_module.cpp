/*
 * Gives the web engine a folder that holds one module file and nothing else, below folders whose
 * owner and mode bits have been checked. place_web_extension resolves the base, lets unsafe_folder
 * judge it from "/" down, makes two nested folders with own_folder, clears the inner one of
 * foreign entries and calls write_module when holds_module found no exact copy. The order matters:
 * a folder is checked before anything is made or opened below it. The helpers that return an
 * optional string give the reason for a refusal, and an empty optional means the check or the
 * write went well.
 */
#include "os/linux/private_module.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "os/write_all.hpp"

namespace uvanto::os {

namespace {

std::string with_reason(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Why the entry `path`, described by `st`, is not a folder that only root or `user` can change.
std::optional<std::string> unsafe_entry(const std::string& path, const struct stat& st, uid_t user) {
  // `st` has to come from lstat: stat would follow the link, and this test could never be true.
  if (S_ISLNK(st.st_mode)) return path + " is a link";
  if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
  if (st.st_uid != 0 && st.st_uid != user) {
    return path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  }
  // A mode of 0755 passes, while 0775 (group) and the 1777 of a shared temporary folder are
  // refused.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return path + " may be written by others (mode " + mode + ")";
  }
  return std::nullopt;
}

// A single name (no "/", not "." or "..").
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Makes the folder `path` (its parent exists and has been checked) unless it is there, and checks
// that it belongs to `user` alone.
std::optional<std::string> own_folder(const std::string& path, uid_t user) {
  // EEXIST is accepted whatever the entry is, even a file or a link, so the checks below apply to
  // a found entry as well as to a new one.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return with_reason("cannot make the folder " + path, errno);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return with_reason("cannot look at " + path, errno);
  if (auto why = unsafe_entry(path, st, user)) return why;
  if (st.st_uid != user) return path + " does not belong to this user (uid " + std::to_string(st.st_uid) + ")";
  return std::nullopt;
}

// Whether the entry `name` of the folder `dir` is a file of `user`'s that no one else may write,
// holding exactly `module`. Only a regular file is opened (a FIFO would block the start).
bool holds_module(int dir, const std::string& name, std::string_view module, uid_t user) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != user ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || static_cast<std::size_t>(st.st_size) != module.size()) {
    return false;
  }
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::string bytes(module.size(), '\0');
  std::size_t got = 0;
  // read may return less than asked, so it goes on until the size is reached; a file that ends
  // early leaves `got` short and counts as no match.
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got == module.size() && bytes == module;
}

// Writes `module` to `target` through a file in `scratch` that is renamed into place, so that the
// module's folder never holds anything but the whole module.
std::optional<std::string> write_module(const std::string& scratch, const std::string& target,
                                        std::string_view module) {
  // rename works only within one file system, so `scratch` has to share one with `target`; the
  // caller passes the parent of the module's folder. mkostemp fills in the X's in this string and
  // creates the file with mode 0600, which holds_module accepts on a later start.
  std::string temporary = scratch + "/.web-extension-XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return with_reason("cannot make a file in " + scratch, errno);
  int error = write_all(fd, module.data(), module.size());
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return with_reason("cannot write " + target, error);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unsafe_folder(const std::string& path, uid_t user) {
  if (path.empty() || path[0] != '/') return "the folder \"" + path + "\" is not an absolute path";
  std::vector<std::string> folders{"/"};
  std::string prefix;
  std::size_t start = 1;
  // For "/run/user/1000" the list becomes "/", "/run", "/run/user" and "/run/user/1000". Doubled
  // or trailing slashes give empty parts, which are skipped.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "." || part == "..") return "the folder " + path + " has a \".\" or \"..\" part";
    if (!part.empty()) folders.push_back(prefix += "/" + part);
    start = end + 1;
  }
  for (const std::string& folder : folders) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return with_reason("cannot look at " + folder, errno);
    if (auto why = unsafe_entry(folder, st, user)) return why;
  }
  return std::nullopt;
}

Result<std::string> place_web_extension(const std::string& base, const std::string& owner, std::string_view module,
                                        const std::string& file_name) {
  if (!plain_name(owner) || !plain_name(file_name)) {
    return Error{"the web process extension's folder and file names must be single names: \"" + owner + "\", \"" +
                 file_name + "\""};
  }
  char* resolved = ::realpath(base.c_str(), nullptr);
  if (resolved == nullptr) return Error{with_reason("cannot find the folder " + base, errno)};
  std::string root = resolved;
  std::free(resolved);
  const uid_t user = ::geteuid();
  if (auto why = unsafe_folder(root, user)) return Error{*why};

  std::string own = (root == "/" ? "" : root) + "/" + owner;
  if (auto why = own_folder(own, user)) return Error{*why};
  gchar* sum = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(module.data()),
                                           module.size());
  // The first 16 of the 64 hex digits only choose the folder; holds_module still compares the
  // bytes themselves.
  std::string folder = own + "/web-extension-" + std::string(sum, 16);
  g_free(sum);
  if (auto why = own_folder(folder, user)) return Error{*why};

  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return Error{with_reason("cannot open the folder " + folder, errno)};
  // On success the listing owns `dir` and closedir closes it, so `dir` stays usable for the calls
  // below until then; on failure it must be closed here.
  DIR* listing = ::fdopendir(dir);
  if (listing == nullptr) {
    int error = errno;
    ::close(dir);
    return Error{with_reason("cannot list the folder " + folder, error)};
  }
  // Names are gathered before anything is removed, because readdir makes no promise about entries
  // that change while it runs.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  // The engine loads every module in the folder: whatever else is there goes.
  bool in_place = false;
  std::optional<std::string> failure;
  for (const std::string& name : names) {
    // A file of the right name but with other bytes, owner or mode falls through to the removal as
    // well. Flag 0 makes unlinkat fail on a folder.
    if (name == file_name && holds_module(dir, name, module, user)) {
      in_place = true;
    } else if (::unlinkat(dir, name.c_str(), 0) != 0) {
      failure = with_reason(folder + " holds " + name + ", which cannot be removed", errno);
      break;
    }
  }
  ::closedir(listing);
  if (failure) return Error{*failure};
  if (!in_place) {
    if (auto why = write_module(own, folder + "/" + file_name, module)) return Error{*why};
  }
  return folder;
}

}  // namespace uvanto::os
