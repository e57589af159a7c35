/*
 * Follows a downloaded package from its bytes to a started installer: the kind is read from the
 * leading bytes, the package is written or unpacked into a fresh folder, a command line is built
 * for its kind, and the installer is started as the application exits. The Windows forms run here
 * on a POSIX system, with a shell script in the installer's place. The Linux form in the second
 * namespace instead keeps the download unchanged, beside its signature, for an install helper.
 * Most tests are tables of input and exact expected text, and those that write files do so in
 * temporary folders.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <variant>

#include "services/updater/deb_install.hpp"
#include "services/updater/install.hpp"
#include "updater_test_support.hpp"

namespace {

using namespace uvanto::updater;
namespace fs = std::filesystem;

using updater_test::Bytes;
using updater_test::Entry;
using updater_test::make_zip;
using updater_test::read_file;
using updater_test::TempDir;

// Takes ints so that values such as 0xD0 can stand in a list without a narrowing error; each is
// cut to one byte.
Bytes bytes_of(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<unsigned char>(v));
  return out;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(UpdaterInstall, KindTest) {
  struct Case {
    std::string name;
    Bytes bytes;
    // Without a value, the bytes must be refused with the one fixed message.
    std::optional<PackageKind> kind;
  };
  // The cases sit on the edges of each signature. "PK" needs a known pair after it, and the PK00
  // form counts only if a local header follows: P K 0 0 P K 3 4 is a zip, P K 0 0 P K 5 6 is not.
  // "MZ" is enough with two bytes, while a compound file needs its full eight and is refused with
  // seven.
  const Case cases[] = {
      {"zip local header", bytes_of({'P', 'K', 3, 4}), PackageKind::Zip},
      {"zip empty archive", bytes_of({'P', 'K', 5, 6, 0, 0}), PackageKind::Zip},
      {"zip spanned", bytes_of({'P', 'K', 7, 8}), PackageKind::Zip},
      {"zip PK00 form", bytes_of({'P', 'K', '0', '0', 'P', 'K', 3, 4}), PackageKind::Zip},
      {"PK00 without the header", bytes_of({'P', 'K', '0', '0', 'P', 'K', 5, 6}), std::nullopt},
      {"PK then other bytes", bytes_of({'P', 'K', 1, 2}), std::nullopt},
      {"PK alone", bytes_of("PK"), std::nullopt},
      {"PK cut short", bytes_of({'P', 'K', 3}), std::nullopt},
      {"MZ alone", bytes_of("MZ"), PackageKind::Nsis},
      {"MZ program", bytes_of("MZ\x90\x00 rest"), PackageKind::Nsis},
      {"compound file", bytes_of({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}), PackageKind::Msi},
      {"compound file cut short", bytes_of({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}), std::nullopt},
      {"empty", Bytes{}, std::nullopt},
      {"M alone", bytes_of("M"), std::nullopt},
      {"lower-case mz", bytes_of("mz"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto kind = package_kind(c.bytes);
    if (c.kind) {
      ASSERT_TRUE(kind.ok()) << c.name;
      EXPECT_EQ(kind.value(), *c.kind) << c.name;
    } else {
      ASSERT_FALSE(kind.ok()) << c.name;
      EXPECT_EQ(kind.error().message, "invalid updater binary format") << c.name;
    }
  }
  // A whole archive from the zip helper: the "MZ" inside its member does not matter, as the
  // archive's own first bytes decide.
  EXPECT_EQ(package_kind(make_zip({{"a.exe", "MZ"}})).value(), PackageKind::Zip);
}

TEST(UpdaterInstall, FolderAndFileNames) {
  TempDir dir;
  // Two calls with the same arguments must give two folders, so a second attempt does not meet the
  // files of the first.
  auto a = make_update_folder(dir.path(), "Tavolix", "0.4.0");
  auto b = make_update_folder(dir.path(), "Tavolix", "0.4.0");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.value(), b.value());
  for (const fs::path& folder : {a.value(), b.value()}) {
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(folder.parent_path(), dir.path());
    const std::string name = folder.filename().string();
    const std::string prefix = "Tavolix-0.4.0-updater-";
    // The prefix is 22 characters and six random ones follow, which makes a name of 28.
    ASSERT_EQ(name.size(), prefix.size() + 6) << name;
    EXPECT_EQ(name.substr(0, prefix.size()), prefix);
    // std::isalnum is undefined for negative values, which a plain char can hold; hence the cast.
    for (char c : name.substr(prefix.size())) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  }
  EXPECT_EQ(installer_file_name("Tavolix", "0.4.0", PackageKind::Nsis), "Tavolix-0.4.0-installer.exe");
  EXPECT_EQ(installer_file_name("Tavolix", "0.4.0", PackageKind::Msi), "Tavolix-0.4.0-installer.msi");
  // The parent folder has to exist already; it is not created on the way.
  EXPECT_FALSE(make_update_folder(dir.path() / "missing", "Tavolix", "0.4.0").ok());
}

TEST(UpdaterInstall, WritesAnInstallerOrUnpacksAnArchive) {
  TempDir dir;
  // The later calls share this parent without clashing, because each one writes into a new folder
  // of its own.
  auto nsis = write_installer(bytes_of("MZ"), dir.path(), "Tavolix", "0.4.0");
  ASSERT_TRUE(nsis.ok()) << nsis.error().message;
  EXPECT_EQ(nsis->kind, PackageKind::Nsis);
  EXPECT_EQ(nsis->path.filename(), "Tavolix-0.4.0-installer.exe");
  EXPECT_EQ(read_file(nsis->path), "MZ");

  // The eight signature bytes and one more, so the size check below expects nine bytes on disk.
  const Bytes msi_bytes = bytes_of({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 7});
  auto msi = write_installer(msi_bytes, dir.path(), "Tavolix", "0.4.0");
  ASSERT_TRUE(msi.ok());
  EXPECT_EQ(msi->path.filename(), "Tavolix-0.4.0-installer.msi");
  EXPECT_EQ(read_file(msi->path).size(), msi_bytes.size());

  // The member's name decides here, not its content: "MSI!" has no compound-file signature, yet
  // the kind is Msi because the name ends in .msi. The installer keeps its own name, and the other
  // members are unpacked beside it.
  auto zipped = write_installer(make_zip({{"docs/", ""}, {"docs/readme.txt", "r"}, {"setup.msi", "MSI!"}}), dir.path(),
                                "Tavolix", "0.4.0");
  ASSERT_TRUE(zipped.ok()) << zipped.error().message;
  EXPECT_EQ(zipped->kind, PackageKind::Msi);
  EXPECT_EQ(zipped->path.filename(), "setup.msi");
  EXPECT_EQ(read_file(zipped->path), "MSI!");
  EXPECT_EQ(read_file(zipped->path.parent_path() / "docs" / "readme.txt"), "r");

  // Beside a folder named like an installer, the file is the one taken.
  auto beside = write_installer(make_zip({{"setup.exe/", ""}, {"setup.exe/readme", "r"}, {"setup.msi", "MSI!"}}),
                                dir.path(), "Tavolix", "0.4.0");
  ASSERT_TRUE(beside.ok()) << beside.error().message;
  EXPECT_EQ(beside->kind, PackageKind::Msi);
  EXPECT_EQ(beside->path.filename(), "setup.msi");

  auto junk = write_installer(bytes_of("#!/bin/sh"), dir.path(), "Tavolix", "0.4.0");
  ASSERT_FALSE(junk.ok());
  EXPECT_EQ(junk.error().message, "invalid updater binary format");
}

TEST(UpdaterInstall, ArchivesWithoutATopLevelInstaller) {
  // Each archive misses the rule in one way: the installer lies in a subfolder, its ending is in
  // capitals or is not the last one, nothing stands before the dot, or the match is a folder.
  const std::vector<std::vector<Entry>> archives = {
      {{"sub/setup.exe", "MZ"}},
      {{"SETUP.EXE", "MZ"}},
      {{"setup.exe.txt", "x"}, {"readme", "x"}},
      {{".exe", "x"}},
      {{"setup.exe/", ""}, {"setup.exe/readme", "x"}},  // folders named like installers
      {{"tools.msi/readme", "x"}},
  };
  for (const auto& entries : archives) {
    // A new folder for each case, so that the emptiness check below speaks for this case alone.
    TempDir dir;
    auto found = write_installer(make_zip(entries), dir.path(), "Tavolix", "0.4.0");
    ASSERT_FALSE(found.ok()) << entries[0].name;
    EXPECT_EQ(found.error().message, "binary for the current target not found in the archive");
    // The failed attempt's folder is gone; nothing else was there.
    EXPECT_TRUE(fs::is_empty(dir.path())) << entries[0].name;
  }
}

TEST(UpdaterInstall, HostileArchivesAreRefusedAndWriteNothingOutside) {
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    // Unpacked bytes first, then the count of entries: {1024, 3} refuses four empty files by their
    // number, and {1024 * 1024, 100} refuses one file of 2 MiB by its size.
    ExtractLimits limits;
  };
  const ExtractLimits normal;
  // The backslash and drive-letter names are ordinary file names to Linux and must be refused all
  // the same. In the symlink case the second text is the link's target, and `true` marks the entry
  // as a link.
  const Case cases[] = {
      {"parent step", {{"setup.exe", "MZ"}, {"../escaped.exe", "MZ"}}, normal},
      {"parent step deeper", {{"a/../../escaped.exe", "MZ"}}, normal},
      {"backslash parent step", {{"..\\escaped.exe", "MZ"}}, normal},
      {"absolute", {{"/tmp/escaped.exe", "MZ"}}, normal},
      {"drive letter", {{"C:/escaped.exe", "MZ"}}, normal},
      {"symlink", {{"link", "/etc/passwd", true}}, normal},
      {"bomb", {{"setup.exe", std::string(2 * 1024 * 1024, '\0')}}, ExtractLimits{1024 * 1024, 100}},
      {"many entries", {{"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}}, ExtractLimits{1024, 3}},
  };
  for (const auto& c : cases) {
    TempDir outer;
    // Two levels below the temporary folder, so that a step outward lands where the walk below can
    // find it: from inner/update, both ../escaped.exe and a/../../escaped.exe would end up as
    // inner/escaped.exe.
    const fs::path folder = outer.path() / "inner" / "update";
    fs::create_directories(folder);
    auto failure = extract_zip(make_zip(c.entries), folder, c.limits);
    EXPECT_TRUE(failure && !failure->message.empty()) << c.name;
    // Nothing beside the extraction folder, at any depth above it.
    std::vector<fs::path> outside;
    for (const auto& e : fs::recursive_directory_iterator(outer.path())) {
      // fs::relative resolves symbolic links first. A link written inside the folder but pointing
      // at /etc/passwd would therefore give a path starting with ".." and count as outside, just
      // as inner/escaped.exe does.
      const auto rel = fs::relative(e.path(), folder);
      if (rel.empty() || *rel.begin() == "..") {
        // The test made these two folders itself, so they are no sign of an escape.
        if (e.path() != outer.path() / "inner" && e.path() != folder) outside.push_back(e.path());
      }
    }
    EXPECT_TRUE(outside.empty()) << c.name << ": " << (outside.empty() ? "" : outside[0].string());
    // The absolute name would land outside the walked tree, so it gets a check of its own. The
    // file must not exist before the test runs.
    EXPECT_FALSE(fs::exists(fs::path("/tmp/escaped.exe"))) << c.name;
  }
}

// A bomb is refused from the sizes its archive declares, before a byte of it reaches the disk.
TEST(UpdaterInstall, AnArchiveDeclaringMoreThanTheLimitWritesNothing) {
  // In the first archive a small file comes before the large one, so unpacking in order would
  // leave readme.txt behind. In the second each file is below the limit and the sum is not: 2 *
  // 614400 = 1228800 against 1048576.
  const ExtractLimits limits{1024 * 1024, 100};
  const std::vector<std::vector<Entry>> bombs = {
      {{"readme.txt", "x"}, {"setup.exe", std::string(2 * 1024 * 1024, '\0')}},
      {{"a.bin", std::string(600 * 1024, '\0')}, {"b.bin", std::string(600 * 1024, '\0')}},
  };
  for (const auto& entries : bombs) {
    TempDir dir;
    auto failure = extract_zip(make_zip(entries), dir.path(), limits);
    // The second entry's name labels a failure, so each archive in the table needs at least two
    // entries.
    ASSERT_TRUE(failure.has_value()) << entries[1].name;
    EXPECT_EQ(failure->message, "the update archive unpacks to more than 1048576 bytes");
    EXPECT_TRUE(fs::is_empty(dir.path())) << entries[1].name;
  }
}

TEST(UpdaterInstall, DamagedArchiveGivesTheReadersMessage) {
  Bytes zip = make_zip({{"setup.exe", std::string(1000, 'a')}});
  // A zip keeps its directory at the end, so the first half alone has lost it.
  Bytes cut(zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(zip.size() / 2));
  TempDir dir;
  auto failure = extract_zip(cut, dir.path());
  ASSERT_TRUE(failure.has_value());
  EXPECT_FALSE(failure->message.empty());
}

TEST(UpdaterInstall, WindowsArgumentQuoting) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"with blank", "\"with blank\""},
      {"tab\there", "\"tab\there\""},
      {"/flag", "\"/flag\""},
      {"C:\\Program Files\\Tavolix\\", "\"C:\\Program Files\\Tavolix\\\\\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"say\"hi\"", "say\\\"hi\\\""},
      {"a\\\"b", "a\\\\\\\"b"},
      {"a b\\\\", "\"a b\\\\\\\\\""},
      {"\\\\server\\share", "\\\\server\\share"},
      {"x \"y\"", "\"x \\\"y\\\"\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(quote_windows_argument(in), want) << in;
}

TEST(UpdaterInstall, InstallerPropertyEscaping) {
  // These texts go inside a property value that is itself quoted, so a surrounding quote is
  // written as two and a quote within the text as four. With a leading dash and an equals sign,
  // just the part after the first equals sign is wrapped: -a=b=c d becomes -a=""b=c d"". Without
  // the dash, the whole text is wrapped. For -k="v", two and four quotes meet, giving six on each
  // side of v.
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\"\"\""},
      {"plain", "plain"},
      {"--flag=value", "--flag=value"},
      {"with blank", "\"\"with blank\"\""},
      {"--dir=C:\\My Files", "--dir=\"\"C:\\My Files\"\""},
      {"-a=b=c d", "-a=\"\"b=c d\"\""},
      {"a=b c", "\"\"a=b c\"\""},
      {"say\"hi", "\"\"say\"\"\"\"hi\"\""},
      {"-k=\"v\"", "-k=\"\"\"\"\"\"v\"\"\"\"\"\""},
      {"-noequals x", "\"\"-noequals x\"\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(escape_installer_property(in), want) << in;
}

TEST(UpdaterInstall, NsisCommandLines) {
  struct Case {
    InstallMode mode;
    std::vector<std::string> own, extra;
    std::string joined;
  };
  // The application's own arguments follow /ARGS and the extra ones come last. The own ones are
  // quoted, so an empty one still shows as "", but the extra /D=1 stays bare although its leading
  // slash would call for quotes. BasicUi adds no mode switch and no /R.
  const Case cases[] = {
      {InstallMode::Passive, {}, {}, "/P /R /UPDATE /ARGS"},
      {InstallMode::Quiet, {}, {}, "/S /R /UPDATE /ARGS"},
      {InstallMode::BasicUi, {}, {}, "/UPDATE /ARGS"},
      {InstallMode::Passive, {"--open", "C:\\My Files\\x.txt", ""}, {"/D=1"},
       "/P /R /UPDATE /ARGS --open \"C:\\My Files\\x.txt\" \"\" /D=1"},
  };
  for (const auto& c : cases) {
    const Launch launch = nsis_launch("/tmp/u/Tavolix-0.4.0-installer.exe", c.mode, c.own, c.extra);
    EXPECT_EQ(launch.program, "/tmp/u/Tavolix-0.4.0-installer.exe");
    EXPECT_EQ(launch.joined_arguments(), c.joined);
  }
}

TEST(UpdaterInstall, MsiexecCommandLines) {
  struct Case {
    InstallMode mode;
    std::vector<std::string> own, extra;
    // Without it the program is the bare name msiexec.exe, with no folder in front.
    std::optional<std::string> systemroot;
    std::string program;
    std::vector<std::string> args;
  };
  const std::string pkg = "C:\\Temp\\u\\Tavolix-0.4.0-installer.msi";
  // Extra arguments come before the two properties here, unlike the NSIS order. The own arguments
  // are escaped one by one, joined with blanks and put into one quoted value: a and b c give "a
  // ""b c""". A single empty argument gives six quotes, four for itself and two around the value;
  // no arguments at all give just the two.
  const Case cases[] = {
      {InstallMode::Passive, {}, {}, "C:\\Windows", "C:\\Windows\\System32\\msiexec.exe",
       {"/i", pkg, "/passive", "/promptrestart", "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"\""}},
      {InstallMode::Quiet, {"a", "b c"}, {"ALLUSERS=1"}, std::nullopt, "msiexec.exe",
       {"/i", pkg, "/quiet", "/promptrestart", "ALLUSERS=1", "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"a \"\"b c\"\"\""}},
      {InstallMode::BasicUi, {""}, {}, std::nullopt, "msiexec.exe",
       {"/i", pkg, "/qb+", "/promptrestart", "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"\"\"\"\"\""}},
  };
  for (const auto& c : cases) {
    const Launch launch = msi_launch(pkg, c.mode, c.own, c.extra, c.systemroot);
    EXPECT_EQ(launch.program, c.program);
    // The list is compared, not the joined text, so the borders between arguments count too.
    EXPECT_EQ(launch.arguments, c.args);
  }
}

// A stand-in installer: a script that writes its arguments, one a line, beside itself.
fs::path write_script(const fs::path& dir) {
  const fs::path script = dir / "Tavolix-0.4.0-installer.exe";
  // The script writes args.tmp and then renames it, so whoever waits for `args` to appear finds it
  // complete.
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.tmp\"\n"
                           "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args\"\n";
  // The execute permission is left out on purpose: starting the installer has to add it, which the
  // test below checks.
  fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write);
  return script;
}

// Waits for the installer's output as a user would wait for the installer to show up.
std::string wait_for_file(const fs::path& path) {
  // The deadline keeps a start that went wrong from hanging the test run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return read_file(path);
}

TEST(UpdaterInstall, StartsTheInstallerWithTheArgumentList) {
  TempDir dir;
  const fs::path script = write_script(dir.path());
  const Launch launch = nsis_launch(script, InstallMode::Passive, {"--station", "a b"}, {});
  auto pid = start_installer(script, launch);
  ASSERT_TRUE(pid.ok()) << pid.error().message;
  int status = 0;
  // The returned process is a child of the test, so its exit status can be read; once it has
  // ended, `args` is complete and needs no waiting loop.
  ASSERT_EQ(::waitpid(pid.value(), &status, 0), pid.value());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The blank-holding argument arrives with its quotes: the list already holds text quoted for a
  // Windows command line, and no shell takes the quotes off on the way.
  EXPECT_EQ(read_file(dir.path() / "args"), "/P\n/R\n/UPDATE\n/ARGS\n--station\n\"a b\"\n");
  EXPECT_TRUE((fs::status(script).permissions() & fs::perms::owner_exec) != fs::perms::none);

  // A program that cannot be run must come back as an error and not as the number of a process
  // that ends at once.
  auto missing = start_installer(dir.path() / "missing.exe", Launch{(dir.path() / "missing.exe").string(), {}});
  EXPECT_FALSE(missing.ok());
}

TEST(UpdaterInstall, HandOverCleansUpStartsAndExitsWithZero) {
  TempDir dir;
  const fs::path script = write_script(dir.path());
  std::vector<std::string> steps;
  // Clean-up and exit are passed in as callbacks, so the test can record their order and survive
  // the exit.
  hand_over(
      script, nsis_launch(script, InstallMode::Passive, {}, {}),
      [&] {
        steps.push_back("clean-up");
        EXPECT_FALSE(fs::exists(dir.path() / "args")) << "the installer started before the clean-up";
      },
      [&](int code) { steps.push_back("exit " + std::to_string(code)); });
  EXPECT_EQ(steps, (std::vector<std::string>{"clean-up", "exit 0"}));
  // hand_over gives back no process number, so the installer's output is waited for instead.
  EXPECT_EQ(wait_for_file(dir.path() / "args"), "/P\n/R\n/UPDATE\n/ARGS\n");
  // Collects the children that have ended; WNOHANG stops the loop, without blocking, when none is
  // left to collect.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }

  // An installer that cannot start still ends the process with code 0.
  std::vector<int> codes;
  hand_over(dir.path() / "missing.exe", Launch{(dir.path() / "missing.exe").string(), {}}, [] {},
            [&](int code) { codes.push_back(code); });
  // A list with the single element 0: the exit was asked for exactly once.
  EXPECT_EQ(codes, std::vector<int>{0});
}

}  // namespace

// ---- the Linux form ----------------------------------------------------------------------------

namespace linux_form {

// The start of an ar archive whose first member is `name` (16 bytes, padded with blanks), as dpkg-deb
// and GNU ar write it.
std::string ar_start(std::string name, std::string end = "`\n") {
  // Pads to the fixed width of the name field; a name longer than 16 would be cut.
  name.resize(16, ' ');
  // An 8-byte magic, then a 60-byte member header that closes with `end`, then the member's four
  // bytes, which match the size field of 4. A test passes another `end` to damage the header.
  return "!<arch>\n" + name + "1700000000  0     0     100644  4         " + end + "2.0\n";
}

// Windows packages are recognised and named in the error, while unknown bytes get the general
// message.
const std::string kWindowsSetup = "the update package is a Windows setup program (NSIS), which this Linux build cannot install";
const std::string kWindowsInstaller =
    "the update package is a Windows Installer package (.msi), which this Linux build cannot install";

TEST(UpdaterLinuxInstall, KindTest) {
  struct Case {
    std::string name;
    Bytes bytes;
    std::variant<LinuxPackageKind, std::string> want;  // a kind or the error's text
  };
  const std::string deb = ar_start("debian-binary");
  // The ar magic alone is not enough: the first member must be named debian-binary, with or
  // without GNU ar's closing slash, in a whole and undamaged header. The cut at 40 bytes leaves
  // the 8 of the magic and 32 of the header's 60.
  const Case cases[] = {
      {"Debian package (dpkg-deb)", bytes_of(deb), LinuxPackageKind::Deb},
      {"Debian package (GNU ar)", bytes_of(ar_start("debian-binary/")), LinuxPackageKind::Deb},
      {"ar archive of something else", bytes_of(ar_start("control.tar.xz")), "invalid updater binary format"},
      {"ar archive with a damaged header", bytes_of(ar_start("debian-binary", "xx")), "invalid updater binary format"},
      {"Debian package cut inside its first header", bytes_of(deb.substr(0, 40)), "invalid updater binary format"},
      {"ar magic alone", bytes_of("!<arch>\n"), "invalid updater binary format"},
      {"zip", make_zip({{"tavolix.deb", "x"}}), LinuxPackageKind::Zip},
      {"zip PK00 form", bytes_of({'P', 'K', '0', '0', 'P', 'K', 3, 4}), LinuxPackageKind::Zip},
      {"NSIS setup program", bytes_of("MZ\x90\x00"), kWindowsSetup},
      {"Windows Installer package", bytes_of({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}), kWindowsInstaller},
      {"shell script", bytes_of("#!/bin/sh\n"), "invalid updater binary format"},
      {"empty", Bytes{}, "invalid updater binary format"},
  };
  for (const auto& c : cases) {
    auto kind = linux_package_kind(c.bytes);
    // The alternative held by the variant says whether success or an error is expected.
    if (const auto* want = std::get_if<LinuxPackageKind>(&c.want)) {
      ASSERT_TRUE(kind.ok()) << c.name << ": " << kind.error().message;
      EXPECT_EQ(kind.value(), *want) << c.name;
    } else {
      ASSERT_FALSE(kind.ok()) << c.name;
      EXPECT_EQ(kind.error().message, std::get<std::string>(c.want)) << c.name;
    }
  }
}

TEST(UpdaterLinuxInstall, WritesThePackageAsDownloadedUnderTheInstallerName) {
  // Only the start is a real archive; that the write succeeds shows that the package's inner parts
  // are not read at this stage.
  const std::string deb = ar_start("debian-binary") + "rest of the package";
  struct Case {
    std::string name;
    Bytes bytes;
    std::string file;
  };
  // The written name follows the outer form of the download; the name of the package inside the
  // archive plays no part.
  const Case cases[] = {
      {"package as it is", bytes_of(deb), "Tavolix-0.4.0-installer.deb"},
      {"package in an archive", make_zip({{"LEIA-ME.txt", "r"}, {"tavolix-desktop_0.4.0_amd64.deb", deb}}),
       "Tavolix-0.4.0-installer.zip"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The signature is stored and not verified here, which is why an arbitrary text will do.
    auto written = write_update_for_helper(c.bytes, "signature text", dir.path(), "Tavolix", "0.4.0");
    ASSERT_TRUE(written.ok()) << c.name << ": " << written.error().message;
    // The bytes as downloaded, which the signature covers: the archive stays an archive, for the
    // install helper to check and unpack again.
    EXPECT_EQ(written->filename(), c.file) << c.name;
    EXPECT_EQ(read_file(*written), std::string(c.bytes.begin(), c.bytes.end())) << c.name;
    // The ending is added to the full name, giving Tavolix-0.4.0-installer.deb.sig for the first
    // case.
    const fs::path signature = written->string() + ".sig";
    EXPECT_EQ(read_file(signature), "signature text") << c.name;
    // Nothing else is left in its folder: what was unpacked to look into the archive is gone.
    std::vector<fs::path> left(fs::directory_iterator(written->parent_path()), fs::directory_iterator());
    // Directory order is unspecified. After sorting, the package comes first, because its path is
    // the beginning of the signature's path.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<fs::path>{*written, signature})) << c.name;
  }
}

TEST(UpdaterLinuxInstall, RefusedPackagesLeaveNothing) {
  const std::string deb = ar_start("debian-binary");
  struct Case {
    std::string name;
    Bytes bytes;
    std::string error;
  };
  // An archive must hold exactly one .deb, as a regular file at its top level. Where a single
  // entry is at fault, the message names its path. A setup.exe inside an archive is not reported
  // as a Windows program but counts as no package at all.
  const Case cases[] = {
      {"two packages", make_zip({{"a.deb", deb}, {"b.deb", deb}}),
       "the update archive holds more than one \".deb\" package"},
      {"package inside a folder", make_zip({{"pkg/", ""}, {"pkg/a.deb", deb}}),
       "the update archive holds its \".deb\" package inside a folder: pkg/a.deb"},
      {"folder named like a package", make_zip({{"a.deb/", ""}, {"a.deb/x", "x"}}),
       "the update archive's \".deb\" entry is not a regular file: a.deb"},
      {"no package", make_zip({{"readme.txt", "x"}, {"setup.exe", "MZ"}}),
       "binary for the current target not found in the archive"},
      {"Windows setup program", bytes_of("MZ"), kWindowsSetup},
      {"Windows Installer package in the open", bytes_of({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}),
       kWindowsInstaller},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto written = write_update_for_helper(c.bytes, "signature text", dir.path(), "Tavolix", "0.4.0");
    ASSERT_FALSE(written.ok()) << c.name;
    EXPECT_EQ(written.error().message, c.error) << c.name;
    // Neither the package, its signature nor the folder made for them may stay behind after a
    // refusal.
    EXPECT_TRUE(fs::is_empty(dir.path())) << c.name;
  }
}

}  // namespace linux_form
