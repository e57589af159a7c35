// Reading the body of a request to one of our URI schemes.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace uvanto::gtk {

// The request's body bytes (empty when it has none), or nothing when the engine cannot hand it over:
// a body that holds a Blob or a File (fetch or XMLHttpRequest with a Blob, a File or a FormData
// holding one, a form that submits a file), from any frame or worker of a page. Call on the loop
// thread. Reads at most `limit` + 1 bytes: a longer body comes back cut there.
std::optional<std::vector<std::uint8_t>> read_request_body(WebKitURISchemeRequest* request, std::size_t limit);

}  // namespace uvanto::gtk
