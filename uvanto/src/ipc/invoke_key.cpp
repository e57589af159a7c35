/*
 * Fills 16 bytes from getrandom, going on after a short read or an interrupting signal, and
 * returns them as Z85 text.
 */
#include "ipc/invoke_key.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ipc/z85.hpp"
#include "uvanto/fatal.hpp"

namespace uvanto::ipc {

std::string draw_invoke_key() {
  std::vector<std::uint8_t> bytes(16);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      fatal(std::string("the system's random source failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  // The dereference holds because 16 is a multiple of 4, the only condition z85_encode sets.
  return *z85_encode(bytes);
}

}  // namespace uvanto::ipc
