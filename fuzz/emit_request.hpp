// The call request a page sends for `emit`, as the host's scheme handler hands it over: the targets
// differ only in the body they put into it.
#pragma once

#include <string>

#include "ipc/page_request.hpp"

inline uvanto::ipc::PageRequest emit_request(const unsigned char* body, std::size_t size) {
  uvanto::ipc::PageRequest request;
  request.method = "POST";
  request.uri = "ipc://localhost/plugin%3Aevent%7Cemit";
  request.headers = {{"Content-Type", "application/json"},
                     {"Uvanto-Invoke-Key", "key"},
                     {"Origin", "tavolix://localhost"},
                     {"Uvanto-Callback", "1"},
                     {"Uvanto-Error", "2"}};
  request.body.assign(body, body + size);
  return request;
}
