/*
 * Tests the Linux install of a Debian package: the helper's checks, the copy it works from, the
 * command lines that pass the work on, and the syntax rules for versions and names. FakeTools
 * answers in place of dpkg and apt-get, but signatures are made by the real minisign program,
 * which must be installed. install_from_paths opens the files as the caller and gives
 * install_update descriptors only. The install tests keep two temporary folders, one for the
 * user's files and one for the helper's work, and check that the second is empty afterwards.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>

#include "os/linux/caller_files.hpp"
#include "services/updater/deb_install.hpp"
#include "updater_test_support.hpp"

namespace {

using namespace uvanto::updater;
namespace fs = std::filesystem;

using updater_test::b64;
using updater_test::Entry;
using updater_test::fixture;
using updater_test::make_zip;
using updater_test::read_file;
using updater_test::TempDir;

const std::string kTestKeyDir = std::string(TAVOLIX_SOURCE_DIR) + "/tests/fixtures/updater-test-key";

// The start of a Debian package as the kind test knows it: the ar archive whose first member is
// "debian-binary". `tag` makes packages that differ.
std::string fake_deb(const std::string& tag) {
  // An ar member header is 60 bytes of space-padded fields closed by a backtick and a newline. Its
  // size field, 4, has to match the "2.0\n" that follows.
  std::string member_header = "debian-binary   0           0     0     100644  4         `\n";
  // `tag` is appended without a member header of its own. That is enough here because the fake
  // tools never parse the package.
  return "!<arch>\n" + member_header + "2.0\n" + tag;
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the caller signs or opens it.
void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The Base64 text of minisign's signature of `bytes`, made with the repository's test key.
std::string sign(const fs::path& dir, const std::string& bytes, bool legacy = false) {
  // The name is the same on every call, so a later signature in the same folder replaces the
  // earlier one.
  const fs::path file = dir / "to-sign";
  write(file, bytes);
  // The paths stand in single quotes, so they may hold spaces but no single quote. Reading from
  // /dev/null keeps minisign from waiting for typed input.
  const std::string command = std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + kTestKeyDir + "/TEST-ONLY-updater-signing.key' -m '" +
                              file.string() + "' -x '" + file.string() + ".minisig' </dev/null >/dev/null 2>&1";
  // If minisign is missing the shell exits non-zero, and that is reported here before the
  // signature file is read.
  EXPECT_EQ(std::system(command.c_str()), 0);
  return b64(read_file(file.string() + ".minisig"));
}

std::string test_public_key() { return b64(read_file(kTestKeyDir + "/TEST-ONLY-updater-signing.pub")); }

// The package tools as the helper sees them: the control fields of whatever package it reads,
// this machine's architecture and the installed version. Every call is recorded.
struct FakeTools {
  // Returned for every dpkg-deb call whatever the file holds, so a case can change what a package
  // claims without changing its bytes or signature.
  std::string fields = "Package: tavolix-desktop\nVersion: 0.4.0\nArchitecture: amd64\n";
  // With nullopt both dpkg-query questions exit with 1, which is how the "not installed" case is
  // made.
  std::optional<std::string> installed = "0.3.3";
  bool held = false;
  std::vector<std::vector<std::string>> calls;

  static ToolResult said(int code, std::string output, std::string errors = {}) {
    ToolResult r;
    r.exit_code = code;
    r.output = std::move(output);
    r.errors = std::move(errors);
    return r;
  }
  // Answers by program name and argument position, so the helper's argument order is part of what
  // is tested: the status format must be argv[2], and a version comparison must be laid out as
  // version, operator, version. Because versions compare as texts, "0.10.0" would rank below
  // "0.3.3"; new cases need versions whose text order is also their real order.
  ToolResult operator()(const std::vector<std::string>& argv) {
    calls.push_back(argv);
    if (argv[0] == "dpkg-deb") return said(0, fields);
    // Has to come before the general dpkg-query line, which would answer the status question with
    // a version.
    if (argv[0] == "dpkg-query" && argv[2] == "-f=${db:Status-Want}") {
      return installed ? said(0, held ? "hold" : "install") : said(1, "");
    }
    if (argv[0] == "dpkg-query") return installed ? said(0, *installed) : said(1, "");
    if (argv[0] == "dpkg" && argv[1] == "--print-architecture") return said(0, "amd64\n");
    // The versions in these tests compare as their texts do.
    if (argv[0] == "dpkg" && argv[1] == "--compare-versions") return said(argv[2] > argv[4] ? 0 : 1, "");
    if (argv[0] == "apt-get" && argv.size() > 1 && argv[1] == "install") {
      // What lies at the path apt-get gets when it runs, which is what it would install.
      std::ifstream in(argv.back(), std::ios::binary);
      // Read during the call because the helper removes its work folder before the test can look.
      handed_to_apt.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      return said(install_exit, "", install_errors);
    }
    // 127 is the shell's code for a command that was not found, so a tool the fake does not know
    // looks like a missing program.
    return said(127, "");
  }
  // Counts any apt-get call and also dpkg's own install options, so an install that went round
  // apt-get would be noticed as well. The pointer leads into `calls` and holds only until another
  // call is recorded.
  const std::vector<std::string>* install_call() const {
    for (const auto& c : calls) {
      if (c[0] == "apt-get" || (c[0] == "dpkg" && (c[1] == "-i" || c[1] == "--install"))) return &c;
    }
    return nullptr;
  }
  int install_exit = 0;
  std::string install_errors;
  std::string handed_to_apt;
};

HelperSystem helper_system(FakeTools& tools, std::string key, const fs::path& parent, bool root) {
  HelperSystem system;
  // std::ref makes the helper call the test's own object. A copy would collect the calls itself
  // and leave `tools.calls` empty; in return, `tools` must outlive the system.
  system.run = std::ref(tools);
  system.package_name = "tavolix-desktop";
  system.public_key = std::move(key);
  system.work_parent = parent;
  system.is_root = root;
  return system;
}

// The helper's road as the program runs it: the caller's files opened as the caller (here the
// test's own user), then installed.
std::optional<uvanto::Error> install_from_paths(const fs::path& package, const fs::path& signature,
                                                const HelperSystem& system) {
  // A file that cannot be opened is returned like any other refusal, so the tests treat both
  // alike. That is how the symbolic link case can fail before install_update is reached.
  auto who = uvanto::os::caller_identity(nullptr);
  if (!who) return who.error();
  auto package_fd = uvanto::os::open_caller_file(who.value(), package.string(), "the update package");
  if (!package_fd) return package_fd.error();
  auto signature_fd = uvanto::os::open_caller_file(who.value(), signature.string(), "the signature file");
  // The package is already open at this point, so this early return has to close it.
  if (!signature_fd) {
    ::close(package_fd.value());
    return signature_fd.error();
  }
  // With descriptors, replacing the file at the path after it was opened has no effect on what is
  // read. Both descriptors stay this function's to close, whatever the result.
  auto refused = install_update(package_fd.value(), signature_fd.value(), system);
  ::close(package_fd.value());
  ::close(signature_fd.value());
  return refused;
}

// Runs the whole helper once per case and expects either the exact apt-get command or a refusal
// with no install call. `signed_bytes` and `bytes` differ only in the swapped and truncated cases,
// where the signature itself is good but belongs to other bytes.
TEST(UpdaterDebInstall, HelperChecks) {
  const std::string deb = fake_deb("0.4.0");
  struct Case {
    std::string name;
    std::string signed_bytes;     // what the signature covers
    std::string bytes;            // what lies at the package path when the helper runs
    std::string fields;
    std::optional<std::string> installed;
    bool symlink;
    // The signature is still made with the test key; it is the helper that is given a different
    // public key.
    bool other_key;
    bool root;
    std::optional<std::string> refusal;  // a text the reason holds; nullopt: installed
  };
  auto zip = [](std::vector<Entry> entries) {
    auto z = make_zip(entries);
    return std::string(z.begin(), z.end());
  };
  // The signature covers the archive and not the package inside it, while apt-get must still
  // receive the bare package. The text file beside the package does no harm.
  const std::string one = zip({{"Tavolix.deb", deb}, {"notes.txt", "x"}});
  const std::string two = zip({{"a.deb", deb}, {"b.deb", deb}});
  const std::string nested = zip({{"pkg/", ""}, {"pkg/a.deb", deb}});
  // The version "--force-all" has to fail on its syntax, since on a dpkg command line it could be
  // read as an option. An equal version is refused like an older one, because only a newer package
  // is installed. Architecture "all" passes on the amd64 machine, arm64 does not.
  const std::vector<Case> cases = {
      {"a newer package", deb, deb, "Package: tavolix-desktop\nVersion: 0.4.0\nArchitecture: amd64\n", "0.3.3", false, false, true, std::nullopt},
      {"a ZIP holding one package", one, one, "Package: tavolix-desktop\nVersion: 0.4.0\nArchitecture: amd64\n", "0.3.3", false, false, true, std::nullopt},
      {"an architecture-independent package", deb, deb,
       "Package: tavolix-desktop\nVersion: 0.4.0\nArchitecture: all\n", "0.3.3", false, false, true, std::nullopt},
      {"the package path is a symbolic link", deb, deb, "Package: tavolix-desktop\nVersion: 0.4.0\nArchitecture: amd64\n", "0.3.3", true, false, true, "through a symbolic link"},
      {"signed with another key", deb, deb, "Package: tavolix-desktop\nVersion: 0.4.0\nArchitecture: amd64\n", "0.3.3", false, true, true, "signature does not verify"},
      {"swapped after the program's check", deb, fake_deb("evil"), "Package: tavolix-desktop\nVersion: 0.4.0\nArchitecture: amd64\n", "0.3.3", false, false, true,
       "signature does not verify"},
      {"truncated", deb, deb.substr(0, deb.size() - 2), "Package: tavolix-desktop\nVersion: 0.4.0\nArchitecture: amd64\n", "0.3.3", false, false, true, "signature does not verify"},
      {"another package's name", deb, deb, "Package: other-package\nVersion: 0.4.0\nArchitecture: amd64\n", "0.3.3",
       false, false, true, "is other-package, not tavolix-desktop"},
      {"another architecture", deb, deb, "Package: tavolix-desktop\nVersion: 0.4.0\nArchitecture: arm64\n", "0.3.3",
       false, false, true, "built for arm64"},
      {"an older version", deb, deb, "Package: tavolix-desktop\nVersion: 0.3.0\nArchitecture: amd64\n", "0.3.3",
       false, false, true, "0.3.0 is not newer than the installed 0.3.3"},
      {"the same version", deb, deb, "Package: tavolix-desktop\nVersion: 0.3.3\nArchitecture: amd64\n", "0.3.3",
       false, false, true, "0.3.3 is not newer than the installed 0.3.3"},
      {"a version that is no Debian version", deb, deb,
       "Package: tavolix-desktop\nVersion: --force-all\nArchitecture: amd64\n", "0.3.3", false, false, true,
       "not a Debian version"},
      {"no Version field", deb, deb, "Package: tavolix-desktop\nArchitecture: amd64\n", "0.3.3", false, false, true,
       "lacks its Package, Version or Architecture"},
      {"not installed", deb, deb, "Package: tavolix-desktop\nVersion: 0.4.0\nArchitecture: amd64\n", std::nullopt, false, false, true, "tavolix-desktop is not installed"},
      {"a ZIP holding two packages", two, two, "Package: tavolix-desktop\nVersion: 0.4.0\nArchitecture: amd64\n", "0.3.3", false, false, true, "more than one \".deb\""},
      {"a ZIP with its package in a folder", nested, nested, "Package: tavolix-desktop\nVersion: 0.4.0\nArchitecture: amd64\n", "0.3.3", false, false, true, "inside a folder"},
      {"not root", deb, deb, "Package: tavolix-desktop\nVersion: 0.4.0\nArchitecture: amd64\n", "0.3.3", false, false, false, "must run as root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir user, root_side;
    const fs::path real = user.path() / "Tavolix-0.4.0-installer.deb";
    write(real, c.bytes);
    const fs::path package = c.symlink ? user.path() / "link.deb" : real;
    if (c.symlink) fs::create_symlink(real, package);
    const fs::path signature = user.path() / "package.sig";
    // The file ends with a newline after the Base64 text, so the helper has to accept a trailing
    // line end.
    write(signature, sign(user.path(), c.signed_bytes) + "\n");
    FakeTools tools;
    tools.fields = c.fields;
    tools.installed = c.installed;
    HelperSystem system = helper_system(tools, c.other_key ? b64(fixture("other.pub")) : test_public_key(),
                                        root_side.path(), c.root);
    auto refused = install_from_paths(package, signature, system);
    if (c.refusal) {
      ASSERT_TRUE(refused.has_value());
      EXPECT_NE(refused->message.find(*c.refusal), std::string::npos) << refused->message;
      // A refusal text alone is not enough: the package tools must not have been asked to install
      // either.
      EXPECT_EQ(tools.install_call(), nullptr) << "nothing is installed";
    } else {
      ASSERT_FALSE(refused.has_value()) << refused->message;
      const auto* call = tools.install_call();
      ASSERT_NE(call, nullptr);
      // apt-get gets the helper's own copy of the checked package, in its own folder, never the
      // user's file; it never removes a package to make room and takes no recommended ones.
      EXPECT_EQ(*call, (std::vector<std::string>{"apt-get", "install", "-y", "--no-remove", "--no-install-recommends",
                                                 "-o", "DPkg::Lock::Timeout=180", call->back()}));
      // The added "/" keeps a neighbouring folder whose name merely begins the same from matching.
      EXPECT_EQ(call->back().rfind(root_side.path().string() + "/", 0), 0u) << call->back();
      EXPECT_TRUE(call->back().ends_with(".deb")) << "apt-get takes a local package by its .deb name";
      // For the ZIP case this also shows that the package was taken out of the archive unchanged.
      EXPECT_EQ(tools.handed_to_apt, deb) << "the package that passed the checks";
    }
    // Holds for refused cases too: no tool may be given a path in the user's folder, not even for
    // reading the control fields.
    for (const auto& call : tools.calls) {
      for (const auto& arg : call) EXPECT_EQ(arg.find(user.path().string()), std::string::npos) << arg;
    }
    EXPECT_TRUE(fs::is_empty(root_side.path())) << "the work folder is removed again";
  }
}

// The legacy signature form signs the package itself rather than its hash; the helper checks it on
// its copy all the same.
TEST(UpdaterDebInstall, LegacySignatures) {
  const std::string deb = fake_deb("0.4.0");
  // The signature covers the 0.4.0 package in both rounds, and only the file beside it changes.
  // The helper must therefore refuse exactly when `swapped` is true.
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "swapped" : "as signed");
    TempDir user, root_side;
    write(user.path() / "p.deb", swapped ? fake_deb("evil") : deb);
    write(user.path() / "p.deb.sig", sign(user.path(), deb, true) + "\n");
    FakeTools tools;
    HelperSystem system = helper_system(tools, test_public_key(), root_side.path(), true);
    auto refused = install_from_paths(user.path() / "p.deb", user.path() / "p.deb.sig", system);
    EXPECT_EQ(refused.has_value(), swapped) << (refused ? refused->message : "installed");
    EXPECT_EQ(tools.install_call() != nullptr, !swapped);
    EXPECT_TRUE(fs::is_empty(root_side.path()));
  }
}

// Package, signature and version are good in every case, so the refusal has to come from the
// package tools. Both apt-get failures exit with 100, and only the error text tells the busy lock
// from the others. The 3 minutes in that reason are the 180 seconds of DPkg::Lock::Timeout in the
// install command.
TEST(UpdaterDebInstall, RefusalsAfterTheChecks) {
  struct Case {
    std::string name;
    int apt_exit;
    std::string apt_errors;
    bool held;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"apt-get fails", 100, "E: Unmet dependencies.\n", false,
       "apt-get could not install the update package (exit code 100)"},
      {"another package tool keeps dpkg's lock", 100,
       "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)\n", false,
       "another package tool held dpkg's lock for 3 minutes"},
      {"held by the administrator", 0, "", true, "tavolix-desktop is held by the administrator"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir user, root_side;
    const std::string deb = fake_deb("0.4.0");
    write(user.path() / "p.deb", deb);
    write(user.path() / "p.deb.sig", sign(user.path(), deb) + "\n");
    FakeTools tools;
    tools.install_exit = c.apt_exit;
    tools.install_errors = c.apt_errors;
    tools.held = c.held;
    HelperSystem system = helper_system(tools, test_public_key(), root_side.path(), true);
    auto refused = install_from_paths(user.path() / "p.deb", user.path() / "p.deb.sig", system);
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->message.find(c.reason), std::string::npos) << refused->message;
    // The fake apt-get would succeed in this case, so the refusal can only come from the hold.
    if (c.held) {
      EXPECT_EQ(tools.install_call(), nullptr) << "a held package is not even offered to apt-get";
    }
    EXPECT_TRUE(fs::is_empty(root_side.path()));
  }
}

// The copy the helper verifies and installs is exactly what was read, in one piece: a file that
// the caller changes meanwhile, one larger than the bound, an interrupt or a planted target end it.
TEST(UpdaterDebInstall, CopyIsWhatWasRead) {
  TempDir dir;
  // 204800 bytes, meant to be read in several parts so that a change made after the first part
  // falls in the middle of the copy.
  const std::string bytes(200 * 1024, 'x');
  struct Case {
    std::string name;
    std::uint64_t max_size;
    std::function<void(const fs::path& source)> meanwhile;  // after the first part is read
    bool interrupt;
    bool planted_target;
    std::string reason;  // empty: copied
  };
  // The source starts at 204800 bytes; growing brings it to 304800 and shrinking to 70000, and
  // both must be noticed. The smaller bound is 100 * 1024, the 102400 of its message, about half
  // of the source. The other cases allow 1 << 20, or 1048576 bytes, so the bound plays no part in
  // them.
  const std::vector<Case> cases = {
      {"as it is", 1 << 20, {}, false, false, ""},
      {"grows while read", 1 << 20, [](const fs::path& f) { std::ofstream(f, std::ios::app) << std::string(100000, 'y'); },
       false, false, "changed while it was read"},
      {"shrinks while read", 1 << 20, [](const fs::path& f) { fs::resize_file(f, 70000); }, false, false,
       "changed while it was read"},
      {"larger than the bound", 100 * 1024, {}, false, false, "larger than 102400 bytes"},
      {"interrupted", 1 << 20, {}, true, false, "interrupted"},
      {"a link planted where the copy goes", 1 << 20, {}, false, true, "cannot be made"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one folder, so each takes its own file names and cannot meet the copy left
    // by another.
    const fs::path source = dir.path() / (c.name + ".in");
    const fs::path target = dir.path() / (c.name + ".out");
    write(source, bytes);
    // The link points to a file that does not exist. Opening the target through it would create
    // that file, which the check at the end of the loop would find.
    if (c.planted_target) fs::create_symlink(dir.path() / (c.name + ".planted"), target);
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    std::size_t parts = 0;
    // Called with the parts as they are read. The counter makes the change happen once, at the
    // first part, and not again at later ones.
    auto check = [&](std::span<const unsigned char>) {
      if (parts++ == 0 && c.meanwhile) c.meanwhile(source);
    };
    auto failure = copy_checked(in, "the update package", target, c.max_size, check, [&] { return c.interrupt; });
    ::close(in);
    if (c.reason.empty()) {
      ASSERT_FALSE(failure.has_value()) << failure->message;
      // Compares the content as well, since a copy of the wrong bytes could also end without an
      // error.
      EXPECT_EQ(read_file(target), bytes);
    } else {
      ASSERT_TRUE(failure.has_value());
      EXPECT_NE(failure->message.find(c.reason), std::string::npos) << failure->message;
    }
    EXPECT_FALSE(fs::exists(dir.path() / (c.name + ".planted"))) << "never written through a link";
  }
  // A folder opens for reading without an error, so the refusal has to come from copy_checked
  // itself.
  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_TRUE(copy_checked(folder, "the update package", dir.path() / "f.out", 1 << 20, {}, {}).has_value());
  ::close(folder);
}

// The command and the paths are the same both times. The flag only decides whether pkexec goes in
// front to gain root rights.
TEST(UpdaterDebInstall, PkexecOnlyWhenNotRoot) {
  EXPECT_EQ(helper_command("/usr/lib/Tavolix/install-helper", false, "/tmp/p.deb", "/tmp/p.deb.sig"),
            (std::vector<std::string>{"pkexec", "/usr/lib/Tavolix/install-helper", "install", "/tmp/p.deb",
                                      "/tmp/p.deb.sig"}));
  EXPECT_EQ(helper_command("/usr/lib/Tavolix/install-helper", true, "/tmp/p.deb", "/tmp/p.deb.sig"),
            (std::vector<std::string>{"/usr/lib/Tavolix/install-helper", "install", "/tmp/p.deb", "/tmp/p.deb.sig"}));
}

TEST(UpdaterDebInstall, HandOverArgumentsKeepTheProgramsOwnArguments) {
  // The program's arguments include one with a space, an empty one and one that equals the word
  // "hand-over". The round trip works only if parsing goes by position and neither splits, drops
  // nor searches for words.
  HandOver h{4242, "/home/u/.local/share/pt.tavolix.desktop/logs/Tavolix.log", "/tmp/f/p.deb", "/tmp/f/p.deb.sig",
             {"/usr/bin/tavolix-desktop", "--a b", "", "hand-over"}};
  auto parsed = parse_hand_over(hand_over_arguments(h));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(parsed->program_pid, 4242);
  EXPECT_EQ(parsed->log_file, h.log_file);
  EXPECT_EQ(parsed->package, h.package);
  EXPECT_EQ(parsed->signature, h.signature);
  EXPECT_EQ(parsed->program, h.program);
  // The process id must be a number to its last character, so "12x" is refused and not read as 12.
  EXPECT_FALSE(parse_hand_over({"hand-over", "12x", "l", "p", "s", "prog"}).ok());
  // The four fixed values are all there, but no program follows them, so there would be nothing to
  // start again.
  EXPECT_FALSE(parse_hand_over({"hand-over", "12", "l", "p", "s"}).ok());
}

TEST(UpdaterDebInstall, RefusalLineInTheLogFormat) {
  // 3:04:05 has single digits on purpose: the log line must pad them to 03:04:05.
  const auto when = std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + std::chrono::hours{3} +
                    std::chrono::minutes{4} + std::chrono::seconds{5};
  // The helper's text has two lines, and only the last becomes the reason; "copying" is dropped.
  // The line ends with its own newline, ready to be appended to a log.
  EXPECT_EQ(refusal_line(when, refusal_reason({1, "copying\nthe update package is other, not tavolix-desktop\n", ""})),
            "[2026-12-18][03:04:05][uvanto::updater][ERROR] the update was not installed: the update package is "
            "other, not tavolix-desktop\n");
  // With no text from the helper, the reason is made from the exit code. pkexec ends with 126 when
  // the user dismisses its dialog.
  EXPECT_EQ(refusal_reason({126, "", ""}), "the install helper was not allowed to run (exit code 126)");
}

TEST(UpdaterDebInstall, DebianSyntax) {
  // Some of these look wrong but are valid. In "1:1.0:2-3" the first colon ends the epoch, so the
  // later one may stand in the upstream part. In "1.0-2-3" only the last "-" separates the
  // revision, which leaves "1.0-2" before it. 2147483647 is the largest epoch that fits an int.
  for (const char* good : {"0.4.0", "1:0.4.0-1", "0.4.0~rc1+b2", "2.0-1ubuntu1", "1:1.0:2-3", "1.0-2-3",
                           "2147483647:1.0"}) {
    EXPECT_TRUE(valid_debian_version(good)) << good;
  }
  // As dpkg reads them: the revision follows the last "-" and holds no ":" or "-"; the epoch fits an int.
  for (const char* bad : {"", "-1", "a1.0", "1.0-", "1.0 ", "x:1.0", "1.0;rm", ":1.0", "1:1.0-1:2",
                          "2147483648:1.0", "99999999999:1.0", "1:", "1.0-a_b"}) {
    // In "1:1.0-1:2" the last "-" leaves "1:2" as the revision, and its colon makes it invalid.
    // "1:" has an epoch but no version after it.
    EXPECT_FALSE(valid_debian_version(bad)) << bad;
  }
  // A name needs at least two characters and starts with a lower-case letter or a digit. "+", "-"
  // and "." may follow, but capitals, spaces and underscores may not.
  for (const char* good : {"tavolix-desktop", "g++", "lib0.1"}) EXPECT_TRUE(valid_package_name(good)) << good;
  for (const char* bad : {"", "a", "-x", "Tavolix", "a b", "a_b"}) EXPECT_FALSE(valid_package_name(bad)) << bad;
}

}  // namespace
