// The URL parser's state machine, the serializers and the origin.
//
// Input is UTF-8 and is walked byte by byte: every delimiter the machine looks at is ASCII, and the
// bytes of a multi-byte character are all percent-encoded wherever encoding happens, which is exactly
// what encoding the whole character would give. Text that is not valid UTF-8 is refused up front.
#include "base/url.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <string>
#include <utility>

#include "base/url_internal.hpp"
#include "base/utf8.hpp"

namespace uvanto::url {
namespace {

using detail::append_percent_encoded;

// at() widens input bytes through unsigned char to 0 to 255, so -1 cannot match a real byte, and
// the character tests below are false for it.
constexpr int kEof = -1;

enum class Failure {
  None,
  InvalidUtf8,
  NoBase,
  InvalidScheme,
  MissingHost,
  InvalidHost,
  InvalidPort,
  InvalidCredentialsOrPortHost,
};

const char* failure_text(Failure f) {
  switch (f) {
    case Failure::None: return "";
    case Failure::InvalidUtf8: return "the text is not valid UTF-8";
    case Failure::NoBase: return "relative URL without a base";
    case Failure::InvalidScheme: return "invalid scheme";
    case Failure::MissingHost: return "empty host";
    case Failure::InvalidHost: return "invalid host";
    case Failure::InvalidPort: return "invalid port number";
    case Failure::InvalidCredentialsOrPortHost: return "a URL with credentials or a port needs a host";
  }
  return "invalid URL";
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// The letter pair must be the whole text or be followed by a delimiter: C:/x and C| count, C:x
// does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Only a is lowered, so b must be given in lower case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

// The encoded spellings count as dots too, so %2E%2e climbs a level just as .. does.
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// A lone drive letter of a file URL is not removed, so the path /C:/.. ends as /C:/ and stays on
// the drive. An empty path is left as it is.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

bool is_c0_or_space(char ch) { return static_cast<unsigned char>(ch) <= 0x20; }
bool is_tab_or_newline(char ch) { return ch == '\t' || ch == '\n' || ch == '\r'; }

// Fills url from the text, one state per step. With state_override, for changing one part of an
// existing URL, it starts in that state and works on what url already holds. Failure::None can
// then also mean that the change was ignored, and url may be partly written when a failure is
// returned.
Failure run(std::string_view raw, const Url* base, Url& url, const ParseState* state_override) {
  const bool has_override = state_override != nullptr;
  // Only a whole URL is trimmed; with an override, spaces at the ends belong to the part. Tabs and
  // newlines are dropped below in both cases.
  if (!has_override) {
    while (!raw.empty() && is_c0_or_space(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && is_c0_or_space(raw.back())) raw.remove_suffix(1);
  }
  // A copy is made only when there is a tab or newline to drop. input then views cleaned, so
  // cleaned must live as long as input.
  std::string cleaned;
  std::string_view input = raw;
  for (char ch : raw) {
    if (is_tab_or_newline(ch)) {
      cleaned.reserve(raw.size());
      for (char kept : raw) {
        if (!is_tab_or_newline(kept)) cleaned += kept;
      }
      input = cleaned;
      break;
    }
  }
  if (!utf8::is_valid(input)) return Failure::InvalidUtf8;

  ParseState state = has_override ? *state_override : ParseState::SchemeStart;
  // Collects the scheme, the authority, the port, a file host and the path segment in turn, so a
  // state must leave it empty for the next one. The one exception is the drive letter that
  // FileHost hands to Path.
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  std::ptrdiff_t host_start = -1;  // where the host state's text begins, once it has begun
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  std::ptrdiff_t p = 0;
  // Whether the record is special is asked on almost every byte; keep it cached and refresh it
  // wherever the scheme changes.
  bool special = is_special_scheme(url.scheme);
  auto set_scheme = [&](std::string_view scheme) {
    url.scheme = scheme;
    special = is_special_scheme(url.scheme);
  };
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };
  auto rest_from = [&](std::ptrdiff_t i) { return input.substr(static_cast<std::size_t>(i)); };

  // Each state sees one byte, and the end of the text as kEof. A state that passes its byte on
  // does --p, which the ++p here undoes, so the next state reads the same byte. At the end this
  // also keeps p below n, so the loop runs once more and the next state gets kEof too.
  for (;; ++p) {
    const int c = at(p);
    switch (state) {
      case ParseState::SchemeStart:
        if (is_alpha(c)) {
          buffer += to_lower(c);
          state = ParseState::Scheme;
        } else if (!has_override) {
          state = ParseState::NoScheme;
          --p;
        } else {
          return Failure::InvalidScheme;
        }
        break;

      case ParseState::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += to_lower(c);
        } else if (c == ':') {
          if (has_override) {
            // An override may not cross between special and other schemes, put file on a URL with
            // credentials or a port, or change a file URL with an empty host. These cases return
            // None with the scheme unchanged.
            if (is_special_scheme(url.scheme) != is_special_scheme(buffer)) return Failure::None;
            if ((url.includes_credentials() || url.port) && buffer == "file") return Failure::None;
            if (url.scheme == "file" && url.host && url.host->empty()) return Failure::None;
          }
          set_scheme(buffer);
          if (has_override) {
            // A port that is the new scheme's default goes away: changing http to https on a URL
            // with port 443 leaves no port.
            if (url.port && url.port == default_port(url.scheme)) url.port.reset();
            return Failure::None;
          }
          buffer.clear();
          if (url.scheme == "file") {
            state = ParseState::File;
          } else if (special && base && base->scheme == url.scheme) {
            // A base with the same scheme makes this relative: http:c against a base path /a/b
            // gives /a/c, while without such a base c becomes the host.
            state = ParseState::SpecialRelativeOrAuthority;
          } else if (special) {
            state = ParseState::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = ParseState::PathOrAuthority;
            ++p;
          } else {
            // An opaque path is a single string held in path[0], as in mailto:x, and is not split
            // at slashes.
            url.path.assign(1, std::string());
            url.has_opaque_path = true;
            state = ParseState::OpaquePath;
          }
        } else if (!has_override) {
          // No scheme after all, as in a/b: forget the collected letters and start over. The
          // loop's ++p turns -1 into the first byte.
          buffer.clear();
          state = ParseState::NoScheme;
          p = -1;
        } else {
          return Failure::InvalidScheme;
        }
        break;

      case ParseState::NoScheme:
        // An opaque base has no segments to resolve against, so only a fragment can be put on it.
        if (base == nullptr || (base->has_opaque_path && c != '#')) {
          return Failure::NoBase;
        } else if (base->has_opaque_path && c == '#') {
          set_scheme(base->scheme);
          url.path = base->path;
          url.has_opaque_path = true;
          url.query = base->query;
          url.fragment.emplace();
          state = ParseState::Fragment;
        } else if (base->scheme != "file") {
          state = ParseState::Relative;
          --p;
        } else {
          state = ParseState::File;
          --p;
        }
        break;

      case ParseState::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = ParseState::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = ParseState::Relative;
          --p;
        }
        break;

      case ParseState::PathOrAuthority:
        // One slash is already consumed, so a second one here means that a host follows.
        if (c == '/') {
          state = ParseState::Authority;
        } else {
          state = ParseState::Path;
          --p;
        }
        break;

      case ParseState::Relative:
        // Without an override, base is not null here: the states that lead to this one, NoScheme
        // and SpecialRelativeOrAuthority, are reached with a base only.
        set_scheme(base->scheme);
        if (c == '/') {
          state = ParseState::RelativeSlash;
        } else if (special && c == '\\') {
          state = ParseState::RelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.has_opaque_path = false;
          url.query = base->query;
          // Against a base ending in /a/b?q, empty text keeps /a/b?q, ?x gives /a/b?x, #f keeps
          // the query, and c gives /a/c. The base's fragment is not taken over.
          if (c == '?') {
            url.query.emplace();
            state = ParseState::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = ParseState::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten_path(url);
            state = ParseState::Path;
            --p;
          }
        }
        break;

      case ParseState::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = ParseState::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = ParseState::Authority;
        } else {
          // A single slash keeps the base's authority but not its path, so /c against /a/b gives
          // /c on the same host.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = ParseState::Path;
          --p;
        }
        break;

      case ParseState::SpecialAuthoritySlashes:
        if (c == '/' && at(p + 1) == '/') {
          state = ParseState::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = ParseState::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case ParseState::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = ParseState::Authority;
          --p;
        }
        break;

      case ParseState::Authority:
        if (c == '@') {
          // An earlier '@' turns out to be part of the user information: a@b@c gives the user name
          // a%40b and the host c. The inserted %40 passes through the encoder below, so '%' must
          // stay out of kUserinfoSet.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            // Only the first ':' separates name and password. The flag outlives this '@', so later
            // text goes on to the password.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_percent_encoded(password_token_seen ? url.password : url.username,
                                   static_cast<unsigned char>(ch), detail::kUserinfoSet);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return Failure::MissingHost;
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = ParseState::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case ParseState::Host:
      case ParseState::Hostname: {
        // The host is a plain slice of the input, so it is taken from there rather than copied
        // byte by byte into the buffer.
        if (host_start < 0) host_start = p;
        const std::string_view host_text = input.substr(static_cast<std::size_t>(host_start),
                                                        static_cast<std::size_t>(std::min(p, n) - host_start));
        if (has_override && url.scheme == "file") {
          --p;
          // The colons in [::1] are part of the host and do not start a port.
          state = ParseState::FileHost;
        } else if (c == ':' && !inside_brackets) {
          if (host_text.empty()) return Failure::MissingHost;
          if (has_override && *state_override == ParseState::Hostname) return Failure::InvalidHost;
          auto host = parse_host(host_text, !special);
          if (!host) return Failure::InvalidHost;
          url.host = std::move(*host);
          host_start = -1;
          state = ParseState::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && host_text.empty()) return Failure::MissingHost;
          if (has_override && host_text.empty() && (url.includes_credentials() || url.port)) {
            return Failure::InvalidCredentialsOrPortHost;
          }
          auto host = parse_host(host_text, !special);
          if (!host) return Failure::InvalidHost;
          url.host = std::move(*host);
          host_start = -1;
          state = ParseState::PathStart;
          if (has_override) return Failure::None;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
        }
        break;
      }

