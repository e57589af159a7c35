// The size and position that a page's new-window request carries. The engine reports a geometry in
// which every value the page left out is already filled in (from the opener's own window), so which
// values the page gave is read from the features text of its window.open call.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "uvanto/window.hpp"

namespace uvanto::detail {

// The features text as the HTML standard's tokenizer reads it: each name (ASCII-lowered, the legacy
// names "screenx", "screeny", "innerwidth" and "innerheight" given as left, top, width and height)
// with its value (ASCII-lowered; empty when none follows); a name given again keeps the later value.
std::map<std::string, std::string> tokenize_features(std::string_view features);

// Which of the four geometry features a window.open features text names, after the HTML standard's
// tokenizer ("screenx"/"screeny"/"innerwidth"/"innerheight" name the same as left/top/width/height).
struct FeatureNames {
  bool left = false;
  bool top = false;
  bool width = false;
  bool height = false;
};

FeatureNames feature_names(std::string_view features);

// The engine's geometry of the request (logical pixels).
struct RequestGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A position when the page named left or top, a size when it named width or height; a value it left
// out counts as 0. Without a features text (a link with a target, not a script call) the request has
// neither.
NewWindowFeatures requested_features(const RequestGeometry& geometry, const FeatureNames* names);

}  // namespace uvanto::detail
