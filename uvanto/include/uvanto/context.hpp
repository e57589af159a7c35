// The application context: everything fixed at build time that the platform learns about the
// program, built once at start by the generated build_app_context and owned by the platform after.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "uvanto/image.hpp"
#include "uvanto/pages.hpp"
#include "uvanto/permissions.hpp"
#include "uvanto/semver.hpp"

namespace uvanto {

// ---- app section ----------------------------------------------------------------------------

// A window the platform would build by itself at start.
struct WindowDefinition {
  std::string label;
  std::string url;
  bool operator==(const WindowDefinition&) const = default;
};

// A protocol that would serve local files to the pages.
struct AssetProtocolSettings {
  std::vector<std::string> scope;  // allowed paths, plain-list form
  bool enabled = false;
  bool operator==(const AssetProtocolSettings&) const = default;
};

// Pages call the host directly...
struct PlainPagePattern {
  bool operator==(const PlainPagePattern&) const = default;
};
// ...or through an isolation frame loaded from a folder.
struct IsolationPagePattern {
  std::filesystem::path folder;
  bool operator==(const IsolationPagePattern&) const = default;
};
using PagePattern = std::variant<PlainPagePattern, IsolationPagePattern>;

struct SecuritySettings {
  std::optional<std::string> csp;      // policy for served pages; absent: no policy work at all
  std::optional<std::string> dev_csp;  // policy for development runs
  bool freeze_prototype = false;
  // Turning off the platform's own changes to policies: all-or-nothing switch, or a list of
  // directive names to leave alone.
  std::variant<bool, std::vector<std::string>> disable_csp_changes = false;
  AssetProtocolSettings asset_protocol;
  PagePattern pattern = PlainPagePattern{};
  std::vector<nlohmann::json> inline_permission_sets;
  std::optional<std::map<std::string, std::string>> extra_headers;  // absent: no extra response headers
};

struct TrayIconSettings {
  std::filesystem::path icon_path;
  std::optional<std::string> tooltip;
  bool operator==(const TrayIconSettings&) const = default;
};

struct AppSection {
  std::vector<WindowDefinition> windows;
  SecuritySettings security;
  std::optional<TrayIconSettings> tray_icon;
  bool private_platform_api = false;
  bool inject_global_api = false;
  bool app_id_as_window_class = false;
};

// ---- build section --------------------------------------------------------------------------

struct FrontendFolder {
  std::filesystem::path path;
  bool operator==(const FrontendFolder&) const = default;
};
struct FrontendAddress {
  std::string url;
  bool operator==(const FrontendAddress&) const = default;
};
struct FrontendFiles {
  std::vector<std::filesystem::path> files;
  bool operator==(const FrontendFiles&) const = default;
};
// A folder means: the program's own pages come from EmbeddedPages under the local page origin.
using Frontend = std::variant<FrontendFolder, FrontendAddress, FrontendFiles>;

struct BuildSection {
  std::optional<std::string> runner;
  std::optional<std::string> dev_url;
  std::optional<Frontend> frontend;
  std::optional<std::string> before_dev_command;
  std::optional<std::string> before_build_command;
  std::optional<std::string> before_bundle_command;
  std::optional<std::vector<std::string>> features;
  bool strip_unused_commands = false;
  std::vector<std::filesystem::path> extra_watch_folders;
};

// ---- bundle section (packaging; nothing in the running program reads it) -------------------

struct AllPackageKinds {
  bool operator==(const AllPackageKinds&) const = default;
};

enum class WebviewInstallKind : std::uint8_t {
  skip,
  download_bootstrapper,
  embed_bootstrapper,
  offline_installer,
  fixed_runtime,
};

struct WebviewInstallMode {
  WebviewInstallKind kind = WebviewInstallKind::download_bootstrapper;
  bool silent = true;
  bool operator==(const WebviewInstallMode&) const = default;
};

struct WindowsPackaging {
  std::optional<std::string> digest_algorithm;
  std::optional<std::string> certificate_thumbprint;
  std::optional<std::string> timestamp_url;
  WebviewInstallMode webview_install;
  std::optional<std::string> sign_command;
  std::optional<nlohmann::json> msi_settings;
  std::optional<nlohmann::json> nsis_settings;
  bool rfc3161_timestamp = false;
  bool allow_downgrades = true;
};

using FileMap = std::unordered_map<std::string, std::string>;

struct LinuxPackaging {
  std::string release = "1";
  FileMap deb_files;
  FileMap rpm_files;
  FileMap appimage_files;
};

struct MacosPackaging {
  std::string minimum_system_version = "10.13";
  FileMap files;
};

struct IosPackaging {
  std::string minimum_system_version = "14.0";
};

struct AndroidPackaging {
  std::uint32_t min_sdk_version = 24;
};

struct BundleSection {
  std::variant<AllPackageKinds, std::vector<std::string>> package_kinds = AllPackageKinds{};
  std::optional<std::string> publisher;
  std::optional<std::string> homepage;
  std::vector<std::string> icons;  // relative to the configuration's folder
  std::optional<std::vector<std::string>> resources;
  std::optional<std::string> copyright;
  std::optional<std::string> category;
  std::optional<std::string> license;
  std::optional<std::string> short_description;
  std::optional<std::string> long_description;
  std::optional<std::filesystem::path> license_file;
  std::optional<std::vector<nlohmann::json>> file_associations;
  std::optional<std::vector<std::string>> external_programs;
  WindowsPackaging windows;
  LinuxPackaging linux_packaging;
  MacosPackaging macos_packaging;
  IosPackaging ios_packaging;
  AndroidPackaging android_packaging;
  bool active = true;
  bool create_update_artifacts = false;
  bool use_local_tools = false;
};

// ---- the configuration ----------------------------------------------------------------------

struct AppConfig {
  std::optional<std::string> schema;
  std::optional<std::string> product_name;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> version;
  std::string identifier;
  AppSection app;
  BuildSection build;
  BundleSection bundle;
  // Per-service settings by service name; "updater" holds {"endpoints": [...], "pubkey": "..."}.
  std::unordered_map<std::string, nlohmann::json> plugins;
};

// ---- package details ------------------------------------------------------------------------

struct PackageDetails {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view internal_name;
};

// ---- the record -----------------------------------------------------------------------------

struct AppContext {
  AppConfig config;
  std::unique_ptr<PageLookup> pages;
  Image default_window_icon;
  std::optional<std::vector<std::uint8_t>> application_icon;
  Image tray_icon;
  PackageDetails package;
  PermissionAuthority authority;
  std::optional<std::vector<std::string_view>> global_page_scripts;
};

}  // namespace uvanto
