/*
 * Parses version text into a SemVer, writes it back and orders two versions by precedence.
 * SemVer::parse keeps one shrinking view of the text: parse_number takes each number off its
 * front, then the optional pre-release and build parts go to parse_identifiers. The first failure
 * returns an Error that quotes the whole input, so no partly filled version gets out. Numeric
 * identifiers stay text without leading zeros, and compare_precedence relies on that to compare
 * them at lengths beyond 64 bits.
 */
#include <algorithm>
#include <charconv>

#include "uvanto/semver.hpp"

namespace uvanto {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// Empty text is not a number, though the loop alone would let it through.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return !s.empty();
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Reads one of the three numbers; `rest` moves past it.
Result<std::uint64_t> parse_number(std::string_view& rest, const char* what, std::string_view whole) {
  std::size_t n = 0;
  while (n < rest.size() && is_digit(rest[n])) ++n;
  if (n == 0) {
    if (rest.empty()) return Error{"unexpected end of input while parsing " + std::string(what) + " in " + quoted(whole)};
    return Error{"unexpected character " + quoted(rest.substr(0, 1)) + " while parsing " + what + " in " +
                 quoted(whole)};
  }
  // A lone 0 is fine, but 01 is refused, so each number has one spelling.
  if (n > 1 && rest[0] == '0') {
    return Error{std::string("invalid leading zero in ") + what + " in " + quoted(whole)};
  }
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + n, value);
  // The range holds nothing but digits, so conversion can fail only by overflow:
  // 18446744073709551615 passes and 18446744073709551616 does not.
  if (ec != std::errc() || ptr != rest.data() + n) {
    return Error{std::string("value of ") + what + " exceeds the 64-bit range in " + quoted(whole)};
  }
  rest.remove_prefix(n);
  return value;
}

// Splits a pre-release or build part into identifiers and checks each.
Result<std::vector<SemVerIdentifier>> parse_identifiers(std::string_view part, bool pre_release,
                                                        std::string_view whole) {
  const char* what = pre_release ? "pre-release identifier" : "build metadata";
  std::vector<SemVerIdentifier> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = part.find('.', start);
    std::string_view ident = part.substr(start, dot == std::string_view::npos ? part.npos : dot - start);
    // An empty part, a doubled dot and a trailing dot all end here: for "a." start equals the
    // size, and substr gives an empty view instead of throwing.
    if (ident.empty()) return Error{std::string("empty ") + what + " in " + quoted(whole)};
    for (char c : ident) {
      if (!is_ident_char(c)) {
        return Error{"unexpected character " + quoted(std::string_view(&c, 1)) + " in " + what + " in " +
                     quoted(whole)};
      }
    }
    // Pre-release 01 is refused, while 0, 0a and build metadata such as 001 pass. compare_numeric
    // depends on this check.
    if (pre_release && ident.size() > 1 && ident[0] == '0' && all_digits(ident)) {
      return Error{"invalid leading zero in pre-release identifier in " + quoted(whole)};
    }
    out.push_back(SemVerIdentifier{std::string(ident)});
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::string join(const std::vector<SemVerIdentifier>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '.';
    out += parts[i].text;
  }
  return out;
}

// Numeric identifiers compare by value; they may be longer than 64 bits, so compare by length first
// (no leading zeros are allowed, so the longer one is larger).
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  // At equal length the byte order of the digits is their numeric order.
  return a.compare(b) <=> 0;
}

}  // namespace

bool SemVerIdentifier::is_numeric() const { return all_digits(text); }

Result<SemVer> SemVer::parse(std::string_view text) {
  if (text.empty()) return Error{"empty string, expected a semantic version"};
  std::string_view rest = text;
  SemVer v;
  const char* names[3] = {"major version number", "minor version number", "patch version number"};
  std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto number = parse_number(rest, names[i], text);
    if (!number) return number.error();
    *fields[i] = *number;
    if (i < 2) {
      if (rest.empty() || rest[0] != '.') {
        if (rest.empty()) return Error{"unexpected end of input after " + std::string(names[i]) + " in " + quoted(text)};
        return Error{"unexpected character " + quoted(rest.substr(0, 1)) + " after " + names[i] + " in " +
                     quoted(text)};
      }
      rest.remove_prefix(1);
    }
  }
  if (!rest.empty() && rest[0] == '-') {
    rest.remove_prefix(1);
    // The first '+' ends the pre-release, and further hyphens belong to it: 1.0.0-a-b+c gives a-b
    // and c. With no '+', end is npos and the view takes all of rest.
    std::size_t end = rest.find('+');
    auto pre = parse_identifiers(rest.substr(0, end), true, text);
    if (!pre) return pre.error();
    v.pre_release = std::move(*pre);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  if (!rest.empty() && rest[0] == '+') {
    rest.remove_prefix(1);
    // Build metadata runs to the end of the text, so a second '+' reaches the character check and
    // is refused.
    auto build = parse_identifiers(rest, false, text);
    if (!build) return build.error();
    v.build = std::move(*build);
    rest = {};
  }
  // Only text directly after the patch number can be left here, as in 1.2.3.4.
  if (!rest.empty()) {
    return Error{"unexpected character " + quoted(rest.substr(0, 1)) + " after patch version number in " +
                 quoted(text)};
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + join(pre_release);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

// Build metadata is left out, so 1.0.0+a and 1.0.0+b compare equal although their texts differ.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release outranks every pre-release of the same numbers.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return b.pre_release.size() == 0 && a.pre_release.size() == 0 ? std::strong_ordering::equal
           : a.pre_release.empty()                                 ? std::strong_ordering::greater
                                                                   : std::strong_ordering::less;
  }
  const std::size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
  // The first differing pair decides: 1.0.0-alpha.2 is below 1.0.0-alpha.10, because 2 and 10
  // compare as numbers.
  for (std::size_t i = 0; i < shared; ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    const bool xn = x.is_numeric();
    const bool yn = y.is_numeric();
    std::strong_ordering c = std::strong_ordering::equal;
    if (xn && yn) {
      c = compare_numeric(x.text, y.text);
    } else if (xn != yn) {
      // A numeric identifier ranks below one with a letter or hyphen, so 1.0.0-1 is below 1.0.0-a.
      c = xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = x.text.compare(y.text) <=> 0;
    }
    if (c != 0) return c;
  }
  // With all shared identifiers equal, the longer list wins: 1.0.0-alpha is below 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace uvanto
