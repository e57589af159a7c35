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

// ---- byte arrays --------------------------------------------------------------------------------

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

// ---- the configuration as data ----------------------------------------------------------------

// Writes the configuration as the designated initializer of a ctxgen_runtime::ConfigData, field by
// field in the order of their declaration; every list goes to one flat table of texts.
class ConfigWriter {
 public:
  void open(const char* name) {
    indent();
    body_ << "." << name << " = {\n";
    ++depth_;
  }
  void close() {
    --depth_;
    indent();
    body_ << "},\n";
  }
  void field(const char* name, const std::string& value) {
    indent();
    body_ << "." << name << " = " << value << ",\n";
  }

  static std::string text(const std::string& value) { return cpp_view_literal(value); }
  static std::string flag(bool value) { return value ? "true" : "false"; }
  static std::string optional_text(const std::optional<std::string>& value) {
    return value ? "{true, " + text(*value) + "}" : "{}";
  }
  std::string list(const std::vector<std::string>& values) {
    const std::size_t first = texts_.size();
    texts_.insert(texts_.end(), values.begin(), values.end());
    return range(first, values.size());
  }
  std::string optional_list(const std::optional<std::vector<std::string>>& values) {
    return values ? "{true, " + list(*values) + "}" : "{}";
  }
  // Key and value one after the other.
  std::string pairs(const std::map<std::string, std::string>& map) {
    std::vector<std::string> values;
    for (const auto& [key, value] : map) {
      values.push_back(key);
      values.push_back(value);
    }
    return list(values);
  }
  std::string json_list(const std::vector<nlohmann::json>& values) {
    std::vector<std::string> texts;
    for (const auto& value : values) texts.push_back(value.dump());
    return list(texts);
  }

  const std::vector<std::string>& texts() const { return texts_; }
  std::string body() const { return body_.str(); }

 private:
  static std::string range(std::size_t first, std::size_t count) {
    return "{" + std::to_string(first) + "u, " + std::to_string(count) + "u}";
  }
  void indent() { body_ << std::string(4 * depth_, ' '); }

  std::ostringstream body_;
  int depth_ = 1;
  std::vector<std::string> texts_;
};

void write_app_section(Fields app, ConfigWriter& out) {
  out.open("app");
  {
    const auto windows = app.list("windows");
    std::vector<std::string> pairs;
    for (std::size_t i = 0; i < windows.size(); ++i) {
      Fields window(windows[i], app.file(), app.where("windows") + "[" + std::to_string(i) + "]");
      pairs.push_back(window.text("label"));
      pairs.push_back(window.text("url"));
      window.done();
    }
    out.field("windows", out.list(pairs));
  }
  {
    Fields security = app.object("security");
    out.open("security");
    out.field("csp", out.optional_text(security.optional_text("csp")));
    out.field("dev_csp", out.optional_text(security.optional_text("dev_csp")));
    out.field("freeze_prototype", out.flag(security.flag("freeze_prototype")));
    if (security.is_flag("disable_csp_changes")) {
      out.field("disable_csp_changes_is_list", "false");
      out.field("disable_csp_changes", out.flag(security.flag("disable_csp_changes")));
      out.field("disable_csp_changes_list", "{}");
    } else {
      out.field("disable_csp_changes_is_list", "true");
      out.field("disable_csp_changes", "false");
      out.field("disable_csp_changes_list", out.list(security.texts("disable_csp_changes")));
    }
    Fields asset = security.object("asset_protocol");
    out.field("asset_protocol_scope", out.list(asset.texts("scope")));
    out.field("asset_protocol_enabled", out.flag(asset.flag("enabled")));
    asset.done();
    Fields pattern = security.object("pattern");
    const auto kind = pattern.text("kind");
    if (kind == "plain") {
      out.field("isolation_folder", "{}");
    } else if (kind == "isolation") {
      out.field("isolation_folder", out.optional_text(pattern.text("folder")));
    } else {
      pattern.fail("kind", "expected \"plain\" or \"isolation\", found \"" + kind + "\"");
    }
    pattern.done();
    out.field("inline_permission_sets", out.json_list(security.list("inline_permission_sets")));
    const auto headers = security.optional_text_map("extra_headers");
    out.field("extra_headers", headers ? "{true, " + out.pairs(*headers) + "}" : "{}");
    security.done();
    out.close();
  }
  if (auto tray = app.optional_object("tray_icon")) {
    const auto icon = tray->text("icon_path");
    const auto tooltip = tray->optional_text("tooltip");
    tray->done();
    out.field("tray_icon", "{true, " + out.text(icon) + ", " + out.optional_text(tooltip) + "}");
  } else {
    out.field("tray_icon", "{}");
  }
  out.field("private_platform_api", out.flag(app.flag("private_platform_api")));
  out.field("inject_global_api", out.flag(app.flag("inject_global_api")));
  out.field("app_id_as_window_class", out.flag(app.flag("app_id_as_window_class")));
  app.done();
  out.close();
}

