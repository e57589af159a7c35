#include "backend/window_features.hpp"

#include <string>
#include <utility>

namespace uvanto::detail {

namespace {

bool is_ascii_whitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_separator(char c) { return is_ascii_whitespace(c) || c == '=' || c == ','; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::map<std::string, std::string> tokenize_features(std::string_view features) {
  std::map<std::string, std::string> tokens;
  std::size_t at = 0;
  const std::size_t end = features.size();
  // A run of code points up to the next separator, lowered.
  auto collect = [&] {
    std::string out;
    while (at < end && !is_separator(features[at])) out.push_back(ascii_lower(features[at++]));
    return out;
  };
  while (at < end) {
    while (at < end && is_separator(features[at])) ++at;
    std::string name = collect();
    if (name == "screenx") name = "left";
    if (name == "screeny") name = "top";
    if (name == "innerwidth") name = "width";
    if (name == "innerheight") name = "height";
    // Up to the "=", but not past a "," (which ends a feature without a value) nor into the next name.
    while (at < end && features[at] != '=') {
      if (features[at] == ',' || !is_separator(features[at])) break;
      ++at;
    }
    // A value only across separators: text that follows a name straight after blanks is the next name.
    std::string value;
    if (at < end && is_separator(features[at])) {
      while (at < end && is_separator(features[at])) {
        if (features[at] == ',') break;
        ++at;
      }
      value = collect();
    }
    if (!name.empty()) tokens.insert_or_assign(std::move(name), std::move(value));
  }
  return tokens;
}

FeatureNames feature_names(std::string_view features) {
  FeatureNames names;
  const auto tokens = tokenize_features(features);
  names.left = tokens.contains("left");
  names.top = tokens.contains("top");
  names.width = tokens.contains("width");
  names.height = tokens.contains("height");
  return names;
}

NewWindowFeatures requested_features(const RequestGeometry& geometry, const FeatureNames* names) {
  NewWindowFeatures features;
  if (names == nullptr) return features;
  if (names->left || names->top) {
    features.position = LogicalPosition{static_cast<double>(names->left ? geometry.x : 0),
                                        static_cast<double>(names->top ? geometry.y : 0)};
  }
  if (names->width || names->height) {
    features.size = LogicalSize{static_cast<double>(names->width ? geometry.width : 0),
                                static_cast<double>(names->height ? geometry.height : 0)};
  }
  return features;
}

}  // namespace uvanto::detail
