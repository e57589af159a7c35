/*
 * Assembles the XML of a toast as a string and picks the id it is shown under. Title and body pass
 * through xml_escape before they enter the markup, while the sound name is matched against a fixed
 * list and selects the audio element.
 */
#include "os/windows/toast_form.hpp"

#include <array>

namespace uvanto::os::windows {

namespace {

// The size test comes first because the subtraction would wrap around for a text shorter than the
// tail.
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The audio part for a sound name; empty for "Default", which leaves the choice to Windows.
std::string audio_part(const std::optional<std::string>& sound) {
  constexpr std::string_view kSilent = "<audio silent=\"true\"/>";
  if (!sound) return std::string(kSilent);
  const std::string& name = *sound;
  if (name == "Default") return {};
  // The name goes into the attribute unescaped; that works because just these exact names, and the
  // looping ones below, get that far.
  if (name == "IM" || name == "Mail" || name == "Reminder" || name == "SMS") {
    return "<audio src=\"ms-winsoundevent:Notification." + name + "\"/>";
  }
  constexpr std::array<std::string_view, 2> kLooping = {"Alarm", "Call"};
  for (std::string_view base : kLooping) {
    if (name.compare(0, base.size(), base) != 0) continue;
    const std::string_view number = std::string_view(name).substr(base.size());
    // The bare name and the numbers 2 to 10 are accepted: "Alarm" and "Alarm10" pass, while
    // "Alarm1" and "Alarm02" end up silent.
    const bool known = number.empty() || number == "10" ||
                       (number.size() == 1 && number[0] >= '2' && number[0] <= '9');
    if (known) return "<audio src=\"ms-winsoundevent:Notification.Looping." + name + "\"/>";
  }
  return std::string(kSilent);
}

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string toast_document(std::string_view title, std::string_view body, const std::optional<std::string>& sound,
                           bool modern) {
  std::string doc = "<toast duration=\"short\"><visual><binding template=\"";
  // Both templates are given the same three text elements, so the rest of the document does not
  // depend on the choice.
  doc += modern ? "ToastGeneric" : "ToastText04";
  doc += "\"><text id=\"1\">";
  doc += xml_escape(title);
  doc += "</text><text id=\"2\"></text><text id=\"3\">";
  doc += xml_escape(body);
  doc += "</text></binding></visual>";
  doc += audio_part(sound);
  doc += "</toast>";
  return doc;
}

std::optional<std::string> toast_app_id(std::string_view executable_folder, std::string_view identifier) {
  // The comparison is exact: a trailing backslash or different letter case makes the folder count
  // as an installed one.
  if (ends_with(executable_folder, "\\target\\debug") || ends_with(executable_folder, "\\target\\release")) {
    return std::nullopt;
  }
  return std::string(identifier);
}

}  // namespace uvanto::os::windows
