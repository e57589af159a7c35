#include "ipc/scripts.hpp"

#include "ipc/js_sources.hpp"
#include "uvanto/permissions.hpp"

namespace uvanto::ipc {

namespace {

// Each embedded script is a function expression; it runs once, called with its values.
void append_call(std::string& out, std::string_view script, const std::vector<nlohmann::json>& arguments) {
  out.append(script);
  out.push_back('(');
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i != 0) out.append(", ");
    out.append(js_literal(arguments[i]));
  }
  out.append(");\n");
}

}  // namespace

std::string js_literal(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string compose_page_script(const PageScriptValues& values, const std::vector<std::string>& service_scripts) {
  std::string out;
  append_call(out, js::host, {});
  append_call(out, js::transport,
              {values.invoke_key, std::string(kOsName), std::string(kChannelFetchCommand)});
  append_call(out, js::metadata, {values.window_label});
  append_call(out, js::ipc, {});
  append_call(out, js::core, {});
  for (const auto& script : service_scripts) {
    if (script.empty()) continue;
    out.append(script);
    // A service script that ends without a line break or a semicolon must not run into the next.
    out.append("\n;\n");
  }
  return out;
}

}  // namespace uvanto::ipc
