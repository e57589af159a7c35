// A page's call request on the call scheme as the backend read it, and the answer the backend writes
// back. Both are plain data, so the handling steps can be tested without an engine.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace uvanto::ipc {

struct PageRequest {
  std::string method;  // "POST", "OPTIONS", ...
  std::string uri;     // the whole call address, e.g. "ipc://localhost/plugin%3Awindow%7Cclose"
  std::vector<std::pair<std::string, std::string>> headers;  // as sent; names in any case
  std::vector<std::uint8_t> body;
};

struct PageAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

}  // namespace uvanto::ipc