void write_build_section(Fields build, ConfigWriter& out) {
  out.open("build");
  out.field("runner", out.optional_text(build.optional_text("runner")));
  out.field("dev_url", out.optional_text(build.optional_text("dev_url")));
  std::string kind_value = "ctxgen_runtime::FrontendKind::none", text_value = "{}", files_value = "{}";
  if (auto frontend = build.optional_object("frontend")) {
    const auto kind = frontend->text("kind");
    if (kind == "folder") {
      kind_value = "ctxgen_runtime::FrontendKind::folder";
      text_value = out.text(frontend->text("path"));
    } else if (kind == "address") {
      kind_value = "ctxgen_runtime::FrontendKind::address";
      text_value = out.text(frontend->text("url"));
    } else if (kind == "files") {
      kind_value = "ctxgen_runtime::FrontendKind::files";
      files_value = out.list(frontend->texts("files"));
    } else {
      frontend->fail("kind", "expected \"folder\", \"address\" or \"files\", found \"" + kind + "\"");
    }
    frontend->done();
  }
  out.field("frontend_kind", kind_value);
  out.field("frontend_text", text_value);
  out.field("frontend_files", files_value);
  for (const char* name : {"before_dev_command", "before_build_command", "before_bundle_command"}) {
    out.field(name, out.optional_text(build.optional_text(name)));
  }
  out.field("features", out.optional_list(build.optional_texts("features")));
  out.field("strip_unused_commands", out.flag(build.flag("strip_unused_commands")));
  out.field("extra_watch_folders", out.list(build.texts("extra_watch_folders")));
  build.done();
  out.close();
}

