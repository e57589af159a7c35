/*
 * Checks, searches and merges HTTP headers and turns status codes into text for the requests and
 * answers of the updater. Names are compared by one ASCII case-blind routine, on which lookup and,
 * through it, merging rest. Nothing here keeps state between calls.
 */
#include "services/updater/http.hpp"

#include <algorithm>

namespace uvanto::updater {

namespace {

bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool same_name(std::string_view a, std::string_view b) {
  // The form of std::equal with both ends compares lengths too, so "Accept" does not match
  // "Accept-Encoding" and neither range is read past its end.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

std::optional<Error> validate_header(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); }))
    return Error{"invalid HTTP header name"};
  // Read as unsigned so that bytes from 0x80 up pass; as a signed char they would be negative and
  // fall under the 0x20 test. CR and LF are refused, since either could end the line and start
  // another header.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return Error{"failed to parse header value"};
  }
  return std::nullopt;
}

bool has_header(const Headers& headers, std::string_view name) { return header_value(headers, name).has_value(); }

// The first match wins when a name occurs more than once.
std::optional<std::string> header_value(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (same_name(n, name)) return v;
  }
  return std::nullopt;
}

// With base "Accept: a", "X-One: 1" and extra "accept: b" the result is "X-One: 1", "accept: b":
// what is left of base keeps its order and comes first. Repeated names inside extra are all kept.
Headers merge_headers(const Headers& base, const Headers& extra) {
  Headers out;
  for (const auto& h : base) {
    if (!has_header(extra, h.first)) out.push_back(h);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

std::string status_text(long status) {
  static const std::pair<long, const char*> phrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
      {206, "Partial Content"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"},
      {303, "See Other"}, {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
      {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
      {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {426, "Upgrade Required"},
      {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"}};
  for (const auto& [code, phrase] : phrases) {
    if (code == status) return std::to_string(status) + " " + phrase;
  }
  // An unlisted code such as 599 gives "599".
  return std::to_string(status);
}

}  // namespace uvanto::updater
