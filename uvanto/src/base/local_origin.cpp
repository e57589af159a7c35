#include "uvanto/local_origin.hpp"

namespace uvanto {

bool is_local_origin(std::string_view address) {
  // Exact prefix, then end, "/", "?" or "#": "tavolix://localhost.evil" or a port or user
  // information must not pass as local.
  if (address.substr(0, kLocalOrigin.size()) != kLocalOrigin) return false;
  if (address.size() == kLocalOrigin.size()) return true;
  char next = address[kLocalOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace uvanto
