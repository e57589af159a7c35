// The install helper of the Debian package, installed in its private folder. Two roles:
//   install <package> <signature>   as root (through pkexec, or directly): checks and installs
//   hand-over <pid> <log file> <package> <signature> <program> [arguments...]
//                                   as the user: waits for the program to end, runs the helper
//                                   with privileges, then starts the program again
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "os/read_link.hpp"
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
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t w = ::write(fd, line.data() + done, line.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  ::close(fd);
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
    helper = run_system_tool(helper_command(self.value(), ::geteuid() == 0, h.package, h.signature));
  } else {
    helper.output = "the install helper cannot find its own path";
  }
  if (helper.exit_code != 0) {
    append_line(h.log_file, refusal_line(std::chrono::system_clock::now(), refusal_reason(helper)));
  }
  // The update's temporary folder goes whatever happened; the helper worked on its own copy.
  const fs::path folder = h.package.parent_path();
  if (folder.filename().string().find("-updater-") != std::string::npos) {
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

int install(const fs::path& package, const fs::path& signature) {
  HelperSystem system;
  system.run = run_system_tool;
  system.package_name = TAVOLIX_HELPER_PACKAGE;
  system.public_key = TAVOLIX_HELPER_PUBKEY;
  system.work_parent = "/var/tmp";
  system.is_root = ::geteuid() == 0;
  if (auto refused = install_update(package, signature, system)) {
    std::printf("%s\n", refused->message.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "install") return install(args[1], args[2]);
  if (!args.empty() && args[0] == "hand-over") {
    auto parsed = parse_hand_over(args);
    if (!parsed) {
      std::fprintf(stderr, "%s\n", parsed.error().message.c_str());
      return 2;
    }
    return hand_over(parsed.value());
  }
  std::fprintf(stderr, "usage: %s install <package> <signature>\n", argc > 0 ? argv[0] : "tavolix-install-helper");
  return 2;
}
