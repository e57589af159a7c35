/*
 * Compares the application context built by the generated code with the values it is expected to
 * carry: configuration sections, package details, embedded pages and the default window icon. The
 * fixture builds one context for the whole suite and hands it out read-only, so its tests don't
 * depend on their order. The icon tests read the borrowed pixel data through a small helper and
 * check shape, colours and symmetry. The last test stands outside the fixture and builds two
 * contexts from one page table, to tell what they share from what each owns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "tavolix_generated/context.hpp"
#include "tavolix_generated/deployment.hpp"
#include "uvanto/context.hpp"

namespace {

using nlohmann::json;

// Every TEST_F body is a subclass of this fixture, so the private pointer can be reached only
// through ctx(), which gives const access. That keeps one test from changing what the next one
// sees.
class AppContextTest : public ::testing::Test {
 protected:
  // GoogleTest runs this once before the suite's first test, not once per test, so the context is
  // built a single time.
  static void SetUpTestSuite() { context_ = new uvanto::AppContext(tavolix_generated::build_app_context(tavolix_generated::embedded_pages())); }
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
  }
  const uvanto::AppContext& ctx() const { return *context_; }

 private:
  static inline uvanto::AppContext* context_ = nullptr;
};

// The order matters to code that fills the record by position. Two of the fields are of the same
// image type, so exchanging them would still compile. Members declared later lie at higher
// addresses, which makes the order visible at run time.
TEST_F(AppContextTest, FieldsStandInTheirOrder) {
  const auto& c = ctx();
  const void* fields[] = {&c.config, &c.pages, &c.default_window_icon, &c.application_icon,
                          &c.tray_icon, &c.package, &c.authority, &c.global_page_scripts};
  for (std::size_t i = 1; i < std::size(fields); ++i) {
    // std::less gives a total order even for pointers to separate objects, where the built-in
    // comparison promises none.
    EXPECT_TRUE(std::less<const void*>()(fields[i - 1], fields[i])) << "field " << i;
  }
}

TEST_F(AppContextTest, OnlyTheDefaultWindowIconIsPresent) {
  const auto& c = ctx();
  EXPECT_TRUE(c.default_window_icon.present());
  EXPECT_TRUE(c.default_window_icon.is_borrowed());
  EXPECT_FALSE(c.application_icon.has_value());
  EXPECT_FALSE(c.tray_icon.present());
  // Absent, not an empty list.
  EXPECT_FALSE(c.global_page_scripts.has_value());
  // Fatal on purpose: the lines after it use the pointer.
  ASSERT_NE(c.pages, nullptr);
  EXPECT_NE(dynamic_cast<const uvanto::EmbeddedPages*>(c.pages.get()), nullptr);
  EXPECT_TRUE(c.pages->get_page("/index.html").has_value());
}

TEST_F(AppContextTest, ConfigurationTopLevel) {
  const auto& config = ctx().config;
  EXPECT_FALSE(config.schema.has_value());
  // Comparing whole optionals makes an absent value an ordinary failure, where dereferencing it
  // would be undefined.
  EXPECT_EQ(config.product_name, std::optional<std::string>("Tavolix"));
  EXPECT_FALSE(config.main_binary_name.has_value());
  EXPECT_EQ(config.version, std::optional<std::string>("0.3.3"));
  EXPECT_EQ(config.identifier, "pt.tavolix.desktop");
}

TEST_F(AppContextTest, AppSectionBuildsNothingOfItsOwn) {
  const auto& app = ctx().config.app;
  EXPECT_TRUE(app.windows.empty());
  EXPECT_FALSE(app.security.csp.has_value());
  EXPECT_FALSE(app.security.dev_csp.has_value());
  EXPECT_FALSE(app.security.freeze_prototype);
  // Variants are equal only when they hold the same alternative, so an empty list would fail here
  // although it also disables nothing. The outer parentheses keep the comma in the template
  // arguments from splitting the macro's arguments.
  EXPECT_EQ(app.security.disable_csp_changes, (std::variant<bool, std::vector<std::string>>(false)));
  EXPECT_TRUE(app.security.asset_protocol.scope.empty());
  EXPECT_FALSE(app.security.asset_protocol.enabled);
  EXPECT_TRUE(std::holds_alternative<uvanto::PlainPagePattern>(app.security.pattern));
  EXPECT_TRUE(app.security.inline_permission_sets.empty());
  EXPECT_FALSE(app.security.extra_headers.has_value());
  EXPECT_FALSE(app.tray_icon.has_value());
  EXPECT_FALSE(app.private_platform_api);
  EXPECT_FALSE(app.inject_global_api);
  EXPECT_FALSE(app.app_id_as_window_class);
}

TEST_F(AppContextTest, BuildSectionServesTheEmbeddedFolder) {
  const auto& build = ctx().config.build;
  EXPECT_FALSE(build.runner.has_value());
  EXPECT_FALSE(build.dev_url.has_value());
  // Both assertions must come before the std::get below: the first guards the dereference, the
  // second keeps std::get from throwing.
  ASSERT_TRUE(build.frontend.has_value());
  ASSERT_TRUE(std::holds_alternative<uvanto::FrontendFolder>(*build.frontend));
  // Path equality compares the text element by element; the folder isn't resolved and need not
  // exist.
  EXPECT_EQ(std::get<uvanto::FrontendFolder>(*build.frontend).path, std::filesystem::path("../dist"));
  EXPECT_FALSE(build.before_dev_command.has_value());
  EXPECT_FALSE(build.before_build_command.has_value());
  EXPECT_FALSE(build.before_bundle_command.has_value());
  EXPECT_FALSE(build.features.has_value());
  EXPECT_FALSE(build.strip_unused_commands);
  EXPECT_TRUE(build.extra_watch_folders.empty());
}

TEST_F(AppContextTest, BundleSection) {
  const auto& bundle = ctx().config.bundle;
  EXPECT_TRUE(std::holds_alternative<uvanto::AllPackageKinds>(bundle.package_kinds));
  EXPECT_FALSE(bundle.publisher.has_value());
  EXPECT_FALSE(bundle.homepage.has_value());
  // Vector equality also fixes the order of the icons, not just which ones are listed.
  EXPECT_EQ(bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                    "icons/icon.icns", "icons/icon.ico"}));
  for (const auto* text : {&bundle.copyright, &bundle.category, &bundle.license, &bundle.short_description,
                           &bundle.long_description}) {
    EXPECT_FALSE(text->has_value());
  }
  EXPECT_FALSE(bundle.resources.has_value());
  EXPECT_FALSE(bundle.license_file.has_value());
  EXPECT_FALSE(bundle.file_associations.has_value());
  EXPECT_FALSE(bundle.external_programs.has_value());
  EXPECT_FALSE(bundle.windows.digest_algorithm.has_value());
  EXPECT_FALSE(bundle.windows.certificate_thumbprint.has_value());
  EXPECT_FALSE(bundle.windows.timestamp_url.has_value());
  EXPECT_EQ(bundle.windows.webview_install,
            (uvanto::WebviewInstallMode{uvanto::WebviewInstallKind::download_bootstrapper, true}));
  EXPECT_FALSE(bundle.windows.sign_command.has_value());
  EXPECT_FALSE(bundle.windows.msi_settings.has_value());
  EXPECT_FALSE(bundle.windows.nsis_settings.has_value());
  EXPECT_FALSE(bundle.windows.rfc3161_timestamp);
  EXPECT_TRUE(bundle.windows.allow_downgrades);
  EXPECT_EQ(bundle.linux_packaging.release, "1");
  EXPECT_TRUE(bundle.linux_packaging.deb_files.empty());
  EXPECT_TRUE(bundle.linux_packaging.rpm_files.empty());
  EXPECT_TRUE(bundle.linux_packaging.appimage_files.empty());
  EXPECT_EQ(bundle.macos_packaging.minimum_system_version, "10.13");
  EXPECT_TRUE(bundle.macos_packaging.files.empty());
  EXPECT_EQ(bundle.ios_packaging.minimum_system_version, "14.0");
  EXPECT_EQ(bundle.android_packaging.min_sdk_version, 24u);
  EXPECT_TRUE(bundle.active);
  EXPECT_FALSE(bundle.create_update_artifacts);
  EXPECT_FALSE(bundle.use_local_tools);
}

TEST_F(AppContextTest, TheOnlyServiceSettingIsTheUpdater) {
  const auto& plugins = ctx().config.plugins;
  ASSERT_EQ(plugins.size(), 1u);
  ASSERT_EQ(plugins.count("updater"), 1u);
  const json& updater = plugins.at("updater");
  ASSERT_TRUE(updater.is_object());
  std::vector<std::string> keys;
  // The json type keeps object keys sorted, so the expected list is alphabetical whatever order
  // the settings were written in.
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey"}));

  const json& endpoints = updater.at("endpoints");
  ASSERT_TRUE(endpoints.is_array());
  ASSERT_EQ(endpoints.size(), 1u);
  const std::string endpoint = endpoints[0].get<std::string>();
  EXPECT_EQ(endpoint, tavolix_generated::kUpdaterEndpoint);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; a
  // miss gives npos.
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  const std::string path = "/updater/latest.json";
  // Takes the last 20 characters, the length of path. For an endpoint shorter than that the
  // subtraction wraps round and substr throws, which GoogleTest reports as a failure.
  EXPECT_EQ(endpoint.substr(endpoint.size() - path.size()), path);

  const std::string pubkey = updater.at("pubkey").get<std::string>();
  EXPECT_EQ(pubkey, tavolix_generated::kUpdaterPubkey);
  // The comparison above would still hold if the constant and the setting were cut short together;
  // the length would not.
  EXPECT_EQ(pubkey.size(), 152u);
}

TEST_F(AppContextTest, PackageDetails) {
  const auto& package = ctx().package;
  EXPECT_EQ(package.name, "Tavolix");
  std::string lower = package.name;
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can hold.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  EXPECT_EQ(lower.find("pos"), std::string::npos);  // so the shell opens index.html
  EXPECT_EQ(package.version, uvanto::SemVer::parse("0.3.3").value());
  EXPECT_EQ(package.version.to_string(), "0.3.3");
  // The offered version is the left operand, so a positive result means it is newer than the
  // package. A pre-release ranks below its release, which puts 0.3.3-beta.1 under 0.3.3.
  auto against = [&](const char* offered) { return uvanto::compare_precedence(uvanto::SemVer::parse(offered).value(), package.version); };
  EXPECT_TRUE(against("0.3.4") > 0);
  EXPECT_TRUE(against("0.3.3") == 0);
  EXPECT_TRUE(against("0.3.3-beta.1") < 0);
  EXPECT_EQ(package.authors, "you");
  EXPECT_EQ(package.description.size(), 11u);
  EXPECT_EQ(package.internal_name, "app");
  // The package name is a text of its own, apart from the configuration's product name.
  EXPECT_NE(package.name.data(), ctx().config.product_name->data());
}

// ---- the default window icon ------------------------------------------------------------------

struct Pixel {
  // Plain ints make failure messages print numbers; bytes would be streamed as characters.
  int r, g, b, a;
};

// Rows follow one another with four bytes to a pixel, so column 17, row 11 of a 32-wide image
// starts at (11 * 32 + 17) * 4 = 1476. Nothing checks the range: col and row must lie inside the
// image.
Pixel pixel(const uvanto::Image& image, unsigned col, unsigned row) {
  const auto* p = image.rgba().data() + (row * image.width() + col) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST_F(AppContextTest, DefaultWindowIconFacts) {
  const auto& icon = ctx().default_window_icon;
  ASSERT_EQ(icon.width(), 32u);
  ASSERT_EQ(icon.height(), 32u);
  // 32 * 32 pixels of four bytes make 4096. These checks are fatal because the pixel reads below
  // rely on the size.
  ASSERT_EQ(icon.rgba().size(), 4096u);
  EXPECT_EQ(icon.rgba().data(), tavolix_generated::default_window_icon_rgba().data());  // borrowed, not copied

  EXPECT_EQ(pixel(icon, 0, 0).a, 0);
  EXPECT_EQ(pixel(icon, 31, 31).a, 0);
  EXPECT_EQ(pixel(icon, 31, 0).a, 0);
  EXPECT_EQ(pixel(icon, 0, 31).a, 0);
  // An alpha of 128 separates solid from faint here, so soft edge pixels may spill into these rows
  // without failing the test.
  for (unsigned row = 0; row < 3; ++row) {
    for (unsigned col = 0; col < 32; ++col) EXPECT_LT(pixel(icon, col, row).a, 128) << col << "," << row;
  }
  // The amber ring's top edge lies in row 3, columns 15 to 21; the cyan ring's bottom edge in
  // row 28, columns 10 to 16; nothing solid lies above or below them.
  for (unsigned col = 15; col <= 21; ++col) EXPECT_GE(pixel(icon, col, 3).a, 128) << col;
  for (unsigned col = 10; col <= 16; ++col) EXPECT_GE(pixel(icon, col, 28).a, 128) << col;
  for (unsigned col = 0; col < 32; ++col) {
    for (unsigned row : {29u, 30u, 31u}) EXPECT_LT(pixel(icon, col, row).a, 128) << col << "," << row;
  }

  const Pixel disc = pixel(icon, 17, 11);
  EXPECT_EQ(disc.a, 255);
  EXPECT_EQ(disc.r, 255);
  EXPECT_GE(disc.g, 193);
  EXPECT_LE(disc.g, 203);
  // Allows a blue of 42 to 54 around 0x30, which is 48.
  EXPECT_NEAR(disc.b, 0x30, 6);
}

TEST_F(AppContextTest, DefaultWindowIconPixelCountsAndColours) {
  const auto& icon = ctx().default_window_icon;
  int opaque = 0, transparent = 0, amber = 0, cyan = 0, background = 0;
  for (unsigned row = 0; row < 32; ++row) {
    for (unsigned col = 0; col < 32; ++col) {
      const Pixel p = pixel(icon, col, row);
      if (p.a == 255) {
        ++opaque;
        // The two colour bands can't overlap: amber needs a red of exactly 255, while cyan allows
        // only 30 to 38. A fully opaque pixel therefore counts for one mark at most, and one that
        // fits neither fails the test. Partly transparent edge pixels are not judged by colour.
        const bool is_amber = p.r == 255 && p.g >= 193 && p.g <= 203 && std::abs(p.b - 0x30) <= 6;
        const bool is_cyan = std::abs(p.r - 0x22) <= 4 && p.g >= 200 && p.g <= 211 && p.b >= 219 && p.b <= 236;
        EXPECT_TRUE(is_amber || is_cyan) << col << "," << row << ": " << p.r << " " << p.g << " " << p.b;
        amber += is_amber;
        cyan += is_cyan;
      }
      if (p.a == 0) {
        ++transparent;
        // Looks at the colour stored under fully transparent pixels, which doesn't show on screen
        // but is part of the data.
        background += p.r == 0x47 && p.g == 0x70 && p.b == 0x4C;
      }
    }
  }
  // Accepts 109 to 125 opaque pixels. When each belongs to one mark and the marks are equal, the
  // total is even, so 117 is the middle of a range and not an exact count.
  EXPECT_NEAR(opaque, 117, 8);
  EXPECT_NEAR(transparent, 568, 20);
  EXPECT_EQ(amber, cyan);  // one mark is the other turned
  EXPECT_GT(background, transparent / 2);  // most transparent pixels carry #47704C
}

TEST_F(AppContextTest, CyanMarkIsTheAmberOneTurnedHalfATurn) {
  const auto& icon = ctx().default_window_icon;
  for (unsigned row = 0; row < 32; ++row) {
    for (unsigned col = 0; col < 32; ++col) {
      const Pixel p = pixel(icon, col, row);
      // A half turn about the centre sends column 17, row 11 to column 14, row 20. It likewise
      // carries the amber edge in row 3, columns 15 to 21, onto the cyan edge in row 28, columns
      // 10 to 16.
      const Pixel q = pixel(icon, 31 - col, 31 - row);
      // Fatal, so a misplaced mark stops at the first mismatch instead of reporting hundreds of
      // pixels.
      ASSERT_EQ(p.a, q.a) << col << "," << row;
      // The alpha check has already shown that q is opaque too, so its red alone tells the colours
      // apart: cyan stays far below 64. The loop meets each pair from both ends, so testing only
      // from the amber end is enough.
      if (p.a == 255 && p.r == 255) {  // amber here, cyan there
        EXPECT_LT(q.r, 64) << col << "," << row;
      }
    }
  }
}

TEST(AppContextBuild, BuildingTwiceGivesTheSameContent) {
  const auto pages = tavolix_generated::embedded_pages();
  const uvanto::AppContext a = tavolix_generated::build_app_context(pages);
  const uvanto::AppContext b = tavolix_generated::build_app_context(pages);
  EXPECT_EQ(a.config.product_name, b.config.product_name);
  EXPECT_EQ(a.config.identifier, b.config.identifier);
  EXPECT_EQ(a.config.bundle.icons, b.config.bundle.icons);
  EXPECT_EQ(a.config.plugins.at("updater"), b.config.plugins.at("updater"));
  EXPECT_EQ(a.package.name, b.package.name);
  EXPECT_EQ(a.package.version, b.package.version);
  // Equal addresses, not just equal bytes: both records borrow the same pixel data.
  EXPECT_EQ(a.default_window_icon.rgba().data(), b.default_window_icon.rgba().data());
  EXPECT_NE(a.pages.get(), b.pages.get());  // each record has its own page table block
  EXPECT_EQ(a.pages->get_page("/pos.html"), b.pages->get_page("/pos.html"));
  // Owned texts are the records' own.
  EXPECT_NE(a.config.identifier.data(), b.config.identifier.data());
}

}  // namespace
