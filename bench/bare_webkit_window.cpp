// The yardstick of the start-up benchmark: the least a WebKitGTK program does to show the start page
// the way the desktop client shows it (an undecorated 1280 x 800 window, a web context with a
// persistent profile and SQLite cookies, the page served from memory under the local scheme).
// Usage: bare_webkit_window <page file> <profile folder>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <iterator>
#include <string>

#include "bare_context.hpp"

namespace {

std::string g_page;

void serve(WebKitURISchemeRequest* request, gpointer) {
  GBytes* bytes = g_bytes_new(g_page.data(), g_page.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_page.size()));
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  g_page.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  gtk_init(&argc, &argv);

  WebKitWebContext* context = bare_web_context(argv[2]);
  webkit_web_context_register_uri_scheme(context, "tavolix", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "tavolix");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tavolix");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  // Painted without compositing, as the client paints: otherwise a page that forwards at once is
  // often not painted while the forward is pending.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "tavolix://localhost/index.html");
  gtk_main();
  return 0;
}
