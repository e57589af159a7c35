#include "base/glob.hpp"

#include <cstddef>
#include <vector>

#include "base/utf8.hpp"

namespace uvanto::glob {

namespace {

// Reads one character of UTF-8. A byte that does not start a well-formed sequence stands for
// itself (mapped into U+DC80..U+DCFF, which valid text never holds), so any text can be matched.
char32_t next_char(std::string_view s, std::size_t& pos) {
  const char32_t raw = 0xDC00 + static_cast<unsigned char>(s[pos]);
  return utf8::decode_one(s, pos).value_or(raw);
}

std::vector<char32_t> chars_of(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) out.push_back(next_char(s, pos));
  return out;
}

// Labels come from a Windows program, where both slashes separate path components.
bool is_separator(char32_t c) { return c == '/' || c == '\\'; }

std::vector<Pattern::CharSpec> parse_specs(const std::vector<char32_t>& c, std::size_t from, std::size_t to) {
  std::vector<Pattern::CharSpec> specs;
  std::size_t i = from;
  while (i < to) {
    if (i + 3 <= to && c[i + 1] == '-') {
      specs.push_back({c[i], c[i + 2]});
      i += 3;
    } else {
      specs.push_back({c[i], c[i]});
      i += 1;
    }
  }
  return specs;
}

bool in_specs(const std::vector<Pattern::CharSpec>& specs, char32_t c) {
  for (const auto& s : specs) {
    if (s.first <= c && c <= s.last) return true;
  }
  return false;
}

enum class Outcome { Match, SubPatternDoesNotMatch, EntirePatternDoesNotMatch };

Outcome match_from(const std::vector<Pattern::Token>& tokens, std::size_t ti, std::string_view label,
                   std::size_t pos, bool follows_separator) {
  using Kind = Pattern::Token::Kind;
  for (; ti < tokens.size(); ++ti) {
    const Pattern::Token& token = tokens[ti];
    if (token.kind == Kind::AnySequence || token.kind == Kind::AnyRecursiveSequence) {
      Outcome r = match_from(tokens, ti + 1, label, pos, follows_separator);
      if (r != Outcome::SubPatternDoesNotMatch) return r;
      while (pos < label.size()) {
        const char32_t c = next_char(label, pos);
        follows_separator = is_separator(c);
        // "**" only resumes the rest of the pattern at the start of a path component.
        if (token.kind == Kind::AnyRecursiveSequence && !follows_separator) continue;
        r = match_from(tokens, ti + 1, label, pos, follows_separator);
        if (r != Outcome::SubPatternDoesNotMatch) return r;
      }
      // The star has taken the whole label; the rest of the pattern must match nothing. When it
      // cannot, no earlier star can help either: that answer ends the whole match.
      continue;
    }
    if (pos >= label.size()) return Outcome::EntirePatternDoesNotMatch;
    const char32_t c = next_char(label, pos);
    bool ok = false;
    switch (token.kind) {
      case Kind::AnyChar: ok = true; break;
      case Kind::AnyWithin: ok = in_specs(token.specs, c); break;
      case Kind::AnyExcept: ok = !in_specs(token.specs, c); break;
      case Kind::Char: ok = token.ch == c; break;
      default: break;
    }
    if (!ok) return Outcome::SubPatternDoesNotMatch;
    follows_separator = is_separator(c);
  }
  return pos == label.size() ? Outcome::Match : Outcome::SubPatternDoesNotMatch;
}

}  // namespace

Result<Pattern> Pattern::compile(std::string_view text) {
  const std::vector<char32_t> c = chars_of(text);
  std::vector<Token> tokens;
  std::size_t i = 0;
  const auto refuse = [&](const char* reason) {
    return Error{"invalid glob \"" + std::string(text) + "\": " + reason};
  };
  while (i < c.size()) {
    switch (c[i]) {
      case '?':
        tokens.push_back(Token{Token::Kind::AnyChar, 0, {}});
        ++i;
        break;
      case '*': {
        const std::size_t start = i;
        while (i < c.size() && c[i] == '*') ++i;
        const std::size_t count = i - start;
        if (count > 2) return refuse("wildcards are either \"*\" or \"**\"");
        if (count == 2) {
          const bool starts_component = start == 0 || is_separator(c[start - 1]);
          if (!starts_component) return refuse("\"**\" must be a whole path component");
          if (i < c.size() && is_separator(c[i])) {
            ++i;  // the separator after "**" belongs to it
          } else if (i != c.size()) {
            return refuse("\"**\" must be a whole path component");
          }
          if (tokens.empty() || tokens.back().kind != Token::Kind::AnyRecursiveSequence) {
            tokens.push_back(Token{Token::Kind::AnyRecursiveSequence, 0, {}});
          }
        } else {
          tokens.push_back(Token{Token::Kind::AnySequence, 0, {}});
        }
        break;
      }
      case '[': {
        // A "]" right after "[" or "[!" belongs to the set.
        if (i + 4 <= c.size() && c[i + 1] == '!') {
          std::size_t j = i + 3;
          while (j < c.size() && c[j] != ']') ++j;
          if (j < c.size()) {
            tokens.push_back(Token{Token::Kind::AnyExcept, 0, parse_specs(c, i + 2, j)});
            i = j + 1;
            break;
          }
        } else if (i + 3 <= c.size() && c[i + 1] != '!') {
          std::size_t j = i + 2;
          while (j < c.size() && c[j] != ']') ++j;
          if (j < c.size()) {
            tokens.push_back(Token{Token::Kind::AnyWithin, 0, parse_specs(c, i + 1, j)});
            i = j + 1;
            break;
          }
        }
        return refuse("unclosed or empty \"[\"");
      }
      default:
        tokens.push_back(Token{Token::Kind::Char, c[i], {}});
        ++i;
        break;
    }
  }
  Pattern p;
  p.text_ = std::string(text);
  p.tokens_ = std::move(tokens);
  return p;
}

bool Pattern::matches(std::string_view label) const {
  return match_from(tokens_, 0, label, 0, true) == Outcome::Match;
}

}  // namespace uvanto::glob
