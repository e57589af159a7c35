// The update hand-over of the Debian package, started by the program as it ends for an update:
//   hand-over <pid> <log file> <package> <signature> <program> [arguments...]
// It runs as the user who ran the program, never with more rights: it waits for the program to end,
// asks for the install helper through pkexec, writes a refusal's reason into the program's log, removes
// the update's folder and starts the program again.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "os/read_link.hpp"
#include "os/write_all.hpp"
#include "services/updater/deb_install.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace uvanto::updater;

bool process_gone(int pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  // A child of a parent that has not reaped it yet has ended all the same.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

void append_line(const fs::path& file, const std::string& line) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  uvanto::os::write_all(fd, line.data(), line.size());
  ::close(fd);
}

// The helper is given the files by the paths they have now, no link left in them: it refuses any.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  return ec ? path : real;
}

int hand_over(const HandOver& h) {
  // The program ends right after starting this; installing over it while it runs would have two
  // instances at the restart.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!process_gone(h.program_pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto self = uvanto::os::read_link("/proc/self/exe");
  ToolResult helper;
  if (self.ok()) {
    const fs::path install_helper = fs::path(self.value()).parent_path() / "install-helper";
    helper = run_system_tool(
        helper_command(install_helper, ::geteuid() == 0, resolved(h.package), resolved(h.signature)));
  } else {
    helper.output = "the update hand-over cannot find its own path";
  }
  if (helper.exit_code != 0) {
    append_line(h.log_file, refusal_line(std::chrono::system_clock::now(), refusal_reason(helper)));
  }
  // The update's temporary folder goes whatever happened; the helper worked on its own copy. Only a
  // folder of this user's that the updater made, never through a link.
  const fs::path folder = h.package.parent_path();
  struct stat st {};
  if (folder.filename().string().find("-updater-") != std::string::npos && ::lstat(folder.c_str(), &st) == 0 &&
      S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  std::vector<std::string> storage = h.program;
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  return ::posix_spawn(&pid, storage.front().c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // It exists to run the user's program again as that user: run with more rights than the user who
  // called it, it would start whatever that user named with them.
  if (std::getenv("PKEXEC_UID") != nullptr || ::getuid() != ::geteuid() || ::getgid() != ::getegid()) {
    std::fprintf(stderr, "the update hand-over runs only as the user who ran the program\n");
    return 2;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parse_hand_over(args);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().message.c_str());
    return 2;
  }
  return hand_over(parsed.value());
}
