/*
 * Repeats write, moving forward by what each call accepted, until the buffer is used up; a size of
 * 0 succeeds without a call.
 */
#include "os/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace uvanto::os {

int write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t written = ::write(fd, bytes + done, size - done);
    if (written < 0) {
      // An interrupted call wrote nothing, so the same range is tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace uvanto::os
