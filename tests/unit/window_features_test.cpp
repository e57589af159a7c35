// The size and position of a page's new-window request: which features the page's text names, and
// what the request carries once the engine's filled-in geometry is read through them.
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "backend/window_features.hpp"

using uvanto::LogicalPosition;
using uvanto::LogicalSize;
using uvanto::detail::FeatureNames;
using uvanto::detail::RequestGeometry;

namespace {

std::string named(const FeatureNames& n) {
  std::string out;
  if (n.left) out += "left ";
  if (n.top) out += "top ";
  if (n.width) out += "width ";
  if (n.height) out += "height ";
  return out;
}

// The HTML standard's tokenizer of a window.open features text: separators are ASCII whitespace, "="
// and ","; a value follows a name only across separators other than ","; a later name replaces the
// value of an earlier one; names and values are lowered (ASCII only).
TEST(WindowFeatures, TheTokenizerReadsNamesAndValuesAsTheHtmlStandardDoes) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* text;
    Map tokens;
  } cases[] = {
      {"", {}},
      {" \t\n,=, ", {}},
      {"width", {{"width", ""}}},
      {"width height", {{"width", ""}, {"height", ""}}},
      {"width  \t height=5", {{"width", ""}, {"height", "5"}}},
      {"width=100 height=200", {{"width", "100"}, {"height", "200"}}},
      {"width = 100 , height =200", {{"width", "100"}, {"height", "200"}}},
      {" , =width=1", {{"width", "1"}}},
      {"width=1,", {{"width", "1"}}},
      {",,width=1,,,height=2,,", {{"width", "1"}, {"height", "2"}}},
      {"a==b", {{"a", "b"}}},
      {"a= =b", {{"a", "b"}}},
      {"a=,b", {{"a", ""}, {"b", ""}}},
      {"a,=b", {{"a", ""}, {"b", ""}}},
      {"a =,b=2", {{"a", ""}, {"b", "2"}}},
      {"width 100", {{"width", ""}, {"100", ""}}},  // a value only after "="
      {"a=b=c", {{"a", "b"}, {"c", ""}}},
      {"WIDTH=ABC,PopUp", {{"width", "abc"}, {"popup", ""}}},
      {"ScreenX=1,SCREENY=2,innerWidth=3,InnerHeight=4", {{"left", "1"}, {"top", "2"}, {"width", "3"}, {"height", "4"}}},
      {"width=1,width=2,innerwidth", {{"width", ""}}},
      {"CAF\xC3\x89=\xC3\x89", {{"caf\xC3\x89", "\xC3\x89"}}},  // only ASCII letters are lowered
      {"noopener noreferrer", {{"noopener", ""}, {"noreferrer", ""}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uvanto::detail::tokenize_features(c.text), c.tokens) << "\"" << c.text << "\"";
  }
}

TEST(WindowFeatures, TheTokenizerFindsTheGeometryNames) {
  struct Case {
    const char* text;
    const char* names;
  } cases[] = {
      {"", ""},
      {"left=0,top=0", "left top "},
      {"width=500", "width "},
      {"height=300,noopener", "height "},
      {"LEFT=1, Top = 2 ,WIDTH=3,height", "left top width height "},
      {"screenX=5,screenY=6,innerWidth=7,innerHeight=8", "left top width height "},
      {"  ,,= left", "left "},
      {"leftx=1,xtop=2,widths=3", ""},
      {"popup,left", "left "},
      {"a=left,b=top", ""},  // values are not names
      {"top=1 width=2", "top width "},
      {"width height", "width height "},
      {"left top", "left top "},
      {"left=1 top", "left top "},
      {"width=height", "width "},
  };
  for (const auto& c : cases) EXPECT_EQ(named(uvanto::detail::feature_names(c.text)), c.names) << c.text;
}

TEST(WindowFeatures, OnlyTheNamedValuesOfTheFilledInGeometryAreTaken) {
  // The engine filled in what the page left out from the opener's window (1280 x 800 at 40, 30).
  struct Case {
    const char* text;
    std::optional<LogicalPosition> position;
    std::optional<LogicalSize> size;
  } cases[] = {
      {"left=0,top=0", LogicalPosition{0, 0}, std::nullopt},
      {"left=0,top=0,width=1000,height=700", LogicalPosition{0, 0}, LogicalSize{1000, 700}},
      {"width=1000", std::nullopt, LogicalSize{1000, 0}},
      {"height=700", std::nullopt, LogicalSize{0, 700}},
      {"left=0", LogicalPosition{0, 0}, std::nullopt},
      {"top=0", LogicalPosition{0, 0}, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"noopener", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto names = uvanto::detail::feature_names(c.text);
    // What the engine reports: the page's values where it gave them, the opener's elsewhere.
    RequestGeometry geometry{names.left ? 0 : 40, names.top ? 0 : 30, names.width ? 1000 : 1280, names.height ? 700 : 800};
    auto features = uvanto::detail::requested_features(geometry, &names);
    EXPECT_EQ(features.position, c.position) << c.text;
    EXPECT_EQ(features.size, c.size) << c.text;
  }
}

TEST(WindowFeatures, ARequestWithoutAFeaturesTextHasNeitherSizeNorPosition) {
  // A link with a target: the engine still reports the opener's geometry.
  auto features = uvanto::detail::requested_features(RequestGeometry{40, 30, 1280, 800}, nullptr);
  EXPECT_FALSE(features.position.has_value());
  EXPECT_FALSE(features.size.has_value());
}

}  // namespace
