// The user's data and configuration folders. On Windows these are the known folders LocalAppData
// and RoamingAppData; here they follow the XDG base-directory rules.
#pragma once

#include <filesystem>
#include <optional>

namespace uvanto::os {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; nullopt when neither gives
// an absolute folder.
std::optional<std::filesystem::path> local_data_dir();

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config; nullopt when neither gives an
// absolute folder.
std::optional<std::filesystem::path> config_dir();

}  // namespace uvanto::os
