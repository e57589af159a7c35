/*
 * Lowercases text: valid UTF-8 goes through GLib's Unicode mapping, while in other input just the
 * bytes A to Z change and the rest stay.
 */
#include "uvanto/text.hpp"

#include <glib.h>

namespace uvanto::text {

std::string to_lower(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

}  // namespace uvanto::text
