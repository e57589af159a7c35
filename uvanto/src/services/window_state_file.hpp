// The window-state file: the record of one window, the table of records by label, and the file's
// strict reading and its exact written layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uvanto/geometry.hpp"
#include "uvanto/result.hpp"

namespace uvanto::window_state {

// Sizes and positions in physical pixels; "x" and "y" are the outer top-left corner.
struct Record {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const Record&) const = default;
  // The default record stands for "nothing saved".
  bool is_default() const { return *this == Record{}; }
};

using Table = std::map<std::string, Record, std::less<>>;

// The table a file's text holds, or nothing when the text is not one: not UTF-8 JSON, not an
// object of records, a record without one of its ten members, with one twice, of the wrong type or
// out of its type's range, or nested deeper than any window-state file is.
std::optional<Table> parse_table(std::string_view text);

// Largest file taken as a window-state file; a bigger one is not one of ours.
inline constexpr std::size_t kMaxFileBytes = 1 << 20;

// The table the file holds, or nothing when it cannot be read (missing, not a regular file, too
// big, unreadable) or its text is not a table.
std::optional<Table> read_table_file(const std::filesystem::path& path);

// Pretty-printed with two blanks per level, the records' members in a fixed order, no line feed at
// the end; "{}" for an empty table.
std::string serialize_table(const Table& table);

// Writes `text` as the file at `path` in one piece: into a new file next to it, then renamed over
// it, so that a reader (or a crash) never meets half a file. The folder must exist.
std::optional<Error> replace_file(const std::filesystem::path& path, std::string_view text);

// Whether one of the rectangle's four corners lies on one of the monitors (left and top edges
// inside, right and bottom edges outside).
bool on_any_monitor(const Record& record, const std::vector<Monitor>& monitors);

}  // namespace uvanto::window_state
