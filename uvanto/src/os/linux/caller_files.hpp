// Opening a file that another user named, for a program that runs with more rights than that user
// (the install helper under pkexec): the file is opened with the caller's own rights, only when it is
// a regular file reached without any symbolic link, so the program can never be made to read what the
// caller could not, nor to open a device, a FIFO or a file of /proc on the caller's behalf.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uvanto/result.hpp"

namespace uvanto::os {

// Who a file is opened as: a user, the primary group and the supplementary groups.
struct CallerIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// The user that asked for this run: pkexec names it in PKEXEC_UID (`pkexec_uid`, as pkexec set it);
// without it, the real user of the process. Its groups come from the user database.
Result<CallerIdentity> caller_identity(const char* pkexec_uid);

// The path rules, before anything is opened: absolute, at most 4095 bytes, no control character,
// no "." or ".." component, not under /dev, /proc or /sys. `what` names the file in the reason
// ("the update package"); the path itself is never repeated.
std::optional<Error> check_caller_path(std::string_view path, std::string_view what);

// Opens `path` for reading as `who`: every component is looked at without following it (a symbolic
// link anywhere is refused), only a regular file with a single name on an ordinary file system is
// opened at all, and it is opened through the descriptor that was checked, so it cannot be swapped
// in between. Answers the open descriptor (close-on-exec). The process must be single-threaded
// while this runs when it changes its effective identity.
Result<int> open_caller_file(const CallerIdentity& who, std::string_view path, std::string_view what);

}  // namespace uvanto::os
