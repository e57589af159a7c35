// URL patterns: the constructor-string split, init processing, component canonicalisation through
// the URL parser, building the eight component matchers, and matching URLs against them.
#include "base/url_pattern.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/url_pattern_internal.hpp"
#include "base/utf8.hpp"

namespace uvanto::urlpattern {

using detail::EncodingCallback;
using detail::fail;
using detail::Matcher;
using detail::ParseOptions;
using detail::Part;
using detail::PartType;
using detail::PatternError;
using detail::Token;
using detail::TokenType;

namespace {

// One compiled URL component. The names are stored in the order of the non-fixed parts, because
// exec_parts pairs them by index with the groups the matcher captures.
struct Component {
  std::string pattern;
  std::vector<std::string> names;
  bool has_regexp_groups = false;
  Matcher matcher;
};

// The schemes a compiled protocol pattern is tried against in matches_special_scheme. One match is
// enough for the pattern to be read with the rules for special URLs.
constexpr std::array<std::string_view, 6> kSpecialSchemes{"ftp", "file", "http", "https", "ws", "wss"};

// Turns one component's pattern text into a matcher. The kept pattern string is generated from the
// parsed parts, not copied from the input, so the getters return a normalised form. A callback
// that rejects its text raises PatternError through here, and the public create functions turn
// that into an Error.
Component compile_component(std::string_view input, EncodingCallback encode, const ParseOptions& options) {
  const std::vector<Part> parts = detail::parse_pattern_string(input, options, encode);
  Component c;
  c.pattern = detail::generate_pattern_string(parts, options);
  for (const Part& part : parts) {
    if (part.type == PartType::Regexp) c.has_regexp_groups = true;
    // Wildcards and regexp groups capture just as named groups do, so every part other than fixed
    // text adds a name. Skipping one would shift the later names onto the wrong captures.
    if (part.type != PartType::FixedText) c.names.push_back(part.name);
  }
  c.matcher = Matcher::compile(parts, options);
  return c;
}

// A protocol pattern whose test against the special schemes runs out of budget is refused: it
// could not be decided how its other components are to be read.
bool matches_special_scheme(const Component& protocol) {
  // Stops at the first scheme that matches, so a protocol of "*" already succeeds on "ftp". If the
  // budget runs out on an earlier scheme the pattern is refused, even if a later scheme might have
  // matched.
  for (const std::string_view scheme : kSpecialSchemes) {
    const detail::MatchOutcome outcome = protocol.matcher.run(scheme, nullptr);
    if (outcome == detail::MatchOutcome::Match) return true;
    if (outcome == detail::MatchOutcome::Exhausted) {
      fail("the protocol pattern is too costly to test against the special schemes");
    }
  }
  return false;
}

// A 16-bit port has at most five digits (65535), so the buffer is large enough. to_chars writes no
// terminator, which is why the string is built from the start and end pointers.
std::string port_string(std::uint16_t port) {
  char buf[8];
  const auto end = std::to_chars(buf, buf + sizeof buf, port).ptr;
  return std::string(buf, end);
}

// The URL every canonicaliser starts from: what parsing "https://dummy.invalid/" gives.
url::Url dummy_url() {
  url::Url u;
  u.scheme = "https";
  u.host = "dummy.invalid";
  u.path = {""};
  return u;
}

// ---- Encoding callbacks --------------------------------------------------------------------

std::string canonicalize_protocol(std::string_view value) {
  // An empty component stays empty; parsing it would mean parsing "://dummy.invalid/", which has
  // no scheme. Other values go through a full parse, which checks and lowercases the scheme:
  // "HTTP" comes back as "http".
  if (value.empty()) return {};
  std::string text(value);
  text += "://dummy.invalid/";
  const auto parsed = url::parse(text);
  if (!parsed) fail("invalid protocol \"" + std::string(value) + "\"");
  return parsed->scheme;
}

// Lets the URL setter do the percent-encoding and reads the result back. Under the URL Standard a
// URL without a host cannot hold credentials, so the host in dummy_url() is needed here and for
// the password.
std::string canonicalize_username(std::string_view value) {
  if (value.empty()) return {};
  url::Url u = dummy_url();
  url::set_username(u, value);
  return u.username;
}

std::string canonicalize_password(std::string_view value) {
  if (value.empty()) return {};
  url::Url u = dummy_url();
  url::set_password(u, value);
  return u.password;
}

// Runs only the parser's Hostname state on the dummy URL. Since its scheme is "https", the value
// gets the host rules of special URLs, for instance "Example.COM" becomes "example.com". A value
// the parser refuses makes the whole pattern or init record fail.
std::string canonicalize_hostname(std::string_view value) {
  if (value.empty()) return {};
  url::Url u = dummy_url();
  if (!url::basic_parse(value, nullptr, u, url::ParseState::Hostname)) {
    fail("invalid hostname \"" + std::string(value) + "\"");
  }
  return u.host.value_or(std::string());
}

// Checks characters and lowercases hex digits, without parsing an address, because a pattern may
// hand over just a piece of one. "[2001:DB8" gives "[2001:db8", while a "g" or a "." is refused.
std::string canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  for (const char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') fail("invalid IPv6 hostname \"" + std::string(value) + "\"");
    result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return result;
}

// The scheme decides whether the port counts as a default one. With "https", "443" comes back as
// an empty string; with an empty scheme there is no default port and "443" is kept. A null
// protocol leaves the dummy's "https" in place.
std::string canonicalize_port_for(std::string_view value, const std::string* protocol) {
  if (value.empty()) return {};
  url::Url u = dummy_url();
  if (protocol != nullptr) u.scheme = *protocol;
  if (!url::basic_parse(value, nullptr, u, url::ParseState::Port)) {
    fail("invalid port \"" + std::string(value) + "\"");
  }
  return u.port ? port_string(*u.port) : std::string();
}

// Inside a port pattern a number stays as written even when it is the default port of the
// canonicaliser's own "https" scheme ("443*" must keep its digits); only the create step drops a
// default port, and only for the pattern's own special scheme.
std::string canonicalize_port(std::string_view value) {
  static const std::string kNoScheme;
  return canonicalize_port_for(value, &kNoScheme);
}

std::string canonicalize_pathname(std::string_view value) {
  if (value.empty()) return {};
  const bool leading_slash = value.front() == '/';
  // The parser would put a slash in front of a piece that lacks one; "/-" stops that and keeps a
  // leading dot from reading as a "/." segment. Both characters are taken off again below.
  std::string modified = leading_slash ? std::string() : std::string("/-");
  modified += value;
  url::Url u = dummy_url();
  // The dummy URL already holds one empty segment. Without clearing it, the parsed segments would
  // be added after it and the result would start with an extra slash.
  u.path.clear();
  url::basic_parse(modified, nullptr, u, url::ParseState::PathStart);
  std::string result = u.pathname();
  // Takes off the "/-" again: "foo/bar" is parsed as "/-foo/bar" and returned as "foo/bar". Dot
  // segments can remove the marker as well: "a/.." is parsed as "/-a/..", which leaves just "/",
  // and the size check then returns an empty string instead of calling substr past the end.
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  return result;
}

// For URLs whose path is one plain string, such as those of non-special schemes without slashes.
// The path needs its single empty string and the opaque flag before parsing, since starting at the
// OpaquePath state skips the steps that would set them up. No slash is added and no dot segment is
// resolved.
std::string canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return {};
  url::Url u = dummy_url();
  u.path = {""};
  u.has_opaque_path = true;
  if (!url::basic_parse(value, nullptr, u, url::ParseState::OpaquePath)) {
    fail("invalid pathname \"" + std::string(value) + "\"");
  }
  return u.pathname();
}

std::string canonicalize_search(std::string_view value) {
  if (value.empty()) return {};
  url::Url u = dummy_url();
  // Starting at the Query state skips the step where the parser meets "?" and creates the query,
  // so an empty one has to exist beforehand. canonicalize_hash prepares the fragment for the same
  // reason.
  u.query = std::string();
  url::basic_parse(value, nullptr, u, url::ParseState::Query);
  return u.query.value_or(std::string());
}

std::string canonicalize_hash(std::string_view value) {
  if (value.empty()) return {};
  url::Url u = dummy_url();
  u.fragment = std::string();
  url::basic_parse(value, nullptr, u, url::ParseState::Fragment);
  return u.fragment.value_or(std::string());
}

// ---- Constructor strings -------------------------------------------------------------------

class ConstructorStringParser {
 public:
  // Keeps a view of the input, from which the components are later cut, so the caller's text must
  // outlive the parser.
  explicit ConstructorStringParser(std::string_view input)
      : input_(input), tokens_(detail::tokenize(input, detail::TokenizePolicy::Lenient)) {}

