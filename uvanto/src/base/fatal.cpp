#include "uvanto/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace uvanto {

void fatal(std::string_view message) {
  // Whatever standard output still holds (log lines written through stdio) goes out first: _Exit
  // skips the flushing that exit() would do.
  std::fflush(stdout);
  // One write, so a line from another thread cannot land in the middle of the message.
  std::string line(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

}  // namespace uvanto
