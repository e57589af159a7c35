// The user's data and configuration folders from the XDG variables and HOME.
#include "os/known_folders.hpp"

#include <stdlib.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// Sets or clears the three variables for one case and restores the process's own afterwards.
class Environment {
 public:
  // Each value is copied into a std::string at once, because the pointer from getenv may not
  // outlive a later setenv. A variable that is unset keeps nullopt, so the destructor removes it
  // again instead of leaving it empty.
  Environment() {
    for (auto& [name, saved] : saved_) {
      if (const char* value = getenv(name)) saved = value;
    }
  }
  ~Environment() {
    for (const auto& [name, saved] : saved_) put(name, saved);
  }
  // nullopt removes the variable, while "" leaves it set but empty. The table has separate rows
  // for the two.
  static void put(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  std::pair<const char*, std::optional<std::string>> saved_[3] = {
      {"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}};
};

struct Case {
  const char* name;
  std::optional<std::string> home;
  std::optional<std::string> xdg;
  std::optional<std::string> expected;  // nullopt: no folder; "~" stands for HOME + the default
};

TEST(KnownFolders, XdgVariableWhenAbsoluteElseHomeElseNone) {
  const Environment restore;
  const Case cases[] = {
      {"absolute XDG variable wins over HOME", "/home/ana", "/data/xdg", "/data/xdg"},
      {"XDG variable without HOME", std::nullopt, "/data/xdg", "/data/xdg"},
      {"relative XDG variable is ignored", "/home/ana", "rel/xdg", "~"},
      {"empty XDG variable is ignored", "/home/ana", "", "~"},
      {"unset XDG variable", "/home/ana", std::nullopt, "~"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"empty HOME", "", std::nullopt, std::nullopt},
      {"relative HOME", "ana", "relative", std::nullopt},
  };
  struct Kind {
    const char* variable;
    const char* default_under_home;
    std::optional<std::filesystem::path> (*resolve)();
  };
  const Kind kinds[] = {{"XDG_DATA_HOME", ".local/share", &uvanto::os::local_data_dir},
                        {"XDG_CONFIG_HOME", ".config", &uvanto::os::config_dir}};
  for (const auto& kind : kinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind.variable) + ": " + c.name);
      Environment::put("HOME", c.home);
      // Both XDG variables are cleared before the one under test is set, so a resolver that read
      // the wrong one would find nothing there, not a value from an earlier round.
      Environment::put("XDG_DATA_HOME", std::nullopt);
      Environment::put("XDG_CONFIG_HOME", std::nullopt);
      Environment::put(kind.variable, c.xdg);
      const auto dir = kind.resolve();
      if (!c.expected) {
        // The message dereferences dir only when the check fails, which is exactly when dir has a
        // value.
        EXPECT_FALSE(dir.has_value()) << *dir;
        continue;
      }
      ASSERT_TRUE(dir.has_value());
      // With HOME at /home/ana, "~" becomes /home/ana/.local/share for the data folder and
      // /home/ana/.config for the configuration folder. A row that expects "~" must give a HOME,
      // since *c.home is read without a check.
      const std::filesystem::path expected = *c.expected == "~"
                                                 ? std::filesystem::path(*c.home) / kind.default_under_home
                                                 : std::filesystem::path(*c.expected);
      EXPECT_EQ(*dir, expected);
    }
  }
}

}  // namespace
