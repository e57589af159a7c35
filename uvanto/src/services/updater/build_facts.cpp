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

std::optional<std::string> known_installer_kind(std::string_view text) {
  constexpr std::array<std::string_view, 5> kinds = {"deb", "rpm", "appimage", "msi", "nsis"};
  for (auto kind : kinds) {
    if (text == kind) return std::string(kind);
  }
  return std::nullopt;
}

BuildFacts BuildFacts::current() {
  return {"linux", std::string(compiled_arch()), known_installer_kind(TAVOLIX_UPDATER_INSTALLER_KIND)};
}

std::vector<std::string> BuildFacts::platform_keys() const {
  std::vector<std::string> keys;
  if (installer_kind) keys.push_back(os + "-" + arch + "-" + *installer_kind);
  keys.push_back(os + "-" + arch);
  return keys;
}

}  // namespace uvanto::updater
