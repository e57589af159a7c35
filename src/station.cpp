/*
 * Reduces a URL path to a station kind by splitting it and comparing segments, and then uses that
 * kind as the index for the title and as the bit number for the keep-awake answer.
 */
#include "station.hpp"

#include <cstddef>

namespace app_lib {

namespace {

// Holds views of the first five segments; later ones never decide anything, only the count up to 5
// matters.
struct Segments {
  std::array<std::string_view, 5> first{};
  std::size_t count = 0;
};

Segments split_segments(std::string_view path) {
  Segments out;
  std::size_t pos = 0;
  while (pos < path.size() && out.count < out.first.size()) {
    const std::size_t slash = path.find('/', pos);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    // Empty pieces are dropped, so "//a/b/" gives "a" and "b" with count 2.
    if (end > pos) out.first[out.count++] = path.substr(pos, end - pos);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return out;
}

}  // namespace

StationKind classify_station_path(std::string_view path) {
  const Segments s = split_segments(path);
  if (s.count < 3) return StationKind::Other;
  const std::string_view third = s.first[2];
  if (third == "kds") {
    if (s.count < 4) return StationKind::Other;
    if (s.first[3] == "kitchen") return StationKind::Kitchen;
    if (s.first[3] == "bar") return StationKind::Bar;
    return StationKind::Other;
  }
  if (third == "staff") {
    // The count is tested before the fifth segment is read: "/x/y/staff/7/pos" is Pos, while
    // "/x/y/staff/7" has count 4 and is Staff.
    return s.count >= 5 && s.first[4] == "pos" ? StationKind::Pos : StationKind::Staff;
  }
  if (third == "monitor") return StationKind::TableMonitor;
  return StationKind::Other;
}

std::string station_window_title(StationKind kind) {
  std::string title(station_titles[static_cast<std::size_t>(kind)]);
  title += " \u2014 Tavolix";
  return title;
}

bool keeps_awake(StationKind kind) {
  // 0x13 is binary 10011, so kinds 0, 1 and 4 answer true, while Pos (2) shifts a 0 into the
  // lowest bit.
  return ((keeps_awake_mask >> static_cast<unsigned>(kind)) & 1U) != 0;
}

}  // namespace app_lib
