// The user's data and configuration folders. On Windows these are the known folders LocalAppData
// and RoamingAppData; here they follow the XDG base-directory rules.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace uvanto::os {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; nullopt when neither gives
// an absolute folder.
std::optional<std::filesystem::path> local_data_dir();

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config; nullopt when neither gives an
// absolute folder.
std::optional<std::filesystem::path> config_dir();

// $XDG_CACHE_HOME when absolute, else $HOME/.cache.
std::optional<std::filesystem::path> cache_dir();
// $HOME when absolute.
std::optional<std::filesystem::path> home_dir();
// $XDG_RUNTIME_DIR when absolute; nothing otherwise (it has no fallback).
std::optional<std::filesystem::path> runtime_dir();
// $TMPDIR when absolute, else /tmp.
std::filesystem::path temp_dir();
// $XDG_BIN_HOME when absolute, else $HOME/.local/bin.
std::optional<std::filesystem::path> executable_dir();
// A user folder that xdg-user-dirs names in $XDG_CONFIG_HOME/user-dirs.dirs under `key`
// ("XDG_DESKTOP_DIR", "XDG_MUSIC_DIR", ...): "$HOME/..." or an absolute path; nothing when the file
// does not name it.
std::optional<std::filesystem::path> user_dir(std::string_view key);
// The folder of the running program's installed resources: the lib/<product name> folder beside the
// folder of its executable (/usr/lib/Tavolix for /usr/bin/tavolix-desktop).
std::optional<std::filesystem::path> resource_dir(std::string_view product_name);

}  // namespace uvanto::os