void write_bundle_section(Fields bundle, ConfigWriter& out) {
  out.open("bundle");
  if (bundle.is_text("package_kinds")) {
    const auto kinds = bundle.text("package_kinds");
    if (kinds != "all") bundle.fail("package_kinds", "expected \"all\" or a list of texts, found \"" + kinds + "\"");
    out.field("all_package_kinds", "true");
    out.field("package_kinds", "{}");
  } else {
    out.field("all_package_kinds", "false");
    out.field("package_kinds", out.list(bundle.texts("package_kinds")));
  }
  out.field("publisher", out.optional_text(bundle.optional_text("publisher")));
  out.field("homepage", out.optional_text(bundle.optional_text("homepage")));
  out.field("icons", out.list(bundle.texts("icons")));
  out.field("resources", out.optional_list(bundle.optional_texts("resources")));
  for (const char* name : {"copyright", "category", "license", "short_description", "long_description", "license_file"}) {
    out.field(name, out.optional_text(bundle.optional_text(name)));
  }
  const auto associations = bundle.optional_list("file_associations");
  out.field("file_associations", associations ? "{true, " + out.json_list(*associations) + "}" : "{}");
  out.field("external_programs", out.optional_list(bundle.optional_texts("external_programs")));

  Fields windows = bundle.object("windows");
  out.open("windows");
  for (const char* name : {"digest_algorithm", "certificate_thumbprint", "timestamp_url"}) {
    out.field(name, out.optional_text(windows.optional_text(name)));
  }
  {
    Fields install = windows.object("webview_install");
    static const std::set<std::string> kinds = {"skip", "download_bootstrapper", "embed_bootstrapper",
                                                "offline_installer", "fixed_runtime"};
    const auto kind = install.text("kind");
    if (!kinds.count(kind)) install.fail("kind", "unknown webview install kind \"" + kind + "\"");
    out.field("webview_install_kind", "uvanto::WebviewInstallKind::" + kind);
    out.field("webview_install_silent", out.flag(install.flag("silent")));
    install.done();
  }
  out.field("sign_command", out.optional_text(windows.optional_text("sign_command")));
  for (const char* name : {"msi_settings", "nsis_settings"}) {
    const auto value = windows.any(name);
    out.field(name, value.is_null() ? "{}" : out.optional_text(value.dump()));
  }
  out.field("rfc3161_timestamp", out.flag(windows.flag("rfc3161_timestamp")));
  out.field("allow_downgrades", out.flag(windows.flag("allow_downgrades")));
  windows.done();
  out.close();

  Fields linux_fields = bundle.object("linux");
  out.field("linux_release", out.text(linux_fields.text("release")));
  out.field("deb_files", out.pairs(linux_fields.text_map("deb_files")));
  out.field("rpm_files", out.pairs(linux_fields.text_map("rpm_files")));
  out.field("appimage_files", out.pairs(linux_fields.text_map("appimage_files")));
  linux_fields.done();
  Fields macos = bundle.object("macos");
  out.field("macos_minimum_system_version", out.text(macos.text("minimum_system_version")));
  out.field("macos_files", out.pairs(macos.text_map("files")));
  macos.done();
  Fields ios = bundle.object("ios");
  out.field("ios_minimum_system_version", out.text(ios.text("minimum_system_version")));
  ios.done();
  Fields android = bundle.object("android");
  out.field("android_min_sdk_version", std::to_string(android.number("min_sdk_version")) + "u");
  android.done();
  out.field("active", out.flag(bundle.flag("active")));
  out.field("create_update_artifacts", out.flag(bundle.flag("create_update_artifacts")));
  out.field("use_local_tools", out.flag(bundle.flag("use_local_tools")));
  bundle.done();
  out.close();
}

struct PackageTexts {
  std::string name, authors, description, internal_name;
};

