#include "generate.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "config_reader.hpp"
#include "cpp_literal.hpp"
#include "icon.hpp"
#include "permissions_gen.hpp"
#include "uvanto/pages.hpp"

namespace ctxgen {
namespace {

// ---- C++ literals ---------------------------------------------------------------------------

std::string lit(const std::string& text) { return cpp_literal(text); }

std::string owned_text(const std::string& text) { return "std::string(" + lit(text) + ")"; }

std::string optional_text(const std::optional<std::string>& text) {
  return text ? owned_text(*text) : "std::nullopt";
}

std::string text_list(const std::vector<std::string>& texts) {
  std::string out = "std::vector<std::string>{";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + owned_text(texts[i]);
  return out + "}";
}

std::string optional_text_list(const std::optional<std::vector<std::string>>& texts) {
  return texts ? text_list(*texts) : "std::nullopt";
}

std::string path_list(const std::vector<std::string>& paths) {
  std::string out = "std::vector<std::filesystem::path>{";
  for (std::size_t i = 0; i < paths.size(); ++i) out += (i ? ", " : "") + std::string("std::filesystem::path(") + lit(paths[i]) + ")";
  return out + "}";
}

std::string json_value(const nlohmann::json& value) { return "nlohmann::json::parse(" + lit(value.dump()) + ")"; }

std::string json_list(const std::vector<nlohmann::json>& values) {
  std::string out = "std::vector<nlohmann::json>{";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + json_value(values[i]);
  return out + "}";
}

std::string text_map(const std::map<std::string, std::string>& map, const char* type) {
  std::string out = std::string(type) + "{";
  bool first = true;
  for (const auto& [key, value] : map) {
    out += (first ? "{" : ", {") + owned_text(key) + ", " + owned_text(value) + "}";
    first = false;
  }
  return out + "}";
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

void byte_array(std::ostringstream& out, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  out << "constexpr std::uint8_t " << name << "[" << bytes.size() << "] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(bytes[i]) << ",";
  }
  out << "\n};\n";
}

// ---- checks of deployment settings ------------------------------------------------------------

bool is_host_name(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    std::string label = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// An absolute https address made of printable ASCII without blanks, quotes or angle brackets, with
// a host name.
std::string endpoint_problem(const std::string& url) {
  const std::string scheme = "https://";
  if (url.compare(0, scheme.size(), scheme) != 0) return "must be an https:// address";
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\') {
      return "holds a character that does not belong in an address";
    }
  }
  const std::size_t host_end = url.find_first_of(":/?#", scheme.size());
  const std::string host = url.substr(scheme.size(), host_end == std::string::npos ? std::string::npos : host_end - scheme.size());
  if (!is_host_name(host)) return "has no valid host name";
  return {};
}

std::optional<std::string> base64_decode(const std::string& text) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The Base64 text of a two-line minisign public-key file: a comment line and an Ed25519 key line.
std::string pubkey_problem(const std::string& key) {
  if (key.size() != 152) return "must be the 152-character Base64 text of a minisign public-key file";
  auto file = base64_decode(key);
  if (!file) return "is not Base64";
  const std::size_t newline = file->find('\n');
  if (file->rfind("untrusted comment: ", 0) != 0 || newline == std::string::npos) {
    return "does not hold a minisign public-key file (no comment line)";
  }
  std::string line = file->substr(newline + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  auto raw = base64_decode(line);
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    return "does not hold an Ed25519 minisign public key on its second line";
  }
  return {};
}

std::string read_text_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ConfigError(file.string() + ": cannot be read");
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::vector<std::uint8_t> brotli_compress(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data())) {
    throw std::runtime_error("Brotli could not compress a page");
  }
  out.resize(size);
  return out;
}

// ---- the configuration's C++ ------------------------------------------------------------------

