#include "backend/window_features.hpp"

#include <string>

namespace uvanto::detail {

namespace {

bool is_ascii_whitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_separator(char c) { return is_ascii_whitespace(c) || c == '=' || c == ','; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

FeatureNames feature_names(std::string_view features) {
  FeatureNames names;
  std::size_t at = 0;
  const std::size_t end = features.size();
  while (at < end) {
    while (at < end && is_separator(features[at])) ++at;
    std::string name;
    while (at < end && !is_separator(features[at])) name.push_back(ascii_lower(features[at++]));
    if (name == "screenx") name = "left";
    if (name == "screeny") name = "top";
    if (name == "innerwidth") name = "width";
    if (name == "innerheight") name = "height";
    // Up to the "=" (or the "," that ends a feature without a value), then past the value.
    while (at < end && features[at] != '=') {
      if (features[at] == ',' || !is_separator(features[at])) break;
      ++at;
    }
    while (at < end && is_separator(features[at])) {
      if (features[at] == ',') break;
      ++at;
    }
    while (at < end && !is_separator(features[at])) ++at;
    if (name == "left") names.left = true;
    if (name == "top") names.top = true;
    if (name == "width") names.width = true;
    if (name == "height") names.height = true;
  }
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
