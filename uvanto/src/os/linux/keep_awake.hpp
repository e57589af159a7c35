// The D-Bus form of the keep-awake request, with the buses named explicitly so tests can point it
// at private buses.
#pragma once

#include <string>

#include "uvanto/keep_awake.hpp"

namespace uvanto::os {

struct KeepAwakeBuses {
  // D-Bus addresses; empty means the user's session bus and the system bus.
  std::string session_address;
  std::string system_address;
};

inline constexpr int kKeepAwakeCallTimeoutMs = 5000;

Result<KeepAwakeHandle> request_keep_awake_on(const KeepAwakeBuses& buses, const KeepAwakeOptions& options);

}  // namespace uvanto::os
