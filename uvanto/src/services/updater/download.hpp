// Downloading an update package: the bytes of the chosen entry, with progress reported as they
// come, held in memory and verified before anyone may use them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/updater/check.hpp"
#include "services/updater/http.hpp"
#include "uvanto/result.hpp"

namespace uvanto::updater {

// The largest package the updater accepts; the whole package is held in memory until it is
// installed, so this bounds the memory a download can take.
inline constexpr std::uint64_t kMaxPackageSize = 512ull * 1024 * 1024;

// Where a download reports its progress (the page's channel, once wired). Called on the
// downloading thread, in this order: started with the first chunk, progress for every chunk,
// finished after the last.
class DownloadEvents {
 public:
  virtual ~DownloadEvents() = default;
  virtual void started(std::optional<std::uint64_t> content_length) = 0;
  virtual void progress(std::size_t chunk_length) = 0;
  virtual void finished() = 0;
};

// Decimal digits with an optional leading "+"; anything else is no length.
std::optional<std::uint64_t> parse_content_length(std::string_view text);

struct DownloadCall {
  Headers headers;  // added over the record's, replacing same-named ones
  std::optional<std::chrono::milliseconds> timeout;
};

// Downloads the record's package and checks its signature against `public_key` (the Base64 text
// of a minisign public-key file). `max_size` is the largest body accepted.
Result<std::vector<unsigned char>> download_package(const UpdateRecord& record, const DownloadCall& call,
                                                    const HttpGet& get, DownloadEvents& events,
                                                    std::string_view public_key,
                                                    std::uint64_t max_size = kMaxPackageSize);

}  // namespace uvanto::updater
