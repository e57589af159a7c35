// The text that every top-level document of a window runs before its own scripts: the bridge's
// scripts with this run's and this window's values written in, then the services' scripts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace uvanto::ipc {

// This build's operating-system name as the pages read it.
inline constexpr std::string_view kOsName = "linux";

struct PageScriptValues {
  std::string invoke_key;
  std::string window_label;
};

// In this order: the marker global and the host page object; the transport (invoke key, OS name and
// the channel-fetch operation written in); the window metadata; the plain-pattern dispatch function;
// callbacks, invoke and event dispatch; then `service_scripts` as given (registration order).
std::string compose_page_script(const PageScriptValues& values, const std::vector<std::string>& service_scripts);

// `value` as a JavaScript expression: JSON text, with every character outside ASCII escaped and
// ill-formed UTF-8 replaced, so it reads the same whatever the page's text encoding.
std::string js_literal(const nlohmann::json& value);

}  // namespace uvanto::ipc
