#include "os/read_link.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace uvanto::os {

Result<std::string> read_link(const std::string& path) {
  std::string target(128, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return Error{"cannot read the link " + path + ": " + std::strerror(errno)};
    // readlink says nothing when it cuts the target short: a result that fills the buffer may be
    // longer, so try again with more room.
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace uvanto::os
