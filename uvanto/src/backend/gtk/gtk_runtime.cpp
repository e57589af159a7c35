// The real backend on Linux: the GTK main loop, top-level GTK windows holding WebKitGTK web views,
// one WebKit web context per run (the shared browser profile), the local page scheme and menus.
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <csignal>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/entry_guard.hpp"
#include "backend/gtk/tray.hpp"
#include "backend/runtime.hpp"
#include "backend/window_features.hpp"
#include "pages/page_server.hpp"
#include "uvanto/context.hpp"
#include "uvanto/gtk.hpp"
#include "uvanto/local_origin.hpp"

namespace uvanto::gtk {

namespace {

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
  bool minimized = false;
  bool fullscreen = false;
  bool decorated = true;
  int last_x = INT32_MIN;
  int last_y = INT32_MIN;
  int last_width = -1;
  int last_height = -1;
};

// A view that WebKit asked for (a page's new-window request) and that waits for its window.
struct PendingView {
  std::string opener;
  std::string uri;
  GtkWidget* view = nullptr;
};

template <class T>
T* as(gpointer data) {
  return static_cast<T*>(data);
}

// The engine tells which size and position a new-window request carries only after filling in what
// the page left out, so every page hands its window.open features text over as it calls it. The
// message arrives before the request is answered (same connection, sent earlier).
constexpr const char* kFeaturesHandler = "uvanto-window-features";
constexpr const char* kFeaturesScript = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers["uvanto-window-features"];
  if (!channel) return;
  var original = window.open;
  window.open = function open(url, target, features) {
    try {
      var given = url === undefined || url === null || String(url) === "" ? "about:blank" : String(url);
      var href = given === "about:blank" ? given : new URL(given, document.baseURI).href;
      channel.postMessage(JSON.stringify([href, features === undefined ? null : String(features)]));
    } catch (e) {}
    return original.apply(this, arguments);
  };
})();)JS";
constexpr std::size_t kFeaturesKept = 32;

// WebKit stops painting a page as soon as the next page it navigates to starts loading, and paints
// again only once that page shows. A local page that forwards at once, as the start pages do, races
// its own first paint: on a busy machine the forward often starts first, and the window stays blank
// for as long as the web application takes to answer (for ever when it is unreachable). So the
// navigations a local page starts wait until it has been painted: once it has loaded and two
// animation frames have passed, the first of them has painted it and the view has the picture. A page
// that cannot be painted (its window hidden or minimized) must not keep the web application away:
// its navigations go at once, or after kMaxWait.
class FirstPaint {
 public:
  // Any other handler that decides navigations must be connected before this one: a held navigation
  // goes ahead when it is let go.
  static void watch(GtkWidget* view) {
    g_object_set_data_full(G_OBJECT(view), kKey, new FirstPaint, [](gpointer data) { delete as<FirstPaint>(data); });
    g_signal_connect(view, "load-changed", G_CALLBACK(&FirstPaint::on_load_changed), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&FirstPaint::on_decide_policy), nullptr);
  }

  FirstPaint() = default;
  FirstPaint(const FirstPaint&) = delete;
  FirstPaint& operator=(const FirstPaint&) = delete;
  ~FirstPaint() {
    if (timer_ != 0) g_source_remove(timer_);
    for (WebKitPolicyDecision* decision : held_) g_object_unref(decision);  // the view is gone
  }

 private:
  static constexpr const char* kKey = "uvanto-first-paint";
  static constexpr guint kMaxWait = 5000;  // milliseconds
  // Runs in a world of its own, out of the page's reach.
  static constexpr const char* kPainted =
      "await new Promise(done => {"
      "  const frames = () => requestAnimationFrame(() => requestAnimationFrame(done));"
      "  if (document.readyState === 'complete') frames(); else addEventListener('load', frames, {once: true});"
      "});";

  static FirstPaint* of(gpointer view) { return static_cast<FirstPaint*>(g_object_get_data(G_OBJECT(view), kKey)); }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    FirstPaint* self = of(view);
    self->release();
    ++self->page_;
    const char* uri = webkit_web_view_get_uri(view);
    self->waiting_ = uri != nullptr && is_local_origin(uri);
    self->asked_ = false;
  }

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    FirstPaint* self = of(view);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !self->waiting_) return FALSE;
    if (!gtk_widget_is_drawable(GTK_WIDGET(view))) return FALSE;
    self->held_.push_back(WEBKIT_POLICY_DECISION(g_object_ref(decision)));
    if (!self->asked_) {
      self->asked_ = true;
      webkit_web_view_call_async_javascript_function(view, kPainted, -1, nullptr, "uvanto-first-paint", nullptr,
                                                     nullptr, &FirstPaint::on_painted, GUINT_TO_POINTER(self->page_));
    }
    if (self->timer_ == 0) {
      self->timer_ = g_timeout_add(kMaxWait, [](gpointer data) -> gboolean {
        FirstPaint* gate = of(data);
        gate->timer_ = 0;
        gate->waiting_ = false;
        gate->release();
        return G_SOURCE_REMOVE;
      }, view);
    }
    return TRUE;
  }

  // Also when the script failed: nothing better will come, and the navigation must not stay held.
  static void on_painted(GObject* source, GAsyncResult* result, gpointer page) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) g_error_free(error);
    FirstPaint* self = of(source);
    if (self == nullptr || self->page_ != GPOINTER_TO_UINT(page)) return;
    self->waiting_ = false;
    self->release();
  }

  void release() {
    if (timer_ != 0) {
      g_source_remove(timer_);
      timer_ = 0;
    }
    std::vector<WebKitPolicyDecision*> decisions;
    decisions.swap(held_);
    for (WebKitPolicyDecision* decision : decisions) {
      webkit_policy_decision_use(decision);
      g_object_unref(decision);
    }
  }

  guint page_ = 0;        // counts the pages committed in the view
  bool waiting_ = false;  // the committed page is local and not known to be painted yet
  bool asked_ = false;    // the page has been asked to report its paint
  std::vector<WebKitPolicyDecision*> held_;
  guint timer_ = 0;
};


