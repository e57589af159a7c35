// The real backend on Linux: the GTK main loop, top-level GTK windows holding WebKitGTK web views,
// one WebKit web context per run (the shared browser profile), the local page scheme and menus.
// The class is one; its members live by concern: gtk_runtime.cpp (loop, posting, environment,
// trays), windows.cpp (native windows and their operations), views.cpp (web views and the pages'
// new-window requests), bridge.cpp (the pages' calls and messages to the host).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/gtk/native.hpp"
#include "backend/gtk/tray.hpp"
#include "backend/runtime.hpp"
#include "backend/window_features.hpp"

namespace uvanto::gtk {

class GtkRuntime final : public Runtime {
 public:
  ~GtkRuntime() override;

  std::optional<Error> start(RuntimeHost& host) override;
  int run_loop(std::function<void()> on_ready) override;
  void quit_loop(int code) override;
  bool post(std::function<void()> task) override;
  bool on_loop_thread() const override;

  Result<EngineEnvironment> create_environment(const std::optional<std::filesystem::path>& data_dir) override;

  std::optional<Error> create_window(const WindowSpec& spec, const std::optional<Menu>& menu,
                                     const std::string& page_script) override;
  std::optional<Error> destroy_window(const std::string& label) override;
  std::optional<Error> window_op(const std::string& label, WindowOp op) override;
  Result<WindowStatus> window_status(const std::string& label) const override;
  std::optional<Error> set_title(const std::string& label, const std::string& title) override;
  std::optional<Error> set_decorations(const std::string& label, bool decorations) override;
  std::optional<Error> set_fullscreen(const std::string& label, bool fullscreen) override;
  std::optional<Error> set_size(const std::string& label, PhysicalSize inner_size) override;
  std::optional<Error> set_position(const std::string& label, PhysicalPosition position) override;
  std::optional<Error> set_menu(const std::string& label, const std::optional<Menu>& menu) override;
  std::vector<Monitor> monitors() const override;

  std::optional<Error> create_tray(const TraySpec& spec) override;
  std::optional<Error> update_tray(const TraySpec& spec) override;
  std::optional<Error> remove_tray(const std::string& id) override;

  std::optional<Error> eval_script(const std::string& label, const std::string& script) override;
  std::optional<Error> popup_menu(const std::string& label, const Menu& menu,
                                  std::optional<LogicalPosition> at) override;

  Result<PhysicalPosition> cursor_position() const override;
  bool prefers_dark_theme() const override;
  std::optional<Error> start_dragging(const std::string& label) override;
  std::optional<Error> toggle_devtools(const std::string& label) override;

 private:
  // ---- gtk_runtime.cpp
  static gboolean run_next_task(gpointer data);
  static gboolean on_end_signal(gpointer data);
  Trays& trays();

  // ---- windows.cpp
  NativeWindow* find(const std::string& label);
  const NativeWindow* find(const std::string& label) const;
  void apply_icon(GtkWindow* window);
  void connect_window(NativeWindow* native);
  void report_geometry(const std::string& label, const GdkEventConfigure& event);

  // ---- views.cpp
  // Gives every page of the environment's views the window.open features script.
  void watch_window_features(WebKitUserContentManager* content);
  // The web view of a new window: the one a page's request is waiting with, or a new one (then
  // `from_request` is false and the caller loads the window's address).
  GtkWidget* take_or_make_view(const Environment& environment, bool& from_request);
  void connect_view(NativeWindow* native);
  static GtkWidget* on_create(WebKitWebView* opener_view, WebKitNavigationAction* action, gpointer data);
  GtkWidget* create_view(WebKitWebView* opener_view, WebKitNavigationAction* action);
  static void on_features_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  std::optional<detail::FeatureNames> take_features(const std::string& uri);
  static void on_ready_to_show(WebKitWebView* view, gpointer data);
  void answer_new_window(WebKitWebView* view);

  // ---- engine.cpp
  // When the engine cannot run: the missing-runtime dialog (until the user closes it), then the error
  // that fails the build.
  std::optional<Error> refuse_without_engine();

  // ---- bridge.cpp
  // Writes out the web process extension that gives each page its script and fallback channel, and
  // has `context` load it.
  std::optional<Error> load_web_extension(WebKitWebContext* context);
  static void on_initialize_web_extensions(WebKitWebContext* context, gpointer data);
  // The call scheme on `context`, secure and CORS-enabled like the page scheme.
  void register_call_scheme(WebKitWebContext* context);
  static void on_call(WebKitURISchemeRequest* request, gpointer data);
  void take_call(WebKitURISchemeRequest* request);
  // The label of the window whose web view `view` is (empty when it is none's, or no longer).
  std::string window_of(WebKitWebView* view) const;
  // From now on every top-level document of the window's view runs `page_script` first.
  void give_page_script(NativeWindow& native, const std::string& page_script);
  // Reports the view's page commits and fallback messages to the host.
  void watch_page_commits(GtkWidget* view);
  void watch_page_messages(GtkWidget* view);
  static gboolean on_view_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data);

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
  std::map<guint64, std::string> page_scripts_;  // by page id, for the web processes still to come
  bool engine_present_ = true;                   // the engine's helpers, as found at start
  std::optional<std::string> language_;          // the user's language (BCP 47), as found at start
};

}  // namespace uvanto::gtk
