/*
 * Reads the update server's JSON answer and decides what to do with it. The body is parsed while
 * repeated members are noted, then checked field by field into a manifest that carries either a
 * map of platforms or one flat entry. Further functions pick the entry for this build, compare
 * versions and fill the placeholders of an endpoint address. Dates have their own strict RFC 3339
 * reader and writer. Bad input is answered with an error text, and the first fault found ends the
 * reading.
 */
#include "services/updater/manifest.hpp"

#include <array>
#include <cstdio>
#include <set>

#include "base/json_read.hpp"
#include "base/url.hpp"

namespace uvanto::updater {

using json = nlohmann::ordered_json;

// ---- RFC 3339 -------------------------------------------------------------------------------

namespace {

// 2024 is a leap year, 1900 is not, and 2000 is again.
bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table; both callers test the month first.
int days_in_month(int y, int m) {
  constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[static_cast<std::size_t>(m - 1)];
}

// A cursor over the text that never moves past its end as long as skip() follows a successful
// is_digit(). A read that fails leaves the position where it was, so the caller can try another
// form.
class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t) {}
  // Takes exactly `n` digits and sets `out` only on success. The callers ask for 2 or 4, far from
  // overflowing an int.
  bool digits(std::size_t n, int& out) {
    if (t_.size() - pos_ < n) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = t_[pos_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pos_ += n;
    out = v;
    return true;
  }
  bool lit(char c) {
    if (pos_ < t_.size() && t_[pos_] == c) return ++pos_, true;
    return false;
  }
  bool any_of(std::string_view cs, char& got) {
    if (pos_ < t_.size() && cs.find(t_[pos_]) != std::string_view::npos) return got = t_[pos_++], true;
    return false;
  }
  bool is_digit() const { return pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9'; }
  bool done() const { return pos_ == t_.size(); }
  char peek() const { return pos_ < t_.size() ? t_[pos_] : '\0'; }
  void skip() { ++pos_; }

 private:
  std::string_view t_;
  std::size_t pos_ = 0;
};

// Guards timestamps that did not come from parse_rfc3339. The month is tested before days_in_month
// uses it as an index.
bool fields_in_range(const Timestamp& t) {
  return t.year >= 0 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= days_in_month(t.year, t.month) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
         t.minute <= 59 && t.second >= 0 && t.second <= 59 && t.nanosecond < 1000000000u &&
         t.offset_minutes > -24 * 60 && t.offset_minutes < 24 * 60;
}

}  // namespace

// Checks the whole shape first and the ranges last, so a malformed offset is reported before a
// month of 13. The digits carry no sign, which is why the hour, minute and second need only an
// upper bound.
Result<Timestamp> parse_rfc3339(std::string_view text) {
  Reader r(text);
  Timestamp t;
  char sep = 0;
  if (!r.digits(4, t.year) || !r.lit('-') || !r.digits(2, t.month) || !r.lit('-') || !r.digits(2, t.day))
    return Error{"expected a date written YYYY-MM-DD"};
  if (!r.any_of("Tt", sep)) return Error{"expected \"T\" between date and time"};
  if (!r.digits(2, t.hour) || !r.lit(':') || !r.digits(2, t.minute) || !r.lit(':') || !r.digits(2, t.second))
    return Error{"expected a time written HH:MM:SS"};
  if (r.lit('.')) {
    if (!r.is_digit()) return Error{"expected digits after the decimal point"};
    // The weight of the next digit in nanoseconds: ".25" adds 2 * 100000000 and 5 * 10000000,
    // giving 250000000. After nine digits it is 0, so further ones are read but add nothing.
    std::uint32_t scale = 100000000;
    while (r.is_digit()) {
      t.nanosecond += scale * static_cast<std::uint32_t>(r.peek() - '0');
      scale /= 10;
      r.skip();
    }
  }
  char zone = 0;
  if (r.any_of("Zz", zone)) {
    t.offset_minutes = 0;
  } else if (r.any_of("+-", zone)) {
    int oh = 0, om = 0;
    if (!r.digits(2, oh) || !r.lit(':') || !r.digits(2, om) || oh > 23 || om > 59)
      return Error{"expected an offset written +HH:MM or -HH:MM"};
    // "-05:30" gives -(5 * 60 + 30) = -330 minutes.
    t.offset_minutes = (zone == '-' ? -1 : 1) * (oh * 60 + om);
  } else {
    return Error{"expected an offset (\"Z\", +HH:MM or -HH:MM)"};
  }
  if (!r.done()) return Error{"unexpected text after the offset"};
  // The month has to pass before the next line looks up its days.
  if (t.month < 1 || t.month > 12) return Error{"month out of range"};
  if (t.day < 1 || t.day > days_in_month(t.year, t.month)) return Error{"day out of range"};
  // A leap second written as 60 is refused.
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return Error{"time out of range"};
  return t;
}

// The range check comes first and also keeps each number within its fixed width, so four digits
// always hold the year.
Result<std::string> format_rfc3339(const Timestamp& t) {
  if (!fields_in_range(t)) return Error{"Failed to format date"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  std::string out = buf;
  // Written with nine digits and then trimmed: 250000000 gives ".250000000" and ends as ".25". The
  // value is not zero, so the trimming stops at a digit before it reaches the point.
  if (t.nanosecond != 0) {
    std::snprintf(buf, sizeof buf, ".%09u", t.nanosecond);
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (t.offset_minutes == 0) {
    out += 'Z';
  } else {
    // The sign is split off first, since dividing a negative number would put a minus into both
    // parts. -330 becomes 330, then 5 and 30, written "-05:30".
    int m = t.offset_minutes < 0 ? -t.offset_minutes : t.offset_minutes;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
    out += buf;
  }
  return out;
}

// ---- Manifest -------------------------------------------------------------------------------

namespace {

// Duplicate members seen while parsing, which the parsed value itself no longer shows.
struct Duplicates {
  std::set<std::string> top;               // top-level member names ("name" counted as "version")
  std::set<std::string> in_platform_entry;  // "url"/"signature" given twice inside an entry
};

Result<json> parse_with_duplicates(std::string_view body, Duplicates& dups) {
  json_read::Options options;
  options.max_depth = kMaxManifestDepth;
  options.on_duplicate = [&](std::span<const std::string> path, const std::string& name) {
    // An empty path means the top level of the document.
    if (path.empty()) dups.top.insert(name == "name" ? std::string("version") : name);
    // Two path steps are "platforms" and the platform's key. Only the member name is kept, so the
    // later error does not tell which platform repeated it.
    if (path.size() == 2 && path[0] == "platforms") dups.in_platform_entry.insert(name);
  };
  auto parsed = json_read::read_ordered(body, options);
  if (!parsed) return Error{"error decoding response body: " + parsed.error().message};
  // "version" and "name" are one member under two names.
  if (parsed->is_object() && parsed->contains("version") && parsed->contains("name")) dups.top.insert("version");
  return parsed;
}

const char* type_name(const json& v) { return v.type_name(); }

Error invalid_type(std::string_view field, const json& v, std::string_view expected) {
  return Error{"invalid type for `" + std::string(field) + "`: " + type_name(v) + ", expected " +
               std::string(expected)};
}

// A missing member and a null both give an empty optional, while another type is an error. An
// empty string counts as present.
Result<std::optional<std::string>> optional_text(const json& obj, std::string_view field) {
  auto it = obj.find(field);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return invalid_type(field, *it, "a string");
  return std::optional<std::string>(it->get<std::string>());
}

// Checks for repeats, then presence and type, and last that the address parses. The address is
// stored as the server wrote it, not in its parsed form.
Result<PlatformEntry> read_entry(const std::string& key, const json& v, const Duplicates& dups) {
  if (!v.is_object()) return invalid_type("platforms." + key, v, "an object with `url` and `signature`");
  for (const char* field : {"url", "signature"}) {
    if (dups.in_platform_entry.count(field)) return Error{std::string("duplicate field `") + field + "`"};
  }
  PlatformEntry entry;
  for (const char* field : {"url", "signature"}) {
    auto it = v.find(field);
    if (it == v.end()) return Error{std::string("missing field `") + field + "` in platform `" + key + "`"};
    if (!it->is_string()) return invalid_type(field, *it, "a string");
  }
  // Indexing a const object requires the member to exist, which the loop above has made sure of.
  entry.url = v["url"].get<std::string>();
  entry.signature = v["signature"].get<std::string>();
  if (auto parsed = url::parse_or_error(entry.url); !parsed) {
    return Error{"invalid value for `url` in platform `" + key + "`: " + parsed.error().message};
  }
  return entry;
}

// Has two outcomes: a manifest with `platforms` set, or one with `flat` set. Only the repeated
// members listed here are refused; a repeat of another member passes.
Result<Manifest> read_manifest(const json& v, const Duplicates& dups) {
  if (!v.is_object()) return Error{std::string("invalid type: ") + type_name(v) + ", expected a manifest object"};
  for (const char* field : {"version", "notes", "pub_date", "platforms", "url", "signature"}) {
    if (dups.top.count(field)) return Error{std::string("duplicate field `") + field + "`"};
  }
  Manifest m;
  const json* version = nullptr;
  if (auto it = v.find("version"); it != v.end()) version = &*it;
  // At most one of the two names is present by now, because having both was recorded as a
  // duplicate and refused above.
  if (auto it = v.find("name"); it != v.end()) version = &*it;
  if (version == nullptr) return Error{"missing field `version`"};
  if (!version->is_string()) return invalid_type("version", *version, "a string");
  // A view into the JSON value, shortened below without copying. All leading "v" characters go, so
  // "vv1.2.3" is read as "1.2.3".
  std::string_view text = version->get_ref<const std::string&>();
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  // Checked before parsing, whose messages quote the whole text: a hostile length would go on into the
  // page's answer, the log and the update folder's name.
  if (text.size() > kMaxVersionLength) {
    return Error{"invalid value for `version`: " + std::to_string(text.size()) + " characters, more than the " +
                 std::to_string(kMaxVersionLength) + " a version may have"};
  }
  auto semver = SemVer::parse(text);
  if (!semver) return Error{"invalid value for `version`: " + semver.error().message};
  m.version = std::move(semver.value());

  auto notes = optional_text(v, "notes");
  if (!notes) return notes.error();
  m.notes = std::move(notes.value());

  auto date = optional_text(v, "pub_date");
  if (!date) return date.error();
  if (date.value()) {
    auto parsed = parse_rfc3339(*date.value());
    if (!parsed) return Error{"invalid value for `pub_date`: " + parsed.error().message};
    m.pub_date = parsed.value();
  }

  // A null counts as absent and leads on to the flat form. Even an empty object settles for the
  // platform form, and the top-level `url` and `signature` are then not looked at.
  if (auto it = v.find("platforms"); it != v.end() && !it->is_null()) {
    if (!it->is_object()) return invalid_type("platforms", *it, "an object");
    std::map<std::string, PlatformEntry> entries;
    for (const auto& [key, value] : it->items()) {
      auto entry = read_entry(key, value, dups);
      if (!entry) return entry.error();
      entries.emplace(key, std::move(entry.value()));
    }
    m.platforms = std::move(entries);
    return m;
  }

  auto url_text = optional_text(v, "url");
  if (!url_text) return url_text.error();
  if (!url_text.value()) return Error{"the `url` field was not set on the updater response"};
  if (auto parsed = url::parse_or_error(*url_text.value()); !parsed)
    return Error{"invalid value for `url`: " + parsed.error().message};
  auto signature = optional_text(v, "signature");
  if (!signature) return signature.error();
  if (!signature.value()) return Error{"the `signature` field was not set on the updater response"};
  m.flat = PlatformEntry{*url_text.value(), *signature.value()};
  return m;
}

}  // namespace

// GCC 12 at -O2 takes the move of a Result<Manifest> holding an Error for a read of an unset string
// (a known false alarm of its variant moves); the moved value is always set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
Result<ManifestBody> read_manifest_body(std::string_view body) {
  // Filled by the parse and read by read_manifest, so the two calls must keep this order.
  Duplicates dups;
  auto parsed = parse_with_duplicates(body, dups);
  if (!parsed) return parsed.error();
  auto manifest = read_manifest(parsed.value(), dups);
  // The manifest goes in as a result, error or not, so a caller still gets the JSON of a body that
  // is no valid manifest. It must be finished before the JSON it was read from is moved away.
  return ManifestBody{std::move(parsed.value()), std::move(manifest)};
}
#pragma GCC diagnostic pop

// A flat entry serves whatever target is asked for. With an explicit target only that exact key
// counts; otherwise the build's own keys are tried in the order platform_keys gives them.
Result<PlatformEntry> choose_platform_entry(const Manifest& manifest, const std::optional<std::string>& target,
                                            const BuildFacts& facts) {
  if (manifest.flat) return *manifest.flat;
  // One arm is a temporary, so the expression makes a map of its own that the reference keeps
  // alive until the function ends.
  const auto& entries = manifest.platforms ? *manifest.platforms : std::map<std::string, PlatformEntry>{};
  if (target) {
    if (auto it = entries.find(*target); it != entries.end()) return it->second;
    return Error{"the platform `" + *target + "` was not found in the response `platforms` object"};
  }
  const auto keys = facts.platform_keys();
  for (const auto& key : keys) {
    if (auto it = entries.find(key); it != entries.end()) return it->second;
  }
  // Keys a and b are listed as ["a", "b"].
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
  list += "]";
  return Error{"None of the fallback platforms `" + list + "` were found in the response `platforms` object"};
}

// With downgrades allowed, any version that differs from the running one is offered: 1.9.0 to a
// running 2.0.0. Otherwise the offered one must rank strictly higher, and equal precedence offers
// nothing.
bool offers_update(const SemVer& running, const SemVer& offered, bool allow_downgrades) {
  if (allow_downgrades) return !(offered == running);
  return compare_precedence(offered, running) > 0;
}

// A bare "+" in a query is often read as a blank, which would lose the build part: "1.0.0+5"
// becomes "1.0.0%2B5". Control characters are encoded too, and other bytes pass unchanged, a "%"
// included.
std::string encode_version_for_url(std::string_view version) {
  std::string out;
  for (unsigned char c : version) {
    if (c < 0x20 || c == '+' || c == 0x7f) {
      // Room for "%", two hex digits and the closing zero.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

// Goes on behind the inserted text, so a value that contains the placeholder is not expanded again
// and cannot loop. `from` must not be empty, since that would match at every position.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

}  // namespace

// Fills in the placeholders and only then parses, so the check covers the address with its values.
// "/{{target}}/{{current_version}}" with "linux" and 1.0.0+5 gives "/linux/1.0.0%2B5". Only the
// version is encoded beforehand; the answer is the parser's own spelling of the address.
Result<std::string> endpoint_url(std::string_view endpoint, const SemVer& running,
                                 const std::optional<std::string>& target, const BuildFacts& facts) {
  const std::string version = encode_version_for_url(running.to_string());
  const std::string& os = target ? *target : facts.os;
  const std::string kind = facts.installer_kind ? *facts.installer_kind : "unknown";
  // Holds views, so the strings behind them must outlive the two loops.
  const std::array<std::pair<std::string_view, std::string_view>, 4> values = {{
      {"current_version", version}, {"target", os}, {"arch", facts.arch}, {"bundle_type", kind}}};
  std::string text(endpoint);
  // Braces may arrive already percent-encoded, so that form is replaced as well; it matches only
  // with capital hex letters.
  for (const auto& [name, value] : values) replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", value);
  for (const auto& [name, value] : values) replace_all(text, "{{" + std::string(name) + "}}", value);
  auto parsed = url::parse_or_error(text);
  if (!parsed) return parsed.error();
  return parsed->href();
}

}  // namespace uvanto::updater
