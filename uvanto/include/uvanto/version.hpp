// The platform's own version, which pages read as `uvanto_version` (the application's is in its
// package details).
#pragma once

namespace uvanto {

inline constexpr const char* kUvantoVersion = "0.1.0";

}  // namespace uvanto
