/*
 * Turns a page's request for a new window into a native one: the URL's path picks the title and
 * whether the display must stay awake, and the request's features adjust position and size. A
 * window that keeps the display awake counts as one holder in KeepAwakeManager from its creation
 * until its Destroyed event.
 */
#include "new_window.hpp"

#include <string>
#include <utility>

#include "keep_awake.hpp"
#include "station.hpp"
#include "uvanto/log.hpp"

namespace app_lib {

std::atomic<std::uint32_t> window_counter{0};

namespace {

void log_here(uvanto::log::Level level, std::uint32_t line, const std::string& message) {
  uvanto::log::record(level, "app_lib", "app_lib", "src/new_window.cpp", line, message);
}

}  // namespace

uvanto::NewWindowResponse on_new_window(const uvanto::AppHandle& app, const uvanto::WebUrl& url,
                                        uvanto::NewWindowFeatures features) {
  // The number is taken first, so a window that then fails to build still uses it up.
  const std::uint32_t number = window_counter.fetch_add(1, std::memory_order_relaxed);
  // If the build of "window-0" fails, the next request still gets "window-1".
  const std::string label = "window-" + std::to_string(number);
  const StationKind kind = classify_station_path(url.path());
  const bool keep = keeps_awake(kind);

  if (uvanto::log::enabled(uvanto::log::Level::Info)) {
    log_here(uvanto::log::Level::Info, static_cast<std::uint32_t>(__LINE__),
             "on_new_window: a criar " + label + " para " + url.path());
  }

  uvanto::WindowBuilder builder(app, label, uvanto::WindowUrl::external(url.href()));
  builder.title(station_window_title(kind))
      .inner_size(kStationWidth, kStationHeight)
      .min_inner_size(kStationMinWidth, kStationMinHeight)
      .resizable(true);
  if (features.position) builder.position(features.position->x, features.position->y);
  // Comes after the default of 1280 by 800, so that a size given by the page is the one set last.
  if (features.size) builder.inner_size(features.size->width, features.size->height);
  builder.environment(std::move(features.opener_environment));

  uvanto::Result<uvanto::Window> built = builder.build();
  if (!built) {
    if (uvanto::log::enabled(uvanto::log::Level::Error)) {
      log_here(uvanto::log::Level::Error, static_cast<std::uint32_t>(__LINE__),
               "failed to open new window for " + url.href() + ": " + built.error().message);
    }
    return uvanto::NewWindowResponse::deny();
  }

  if (uvanto::log::enabled(uvanto::log::Level::Info)) {
    log_here(uvanto::log::Level::Info, static_cast<std::uint32_t>(__LINE__),
             "on_new_window: janela criada com sucesso");
  }
  uvanto::Window window = std::move(built).value();
  // The hold is taken only once the window exists: a failed build has no Destroyed event to
  // release it, and the count would stay one too high.
  if (keep) {
    app.state<KeepAwakeManager>().acquire();
    // The watcher keeps its own handle, because `app` is only a reference and the event comes long
    // after this call has returned.
    uvanto::AppHandle handle = app;
    window.watch_events([handle](const uvanto::WindowEvent& event) mutable {
      on_station_window_event(handle, event);
    });
  }
  return uvanto::NewWindowResponse::create(std::move(window));
}

uvanto::NewWindowHandler new_window_handler(uvanto::AppHandle app) {
  return [app = std::move(app)](const uvanto::WebUrl& url, uvanto::NewWindowFeatures features) {
    return on_new_window(app, url, std::move(features));
  };
}

}  // namespace app_lib
