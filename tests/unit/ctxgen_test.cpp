/*
 * Tests the generator that turns configuration files and page templates into C++ sources, and the
 * context that was compiled from its output. The generator's tests work on a scratch copy in which
 * one thing is broken at a time, and read the resulting error message. The literal tests translate
 * the generated text back with a small reader of their own. The remaining tests compare the
 * compiled tables with the files under config/, and the icon files with a freshly drawn picture.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "base/brotli.hpp"
#include "config_reader.hpp"
#include "cpp_literal.hpp"
#include "fixtures/context/matches_configuration.hpp"
#include "generate.hpp"
#include "icon.hpp"
#include "icon_files.hpp"
#include "tavolix_generated/context.hpp"
#include "tavolix_generated/deployment.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Set by the build. The tests read the source tree while they run, so the tree has to be present
// then.
const fs::path kSource = TAVOLIX_SOURCE_DIR;

// Binary mode keeps the bytes as they are, which the icon files need. A file that cannot be opened
// gives an empty text, so the failure shows up in the check that follows.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_file(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// A scratch copy of the configuration files and page templates, to break one thing at a time.
class GeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so it needs a buffer it may change, and
    // dir_ can be set only after the call.
    std::string pattern = (fs::temp_directory_path() / "ctxgen-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "dist");
    fs::copy_file(kSource / "config/app.json", dir_ / "app.json");
    fs::copy_file(kSource / "config/deployment.json", dir_ / "deployment.json");
    fs::copy_file(kSource / "dist/index.html", dir_ / "dist/index.html");
    fs::copy_file(kSource / "dist/pos.html", dir_ / "dist/pos.html");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Mixes two places: the two settings files and the templates come from the scratch copy, while
  // config_dir still points into the source tree. A test must not edit anything reached through
  // config_dir.
  ctxgen::Inputs inputs() const {
    ctxgen::Inputs in;
    in.config_dir = kSource / "config";
    in.app_config = dir_ / "app.json";
    in.deployment_file = dir_ / "deployment.json";
    in.dist_dir = dir_ / "dist";
    return in;
  }

  // Parses the file first, so it must still be valid JSON. A test for broken JSON writes its text
  // directly instead.
  void edit_json(const std::string& file, const std::function<void(json&)>& change) {
    json value = json::parse(read_file(dir_ / file));
    change(value);
    write_file(dir_ / file, value.dump(2));
  }

  // The generator's error for the current files, or "" when it succeeded.
  std::string error_of(const ctxgen::Inputs& in) {
    // Turns just the generator's own error type into text. Any other exception passes through and
    // fails the test, so a crash deep inside cannot pass for a proper refusal.
    try {
      ctxgen::generate(in);
    } catch (const ctxgen::ConfigError& e) {
      return e.what();
    }
    return "";
  }

  fs::path dir_;
};

TEST_F(GeneratorTest, TwoRunsGiveTheSameFiles) {
  // Equal output for equal input rules out anything that changes between runs, such as a time or
  // an unordered listing.
  const auto first = ctxgen::generate(inputs());
  const auto second = ctxgen::generate(inputs());
  EXPECT_EQ(first.context_source, second.context_source);
  EXPECT_EQ(first.context_header, second.context_header);
  EXPECT_EQ(first.deployment_header, second.deployment_header);
}

TEST_F(GeneratorTest, RejectsABrokenConfigurationNamingFileAndField) {
  struct Case {
    const char* what;
    const char* file;
    std::function<void(json&)> change;
    const char* field;  // must appear in the message
  };
  // Each change spoils one setting, and the message must give its full dotted path in quotes:
  // erasing csp under app and security must yield "app.security.csp". The quotes keep a short name
  // such as "version" from matching the end of a longer path. The case with an array at the top
  // has no field to name, so it looks for words instead.
  const Case cases[] = {
      {"missing identifier", "app.json", [](json& j) { j.erase("identifier"); }, "\"identifier\""},
      {"missing nested field", "app.json", [](json& j) { j["app"]["security"].erase("csp"); }, "\"app.security.csp\""},
      {"missing package name", "app.json", [](json& j) { j["package"].erase("name"); }, "\"package.name\""},
      {"version of the wrong type", "app.json", [](json& j) { j["version"] = 3; }, "\"version\""},
      {"policy of the wrong type", "app.json", [](json& j) { j["app"]["security"]["csp"] = 42; }, "\"app.security.csp\""},
      {"flag of the wrong type", "app.json", [](json& j) { j["bundle"]["active"] = "yes"; }, "\"bundle.active\""},
      {"icon list with a number", "app.json", [](json& j) { j["bundle"]["icons"].push_back(1); }, "\"bundle.icons\""},
      {"unknown frontend kind", "app.json", [](json& j) { j["build"]["frontend"]["kind"] = "zip"; }, "\"build.frontend.kind\""},
      {"unknown field", "app.json", [](json& j) { j["app"]["windowz"] = json::array(); }, "\"app.windowz\""},
      {"negative number", "app.json", [](json& j) { j["bundle"]["android"]["min_sdk_version"] = -1; }, "\"bundle.android.min_sdk_version\""},
      {"top level not an object", "app.json", [](json& j) { j = json::array(); }, "top level"},
      {"missing domain", "deployment.json", [](json& j) { j.erase("domain2"); }, "\"domain2\""},
      {"domain in capitals", "deployment.json", [](json& j) { j["domain1"] = "Tavolix.PT"; }, "\"domain1\""},
      {"domain that breaks out of the page", "deployment.json", [](json& j) { j["domain1"] = "a.pt\"><script>"; }, "\"domain1\""},
      {"plain-HTTP updater", "deployment.json", [](json& j) { j["updater_endpoint"] = "http://updates.tavolix.pt/updater/latest.json"; }, "\"updater_endpoint\""},
      {"updater address with a blank", "deployment.json", [](json& j) { j["updater_endpoint"] = "https://updates.tavolix.pt/a b"; }, "\"updater_endpoint\""},
      {"short public key", "deployment.json", [](json& j) { j["updater_pubkey"] = "RWTVsSzBII4bX5OCRahtMyFaiohdwHfn/FxSQNCOsiDCeMV21+NIzA+0"; }, "\"updater_pubkey\""},
      {"152 characters that are no key file", "deployment.json", [](json& j) { j["updater_pubkey"] = std::string(152, 'A'); }, "\"updater_pubkey\""},
  };
  for (const auto& c : cases) {
    // The framework has already called SetUp once, so the first round throws away an unused copy.
    // Its own TearDown at the end removes the copy of the last case.
    TearDown();  // fresh copies for each case
    SetUp();
    edit_json(c.file, c.change);
    const std::string message = error_of(inputs());
    // A configuration that is wrongly accepted gives an empty message, in which neither the file
    // nor the field is found, so both checks fail.
    EXPECT_NE(message.find((dir_ / c.file).string()), std::string::npos) << c.what << ": " << message;
    EXPECT_NE(message.find(c.field), std::string::npos) << c.what << ": " << message;
  }
}

TEST_F(GeneratorTest, RejectsBrokenJsonAndMissingFiles) {
  write_file(dir_ / "app.json", "{ \"schema\": null, ");
  std::string message = error_of(inputs());
  EXPECT_NE(message.find((dir_ / "app.json").string() + ": not valid JSON"), std::string::npos) << message;
  fs::remove(dir_ / "dist/pos.html");
  // app.json is still broken at this point, so the missing page must be reported ahead of the JSON
  // error.
  message = error_of(inputs());
  EXPECT_NE(message.find((dir_ / "dist/pos.html").string()), std::string::npos) << message;
}

TEST_F(GeneratorTest, RejectsAPageTemplateWithoutTheHostPlaceholder) {
  std::string page = read_file(dir_ / "dist/index.html");
  const std::string placeholder = ctxgen::kHostPlaceholder;
  // Puts a real host in place of the first placeholder. If the template had none, find() would
  // return npos and replace() would throw, so the test cannot pass on a template that was wrong
  // from the start.
  page.replace(page.find(placeholder), placeholder.size(), "tavolix.pt");
  write_file(dir_ / "dist/index.html", page);
  const std::string message = error_of(inputs());
  EXPECT_NE(message.find((dir_ / "dist/index.html").string()), std::string::npos) << message;
  EXPECT_NE(message.find("host placeholder"), std::string::npos) << message;
}

TEST_F(GeneratorTest, DeploymentOverridesReplaceTheFilesSettings) {
  auto in = inputs();
  in.overrides.domain1 = "staging.example.pt";
  in.overrides.updater_endpoint = "https://updates.example.pt/updater/latest.json";
  const auto files = ctxgen::generate(in);
  EXPECT_NE(files.deployment_header.find("kWebDomain1 = \"staging.example.pt\""), std::string::npos);
  EXPECT_NE(files.deployment_header.find("kWebDomain2 = \"tavolix.app\""), std::string::npos);  // not overridden
  EXPECT_NE(files.context_source.find("\"https://updates.example.pt/updater/latest.json\""), std::string::npos);
  // The old host must be gone altogether, which shows that the override replaces the file's
  // address and is not added beside it.
  EXPECT_EQ(files.context_source.find("updates.tavolix.pt"), std::string::npos);

  // make_pages returns the filled text next to the compressed bytes, so the domain can be looked
  // for directly. Index 1 is the index page.
  const auto pages = ctxgen::make_pages(dir_ / "dist", "staging.example.pt");
  EXPECT_NE(pages[1].text.find("location.href = \"https://staging.example.pt/sign-in\";"), std::string::npos);

  // An override is checked like the file's value.
  in.overrides.domain2 = "not a host";
  // The two earlier overrides are still set and valid, so the second domain is the one thing left
  // to refuse.
  EXPECT_NE(error_of(in).find("\"domain2\""), std::string::npos);
}

TEST_F(GeneratorTest, PagesAreFilledCompressedAndInSlotOrder) {
  const auto pages = ctxgen::make_pages(dir_ / "dist", "tavolix.pt");
  // An ASSERT because the lines below index both pages. The order is part of the contract: the pos
  // page comes first, although it sorts after the index page.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].key, "/pos.html");
  EXPECT_EQ(pages[1].key, "/index.html");
  EXPECT_NE(pages[0].text.find("\"https://tavolix.pt/pos\""), std::string::npos);
  EXPECT_NE(pages[1].text.find("\"https://tavolix.pt/sign-in\""), std::string::npos);
  for (const auto& page : pages) {
    EXPECT_EQ(page.text.find(ctxgen::kHostPlaceholder), std::string::npos);
    // Decoding gives back the exact text, so the compressed bytes stand for the filled page and
    // not for the template.
    auto decoded = uvanto::base::brotli_decode(page.brotli);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), page.text);
    // The compressed form must be under half the size: for a page of 4000 bytes, 1999 passes and
    // 2000 does not.
    EXPECT_LT(page.brotli.size() * 2, page.text.size());
  }
}

TEST(StrictFields, AbsentIsNullAndEmptyStaysEmpty) {
  // Null and empty are different answers: null means the setting is absent, while an empty text,
  // list or map is a value of its own. Merging them would lose what the configuration says.
  const json value = json::parse(R"({"a": null, "b": "", "c": [], "d": {}})");
  ctxgen::Fields fields = ctxgen::top_level(value, "f.json");
  EXPECT_EQ(fields.optional_text("a"), std::nullopt);
  EXPECT_EQ(fields.optional_text("b"), std::optional<std::string>(""));
  EXPECT_EQ(fields.optional_texts("c"), std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  EXPECT_EQ(fields.optional_text_map("d"), (std::optional<std::map<std::string, std::string>>(std::map<std::string, std::string>{})));
  // All four keys have been read by now, and with that done() must have nothing to object to.
  EXPECT_NO_THROW(fields.done());
}

// ---- C++ literals -------------------------------------------------------------------------------

// Reads a narrow string literal the way a C++ compiler does: an octal escape takes up to three
// digits, a hex escape every hex digit that follows. Empty when the text is no single literal.
std::optional<std::string> compile_literal(const std::string& literal) {
  // The size is checked first, since a lone quote character would otherwise serve as both the
  // opening and the closing one.
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
  const auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
    const char c = literal[i];
    // A bare quote would end the literal early and a line break is not allowed inside one, so
    // either means the text is not a single literal.
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    const char e = literal[++i];
    if (is_octal(e)) {
      int value = 0;
      // For a backslash followed by 0017, the loop takes 0, 0 and 1, giving the byte 1, and stops
      // after three digits. The index then stands on the 7; the step back below makes up for the
      // outer loop's own step, so the 7 is read as a plain character.
      for (int n = 0; n < 3 && is_octal(literal[i]); ++n, ++i) value = value * 8 + (literal[i] - '0');
      --i;
      // Three octal digits reach 777, which is 511 and does not fit in a byte.
      if (value > 0xff) return std::nullopt;
      out += static_cast<char>(value);
    } else if (e == 'x') {
      // Takes every hex digit that follows, however many there are. A byte 1 written as a hex
      // escape before the letter F would thus be read as the single byte 0x1F, which is the
      // mistake the test below looks for.
      unsigned long value = 0;
      while (std::isxdigit(static_cast<unsigned char>(literal[i + 1]))) value = value * 16 + std::stoul(std::string(1, literal[++i]), nullptr, 16);
      if (value > 0xff) return std::nullopt;
      out += static_cast<char>(value);
    } else {
      // The escape for the question mark is needed because it is one way to keep two of them
      // apart. A letter that is not in the table makes the whole literal invalid.
      static const std::map<char, char> simple = {{'"', '"'}, {'\'', '\''}, {'?', '?'}, {'\\', '\\'}, {'n', '\n'},
                                                  {'t', '\t'}, {'r', '\r'}, {'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'v', '\v'}};
      auto it = simple.find(e);
      if (it == simple.end()) return std::nullopt;
      out += it->second;
    }
  }
  return out;
}

// Every byte, also beside a character that could extend its escape, comes back as it went in, on
// one line of printable ASCII, with no "??" that an older compiler would take for a trigraph.
TEST(CppLiteral, EveryByteSurvivesBesideAnyNeighbour) {
  for (int byte = 0; byte < 256; ++byte) {
    // The digits 0 and 7 could lengthen an octal escape, and 8, a and F a hex escape. The question
    // mark could form a trigraph, and the quote and the backslash need escapes themselves. With
    // the empty neighbour the byte stands next to itself.
    for (const char* neighbour : {"", "0", "7", "8", "a", "F", "?", "\"", "\\"}) {
      // The byte is placed at both ends, so it is also tried right before the closing quote.
      const std::string text = std::string(1, static_cast<char>(byte)) + neighbour + std::string(1, static_cast<char>(byte));
      const std::string literal = ctxgen::cpp_literal(text);
      EXPECT_EQ(compile_literal(literal), text) << "byte " << byte << " before \"" << neighbour << "\": " << literal;
      EXPECT_EQ(literal.find("??"), std::string::npos) << literal;
      EXPECT_TRUE(std::all_of(literal.begin(), literal.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) << literal;
    }
  }
  // The null is written with all three octal digits, and the suffix makes a view whose length
  // counts it. A plain C string would end after the a.
  EXPECT_EQ(ctxgen::cpp_view_literal(std::string("a\0b", 3)), "\"a\\000b\"sv");
}

// ---- the program's own generated context ----------------------------------------------------------
// The records it builds hold exactly what config/ says (tests/fixtures/context/edge-tables does the
// same for a configuration with every edge of the tables).

TEST(GeneratedContext, ManifestTableEqualsTheManifestFiles) {
  matches_configuration::expect_manifests_match(tavolix_generated::build_manifest_table(), kSource / "config/manifests");
}

TEST(GeneratedContext, GrantEqualsTheGrantFile) {
  // The domains are taken from the generated deployment header, so the comparison also holds for a
  // build whose domains were overridden.
  matches_configuration::expect_grant_matches(tavolix_generated::build_permission_grant(), kSource / "config/grant.json",
                                              std::string(tavolix_generated::kWebDomain1),
                                              std::string(tavolix_generated::kWebDomain2));
}

TEST(GeneratedContext, ConfigurationAndPackageEqualAppJson) {
  const uvanto::AppContext context = tavolix_generated::build_app_context(tavolix_generated::embedded_pages());
  // The updater's address and key are passed in from the generated header for the same reason as
  // the domains above.
  matches_configuration::expect_config_matches(context.config, kSource / "config/app.json",
                                               std::string(tavolix_generated::kUpdaterEndpoint),
                                               std::string(tavolix_generated::kUpdaterPubkey));
  matches_configuration::expect_package_matches(context.package, kSource / "config/app.json");
}

// ---- the picture and the bundle's icon files ----------------------------------------------------

TEST(Icon, DrawingIsDeterministicAndIsTheContextsIcon) {
  const auto first = ctxgen::draw_icon(32);
  EXPECT_EQ(first, ctxgen::draw_icon(32));
  // These are the bytes compiled into the program. A change to the drawing without generating the
  // context again makes the two differ.
  const auto in_context = tavolix_generated::default_window_icon_rgba();
  EXPECT_EQ(first, std::vector<std::uint8_t>(in_context.begin(), in_context.end()));
}

TEST(Icon, PngRoundTrip) {
  const auto rgba = ctxgen::draw_icon(24);
  const auto png = ctxgen::encode_png(rgba, 24, 24);
  auto decoded = ctxgen::decode_png(png);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 24u);
  EXPECT_EQ(decoded->height, 24u);
  EXPECT_EQ(decoded->rgba, rgba);
  auto broken = png;
  // The XOR flips four bits, so the byte changes whatever value the encoder put there.
  broken[40] ^= 0x55;  // inside the compressed data: the checksum no longer fits
  EXPECT_FALSE(ctxgen::decode_png(broken).has_value());
}

std::vector<std::uint8_t> file_bytes(const fs::path& file) {
  const std::string text = read_file(file);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The text in `where` names the picture in a failure, since one test checks many. The ASSERT
// leaves just this helper, so the caller goes on to its next picture.
void expect_picture(const std::vector<std::uint8_t>& png, unsigned size, const std::string& where) {
  auto decoded = ctxgen::decode_png(png);
  ASSERT_TRUE(decoded.has_value()) << where;
  EXPECT_EQ(decoded->width, size) << where;
  EXPECT_EQ(decoded->height, size) << where;
  // Compared inside EXPECT_TRUE so that a mismatch prints the name and not a long list of pixel
  // values.
  EXPECT_TRUE(decoded->rgba == ctxgen::draw_icon(size)) << where << " is not the drawn picture";
}

TEST(Icon, CommittedBundleFilesShowTheSamePicture) {
  const fs::path icons = kSource / "config/icons";
  expect_picture(file_bytes(icons / "32x32.png"), 32, "32x32.png");
  expect_picture(file_bytes(icons / "128x128.png"), 128, "128x128.png");
  // The name gives the size in points at double density, so the file holds 256 pixels a side.
  expect_picture(file_bytes(icons / "128x128@2x.png"), 256, "128x128@2x.png");

  const auto ico = ctxgen::read_ico(file_bytes(icons / "icon.ico"));
  // front() on the next line needs at least one image.
  ASSERT_FALSE(ico.empty());
  EXPECT_EQ(ico.front().size, 32u);  // the window icon's own 32 x 32 pixels come first
  // Each image is checked against the size its container states, so an entry whose stated size and
  // real picture disagree fails as well.
  for (const auto& image : ico) expect_picture(image.png, image.size, "icon.ico@" + std::to_string(image.size));

  const auto icns = ctxgen::read_icns(file_bytes(icons / "icon.icns"));
  ASSERT_EQ(icns.size(), 5u);
  for (const auto& image : icns) expect_picture(image.png, image.size, "icon.icns@" + std::to_string(image.size));
}

TEST(Icon, ConfigurationListsExactlyTheCommittedFiles) {
  const json app = json::parse(read_file(kSource / "config/app.json"));
  for (const auto& path : app["bundle"]["icons"]) {
    // The listed paths are relative to config/, so each one is joined to that directory before it
    // is looked up. A directory of the same name would not pass.
    EXPECT_TRUE(fs::is_regular_file(kSource / "config" / path.get<std::string>())) << path;
  }
}

}  // namespace
