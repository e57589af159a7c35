/*
 * Escapes byte by byte, so the result does not depend on the text's encoding.
 */
#include "cpp_literal.hpp"

namespace ctxgen {

std::string cpp_literal(std::string_view text) {
  static constexpr char kDigits[] = "01234567";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      out += '\\';
      // Three bits per digit, highest first: a line feed (10) gives \012, '?' (63) gives \077.
      out += kDigits[(c >> 6) & 7];
      out += kDigits[(c >> 3) & 7];
      out += kDigits[c & 7];
    }
  }
  out += '"';
  return out;
}

std::string cpp_view_literal(std::string_view text) { return cpp_literal(text) + "sv"; }

}  // namespace ctxgen