void emit_app_section(Fields app, std::ostringstream& out) {
  {
    const auto windows = app.list("windows");
    out << "  config.app.windows = std::vector<uvanto::WindowDefinition>{";
    for (std::size_t i = 0; i < windows.size(); ++i) {
      Fields window(windows[i], app.file(), app.where("windows") + "[" + std::to_string(i) + "]");
      const auto label = window.text("label");
      const auto url = window.text("url");
      window.done();
      out << (i ? ", " : "") << "uvanto::WindowDefinition{" << owned_text(label) << ", " << owned_text(url) << "}";
    }
    out << "};\n";
  }
  {
    Fields security = app.object("security");
    out << "  config.app.security.csp = " << optional_text(security.optional_text("csp")) << ";\n";
    out << "  config.app.security.dev_csp = " << optional_text(security.optional_text("dev_csp")) << ";\n";
    out << "  config.app.security.freeze_prototype = " << bool_text(security.flag("freeze_prototype")) << ";\n";
    if (security.is_flag("disable_csp_changes")) {
      out << "  config.app.security.disable_csp_changes = " << bool_text(security.flag("disable_csp_changes"))
          << ";\n";
    } else {
      out << "  config.app.security.disable_csp_changes = " << text_list(security.texts("disable_csp_changes"))
          << ";\n";
    }
    Fields asset = security.object("asset_protocol");
    out << "  config.app.security.asset_protocol.scope = " << text_list(asset.texts("scope")) << ";\n";
    out << "  config.app.security.asset_protocol.enabled = " << bool_text(asset.flag("enabled")) << ";\n";
    asset.done();
    Fields pattern = security.object("pattern");
    const auto kind = pattern.text("kind");
    if (kind == "plain") {
      out << "  config.app.security.pattern = uvanto::PlainPagePattern{};\n";
    } else if (kind == "isolation") {
      out << "  config.app.security.pattern = uvanto::IsolationPagePattern{std::filesystem::path("
          << lit(pattern.text("folder")) << ")};\n";
    } else {
      pattern.fail("kind", "expected \"plain\" or \"isolation\", found \"" + kind + "\"");
    }
    pattern.done();
    out << "  config.app.security.inline_permission_sets = " << json_list(security.list("inline_permission_sets"))
        << ";\n";
    const auto headers = security.optional_text_map("extra_headers");
    out << "  config.app.security.extra_headers = "
        << (headers ? text_map(*headers, "std::map<std::string, std::string>") : "std::nullopt") << ";\n";
    security.done();
  }
  if (auto tray = app.optional_object("tray_icon")) {
    const auto icon = tray->text("icon_path");
    const auto tooltip = tray->optional_text("tooltip");
    tray->done();
    out << "  config.app.tray_icon = uvanto::TrayIconSettings{std::filesystem::path(" << lit(icon) << "), "
        << optional_text(tooltip) << "};\n";
  } else {
    out << "  config.app.tray_icon = std::nullopt;\n";
  }
  out << "  config.app.private_platform_api = " << bool_text(app.flag("private_platform_api")) << ";\n";
  out << "  config.app.inject_global_api = " << bool_text(app.flag("inject_global_api")) << ";\n";
  out << "  config.app.app_id_as_window_class = " << bool_text(app.flag("app_id_as_window_class")) << ";\n";
  app.done();
}

void emit_build_section(Fields build, std::ostringstream& out) {
  out << "  config.build.runner = " << optional_text(build.optional_text("runner")) << ";\n";
  out << "  config.build.dev_url = " << optional_text(build.optional_text("dev_url")) << ";\n";
  if (auto frontend = build.optional_object("frontend")) {
    const auto kind = frontend->text("kind");
    if (kind == "folder") {
      out << "  config.build.frontend = uvanto::FrontendFolder{std::filesystem::path(" << lit(frontend->text("path"))
          << ")};\n";
    } else if (kind == "address") {
      out << "  config.build.frontend = uvanto::FrontendAddress{" << owned_text(frontend->text("url")) << "};\n";
    } else if (kind == "files") {
      out << "  config.build.frontend = uvanto::FrontendFiles{" << path_list(frontend->texts("files")) << "};\n";
    } else {
      frontend->fail("kind", "expected \"folder\", \"address\" or \"files\", found \"" + kind + "\"");
    }
    frontend->done();
  } else {
    out << "  config.build.frontend = std::nullopt;\n";
  }
  for (const char* name : {"before_dev_command", "before_build_command", "before_bundle_command"}) {
    out << "  config.build." << name << " = " << optional_text(build.optional_text(name)) << ";\n";
  }
  out << "  config.build.features = " << optional_text_list(build.optional_texts("features")) << ";\n";
  out << "  config.build.strip_unused_commands = " << bool_text(build.flag("strip_unused_commands")) << ";\n";
  out << "  config.build.extra_watch_folders = " << path_list(build.texts("extra_watch_folders")) << ";\n";
  build.done();
}

