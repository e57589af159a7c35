// Host parsing and serialising: domains (through libidn2), IPv4 in all its number forms, IPv6 with
// compression, and opaque hosts of non-special URLs.
#include <idn2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.hpp"
#include "base/url_internal.hpp"
#include "base/utf8.hpp"

namespace uvanto::url {
namespace detail {
namespace {

bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Numbers beyond this are out of range for every position, so parsing stops growing them here
// instead of overflowing on hostile input such as a thousand digits.
constexpr std::uint64_t kIpv4Cap = std::uint64_t{1} << 40;

struct Ipv4Number {
  std::uint64_t value;
  bool non_decimal;
};

std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  bool flagged = false;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    flagged = true;
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    flagged = true;
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return Ipv4Number{0, true};
  std::uint64_t value = 0;
  for (char ch : input) {
    unsigned digit;
    if (ch >= '0' && ch <= '9') {
      digit = static_cast<unsigned>(ch - '0');
    } else if (radix == 16 && ch >= 'a' && ch <= 'f') {
      digit = static_cast<unsigned>(ch - 'a' + 10);
    } else if (radix == 16 && ch >= 'A' && ch <= 'F') {
      digit = static_cast<unsigned>(ch - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    if (value < kIpv4Cap) value = value * radix + digit;
  }
  return Ipv4Number{value, flagged};
}

// Splits on '.', keeping empty pieces.
template <class F>
void for_each_dot_part(std::string_view input, F&& f) {
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      f(input.substr(start));
      return;
    }
    f(input.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::size_t dot = input.rfind('.');
  std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char ch : last) {
    if (ch < '0' || ch > '9') {
      all_digits = false;
      break;
    }
  }
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  bool failed = false;
  if (input.size() > 1 && input.back() == '.') input.remove_suffix(1);
  for_each_dot_part(input, [&](std::string_view part) {
    if (failed) return;
    if (count == 4) {
      failed = true;
      return;
    }
    auto n = parse_ipv4_number(part);
    if (!n) {
      failed = true;
      return;
    }
    numbers[count++] = n->value;
  });
  if (failed || count == 0) return std::nullopt;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  out.reserve(15);
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && hex_value(at(p)) >= 0) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) < '0' || at(p) > '9') return std::nullopt;
        while (at(p) >= '0' && at(p) <= '9') {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[static_cast<std::size_t>(piece_index)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece_index)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece_index)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The longest run of two or more zero pieces (the first one on a tie) becomes "::".
  int longest_index = -1;
  int longest_size = 1;
  int found_index = -1;
  int found_size = 0;
  for (int i = 0; i < 8; ++i) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      found_index = -1;
      found_size = 0;
    } else {
      if (found_index == -1) found_index = i;
      ++found_size;
    }
  }
  const int compress = found_size > longest_size ? found_index : longest_index;

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    const unsigned piece = address[static_cast<std::size_t>(i)];
    if (ignore0 && piece == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (piece >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (char ch : input) {
    if (is_forbidden_host_byte(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  std::string out;
  out.reserve(input.size());
  for (char ch : input) append_percent_encoded(out, static_cast<unsigned char>(ch), kC0ControlSet);
  return out;
}

bool is_ascii(std::string_view s) {
  for (char ch : s) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

int idn2_ascii(std::string_view text, bool std3, std::string& result) {
  uint8_t* out = nullptr;
  int flags = IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT;
  if (std3) flags |= IDN2_USE_STD3_ASCII_RULES;
  const std::string terminated(text);
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(terminated.c_str()), &out, flags);
  if (rc == IDN2_OK) result.assign(reinterpret_cast<const char*>(out));
  idn2_free(out);
  return rc;
}

// libidn2 also enforces rules that this parser must not apply outside strict mode: hyphens at the
// start, end or third and fourth position of a label, and DNS length limits.
bool is_hyphen_or_length_error(int rc) {
  return rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND || rc == IDN2_TOO_BIG_LABEL ||
         rc == IDN2_TOO_BIG_DOMAIN;
}

// Decodes valid UTF-8 (the caller has checked it).
std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    out += cp;
    i += len;
  }
  return out;
}

// Punycode encoding of one label (the part after "xn--").
std::optional<std::string> punycode_encode(const std::u32string& input) {
  constexpr std::uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
  auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  auto adapt = [&](std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
      delta /= kBase - kTmin;
      k += kBase;
    }
    return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
  };
  std::string out;
  for (char32_t cp : input) {
    if (cp < 0x80) out += static_cast<char>(cp);
  }
  const auto basic = static_cast<std::uint32_t>(out.size());
  std::uint32_t handled = basic;
  if (basic > 0) out += '-';
  std::uint32_t n = 0x80, delta = 0, bias = 72;
  while (handled < input.size()) {
    std::uint32_t m = 0xFFFFFFFF;
    for (char32_t cp : input) {
      if (cp >= n && cp < m) m = cp;
    }
    const std::uint64_t step = std::uint64_t{m - n} * (handled + 1);
    if (step + delta > 0xFFFFFFFF) return std::nullopt;
    delta += static_cast<std::uint32_t>(step);
    n = m;
    for (char32_t cp : input) {
      if (cp < n && ++delta == 0) return std::nullopt;
      if (cp == n) {
        std::uint32_t q = delta;
        for (std::uint32_t k = kBase;; k += kBase) {
          const std::uint32_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
          if (q < t) break;
          out += digit(t + (q - t) % (kBase - t));
          q = (q - t) / (kBase - t);
        }
        out += digit(q);
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

// The mapped (Unicode) form of a run of non-ASCII text, as libidn2 maps and normalises it.
std::optional<std::string> mapped_run(std::string_view run) {
  std::string ascii;
  if (idn2_ascii(run, false, ascii) != IDN2_OK) return std::nullopt;
  if (ascii.find('.') != std::string::npos) return std::nullopt;
  if (ascii.rfind("xn--", 0) != 0) return ascii;
  char* unicode = nullptr;
  if (idn2_to_unicode_8z8z(ascii.c_str(), &unicode, 0) != IDN2_OK) {
    idn2_free(unicode);
    return std::nullopt;
  }
  std::string result(unicode);
  idn2_free(unicode);
  return result;
}

// One label whose hyphens or length libidn2 refuses: ASCII runs are taken as they are (lowercased)
// and only the runs between them go through the library, then the label is encoded here.
std::optional<std::string> label_without_hyphen_and_length_rules(std::string_view label) {
  // The encoder's work grows with length times distinct characters; no usable name comes near this,
  // and hostile input must not stall the parser.
  constexpr std::size_t kMaxLabelBytes = 4096;
  if (label.size() > kMaxLabelBytes) return std::nullopt;
  std::string mapped;
  std::size_t i = 0;
  while (i < label.size()) {
    const bool ascii = static_cast<unsigned char>(label[i]) < 0x80;
    std::size_t j = i;
    while (j < label.size() && (static_cast<unsigned char>(label[j]) < 0x80) == ascii) ++j;
    if (ascii) {
      mapped += ascii_lowercase(label.substr(i, j - i));
    } else {
      auto run = mapped_run(label.substr(i, j - i));
      if (!run) return std::nullopt;
      mapped += *run;
    }
    i = j;
  }
  if (is_ascii(mapped)) return mapped;
  auto encoded = punycode_encode(decode_utf8(mapped));
  if (!encoded) return std::nullopt;
  return "xn--" + *encoded;
}

// Hebrew, Arabic, Syriac, Thaana, NKo and the other right-to-left blocks, with their presentation
// forms and the supplementary right-to-left ranges.
bool has_right_to_left_script(std::string_view domain) {
  for (char32_t cp : decode_utf8(domain)) {
    if ((cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF) ||
        (cp >= 0x10800 && cp <= 0x10FFF) || (cp >= 0x1E800 && cp <= 0x1EFFF)) {
      return true;
    }
  }
  return false;
}

// Lengths of the separators that the mapping turns into '.', or 0.
std::size_t label_separator_at(std::string_view s, std::size_t i) {
  if (s[i] == '.') return 1;
  const std::string_view rest = s.substr(i);
  if (rest.rfind("\xE3\x80\x82", 0) == 0 || rest.rfind("\xEF\xBC\x8E", 0) == 0 ||
      rest.rfind("\xEF\xBD\xA1", 0) == 0) {
    return 3;
  }
  return 0;
}

// Unicode ToASCII by libidn2 (non-transitional TR46 mapping, NFC, bidi and joiner rules) for the
// whole name; only when the library objects to hyphens or lengths is the name redone label by label.
std::optional<std::string> idna_to_ascii(std::string_view domain, bool std3) {
  std::string result;
  const int rc = idn2_ascii(domain, std3, result);
  if (rc == IDN2_OK) return result;
  if (std3 || !is_hyphen_or_length_error(rc)) return std::nullopt;
  // Right-to-left text makes the bidi rules apply across all labels, which the library can only
  // judge on the whole name; such a name stays refused rather than half-checked.
  if (has_right_to_left_script(domain)) return std::nullopt;

  result.clear();
  std::size_t start = 0;
  for (std::size_t i = 0;; ) {
    const std::size_t sep = i < domain.size() ? label_separator_at(domain, i) : 0;
    if (i < domain.size() && sep == 0) {
      ++i;
      continue;
    }
    const std::string_view label = domain.substr(start, i - start);
    if (is_ascii(label) && label.substr(0, 4) != "xn--" && label.substr(0, 4) != "XN--") {
      result += ascii_lowercase(label);
    } else if (!label.empty()) {
      std::string one;
      const int label_rc = idn2_ascii(label, false, one);
      if (label_rc == IDN2_OK) {
        result += one;
      } else if (is_hyphen_or_length_error(label_rc) && !is_ascii(label)) {
        auto redone = label_without_hyphen_and_length_rules(label);
        if (!redone) return std::nullopt;
        result += *redone;
      } else if (is_hyphen_or_length_error(label_rc)) {
        result += ascii_lowercase(label);
      } else {
        return std::nullopt;
      }
    }
    if (i >= domain.size()) break;
    result += '.';
    i += sep;
    start = i;
  }
  return result;
}

// The checks that strict processing adds for labels: hyphen placement and DNS lengths.
bool passes_strict_label_rules(std::string_view ascii) {
  std::string_view domain = ascii;
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  if (domain.empty() || domain.size() > 253) return false;
  bool ok = true;
  for_each_dot_part(domain, [&](std::string_view label) {
    if (label.empty() || label.size() > 63) ok = false;
    if (!label.empty() && (label.front() == '-' || label.back() == '-')) ok = false;
    if (label.size() >= 4 && label[2] == '-' && label[3] == '-' &&
        !(label.substr(0, 2) == "xn")) {
      ok = false;
    }
    for (char ch : label) {
      const bool letter_digit_hyphen =
          (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-';
      if (!letter_digit_hyphen) ok = false;
    }
  });
  return ok;
}

}  // namespace

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && hex_value(static_cast<unsigned char>(input[i + 1])) >= 0 &&
        hex_value(static_cast<unsigned char>(input[i + 2])) >= 0) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(input[i + 2])));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

}  // namespace detail

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  using namespace detail;
  if (!utf8::is_valid(domain)) return std::nullopt;
  std::string result;
  if (be_strict) {
    // ASCII letters, digits and hyphens only, each label checked for hyphens and length.
    // Under these rules an ASCII character other than a letter, digit, hyphen or dot is an error
    // (libidn2 would quietly drop some of them).
    for (char ch : domain) {
      const auto b = static_cast<unsigned char>(ch);
      const bool allowed = b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                           (b >= '0' && b <= '9') || b == '-' || b == '.';
      if (!allowed) return std::nullopt;
    }
    auto ascii = idna_to_ascii(domain, true);
    if (!ascii) return std::nullopt;
    std::string lowered = ascii_lowercase(*ascii);
    if (!passes_strict_label_rules(lowered)) return std::nullopt;
    return lowered;
  }
  if (is_ascii(domain)) {
    // Plain ASCII stays as it is apart from case, whatever the IDNA rules think of its labels.
    result = ascii_lowercase(domain);
  } else {
    // The library reads a C string; a NUL is forbidden anyway and nothing composes with it.
    if (domain.find('\0') != std::string_view::npos) return std::nullopt;
    // libidn2's mapping table predates the change that maps capital sharp s (U+1E9E) to U+00DF
    // instead of "ss"; left alone it would name a different host, so that one entry is fixed here.
    std::string corrected;
    if (domain.find("\xE1\xBA\x9E") != std::string_view::npos) {
      corrected.assign(domain);
      for (std::size_t at = corrected.find("\xE1\xBA\x9E"); at != std::string::npos;
           at = corrected.find("\xE1\xBA\x9E", at)) {
        corrected.replace(at, 3, "\xC3\x9F");
      }
      domain = corrected;
    }
    auto ascii = idna_to_ascii(domain, false);
    if (!ascii) return std::nullopt;
    result = ascii_lowercase(*ascii);
  }
  if (result.empty()) return std::nullopt;
  for (char ch : result) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  return result;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  using namespace detail;
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return std::nullopt;

  std::optional<std::string> ascii;
  if (input.find('%') == std::string_view::npos) {
    ascii = domain_to_ascii(input, false);
  } else {
    std::string decoded = percent_decode(input);
    if (!utf8::is_valid(decoded)) return std::nullopt;
    ascii = domain_to_ascii(decoded, false);
  }
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return std::nullopt;
    return serialize_ipv4(*ipv4);
  }
  return ascii;
}

}  // namespace uvanto::url
