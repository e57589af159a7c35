// The page server: answers every request under the local page origin from the embedded page table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace uvanto {
class PageLookup;
}

namespace uvanto::pages {

struct Response {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  std::vector<std::uint8_t> body;

  // First header of that name (ASCII case-insensitive), or "" when there is none.
  std::string_view header(std::string_view name) const;
};

// The normalised page path of a request address: everything after the local page origin up to the
// first "?" or "#", with one trailing "/" removed, percent-decoded (bytes that are not UTF-8 become
// U+FFFD) and one leading "/" removed; "index.html" when nothing is left. An address that is not
// under the local page origin gives "index.html" as well. An origin-relative path ("/pos") is taken
// as it stands, since that is what a scheme handler may hand over.
std::string request_page_path(std::string_view request_address);

// The table key for a page path: "/" and the path as it stands, so "//pos.html" or "./pos.html"
// name no page unless the table holds exactly that key.
std::string page_key(std::string_view page_path);

// Answers one request (any method). `request_address` is the full address the webview asked for,
// such as "tavolix://localhost/pos?x=1", or its origin-relative path. Tries the path, the path with
// ".html", the path with "/index.html" and last "index.html"; the first hit is served with its
// content type. When nothing is found the answer is 500 "asset not found: <path>" and an error
// record is logged under the platform's target.
Response serve(const PageLookup& pages, std::string_view request_address);

}  // namespace uvanto::pages
