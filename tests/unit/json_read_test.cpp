// The reader of JSON from pages and update servers: text that is no JSON (numbers no double holds
// among it) and values nested beyond the bound end in an error, never in an exception; objects keep
// the library's rule for a name given twice; the order-keeping form keeps the sender's order.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_read.hpp"

namespace {

using uvanto::json_read::Options;
using uvanto::json_read::read;
using uvanto::json_read::read_ordered;

std::string nested(std::size_t levels, const std::string& inner = "0") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

TEST(JsonRead, TextThatIsNoJsonOrNestsTooDeepIsAnErrorInBothForms) {
  struct Case {
    std::string text;
    std::string error;  // the start of the message
  };
  const std::vector<Case> cases = {
      {"1e400", "[json.exception.out_of_range.406] number overflow"},
      {"[1,-1e400]", "[json.exception.out_of_range.406] number overflow"},
      {R"({"a":{"b":[1E+400]}})", "[json.exception.out_of_range.406] number overflow"},
      {"", "[json.exception.parse_error.101]"},
      {"{\"a\":", "[json.exception.parse_error.101]"},
      {"[1] 2", "[json.exception.parse_error.101]"},
      {"\"\xFF\"", "[json.exception.parse_error.101]"},
      {nested(65), "values nested deeper than 64 levels"},
      {nested(60000), "values nested deeper than 64 levels"},
      {"{\"a\":" + nested(64) + "}", "values nested deeper than 64 levels"},
  };
  for (const Case& c : cases) {
    auto plain = read(c.text);
    ASSERT_FALSE(plain.ok()) << c.text.substr(0, 40);
    EXPECT_EQ(plain.error().message.rfind(c.error, 0), 0u) << plain.error().message;
    auto ordered = read_ordered(c.text);
    ASSERT_FALSE(ordered.ok()) << c.text.substr(0, 40);
    EXPECT_EQ(ordered.error().message, plain.error().message);
  }
  // As deep as the bound is read; the bound is the caller's.
  EXPECT_TRUE(read(nested(64)).ok());
  EXPECT_TRUE(read_ordered("{\"a\":" + nested(63) + "}").ok());
  EXPECT_FALSE(read(nested(3), Options{2, {}}).ok());
  EXPECT_TRUE(read(nested(2), Options{2, {}}).ok());
}

// JSON text has no NUL byte anywhere: outside strings it is not whitespace, inside them a raw control
// character is not allowed. The library stops reading at one as at the end of the text, which would
// take a complete value followed by anything as that value alone.
TEST(JsonRead, TextHoldingANulByteAnywhereIsRefusedInBothForms) {
  using namespace std::string_literals;
  const std::vector<std::string> texts = {
      "{\"a\":1}\0xyz"s, "[1]\0"s, "1 \0"s, "\"a\"\0\"b\""s, "{\"a\":1}\n\0\0\0"s,
      "\0{\"a\":1}"s,     "[1,\0 2]"s, "\"a\0b\""s, "{\"a\0\":1}"s,
  };
  for (const std::string& text : texts) {
    const std::string shown = nlohmann::json(text).dump();  // the NUL as an escape
    auto plain = read(text);
    ASSERT_FALSE(plain.ok()) << shown << " read as " << plain->dump();
    EXPECT_NE(plain.error().message.find("NUL"), std::string::npos) << shown << ": " << plain.error().message;
    auto ordered = read_ordered(text);
    ASSERT_FALSE(ordered.ok()) << shown << " read as " << ordered->dump();
    EXPECT_EQ(ordered.error().message, plain.error().message);
  }
  // The escaped form is a character like any other.
  auto escaped = read(R"({"a\u0000":"\u0000"})");
  ASSERT_TRUE(escaped.ok());
  EXPECT_EQ((*escaped)[std::string("a\0", 2)], std::string(1, '\0'));
}

// A name given twice: the later value replaces the earlier, which keeps its place, as the library's
// own reader does; for small objects and for large ones, which the reader indexes.
TEST(JsonRead, ANameGivenTwiceFollowsTheLibrarysRuleAndIsReported) {
  for (std::size_t others : {0u, 3u, 40u, 5000u}) {
    std::string text = R"({"b":1)";
    for (std::size_t i = 0; i < others; ++i) text += ",\"o" + std::to_string(i) + "\":" + std::to_string(i);
    text += R"(,"a":{"x":[{"k":1,"k":{"deep":true}}]},"b":[2]})";
    std::vector<std::string> reported;
    Options options;
    options.on_duplicate = [&](std::span<const std::string> path, const std::string& name) {
      std::string where;
      for (const auto& part : path) where += part + "/";
      reported.push_back(where + name);
    };
    auto ordered = read_ordered(text, options);
    ASSERT_TRUE(ordered.ok()) << ordered.error().message;
    EXPECT_EQ(ordered->dump(), nlohmann::ordered_json::parse(text).dump()) << others;
    EXPECT_EQ(reported, (std::vector<std::string>{"a/x//k", "b"})) << others;
    auto plain = read(text);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain.value(), nlohmann::json::parse(text)) << others;
    EXPECT_EQ((*plain)["b"], nlohmann::json::array({2}));
  }
}

TEST(JsonRead, TheOrderKeepingFormKeepsTheSendersOrderAtEveryLevel) {
  const std::string text = R"({"z":1,"a":{"y":[{"q":1,"b":2}],"c":null},"m":"x","b":-0.5,"\u00e9":true})";
  auto ordered = read_ordered(text);
  ASSERT_TRUE(ordered.ok());
  EXPECT_EQ(ordered->dump(), R"({"z":1,"a":{"y":[{"q":1,"b":2}],"c":null},"m":"x","b":-0.5,"é":true})");
}

}  // namespace
