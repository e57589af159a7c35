// The local page scheme (`tavolix:`) of the GTK backend: the embedded pages, served from memory.
#include <libsoup/soup.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "backend/gtk/native.hpp"
#include "base/entry_guard.hpp"
#include "pages/page_server.hpp"
#include "uvanto/context.hpp"
#include "uvanto/local_origin.hpp"

namespace uvanto::gtk {

namespace {

void answer_page(RuntimeHost& host, WebKitURISchemeRequest* request) {
  const AppContext& context = host.context();
  if (!context.pages) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no embedded pages");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The request body is never read: reading a Blob-backed body takes the host process down.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  pages::Response response = pages::serve(*context.pages, uri != nullptr ? uri : "");

  finish_scheme_request(request, response.status, response.headers, std::move(response.body));
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  detail::guarded([&] { answer_page(*as<RuntimeHost>(data), request); });
}

}  // namespace

void finish_scheme_request(WebKitURISchemeRequest* request, int status,
                           const std::vector<std::pair<std::string, std::string>>& headers,
                           std::vector<std::uint8_t> body) {
  // A call's answer may be many megabytes: the engine gets the bytes themselves.
  auto* owned = new std::vector<std::uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
                                             owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    // The engine takes the response's type from its own field, not from the headers.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void register_page_scheme(WebKitWebContext* context, RuntimeHost& host) {
  std::string scheme(kLocalScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve_page, &host, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace uvanto::gtk
