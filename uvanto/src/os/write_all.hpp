// Writing a whole buffer to a descriptor.
#pragma once

#include <cstddef>

namespace uvanto::os {

// Writes all `size` bytes at `data` to `fd`, going on after short writes and interrupted calls.
// Returns 0, or the errno value of the write that failed (some bytes may have been written by then).
int write_all(int fd, const void* data, std::size_t size);

}  // namespace uvanto::os
