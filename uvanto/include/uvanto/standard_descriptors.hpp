// The standard descriptors 0 to 2 at process start. A program started with one of them closed
// would hand that number to the first file or socket it opens, and whatever it later writes to
// standard output or standard error would land in that file or connection.
#pragma once

namespace uvanto {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so later files and sockets get
// numbers above them and writes to a missing stream are simply lost. Call it first thing in main(),
// before anything opens a file or socket or starts a thread. Returns 0, or the errno value of the
// failure when /dev/null cannot be opened.
int open_missing_standard_descriptors();

}  // namespace uvanto
