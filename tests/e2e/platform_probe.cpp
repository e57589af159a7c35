// A small program on the real GTK backend that the end-to-end tests run in place of the client, to
// see the platform's own rules hold there: an exception escaping a handler that a GTK signal calls is
// the fatal stop, and the public operations work from many threads at once.
//   platform_probe throw   a window-event handler throws on the window's first event
//   platform_probe threads eight threads query and change a window, then one asks for the exit
#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "throw") return run_throw();
  if (mode == "threads") return run_threads();
  std::fprintf(stderr, "usage: platform_probe throw|threads\n");
  return 2;
}
