// Semantic Versioning 2.0.0: parsing, text form and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uvanto/result.hpp"

namespace uvanto {

// One dot-separated identifier of a pre-release or build-metadata part. Pre-release identifiers made
// of digits only are numeric and compare as numbers; all others compare as ASCII text.
struct SemVerIdentifier {
  std::string text;
  bool operator==(const SemVerIdentifier&) const = default;
  bool is_numeric() const;
};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<SemVerIdentifier> pre_release;  // empty: a release version
  std::vector<SemVerIdentifier> build;        // empty: no build metadata

  // Accepts exactly MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD] with no leading zeros in numbers, no
  // leading or trailing blanks and no "v" prefix. The error text says what was wrong and where.
  static Result<SemVer> parse(std::string_view text);

  std::string to_string() const;

  // Field-for-field equality, build metadata included. For "is this newer?" use
  // compare_precedence, which ignores build metadata.
  bool operator==(const SemVer&) const = default;
};

// Precedence: major, minor and patch numerically; a pre-release is lower than the release with the
// same numbers; pre-release identifiers compare left to right (numeric < alphanumeric, numbers by
// value, text by ASCII), a shorter list being lower when all shared ones are equal; build metadata
// is ignored.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace uvanto
