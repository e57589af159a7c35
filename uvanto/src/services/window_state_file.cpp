#include "services/window_state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/json_read.hpp"

namespace uvanto::window_state {

namespace {

// The ten members of a record, in the order the file holds them.
enum Member { kWidth, kHeight, kX, kY, kPrevX, kPrevY, kMaximizedMember, kVisibleMember, kDecorated, kFullscreenMember, kMembers };
constexpr std::array<std::string_view, kMembers> kMemberNames = {"width",  "height",    "x",       "y",         "prev_x",
                                                                  "prev_y", "maximized", "visible", "decorated", "fullscreen"};

std::optional<Member> member_of(std::string_view name) {
  for (int i = 0; i < kMembers; ++i) {
    if (kMemberNames[static_cast<std::size_t>(i)] == name) return static_cast<Member>(i);
  }
  return std::nullopt;
}

bool is_unsigned_member(Member m) { return m == kWidth || m == kHeight; }
bool is_signed_member(Member m) { return m == kX || m == kY || m == kPrevX || m == kPrevY; }
bool is_bool_member(Member m) { return m >= kMaximizedMember && m <= kFullscreenMember; }

// Deeper than this, nothing is a window-state file (the file itself is two levels deep; members it
// does not know may hold values of their own). The bound keeps a hostile file from costing more.
constexpr std::size_t kMaxDepth = 64;

// Reads the table straight from the parser's events: a member given twice is seen (a document tree
// would keep only the last), and nothing is built for what the table does not keep.
class TableReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  Table take() { return std::move(table_); }

  bool null() override { return !in_known_member() && scalar(); }
  bool boolean(bool value) override {
    if (!in_known_member()) return scalar();
    if (!is_bool_member(*member_)) return false;
    bool* field = nullptr;
    switch (*member_) {
      case kMaximizedMember: field = &record_.maximized; break;
      case kVisibleMember: field = &record_.visible; break;
      case kDecorated: field = &record_.decorated; break;
      default: field = &record_.fullscreen; break;
    }
    *field = value;
    return took_member();
  }
  bool number_integer(number_integer_t value) override {
    // Only negative numbers arrive here: they fit no unsigned member.
    if (!in_known_member()) return scalar();
    if (!is_signed_member(*member_) || value < std::numeric_limits<std::int32_t>::min()) return false;
    *signed_field() = static_cast<std::int32_t>(value);
    return took_member();
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (!in_known_member()) return scalar();
    if (is_unsigned_member(*member_)) {
      if (value > std::numeric_limits<std::uint32_t>::max()) return false;
      (*member_ == kWidth ? record_.width : record_.height) = static_cast<std::uint32_t>(value);
      return took_member();
    }
    if (!is_signed_member(*member_) || value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return false;
    }
    *signed_field() = static_cast<std::int32_t>(value);
    return took_member();
  }
  // Fractions, exponents and integers too big for 64 bits all arrive here; no member takes them.
  bool number_float(number_float_t, const string_t&) override { return !in_known_member() && scalar(); }
  bool string(string_t&) override { return !in_known_member() && scalar(); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      ++depth_;
      return true;
    }
    if (depth_ == 1) {
      if (!label_) return false;
      record_ = Record{};
      seen_ = 0;
      member_.reset();
      ++depth_;
      return true;
    }
    return open_nested();
  }
  bool key(string_t& name) override {
    if (depth_ == 1) {
      label_ = name;
      return true;
    }
    if (depth_ == 2) {
      member_ = member_of(name);
      if (member_ && (seen_ & (1u << *member_)) != 0) return false;  // the same member twice
      return true;
    }
    return true;  // inside a value the table ignores
  }
  bool end_object() override {
    if (depth_ == 2) {
      if (seen_ != (1u << kMembers) - 1) return false;  // a member is missing
      table_.insert_or_assign(*label_, record_);
      label_.reset();
    }
    --depth_;
    if (depth_ == 2) member_.reset();  // an ignored member's object value ended
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ < 2) return false;  // the file and its records are objects
    return open_nested();
  }
  bool end_array() override {
    --depth_;
    if (depth_ == 2) member_.reset();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool in_known_member() const { return depth_ == 2 && member_.has_value(); }

  // A scalar value: at the top or as a record it is a fault; as an ignored member it is skipped.
  bool scalar() {
    if (depth_ < 2) return false;
    if (depth_ == 2) member_.reset();
    return true;
  }

  bool open_nested() {
    if (depth_ == 2 && member_) return false;  // a known member holds a scalar
    if (depth_ >= kMaxDepth) return false;
    ++depth_;
    return true;
  }

  bool took_member() {
    seen_ |= 1u << *member_;
    member_.reset();
    return true;
  }

  std::int32_t* signed_field() {
    switch (*member_) {
      case kX: return &record_.x;
      case kY: return &record_.y;
      case kPrevX: return &record_.prev_x;
      default: return &record_.prev_y;
    }
  }

  Table table_;
  std::size_t depth_ = 0;
  std::optional<std::string> label_;
  std::optional<Member> member_;
  Record record_;
  std::uint32_t seen_ = 0;
};

