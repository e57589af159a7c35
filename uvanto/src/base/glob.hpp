// Glob patterns over window and webview labels.
#pragma once

#include <string>
#include <string_view>

#include "uvanto/result.hpp"

namespace uvanto::glob {

class Pattern {
 public:
  static Result<Pattern> compile(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace uvanto::glob
