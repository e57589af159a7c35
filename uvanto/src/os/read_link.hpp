// The target of a symbolic link, read whole.
#pragma once

#include <string>

#include "uvanto/result.hpp"

namespace uvanto::os {

// The link's target text as stored, however long. An error names the path and the system's reason
// (no such file, not a link, ...).
Result<std::string> read_link(const std::string& path);

}  // namespace uvanto::os
