// WHATWG URL Pattern Standard: patterns from constructor strings or init records, and matching.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
  ComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

class UrlPattern {
 public:
  static Result<UrlPattern> create(std::string_view input, std::optional<std::string_view> base_url = {},
                                   Options options = {});
  static Result<UrlPattern> create(const Init& init, Options options = {});

  bool test(const url::Url& url) const;
  std::optional<MatchResult> exec(const url::Url& url) const;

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
  std::shared_ptr<const Impl> impl_;
};

}  // namespace uvanto::urlpattern
