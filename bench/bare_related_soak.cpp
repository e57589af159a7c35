// The host-memory cost of a window opened and closed, in a bare WebKitGTK program and without the
// end-to-end world: a main view's page opens a window (window.open, a view related to the opener's, in
// a new GtkWindow shown when the engine says it is ready), the window is destroyed once its page has
// loaded, and so on for the given number of cycles. Every so many cycles it prints the process's RSS,
// the memory malloc has handed out and not had back, and the live web views and GTK text views (WebKit
// gives every view one of its own).
//   --release   takes the engine's text widget out of each view before its window is destroyed, as
//               the desktop client does; without it WebKit leaves the widget behind with each view.
// Usage: xvfb-run -a bare_related_soak [--cycles N] [--every K] [--release]
// Each cycle takes a few hundredths of a second to a few tenths, as the machine allows.
#include <gtk/gtk.h>
#include <malloc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "live_count.hpp"

namespace {

using WebViews = LiveCount<0>;
using TextViews = LiveCount<1>;

constexpr const char* kMainPage = "<!doctype html><title>main</title><h1>main</h1>";
constexpr const char* kStationPage =
    "<!doctype html><title>station</title><h1>station</h1><input value=order><button>Done</button>";

struct Soak {
  WebKitWebView* main = nullptr;
  long cycles = 0;
  long total = 1000;
  long every = 100;
  bool release = false;
};
Soak soak;

long rss_kb() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void report() {
  struct mallinfo2 heap = mallinfo2();
  std::printf("%8ld %10ld %12zu %9ld %10ld\n", soak.cycles, rss_kb(), heap.uordblks / 1024, WebViews::live.load(),
              TextViews::live.load());
  std::fflush(stdout);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  const char* page = path == "/station" ? kStationPage : kMainPage;
  GInputStream* stream = g_memory_input_stream_new_from_data(page, -1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
  g_object_unref(stream);
}

void open_next() {
  if (soak.cycles % soak.every == 0) report();
  if (soak.cycles >= soak.total) {
    gtk_main_quit();
    return;
  }
  webkit_web_view_evaluate_javascript(soak.main, "window.open('/station', '_blank', 'width=640,height=480'); 0", -1,
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void release_text_widget(GtkWidget* view) {
  std::vector<GtkWidget*> found;
  gtk_container_forall(GTK_CONTAINER(view), [](GtkWidget* child, gpointer list) {
    if (GTK_IS_TEXT_VIEW(child)) static_cast<std::vector<GtkWidget*>*>(list)->push_back(child);
  }, &found);
  for (GtkWidget* child : found) gtk_widget_unparent(child);
}

gboolean close_window(gpointer window) {
  if (soak.release) release_text_widget(gtk_bin_get_child(GTK_BIN(window)));
  gtk_widget_destroy(GTK_WIDGET(window));
  return G_SOURCE_REMOVE;
}

void station_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) g_idle_add(close_window, gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

void window_destroyed(GtkWidget*, gpointer) {
  ++soak.cycles;
  g_idle_add([](gpointer) -> gboolean {
    open_next();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

void ready_to_show(WebKitWebView* view, gpointer) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare station");
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_object_unref(view);  // the window holds it now
  g_signal_connect(window, "destroy", G_CALLBACK(window_destroyed), nullptr);
  gtk_widget_show_all(window);
}

GtkWidget* create(WebKitWebView* opener, WebKitNavigationAction*, gpointer) {
  GtkWidget* view = webkit_web_view_new_with_related_view(opener);
  g_object_ref_sink(view);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(ready_to_show), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(station_loaded), nullptr);
  return view;
}

void main_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&main_loaded), nullptr);
  open_next();
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--cycles" && i + 1 < argc) {
      soak.total = std::atol(argv[++i]);
    } else if (arg == "--every" && i + 1 < argc) {
      soak.every = std::atol(argv[++i]);
    } else if (arg == "--release") {
      soak.release = true;
    } else {
      std::fprintf(stderr, "usage: bare_related_soak [--cycles N] [--every K] [--release]\n");
      return 2;
    }
  }
  if (soak.total < 1 || soak.every < 1) return 2;
  WebViews::watch(WEBKIT_TYPE_WEB_VIEW);
  TextViews::watch(GTK_TYPE_TEXT_VIEW);

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "soak", &serve, nullptr, nullptr);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  soak.main = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "create", G_CALLBACK(create), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(main_loaded), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  std::printf("%8s %10s %12s %9s %10s\n", "cycles", "RSS kB", "in use kB", "web views", "text views");
  webkit_web_view_load_uri(soak.main, "soak://pages/main");
  gtk_main();
  return 0;
}
