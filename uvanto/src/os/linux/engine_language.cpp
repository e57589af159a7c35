/*
 * Converts POSIX locale names to BCP 47 tags and chooses the user's tag from the environment.
 * user_language first has bcp47_from_locale judge the messages locale, and only when that gives a
 * tag do the entries of LANGUAGE get their turn through the same function. No state is kept, and a
 * name that does not fit yields nullopt.
 */
#include "os/linux/engine_language.hpp"

#include <array>
#include <utility>

namespace uvanto::os {

namespace {

bool all_of(std::string_view text, bool (*test)(char)) {
  for (char c : text) {
    if (!test(c)) return false;
  }
  return true;
}

// These four handle ASCII only and do not depend on the process's C locale, as isalpha and tolower
// would.
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The locale modifiers that name a script or a variant; the rest (euro, ...) say nothing a tag holds.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kScripts = {{
    {"latin", "Latn"},
    {"cyrillic", "Cyrl"},
    {"devanagari", "Deva"},
    {"arabic", "Arab"},
}};
constexpr std::array<std::string_view, 1> kVariants = {"valencia"};

bool is_c_locale(std::string_view locale) {
  return locale == "C" || locale == "POSIX" || locale.substr(0, 2) == "C." || locale.substr(0, 2) == "C@";
}

}  // namespace

std::optional<std::string> bcp47_from_locale(std::string_view locale) {
  if (locale.empty() || is_c_locale(locale)) return std::nullopt;
  std::string_view modifier;
  // The modifier is cut off before the codeset because it comes after it: "sr_RS.UTF-8@latin"
  // gives "latin" and then "sr_RS". Cutting at the dot first would lose it.
  if (auto at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  if (auto dot = locale.find('.'); dot != std::string_view::npos) locale = locale.substr(0, dot);
  std::string_view language = locale;
  std::string_view territory;
  bool has_territory = false;
  if (auto underscore = locale.find('_'); underscore != std::string_view::npos) {
    language = locale.substr(0, underscore);
    territory = locale.substr(underscore + 1);
    has_territory = true;
  }
  if (language.size() < 2 || language.size() > 3 || !all_of(language, ascii_letter)) return std::nullopt;
  bool region_letters = territory.size() == 2 && all_of(territory, ascii_letter);
  bool region_digits = territory.size() == 3 && all_of(territory, ascii_digit);
  // The flag tells "pt", which is accepted, from "pt_", whose empty territory is refused. Three
  // digits are a region too: "es_419" gives "es-419".
  if (has_territory && !region_letters && !region_digits) return std::nullopt;

  std::string tag;
  for (char c : language) tag += lower(c);
  // BCP 47 wants the script before the region and variants after it, hence two separate passes:
  // "uz_UZ@cyrillic" becomes "uz-Cyrl-UZ".
  for (const auto& [name, script] : kScripts) {
    if (modifier == name) {
      tag += '-';
      tag += script;
    }
  }
  if (has_territory) {
    tag += '-';
    for (char c : territory) tag += upper(c);
  }
  for (std::string_view variant : kVariants) {
    if (modifier == variant) {
      tag += '-';
      tag += variant;
    }
  }
  return tag;
}

std::optional<std::string> user_language(const std::function<const char*(const char*)>& getenv) {
  std::string_view locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  auto own = bcp47_from_locale(locale);
  if (!own) return std::nullopt;  // gettext ignores LANGUAGE under the C locale
  if (const char* list = getenv("LANGUAGE"); list != nullptr) {
    std::string_view rest = list;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      // Entries that give no tag, empty ones included, are passed over: "C::pt_BR:en" answers
      // "pt-BR".
      if (auto tag = bcp47_from_locale(entry)) return tag;
    }
  }
  return own;
}

}  // namespace uvanto::os
