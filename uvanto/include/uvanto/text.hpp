// Text helpers over UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace uvanto::text {

// Full Unicode lower-casing of a UTF-8 text (special cases such as final sigma and dotted capital I
// included). Bytes that are not valid UTF-8 are lower-cased as ASCII and otherwise kept.
std::string to_lower(std::string_view text);

}  // namespace uvanto::text
