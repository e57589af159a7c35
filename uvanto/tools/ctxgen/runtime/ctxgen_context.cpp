/*
 * Rebuilds the application configuration and the full application context from constant data when
 * the program starts. build_app_context is the outer step: it calls build_app_config, which passes
 * the app, build and bundle sections to three fill functions, then it copies the page source,
 * parses the version, builds manifests and grant through the table functions and assembles the
 * record. The fill functions reach their lists through small helpers that cut a Range out of one
 * flat text table, so a Range has meaning only together with the ConfigData it was written for.
 */
#include "ctxgen_context.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "uvanto/must.hpp"

namespace ctxgen_runtime {
namespace {

// Absent and empty stay apart: a present text of length zero gives an engaged optional holding an
// empty string.
std::optional<std::string> optional_text(const OptionalText& text) {
  if (!text.present) return std::nullopt;
  return std::string(text.text);
}

// A list of texts, of paths, of parsed JSON values...
template <class T>
std::vector<T> list(const ConfigData& data, Range range) {
  // The range must lie inside data.texts, since subspan past the end is undefined. With first 3
  // and count 2 the result holds texts 3 and 4 in that order; count 0 gives an empty vector.
  std::vector<T> out;
  out.reserve(range.count);
  for (std::string_view text : data.texts.subspan(range.first, range.count)) {
    // JSON items have to be parsed: a json value built straight from the text would be a JSON
    // string holding the source. Malformed JSON makes parse throw, which abandons the whole build.
    if constexpr (std::is_same_v<T, nlohmann::json>) {
      out.push_back(nlohmann::json::parse(text));
    } else {
      out.emplace_back(text);
    }
  }
  return out;
}

template <class T>
std::optional<std::vector<T>> optional_list(const ConfigData& data, const OptionalRange& range) {
  // A present list of count 0 becomes an engaged, empty vector, so readers can tell "not set" from
  // "set to nothing".
  if (!range.present) return std::nullopt;
  return list<T>(data, range.items);
}

// Reads the range as key, value, key, value, so count is the number of texts, not of pairs: count
// 4 gives keys at offsets 0 and 2 with values at 1 and 3. The i + 1 bound keeps the value read
// inside the range. With a std::map, emplace keeps the first value of a repeated key.
template <class Map>
Map pairs(const ConfigData& data, Range range) {
  Map map;
  const auto texts = data.texts.subspan(range.first, range.count);
  for (std::size_t i = 0; i + 1 < texts.size(); i += 2) map.emplace(texts[i], texts[i + 1]);
  return map;
}

// Bad JSON throws instead of giving nullopt, so nullopt means only that the setting was absent.
std::optional<nlohmann::json> optional_json(const OptionalText& text) {
  if (!text.present) return std::nullopt;
  return nlohmann::json::parse(text.text);
}

void fill_app(const ConfigData& data, uvanto::AppSection& app) {
  const AppData& in = data.app;
  const auto windows = data.texts.subspan(in.windows.first, in.windows.count);
  // A window takes two texts, so six texts give three windows, in table order.
  app.windows.reserve(windows.size() / 2);
  for (std::size_t i = 0; i + 1 < windows.size(); i += 2) {
    app.windows.push_back(uvanto::WindowDefinition{std::string(windows[i]), std::string(windows[i + 1])});
  }

  const SecurityData& s = in.security;
  uvanto::SecuritySettings& security = app.security;
  security.csp = optional_text(s.csp);
  security.dev_csp = optional_text(s.dev_csp);
  security.freeze_prototype = s.freeze_prototype;
  // The flag picks which form the setting takes, and the field for the other form is ignored. A
  // flagged list of count 0 is still stored as a list, not as false.
  if (s.disable_csp_changes_is_list) {
    security.disable_csp_changes = list<std::string>(data, s.disable_csp_changes_list);
  } else {
    security.disable_csp_changes = s.disable_csp_changes;
  }
  security.asset_protocol.scope = list<std::string>(data, s.asset_protocol_scope);
  security.asset_protocol.enabled = s.asset_protocol_enabled;
  // Presence alone selects the isolation pattern; the folder text itself is not examined.
  if (s.isolation_folder.present) {
    security.pattern = uvanto::IsolationPagePattern{std::filesystem::path(s.isolation_folder.text)};
  } else {
    security.pattern = uvanto::PlainPagePattern{};
  }
  security.inline_permission_sets = list<nlohmann::json>(data, s.inline_permission_sets);
  // Assigned only when present; otherwise extra_headers keeps the value it was constructed with.
  if (s.extra_headers.present) {
    security.extra_headers = pairs<std::map<std::string, std::string>>(data, s.extra_headers.items);
  }

  if (in.tray_icon.present) {
    app.tray_icon = uvanto::TrayIconSettings{std::filesystem::path(in.tray_icon.icon_path),
                                             optional_text(in.tray_icon.tooltip)};
  }
  app.private_platform_api = in.private_platform_api;
  app.inject_global_api = in.inject_global_api;
  app.app_id_as_window_class = in.app_id_as_window_class;
}

void fill_build(const ConfigData& data, uvanto::BuildSection& build) {
  const BuildData& in = data.build;
  build.runner = optional_text(in.runner);
  build.dev_url = optional_text(in.dev_url);
  // frontend_text is read for a folder or an address, frontend_files only for files. With none,
  // build.frontend keeps its constructed value. There is no default label, so a new FrontendKind
  // without a case here would also leave it untouched.
  switch (in.frontend_kind) {
    case FrontendKind::none:
      break;
    case FrontendKind::folder:
      build.frontend = uvanto::FrontendFolder{std::filesystem::path(in.frontend_text)};
      break;
    case FrontendKind::address:
      build.frontend = uvanto::FrontendAddress{std::string(in.frontend_text)};
      break;
    case FrontendKind::files:
      build.frontend = uvanto::FrontendFiles{list<std::filesystem::path>(data, in.frontend_files)};
      break;
  }
  build.before_dev_command = optional_text(in.before_dev_command);
  build.before_build_command = optional_text(in.before_build_command);
  build.before_bundle_command = optional_text(in.before_bundle_command);
  build.features = optional_list<std::string>(data, in.features);
  build.strip_unused_commands = in.strip_unused_commands;
  build.extra_watch_folders = list<std::filesystem::path>(data, in.extra_watch_folders);
}

void fill_bundle(const ConfigData& data, uvanto::BundleSection& bundle) {
  const BundleData& in = data.bundle;
  // package_kinds in the data counts only when all_package_kinds is false; an empty range then
  // means an empty list, not all kinds.
  if (in.all_package_kinds) {
    bundle.package_kinds = uvanto::AllPackageKinds{};
  } else {
    bundle.package_kinds = list<std::string>(data, in.package_kinds);
  }
  bundle.publisher = optional_text(in.publisher);
  bundle.homepage = optional_text(in.homepage);
  bundle.icons = list<std::string>(data, in.icons);
  bundle.resources = optional_list<std::string>(data, in.resources);
  bundle.copyright = optional_text(in.copyright);
  bundle.category = optional_text(in.category);
  bundle.license = optional_text(in.license);
  bundle.short_description = optional_text(in.short_description);
  bundle.long_description = optional_text(in.long_description);
  if (in.license_file.present) bundle.license_file = std::filesystem::path(in.license_file.text);
  bundle.file_associations = optional_list<nlohmann::json>(data, in.file_associations);
  bundle.external_programs = optional_list<std::string>(data, in.external_programs);

  const WindowsPackagingData& w = in.windows;
  bundle.windows.digest_algorithm = optional_text(w.digest_algorithm);
  bundle.windows.certificate_thumbprint = optional_text(w.certificate_thumbprint);
  bundle.windows.timestamp_url = optional_text(w.timestamp_url);
  // The silent flag is passed on whatever the install kind is.
  bundle.windows.webview_install = uvanto::WebviewInstallMode{w.webview_install_kind, w.webview_install_silent};
  bundle.windows.sign_command = optional_text(w.sign_command);
  bundle.windows.msi_settings = optional_json(w.msi_settings);
  bundle.windows.nsis_settings = optional_json(w.nsis_settings);
  bundle.windows.rfc3161_timestamp = w.rfc3161_timestamp;
  bundle.windows.allow_downgrades = w.allow_downgrades;

  bundle.linux_packaging.release = std::string(in.linux_release);
  bundle.linux_packaging.deb_files = pairs<uvanto::FileMap>(data, in.deb_files);
  bundle.linux_packaging.rpm_files = pairs<uvanto::FileMap>(data, in.rpm_files);
  bundle.linux_packaging.appimage_files = pairs<uvanto::FileMap>(data, in.appimage_files);
  bundle.macos_packaging.minimum_system_version = std::string(in.macos_minimum_system_version);
  bundle.macos_packaging.files = pairs<uvanto::FileMap>(data, in.macos_files);
  bundle.ios_packaging.minimum_system_version = std::string(in.ios_minimum_system_version);
  bundle.android_packaging.min_sdk_version = in.android_min_sdk_version;
  bundle.active = in.active;
  bundle.create_update_artifacts = in.create_update_artifacts;
  bundle.use_local_tools = in.use_local_tools;
}

}  // namespace

uvanto::AppConfig build_app_config(const ConfigData& data) {
  uvanto::AppConfig config;
  config.schema = optional_text(data.schema);
  config.product_name = optional_text(data.product_name);
  config.main_binary_name = optional_text(data.main_binary_name);
  config.version = std::string(data.version);
  config.identifier = std::string(data.identifier);
  fill_app(data, config.app);
  fill_build(data, config.build);
  fill_bundle(data, config.bundle);
  // One service setting: the updater, from the deployment settings.
  nlohmann::json updater = nlohmann::json::object();
  // The single endpoint is stored as a list of one text. Both keys are written even when their
  // texts are empty, so each configuration built here has an updater entry, and both must be set
  // before the object is moved into plugins.
  updater["endpoints"] = nlohmann::json::array({std::string(data.updater_endpoint)});
  updater["pubkey"] = std::string(data.updater_pubkey);
  config.plugins.emplace("updater", std::move(updater));
  return config;
}

uvanto::AppContext build_app_context(const ContextData& data, const uvanto::EmbeddedPages& embedded) {
  // The config, manifests and grant pointers default to nullptr and are dereferenced without a
  // test, so the caller must set all three.
  uvanto::AppConfig config = build_app_config(*data.config);
  std::unique_ptr<uvanto::PageLookup> pages = std::make_unique<uvanto::EmbeddedPages>(embedded);
  // A second copy of the version text, parsed here; it lives until the record is assembled.
  const std::string version_text(data.config->version);
  // must turns a version text that SemVer refuses into a thrown uvanto::ConstructionFailure, so no
  // context is built with an unparsed version.
  uvanto::PackageDetails package{std::string(data.package.name), uvanto::must(uvanto::SemVer::parse(version_text)),
                                 data.package.authors, data.package.description, data.package.internal_name};
  uvanto::ManifestTable manifests = build_manifest_table(*data.manifests);
  uvanto::PermissionGrant grant = build_permission_grant(*data.grant);
  uvanto::PermissionAuthority authority(std::move(manifests), std::move(grant));
  // The locals are moved into the record, so nothing may read them after this point. The one icon
  // size serves as both width and height: size 32 means 32 by 32 RGBA pixels, 4096 bytes.
  return uvanto::AppContext{
      std::move(config),
      std::move(pages),
      uvanto::Image::borrowed(data.default_window_icon, data.default_window_icon_size, data.default_window_icon_size),
      std::nullopt,
      uvanto::Image{},
      std::move(package),
      std::move(authority),
      std::nullopt,
  };
}

}  // namespace ctxgen_runtime
