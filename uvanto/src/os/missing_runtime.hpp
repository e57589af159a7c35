// What the user reads when the web engine cannot run, in the words every form of the dialog shares;
// each form writes the link in its own markup.
#pragma once

#include <string>
#include <string_view>

namespace uvanto::os {

// The error of a window build without the engine.
inline constexpr std::string_view kMissingRuntimeError = "Could not find the webview runtime, make sure it is installed";

// "Could not find the <runtime>.", a blank line, "Make sure it is installed or download it from " and
// `link`, a blank line, the note on other user accounts and a final line feed.
std::string missing_runtime_content(std::string_view runtime, std::string_view link);

}  // namespace uvanto::os