Error system_error(const std::string& what) { return Error{what + ": " + std::strerror(errno)}; }

}  // namespace

std::optional<Table> parse_table(std::string_view text) {
  TableReader reader;
  if (!json_read::read_events(text, reader)) return std::nullopt;
  return reader.take();
}

std::optional<Table> read_table_file(const std::filesystem::path& path) {
  // Not blocking: whatever sits at the path (a pipe, a device) must not hold up the start.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  while (ok) {
    char buffer[65536];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > kMaxFileBytes) ok = false;
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return parse_table(text);
}

std::string serialize_table(const Table& table) {
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  for (const auto& [label, record] : table) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["width"] = record.width;
    out["height"] = record.height;
    out["x"] = record.x;
    out["y"] = record.y;
    out["prev_x"] = record.prev_x;
    out["prev_y"] = record.prev_y;
    out["maximized"] = record.maximized;
    out["visible"] = record.visible;
    out["decorated"] = record.decorated;
    out["fullscreen"] = record.fullscreen;
    root[label] = std::move(out);
  }
  return root.dump(2);
}

std::optional<Error> replace_file(const std::filesystem::path& path, std::string_view text) {
  std::string temporary = path.string() + ".XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return system_error("cannot create a file next to " + path.string());
  std::optional<Error> error;
  std::size_t written = 0;
  while (!error && written < text.size()) {
    ssize_t put = ::write(fd, text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) error = system_error("cannot write " + temporary);
    else written += static_cast<std::size_t>(put);
  }
  // On disk before the rename, so the name never points at a file whose content is still in flight.
  if (!error && ::fsync(fd) != 0) error = system_error("cannot write " + temporary);
  if (::close(fd) != 0 && !error) error = system_error("cannot write " + temporary);
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = system_error("cannot replace " + path.string());
  if (error) ::unlink(temporary.c_str());
  return error;
}

bool on_any_monitor(const Record& record, const std::vector<Monitor>& monitors) {
  const std::int64_t left = record.x;
  const std::int64_t top = record.y;
  const std::int64_t right = left + record.width;
  const std::int64_t bottom = top + record.height;
  for (const auto& monitor : monitors) {
    const std::int64_t mx = monitor.position.x;
    const std::int64_t my = monitor.position.y;
    const std::int64_t mr = mx + monitor.size.width;
    const std::int64_t mb = my + monitor.size.height;
    auto inside = [&](std::int64_t px, std::int64_t py) { return px >= mx && px < mr && py >= my && py < mb; };
    if (inside(left, top) || inside(right, top) || inside(left, bottom) || inside(right, bottom)) return true;
  }
  return false;
}

}  // namespace uvanto::window_state
