// The GTK backend's loop: start, the main loop and its end, tasks posted from any thread, the
// engine environment, and the tray icons, which belong to the loop.
#include "backend/gtk/gtk_runtime.hpp"

#include <glib-unix.h>

#include <csignal>
#include <cstdlib>

#include "backend/gtk/display_awake.hpp"
#include "base/entry_guard.hpp"
#include "os/linux/engine_language.hpp"
#include "os/linux/engine_runtime.hpp"
#include "os/linux/keep_awake.hpp"
#include "uvanto/context.hpp"
#include "uvanto/gtk.hpp"

namespace uvanto::gtk {

GtkRuntime::~GtkRuntime() {
  for (guint source : signal_sources_) g_source_remove(source);
}

std::optional<Error> GtkRuntime::start(RuntimeHost& host) {
  host_ = &host;
  loop_thread_ = std::this_thread::get_id();
  // Desktops match windows to their desktop entry by the program's name: the X11 class and the
  // Wayland app id. Both are the identifier, which names the entry.
  const std::string& identifier = host.context().config.identifier;
  if (!identifier.empty()) g_set_prgname(identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return Error{"failed to initialize GTK: cannot open the display"};
  // GDK makes the class from the name with a capital first letter while it starts; the entry names
  // the identifier as it is.
  if (!identifier.empty()) gdk_set_program_class(identifier.c_str());
  os::set_display_server_holder(&hold_display_awake);
  // Both fixed for the run: an engine installed or a locale changed later counts from the next start.
  engine_present_ = os::engine_runtime_present(os::engine_helper_folder());
  language_ = os::user_language([](const char* name) { return std::getenv(name); });
  return std::nullopt;
}

int GtkRuntime::run_loop(std::function<void()> on_ready) {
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

void GtkRuntime::quit_loop(int code) {
  if (quit_code_) return;
  quit_code_ = code;
  if (running_) gtk_main_quit();
}

bool GtkRuntime::post(std::function<void()> task) {
  std::lock_guard lock(tasks_mutex_);
  if (ended_) return false;
  tasks_.push_back(std::move(task));
  // Always queued, also from the loop's own thread: a request takes effect on the loop's next turn,
  // never inside the call that posts it. One source serves the queue, one task per turn.
  if (tasks_source_ == 0) tasks_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GtkRuntime::run_next_task, this, nullptr);
  return true;
}

gboolean GtkRuntime::run_next_task(gpointer data) {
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

gboolean GtkRuntime::on_end_signal(gpointer data) {
  detail::guarded([data] { as<GtkRuntime>(data)->host_->system_quit_requested(); });
  return G_SOURCE_CONTINUE;
}

bool GtkRuntime::on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

// ---------------------------------------------------------------------------------- environment

Result<EngineEnvironment> GtkRuntime::create_environment(const std::optional<std::filesystem::path>& data_dir) {
  if (auto refused = refuse_without_engine()) return *refused;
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

  if (language_) {
    const gchar* languages[] = {language_->c_str(), nullptr};
    webkit_web_context_set_preferred_languages(environment->context, languages);
  }
  register_page_scheme(environment->context, *host_);
  register_call_scheme(environment->context);
  if (auto error = load_web_extension(environment->context)) return *error;

  environment->content = webkit_user_content_manager_new();
  watch_window_features(environment->content);
  add_history_keys(environment->content);
  environment->settings = webkit_settings_new();
  // Pages open station windows from scripts, not only from clicks.
  webkit_settings_set_javascript_can_open_windows_automatically(environment->settings, TRUE);
  // Compositing paints a page's first frame late (with software rendering up to a second or two
  // after the page has loaded), and a local page's forward waits for that frame (see FirstPaint).
  // Painting without compositing shows a page as soon as it has loaded.
  webkit_settings_set_hardware_acceleration_policy(environment->settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#if UVANTO_DEVTOOLS
  // Builds for development let pages open the web inspector (webview|internal_toggle_devtools).
  webkit_settings_set_enable_developer_extras(environment->settings, TRUE);
#endif
  return EngineEnvironment(std::static_pointer_cast<void>(environment));
}

// ---------------------------------------------------------------------------------------- trays

Trays& GtkRuntime::trays() {
  if (!trays_) trays_ = std::make_unique<Trays>(*host_);
  return *trays_;
}

std::optional<Error> GtkRuntime::create_tray(const TraySpec& spec) { return trays().create(spec); }
std::optional<Error> GtkRuntime::update_tray(const TraySpec& spec) { return trays().update(spec); }

std::optional<Error> GtkRuntime::remove_tray(const std::string& id) {
  if (on_loop_thread()) return trays().remove(id);
  // The icons belong to the loop. Once it can take nothing more the process is about to end, and
  // its connections to the display and the bus, closing, take the icons along.
  (void)post([this, id] { (void)trays().remove(id); });
  return std::nullopt;
}

std::shared_ptr<Runtime> make_runtime() { return std::make_shared<GtkRuntime>(); }

}  // namespace uvanto::gtk
