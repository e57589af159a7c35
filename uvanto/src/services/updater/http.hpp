// The HTTP exchange the updater needs, as a function the checks and downloads call: real on
// libcurl (http_curl.hpp), faked in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uvanto/result.hpp"

namespace uvanto::updater {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  Headers headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
};

struct HttpHead {
  long status = 0;
  Headers headers;
};

// What the exchange hands its caller as it goes: the head once, then each body chunk as it comes.
// Either returning false stops the exchange; the caller then knows why.
struct HttpSink {
  std::function<bool(const HttpHead&)> head;
  std::function<bool(std::string_view)> chunk;
};

// GET: nullopt when the exchange completed (whatever the status), otherwise the transport error.
using HttpGet = std::function<std::optional<Error>(const HttpRequest&, const HttpSink&)>;

// The name and version the updater's requests carry as User-Agent.
inline constexpr std::string_view kUserAgent = "uvanto-updater/1.0.0";

// A name must be a token and a value may hold no control character other than tab.
std::optional<Error> validate_header(std::string_view name, std::string_view value);

bool has_header(const Headers& headers, std::string_view name);  // case-insensitive
std::optional<std::string> header_value(const Headers& headers, std::string_view name);

// `extra` added to `base`, each replacing every same-named header of `base`.
Headers merge_headers(const Headers& base, const Headers& extra);

// "404 Not Found"; a code without a registered phrase gives its number alone.
std::string status_text(long status);

}  // namespace uvanto::updater
