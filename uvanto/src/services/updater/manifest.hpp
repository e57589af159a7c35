// The update manifest an update server answers with, and the decisions a check makes from it: which
// platform entry to download and whether its version is an update for the running program.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/updater/build_facts.hpp"
#include "uvanto/result.hpp"
#include "uvanto/semver.hpp"

namespace uvanto::updater {

// A manifest is a few levels deep; a body nested deeper is refused as undecodable.
inline constexpr std::size_t kMaxManifestDepth = 64;
// The longest version text accepted (after its leading "v"s).
inline constexpr std::size_t kMaxVersionLength = 256;

// A date and time with its offset from UTC, as RFC 3339 writes them.
struct Timestamp {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  int offset_minutes = 0;  // east of UTC
  bool operator==(const Timestamp&) const = default;
};

Result<Timestamp> parse_rfc3339(std::string_view text);
// "Z" for a zero offset, the fraction without trailing zeros. Fails with "Failed to format date"
// for a value RFC 3339 cannot write (year beyond 0..9999, fields out of range).
Result<std::string> format_rfc3339(const Timestamp& t);

struct PlatformEntry {
  std::string url;
  std::string signature;
  bool operator==(const PlatformEntry&) const = default;
};

struct Manifest {
  SemVer version;  // without the leading "v"s the server may write
  std::optional<std::string> notes;
  std::optional<Timestamp> pub_date;
  // Either a table of platform entries or the one flat entry that serves every platform.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> flat;
};

// A response body read as JSON. `manifest` holds the reason when the JSON is no valid manifest.
struct ManifestBody {
  nlohmann::ordered_json raw;
  Result<Manifest> manifest;
};

// Fails only when the body is not JSON (with the decoder's message); a JSON value that is no
// manifest comes back with the reason in `manifest`.
Result<ManifestBody> read_manifest_body(std::string_view body);

// The entry to download: with a target exactly that key, otherwise the first of the build's keys
// that the manifest holds. A flat manifest serves any key.
Result<PlatformEntry> choose_platform_entry(const Manifest& manifest, const std::optional<std::string>& target,
                                            const BuildFacts& facts);

// Newer in precedence order; with downgrades allowed, any difference at all.
bool offers_update(const SemVer& running, const SemVer& offered, bool allow_downgrades);

// The endpoint with its placeholders filled, parsed as a URL and written out again.
Result<std::string> endpoint_url(std::string_view endpoint, const SemVer& running,
                                 const std::optional<std::string>& target, const BuildFacts& facts);

// The running version as it goes into a URL: control characters, "+" and DEL percent-encoded.
std::string encode_version_for_url(std::string_view version);

}  // namespace uvanto::updater
