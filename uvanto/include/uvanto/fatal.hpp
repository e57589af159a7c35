// The platform's fatal stop: the message on standard error and exit code 101, with no exit event.
#pragma once

#include <string_view>

namespace uvanto {

inline constexpr int kFatalExitCode = 101;

[[noreturn]] void fatal(std::string_view message);

}  // namespace uvanto