      case ParseState::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\') || has_override) {
          // Under an override any byte that is not a digit ends the port, so setting 8080abc gives
          // 8080.
          if (!buffer.empty()) {
            // Leading zeros are allowed, so skip them before judging the length.
            std::size_t first = buffer.find_first_not_of('0');
            std::string_view digits = first == std::string::npos ? std::string_view("0")
                                                                 : std::string_view(buffer).substr(first);
            // Five digits fit in unsigned, so from_chars cannot overflow and its result needs no
            // check. 00080 becomes 80, while 65536 gets past this line and fails the range test.
            if (digits.size() > 5) return Failure::InvalidPort;
            unsigned value = 0;
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (value > 65535) return Failure::InvalidPort;
            const auto port = static_cast<std::uint16_t>(value);
            // A default port is stored as no port, so an http URL reads the same with :80 and
            // without it.
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = port;
            }
            buffer.clear();
            if (has_override) return Failure::None;
          }
          // An empty port is an error only under an override; in a whole URL, a bare ':' after the
          // host means no port.
          if (has_override) return Failure::InvalidPort;
          state = ParseState::PathStart;
          --p;
        } else {
          return Failure::InvalidPort;
        }
        break;

      case ParseState::File:
        set_scheme("file");
        // A file URL has a host even when none is written: the empty string, not nullopt.
        url.host.emplace();
        if (c == '/' || c == '\\') {
          state = ParseState::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.has_opaque_path = false;
          url.query = base->query;
          if (c == '?') {
            url.query.emplace();
            state = ParseState::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = ParseState::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            // Text that starts with a drive letter replaces the whole base path instead of its
            // last segment.
            if (!starts_with_windows_drive_letter(rest_from(p))) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = ParseState::Path;
            --p;
          }
        } else {
          state = ParseState::Path;
          --p;
        }
        break;

      case ParseState::FileSlash:
        if (c == '/' || c == '\\') {
          state = ParseState::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            // An absolute path stays on the base's drive: /x against the file path /C:/a/b gives
            // /C:/x.
            if (!starts_with_windows_drive_letter(rest_from(p)) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          state = ParseState::Path;
          --p;
        }
        break;

      case ParseState::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (!has_override && is_windows_drive_letter(buffer)) {
            // The buffer is kept: the path state takes it as the drive letter.
            state = ParseState::Path;
          } else if (buffer.empty()) {
            url.host.emplace();
            if (has_override) return Failure::None;
            state = ParseState::PathStart;
          } else {
            auto host = parse_host(buffer, !special);
            if (!host) return Failure::InvalidHost;
            // A file URL that names localhost gives the same record as one with an empty host.
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            if (has_override) return Failure::None;
            buffer.clear();
            state = ParseState::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case ParseState::PathStart:
        if (special) {
          state = ParseState::Path;
          if (c != '/' && c != '\\') --p;
        } else if (!has_override && c == '?') {
          url.query.emplace();
          state = ParseState::Query;
        } else if (!has_override && c == '#') {
          url.fragment.emplace();
          state = ParseState::Fragment;
        } else if (c != kEof) {
          state = ParseState::Path;
          if (c != '/') --p;
        } else if (has_override && !url.host) {
          url.path.emplace_back();
        }
        break;

      case ParseState::Path: {
        const bool slash = c == '/' || (special && c == '\\');
        if (c == kEof || slash || (!has_override && (c == '?' || c == '#'))) {
          // A dot segment at the end still leaves a trailing slash: /a/b/.. gives /a/, while
          // /a/b/../c gives /a/c.
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path.emplace_back();
          } else {
            // Only the first segment can be a drive letter: the file path /C|/x is stored as
            // /C:/x.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = ParseState::Query;
          }
          if (c == '#') {
            url.fragment.emplace();
            state = ParseState::Fragment;
          }
        } else {
          append_percent_encoded(buffer, static_cast<unsigned char>(c), detail::kPathSet);
        }
        break;
      }

      case ParseState::OpaquePath:
        if (url.path.empty()) url.path.emplace_back();
        if (c == '?') {
          url.query.emplace();
          state = ParseState::Query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = ParseState::Fragment;
        } else if (c == ' ') {
          // Only a space right before '?' or '#' is encoded. Left raw, it would end the href once
          // the parts after it are dropped, and parsing that text again would trim it.
          const int next = at(p + 1);
          url.path[0] += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          append_percent_encoded(url.path[0], static_cast<unsigned char>(c), detail::kC0ControlSet);
        }
        break;

      case ParseState::Query:
        // UTF-8 is the only encoding here, and it has no state, so bytes go straight into the query
        // instead of through a buffer.
        if ((!has_override && c == '#') || c == kEof) {
          // A bare '?' gives a present but empty query, which href writes back and search hides.
          if (!url.query) url.query.emplace();
          if (c == '#') {
            url.fragment.emplace();
            state = ParseState::Fragment;
          }
        } else {
          if (!url.query) url.query.emplace();
          append_percent_encoded(*url.query, static_cast<unsigned char>(c),
                                 special ? detail::kSpecialQuerySet : detail::kQuerySet);
        }
        break;

      case ParseState::Fragment:
        if (c != kEof) {
          if (!url.fragment) url.fragment.emplace();
          append_percent_encoded(*url.fragment, static_cast<unsigned char>(c), detail::kFragmentSet);
        }
        break;
    }
    if (p >= n) break;
  }
  return Failure::None;
}

