#include "base/json_read.hpp"

#include <optional>
#include <random>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/siphash.hpp"

namespace uvanto::json_read {

namespace {

// Member names come from the sender: a hash it cannot predict keeps it from piling every name into
// one bucket, which would bring back the quadratic read that the index is there to avoid.
struct KeyedHash {
  std::size_t operator()(const std::string& text) const {
    static const std::pair<std::uint64_t, std::uint64_t> key = [] {
      std::random_device random;
      auto word = [&] { return (std::uint64_t{random()} << 32) | random(); };
      return std::pair<std::uint64_t, std::uint64_t>(word(), word());
    }();
    return static_cast<std::size_t>(base::siphash64(
        1, 3, key.first, key.second,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  }
};

// Objects with at most this many members find a name given twice by looking through them; larger
// ones keep an index by name.
constexpr std::size_t kScanMembers = 8;

// Builds the value from the library's reading events (the library itself keeps no recursion).
template <class Json>
class Builder {
 public:
  using string_t = typename Json::string_t;
  using object_t = typename Json::object_t;
  using array_t = typename Json::array_t;
  static constexpr bool kOrdered = std::is_same_v<Json, nlohmann::ordered_json>;

  explicit Builder(const Options& options) : options_(options) {}

  bool null() { return place(Json(nullptr)); }
  bool boolean(bool value) { return place(Json(value)); }
  bool number_integer(typename Json::number_integer_t value) { return place(Json(value)); }
  bool number_unsigned(typename Json::number_unsigned_t value) { return place(Json(value)); }
  bool number_float(typename Json::number_float_t value, const string_t& /*text*/) { return place(Json(value)); }
  bool string(string_t& value) { return place(Json(std::move(value))); }
  bool binary(typename Json::binary_t& /*value*/) { return fail("binary values are not JSON text"); }

  bool start_object(std::size_t /*elements*/) { return open(Json::value_t::object); }
  bool start_array(std::size_t /*elements*/) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    if (tracks_path()) last_name_ = name;
    Frame& frame = frames_.back();
    auto& members = frame.value->template get_ref<object_t&>();
    if constexpr (kOrdered) {
      // The order-keeping object is a vector of members: append, and look a name up only to see
      // whether it was given before.
      auto& vector = static_cast<typename object_t::Container&>(members);
      std::size_t found = find_member(frame, vector, name);
      if (found != kNone) {
        duplicate(name);
        member_ = &vector[found].second;
        return true;
      }
      vector.emplace_back(name, nullptr);
      if (!frame.index.empty()) frame.index.emplace(std::move(name), vector.size() - 1);
      member_ = &vector.back().second;
    } else {
      auto [it, inserted] = members.try_emplace(name);
      if (!inserted) duplicate(name);
      member_ = &it->second;
    }
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const nlohmann::detail::exception& error) {
    return fail(error.what());
  }

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  struct Frame {
    Json* value = nullptr;
    std::unordered_map<std::string, std::size_t, KeyedHash> index;  // built once the object grows
  };

  template <class Members>
  std::size_t find_member(Frame& frame, const Members& members, const string_t& name) {
    if (frame.index.empty()) {
      if (members.size() < kScanMembers) {
        for (std::size_t i = 0; i < members.size(); ++i) {
          if (members[i].first == name) return i;
        }
        return kNone;
      }
      frame.index.reserve(members.size() * 2);
      for (std::size_t i = 0; i < members.size(); ++i) frame.index.emplace(members[i].first, i);
    }
    auto it = frame.index.find(name);
    return it == frame.index.end() ? kNone : it->second;
  }

  void duplicate(const string_t& name) {
    if (options_.on_duplicate) options_.on_duplicate(std::span<const std::string>(path_), name);
  }

  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Puts a value where the text has it: the top-level value, the next array element, or the member
  // whose name was just read. The containers being filled do not grow while a value nested in them
  // is open, so the pointers on the stack stay valid.
  Json* put(Json&& value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json* parent = frames_.back().value;
    if (parent->is_array()) {
      auto& elements = parent->template get_ref<array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  bool place(Json&& value) {
    put(std::move(value));
    return true;
  }

  bool open(typename Json::value_t type) {
    if (frames_.size() >= options_.max_depth) {
      return fail(too_deep(options_.max_depth));
    }
    if (tracks_path() && !frames_.empty()) {
      path_.push_back(frames_.back().value->is_object() ? last_name_ : std::string());
    }
    Json* value = put(Json(type));
    frames_.push_back(Frame{value, {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    if (tracks_path() && !frames_.empty()) path_.pop_back();
    return true;
  }

  // The names that lead to an object are kept only for whoever wants to hear of duplicates.
  bool tracks_path() const { return static_cast<bool>(options_.on_duplicate); }

  const Options& options_;
  Json root_;
  std::vector<Frame> frames_;
  std::vector<std::string> path_;  // one name per open container below the top-level one
  std::string last_name_;
  Json* member_ = nullptr;
  std::string error_;
};

// JSON text has no NUL byte: outside strings it is not whitespace, and inside them a raw control
// character is not allowed. The library takes one for the end of the text, so a complete value
// followed by a NUL and anything at all would otherwise pass as that value alone.
std::optional<Error> nul_byte(std::string_view text) {
  const std::size_t at = text.find('\0');
  if (at == std::string_view::npos) return std::nullopt;
  return Error{"JSON text cannot hold a NUL byte (one is at byte " + std::to_string(at + 1) + ")"};
}

template <class Json>
Result<Json> read_as(std::string_view text, const Options& options) {
  if (auto error = nul_byte(text)) return std::move(*error);
  Builder<Json> builder(options);
  try {
    if (Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true)) {
      return std::move(builder.root());
    }
  } catch (const nlohmann::json::exception& error) {
    return Error{error.what()};
  }
  return Error{builder.error().empty() ? std::string("the JSON text could not be read") : builder.error()};
}

}  // namespace

std::string too_deep(std::size_t max_depth) {
  return "values nested deeper than " + std::to_string(max_depth) + " levels";
}

Result<nlohmann::json> read(std::string_view text, const Options& options) {
  return read_as<nlohmann::json>(text, options);
}

Result<nlohmann::ordered_json> read_ordered(std::string_view text, const Options& options) {
  return read_as<nlohmann::ordered_json>(text, options);
}

bool read_events(std::string_view text, nlohmann::json_sax<nlohmann::json>& events) {
  if (nul_byte(text)) return false;
  try {
    return nlohmann::json::sax_parse(text.begin(), text.end(), &events, nlohmann::json::input_format_t::json, true);
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace uvanto::json_read
