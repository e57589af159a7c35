// A folder from which the web engine loads code into every web process: it may hold only our own
// module, and nobody but root or this user may change it or any folder above it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "uvanto/result.hpp"

namespace uvanto::os {

// Why code must not be loaded from the folder `path`, or nothing when it may. The folder and every
// folder above it up to "/" are looked at one by one: each must be a real folder (a link is
// refused), owned by root or by `user`, and writable by neither its group nor others (the sticky
// bit of /tmp makes no exception). `path` is absolute, without "." or ".." parts.
std::optional<std::string> unsafe_folder(const std::string& path, uid_t user);

// Makes <base>/<owner>/web-extension-<hash of module>/ hold `module` as its one file `file_name`,
// and returns that folder. The folder is named after the module's content, so a program that is
// replaced on disk by an upgrade while it runs keeps its own module for the web processes it starts
// later, whatever a newer program has written meanwhile. `base` (links in it resolved first) must
// pass unsafe_folder for the current user; the folders made below it belong to this user alone.
// Any other entry found in the module's folder is removed; one that cannot be (a folder) refuses
// the whole. A module already in place with the same bytes is kept as it is.
Result<std::string> place_web_extension(const std::string& base, const std::string& owner, std::string_view module,
                                        const std::string& file_name);

}  // namespace uvanto::os
