// Installing a verified update package: tell its kind, write the installer into a fresh temporary
// folder, build the installer's command line and hand over to it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uvanto/result.hpp"

namespace uvanto::updater {

enum class PackageKind { Zip, Nsis, Msi };

// ZIP forms first, then "MZ", then the compound-file signature. Fails with
// "invalid updater binary format".
Result<PackageKind> package_kind(std::span<const unsigned char> bytes);

enum class InstallMode { BasicUi, Quiet, Passive };

// Limits on what an archive may unpack to, so a hostile archive cannot fill the disk.
struct ExtractLimits {
  std::uint64_t max_total_size = 1024ull * 1024 * 1024;
  std::uint64_t max_entries = 10000;
};

// "<package>-<version>-updater-" and six random characters from [A-Za-z0-9], made new under `parent`.
Result<std::filesystem::path> make_update_folder(const std::filesystem::path& parent, std::string_view package_name,
                                                 std::string_view version);

// "<package>-<version>-installer.exe" or ".msi".
std::string installer_file_name(std::string_view package_name, std::string_view version, PackageKind kind);

// Unpacks the archive into `folder`, which must exist. Entries with ".." components, absolute names
// and symbolic links are refused, as is an archive beyond `limits`; nothing is written outside `folder`.
std::optional<Error> extract_zip(std::span<const unsigned char> bytes, const std::filesystem::path& folder,
                                 const ExtractLimits& limits = {});

// The same for an archive in a file, read from it as it is unpacked (never held whole in memory).
std::optional<Error> extract_zip_file(const std::filesystem::path& archive, const std::filesystem::path& folder,
                                      const ExtractLimits& limits = {});

struct FoundInstaller {
  std::filesystem::path path;
  PackageKind kind;  // Nsis for ".exe", Msi for ".msi"
};

// The first top-level entry of `folder` whose extension is exactly "exe" or "msi".
Result<FoundInstaller> find_installer(const std::filesystem::path& folder);

// Writes the package into a new update folder under `parent`: an installer as it is, an archive
// unpacked. Answers the installer to start.
Result<FoundInstaller> write_installer(std::span<const unsigned char> bytes, const std::filesystem::path& parent,
                                       std::string_view package_name, std::string_view version,
                                       const ExtractLimits& limits = {});

// Quoting of one of the program's own arguments for a Windows command line.
std::string quote_windows_argument(std::string_view arg);
// Escaping of one of the program's own arguments inside a Windows Installer property value.
std::string escape_installer_property(std::string_view arg);

// A program and its arguments; the Windows form joins them with one blank.
struct Launch {
  std::string program;
  std::vector<std::string> arguments;
  std::string joined_arguments() const;
};

// own_arguments: the program's arguments without the program path.
Launch nsis_launch(const std::filesystem::path& installer, InstallMode mode,
                   const std::vector<std::string>& own_arguments,
                   const std::vector<std::string>& installer_arguments);
Launch msi_launch(const std::filesystem::path& package, InstallMode mode,
                  const std::vector<std::string>& own_arguments,
                  const std::vector<std::string>& installer_arguments, const std::optional<std::string>& systemroot);

// Marks `installer` executable for its owner and starts `launch` with its argument list, without
// waiting for it. Answers the child's process id.
Result<int> start_installer(const std::filesystem::path& installer, const Launch& launch);

// The hand-over: clean up (the platform's exit clean-up), start the installer, then end the process
// at once with code 0 by `exit` (std::_Exit in the program) whether or not the start succeeded.
void hand_over(const std::filesystem::path& installer, const Launch& launch, const std::function<void()>& clean_up,
               const std::function<void(int)>& exit);

// ---- the Linux form ----------------------------------------------------------------------------

// What a Linux build installs: a Debian package, as it is or inside a ZIP archive.
enum class LinuxPackageKind { Deb, Zip };

// A Debian package (the "!<arch>" archive whose first member is "debian-binary"), then the ZIP forms
// of package_kind. A Windows setup program or Windows Installer package fails with a text that says
// so; anything else with "invalid updater binary format".
Result<LinuxPackageKind> linux_package_kind(std::span<const unsigned char> bytes);

// The one ".deb" entry of an unpacked archive: a regular file at the top of `folder`. None fails with
// "binary for the current target not found in the archive"; several, one inside a folder or one
// that is not a regular file are refused.
Result<std::filesystem::path> find_deb_package(const std::filesystem::path& folder);

// "<package>-<version>-installer.deb".
std::string deb_file_name(std::string_view package_name, std::string_view version);

// Writes `bytes` to a new file (never through an existing file or link); a half-written file is left for
// the caller's folder clean-up.
std::optional<Error> write_new_file(const std::filesystem::path& file, std::span<const unsigned char> bytes);

}  // namespace uvanto::updater
