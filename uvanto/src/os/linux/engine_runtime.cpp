/*
 * Tests whether the engine's helper programs can be run from a folder fixed at build time, and
 * builds the dialog text for when they cannot.
 */
#include "os/linux/engine_runtime.hpp"

#include <unistd.h>

#include <system_error>

#include "os/missing_runtime.hpp"

#ifndef UVANTO_ENGINE_HELPER_DIR
#error "UVANTO_ENGINE_HELPER_DIR: the build names the folder of the engine's helper executables"
#endif

namespace uvanto::os {

std::filesystem::path engine_helper_folder() { return UVANTO_ENGINE_HELPER_DIR; }

bool engine_runtime_present(const std::filesystem::path& folder) {
  for (std::string_view name : kEngineHelpers) {
    std::filesystem::path helper = folder / name;
    std::error_code ec;
    // With the error code, a missing or unreadable folder answers false instead of throwing.
    if (!std::filesystem::is_regular_file(helper, ec)) return false;
    // access() judges by the real user and group ids, not the effective ones.
    if (::access(helper.c_str(), X_OK) != 0) return false;
  }
  return true;
}

std::string missing_runtime_markup() {
  // The address holds no markup characters, so it goes in as it is.
  std::string link = "<a href=\"";
  link += kWebKitGtkSite;
  link += "\">";
  link += kWebKitGtkSite;
  link += "</a>";
  return missing_runtime_content("WebKitGTK runtime", link);
}

}  // namespace uvanto::os
