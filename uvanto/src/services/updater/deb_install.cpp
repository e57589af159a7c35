#include "services/updater/deb_install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "os/write_all.hpp"
#include "services/log_line.hpp"
#include "services/updater/download.hpp"
#include "services/updater/install.hpp"
#include "services/updater/minisign.hpp"

namespace uvanto::updater {

namespace fs = std::filesystem;

namespace {

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_alnum(char c) { return is_lower_alnum(c) || (c >= 'A' && c <= 'Z'); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool valid_package_name(std::string_view name) {
  if (name.size() < 2 || !is_lower_alnum(name.front())) return false;
  for (char c : name) {
    if (!is_lower_alnum(c) && c != '+' && c != '.' && c != '-') return false;
  }
  return true;
}

bool valid_debian_version(std::string_view version) {
  if (version.empty() || version.size() > 256) return false;
  std::string_view rest = version;
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    const std::string_view epoch = rest.substr(0, colon);
    if (epoch.empty()) return false;
    for (char c : epoch) {
      if (c < '0' || c > '9') return false;
    }
    rest.remove_prefix(colon + 1);
  }
  if (rest.empty() || rest.front() < '0' || rest.front() > '9') return false;
  for (char c : rest) {
    if (!is_alnum(c) && c != '.' && c != '+' && c != '~' && c != '-' && c != ':') return false;
  }
  return rest.back() != '-';
}

Result<DebFields> parse_deb_fields(std::string_view output) {
  DebFields fields;
  bool seen[3] = {false, false, false};
  while (!output.empty()) {
    const auto end = output.find('\n');
    const std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string value(trim(line.substr(colon + 1)));
    if (name == "Package") fields.package = value, seen[0] = true;
    if (name == "Version") fields.version = value, seen[1] = true;
    if (name == "Architecture") fields.architecture = value, seen[2] = true;
  }
  if (!seen[0] || !seen[1] || !seen[2]) {
    return Error{"the update package's control file lacks its Package, Version or Architecture field"};
  }
  if (!valid_package_name(fields.package)) return Error{"the update package's name is not a Debian package name"};
  if (!valid_debian_version(fields.version)) return Error{"the update package's version is not a Debian version"};
  if (!valid_package_name(fields.architecture)) return Error{"the update package's architecture is not valid"};
  return fields;
}

std::optional<Error> check_deb_fields(const DebFields& package, const InstalledFacts& installed,
                                      const std::function<bool(const std::string&, const std::string&)>& newer) {
  if (package.package != installed.package_name) {
    return Error{"the update package is " + package.package + ", not " + installed.package_name};
  }
  if (package.architecture != installed.architecture && package.architecture != "all") {
    return Error{"the update package is built for " + package.architecture + ", this system is " +
                 installed.architecture};
  }
  if (!installed.installed_version) return Error{installed.package_name + " is not installed"};
  if (!newer(package.version, *installed.installed_version)) {
    return Error{"the update package's version " + package.version + " is not newer than the installed " +
                 *installed.installed_version};
  }
  return std::nullopt;
}

std::optional<Error> copy_regular_file(const fs::path& from, const fs::path& to, std::uint64_t max_size) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) {
    if (errno == ELOOP) return Error{from.string() + " is a symbolic link"};
    return Error{from.string() + ": " + std::strerror(errno)};
  }
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return Error{from.string() + " is not a regular file"};
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_size) {
    ::close(in);
    return Error{from.string() + " is larger than " + std::to_string(max_size) + " bytes"};
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    Error e{to.string() + ": " + std::strerror(errno)};
    ::close(in);
    return e;
  }
  std::optional<Error> failure;
  std::array<char, 64 * 1024> buf;
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = Error{from.string() + ": " + std::strerror(errno)};
      break;
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > max_size) {  // grown since the check
      failure = Error{from.string() + " is larger than " + std::to_string(max_size) + " bytes"};
      break;
    }
    if (const int error = os::write_all(out, buf.data(), static_cast<std::size_t>(n)); error != 0) {
      failure = Error{to.string() + ": " + std::strerror(error)};
      break;
    }
  }
  ::close(in);
  if (::close(out) != 0 && !failure) failure = Error{to.string() + ": " + std::strerror(errno)};
  return failure;
}

