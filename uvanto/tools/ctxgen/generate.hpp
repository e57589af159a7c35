// Turns the configuration, the page templates and the drawn icon into the C++ that builds the
// application context.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "deployment.hpp"

namespace ctxgen {

// Release builds replace deployment settings without editing files; an empty text keeps the file's.
struct DeploymentOverrides {
  std::string domain1;
  std::string domain2;
  std::string updater_endpoint;
  std::string updater_pubkey;
};

struct Inputs {
  std::filesystem::path config_dir;       // holds the permission files and icons/
  std::filesystem::path app_config;       // app.json
  std::filesystem::path deployment_file;  // deployment.json
  std::filesystem::path dist_dir;         // index.html and pos.html templates
  DeploymentOverrides overrides;
};

// The text in a page template that the web application's first production domain replaces.
inline constexpr const char* kHostPlaceholder = "@TAVOLIX_WEB_HOST@";

// Hash-and-displace values of the page table and of the (empty) per-page hash table.
inline constexpr std::uint64_t kPageTableSeed = 0xE1B435A9F095E808ULL;
inline constexpr std::uint64_t kCspTableSeed = 0xE207DE9EB6020399ULL;

// Reads deployment.json, applies the overrides and checks every setting. Throws ConfigError.
Deployment read_deployment(const std::filesystem::path& file, const DeploymentOverrides& overrides);

struct StoredPage {
  std::string key;                    // "/index.html"
  std::string text;                   // the page with the host filled in
  std::vector<std::uint8_t> brotli;  // what the table stores
};

// The pages in slot order, host filled in and compressed. Throws ConfigError for a missing or broken
// template, and std::runtime_error when the table's hash values do not give every page its slot.
std::vector<StoredPage> make_pages(const std::filesystem::path& dist_dir, const std::string& domain1);

struct GeneratedFiles {
  std::string context_header;     // tavolix_generated/context.hpp
  std::string context_source;     // tavolix_generated/context.cpp
  std::string deployment_header;  // tavolix_generated/deployment.hpp
};

// Throws ConfigError naming file and field for a broken configuration.
GeneratedFiles generate(const Inputs& inputs);

}  // namespace ctxgen
