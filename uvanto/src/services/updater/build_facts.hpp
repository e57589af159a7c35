// What this build tells an update server about itself: operating system, architecture and the kind
// of installer it was packaged with. They choose the manifest's platform entry and fill the
// endpoint's placeholders.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace uvanto::updater {

struct BuildFacts {
  std::string os;
  std::string arch;
  std::optional<std::string> installer_kind;  // "deb", "rpm", "appimage", "msi" or "nsis"

  // This build: "linux", the architecture it was compiled for, and the installer kind of the marker
  // in the executable (none when it names none of the five). A build tree's program names the kind of
  // the build setting TAVOLIX_UPDATER_INSTALLER_KIND, usually none; the packager writes the kind of
  // the package into the copy it installs (scripts/mark_installer_kind.sh).
  static BuildFacts current();
  // The Windows program's facts, which the deployment's manifests are written for.
  static BuildFacts windows() { return {"windows", "x86_64", std::string("nsis")}; }

  // "<os>-<arch>-<kind>" (only with a known kind), then "<os>-<arch>".
  std::vector<std::string> platform_keys() const;
};

// A kind name is accepted only when it is one of the five the packager knows.
std::optional<std::string> known_installer_kind(std::string_view text);

// The installer-kind marker: 27 bytes, the prefix below and the kind's name padded with NUL bytes.
// The prefix occurs once in the executable, which is how the packager finds the field.
inline constexpr std::size_t kInstallerKindMarkerSize = 27;
inline constexpr std::string_view kInstallerKindMarkerPrefix = "UVANTO_KIND_MARKER:";
// The kind the marker's field names, or none for a field that is empty, unknown or not padded with
// NUL bytes. The prefix is not looked at.
std::optional<std::string> installer_kind_of_marker(std::span<const char, kInstallerKindMarkerSize> marker);

}  // namespace uvanto::updater