void append_number(std::string& out, unsigned value) {
  // Eight digits are room enough for any 16-bit port; callers must not pass a longer value.
  char digits[8];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;
  out.append(digits, end);
}

}  // namespace

// The match is exact, so scheme must be in lower case, as the parser stores it. The length leaves
// at most two names to compare.
bool is_special_scheme(std::string_view scheme) {
  switch (scheme.size()) {
    case 2: return scheme == "ws";
    case 3: return scheme == "ftp" || scheme == "wss";
    case 4: return scheme == "http" || scheme == "file";
    case 5: return scheme == "https";
    default: return false;
  }
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

bool Url::includes_credentials() const { return !username.empty() || !password.empty(); }

std::string Url::href(bool exclude_fragment) const {
  std::string out;
  out.reserve(scheme.size() + 3 + (host ? host->size() : 0) + username.size() + password.size() + 16 +
              (query ? query->size() : 0) + (fragment ? fragment->size() : 0));
  out += scheme;
  out += ':';
  if (host) {
    out += "//";
    if (includes_credentials()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      append_number(out, *port);
    }
  }
  // Without this a path starting with an empty segment would read back as a host.
  if (!host && !has_opaque_path && path.size() > 1 && path[0].empty()) out += "/.";
  // With the scheme s, no host and the segments "" and x, the result is s:/.//x; parsing drops the
  // dot segment and gets the same two segments back.
  out += pathname();
  if (query) {
    out += '?';
    out += *query;
  }
  if (!exclude_fragment && fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

// The parser stores a default port as no port, so it does not show here. A blob URL takes the
// origin of the http or https URL in its path, so the call to itself goes one level deep.
std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
    std::string out = scheme;
    out += "://";
    if (host) out += *host;
    if (port) {
      out += ':';
      append_number(out, *port);
    }
    return out;
  }
  // File URLs and all other schemes get an opaque origin.
  return "null";
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::hostname() const { return host ? *host : std::string(); }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

// Each segment gets a leading slash, so one empty segment gives / and no segments give empty text.
std::string Url::pathname() const {
  if (has_opaque_path) return path.empty() ? std::string() : path[0];
  std::size_t size = 0;
  for (const auto& segment : path) size += segment.size() + 1;
  std::string out;
  out.reserve(size);
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string(); }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }

std::optional<Url> parse(std::string_view input, const Url* base) {
  Url url;
  if (run(input, base, url, nullptr) != Failure::None) return std::nullopt;
  return url;
}

Result<Url> parse_or_error(std::string_view input, const Url* base) {
  Url url;
  Failure failure = run(input, base, url, nullptr);
  if (failure != Failure::None) return Error{std::string("invalid URL: ") + failure_text(failure)};
  return url;
}

// The path, query and fragment states append to what url holds, so a caller that wants to replace
// those parts must empty them first. False does not mean untouched: "h:" in the Host state stores
// the host h and then fails on the empty port.
bool basic_parse(std::string_view input, const Url* base, Url& url, ParseState state_override) {
  return run(input, base, url, &state_override) == Failure::None;
}

// username must not view url.username, which is cleared before the text is read. The bytes are
// encoded one by one, without the tab removal and UTF-8 check of run.
void set_username(Url& url, std::string_view username) {
  url.username.clear();
  for (char ch : username) append_percent_encoded(url.username, static_cast<unsigned char>(ch), detail::kUserinfoSet);
}

void set_password(Url& url, std::string_view password) {
  url.password.clear();
  for (char ch : password) append_percent_encoded(url.password, static_cast<unsigned char>(ch), detail::kUserinfoSet);
}

std::string url_path(const Url& url) { return url.pathname(); }

}  // namespace uvanto::url
