// The language the web engine is given (what pages read as navigator.language and servers get in
// Accept-Language), from the user's locale as gettext reads it, as a BCP 47 tag.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace uvanto::os {

// One POSIX locale name (language[_territory][.codeset][@modifier]) as a BCP 47 tag: "pt_PT.UTF-8"
// gives "pt-PT", "sr_RS@latin" "sr-Latn-RS", "ca_ES@valencia" "ca-ES-valencia". None for "C",
// "POSIX", their variants and names that are not locale names.
std::optional<std::string> bcp47_from_locale(std::string_view locale);

// The user's language from the environment (`getenv`): the messages locale (LC_ALL, LC_MESSAGES,
// LANG, the first that is set and not empty); when it is a real locale, the first usable entry of
// LANGUAGE (a colon-separated list) comes first, as gettext has it. None when nothing gives a tag.
// The longest tag these rules make has 21 characters, within the engine's 32.
std::optional<std::string> user_language(const std::function<const char*(const char*)>& getenv);

}  // namespace uvanto::os
