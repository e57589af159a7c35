/*
 * Turns a request address into a page path, then looks for that page under up to four keys and
 * wraps the first hit in a Response. The address is cut and checked against the origin while still
 * encoded, and only then decoded, so escaped delimiters count as part of the name. Nothing is kept
 * between requests: the page table is passed in on each call.
 */
#include "pages/page_server.hpp"

#include <cstddef>

#include "base/utf8.hpp"
#include "pages/content_type.hpp"
#include "uvanto/local_origin.hpp"
#include "uvanto/log.hpp"
#include "uvanto/pages.hpp"

namespace uvanto::pages {
namespace {

constexpr std::string_view kLogTarget = "uvanto::pages";
constexpr std::string_view kIndexPage = "index.html";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XY" with two hex digits becomes that byte; a "%" without them stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Both digits must lie inside the text, so "%4" at the end is copied unchanged.
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // With the loop's own step this passes all three characters, so decoded output is never
        // decoded again: "%2541" gives "%41", not "A".
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

// The part of the address that names the page: after the local page origin, before "?" or "#".
std::string_view address_path(std::string_view address) {
  // Cutting before decoding keeps an escaped "%3F" or "%23" in the page name.
  std::size_t cut = address.find_first_of("?#");
  if (cut != std::string_view::npos) address = address.substr(0, cut);
  if (!address.empty() && address.front() == '/') return address;
  // After the host only the path may follow, so "tavolix://localhost.evil/" or a port is not the
  // local page origin.
  if (address.substr(0, kLocalOrigin.size()) != kLocalOrigin) return {};
  std::string_view rest = address.substr(kLocalOrigin.size());
  if (!rest.empty() && rest.front() != '/') return {};
  return rest;
}

}  // namespace

// The view points into this Response's headers, so it must not outlive them or a change to them. A
// header with an empty value looks the same as a missing one.
std::string_view Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) same = ascii_lower(key[i]) == ascii_lower(name[i]);
    if (same) return value;
  }
  return {};
}

std::string request_page_path(std::string_view request_address) {
  std::string_view raw = address_path(request_address);
  // This runs on the encoded text, so a final "%2F" survives as a slash in the name; the leading
  // slash is removed after decoding, so there an escaped one counts.
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = utf8::replace_ill_formed(percent_decode(raw));
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = kIndexPage;
  return path;
}

std::string page_key(std::string_view page_path) { return "/" + std::string(page_path); }

Response serve(const PageLookup& pages, std::string_view request_address) {
  const std::string path = request_page_path(request_address);
  // For "/pos/?x=1" the path is "pos" and the keys tried are "/pos", "/pos.html",
  // "/pos/index.html" and "/index.html". Because of the last, an unknown path gets the index page
  // with status 200.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", std::string(kIndexPage)};

  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    const std::string& name = candidates[i];
    if (i > 0) {
      UVANTO_LOG_HERE(log::Level::Debug, kLogTarget,
                      "Asset `" + candidates[i - 1] + "` not found; fallback to " + name);
    }
    std::optional<std::vector<std::uint8_t>> bytes = pages.get_page(page_key(name));
    if (!bytes) continue;
    Response response;
    response.status = 200;
    // The extension comes from the candidate that was found, not from the requested path. The
    // bytes are inspected here, so this must come before they are moved into the body.
    response.headers.emplace_back("Content-Type", std::string(content_type_for(name, *bytes)));
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kLocalOrigin));
    response.body = std::move(*bytes);
    return response;
  }

  // Reached only when the lookup gives nothing for the index page either.
  std::string message = "asset not found: " + path;
  UVANTO_LOG_HERE(log::Level::Error, kLogTarget, message);
  Response response;
  response.status = 500;
  response.headers.emplace_back("Content-Type", "text/plain");
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kLocalOrigin));
  response.body.assign(message.begin(), message.end());
  return response;
}

}  // namespace uvanto::pages