// Writes the configuration's tables (kConfigTexts, kConfig) and returns the package details.
PackageTexts write_config(const std::filesystem::path& file, const Deployment& deployment, std::ostringstream& out) {
  const auto root = read_json_file(file);
  Fields top = top_level(root, file.string());
  ConfigWriter config;
  config.field("schema", config.optional_text(top.optional_text("schema")));
  config.field("product_name", config.optional_text(top.optional_text("product_name")));
  config.field("main_binary_name", config.optional_text(top.optional_text("main_binary_name")));
  // The version is taken as it stands here; it is parsed when the package details are built.
  config.field("version", config.text(top.text("version")));
  const auto identifier = top.text("identifier");
  if (identifier.empty()) top.fail("identifier", "must not be empty");
  config.field("identifier", config.text(identifier));
  write_app_section(top.object("app"), config);
  write_build_section(top.object("build"), config);
  write_bundle_section(top.object("bundle"), config);
  // One service setting: the updater, from the deployment settings.
  config.field("updater_endpoint", config.text(deployment.updater_endpoint));
  config.field("updater_pubkey", config.text(deployment.updater_pubkey));

  PackageTexts package;
  Fields pkg = top.object("package");
  package.name = pkg.text("name");
  package.authors = pkg.text("authors");
  package.description = pkg.text("description");
  package.internal_name = pkg.text("internal_name");
  pkg.done();
  top.done();

  const auto& texts = config.texts();
  out << "constexpr std::array<std::string_view, " << texts.size() << "> kConfigTexts";
  if (texts.empty()) {
    out << "{};\n\n";
  } else {
    out << " = {{\n";
    for (const auto& text : texts) out << "    " << cpp_view_literal(text) << ",\n";
    out << "}};\n\n";
  }
  out << "constexpr ctxgen_runtime::ConfigData kConfig{\n    .texts = kConfigTexts,\n" << config.body() << "};\n";
  return package;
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

  std::ostringstream config_tables;
  const PackageTexts package = write_config(inputs.app_config, deployment, config_tables);

  std::ostringstream permission_tables;
  emit_permissions(inputs.config_dir, deployment, permission_tables);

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
      "inline constexpr std::string_view kWebDomain1 = " + cpp_literal(deployment.domain1) + ";\n" +
      "inline constexpr std::string_view kWebDomain2 = " + cpp_literal(deployment.domain2) + ";\n" +
      "inline constexpr std::string_view kUpdaterEndpoint = " + cpp_literal(deployment.updater_endpoint) + ";\n" +
      "inline constexpr std::string_view kUpdaterPubkey = " + cpp_literal(deployment.updater_pubkey) + ";\n\n" +
      "}  // namespace tavolix_generated\n";

  constexpr unsigned kIconSize = 32;
  std::ostringstream src;
  src << "// Generated by ctxgen. Do not edit: change config/ or dist/ instead.\n"
         "#include \"tavolix_generated/context.hpp\"\n\n"
         "#include <array>\n#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
         "#include \"ctxgen_context.hpp\"\n\n"
         "namespace tavolix_generated {\nnamespace {\n\n"
         "using namespace std::string_view_literals;\n\n"
         "// ---- permission manifests and grant, from the configuration folder's manifests/*.json and grant.json\n\n";
  src << permission_tables.str();
  src << "// ---- the configuration, from " << inputs.app_config.filename().string() << " and the deployment settings\n\n";
  src << config_tables.str() << "\n";
  src << "// ---- start pages and the default window icon\n\n";
  for (std::size_t i = 0; i < pages.size(); ++i) byte_array(src, "kPage" + std::to_string(i), pages[i].brotli);
  src << "\nconstexpr uvanto::Displacement kPageDisplacements[] = {{0u, 0u}};\n";
  src << "constexpr uvanto::PageSlot kPageSlots[] = {\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    src << "    {" << cpp_literal(pages[i].key) << ", std::span<const std::uint8_t>(kPage" << i << ")},\n";
  }
  src << "};\n\n";
  byte_array(src, "kDefaultWindowIcon", draw_icon(kIconSize));
  src << "\nconstexpr ctxgen_runtime::ContextData kContext{\n"
         "    .config = &kConfig,\n"
         "    .package = {"
      << cpp_view_literal(package.name) << ", " << cpp_view_literal(package.authors) << ", "
      << cpp_view_literal(package.description) << ", " << cpp_view_literal(package.internal_name)
      << "},\n"
         "    .default_window_icon = kDefaultWindowIcon,\n"
         "    .default_window_icon_size = "
      << kIconSize
      << "u,\n"
         "    .manifests = &kManifestTables,\n"
         "    .grant = &kGrantTables,\n"
         "};\n\n";
  src << "}  // namespace\n\n";
  src << "uvanto::EmbeddedPages embedded_pages() {\n"
         "  return uvanto::EmbeddedPages(\n"
         "      uvanto::PerfectHashTable<std::span<const std::uint8_t>>{"
      << "0x" << std::hex << kPageTableSeed << std::dec
      << "ULL, kPageDisplacements, kPageSlots},\n"
         "      std::span<const uvanto::CspHash>{},\n"
         "      uvanto::PerfectHashTable<std::span<const uvanto::CspHash>>{"
      << "0x" << std::hex << kCspTableSeed << std::dec << "ULL, {}, {}});\n}\n\n";
  src << "std::span<const std::uint8_t> default_window_icon_rgba() { return kDefaultWindowIcon; }\n\n"
         "uvanto::AppConfig build_app_config() { return ctxgen_runtime::build_app_config(kConfig); }\n\n"
         "uvanto::ManifestTable build_manifest_table() { return ctxgen_runtime::build_manifest_table(kManifestTables); }\n\n"
         "uvanto::PermissionGrant build_permission_grant() {\n"
         "  return ctxgen_runtime::build_permission_grant(kGrantTables);\n"
         "}\n\n"
         "uvanto::AppContext build_app_context(const uvanto::EmbeddedPages& pages) {\n"
         "  return ctxgen_runtime::build_app_context(kContext, pages);\n"
         "}\n\n"
         "}  // namespace tavolix_generated\n";
  files.context_source = src.str();
  return files;
}

}  // namespace ctxgen
