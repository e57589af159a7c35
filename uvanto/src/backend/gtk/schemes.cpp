// The local page scheme (`tavolix:`) of the GTK backend: the embedded pages, served from memory.
#include <libsoup/soup.h>

#include <string>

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

  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(answer, response.status, nullptr);
  std::string content_type(response.header("Content-Type"));
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(answer, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  detail::guarded([&] { answer_page(*as<RuntimeHost>(data), request); });
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, RuntimeHost& host) {
  std::string scheme(kLocalScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve_page, &host, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace uvanto::gtk
