// Station screens: which screen a window opened by the web application shows, told from its URL path,
// and the title and keep-awake rule that follow from it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace app_lib {

// The values index `station_titles` and the `keeps_awake` mask, so their order is fixed.
enum class StationKind : std::uint8_t {
  Kitchen = 0,
  Bar = 1,
  Pos = 2,
  Staff = 3,
  TableMonitor = 4,
  Other = 5,
};

// Station texts by kind value.
inline constexpr std::array<std::string_view, 6> station_titles = {
    "Cozinha", "Bar", "POS", "Staff", "Monitor de Mesas", "Tavolix",
};

// Bit k set: a window of kind k keeps the display and the system awake (kitchen, bar, table monitor).
inline constexpr std::uint8_t keeps_awake_mask = 0x13;

// The kind named by a URL path (the path alone, percent-escapes as they stand). Segments are the
// non-empty pieces between "/"; only the third to fifth decide, compared byte for byte.
StationKind classify_station_path(std::string_view path);

// "<station text> — Tavolix".
std::string station_window_title(StationKind kind);

bool keeps_awake(StationKind kind);

}  // namespace app_lib
