// Installing a Debian package update: the hand-over process that runs as the user, and the install
// helper that runs as root and trusts nothing the user's side gives it. Each is a small program of
// its own in the package's private folder, and the one that pkexec may run as root has no other
// mode; the updater starts the hand-over and ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uvanto/result.hpp"

namespace uvanto::updater {

// What a package tool answered: its exit code (-1 when it could not be started or was killed), its
// standard output and its standard error.
struct ToolResult {
  int exit_code = -1;
  std::string output;
  std::string errors;
};

// Runs a program with exactly these arguments (argv[0] is looked up in the helper's fixed PATH),
// never through a shell.
using RunTool = std::function<ToolResult(const std::vector<std::string>& argv)>;

// The control fields the helper reads.
struct DebFields {
  std::string package;
  std::string version;
  std::string architecture;
};

// The fields of `dpkg-deb -f <file> Package Version Architecture`. A field missing or with a value
// outside Debian's syntax fails with the reason.
Result<DebFields> parse_deb_fields(std::string_view output);

// Debian's syntax, as dpkg reads it: package names [a-z0-9][a-z0-9+.-]+; versions
// [epoch:]upstream[-revision], the epoch a number that fits dpkg's int, the upstream part of
// [A-Za-z0-9.+~:-] starting with a digit, the revision (after the last "-") of [A-Za-z0-9.+~].
bool valid_package_name(std::string_view name);
bool valid_debian_version(std::string_view version);

// What the helper compares the package with.
struct InstalledFacts {
  std::string package_name;                      // the name the helper installs, "tavolix-desktop"
  std::string architecture;                      // dpkg --print-architecture
  std::optional<std::string> installed_version;  // dpkg-query -W; nullopt when not installed
  bool held = false;                             // apt-mark hold: the administrator keeps this version
};

// nullopt when the package may replace the installed one; otherwise the reason of the refusal.
// `newer(a, b)` answers whether version a is newer than version b (dpkg --compare-versions a gt b).
std::optional<Error> check_deb_fields(const DebFields& package, const InstalledFacts& installed,
                                      const std::function<bool(const std::string&, const std::string&)>& newer);

// Copies the open regular file `in` into `to`, a new file, giving every part to `check` as it goes.
// Refuses a file larger than `max_size`, and one whose size changed while it was read (the caller
// can still write to it). `interrupted` is asked between parts.
std::optional<Error> copy_checked(int in, std::string_view what, const std::filesystem::path& to,
                                  std::uint64_t max_size, const std::function<void(std::span<const unsigned char>)>& check,
                                  const std::function<bool()>& interrupted);

// The program's side: writes the verified download as it came (the signature covers those bytes) into
// a new update folder under `parent`, as "<package>-<version>-installer.deb" (".zip" for the ZIP form,
// whose ".deb" entry is checked here as well, so that the page hears of a bad archive), with the
// signature's Base64 text beside it as "<file>.sig". Answers the package's path; the folder is
// removed again on failure.
Result<std::filesystem::path> write_update_for_helper(std::span<const unsigned char> bytes, std::string_view signature,
                                                      const std::filesystem::path& parent,
                                                      std::string_view package_name, std::string_view version);

// What the helper works with; the tests replace the tools and the folder.
struct HelperSystem {
  RunTool run;
  std::string package_name;
  std::string public_key;             // Base64 of the minisign public-key file, built in
  std::filesystem::path work_parent;  // where the root-owned work folder is made
  bool is_root = false;
  std::function<bool()> interrupted;  // a signal asked the run to end
};

// How long apt-get waits for another package tool to let go of dpkg's lock.
inline constexpr int kDpkgLockWaitSeconds = 180;

// The helper's whole road, on the package and its signature (the Base64 text, as the update manifest
// carries it) as the caller's side opened them: reads the signature, copies the package (a Debian
// package, or a ZIP holding one) into a new folder of its own while checking it against the
// signature with its own key, checks name, architecture, version and hold with the package tools on
// its own copy, and installs that copy with apt-get. The work folder is removed again, whatever
// happened. nullopt when installed; otherwise the reason, and nothing was installed. No reason
// repeats the content of either file.
std::optional<Error> install_update(int package_fd, int signature_fd, const HelperSystem& system);

// Work folders of the helper under `parent` ("<package>-install-" and six characters) left behind
// by a run that could not remove its own (killed outright): removed, when they are folders of root's
// and no link. Only to be called with the install lock held.
void remove_stale_work_folders(const std::filesystem::path& parent, std::string_view package_name);

// One install at a time: the lock on `file` (made root-only, never through a link), held until the
// descriptor closes; a second run is refused at once.
Result<int> take_install_lock(const std::filesystem::path& file);

// The real package tools: runs argv with a fixed environment (PATH of the system folders, no user
// variables), standard output captured, standard error dropped, standard input empty.
ToolResult run_system_tool(const std::vector<std::string>& argv);

// How the hand-over runs the helper: directly when already root, otherwise through pkexec, which
// checks the policy of the helper's installed path. The paths are the hand-over's, resolved.
std::vector<std::string> helper_command(const std::filesystem::path& helper, bool is_root,
                                        const std::filesystem::path& package,
                                        const std::filesystem::path& signature);

// What the hand-over gets from the program.
struct HandOver {
  int program_pid = 0;                       // waited for before anything is installed
  std::filesystem::path log_file;            // the program's log file: a refusal's line goes there
  std::filesystem::path package;             // in the update's temporary folder
  std::filesystem::path signature;
  std::vector<std::string> program;          // the program's path and its own arguments
};

// The hand-over's arguments: hand-over <pid> <log file> <package> <signature> <program> [args...].
std::vector<std::string> hand_over_arguments(const HandOver& hand_over);
Result<HandOver> parse_hand_over(const std::vector<std::string>& args);

// The refusal's line in the log file's format, the helper's answer as its message.
std::string refusal_line(std::chrono::system_clock::time_point when, std::string_view reason);

// The reason a helper's answer gives: its last non-empty line, or the exit code.
std::string refusal_reason(const ToolResult& helper);

}  // namespace uvanto::updater
