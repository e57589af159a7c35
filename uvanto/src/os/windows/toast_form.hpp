// The Windows form of a desktop notification, as pure functions: the toast document that the worker
// loads into a Windows XML document, and the application user model id the toast notifier is made for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace uvanto::os::windows {

// The five XML characters (< > & ' ") as their standard entities; everything else unchanged.
std::string xml_escape(std::string_view text);

// The toast document: title on the first line, an empty second line, the body on the third, short
// duration, no actions; the audio part follows the Windows sound name, matched case-sensitively:
// absent or unknown silent, "Default" no audio element, the notification and looping sounds by name
// (the looping ones without `loop`, so they play once). `modern` is Windows 10 and later.
std::string toast_document(std::string_view title, std::string_view body, const std::optional<std::string>& sound,
                           bool modern = true);

// The application user model id for toasts of a program run from `executable_folder`: none (so the
// toast library's default applies) for a development build run from its build folder, whose path ends
// with "\target\debug" or "\target\release", else `identifier`.
std::optional<std::string> toast_app_id(std::string_view executable_folder, std::string_view identifier);

}  // namespace uvanto::os::windows