void emit_bundle_section(Fields bundle, std::ostringstream& out) {
  if (bundle.is_text("package_kinds")) {
    const auto kinds = bundle.text("package_kinds");
    if (kinds != "all") bundle.fail("package_kinds", "expected \"all\" or a list of texts, found \"" + kinds + "\"");
    out << "  config.bundle.package_kinds = uvanto::AllPackageKinds{};\n";
  } else {
    out << "  config.bundle.package_kinds = " << text_list(bundle.texts("package_kinds")) << ";\n";
  }
  out << "  config.bundle.publisher = " << optional_text(bundle.optional_text("publisher")) << ";\n";
  out << "  config.bundle.homepage = " << optional_text(bundle.optional_text("homepage")) << ";\n";
  out << "  config.bundle.icons = " << text_list(bundle.texts("icons")) << ";\n";
  out << "  config.bundle.resources = " << optional_text_list(bundle.optional_texts("resources")) << ";\n";
  for (const char* name : {"copyright", "category", "license", "short_description", "long_description"}) {
    out << "  config.bundle." << name << " = " << optional_text(bundle.optional_text(name)) << ";\n";
  }
  if (auto file = bundle.optional_text("license_file")) {
    out << "  config.bundle.license_file = std::filesystem::path(" << lit(*file) << ");\n";
  } else {
    out << "  config.bundle.license_file = std::nullopt;\n";
  }
  const auto associations = bundle.optional_list("file_associations");
  out << "  config.bundle.file_associations = " << (associations ? json_list(*associations) : "std::nullopt") << ";\n";
  out << "  config.bundle.external_programs = " << optional_text_list(bundle.optional_texts("external_programs"))
      << ";\n";

  Fields windows = bundle.object("windows");
  for (const char* name : {"digest_algorithm", "certificate_thumbprint", "timestamp_url"}) {
    out << "  config.bundle.windows." << name << " = " << optional_text(windows.optional_text(name)) << ";\n";
  }
  {
    Fields install = windows.object("webview_install");
    static const std::map<std::string, std::string> kinds = {
        {"skip", "skip"},
        {"download_bootstrapper", "download_bootstrapper"},
        {"embed_bootstrapper", "embed_bootstrapper"},
        {"offline_installer", "offline_installer"},
        {"fixed_runtime", "fixed_runtime"}};
    const auto kind = install.text("kind");
    if (!kinds.count(kind)) install.fail("kind", "unknown webview install kind \"" + kind + "\"");
    out << "  config.bundle.windows.webview_install = uvanto::WebviewInstallMode{uvanto::WebviewInstallKind::"
        << kinds.at(kind) << ", " << bool_text(install.flag("silent")) << "};\n";
    install.done();
  }
  out << "  config.bundle.windows.sign_command = " << optional_text(windows.optional_text("sign_command")) << ";\n";
  for (const char* name : {"msi_settings", "nsis_settings"}) {
    const auto value = windows.any(name);
    out << "  config.bundle.windows." << name << " = " << (value.is_null() ? "std::nullopt" : json_value(value))
        << ";\n";
  }
  out << "  config.bundle.windows.rfc3161_timestamp = " << bool_text(windows.flag("rfc3161_timestamp")) << ";\n";
  out << "  config.bundle.windows.allow_downgrades = " << bool_text(windows.flag("allow_downgrades")) << ";\n";
  windows.done();

  Fields linux_fields = bundle.object("linux");
  out << "  config.bundle.linux_packaging.release = " << owned_text(linux_fields.text("release")) << ";\n";
  for (const char* name : {"deb_files", "rpm_files", "appimage_files"}) {
    out << "  config.bundle.linux_packaging." << name << " = " << text_map(linux_fields.text_map(name), "uvanto::FileMap")
        << ";\n";
  }
  linux_fields.done();
  Fields macos = bundle.object("macos");
  out << "  config.bundle.macos_packaging.minimum_system_version = "
      << owned_text(macos.text("minimum_system_version")) << ";\n";
  out << "  config.bundle.macos_packaging.files = " << text_map(macos.text_map("files"), "uvanto::FileMap") << ";\n";
  macos.done();
  Fields ios = bundle.object("ios");
  out << "  config.bundle.ios_packaging.minimum_system_version = " << owned_text(ios.text("minimum_system_version"))
      << ";\n";
  ios.done();
  Fields android = bundle.object("android");
  out << "  config.bundle.android_packaging.min_sdk_version = " << android.number("min_sdk_version") << "u;\n";
  android.done();
  out << "  config.bundle.active = " << bool_text(bundle.flag("active")) << ";\n";
  out << "  config.bundle.create_update_artifacts = " << bool_text(bundle.flag("create_update_artifacts")) << ";\n";
  out << "  config.bundle.use_local_tools = " << bool_text(bundle.flag("use_local_tools")) << ";\n";
  bundle.done();
}

