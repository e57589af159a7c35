// WHATWG URL Standard: URL records, the basic URL parser (with state overrides, which the URL
// pattern canonicalisers need) and the serializers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uvanto/result.hpp"

namespace uvanto::url {

enum class ParseState {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
  SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Hostname, Port, File, FileSlash,
  FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialized host; "" is the empty host, nullopt is null
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;    // segments; with an opaque path exactly one element
  bool has_opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
  bool includes_credentials() const;
  std::string href(bool exclude_fragment = false) const;  // the URL serializer
  std::string origin() const;    // ASCII serialization of the origin, "null" for an opaque origin
  std::string protocol() const;  // scheme + ":"
  std::string hostname() const;  // host or ""
  std::string port_text() const; // port in decimal or ""
  std::string pathname() const;  // the URL path serializer: escapes as they stand, no query or fragment
  std::string search() const;    // "" or "?" + query (empty query gives "")
  std::string hash() const;      // "" or "#" + fragment (empty fragment gives "")
};

// The API URL parser: failure gives nullopt. Input is UTF-8; text that is not valid UTF-8 fails.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// The same parse with a short reason on failure, for messages that callers pass on.
Result<Url> parse_or_error(std::string_view input, const Url* base = nullptr);

// The path of a URL as its serialization shows it, up to (not including) the query or fragment;
// percent-escapes are left as they stand.
std::string url_path(const Url& url);

// The basic URL parser run on an existing record with a state override. False means failure;
// an early return that the standard does not call failure gives true.
bool basic_parse(std::string_view input, const Url* base, Url& url, ParseState state_override);

void set_username(Url& url, std::string_view username);
void set_password(Url& url, std::string_view password);

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Host parser pieces, for callers that canonicalise hosts by themselves.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict);

}  // namespace uvanto::url
