// What this build tells an update server about itself: operating system, architecture and the kind
// of installer it was packaged with. They choose the manifest's platform entry and fill the
// endpoint's placeholders.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace uvanto::updater {

struct BuildFacts {
  std::string os;
  std::string arch;
  std::optional<std::string> installer_kind;  // "deb", "rpm", "appimage", "msi" or "nsis"

  // This build: "linux", the architecture it was compiled for, and the installer kind fixed by the
  // build setting TAVOLIX_UPDATER_INSTALLER_KIND (none when unset or not one of the five).
  static BuildFacts current();
  // The Windows program's facts, which the deployment's manifests are written for.
  static BuildFacts windows() { return {"windows", "x86_64", std::string("nsis")}; }

  // "<os>-<arch>-<kind>" (only with a known kind), then "<os>-<arch>".
  std::vector<std::string> platform_keys() const;
};

// A kind name is accepted only when it is one of the five the packager knows.
std::optional<std::string> known_installer_kind(std::string_view text);

}  // namespace uvanto::updater
