#include "services/updater/build_facts.hpp"

#include <array>
#include <string_view>

namespace uvanto::updater {

namespace {

constexpr std::string_view compiled_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
#error "unknown architecture: name it for the update server"
#endif
}

}  // namespace

// The marker the packager rewrites in the installed executable. It starts with the build setting
// TAVOLIX_UPDATER_INSTALLER_KIND (usually empty); volatile, so that the compiler reads the bytes
// the file holds instead of the ones it compiled in.
extern "C" {
__attribute__((used)) const volatile char uvanto_installer_kind_marker[kInstallerKindMarkerSize] =
    "UVANTO_KIND_MARKER:" TAVOLIX_UPDATER_INSTALLER_KIND;
}

static_assert(sizeof(TAVOLIX_UPDATER_INSTALLER_KIND) - 1 <= kInstallerKindMarkerSize - kInstallerKindMarkerPrefix.size(),
              "TAVOLIX_UPDATER_INSTALLER_KIND is longer than the marker's field");

std::optional<std::string> known_installer_kind(std::string_view text) {
  constexpr std::array<std::string_view, 5> kinds = {"deb", "rpm", "appimage", "msi", "nsis"};
  for (auto kind : kinds) {
    if (text == kind) return std::string(kind);
  }
  return std::nullopt;
}

std::optional<std::string> installer_kind_of_marker(std::span<const char, kInstallerKindMarkerSize> marker) {
  // Only the field is read: a second copy of the prefix text in the executable would leave the
  // packager two places to write to.
  std::string_view field(marker.data() + kInstallerKindMarkerPrefix.size(),
                         marker.size() - kInstallerKindMarkerPrefix.size());
  // The field is padded with NUL bytes; what follows the first one must be padding too.
  const auto end = field.find('\0');
  if (end != std::string_view::npos) {
    if (field.find_first_not_of('\0', end) != std::string_view::npos) return std::nullopt;
    field = field.substr(0, end);
  }
  return known_installer_kind(field);
}

BuildFacts BuildFacts::current() {
  std::array<char, kInstallerKindMarkerSize> marker{};
  for (std::size_t i = 0; i < marker.size(); ++i) marker[i] = uvanto_installer_kind_marker[i];
  return {"linux", std::string(compiled_arch()), installer_kind_of_marker(marker)};
}

std::vector<std::string> BuildFacts::platform_keys() const {
  std::vector<std::string> keys;
  if (installer_kind) keys.push_back(os + "-" + arch + "-" + *installer_kind);
  keys.push_back(os + "-" + arch);
  return keys;
}

}  // namespace uvanto::updater
