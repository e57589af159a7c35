// The restart road: a new copy of this executable with the arguments this process got.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "backend/app_core.hpp"
#include "os/read_link.hpp"

extern char** environ;

namespace uvanto::detail {

std::optional<Error> spawn_copy_of_self() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string current;
  for (char c : raw) {
    if (c == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) args.push_back(current);
  if (args.empty()) return Error{"the arguments of this process cannot be read"};

  // The executable itself, not whatever argv[0] says (it may be a bare name or a stale path).
  Result<std::string> exe = os::read_link("/proc/self/exe");
  if (!exe.ok()) return exe.error();
  std::string path = std::move(exe).value();

  std::vector<char*> argv;
  argv.push_back(path.data());
  for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return Error{std::strerror(rc)};
  return std::nullopt;
}

}  // namespace uvanto::detail
