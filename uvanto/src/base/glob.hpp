// Glob patterns over window and webview labels.
//
// Syntax: "?" is one character, "*" any run of characters (none included), "**" the same but only
// as a whole path component, "[...]" one character of a set with "a-z" ranges, "[!...]" one
// character outside a set. Matching is case-sensitive, covers the whole label, lets "*" and "?"
// match "/" and "\" too, and treats a leading "." as an ordinary character.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uvanto/result.hpp"

namespace uvanto::glob {

class Pattern {
 public:
  // Refuses "***" and longer runs of stars, a "**" that is not a whole component, and an
  // unclosed or empty "[".
  static Result<Pattern> compile(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

  struct CharSpec {
    char32_t first;
    char32_t last;
  };
  struct Token {
    enum class Kind : std::uint8_t { Char, AnyChar, AnySequence, AnyRecursiveSequence, AnyWithin, AnyExcept };
    Kind kind;
    char32_t ch = 0;
    std::vector<CharSpec> specs;
  };

 private:
  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace uvanto::glob
