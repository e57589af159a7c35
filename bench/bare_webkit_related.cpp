// The yardstick of the station-window benchmark: the least a WebKitGTK program does to give a page's
// window.open a window of its own the way the desktop client does: a 1280 x 800 undecorated main
// window on a web context with a persistent profile and SQLite cookies, scripts allowed to open
// windows, painting without compositing, and for each request a view related to the opener's (same
// engine processes) in a new decorated window at the requested geometry, shown when the engine says
// it is ready. A page's window.close() closes its window.
// Usage: bare_webkit_related <url> <profile folder>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "bare_context.hpp"

namespace {

void close_view(WebKitWebView* view, gpointer) { gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view))); }

void ready_to_show(WebKitWebView* view, gpointer) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare station");
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  const bool sized = geometry.width > 0 && geometry.height > 0;
  gtk_window_set_default_size(GTK_WINDOW(window), sized ? geometry.width : 1280, sized ? geometry.height : 800);
  if (geometry.x != 0 || geometry.y != 0) gtk_window_move(GTK_WINDOW(window), geometry.x, geometry.y);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_object_unref(view);  // the window holds it now
  g_signal_connect(view, "close", G_CALLBACK(close_view), nullptr);
  gtk_widget_show_all(window);
}

GtkWidget* create(WebKitWebView* opener, WebKitNavigationAction*, gpointer) {
  GtkWidget* view = webkit_web_view_new_with_related_view(opener);
  g_object_ref_sink(view);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(ready_to_show), nullptr);
  return view;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  gtk_init(&argc, &argv);

  WebKitWebContext* context = bare_web_context(argv[2]);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(view, "create", G_CALLBACK(create), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
