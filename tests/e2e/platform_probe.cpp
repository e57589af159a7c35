// A small program on the real GTK backend that the end-to-end tests run in place of the client, to
// see the platform's own rules hold there: an exception escaping a handler that a GTK signal calls is
// the fatal stop, and the public operations work from many threads at once.
//   platform_probe throw   a window-event handler throws on the window's first event
//   platform_probe threads eight threads query and change a window, then one asks for the exit
//   platform_probe closed  windows of every kind are opened and closed beside the main window: their
//                          pages' new-window requests, one of them denied, and one built directly;
//                          then the web views and GTK text views left are counted
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "live_count.hpp"
#include "uvanto/app.hpp"
#include "uvanto/context.hpp"
#include "uvanto/gtk.hpp"

namespace {

std::shared_ptr<uvanto::AppContext> probe_context() {
  uvanto::AppConfig config;
  config.product_name = "Probe";
  config.version = "0.0.1";
  config.identifier = "pt.tavolix.probe";
  uvanto::PackageDetails package{"Probe", uvanto::SemVer{0, 0, 1, {}, {}}, "", "", ""};
  return std::make_shared<uvanto::AppContext>(uvanto::AppContext{
      std::move(config), nullptr, uvanto::Image(), std::nullopt, uvanto::Image(), std::move(package),
      uvanto::PermissionAuthority(uvanto::ManifestTable{}, uvanto::PermissionGrant{}), std::nullopt});
}

uvanto::Result<uvanto::Window> probe_window(uvanto::AppHandle& app, const std::string& title) {
  return uvanto::WindowBuilder(app, "main", uvanto::WindowUrl::external("about:blank")).title(title).build();
}

int run_throw() {
  uvanto::Builder builder;
  builder.setup([](uvanto::AppHandle& app) -> std::optional<uvanto::Error> {
    auto window = probe_window(app, "Probe Throw");
    if (!window.ok()) return window.error();
    window->watch_events([](const uvanto::WindowEvent&) { throw std::runtime_error("the window handler broke"); });
    return std::nullopt;
  });
  uvanto::Error error = uvanto::start_event_loop(std::move(builder), probe_context(), uvanto::gtk::make_runtime());
  std::fprintf(stderr, "start_event_loop returned: %s\n", error.message.c_str());
  return 2;
}

int run_threads() {
  constexpr int kThreads = 8;
  constexpr int kRounds = 100;
  auto faults = std::make_shared<std::atomic<int>>(0);
  auto workers = std::make_shared<std::vector<std::thread>>();
  auto joiner = std::make_shared<std::thread>();
  uvanto::Builder builder;
  builder.setup([=](uvanto::AppHandle& app) -> std::optional<uvanto::Error> {
    auto window = probe_window(app, "Probe Threads");
    if (!window.ok()) return window.error();
    for (int id = 0; id < kThreads; ++id) {
      workers->emplace_back([app, id, faults] {
        for (int round = 0; round < kRounds; ++round) {
          auto main = app.find_window("main");
          if (!main) {
            faults->fetch_add(1);
            continue;
          }
          (void)main->set_title("Probe " + std::to_string(id) + "." + std::to_string(round));
          if (!main->title().ok() || !main->is_visible().ok() || !main->inner_size().ok() ||
              !main->outer_position().ok() || !main->is_focused().ok()) {
            faults->fetch_add(1);
          }
          if (app.windows().size() != 1) faults->fetch_add(1);
        }
      });
    }
    *joiner = std::thread([app, workers, faults]() mutable {
      for (auto& worker : *workers) worker.join();
      auto main = app.find_window("main");
      (void)main->set_title("Probe Done");
      // Handed to the loop after the title: the answer shows the change took effect there.
      auto title = main->title();
      std::printf("faults %d, title %s\n", faults->load(), title.ok() ? title->c_str() : title.error().message.c_str());
      std::fflush(stdout);
      app.exit_app(0);
    });
    joiner->detach();
    return std::nullopt;
  });
  uvanto::Error error = uvanto::start_event_loop(std::move(builder), probe_context(), uvanto::gtk::make_runtime());
  std::fprintf(stderr, "start_event_loop returned: %s\n", error.message.c_str());
  return 2;
}

using LiveWebViews = LiveCount<0>;
using LiveTextViews = LiveCount<1>;

GtkWidget* find_web_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = find_web_view(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return found;
}

GtkWidget* main_web_view() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* window = windows; window != nullptr && found == nullptr; window = window->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(window->data));
    if (title != nullptr && std::string(title) == "Probe Closed") found = find_web_view(GTK_WIDGET(window->data));
  }
  g_list_free(windows);
  return found;
}