  // May be called once per parser, because it moves the result out and leaves the state at the
  // end. Each round handles one token and then advances by token_increment_, which a rewind or
  // state change sets to 0 so that the token now at token_index_ is examined under the new state.
  Init run() {
    while (token_index_ < tokens_.size()) {
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::End) {
        // Reaching the end while still in Init means no protocol suffix was found, so the string
        // is relative. It is read again from the start as a hash, a search or, failing both, a
        // pathname, depending on its first token.
        if (state_ == State::Init) {
          rewind();
          if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else {
            change_state(State::Pathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == State::Authority) {
          rewind_and_set_state(State::Hostname);
          token_index_ += token_increment_;
          continue;
        }
        change_state(State::Done, 0);
        break;
      }
      if (tokens_[token_index_].type == TokenType::Open) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (tokens_[token_index_].type == TokenType::Close) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      switch (state_) {
        case State::Init:
          if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
          break;
        case State::Protocol:
          if (is_protocol_suffix()) {
            // Has to run before change_state, because it cuts the protocol text out between
            // component_start_ and the current token, and change_state moves both. Its answer also
            // decides the next state and, later, the implied pathname.
            compute_protocol_matches_special_scheme();
            State next_state = State::Pathname;
            std::size_t skip = 1;
            if (next_is_authority_slashes()) {
              next_state = State::Authority;
              // Skips the ":" and both slashes, so the authority starts at the first token after
              // "//". A special scheme without slashes, as in "https:example.com", also leads to
              // an authority, but then only the ":" is skipped.
              skip = 3;
            } else if (protocol_matches_special_) {
              next_state = State::Authority;
            }
            change_state(next_state, skip);
          }
          break;
        case State::Authority:
          // Whether the text is user information or a hostname is known only at an "@" or at the
          // start of the path, search or hash. Nothing has been stored up to then, so going back
          // and reading it again under the right state loses nothing.
          if (is_identity_terminator()) {
            rewind_and_set_state(State::Username);
          } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set_state(State::Hostname);
          }
          break;
        case State::Username:
          if (is_password_prefix()) {
            change_state(State::Password, 1);
          } else if (is_identity_terminator()) {
            change_state(State::Hostname, 1);
          }
          break;
        case State::Password:
          if (is_identity_terminator()) change_state(State::Hostname, 1);
          break;
        case State::Hostname:
          // Colons within brackets belong to an IPv6 address. In "[::1]:8080" the depth is 1 at
          // the first two colons and 0 at the last one, so only the last starts the port.
          if (is_non_special(token_index_, "[")) {
            ++ipv6_depth_;
          } else if (is_non_special(token_index_, "]")) {
            --ipv6_depth_;
          } else if (is_non_special(token_index_, ":") && ipv6_depth_ == 0) {
            change_state(State::Port, 1);
          } else if (is_pathname_start()) {
            change_state(State::Pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Port:
          if (is_pathname_start()) {
            change_state(State::Pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Pathname:
          if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Search:
          if (is_hash_prefix()) change_state(State::Hash, 1);
          break;
        case State::Hash:
        case State::Done:
          break;
      }
      token_index_ += token_increment_;
    }
    if (result_.hostname && !result_.port) result_.port = std::string();
    return std::move(result_);
  }

 private:
  enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

  std::optional<std::string>* field(State state) {
    switch (state) {
      case State::Protocol: return &result_.protocol;
      case State::Username: return &result_.username;
      case State::Password: return &result_.password;
      case State::Hostname: return &result_.hostname;
      case State::Port: return &result_.port;
      case State::Pathname: return &result_.pathname;
      case State::Search: return &result_.search;
      case State::Hash: return &result_.hash;
      default: return nullptr;
    }
  }

  // Stores the text of the component that ends here, then moves past `skip` delimiter tokens to
  // the start of the next one. The text must be cut out before the indexes move. Init, Authority
  // and Done are excluded since field() has no place for them and returns null.
  void change_state(State new_state, std::size_t skip) {
    if (state_ != State::Init && state_ != State::Authority && state_ != State::Done) {
      *field(state_) = make_component_string();
    }
    if (state_ != State::Init && new_state != State::Done) {
      const bool before_host = state_ == State::Protocol || state_ == State::Authority ||
                               state_ == State::Username || state_ == State::Password;
      const bool up_to_port = before_host || state_ == State::Hostname || state_ == State::Port;
      if (before_host &&
          (new_state == State::Port || new_state == State::Pathname || new_state == State::Search ||
           new_state == State::Hash) &&
          !result_.hostname) {
        result_.hostname = std::string();
      }
      if (up_to_port && (new_state == State::Search || new_state == State::Hash) && !result_.pathname) {
        // A special URL always has at least "/" as its path, so an empty pathname pattern could
        // never match one. For other schemes the empty path is possible and is used as it is.
        result_.pathname = protocol_matches_special_ ? std::string("/") : std::string();
      }
      if ((up_to_port || state_ == State::Pathname) && new_state == State::Hash && !result_.search) {
        result_.search = std::string();
      }
    }
    state_ = new_state;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  // Unlike change_state, this stores nothing and fills in no skipped components: the text since
  // component_start_ is only about to be read again under another state.
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  // Lets the look-ahead for "//" run beyond the list near the end of the input. It then sees the
  // last token instead of reading out of range.
  const Token& safe_token(std::size_t index) const {
    if (index < tokens_.size()) return tokens_[index];
    return tokens_.back();
  }

  bool is_non_special(std::size_t index, std::string_view value) const {
    const Token& token = safe_token(index);
    if (token.value != value) return false;
    return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
           token.type == TokenType::InvalidChar;
  }
  bool is_protocol_suffix() const { return is_non_special(token_index_, ":"); }
  bool next_is_authority_slashes() const {
    return is_non_special(token_index_ + 1, "/") && is_non_special(token_index_ + 2, "/");
  }
  bool is_identity_terminator() const { return is_non_special(token_index_, "@"); }
  bool is_password_prefix() const { return is_non_special(token_index_, ":"); }
  bool is_pathname_start() const { return is_non_special(token_index_, "/"); }
  bool is_hash_prefix() const { return is_non_special(token_index_, "#"); }
  // A "?" can also be the modifier that makes a preceding group optional. After a name, a regexp,
  // a closing brace or an asterisk it is taken as that, so "/:id?" has no search, whereas the "?"
  // in "/foo?bar" follows an ordinary character and starts one.
  bool is_search_prefix() const {
    if (is_non_special(token_index_, "?")) return true;
    if (tokens_[token_index_].value != "?") return false;
    if (token_index_ == 0) return true;
    const Token& previous = safe_token(token_index_ - 1);
    return previous.type != TokenType::Name && previous.type != TokenType::Regexp &&
           previous.type != TokenType::Close && previous.type != TokenType::Asterisk;
  }

  // Covers the input from the token at component_start_ up to, but not including, the current
  // token. The slice comes from the original text and not from token values, so escapes and group
  // syntax survive for the later compile.
  std::string make_component_string() const {
    const Token& token = tokens_[token_index_];
    const Token& start = safe_token(component_start_);
    return std::string(input_.substr(start.index, token.index - start.index));
  }

  // The protocol may itself be a pattern, such as "http{s}?", so it is compiled and tested instead
  // of being compared as text. Because of that, merely splitting a string can raise PatternError.
  void compute_protocol_matches_special_scheme() {
    const std::string protocol = make_component_string();
    const Component component = compile_component(protocol, canonicalize_protocol, detail::kDefaultOptions);
    if (matches_special_scheme(component)) protocol_matches_special_ = true;
  }

  std::string_view input_;
  std::vector<Token> tokens_;
  Init result_;
  // An index into tokens_, not a character offset; make_component_string turns it into an offset
  // through the token's own index.
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  int ipv6_depth_ = 0;
  bool protocol_matches_special_ = false;
  State state_ = State::Init;
};

// ---- Init processing -----------------------------------------------------------------------

enum class InitType { Pattern, Url };

// Text taken from a base URL is literal. In a pattern its special characters must be escaped, or a
// "*" or "(" in the base path would act as pattern syntax.
std::string process_base_url_string(std::string_view input, InitType type) {
  if (type != InitType::Pattern) return std::string(input);
  return detail::escape_pattern_string(input);
}

// In a pattern the leading slash may be escaped or open a group, so "\/a" and "{/a}?" count as
// absolute too. For a URL record only a literal "/" does.
bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::Url) return false;
  if (input.size() < 2) return false;
  if (input[0] == '\\' && input[1] == '/') return true;
  if (input[0] == '{' && input[1] == '/') return true;
  return false;
}

bool is_special_or_empty(const std::string& scheme) { return scheme.empty() || url::is_special_scheme(scheme); }

// Serves both uses of an init record. For Pattern it leaves the text as written, apart from a
// stripped ":", "?" or "#", and an absent component stays absent. For Url it canonicalises each
// value and starts all eight as empty strings, which exec(const Init&) depends on when it
// dereferences them.
Init process_init(const Init& init, InitType type) {
  Init result;
  if (type == InitType::Url) {
    result.protocol = result.username = result.password = result.hostname = result.port = result.pathname =
        result.search = result.hash = std::string();
  }
  std::optional<url::Url> base;
  if (init.base_url) {
    base = url::parse(*init.base_url);
    if (!base) fail("invalid base URL \"" + *init.base_url + "\"");
    if (!init.protocol) result.protocol = process_base_url_string(base->scheme, type);
    // Credentials are inherited for URL records only. In a pattern they stay absent and become
    // "*", so a base URL with a user name does not restrict the pattern to that user.
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username) {
      result.username = process_base_url_string(base->username, type);
    }
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username &&
        !init.password) {
      result.password = process_base_url_string(base->password, type);
    }
    if (!init.protocol && !init.hostname) {
      result.hostname = process_base_url_string(base->host.value_or(std::string()), type);
    }
    if (!init.protocol && !init.hostname && !init.port) {
      result.port = base->port ? port_string(*base->port) : std::string();
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname) {
      result.pathname = process_base_url_string(base->pathname(), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
      result.search = process_base_url_string(base->query.value_or(std::string()), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash) {
      result.hash = process_base_url_string(base->fragment.value_or(std::string()), type);
    }
  }
  if (init.protocol) {
    std::string stripped = *init.protocol;
    if (!stripped.empty() && stripped.back() == ':') stripped.pop_back();
    result.protocol = type == InitType::Pattern ? stripped : canonicalize_protocol(stripped);
  }
  if (init.username) {
    result.username = type == InitType::Pattern ? *init.username : canonicalize_username(*init.username);
  }
  if (init.password) {
    result.password = type == InitType::Pattern ? *init.password : canonicalize_password(*init.password);
  }
  if (init.hostname) {
    result.hostname = type == InitType::Pattern ? *init.hostname : canonicalize_hostname(*init.hostname);
  }
  // Read only after the base and the record have both had their say, because the default port and
  // the choice between the two pathname canonicalisers depend on the final protocol.
  const std::string protocol = result.protocol.value_or(std::string());
  if (init.port) {
    result.port = type == InitType::Pattern ? *init.port : canonicalize_port_for(*init.port, &protocol);
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    // Resolves a relative pathname against the directory of the base path. With "/a/b" the last
    // slash is at index 2, so "c" becomes "/a/" plus "c", that is "/a/c". An opaque base path has
    // no directories and is not used for this.
    if (base && !base->has_opaque_path && !is_absolute_pathname(pathname, type)) {
      const std::string base_path = process_base_url_string(base->pathname(), type);
      const std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    if (type == InitType::Url) {
      pathname = is_special_or_empty(protocol) ? canonicalize_pathname(pathname)
                                               : canonicalize_opaque_pathname(pathname);
    }
    result.pathname = std::move(pathname);
  }
  if (init.search) {
    std::string stripped = *init.search;
    if (!stripped.empty() && stripped.front() == '?') stripped.erase(0, 1);
    result.search = type == InitType::Pattern ? stripped : canonicalize_search(stripped);
  }
  if (init.hash) {
    std::string stripped = *init.hash;
    if (!stripped.empty() && stripped.front() == '#') stripped.erase(0, 1);
    result.hash = type == InitType::Pattern ? stripped : canonicalize_hash(stripped);
  }
  return result;
}

// Tells build() which hostname callback to use. An opening bracket may be escaped or stand at the
// start of a group, so "\[" and "{[" count as well as "[".
bool hostname_is_ipv6(std::string_view input) {
  if (input.size() < 2) return false;
  if (input[0] == '[') return true;
  if ((input[0] == '{' || input[0] == '\\') && input[1] == '[') return true;
  return false;
}

bool init_is_utf8(const Init& init) {
  // Walks over pointers, so the optional strings are not copied. Absent fields are skipped, and
  // base_url is checked along with the components.
  for (const auto* field : {&init.protocol, &init.username, &init.password, &init.hostname, &init.port,
                            &init.pathname, &init.search, &init.hash, &init.base_url}) {
    if (*field && !utf8::is_valid(**field)) return false;
  }
  return true;
}

Error pattern_error(const std::string& reason) { return Error{"invalid URL pattern: " + reason}; }

// The eight components of a URL for matching; the port and the path are written into `scratch`.
struct UrlParts {
  // These views own nothing. The URL, the port buffer and the path string they point into must
  // live until matching is over.
  std::string_view protocol, username, password, hostname, port, pathname, search, hash;
};

}  // namespace

struct UrlPattern::Impl {
  Component protocol, username, password, hostname, port, pathname, search, hash;

  bool match_all(const UrlParts& p) const {
    return protocol.matcher.matches(p.protocol) && username.matcher.matches(p.username) &&
           password.matcher.matches(p.password) && hostname.matcher.matches(p.hostname) &&
           port.matcher.matches(p.port) && pathname.matcher.matches(p.pathname) &&
           search.matcher.matches(p.search) && hash.matcher.matches(p.hash);
  }

  // Runs all eight matchers and collects their captures. The first component that fails ends the
  // call, and the partly filled result is discarded.
  std::optional<MatchResult> exec_parts(const UrlParts& p) const {
    MatchResult result;
    const std::pair<const Component*, std::pair<std::string_view, ComponentResult*>> items[] = {
        {&protocol, {p.protocol, &result.protocol}}, {&username, {p.username, &result.username}},
        {&password, {p.password, &result.password}}, {&hostname, {p.hostname, &result.hostname}},
        {&port, {p.port, &result.port}},             {&pathname, {p.pathname, &result.pathname}},
        {&search, {p.search, &result.search}},       {&hash, {p.hash, &result.hash}},
    };
    std::vector<std::optional<std::string>> groups;
    for (const auto& [component, io] : items) {
      if (!component->matcher.exec(io.first, groups)) return std::nullopt;
      io.second->input = std::string(io.first);
      // Names and groups correspond by position. A group that took no part in the match stays in
      // the map as an empty optional, so callers can tell it from one that captured an empty
      // string.
      for (std::size_t i = 0; i < component->names.size() && i < groups.size(); ++i) {
        io.second->groups[component->names[i]] = std::move(groups[i]);
      }
    }
    return result;
  }
};

namespace {

std::shared_ptr<const UrlPattern::Impl> build(const Init& init, Options options) {
  Init p = process_init(init, InitType::Pattern);
  for (auto* field : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname, &p.search,
                      &p.hash}) {
    // Absent means anything, while an empty string matches only an empty component. This is why
    // the constructor parser and process_init take care to keep the two apart.
    if (!*field) *field = "*";
  }
  // Compares the protocol as text, so it applies to "https" but not to "http{s}?". With "https"
  // and "443" the port becomes empty, which is how a parsed URL shows its default port; a pattern
  // that kept "443" would never match such a URL.
  if (url::is_special_scheme(*p.protocol)) {
    const auto port = url::default_port(*p.protocol);
    if (port && *p.port == port_string(*port)) p.port = std::string();
  }
  auto impl = std::make_shared<UrlPattern::Impl>();
  impl->protocol = compile_component(*p.protocol, canonicalize_protocol, detail::kDefaultOptions);
  impl->username = compile_component(*p.username, canonicalize_username, detail::kDefaultOptions);
  impl->password = compile_component(*p.password, canonicalize_password, detail::kDefaultOptions);
  impl->hostname = compile_component(
      *p.hostname, hostname_is_ipv6(*p.hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname,
      detail::kHostnameOptions);
  impl->port = compile_component(*p.port, canonicalize_port, detail::kDefaultOptions);
  // The case option starts to apply here: protocol, credentials, hostname and port above are
  // compiled with options that do not carry it, so ignore_case affects only pathname, search and
  // hash.
  ParseOptions compile_options = detail::kDefaultOptions;
  compile_options.ignore_case = options.ignore_case;
  // Needs the compiled protocol, so the protocol must be built before the pathname. Special
  // schemes get the path options and slash-aware canonicalisation; the rest are handled as one
  // opaque string.
  if (matches_special_scheme(impl->protocol)) {
    ParseOptions path_options = detail::kPathnameOptions;
    path_options.ignore_case = options.ignore_case;
    impl->pathname = compile_component(*p.pathname, canonicalize_pathname, path_options);
  } else {
    impl->pathname = compile_component(*p.pathname, canonicalize_opaque_pathname, compile_options);
  }
  impl->search = compile_component(*p.search, canonicalize_search, compile_options);
  impl->hash = compile_component(*p.hash, canonicalize_hash, compile_options);
  return impl;
}

// Appends to `out`, so a reused buffer has to be cleared first. The segments "a" and "b" give
// "/a/b", a single empty segment gives "/", and an opaque path is copied without a slash.
void append_pathname(const url::Url& u, std::string& out) {
  if (u.has_opaque_path) {
    if (!u.path.empty()) out += u.path.front();
    return;
  }
  for (const std::string& segment : u.path) {
    out += '/';
    out += segment;
  }
}

}  // namespace

Result<UrlPattern> UrlPattern::create(std::string_view input, std::optional<std::string_view> base_url,
                                      Options options) {
  if (!utf8::is_valid(input) || (base_url && !utf8::is_valid(*base_url))) {
    return pattern_error("not valid UTF-8");
  }
  try {
    Init init = ConstructorStringParser(input).run();
    // Without a base URL the protocol must come from the string itself. If it were let through,
    // the missing protocol would turn into "*" and a relative pattern would match on any scheme.
    if (!base_url && !init.protocol) return pattern_error("a relative pattern needs a base URL");
    if (base_url) init.base_url = std::string(*base_url);
    return UrlPattern(build(init, options));
  } catch (const PatternError& e) {
    return pattern_error(e.what());
  }
}

Result<UrlPattern> UrlPattern::create(const Init& init, Options options) {
  if (!init_is_utf8(init)) return pattern_error("not valid UTF-8");
  try {
    return UrlPattern(build(init, options));
  } catch (const PatternError& e) {
    return pattern_error(e.what());
  }
}

Result<Init> UrlPattern::parse_constructor_string(std::string_view input) {
  if (!utf8::is_valid(input)) return pattern_error("not valid UTF-8");
  try {
    return ConstructorStringParser(input).run();
  } catch (const PatternError& e) {
    return pattern_error(e.what());
  }
}

Result<UrlPattern> UrlPattern::create_origin_pattern(std::string_view text) {
  Result<Init> parsed = parse_constructor_string(text);
  if (!parsed) return parsed.error();
  Init init = std::move(parsed).value();
  if (!init.protocol) return pattern_error("a relative pattern needs a base URL");
  // Absent values would become "*" in build() anyway. The explicit empty strings, which the parser
  // fills in for skipped components, are the ones that need replacing here.
  if (!init.search || init.search->empty()) init.search = "*";
  if (!init.hash || init.hash->empty()) init.hash = "*";
  if (!init.pathname || init.pathname->empty() || *init.pathname == "/") init.pathname = "*";
  return create(init, Options{});
}

bool UrlPattern::test(const url::Url& u) const {
  const Impl& impl = *impl_;
  UrlParts p;
  p.protocol = u.scheme;
  p.username = u.username;
  p.password = u.password;
  if (u.host) p.hostname = *u.host;
  // p.port is a view into this buffer, so it must stay in scope until the matchers have run.
  char port_buf[8];
  if (u.port) p.port = std::string_view(port_buf, std::to_chars(port_buf, port_buf + sizeof port_buf, *u.port).ptr - port_buf);
  if (u.query) p.search = *u.query;
  if (u.fragment) p.hash = *u.fragment;
  if (impl.pathname.matcher.matches_everything()) {
    // Skip building the path: "*" only needs every segment free of line terminators.
    for (const std::string& segment : u.path) {
      if (detail::has_line_terminator(segment)) return false;
    }
    return impl.protocol.matcher.matches(p.protocol) && impl.username.matcher.matches(p.username) &&
           impl.password.matcher.matches(p.password) && impl.hostname.matcher.matches(p.hostname) &&
           impl.port.matcher.matches(p.port) && impl.search.matcher.matches(p.search) &&
           impl.hash.matcher.matches(p.hash);
  }
  // Kept per thread so that repeated tests reuse its capacity instead of allocating.
  // append_pathname adds to what is there, so the previous path has to be cleared.
  thread_local std::string path;
  path.clear();
  append_pathname(u, path);
  p.pathname = path;
  return impl.match_all(p);
}

std::optional<MatchResult> UrlPattern::exec(const url::Url& u) const {
  UrlParts p;
  p.protocol = u.scheme;
  p.username = u.username;
  p.password = u.password;
  if (u.host) p.hostname = *u.host;
  const std::string port = u.port ? port_string(*u.port) : std::string();
  p.port = port;
  std::string path;
  append_pathname(u, path);
  p.pathname = path;
  if (u.query) p.search = *u.query;
  if (u.fragment) p.hash = *u.fragment;
  auto result = impl_->exec_parts(p);
  if (result) result->inputs.emplace_back(u.href());
  return result;
}

bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base_url) const {
  std::optional<url::Url> base;
  if (base_url) {
    base = url::parse(*base_url);
    if (!base) return false;
  }
  // Without a base the parser gets a null pointer, and a relative text then fails to parse and
  // matches nothing. A base that does not parse has already returned false, even if the input is
  // absolute.
  const auto u = url::parse(input, base ? &*base : nullptr);
  return u && test(*u);
}

std::optional<MatchResult> UrlPattern::exec(std::string_view input, std::optional<std::string_view> base_url) const {
  std::optional<url::Url> base;
  if (base_url) {
    base = url::parse(*base_url);
    if (!base) return std::nullopt;
  }
  const auto u = url::parse(input, base ? &*base : nullptr);
  if (!u) return std::nullopt;
  auto result = exec(*u);
  if (!result) return result;
  // The exec call on the parsed URL recorded its serialization. The result should list the texts
  // as the caller gave them, so that entry is replaced by the input and, if present, the base
  // text.
  result->inputs.clear();
  result->inputs.emplace_back(std::string(input));
  if (base_url) result->inputs.emplace_back(std::string(*base_url));
  return result;
}

// Goes through exec, so it also gathers captures and builds a full result that is then dropped,
// unlike the test for a parsed URL.
bool UrlPattern::test(const Init& input) const { return exec(input).has_value(); }

std::optional<MatchResult> UrlPattern::exec(const Init& input) const {
  if (!init_is_utf8(input)) return std::nullopt;
  Init applied;
  try {
    applied = process_init(input, InitType::Url);
  } catch (const PatternError&) {
    return std::nullopt;
  }
  // The views point into `applied`, which is declared outside the try block so that it outlives
  // the matching. exec_parts copies the matched text into its result, so nothing refers to it
  // afterwards.
  UrlParts p{*applied.protocol, *applied.username, *applied.password, *applied.hostname,
             *applied.port,     *applied.pathname, *applied.search,   *applied.hash};
  auto result = impl_->exec_parts(p);
  if (result) result->inputs.emplace_back(input);
  return result;
}

std::string UrlPattern::protocol() const { return impl_->protocol.pattern; }
std::string UrlPattern::username() const { return impl_->username.pattern; }
std::string UrlPattern::password() const { return impl_->password.pattern; }
std::string UrlPattern::hostname() const { return impl_->hostname.pattern; }
std::string UrlPattern::port() const { return impl_->port.pattern; }
std::string UrlPattern::pathname() const { return impl_->pathname.pattern; }
std::string UrlPattern::search() const { return impl_->search.pattern; }
std::string UrlPattern::hash() const { return impl_->hash.pattern; }

bool UrlPattern::has_regexp_groups() const {
  const Impl& i = *impl_;
  return i.protocol.has_regexp_groups || i.username.has_regexp_groups || i.password.has_regexp_groups ||
         i.hostname.has_regexp_groups || i.port.has_regexp_groups || i.pathname.has_regexp_groups ||
         i.search.has_regexp_groups || i.hash.has_regexp_groups;
}

}  // namespace uvanto::urlpattern
