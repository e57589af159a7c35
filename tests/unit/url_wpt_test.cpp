// Conformance: every case of the web-platform-tests URL data runs as its own test, so a failure
// names the input that broke.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/url.hpp"

namespace {

using uvanto::url::Url;

// Inputs that the IDNA processing cannot get right: characters newer than the Unicode version of the
// ICU this builds against (Debian 12's ICU 72, Unicode 15.0) are unassigned there and so refused. Each
// entry is the input and why; the test checks that such an input fails (never a wrong host) and
// reports the case as skipped with the reason. The data has none at present.
struct KnownDeviation {
  const char* input;
  const char* reason;
};

constexpr std::array<KnownDeviation, 0> kKnownDeviations{};

const char* known_idna_deviation(const std::string& input) {
  for (const KnownDeviation& known : kKnownDeviations) {
    if (input == known.input) return known.reason;
  }
  return nullptr;
}

nlohmann::json load_json(const std::string& name) {
  std::ifstream in(std::string(TAVOLIX_TESTDATA_DIR) + "/wpt/" + name, std::ios::binary);
  if (!in) return nlohmann::json::array();
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

std::string test_name(std::size_t index, const std::string& input, const char* suffix) {
  std::string name = "case" + std::to_string(index) + "_";
  for (char ch : input) {
    if (name.size() > 60) break;
    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  }
  return name + suffix;
}

// How a case is run: as written, or (for inputs marked relative) against a base of the kind the
// data names, where the input must then parse.
enum class Variant { AsWritten, NonOpaquePathBase, OpaquePathBase };

struct UrlCase {
  std::size_t index;
  Variant variant;
  nlohmann::json data;
};

void PrintTo(const UrlCase& c, std::ostream* os) {
  *os << "input " << c.data["input"].dump() << " base " << c.data["base"].dump();
}

std::vector<UrlCase> url_cases() {
  std::vector<UrlCase> cases;
  const nlohmann::json all = load_json("urltestdata.json");
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!all[i].is_object()) continue;  // comment lines
    cases.push_back({i, Variant::AsWritten, all[i]});
    const std::string relative_to = all[i].value("relativeTo", "");
    if (relative_to == "non-opaque-path-base" || relative_to == "any-base") {
      cases.push_back({i, Variant::NonOpaquePathBase, all[i]});
    }
    if (relative_to == "any-base") cases.push_back({i, Variant::OpaquePathBase, all[i]});
  }
  return cases;
}

std::string host_of(const Url& url) {
  if (!url.host) return "";
  return url.port ? *url.host + ":" + url.port_text() : *url.host;
}

class UrlTestData : public testing::TestWithParam<UrlCase> {};

TEST_P(UrlTestData, MatchesExpectedRecord) {
  const UrlCase& c = GetParam();
  const std::string input = c.data["input"].get<std::string>();

  if (c.variant != Variant::AsWritten) {
    // A base of the same special scheme (so "http:@/x" resolves as a path), or one with an opaque path.
    std::string base_text = c.variant == Variant::OpaquePathBase ? "sc:opaque-path"
                            : input.rfind("https:", 0) == 0        ? "https://example.org/dir/file"
                                                                   : "http://example.org/dir/file";
    auto base = uvanto::url::parse(base_text);
    ASSERT_TRUE(base.has_value());
    EXPECT_TRUE(uvanto::url::parse(input, &*base).has_value()) << "relative to " << base_text;
    return;
  }

  std::optional<Url> base;
  bool base_failed = false;
  if (!c.data["base"].is_null()) {
    base = uvanto::url::parse(c.data["base"].get<std::string>());
    base_failed = !base.has_value();
  }
  auto url = base_failed ? std::nullopt : uvanto::url::parse(input, base ? &*base : nullptr);
  if (const char* reason = known_idna_deviation(input)) {
    EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    GTEST_SKIP() << reason;
  }

  if (c.data.value("failure", false)) {
    EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    return;
  }
  ASSERT_TRUE(url.has_value()) << "expected " << c.data["href"].get<std::string>();
  EXPECT_EQ(url->href(), c.data["href"].get<std::string>());
  EXPECT_EQ(url->protocol(), c.data["protocol"].get<std::string>());
  EXPECT_EQ(url->username, c.data["username"].get<std::string>());
  EXPECT_EQ(url->password, c.data["password"].get<std::string>());
  EXPECT_EQ(host_of(*url), c.data["host"].get<std::string>());
  EXPECT_EQ(url->hostname(), c.data["hostname"].get<std::string>());
  EXPECT_EQ(url->port_text(), c.data["port"].get<std::string>());
  EXPECT_EQ(url->pathname(), c.data["pathname"].get<std::string>());
  EXPECT_EQ(url->search(), c.data["search"].get<std::string>());
  EXPECT_EQ(url->hash(), c.data["hash"].get<std::string>());
  if (c.data.contains("origin")) {
    EXPECT_EQ(url->origin(), c.data["origin"].get<std::string>());
  }

  // The serialization must parse back to itself.
  auto again = uvanto::url::parse(url->href());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->href(), url->href());
}

std::string url_case_name(const testing::TestParamInfo<UrlCase>& param_info) {
  const UrlCase& c = param_info.param;
  const char* suffix = c.variant == Variant::AsWritten           ? ""
                       : c.variant == Variant::NonOpaquePathBase ? "_relative"
                                                                 : "_opaque_base";
  return test_name(c.index, c.data["input"].get<std::string>(), suffix);
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, testing::ValuesIn(url_cases()), url_case_name);

TEST(UrlTestDataFile, IsPresentAndComplete) {
  // Guards against the data going missing, which would otherwise leave the suite above empty.
  EXPECT_GT(url_cases().size(), 800u);
}

struct ToAsciiCase {
  std::size_t index;
  nlohmann::json data;
};

void PrintTo(const ToAsciiCase& c, std::ostream* os) { *os << "input " << c.data["input"].dump(); }

std::vector<ToAsciiCase> toascii_cases() {
  std::vector<ToAsciiCase> cases;
  const nlohmann::json all = load_json("toascii.json");
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].is_object()) cases.push_back({i, all[i]});
  }
  return cases;
}

class ToAsciiData : public testing::TestWithParam<ToAsciiCase> {};

TEST_P(ToAsciiData, HostOfSpecialUrl) {
  const ToAsciiCase& c = GetParam();
  const std::string input = c.data["input"].get<std::string>();
  auto url = uvanto::url::parse("https://" + input + "/x");
  if (const char* reason = known_idna_deviation(input)) {
    EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    GTEST_SKIP() << reason;
  }
  if (c.data["output"].is_null()) {
    EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
  } else {
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->hostname(), c.data["output"].get<std::string>());
    EXPECT_EQ(url->href(), "https://" + c.data["output"].get<std::string>() + "/x");
  }
}

std::string toascii_case_name(const testing::TestParamInfo<ToAsciiCase>& param_info) {
  return test_name(param_info.param.index, param_info.param.data["input"].get<std::string>(), "");
}

INSTANTIATE_TEST_SUITE_P(Wpt, ToAsciiData, testing::ValuesIn(toascii_cases()), toascii_case_name);

TEST(ToAsciiDataFile, IsPresentAndComplete) { EXPECT_GT(toascii_cases().size(), 50u); }

}  // namespace
