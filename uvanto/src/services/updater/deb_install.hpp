// Installing a Debian package update: the hand-over process that runs as the user, and the install
// helper that runs as root and trusts nothing the user's side gives it. Both run in a small program
// of their own, installed in the package's private folder; the updater starts the hand-over and
// ends.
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

// What a package tool answered: its exit code (-1 when it could not be started or was killed) and
// its standard output.
struct ToolResult {
  int exit_code = -1;
  std::string output;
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

// Debian's syntax: package names [a-z0-9][a-z0-9+.-]+; versions [epoch:]upstream[-revision] of
// [A-Za-z0-9.+~:-] starting with a digit after the epoch.
bool valid_package_name(std::string_view name);
bool valid_debian_version(std::string_view version);

// What the helper compares the package with.
struct InstalledFacts {
  std::string package_name;                      // the name the helper installs, "tavolix-desktop"
  std::string architecture;                      // dpkg --print-architecture
  std::optional<std::string> installed_version;  // dpkg-query -W; nullopt when not installed
};

// nullopt when the package may replace the installed one; otherwise the reason of the refusal.
// `newer(a, b)` answers whether version a is newer than version b (dpkg --compare-versions a gt b).
std::optional<Error> check_deb_fields(const DebFields& package, const InstalledFacts& installed,
                                      const std::function<bool(const std::string&, const std::string&)>& newer);

// Copies `from` (a regular file, never reached through a symbolic link as its last component) into
// `to`, a new file. The copy is made from the opened file, so what is copied is what was checked.
// Files larger than `max_size` are refused.
std::optional<Error> copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                       std::uint64_t max_size);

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
};

// The helper's whole road: copies the package (a Debian package, or a ZIP holding one) and its
// signature (the Base64 text, as the update manifest carries it) into a new folder of its own,
// verifies the signature with its own key, checks name, architecture and version with the package
// tools on its own copy, and installs that copy with dpkg. The work folder is removed again.
// nullopt when installed; otherwise the reason, and nothing was installed.
std::optional<Error> install_update(const std::filesystem::path& package, const std::filesystem::path& signature,
                                    const HelperSystem& system);

// The real package tools: runs argv with a fixed environment (PATH of the system folders, no user
// variables), standard output captured, standard error dropped, standard input empty.
ToolResult run_system_tool(const std::vector<std::string>& argv);

// How the hand-over runs the helper: directly when already root, otherwise through pkexec, which
// checks the policy of the helper's installed path.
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
