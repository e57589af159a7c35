// Whether the web engine can run here, and the dialog that says so when it cannot. WebKitGTK runs
// every page in helper processes whose executables lie in a folder fixed when the library was built
// (its release builds honour no variable that moves it); without them no web view shows anything.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace uvanto::os {

inline constexpr std::array<std::string_view, 2> kEngineHelpers = {"WebKitWebProcess", "WebKitNetworkProcess"};

// The folder this build's WebKitGTK starts its helpers from.
std::filesystem::path engine_helper_folder();

// Whether every helper in `folder` is a regular file (links followed) that this process may execute.
bool engine_runtime_present(const std::filesystem::path& folder);

// The address the dialog's link leads to.
inline constexpr std::string_view kWebKitGtkSite = "https://webkitgtk.org/";

// The dialog's text as Pango markup, the link an anchor that a GTK label opens when clicked.
std::string missing_runtime_markup();

}  // namespace uvanto::os