struct PackageTexts {
  std::string name, authors, description, internal_name;
};

// Emits build_app_config() and returns what the rest of the generated code needs.
std::string emit_config(const std::filesystem::path& file, const Deployment& deployment, std::ostringstream& out,
                        PackageTexts& package) {
  const auto root = read_json_file(file);
  Fields top = top_level(root, file.string());
  out << "uvanto::AppConfig build_app_config() {\n  uvanto::AppConfig config;\n";
  out << "  config.schema = " << optional_text(top.optional_text("schema")) << ";\n";
  out << "  config.product_name = " << optional_text(top.optional_text("product_name")) << ";\n";
  out << "  config.main_binary_name = " << optional_text(top.optional_text("main_binary_name")) << ";\n";
  // The version is taken as it stands here; it is parsed when the package details are built.
  const auto version = top.text("version");
  out << "  config.version = " << owned_text(version) << ";\n";
  const auto identifier = top.text("identifier");
  if (identifier.empty()) top.fail("identifier", "must not be empty");
  out << "  config.identifier = " << owned_text(identifier) << ";\n";
  emit_app_section(top.object("app"), out);
  emit_build_section(top.object("build"), out);
  emit_bundle_section(top.object("bundle"), out);
  // One service setting: the updater, from the deployment settings.
  out << "  config.plugins = std::unordered_map<std::string, nlohmann::json>{};\n";
  out << "  nlohmann::json updater = nlohmann::json::object();\n";
  out << "  updater[\"endpoints\"] = nlohmann::json::array({" << lit(deployment.updater_endpoint) << "});\n";
  out << "  updater[\"pubkey\"] = " << lit(deployment.updater_pubkey) << ";\n";
  out << "  config.plugins.emplace(\"updater\", std::move(updater));\n";
  out << "  return config;\n}\n";

  Fields pkg = top.object("package");
  package.name = pkg.text("name");
  package.authors = pkg.text("authors");
  package.description = pkg.text("description");
  package.internal_name = pkg.text("internal_name");
  pkg.done();
  top.done();
  return version;
}

}  // namespace

