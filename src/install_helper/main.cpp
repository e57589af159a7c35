// The install helper of the Debian package: the one program of the package that pkexec runs as root.
// It has one job:
//   install <package> <signature>
// and trusts nothing its caller controls. The two files are opened with the caller's own rights; the
// environment, the caller's signals and its resource limits change nothing of what it does; one run
// at a time; and nothing of a run is left behind when it ends, however it ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/linux/caller_files.hpp"
#include "services/updater/deb_install.hpp"

namespace {

using namespace uvanto;
using namespace uvanto::updater;

constexpr const char* kLockFile = "/run/" TAVOLIX_HELPER_PACKAGE "-install.lock";
constexpr const char* kWorkParent = "/var/tmp";

// The signals that end a run: held back while it works, and looked at between its steps, so that the
// work folder always goes before the process does.
const int kEndingSignals[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT};

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEndingSignals) sigaddset(&set, s);
  return set;
}

int pending_ending_signal() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return 0;
  for (int s : kEndingSignals) {
    if (sigismember(&pending, s)) return s;
  }
  return 0;
}

// What the caller set up for its own processes has no say here.
void take_charge_of_the_process() {
  const sigset_t set = ending_signals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
  // Stopping the helper from the terminal would hold the install lock; a small file-size limit would
  // kill it in the middle of a copy.
  for (int s : {SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ, SIGPIPE}) signal(s, SIG_IGN);
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  setrlimit(RLIMIT_FSIZE, &unlimited);
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  umask(022);
  if (chdir("/") != 0) {
    // Nothing is ever opened relative to the folder it started in.
  }
}

// The helper's answer goes to its standard output as one line, which the hand-over logs.
int refuse(const std::string& reason) {
  std::printf("%s\n", reason.c_str());
  std::fflush(stdout);
  return 1;
}

int usage() {
  std::fprintf(stderr, "usage: install-helper install <package> <signature>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // pkexec names the calling user; nothing else of the environment is read.
  const char* pkexec_uid = std::getenv("PKEXEC_UID");
  const std::string caller_uid = pkexec_uid != nullptr ? pkexec_uid : "";
  take_charge_of_the_process();
  if (argc != 4 || std::string(argv[1]) != "install") return usage();
  if (::geteuid() != 0 || ::getuid() != 0) return refuse("the install helper must run as root");

  auto caller = os::caller_identity(pkexec_uid != nullptr ? caller_uid.c_str() : nullptr);
  if (!caller) return refuse(caller.error().message);
  auto lock = take_install_lock(kLockFile);
  if (!lock) return refuse(lock.error().message);
  remove_stale_work_folders(kWorkParent, TAVOLIX_HELPER_PACKAGE);

  auto package = os::open_caller_file(caller.value(), argv[2], "the update package");
  if (!package) return refuse(package.error().message);
  auto signature = os::open_caller_file(caller.value(), argv[3], "the signature file");
  if (!signature) {
    ::close(package.value());
    return refuse(signature.error().message);
  }

  HelperSystem system;
  system.run = run_system_tool;
  system.package_name = TAVOLIX_HELPER_PACKAGE;
  system.public_key = TAVOLIX_HELPER_PUBKEY;
  system.work_parent = kWorkParent;
  system.is_root = true;
  system.interrupted = [] { return pending_ending_signal() != 0; };
  auto refused = install_update(package.value(), signature.value(), system);
  ::close(package.value());
  ::close(signature.value());
  ::close(lock.value());
  // The work folder is gone by now; a signal that came meanwhile ends the process as it asked.
  if (const int s = pending_ending_signal()) {
    signal(s, SIG_DFL);
    const sigset_t set = ending_signals();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(s);
  }
  if (refused) return refuse(refused->message);
  return 0;
}