class GtkRuntime final : public Runtime {
 public:
  ~GtkRuntime() override {
    for (guint source : signal_sources_) g_source_remove(source);
  }

  std::optional<Error> start(RuntimeHost& host) override {
    host_ = &host;
    loop_thread_ = std::this_thread::get_id();
    if (!gtk_init_check(nullptr, nullptr)) return Error{"failed to initialize GTK: cannot open the display"};
    return std::nullopt;
  }

  int run_loop(std::function<void()> on_ready) override {
    loop_thread_ = std::this_thread::get_id();
    auto* ready = new std::function<void()>(std::move(on_ready));
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          detail::guarded([data] { (*as<std::function<void()>>(data))(); });
          return G_SOURCE_REMOVE;
        },
        ready, [](gpointer data) { delete as<std::function<void()>>(data); });
    // The system's request to end (a service manager's stop, Ctrl+C, the terminal going away) takes
    // the quit entry's road, so the exit tail still runs. GLib's handler only notes the signal; the
    // loop reports it on its next turn. The sources stay while the tail runs: a repeated signal then
    // changes nothing instead of cutting the tail short.
    if (signal_sources_.empty()) {
      for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        signal_sources_.push_back(g_unix_signal_add(number, &GtkRuntime::on_end_signal, this));
      }
    }
    running_ = true;
    if (!quit_code_) gtk_main();
    running_ = false;
    // What was posted and not run is dropped here, on the loop thread: a caller waiting for an answer
    // learns that the loop has ended, and nothing posted later is taken.
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(tasks_mutex_);
      ended_ = true;
      dropped.swap(tasks_);
      if (tasks_source_ != 0) {
        g_source_remove(tasks_source_);
        tasks_source_ = 0;
      }
    }
    dropped.clear();
    return quit_code_.value_or(0);
  }

  void quit_loop(int code) override {
    if (quit_code_) return;
    quit_code_ = code;
    if (running_) gtk_main_quit();
  }

  bool post(std::function<void()> task) override {
    std::lock_guard lock(tasks_mutex_);
    if (ended_) return false;
    tasks_.push_back(std::move(task));
    // Always queued, also from the loop's own thread: a request takes effect on the loop's next turn,
    // never inside the call that posts it. One source serves the queue, one task per turn.
    if (tasks_source_ == 0) tasks_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GtkRuntime::run_next_task, this, nullptr);
    return true;
  }

  static gboolean run_next_task(gpointer data) {
    auto* self = as<GtkRuntime>(data);
    std::function<void()> task;
    {
      std::lock_guard lock(self->tasks_mutex_);
      if (self->tasks_.empty()) {
        self->tasks_source_ = 0;
        return G_SOURCE_REMOVE;
      }
      task = std::move(self->tasks_.front());
      self->tasks_.pop_front();
    }
    detail::guarded([&task] { task(); });
    task = nullptr;  // what it captured goes now, on the loop thread
    std::lock_guard lock(self->tasks_mutex_);
    if (self->tasks_.empty()) {
      self->tasks_source_ = 0;
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_end_signal(gpointer data) {
    detail::guarded([data] { as<GtkRuntime>(data)->host_->system_quit_requested(); });
    return G_SOURCE_CONTINUE;
  }

  bool on_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }

  // ------------------------------------------------------------------------------ environment

  Result<EngineEnvironment> create_environment(const std::optional<std::filesystem::path>& data_dir) override {
    auto environment = std::make_shared<Environment>();
    WebKitWebsiteDataManager* manager = nullptr;
    if (data_dir) {
      // The engine keeps its profile in a folder of its own inside the identifier's folder.
      std::filesystem::path engine = *data_dir / "webview";
      std::string data = (engine / "data").string();
      std::string cache = (engine / "cache").string();
      if (g_mkdir_with_parents(data.c_str(), 0700) != 0) return Error{g_strerror(errno)};
      manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                cache.c_str(), nullptr);
      // Without persistent storage cookies live only as long as the process; a sign-in must survive.
      std::string cookies = (engine / "data" / "cookies.sqlite").string();
      webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                   cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
      environment->context = webkit_web_context_new_with_website_data_manager(manager);
      g_object_unref(manager);
    } else {
      environment->context = webkit_web_context_new();
    }

    std::string scheme(kLocalScheme);
    webkit_web_context_register_uri_scheme(environment->context, scheme.c_str(), &GtkRuntime::serve_page, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(environment->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    environment->content = webkit_user_content_manager_new();
    WebKitUserScript* features = webkit_user_script_new(kFeaturesScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(environment->content, features);
    webkit_user_script_unref(features);
    g_signal_connect(environment->content, (std::string("script-message-received::") + kFeaturesHandler).c_str(),
                     G_CALLBACK(&GtkRuntime::on_features_message), this);
    webkit_user_content_manager_register_script_message_handler(environment->content, kFeaturesHandler);
    environment->settings = webkit_settings_new();
    // Pages open station windows from scripts, not only from clicks.
    webkit_settings_set_javascript_can_open_windows_automatically(environment->settings, TRUE);
    // Compositing paints a page's first frame late (with software rendering up to a second or two
    // after the page has loaded), and a local page's forward waits for that frame (see FirstPaint).
    // Painting without compositing shows a page as soon as it has loaded.
    webkit_settings_set_hardware_acceleration_policy(environment->settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return EngineEnvironment(std::static_pointer_cast<void>(environment));
  }

  // ----------------------------------------------------------------------------------- windows

  std::optional<Error> create_window(const WindowSpec& spec, const std::optional<Menu>& menu,
                                     const std::string& /*page_script*/) override {
    if (windows_.count(spec.label) != 0) return Error{"a window with the label `" + spec.label + "` already exists"};
    auto* environment = static_cast<Environment*>(spec.environment.impl().get());
    if (environment == nullptr) return Error{"no engine environment for the window"};

    auto native = std::make_unique<NativeWindow>();
    native->label = spec.label;
    native->decorated = spec.decorations;

    // A page's request already has its view, made related to the opener's when WebKit asked.
    bool from_request = false;
    if (pending_ != nullptr && pending_->view != nullptr) {
      native->view = pending_->view;
      pending_->view = nullptr;
      from_request = true;
    } else {
      native->view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", environment->context,
                                             "user-content-manager", environment->content, "settings",
                                             environment->settings, nullptr));
      g_object_ref_sink(native->view);
    }
    connect_view(native.get());

    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    native->window = GTK_WIDGET(window);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_decorated(window, spec.decorations ? TRUE : FALSE);
    gtk_window_set_resizable(window, spec.resizable ? TRUE : FALSE);
    apply_icon(window);

    native->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), native->box);
    gtk_box_pack_end(GTK_BOX(native->box), native->view, TRUE, TRUE, 0);
    g_object_unref(native->view);  // the box holds it now
    gtk_widget_show(native->view);
    gtk_widget_show(native->box);
    if (menu) attach_menu(native.get(), *menu);

    int extra = menu_bar_height(native.get());
    gtk_window_set_default_size(window, logical(spec.inner_size.width), logical(spec.inner_size.height) + extra);
    if (spec.min_inner_size) {
      GdkGeometry geometry{};
      geometry.min_width = logical(spec.min_inner_size->width);
      geometry.min_height = logical(spec.min_inner_size->height) + extra;
      gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (spec.position) gtk_window_move(window, logical(spec.position->x), logical(spec.position->y));

    connect_window(native.get());
    NativeWindow* raw = native.get();
    windows_[spec.label] = std::move(native);

    if (!from_request) {
      std::string uri = spec.url.kind == WindowUrl::Kind::App ? app_page_uri(spec.url.value) : spec.url.value;
      webkit_web_view_load_uri(WEBKIT_WEB_VIEW(raw->view), uri.c_str());
    }
    if (spec.visible) {
      gtk_widget_show(raw->window);
      if (spec.focused) gtk_window_present(window);
    }
    return std::nullopt;
  }

  std::optional<Error> destroy_window(const std::string& label) override {
    NativeWindow* native = find(label);
    if (native == nullptr) return Error{"window not found: " + label};
    gtk_widget_destroy(native->window);  // "destroy" reports to the host and forgets the window
    return std::nullopt;
  }

  std::optional<Error> window_op(const std::string& label, WindowOp op) override {
    NativeWindow* native = find(label);
    if (native == nullptr) return Error{"window not found: " + label};
    GtkWindow* window = GTK_WINDOW(native->window);
    switch (op) {
      case WindowOp::Show: gtk_widget_show(native->window); break;
      case WindowOp::Hide:
        gtk_widget_hide(native->window);
        // After the loop has ended nothing else would send the request before the process ends.
        if (!running_) gdk_display_flush(gdk_display_get_default());
        break;
      // The window manager confirms later; the state is taken at once, so that the next operation in
      // the same turn (the focus rule reads it) sees the window as the caller left it.
      case WindowOp::Minimize:
        gtk_window_iconify(window);
        native->minimized = true;
        break;
      case WindowOp::Unminimize:
        gtk_window_deiconify(window);
        native->minimized = false;
        break;
      case WindowOp::Maximize: gtk_window_maximize(window); break;
      case WindowOp::Unmaximize: gtk_window_unmaximize(window); break;
      case WindowOp::Focus: gtk_window_present_with_time(window, focus_time(native->window)); break;
    }
    return std::nullopt;
  }

  Result<WindowStatus> window_status(const std::string& label) const override {
    const NativeWindow* native = find(label);
    if (native == nullptr) return Error{"window not found: " + label};
    GtkWindow* window = GTK_WINDOW(native->window);
    WindowStatus status;
    status.visible = gtk_widget_get_visible(native->window) != FALSE;
    status.minimized = native->minimized;
    status.maximized = gtk_window_is_maximized(window) != FALSE;
    status.focused = gtk_window_is_active(window) != FALSE;
    status.decorated = gtk_window_get_decorated(window) != FALSE;
    status.fullscreen = native->fullscreen;
    status.resizable = gtk_window_get_resizable(window) != FALSE;
    const char* title = gtk_window_get_title(window);
    status.title = title != nullptr ? title : "";
    int scale = gtk_widget_get_scale_factor(native->window);
    status.scale_factor = scale;
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    height -= menu_bar_height(native);
    status.inner_size = {static_cast<std::uint32_t>(std::max(0, width) * scale),
                         static_cast<std::uint32_t>(std::max(0, height) * scale)};
    int x = 0;
    int y = 0;
    gtk_window_get_position(window, &x, &y);
    status.outer_position = {x * scale, y * scale};
    status.outer_size = status.inner_size;
    if (GdkWindow* gdk = gtk_widget_get_window(native->window)) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      status.outer_size = {static_cast<std::uint32_t>(frame.width * scale),
                           static_cast<std::uint32_t>(frame.height * scale)};
      status.outer_position = {frame.x * scale, frame.y * scale};
    }
    return status;
  }

  std::optional<Error> set_title(const std::string& label, const std::string& title) override {
    NativeWindow* native = find(label);
    if (native == nullptr) return Error{"window not found: " + label};
    gtk_window_set_title(GTK_WINDOW(native->window), title.c_str());
    return std::nullopt;
  }

  std::optional<Error> set_decorations(const std::string& label, bool decorations) override {
    NativeWindow* native = find(label);
    if (native == nullptr) return Error{"window not found: " + label};
    native->decorated = decorations;
    gtk_window_set_decorated(GTK_WINDOW(native->window), decorations ? TRUE : FALSE);
    if (native->menubar != nullptr) gtk_widget_set_visible(native->menubar, decorations ? TRUE : FALSE);
    return std::nullopt;
  }

  std::optional<Error> set_fullscreen(const std::string& label, bool fullscreen) override {
    NativeWindow* native = find(label);
    if (native == nullptr) return Error{"window not found: " + label};
    if (fullscreen) {
      gtk_window_fullscreen(GTK_WINDOW(native->window));
    } else {
      gtk_window_unfullscreen(GTK_WINDOW(native->window));
    }
    return std::nullopt;
  }

  std::optional<Error> set_size(const std::string& label, PhysicalSize inner_size) override {
    NativeWindow* native = find(label);
    if (native == nullptr) return Error{"window not found: " + label};
    int scale = gtk_widget_get_scale_factor(native->window);
    gtk_window_resize(GTK_WINDOW(native->window), static_cast<int>(inner_size.width) / scale,
                      static_cast<int>(inner_size.height) / scale + menu_bar_height(native));
    // GTK sends a shown window's new size only in its next layout pass, after requests made later in
    // this turn (a maximize would reach the window manager first and keep the old size as the one to
    // restore to). Sent now, it keeps its place in the order of the calls.
    if (gtk_widget_get_mapped(native->window)) gtk_container_check_resize(GTK_CONTAINER(native->window));
    return std::nullopt;
  }

  std::optional<Error> set_position(const std::string& label, PhysicalPosition position) override {
    NativeWindow* native = find(label);
    if (native == nullptr) return Error{"window not found: " + label};
    int scale = gtk_widget_get_scale_factor(native->window);
    gtk_window_move(GTK_WINDOW(native->window), position.x / scale, position.y / scale);
    return std::nullopt;
  }

  std::optional<Error> set_menu(const std::string& label, const std::optional<Menu>& menu) override {
    NativeWindow* native = find(label);
    if (native == nullptr) return Error{"window not found: " + label};
    if (native->menubar != nullptr) {
      gtk_widget_destroy(native->menubar);
      native->menubar = nullptr;
    }
    if (menu) attach_menu(native, *menu);
    return std::nullopt;
  }

  std::vector<Monitor> monitors() const override {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return out;
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      if (monitor == nullptr) continue;
      // GDK gives the geometry in the monitor's logical pixels.
      GdkRectangle area{};
      gdk_monitor_get_geometry(monitor, &area);
      int scale = gdk_monitor_get_scale_factor(monitor);
      out.push_back(Monitor{{area.x * scale, area.y * scale},
                            {static_cast<std::uint32_t>(std::max(0, area.width) * scale),
                             static_cast<std::uint32_t>(std::max(0, area.height) * scale)},
                            static_cast<double>(scale)});
    }
    return out;
  }

  std::optional<Error> create_tray(const TraySpec& spec) override { return trays().create(spec); }
  std::optional<Error> update_tray(const TraySpec& spec) override { return trays().update(spec); }
  std::optional<Error> remove_tray(const std::string& id) override {
    if (on_loop_thread()) return trays().remove(id);
    // The icons belong to the loop. Once it can take nothing more the process is about to end, and
    // its connections to the display and the bus, closing, take the icons along.
    (void)post([this, id] { (void)trays().remove(id); });
    return std::nullopt;
  }

  std::optional<Error> eval_script(const std::string& label, const std::string& script) override {
    NativeWindow* native = find(label);
    if (native == nullptr) return Error{"no window with the label `" + label + "`"};
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(native->view), script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    return std::nullopt;
  }

 private:
  static int logical(double value) { return static_cast<int>(std::lround(value)); }

  Trays& trays() {
    if (!trays_) trays_ = std::make_unique<Trays>(*host_);
    return *trays_;
  }

  // Window managers refuse to move the focus on a request without a time stamp, as they would for a
  // window stealing it. Outside a user event the X server's current time stands in.
  static guint32 focus_time(GtkWidget* window) {
    guint32 time = gtk_get_current_event_time();
    if (time != GDK_CURRENT_TIME) return time;
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
    return GDK_CURRENT_TIME;
  }

  static std::string app_page_uri(const std::string& page) {
    std::string path = page;
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    return std::string(kLocalOrigin) + "/" + path;
  }

  NativeWindow* find(const std::string& label) {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
  }
  const NativeWindow* find(const std::string& label) const {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
  }

  static int menu_bar_height(const NativeWindow* native) {
    if (native->menubar == nullptr || !gtk_widget_get_visible(native->menubar)) return 0;
    int minimum = 0;
    int natural = 0;
    gtk_widget_get_preferred_height(native->menubar, &minimum, &natural);
    return natural;
  }

  void apply_icon(GtkWindow* window) {
    const Image& icon = host_->context().default_window_icon;
    // The core has checked that the pixels make the image (icon_conversion_error) before the build.
    if (!icon.present() || icon_conversion_error(icon)) return;
    auto pixels = icon.rgba();
    GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width()),
                                  static_cast<int>(icon.height()), static_cast<int>(icon.width() * 4));
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }

  // ------------------------------------------------------------------------------------ menus

  void attach_menu(NativeWindow* native, const Menu& menu) {
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& item : menu.items()) gtk_menu_shell_append(GTK_MENU_SHELL(bar), menu_item(item));
    gtk_box_pack_start(GTK_BOX(native->box), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    // A frameless window gives its whole area to the page: the menu is attached but not drawn.
    gtk_widget_set_no_show_all(bar, TRUE);
    if (!native->decorated) gtk_widget_hide(bar);
    native->menubar = bar;
  }

  GtkWidget* menu_item(const MenuItem& item) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text().c_str());
    gtk_widget_set_sensitive(widget, item.enabled() ? TRUE : FALSE);
    switch (item.kind()) {
      case MenuItemKind::Submenu: {
        GtkWidget* submenu = gtk_menu_new();
        for (const auto& child : item.items()) gtk_menu_shell_append(GTK_MENU_SHELL(submenu), menu_item(child));
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
        break;
      }
      case MenuItemKind::Quit:
        g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                           detail::guarded([data] { as<GtkRuntime>(data)->host_->quit_item_chosen(); });
                         }),
                         this);
        break;
      case MenuItemKind::Normal: {
        auto* id = new std::string(item.id());
        g_signal_connect_data(widget, "activate", G_CALLBACK(+[](GtkMenuItem* menu_item, gpointer data) {
                                auto* self = static_cast<GtkRuntime*>(g_object_get_data(G_OBJECT(menu_item), "uvanto-runtime"));
                                detail::guarded([&] { self->host_->menu_item_chosen(*as<std::string>(data)); });
                              }),
                              id, [](gpointer data, GClosure*) { delete as<std::string>(data); }, G_CONNECT_DEFAULT);
        g_object_set_data(G_OBJECT(widget), "uvanto-runtime", this);
        break;
      }
    }
    return widget;
  }

  // ----------------------------------------------------------------------------------- signals

  void connect_window(NativeWindow* native) {
    g_object_set_data(G_OBJECT(native->window), "uvanto-label", new std::string(native->label));
    // The close command goes through the handlers; the core destroys the window when none cancelled.
    g_signal_connect(native->window, "delete-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                       detail::guarded([&] { as<GtkRuntime>(data)->host_->window_close_requested(label_of(widget)); });
                       return TRUE;
                     }),
                     this);
    g_signal_connect(native->window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                       auto* self = as<GtkRuntime>(data);
                       std::string label = label_of(widget);
                       auto found = self->windows_.find(label);
                       if (found == self->windows_.end() || found->second->window != widget) return;
                       self->windows_.erase(found);
                       delete static_cast<std::string*>(g_object_get_data(G_OBJECT(widget), "uvanto-label"));
                       g_object_set_data(G_OBJECT(widget), "uvanto-label", nullptr);
                       detail::guarded([&] { self->host_->window_destroyed(label); });
                     }),
                     this);
    g_signal_connect(native->window, "configure-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEventConfigure* event, gpointer data) -> gboolean {
                       detail::guarded([&] { as<GtkRuntime>(data)->report_geometry(label_of(widget), *event); });
                       return FALSE;
                     }),
                     this);
    g_signal_connect(native->window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEventWindowState* event, gpointer data) -> gboolean {
                       auto* self = as<GtkRuntime>(data);
                       if (NativeWindow* found = self->find(label_of(widget))) {
                         found->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                         found->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                       }
                       return FALSE;
                     }),
                     this);
    g_signal_connect(native->window, "focus-in-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEventFocus*, gpointer data) -> gboolean {
                       detail::guarded([&] { as<GtkRuntime>(data)->host_->window_focus_changed(label_of(widget), true); });
                       return FALSE;
                     }),
                     this);
    g_signal_connect(native->window, "focus-out-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEventFocus*, gpointer data) -> gboolean {
                       detail::guarded([&] { as<GtkRuntime>(data)->host_->window_focus_changed(label_of(widget), false); });
                       return FALSE;
                     }),
                     this);
  }

  static std::string label_of(GtkWidget* window) {
    auto* label = static_cast<std::string*>(g_object_get_data(G_OBJECT(window), "uvanto-label"));
    return label != nullptr ? *label : std::string();
  }

  // Each configure event reports the geometry it carries. Read when the loop gets to the event, the
  // window may already be elsewhere: a move followed at once by a maximize would pass as one move.
  void report_geometry(const std::string& label, const GdkEventConfigure& event) {
    NativeWindow* native = find(label);
    if (native == nullptr) return;
    int scale = gtk_widget_get_scale_factor(native->window);
    // The event places the client area on the screen; the outer position is the frame's, which
    // stands off it by the frame's left and top borders.
    int left = 0;
    int top = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(native->window)) {
      int origin_x = 0;
      int origin_y = 0;
      gdk_window_get_origin(gdk, &origin_x, &origin_y);
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      left = origin_x - frame.x;
      top = origin_y - frame.y;
    }
    PhysicalPosition position{(event.x - left) * scale, (event.y - top) * scale};
    PhysicalSize size{static_cast<std::uint32_t>(std::max(0, event.width) * scale),
                      static_cast<std::uint32_t>(std::max(0, event.height - menu_bar_height(native)) * scale)};
    int x = position.x;
    int y = position.y;
    int width = static_cast<int>(size.width);
    int height = static_cast<int>(size.height);
    if (x != native->last_x || y != native->last_y) {
      native->last_x = x;
      native->last_y = y;
      host_->window_moved(label, position);
    }
    if (find(label) == nullptr) return;  // a handler may have destroyed it
    if (width != native->last_width || height != native->last_height) {
      native->last_width = width;
      native->last_height = height;
      host_->window_resized(label, size);
    }
  }

  // A resizable window without a frame keeps a thin border along its edges that resizes it, as a
  // frame would: presses there start the window manager's resize instead of reaching the page.
  static constexpr int kResizeBorder = 4;

  static std::optional<GdkWindowEdge> resize_edge(GtkWidget* view, double x, double y) {
    GtkWidget* top = gtk_widget_get_toplevel(view);
    if (!GTK_IS_WINDOW(top)) return std::nullopt;
    GtkWindow* window = GTK_WINDOW(top);
    if (gtk_window_get_decorated(window) || !gtk_window_get_resizable(window) || gtk_window_is_maximized(window)) {
      return std::nullopt;
    }
    int wx = 0;
    int wy = 0;
    if (!gtk_widget_translate_coordinates(view, top, static_cast<int>(x), static_cast<int>(y), &wx, &wy)) {
      return std::nullopt;
    }
    int width = gtk_widget_get_allocated_width(top);
    int height = gtk_widget_get_allocated_height(top);
    bool left = wx < kResizeBorder;
    bool right = wx >= width - kResizeBorder;
    bool up = wy < kResizeBorder;
    bool down = wy >= height - kResizeBorder;
    if (up && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (up && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (down && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (down && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (up) return GDK_WINDOW_EDGE_NORTH;
    if (down) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
  }

  static const char* edge_cursor(GdkWindowEdge edge) {
    switch (edge) {
      case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
      case GDK_WINDOW_EDGE_NORTH: return "n-resize";
      case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
      case GDK_WINDOW_EDGE_WEST: return "w-resize";
      case GDK_WINDOW_EDGE_EAST: return "e-resize";
      case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
      case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
      case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    }
    return "default";
  }

  static gboolean on_view_press(GtkWidget* view, GdkEventButton* event, gpointer) {
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
    auto edge = resize_edge(view, event->x, event->y);
    if (!edge) return FALSE;
    gtk_window_begin_resize_drag(GTK_WINDOW(gtk_widget_get_toplevel(view)), *edge, static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
    return TRUE;
  }

  static gboolean on_view_motion(GtkWidget* view, GdkEventMotion* event, gpointer) {
    auto edge = resize_edge(view, event->x, event->y);
    bool* on_border = static_cast<bool*>(g_object_get_data(G_OBJECT(view), "uvanto-on-border"));
    GdkWindow* gdk = gtk_widget_get_window(view);
    if (edge && gdk != nullptr) {
      GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk), edge_cursor(*edge));
      gdk_window_set_cursor(gdk, cursor);
      if (cursor != nullptr) g_object_unref(cursor);
      if (on_border != nullptr) *on_border = true;
      return TRUE;  // the page keeps its own cursor away from the border
    }
    if (on_border != nullptr && *on_border && gdk != nullptr) {
      *on_border = false;
      gdk_window_set_cursor(gdk, nullptr);
    }
    return FALSE;
  }

  void connect_view(NativeWindow* native) {
    FirstPaint::watch(native->view);
    g_object_set_data_full(G_OBJECT(native->view), "uvanto-on-border", new bool(false),
                           [](gpointer data) { delete as<bool>(data); });
    g_signal_connect(native->view, "button-press-event", G_CALLBACK(&GtkRuntime::on_view_press), nullptr);
    g_signal_connect(native->view, "motion-notify-event", G_CALLBACK(&GtkRuntime::on_view_motion), nullptr);
    g_object_set_data_full(G_OBJECT(native->view), "uvanto-label", new std::string(native->label),
                           [](gpointer data) { delete as<std::string>(data); });
    g_signal_connect(native->view, "create", G_CALLBACK(&GtkRuntime::on_create), this);
    // A page's own window.close() is a close request like the user's.
    g_signal_connect(native->view, "close", G_CALLBACK(+[](WebKitWebView* view, gpointer data) {
                       auto* label = static_cast<std::string*>(g_object_get_data(G_OBJECT(view), "uvanto-label"));
                       if (label != nullptr) {
                         detail::guarded([&] { as<GtkRuntime>(data)->host_->window_close_requested(*label); });
                       }
                     }),
                     this);
  }

  // A page asks for a new window. WebKit wants the view at once, but the requested size and position
  // are known only when the new view is ready to show; the request goes to the host then.
  static GtkWidget* on_create(WebKitWebView* opener_view, WebKitNavigationAction* action, gpointer data) {
    return detail::guarded([&] { return as<GtkRuntime>(data)->create_view(opener_view, action); });
  }

  GtkWidget* create_view(WebKitWebView* opener_view, WebKitNavigationAction* action) {
    auto* self = this;
    auto* opener = static_cast<std::string*>(g_object_get_data(G_OBJECT(opener_view), "uvanto-label"));
    if (opener == nullptr || !self->host_->accepts_new_windows(*opener)) return nullptr;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;

    GtkWidget* view = webkit_web_view_new_with_related_view(opener_view);
    g_object_ref_sink(view);
    auto* pending = new PendingView{*opener, uri != nullptr ? uri : "", view};
    g_object_set_data_full(G_OBJECT(view), "uvanto-pending", pending, [](gpointer p) { delete as<PendingView>(p); });
    g_signal_connect(view, "ready-to-show", G_CALLBACK(&GtkRuntime::on_ready_to_show), self);
    return view;
  }

  static void on_features_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    detail::guarded([&] {
      auto* self = as<GtkRuntime>(data);
      JSCValue* value = webkit_javascript_result_get_js_value(result);
      if (!jsc_value_is_string(value)) return;
      gchar* text = jsc_value_to_string(value);
      auto message = nlohmann::json::parse(text, nullptr, false);
      g_free(text);
      if (!message.is_array() || message.size() != 2 || !message[0].is_string()) return;
      std::optional<std::string> features;
      if (message[1].is_string()) features = message[1].get<std::string>();
      self->features_.push_back({message[0].get<std::string>(), features});
      while (self->features_.size() > kFeaturesKept) self->features_.pop_front();
    });
  }

  // The features text of the page's call that asked for `uri`, taken out (with anything older).
  std::optional<detail::FeatureNames> take_features(const std::string& uri) {
    for (auto it = features_.begin(); it != features_.end(); ++it) {
      if (it->uri != uri) continue;
      std::optional<detail::FeatureNames> names;
      if (it->features) names = detail::feature_names(*it->features);
      else names = detail::FeatureNames{};
      features_.erase(features_.begin(), it + 1);
      return names;
    }
    return std::nullopt;
  }

  static void on_ready_to_show(WebKitWebView* view, gpointer data) {
    detail::guarded([&] { as<GtkRuntime>(data)->answer_new_window(view); });
  }

  void answer_new_window(WebKitWebView* view) {
    auto* self = this;
    auto* pending = static_cast<PendingView*>(g_object_get_data(G_OBJECT(view), "uvanto-pending"));
    if (pending == nullptr || pending->view == nullptr) return;
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&GtkRuntime::on_ready_to_show), self);

    WebKitWindowProperties* properties = webkit_web_view_get_window_properties(view);
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(properties, &geometry);
    std::optional<detail::FeatureNames> names = take_features(pending->uri);
    NewWindowFeatures features = detail::requested_features(
        detail::RequestGeometry{geometry.x, geometry.y, geometry.width, geometry.height}, names ? &*names : nullptr);

    PendingView* previous = self->pending_;
    self->pending_ = pending;
    NewWindowResponse answer = self->host_->new_window_requested(pending->opener, pending->uri, std::move(features));
    self->pending_ = previous;

    if (pending->view != nullptr) {
      // Not taken by a new window (deny, allow, or a handler that built nothing): nothing opens.
      GtkWidget* unused = pending->view;
      pending->view = nullptr;
      g_object_set_data(G_OBJECT(unused), "uvanto-pending", nullptr);
      gtk_widget_destroy(unused);
      g_object_unref(unused);
      return;
    }
    g_object_set_data(G_OBJECT(view), "uvanto-pending", nullptr);
    (void)answer;
  }

  // ------------------------------------------------------------------------------ page scheme

  static void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    detail::guarded([&] { as<GtkRuntime>(data)->answer_page(request); });
  }

  void answer_page(WebKitURISchemeRequest* request) {
    auto* self = this;
    const AppContext& context = self->host_->context();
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
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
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

  RuntimeHost* host_ = nullptr;
  std::atomic<std::thread::id> loop_thread_;
  bool running_ = false;
  std::optional<int> quit_code_;
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;  // under tasks_mutex_
  guint tasks_source_ = 0;                    // under tasks_mutex_
  bool ended_ = false;                        // under tasks_mutex_
  std::vector<guint> signal_sources_;
  std::map<std::string, std::unique_ptr<NativeWindow>> windows_;
  PendingView* pending_ = nullptr;
  struct RequestedFeatures {
    std::string uri;
    std::optional<std::string> features;  // none: the call gave no features argument
  };
  std::deque<RequestedFeatures> features_;
  std::unique_ptr<Trays> trays_;
};

}  // namespace

std::shared_ptr<Runtime> make_runtime() { return std::make_shared<GtkRuntime>(); }

}  // namespace uvanto::gtk
