// The page scripts of ipc/js as text, embedded at build time (ipc/js/embed_scripts.cmake). Each is
// one function expression; the composer (ipc/scripts.hpp) calls it with its values.
#pragma once
#include <string_view>

namespace uvanto::ipc::js {

extern const std::string_view host;       // () the marker global and the host page object
extern const std::string_view transport;  // (invokeKey, osName, channelFetchCommand)
extern const std::string_view metadata;   // (label)
extern const std::string_view ipc;        // () the plain-pattern dispatch function
extern const std::string_view core;       // () callbacks, invoke, event dispatch, services

}  // namespace uvanto::ipc::js
