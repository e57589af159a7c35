// Text forms of the log: the line a record becomes, the system's error texts, and the report written
// on standard error when an output fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "uvanto/log.hpp"

namespace uvanto::log::detail {

struct RecordView {
  Level level;
  std::string_view target;
  std::string_view module;
  std::string_view file;
  std::uint32_t line;
  std::string_view message;
};

// "[YYYY-MM-DD][hh:mm:ss][target][LEVEL] message\n", date and time in UTC whatever the machine's
// time zone.
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target, Level level,
                        std::string_view message);

// The system's text for an errno value, e.g. "Permission denied (os error 13)".
std::string os_error_text(int error_number);

// A rendering of the whole record for debugging (field names, quoted and escaped texts).
std::string render_record(const RecordView& record);

// What standard error receives when an output fails to take a record's line.
std::string failure_report(const RecordView& record, std::string_view error);

}  // namespace uvanto::log::detail
