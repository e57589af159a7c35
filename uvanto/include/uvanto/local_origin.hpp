// The local page origin: where the platform serves the embedded pages. On Linux it is a custom URI
// scheme; the page server and the page bridge both decide "is this caller local?" here, so the two
// can never disagree.
#pragma once

#include <string_view>

namespace uvanto {

inline constexpr std::string_view kLocalScheme = "tavolix";
inline constexpr std::string_view kLocalHost = "localhost";
inline constexpr std::string_view kLocalOrigin = "tavolix://localhost";
// Address of page-to-host calls: ipc://localhost/<command>.
inline constexpr std::string_view kIpcScheme = "ipc";

// True when `address` (an Origin header value or a document URL) is the local page origin:
// scheme and host equal, with nothing else before the path.
bool is_local_origin(std::string_view address);

}  // namespace uvanto
