// The form in which the generator writes the application configuration and the rest of the
// context, and the functions that build the platform's records from it when the program starts
// (see ctxgen_tables.hpp for why the generated source is data).
//
// The configuration mirrors uvanto::AppConfig field by field. Its lists are runs of one flat text
// table; a table of pairs holds key and value one after the other.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ctxgen_tables.hpp"
#include "uvanto/context.hpp"

namespace ctxgen_runtime {

struct OptionalText {
  bool present = false;
  std::string_view text;
};

struct OptionalRange {
  bool present = false;
  Range items;
};

struct SecurityData {
  OptionalText csp;
  OptionalText dev_csp;
  bool freeze_prototype = false;
  bool disable_csp_changes_is_list = false;
  bool disable_csp_changes = false;  // the switch, when not a list
  Range disable_csp_changes_list;    // directive names, when a list
  Range asset_protocol_scope;
  bool asset_protocol_enabled = false;
  OptionalText isolation_folder;  // absent: the plain pattern
  Range inline_permission_sets;   // JSON texts
  OptionalRange extra_headers;    // pairs
};

struct TrayIconData {
  bool present = false;
  std::string_view icon_path;
  OptionalText tooltip;
};

struct AppData {
  Range windows;  // pairs: label, url
  SecurityData security;
  TrayIconData tray_icon;
  bool private_platform_api = false;
  bool inject_global_api = false;
  bool app_id_as_window_class = false;
};

enum class FrontendKind : std::uint8_t { none, folder, address, files };

struct BuildData {
  OptionalText runner;
  OptionalText dev_url;
  FrontendKind frontend_kind = FrontendKind::none;
  std::string_view frontend_text;  // the folder or the address
  Range frontend_files;
  OptionalText before_dev_command;
  OptionalText before_build_command;
  OptionalText before_bundle_command;
  OptionalRange features;
  bool strip_unused_commands = false;
  Range extra_watch_folders;
};

struct WindowsPackagingData {
  OptionalText digest_algorithm;
  OptionalText certificate_thumbprint;
  OptionalText timestamp_url;
  uvanto::WebviewInstallKind webview_install_kind = uvanto::WebviewInstallKind::download_bootstrapper;
  bool webview_install_silent = true;
  OptionalText sign_command;
  OptionalText msi_settings;   // a JSON text
  OptionalText nsis_settings;  // a JSON text
  bool rfc3161_timestamp = false;
  bool allow_downgrades = true;
};

struct BundleData {
  bool all_package_kinds = true;
  Range package_kinds;  // when not all
  OptionalText publisher;
  OptionalText homepage;
  Range icons;
  OptionalRange resources;
  OptionalText copyright;
  OptionalText category;
  OptionalText license;
  OptionalText short_description;
  OptionalText long_description;
  OptionalText license_file;
  OptionalRange file_associations;  // JSON texts
  OptionalRange external_programs;
  WindowsPackagingData windows;
  std::string_view linux_release;
  Range deb_files;  // pairs
  Range rpm_files;  // pairs
  Range appimage_files;  // pairs
  std::string_view macos_minimum_system_version;
  Range macos_files;  // pairs
  std::string_view ios_minimum_system_version;
  std::uint32_t android_min_sdk_version = 0;
  bool active = true;
  bool create_update_artifacts = false;
  bool use_local_tools = false;
};

struct ConfigData {
  std::span<const std::string_view> texts;  // every list's items
  OptionalText schema;
  OptionalText product_name;
  OptionalText main_binary_name;
  std::string_view version;
  std::string_view identifier;
  AppData app;
  BuildData build;
  BundleData bundle;
  std::string_view updater_endpoint;
  std::string_view updater_pubkey;
};

uvanto::AppConfig build_app_config(const ConfigData& data);

struct PackageData {
  std::string_view name;  // the version is the configuration's
  std::string_view authors;
  std::string_view description;
  std::string_view internal_name;
};

struct ContextData {
  const ConfigData* config = nullptr;
  PackageData package;
  std::span<const std::uint8_t> default_window_icon;  // RGBA
  std::uint32_t default_window_icon_size = 0;         // width and height
  const ManifestTables* manifests = nullptr;
  const GrantTables* grant = nullptr;
};

// Builds the whole context in one pass, in the order configuration, pages, package details,
// manifests, grant, authority, record. A refused constructor throws uvanto::ConstructionFailure.
uvanto::AppContext build_app_context(const ContextData& data, const uvanto::EmbeddedPages& pages);

}  // namespace ctxgen_runtime
