// Texts from the configuration as C++ source.
#pragma once

#include <string>
#include <string_view>

namespace ctxgen {

// A string literal holding exactly `text`'s bytes: printable ASCII stays as it is (with '"' and
// '\' escaped), every other byte becomes a three-digit octal escape, so that no byte can run into
// its neighbour or end the line. '?' is escaped too, so that no "??" sequence appears.
std::string cpp_literal(std::string_view text);

// The same as a std::string_view literal ("..."sv), which keeps a NUL byte inside the text.
std::string cpp_view_literal(std::string_view text);

}  // namespace ctxgen
