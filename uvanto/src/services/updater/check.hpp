// One update check: ask the endpoints in turn for a manifest, pick the platform entry and decide
// whether it is an update.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/updater/build_facts.hpp"
#include "services/updater/http.hpp"
#include "services/updater/manifest.hpp"
#include "uvanto/result.hpp"
#include "uvanto/semver.hpp"

namespace uvanto::updater {

// A manifest is a few kilobytes; anything beyond this is not one.
inline constexpr std::size_t kMaxManifestSize = 1024 * 1024;

struct CheckOptions {
  Headers headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  std::optional<std::string> target;
  bool allow_downgrades = false;
};

struct CheckContext {
  std::vector<std::string> endpoints;
  SemVer running;
  BuildFacts facts;
  HttpGet get;
  // Receives each error record of the endpoint loop (the service sends them to the log).
  std::function<void(const std::string&)> error_record;
};

// What a check that finds an update keeps for the download and the installation.
struct UpdateRecord {
  SemVer running;
  SemVer offered;
  std::optional<Timestamp> date;
  std::optional<std::string> notes;
  nlohmann::ordered_json raw;
  std::string download_url;
  std::string signature;
  Headers headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
};

// nullopt: no update. Errors carry the texts the page receives.
Result<std::optional<UpdateRecord>> check_for_update(const CheckContext& context, const CheckOptions& options);

// Writes one of the endpoint loop's error records to the log under the updater's target.
void log_error_record(const std::string& message);

// The page's answer for an update kept under `rid`, members in their fixed order.
Result<nlohmann::ordered_json> check_result(std::uint64_t rid, const UpdateRecord& record);

}  // namespace uvanto::updater
