// The updater's HTTP exchange on libcurl: HTTPS only, redirects followed only to HTTPS, the
// system's certificate store with host names checked. Run on a worker of the platform, it gives up
// (with an error) once the workers are cancelled at the end of the application.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "services/updater/http.hpp"

namespace uvanto::updater {

struct CurlSettings {
  std::chrono::milliseconds connect_timeout{30000};
  // A transfer that stays below `low_speed_bytes` per second for `low_speed_time` is given up, so a
  // server that drips its answer cannot hold a check or download for ever.
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{60};
  long max_redirects = 10;
  // A CA bundle to trust instead of the system's store; only tests with their own CA set it.
  std::optional<std::string> ca_file;
};

HttpGet curl_http_get(CurlSettings settings = {});

}  // namespace uvanto::updater