Deployment read_deployment(const std::filesystem::path& file, const DeploymentOverrides& overrides) {
  const auto root = read_json_file(file);
  Fields top = top_level(root, file.string());
  Deployment d;
  d.domain1 = top.text("domain1");
  d.domain2 = top.text("domain2");
  d.updater_endpoint = top.text("updater_endpoint");
  d.updater_pubkey = top.text("updater_pubkey");
  if (!overrides.domain1.empty()) d.domain1 = overrides.domain1;
  if (!overrides.domain2.empty()) d.domain2 = overrides.domain2;
  if (!overrides.updater_endpoint.empty()) d.updater_endpoint = overrides.updater_endpoint;
  if (!overrides.updater_pubkey.empty()) d.updater_pubkey = overrides.updater_pubkey;
  top.done();
  if (!is_host_name(d.domain1)) top.fail("domain1", "\"" + d.domain1 + "\" is not a lower-case host name");
  if (!is_host_name(d.domain2)) top.fail("domain2", "\"" + d.domain2 + "\" is not a lower-case host name");
  if (auto problem = endpoint_problem(d.updater_endpoint); !problem.empty()) top.fail("updater_endpoint", problem);
  if (auto problem = pubkey_problem(d.updater_pubkey); !problem.empty()) top.fail("updater_pubkey", problem);
  return d;
}

std::vector<StoredPage> make_pages(const std::filesystem::path& dist_dir, const std::string& domain1) {
  // Keys in the order of their expected slots.
  const std::array<std::string, 2> keys = {"/pos.html", "/index.html"};
  static constexpr uvanto::Displacement kDisplacements[] = {{0, 0}};
  std::vector<StoredPage> pages(keys.size());
  for (std::size_t expected = 0; expected < keys.size(); ++expected) {
    const auto& key = keys[expected];
    const auto slot = uvanto::perfect_hash_slot(kPageTableSeed, kDisplacements, keys.size(), key);
    if (!slot || *slot != expected) {
      throw std::runtime_error("the page table's hash values put \"" + key + "\" in slot " +
                               (slot ? std::to_string(*slot) : std::string("none")) + " instead of slot " +
                               std::to_string(expected));
    }
    const auto file = dist_dir / key.substr(1);
    std::string text = read_text_file(file);
    const std::string placeholder = kHostPlaceholder;
    if (text.find(placeholder) == std::string::npos) {
      throw ConfigError(file.string() + ": page template without the host placeholder " + placeholder);
    }
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
      text.replace(at, placeholder.size(), domain1);
      at += domain1.size();
    }
    pages[expected] = StoredPage{key, text, brotli_compress(text)};
  }
  return pages;
}

