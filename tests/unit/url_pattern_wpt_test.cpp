// Conformance: every case of the web-platform-tests URL pattern data runs as its own test, named
// after its pattern. Cases this implementation cannot express are skipped with the reason.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "base/url.hpp"
#include "base/url_pattern.hpp"

namespace {

using nlohmann::json;
using uvanto::urlpattern::ComponentResult;
using uvanto::urlpattern::Init;
using uvanto::urlpattern::MatchResult;
using uvanto::urlpattern::Options;
using uvanto::urlpattern::UrlPattern;

constexpr const char* kComponents[] = {"protocol", "username", "password", "hostname",
                                       "port",     "pathname", "search",   "hash"};

struct Case {
  std::size_t index;
  json entry;
};

// Script strings reach the pattern as scalar-value strings: a lone surrogate becomes U+FFFD. JSON
// escapes such as "\uD83D " are not valid Unicode, so the same replacement is made in the text.
std::string replace_lone_surrogates(const std::string& text) {
  const auto hex_at = [&](std::size_t i) -> long {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::stol(text.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    const long unit = hex_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long low = hex_at(i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out += text.substr(i, 12);
        i += 11;
      } else {
        out += "\\uFFFD";
        i += 5;
      }
      continue;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 5;
      continue;
    }
    out += text.substr(i, 2);  // other escapes are copied whole, so an escaped backslash stays one
    ++i;
  }
  return out;
}

std::vector<Case> load_cases() {
  std::ifstream in(std::string(TAVOLIX_TESTDATA_DIR) + "/wpt/urlpatterntestdata.json");
  std::stringstream buffer;
  buffer << in.rdbuf();
  const json data = json::parse(replace_lone_surrogates(buffer.str()));
  std::vector<Case> cases;
  for (const json& entry : data) {
    cases.push_back(Case{cases.size(), entry});
  }
  return cases;
}

Init to_init(const json& object) {
  Init init;
  const auto take = [&](const char* key, std::optional<std::string>& field) {
    if (object.contains(key)) field = object.at(key).get<std::string>();
  };
  take("protocol", init.protocol);
  take("username", init.username);
  take("password", init.password);
  take("hostname", init.hostname);
  take("port", init.port);
  take("pathname", init.pathname);
  take("search", init.search);
  take("hash", init.hash);
  take("baseURL", init.base_url);
  return init;
}

std::string getter(const UrlPattern& p, const std::string& component) {
  if (component == "protocol") return p.protocol();
  if (component == "username") return p.username();
  if (component == "password") return p.password();
  if (component == "hostname") return p.hostname();
  if (component == "port") return p.port();
  if (component == "pathname") return p.pathname();
  if (component == "search") return p.search();
  return p.hash();
}

const ComponentResult& component_of(const MatchResult& r, const std::string& component) {
  if (component == "protocol") return r.protocol;
  if (component == "username") return r.username;
  if (component == "password") return r.password;
  if (component == "hostname") return r.hostname;
  if (component == "port") return r.port;
  if (component == "pathname") return r.pathname;
  if (component == "search") return r.search;
  return r.hash;
}

const std::optional<std::string>& init_field(const Init& init, const std::string& component) {
  if (component == "protocol") return init.protocol;
  if (component == "username") return init.username;
  if (component == "password") return init.password;
  if (component == "hostname") return init.hostname;
  if (component == "port") return init.port;
  if (component == "pathname") return init.pathname;
  if (component == "search") return init.search;
  return init.hash;
}

// The value a URL getter gives for a component, without its separator.
std::string url_component(const uvanto::url::Url& u, const std::string& component) {
  if (component == "protocol") return u.scheme;
  if (component == "hostname") return u.hostname();
  if (component == "port") return u.port_text();
  if (component == "pathname") return u.pathname();
  if (component == "search") return u.query.value_or("");
  if (component == "hash") return u.fragment.value_or("");
  return "";
}

bool in_list(const json& entry, const char* key, const std::string& component) {
  if (!entry.contains(key)) return false;
  for (const json& item : entry.at(key)) {
    if (item.get<std::string>() == component) return true;
  }
  return false;
}

// The cases that cannot run here, each with the reason. A case is named by its "pattern" and,
// where that is not enough, its "inputs", both as compact JSON text.
struct Skip {
  const char* pattern;
  const char* inputs;  // nullptr: whatever the inputs
  const char* reason;
};

const Skip kSkips[] = {
    {R"([{"pathname":"/foo"},"https://example.com"])", nullptr,
     "an init record with a separate base URL text is a script-binding form this API does not have"},
    {R"(["/foo?bar#baz",{"ignoreCase":true},"https://example.com:8080"])", nullptr,
     "options before the base URL is a script-binding overload this API does not have"},
    {R"([{"pathname":"/foo/bar"}])", R"([{"pathname":"/foo/bar"},"https://example.com"])",
     "an init input with a separate base URL text is a script-binding form this API does not have"},
};

bool names_case(const Skip& skip, const json& entry) {
  if (entry.at("pattern").dump() != skip.pattern) return false;
  return skip.inputs == nullptr || (entry.contains("inputs") && entry.at("inputs").dump() == skip.inputs);
}

// Why a case cannot run here, or nullptr.
const char* skip_reason(const json& entry) {
  for (const Skip& skip : kSkips) {
    if (names_case(skip, entry)) return skip.reason;
  }
  return nullptr;
}

void PrintTo(const Case& c, std::ostream* os) { *os << "#" << c.index; }

class UrlPatternWpt : public ::testing::TestWithParam<Case> {};

TEST_P(UrlPatternWpt, Case) {
  const json& entry = GetParam().entry;
  SCOPED_TRACE(entry.dump());
  if (const char* reason = skip_reason(entry)) GTEST_SKIP() << reason;

  const json& args = entry.at("pattern");
  std::optional<uvanto::Result<UrlPattern>> created;
  Options options;
  if (!args.empty() && args.back().is_object() && (args.size() > 1)) {
    options.ignore_case = args.back().value("ignoreCase", false);
  }
  if (args.empty()) {
    created.emplace(UrlPattern::create(Init{}, options));
  } else if (args[0].is_object()) {
    created.emplace(UrlPattern::create(to_init(args[0]), options));
  } else {
    std::optional<std::string> base;
    if (args.size() > 1 && args[1].is_string()) base = args[1].get<std::string>();
    created.emplace(UrlPattern::create(args[0].get<std::string>(),
                                       base ? std::optional<std::string_view>(*base) : std::nullopt, options));
  }

  if (entry.contains("expected_obj") && entry.at("expected_obj") == "error") {
    EXPECT_FALSE(created->ok()) << "the pattern should be refused";
    return;
  }
  ASSERT_TRUE(created->ok()) << created->error().message;
  const UrlPattern& pattern = created->value();

  // Component patterns: explicit expectations, else what the harness derives from the arguments.
  const json expected_obj = entry.value("expected_obj", json::object());
  std::optional<uvanto::url::Url> base_url;
  if (!args.empty() && args[0].is_object() && args[0].contains("baseURL")) {
    base_url = uvanto::url::parse(args[0].at("baseURL").get<std::string>());
  } else if (args.size() > 1 && args[1].is_string()) {
    base_url = uvanto::url::parse(args[1].get<std::string>());
  }
  const std::map<std::string, std::vector<std::string>> earlier = {
      {"protocol", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"username", {}},
      {"password", {}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
  };
  for (const std::string component : kComponents) {
    std::string expected;
    if (expected_obj.contains(component)) {
      expected = expected_obj.at(component).get<std::string>();
    } else if (in_list(entry, "exactly_empty_components", component)) {
      expected = "";
    } else if (!args.empty() && args[0].is_object() && args[0].contains(component) &&
               !args[0].at(component).get<std::string>().empty()) {
      expected = args[0].at(component).get<std::string>();
    } else if (!args.empty() && args[0].is_object() &&
               [&] {
                 for (const auto& e : earlier.at(component)) {
                   if (args[0].contains(e)) return true;
                 }
                 return false;
               }()) {
      expected = "*";
    } else if (base_url && component != "username" && component != "password") {
      expected = url_component(*base_url, component);
    } else {
      expected = "*";
    }
    EXPECT_EQ(getter(pattern, component), expected) << "component pattern " << component;
  }

  if (!entry.contains("expected_match")) return;
  const json& expected_match = entry.at("expected_match");
  const json inputs = entry.value("inputs", json::array());

  std::optional<MatchResult> result;
  bool tested = false;
  if (inputs.empty()) {
    tested = pattern.test(Init{});
    result = pattern.exec(Init{});
  } else if (inputs[0].is_object()) {
    const Init input = to_init(inputs[0]);
    tested = pattern.test(input);
    result = pattern.exec(input);
  } else {
    const std::string input = inputs[0].get<std::string>();
    std::optional<std::string> base;
    if (inputs.size() > 1) base = inputs[1].get<std::string>();
    const auto base_view = base ? std::optional<std::string_view>(*base) : std::nullopt;
    tested = pattern.test(input, base_view);
    result = pattern.exec(input, base_view);
  }

  EXPECT_EQ(tested, !expected_match.is_null()) << "test() result";
  if (expected_match.is_null()) {
    EXPECT_FALSE(result.has_value()) << "exec() should give no result";
    return;
  }
  ASSERT_TRUE(result.has_value()) << "exec() should give a result";

  const json expected_inputs =
      expected_match.contains("inputs") ? expected_match.at("inputs") : (inputs.empty() ? json::array({json::object()}) : inputs);
  ASSERT_EQ(result->inputs.size(), expected_inputs.size()) << "exec() inputs";
  for (std::size_t i = 0; i < expected_inputs.size(); ++i) {
    if (expected_inputs[i].is_string()) {
      ASSERT_TRUE(std::holds_alternative<std::string>(result->inputs[i]));
      EXPECT_EQ(std::get<std::string>(result->inputs[i]), expected_inputs[i].get<std::string>());
    } else {
      ASSERT_TRUE(std::holds_alternative<Init>(result->inputs[i]));
      const Init expected_init = to_init(expected_inputs[i]);
      for (const std::string component : kComponents) {
        EXPECT_EQ(init_field(std::get<Init>(result->inputs[i]), component), init_field(expected_init, component))
            << "exec() inputs[" << i << "]." << component;
      }
    }
  }

  for (const std::string component : kComponents) {
    std::string expected_input;
    std::map<std::string, std::optional<std::string>> expected_groups;
    if (expected_match.contains(component)) {
      const json& c = expected_match.at(component);
      expected_input = c.at("input").get<std::string>();
      for (const auto& [name, value] : c.at("groups").items()) {
        expected_groups[name] = value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
      }
    } else if (!in_list(entry, "exactly_empty_components", component)) {
      expected_groups["0"] = "";
    }
    const ComponentResult& actual = component_of(*result, component);
    EXPECT_EQ(actual.input, expected_input) << "exec() " << component << " input";
    EXPECT_EQ(actual.groups, expected_groups) << "exec() " << component << " groups";
  }
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name = "n" + std::to_string(info.param.index) + "_";
  const std::string text = info.param.entry.at("pattern").dump();
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) name += c;
    else if (name.back() != '_') name += '_';
    if (name.size() > 90) break;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Data, UrlPatternWpt, ::testing::ValuesIn(load_cases()), case_name);

// A skip that names no case of the data (after the data changed) would hide nothing and mislead.
TEST(UrlPatternWptSkips, EveryListedSkipNamesOneCase) {
  const std::vector<Case> cases = load_cases();
  for (const Skip& skip : kSkips) {
    std::size_t named = 0;
    for (const Case& c : cases) {
      if (names_case(skip, c.entry)) ++named;
    }
    EXPECT_EQ(named, 1u) << skip.pattern;
  }
}

}  // namespace
