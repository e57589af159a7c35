// What the public permission types keep behind their opaque pointers: the parsed caller address and
// the compiled URL and glob patterns.
#pragma once

#include "base/glob.hpp"
#include "base/url.hpp"
#include "base/url_pattern.hpp"
#include "uvanto/permissions.hpp"

namespace uvanto {

struct CallerOrigin::Address {
  url::Url url;
};

struct OriginPattern::Compiled {
  urlpattern::UrlPattern pattern;
};

struct LabelPattern::Compiled {
  glob::Pattern glob;
};

}  // namespace uvanto