namespace {

Result<std::vector<unsigned char>> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Error{path.string() + ": " + std::strerror(errno)};
  std::vector<unsigned char> bytes;
  std::array<unsigned char, 64 * 1024> buf;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error e{path.string() + ": " + std::strerror(errno)};
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf.begin(), buf.begin() + n);
  }
  ::close(fd);
  return bytes;
}

std::optional<Error> install_in(const fs::path& work, const fs::path& package, const fs::path& signature,
                                const HelperSystem& system) {
  const fs::path copy = work / "package";
  const fs::path signature_copy = work / "package.sig";
  if (auto failure = copy_regular_file(package, copy, kMaxPackageSize)) return failure;
  if (auto failure = copy_regular_file(signature, signature_copy, 64 * 1024)) return failure;
  auto bytes = read_file(copy);
  if (!bytes) return bytes.error();
  auto signature_bytes = read_file(signature_copy);
  if (!signature_bytes) return signature_bytes.error();
  const std::string signature_text(trim(std::string_view(reinterpret_cast<const char*>(signature_bytes->data()),
                                                         signature_bytes->size())));
  if (auto bad = verify_minisign(bytes.value(), signature_text, system.public_key)) {
    return Error{"the update package's signature does not verify: " + bad->message};
  }
  auto kind = linux_package_kind(bytes.value());
  if (!kind) return kind.error();
  fs::path deb = copy;
  if (kind.value() == LinuxPackageKind::Zip) {
    const fs::path unpacked = work / "archive";
    if (::mkdir(unpacked.c_str(), 0700) != 0) return Error{unpacked.string() + ": " + std::strerror(errno)};
    if (auto failure = extract_zip(bytes.value(), unpacked)) return failure;
    auto found = find_deb_package(unpacked);
    if (!found) return found.error();
    deb = found.value();
  }
  bytes->clear();
  bytes->shrink_to_fit();
  // apt-get takes a local package only by a path ending in ".deb"; a name of the helper's choosing
  // also keeps a ZIP entry's name away from the package tools.
  const fs::path checked = work / "update.deb";
  if (::rename(deb.c_str(), checked.c_str()) != 0) return Error{checked.string() + ": " + std::strerror(errno)};
  deb = checked;

  const ToolResult fields_output = system.run({"dpkg-deb", "-f", deb.string(), "Package", "Version", "Architecture"});
  if (fields_output.exit_code != 0) return Error{"the update package cannot be read by dpkg-deb"};
  auto fields = parse_deb_fields(fields_output.output);
  if (!fields) return fields.error();

  InstalledFacts facts;
  facts.package_name = system.package_name;
  const ToolResult arch = system.run({"dpkg", "--print-architecture"});
  facts.architecture = std::string(trim(arch.output));
  if (arch.exit_code != 0 || !valid_package_name(facts.architecture)) {
    return Error{"dpkg does not name this system's architecture"};
  }
  const ToolResult installed = system.run({"dpkg-query", "-W", "-f=${Version}", system.package_name});
  const std::string installed_version(trim(installed.output));
  if (installed.exit_code == 0 && !installed_version.empty()) {
    if (!valid_debian_version(installed_version)) return Error{"the installed version is not a Debian version"};
    facts.installed_version = installed_version;
  }
  auto newer = [&](const std::string& a, const std::string& b) {
    return system.run({"dpkg", "--compare-versions", a, "gt", b}).exit_code == 0;
  };
  if (auto refused = check_deb_fields(fields.value(), facts, newer)) return refused;

  // Not dpkg -i: with a dependency missing it leaves the new version unpacked and unconfigured, a
  // program that does not start. apt-get resolves from what is installed or aborts before unpacking,
  // and --no-remove makes it abort rather than remove any package to make room.
  const ToolResult done =
      system.run({"apt-get", "install", "-y", "--no-remove", "--no-install-recommends", deb.string()});
  if (done.exit_code != 0) {
    return Error{"apt-get could not install the update package (exit code " + std::to_string(done.exit_code) + ")"};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Error> install_update(const fs::path& package, const fs::path& signature, const HelperSystem& system) {
  if (!system.is_root) return Error{"the install helper must run as root"};
  std::string pattern = (system.work_parent / (system.package_name + "-install-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return Error{pattern + ": " + std::strerror(errno)};
  const fs::path work = pattern;
  auto outcome = install_in(work, package, signature, system);
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return outcome;
}

Result<fs::path> write_update_for_helper(std::span<const unsigned char> bytes, std::string_view signature,
                                         const fs::path& parent, std::string_view package_name,
                                         std::string_view version) {
  auto kind = linux_package_kind(bytes);
  if (!kind) return kind.error();
  auto folder = make_update_folder(parent, package_name, version);
  if (!folder) return folder.error();
  auto give_up = [&](Error e) -> Result<fs::path> {
    std::error_code ignored;
    fs::remove_all(folder.value(), ignored);
    return e;
  };
  fs::path file = folder.value() / deb_file_name(package_name, version);
  if (kind.value() == LinuxPackageKind::Zip) {
    const fs::path unpacked = folder.value() / "archive";
    if (::mkdir(unpacked.c_str(), 0700) != 0) return give_up(Error{unpacked.string() + ": " + std::strerror(errno)});
    if (auto failure = extract_zip(bytes, unpacked)) return give_up(*failure);
    if (auto found = find_deb_package(unpacked); !found) return give_up(found.error());
    std::error_code ec;
    fs::remove_all(unpacked, ec);
    file.replace_extension(".zip");
  }
  if (auto failure = write_new_file(file, bytes)) return give_up(*failure);
  const std::string text(signature);
  if (auto failure = write_new_file(fs::path(file.string() + ".sig"),
                                 std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()))) {
    return give_up(*failure);
  }
  return file;
}

ToolResult run_system_tool(const std::vector<std::string>& argv) {
  ToolResult result;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> storage = argv;
  std::vector<char*> args;
  for (auto& s : storage) args.push_back(s.data());
  args.push_back(nullptr);
  std::string path_var = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  std::string frontend = "DEBIAN_FRONTEND=noninteractive";
  std::string lang = "LC_ALL=C";
  std::array<char*, 4> env = {path_var.data(), frontend.data(), lang.data(), nullptr};
  // The tool is looked up in the fixed system folders only, never in the caller's PATH.
  std::string program = argv.front();
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
    const std::string candidate = dir + argv.front();
    if (::access(candidate.c_str(), X_OK) == 0) {
      program = candidate;
      break;
    }
  }
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return result;
  }
  std::array<char, 4096> buf;
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (result.output.size() < 1024 * 1024) result.output.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<std::string> helper_command(const fs::path& helper, bool is_root, const fs::path& package,
                                        const fs::path& signature) {
  std::vector<std::string> argv;
  if (!is_root) argv.emplace_back("pkexec");
  argv.insert(argv.end(), {helper.string(), "install", package.string(), signature.string()});
  return argv;
}

std::vector<std::string> hand_over_arguments(const HandOver& h) {
  std::vector<std::string> args = {"hand-over", std::to_string(h.program_pid), h.log_file.string(),
                                   h.package.string(), h.signature.string()};
  args.insert(args.end(), h.program.begin(), h.program.end());
  return args;
}

Result<HandOver> parse_hand_over(const std::vector<std::string>& args) {
  if (args.size() < 6 || args[0] != "hand-over") {
    return Error{"usage: hand-over <pid> <log file> <package> <signature> <program> [arguments...]"};
  }
  HandOver h;
  try {
    std::size_t used = 0;
    h.program_pid = std::stoi(args[1], &used);
    if (used != args[1].size() || h.program_pid <= 0) throw std::invalid_argument("pid");
  } catch (const std::exception&) {
    return Error{"hand-over: not a process id: " + args[1]};
  }
  h.log_file = args[2];
  h.package = args[3];
  h.signature = args[4];
  h.program.assign(args.begin() + 5, args.end());
  return h;
}

std::string refusal_line(std::chrono::system_clock::time_point when, std::string_view reason) {
  return log::detail::format_line(when, "uvanto::updater", log::Level::Error,
                                  "the update was not installed: " + std::string(reason));
}

std::string refusal_reason(const ToolResult& helper) {
  std::string_view text = trim(helper.output);
  if (auto last = text.rfind('\n'); last != std::string_view::npos) text = trim(text.substr(last + 1));
  if (!text.empty()) return std::string(text);
  if (helper.exit_code == 126 || helper.exit_code == 127) {
    return "the install helper was not allowed to run (exit code " + std::to_string(helper.exit_code) + ")";
  }
  return "the install helper ended with exit code " + std::to_string(helper.exit_code);
}

}  // namespace uvanto::updater