// The page of the main window asks for the next window; each window, once built, is destroyed on the
// loop's next turn and the next request follows. Every third request is denied.
struct ClosedRun {
  static constexpr int kRequests = 9;
  std::optional<uvanto::AppHandle> handle;
  uvanto::AppHandle& app() { return *handle; }
  int requests = 0;
  int denied = 0;
  std::chrono::steady_clock::time_point deadline;

  void ask() {
    GtkWidget* view = main_web_view();
    if (view == nullptr) {
      std::fprintf(stderr, "no web view in the main window\n");
      app().exit_app(0);
      return;
    }
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "window.open('about:blank', '_blank', 'width=320,height=240'); 0",
                                        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  uvanto::NewWindowResponse answer(const uvanto::NewWindowFeatures& features) {
    int n = requests++;
    if (n % 3 == 2) {
      ++denied;
      later(std::string());
      return uvanto::NewWindowResponse::deny();
    }
    std::string label = "station-" + std::to_string(n);
    auto window = uvanto::WindowBuilder(app(), label, uvanto::WindowUrl::external("about:blank"))
                      .title("Probe Station " + std::to_string(n))
                      .inner_size(320, 240)
                      .environment(features.opener_environment)
                      .build();
    if (!window.ok()) {
      std::fprintf(stderr, "window %s: %s\n", label.c_str(), window.error().message.c_str());
      app().exit_app(0);
      return uvanto::NewWindowResponse::deny();
    }
    later(label);
    return uvanto::NewWindowResponse::create(*window);
  }

  // On the loop's next turn, once the request's own handling is over: destroys the window `label`
  // (none: nothing to destroy) and goes on with the next request.
  void later(std::string label) {
    g_idle_add([](gpointer data) -> gboolean {
      auto* turn = static_cast<std::pair<ClosedRun*, std::string>*>(data);
      ClosedRun* run = turn->first;
      if (!turn->second.empty()) {
        if (auto built = run->app().find_window(turn->second)) (void)built->destroy();
      }
      delete turn;
      run->next();
      return G_SOURCE_REMOVE;
    }, new std::pair<ClosedRun*, std::string>(this, std::move(label)));
  }

  void next() {
    if (requests < kRequests) {
      ask();
      return;
    }
    // The closed windows' web views go once the engine has let go of them; their text views with them.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    g_timeout_add(50, [](gpointer data) -> gboolean {
      auto* run = static_cast<ClosedRun*>(data);
      if (LiveWebViews::live.load() > 1 && std::chrono::steady_clock::now() < run->deadline) return G_SOURCE_CONTINUE;
      std::printf("requests %d (denied %d), web views %ld, text views %ld\n", run->requests, run->denied,
                  LiveWebViews::live.load(), LiveTextViews::live.load());
      std::fflush(stdout);
      run->app().exit_app(0);
      return G_SOURCE_REMOVE;
    }, this);
  }
};

int run_closed() {
  auto run = std::make_shared<ClosedRun>();
  uvanto::Builder builder;
  builder.setup([run](uvanto::AppHandle& app) -> std::optional<uvanto::Error> {
    run->handle.emplace(app);
    LiveWebViews::watch(WEBKIT_TYPE_WEB_VIEW);
    LiveTextViews::watch(GTK_TYPE_TEXT_VIEW);
    auto window = uvanto::WindowBuilder(app, "main", uvanto::WindowUrl::external("about:blank"))
                      .title("Probe Closed")
                      .set_new_window_handler([run](const uvanto::WebUrl&, uvanto::NewWindowFeatures features) {
                        return run->answer(features);
                      })
                      .build();
    if (!window.ok()) return window.error();
    // A window built directly, not at a page's request, closed at once.
    auto plain = uvanto::WindowBuilder(app, "plain", uvanto::WindowUrl::external("about:blank")).title("Probe Plain").build();
    if (!plain.ok()) return plain.error();
    if (auto error = plain->destroy()) return error;
    g_signal_connect(main_web_view(), "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                       if (event != WEBKIT_LOAD_FINISHED) return;
                       g_signal_handlers_disconnect_by_data(view, data);
                       static_cast<ClosedRun*>(data)->ask();
                     }),
                     run.get());
    return std::nullopt;
  });
  uvanto::Error error = uvanto::start_event_loop(std::move(builder), probe_context(), uvanto::gtk::make_runtime());
  std::fprintf(stderr, "start_event_loop returned: %s\n", error.message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "throw") return run_throw();
  if (mode == "threads") return run_threads();
  if (mode == "closed") return run_closed();
  std::fprintf(stderr, "usage: platform_probe throw|threads|closed\n");
  return 2;
}
