// What the parts of the GTK backend share: the engine environment, the native window with its web
// view, and the few helpers one part hands another. Everything here runs on the loop thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/runtime.hpp"

namespace uvanto::gtk {

template <class T>
T* as(gpointer data) {
  return static_cast<T*>(data);
}

// What one engine environment holds: the web context with its data manager (profile, cookies), the
// settings and the user content that every web view of the run shares.
struct Environment {
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitSettings* settings = nullptr;

  Environment() = default;
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  ~Environment() {
    if (settings != nullptr) g_object_unref(settings);
    if (content != nullptr) g_object_unref(content);
    if (context != nullptr) g_object_unref(context);
  }
};

struct NativeWindow {
  std::string label;
  GtkWidget* window = nullptr;  // GtkWindow
  GtkWidget* box = nullptr;     // vertical box: menu bar (when any), web view
  GtkWidget* view = nullptr;    // WebKitWebView
  GtkWidget* menubar = nullptr;
  GtkAccelGroup* accelerators = nullptr;  // the menu bar's key combinations (the window holds them)
  guint64 page_id = 0;  // the engine's id of the view's page
  bool minimized = false;
  bool fullscreen = false;
  bool decorated = true;
  int last_x = INT32_MIN;
  int last_y = INT32_MIN;
  int last_width = -1;
  int last_height = -1;
  bool always_on_top = false;
  // The last button press on the web view, for a move that a page starts with it.
  struct Press {
    guint button = 0;
    guint32 time = 0;
    double x_root = 0;
    double y_root = 0;
    bool held = false;  // not yet released, and no move started with it
  } press;
};

// A view that WebKit asked for (a page's new-window request) and that waits for its window.
struct PendingView {
  std::string opener;
  std::string uri;
  GtkWidget* view = nullptr;
};

// The label of the window a native window or web view belongs to (empty when it has none).
constexpr const char* kLabelKey = "uvanto-label";
std::string label_of(GtkWidget* widget);

// ---- windows.cpp

// The height the window's menu bar takes from the window (0 without a shown menu bar).
int menu_bar_height(const NativeWindow& native);
// Lets a frameless resizable window be resized from a thin border along the edges of its view.
void watch_resize_border(GtkWidget* view);

// Keeps the view's last button press in `native.press`.
void watch_presses(NativeWindow& native);

// ---- views.cpp

// Holds the navigations a local page starts until the page has been painted.
void watch_first_paint(GtkWidget* view);
// Lets the engine's own text widget inside the view go with the view; called just before the view
// is destroyed.
void release_engine_widgets(GtkWidget* view);

// ---- engine.cpp

// The browser's reload and zoom keys for what the page leaves alone, and our page in place of a
// top-level document that failed to load, in `language` (a BCP 47 tag; none: English).
void watch_engine_defaults(GtkWidget* view, const std::optional<std::string>& language);
// The address the window of `view` was made to show: the page it loads again when its engine goes
// before a page of its own has committed.
void remember_asked_page(GtkWidget* view, const std::string& address);
// Alt+Left and Alt+Right for every page of the environment's views, when the page leaves them alone.
void add_history_keys(WebKitUserContentManager* content);

// ---- menus.cpp

// Builds `menu` as the window's menu bar, above its web view, with its items' key combinations
// bound to the window; detach_menu takes both away again.
void attach_menu(RuntimeHost& host, NativeWindow& native, const Menu& menu);
void detach_menu(NativeWindow& native);
// One element as a GTK menu item (a submenu with its items): a Normal, Check or Icon item reports
// menu_item_chosen, the quit entry quit_item_chosen. With `accelerators` the item's key
// combination is bound there; without, it is only shown.
GtkWidget* menu_item_widget(RuntimeHost& host, const MenuItem& item, GtkAccelGroup* accelerators);

// ---- schemes.cpp

// Serves the embedded pages on the local page scheme of `context`.
void register_page_scheme(WebKitWebContext* context, RuntimeHost& host);

// Finishes a scheme request with `status`, `headers` (a Content-Type among them also becomes the
// response's type) and `body`, which goes to the engine without a copy.
void finish_scheme_request(WebKitURISchemeRequest* request, int status,
                           const std::vector<std::pair<std::string, std::string>>& headers,
                           std::vector<std::uint8_t> body);

}  // namespace uvanto::gtk