GeneratedFiles generate(const Inputs& inputs) {
  const Deployment deployment = read_deployment(inputs.deployment_file, inputs.overrides);
  const auto pages = make_pages(inputs.dist_dir, deployment.domain1);

  std::ostringstream config_code;
  PackageTexts package;
  const std::string version = emit_config(inputs.app_config, deployment, config_code, package);

  std::ostringstream permissions;
  emit_permissions(inputs.config_dir, deployment, permissions);

  GeneratedFiles files;
  files.context_header =
      "// Generated by ctxgen. Do not edit: change config/ or dist/ instead.\n"
      "#pragma once\n\n"
      "#include <cstdint>\n#include <span>\n\n"
      "#include \"uvanto/context.hpp\"\n\n"
      "namespace tavolix_generated {\n\n"
      "// The page table as the start-up routine fills it: views of read-only data.\n"
      "uvanto::EmbeddedPages embedded_pages();\n\n"
      "// Builds the whole context in one pass, in the order configuration, pages, package details,\n"
      "// manifests, grant, authority, record. A refused constructor throws uvanto::ConstructionFailure.\n"
      "uvanto::AppContext build_app_context(const uvanto::EmbeddedPages& pages);\n\n"
      "uvanto::AppConfig build_app_config();\n"
      "uvanto::ManifestTable build_manifest_table();\n"
      "uvanto::PermissionGrant build_permission_grant();\n\n"
      "// The default window icon's 32 x 32 RGBA pixels.\n"
      "std::span<const std::uint8_t> default_window_icon_rgba();\n\n"
      "}  // namespace tavolix_generated\n";

  files.deployment_header =
      "// Generated by ctxgen. Deployment settings of this build.\n"
      "#pragma once\n\n#include <string_view>\n\n"
      "namespace tavolix_generated {\n\n"
      "inline constexpr std::string_view kWebDomain1 = " + lit(deployment.domain1) + ";\n" +
      "inline constexpr std::string_view kWebDomain2 = " + lit(deployment.domain2) + ";\n" +
      "inline constexpr std::string_view kUpdaterEndpoint = " + lit(deployment.updater_endpoint) + ";\n" +
      "inline constexpr std::string_view kUpdaterPubkey = " + lit(deployment.updater_pubkey) + ";\n\n" +
      "}  // namespace tavolix_generated\n";

  std::ostringstream src;
  src << "// Generated by ctxgen. Do not edit: change config/ or dist/ instead.\n"
         "#include \"tavolix_generated/context.hpp\"\n\n"
         "#include <filesystem>\n#include <map>\n#include <memory>\n#include <optional>\n#include <string>\n"
         "#include <unordered_map>\n#include <utility>\n#include <vector>\n\n"
         "#include <nlohmann/json.hpp>\n\n"
         "#include \"uvanto/must.hpp\"\n\n";
  src << permissions.str() << "\n";
  src << "namespace tavolix_generated {\nnamespace {\n\n";
  for (std::size_t i = 0; i < pages.size(); ++i) byte_array(src, "kPage" + std::to_string(i), pages[i].brotli);
  src << "\nconstexpr uvanto::Displacement kPageDisplacements[] = {{0u, 0u}};\n";
  src << "constexpr uvanto::PageSlot kPageSlots[] = {\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    src << "    {" << lit(pages[i].key) << ", std::span<const std::uint8_t>(kPage" << i << ")},\n";
  }
  src << "};\n\n";
  byte_array(src, "kDefaultWindowIcon", draw_icon(32));
  src << "\nconstexpr std::string_view kVersionText = " << lit(version) << ";\n\n";
  src << "}  // namespace\n\n";
  src << config_code.str() << "\n";
  src << "uvanto::EmbeddedPages embedded_pages() {\n"
         "  return uvanto::EmbeddedPages(\n"
         "      uvanto::PerfectHashTable<std::span<const std::uint8_t>>{"
      << "0x" << std::hex << kPageTableSeed << std::dec
      << "ULL, kPageDisplacements, kPageSlots},\n"
         "      std::span<const uvanto::CspHash>{},\n"
         "      uvanto::PerfectHashTable<std::span<const uvanto::CspHash>>{"
      << "0x" << std::hex << kCspTableSeed << std::dec << "ULL, {}, {}});\n}\n\n";
  src << "std::span<const std::uint8_t> default_window_icon_rgba() { return kDefaultWindowIcon; }\n\n";
  src << "uvanto::AppContext build_app_context(const uvanto::EmbeddedPages& embedded) {\n"
         "  uvanto::AppConfig config = build_app_config();\n"
         "  std::unique_ptr<uvanto::PageLookup> pages = std::make_unique<uvanto::EmbeddedPages>(embedded);\n"
         "  // A second copy of the version text, parsed here; it lives until the record is assembled.\n"
         "  std::string version_text(kVersionText);\n"
         "  uvanto::PackageDetails package{"
      << owned_text(package.name) << ", uvanto::must(uvanto::SemVer::parse(version_text)), " << lit(package.authors)
      << ", " << lit(package.description) << ", " << lit(package.internal_name)
      << "};\n"
         "  uvanto::ManifestTable manifests = build_manifest_table();\n"
         "  uvanto::PermissionGrant grant = build_permission_grant();\n"
         "  uvanto::PermissionAuthority authority(std::move(manifests), std::move(grant));\n"
         "  return uvanto::AppContext{\n"
         "      std::move(config),\n"
         "      std::move(pages),\n"
         "      uvanto::Image::borrowed(kDefaultWindowIcon, 32, 32),\n"
         "      std::nullopt,\n"
         "      uvanto::Image{},\n"
         "      std::move(package),\n"
         "      std::move(authority),\n"
         "      std::nullopt,\n"
         "  };\n"
         "}\n\n"
         "}  // namespace tavolix_generated\n";
  files.context_source = src.str();
  return files;
}

}  // namespace ctxgen
