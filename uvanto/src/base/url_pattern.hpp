// WHATWG URL Pattern Standard: patterns from constructor strings or init records, and matching.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/url.hpp"
#include "uvanto/result.hpp"

namespace uvanto::urlpattern {

struct Init {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash, base_url;
};

struct Options {
  bool ignore_case = false;
};

struct ComponentResult {
  std::string input;
  std::map<std::string, std::optional<std::string>> groups;
};

struct MatchResult {
  // What was matched: the URL's serialization, or the init record; a URL text given with a base
  // URL text lists both.
  std::vector<std::variant<std::string, Init>> inputs;
  ComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

// Matching does bounded work: a component whose pattern and input need more steps than its
// budget allows does not match (custom groups can backtrack exponentially, as in JavaScript).
// Likewise a pattern whose protocol cannot be tested against the special schemes within that
// budget is refused.
class UrlPattern {
 public:
  // A constructor string; a relative one needs `base_url`.
  static Result<UrlPattern> create(std::string_view input, std::optional<std::string_view> base_url = {},
                                   Options options = {});
  static Result<UrlPattern> create(const Init& init, Options options = {});

  // A page-origin pattern of a permission grant: the constructor string is split into components,
  // then an absent or empty search and hash and an absent, empty or "/" pathname match anything,
  // and the pattern is created with default options and no base URL.
  static Result<UrlPattern> create_origin_pattern(std::string_view text);

  // The constructor-string split alone: components as written, without canonicalisation.
  static Result<Init> parse_constructor_string(std::string_view input);

  bool test(const url::Url& url) const;
  std::optional<MatchResult> exec(const url::Url& url) const;
  // A URL text, resolved against `base_url` when given; a text that does not parse matches nothing.
  bool test(std::string_view input, std::optional<std::string_view> base_url = {}) const;
  std::optional<MatchResult> exec(std::string_view input, std::optional<std::string_view> base_url = {}) const;
  // An init record, canonicalised component by component; a record that does not canonicalise
  // matches nothing.
  bool test(const Init& input) const;
  std::optional<MatchResult> exec(const Init& input) const;

  // The component patterns as the standard's getters give them.
  std::string protocol() const;
  std::string username() const;
  std::string password() const;
  std::string hostname() const;
  std::string port() const;
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;
  bool has_regexp_groups() const;

  struct Impl;

 private:
  explicit UrlPattern(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace uvanto::urlpattern
