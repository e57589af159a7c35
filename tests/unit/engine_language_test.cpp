// The engine's language: POSIX locale names as BCP 47 tags, and which variable decides.
#include "os/linux/engine_language.hpp"

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using uvanto::os::bcp47_from_locale;
using uvanto::os::user_language;

TEST(EngineLanguage, LocaleNamesAsTags) {
  struct Case {
    const char* locale;
    std::optional<std::string> tag;
  };
  // The codeset after the dot is dropped and letter case is normalised. A script goes between
  // language and region, a variant at the end: "sr_RS.UTF-8@cyrillic" gives sr, Cyrl, RS, and
  // "ca_ES@valencia" gives ca, ES, valencia. A region is two letters or three digits, so "pt_12"
  // and "pt_PTX" fail. A bad part rejects the whole name; "pt_" does not fall back to "pt".
  const Case cases[] = {
      {"pt_PT.UTF-8", "pt-PT"},
      {"pt_BR", "pt-BR"},
      {"pt", "pt"},
      {"en_US.ISO-8859-1", "en-US"},
      {"de_DE@euro", "de-DE"},
      {"de_DE.UTF-8@euro", "de-DE"},
      {"sr_RS@latin", "sr-Latn-RS"},
      {"sr_RS.UTF-8@cyrillic", "sr-Cyrl-RS"},
      {"ca_ES@valencia", "ca-ES-valencia"},
      {"ast_ES.UTF-8", "ast-ES"},
      {"es_419", "es-419"},
      {"PT_pt", "pt-PT"},
      {"aa_ER@saaho", "aa-ER"},  // a modifier that names no script or variant is dropped
      // Not languages.
      {"", std::nullopt},
      {"C", std::nullopt},
      {"POSIX", std::nullopt},
      {"C.UTF-8", std::nullopt},
      {"C@euro", std::nullopt},
      {"x", std::nullopt},
      {"english_US", std::nullopt},
      {"12_PT", std::nullopt},
      {"pt_PTX", std::nullopt},
      {"pt_P", std::nullopt},
      {"pt_12", std::nullopt},
      {"pt_", std::nullopt},
      {"_PT", std::nullopt},
      {"../../etc/passwd", std::nullopt},
      {"pt_PT\"<script>", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bcp47_from_locale(c.locale), c.tag) << '"' << c.locale << '"';
  }
}

TEST(EngineLanguage, VariablesAsGettextReadsThem) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Env env;
    std::optional<std::string> tag;
  };
  // LC_ALL, LC_MESSAGES and LANG are tried in that order, skipping empty ones, to find the locale.
  // LANGUAGE counts only if that locale is a real one. Its list is then read from the left:
  // "::C:bogus!:de" has two empty entries, C and an invalid name before "de" is taken. If nothing
  // in it is usable, the locale itself decides.
  const Case cases[] = {
      {"nothing set", {}, std::nullopt},
      {"LANG", {{"LANG", "pt_PT.UTF-8"}}, "pt-PT"},
      {"LC_MESSAGES over LANG", {{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "pt_PT.UTF-8"}}, "pt-PT"},
      {"LC_ALL over both", {{"LANG", "en_US"}, {"LC_MESSAGES", "de_DE"}, {"LC_ALL", "pt_BR"}}, "pt-BR"},
      {"an empty variable is unset", {{"LANG", "pt_PT"}, {"LC_ALL", ""}}, "pt-PT"},
      {"LANGUAGE first under a real locale", {{"LANG", "en_US"}, {"LANGUAGE", "pt_PT:en"}}, "pt-PT"},
      {"LANGUAGE's first usable entry", {{"LANG", "en_US"}, {"LANGUAGE", "::C:bogus!:de"}}, "de"},
      {"LANGUAGE with nothing usable", {{"LANG", "en_US"}, {"LANGUAGE", "C:"}}, "en-US"},
      {"LANGUAGE ignored under C", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "pt_PT"}}, std::nullopt},
      {"LANGUAGE alone", {{"LANGUAGE", "pt_PT"}}, std::nullopt},
      {"odd LANG", {{"LANG", "!!!"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Stands in for the system's getenv, so the tests neither read nor change the real
    // environment. Like the real one it returns null for an unset name; the pointer stays valid
    // because the case owns the string.
    auto getenv = [&](const char* name) -> const char* {
      auto found = c.env.find(name);
      return found == c.env.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(user_language(getenv), c.tag) << c.name;
  }
}

}  // namespace
