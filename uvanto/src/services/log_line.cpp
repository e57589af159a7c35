#include "services/log_line.hpp"

#include <cstdio>
#include <cstring>

namespace uvanto::log {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

std::string log_file_name(std::string_view name) {
  // Setting the extension replaces the text after the last dot, unless that dot starts the name
  // (a hidden-file style name has no extension to replace).
  const auto dot = name.rfind('.');
  std::string result(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
  result += ".log";
  return result;
}

namespace detail {

namespace {

// Zero-padded decimal; `value` is never negative here except a year before 0, shown as 0000.
void append_padded(std::string& out, long long value, int width) {
  char digits[24];
  int n = 0;
  unsigned long long rest = value < 0 ? 0 : static_cast<unsigned long long>(value);
  do {
    digits[n++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0 && n < static_cast<int>(sizeof digits));
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

void append_debug_text(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buffer;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

std::string_view level_debug_name(Level level) {
  switch (level) {
    case Level::Error: return "Error";
    case Level::Warn: return "Warn";
    case Level::Info: return "Info";
    case Level::Debug: return "Debug";
    case Level::Trace: return "Trace";
  }
  return "Trace";
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point when, std::string_view target, Level level,
                        std::string_view message) {
  // Civil date and time straight from the count since 1970: no time-zone data is consulted, and
  // whole seconds are rounded down also before 1970, so a stamp never shows a second not yet begun.
  using namespace std::chrono;
  const auto second = floor<seconds>(when);
  const auto day = floor<days>(second);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{second - day};

  std::string line;
  line.reserve(32 + target.size() + message.size());
  line.push_back('[');
  append_padded(line, static_cast<int>(date.year()), 4);
  line.push_back('-');
  append_padded(line, static_cast<unsigned>(date.month()), 2);
  line.push_back('-');
  append_padded(line, static_cast<unsigned>(date.day()), 2);
  line += "][";
  append_padded(line, time.hours().count(), 2);
  line.push_back(':');
  append_padded(line, time.minutes().count(), 2);
  line.push_back(':');
  append_padded(line, time.seconds().count(), 2);
  line += "][";
  line += target;
  line += "][";
  line += level_name(level);
  line += "] ";
  line += message;
  line.push_back('\n');
  return line;
}

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  std::string result(text);
  result += " (os error ";
  result += std::to_string(error_number);
  result += ')';
  return result;
}

std::string render_record(const RecordView& record) {
  std::string out = "Record { level: ";
  out += level_debug_name(record.level);
  out += ", target: ";
  append_debug_text(out, record.target);
  out += ", module: ";
  append_debug_text(out, record.module);
  out += ", file: ";
  append_debug_text(out, record.file);
  out += ", line: ";
  out += std::to_string(record.line);
  out += ", message: ";
  append_debug_text(out, record.message);
  out += " }";
  return out;
}

std::string failure_report(const RecordView& record, std::string_view error) {
  std::string out = "Error performing logging.\n\tattempted to log: ";
  out += record.message;
  out += "\n\trecord: ";
  out += render_record(record);
  out += "\n\tlogging error: ";
  out += error;
  out.push_back('\n');
  return out;
}

}  // namespace detail
}  // namespace uvanto::log
