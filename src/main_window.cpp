// The main window: page choice, build, close-to-hide, and bringing it back.
#include "app_lib.hpp"
#include "new_window.hpp"
#include "uvanto/text.hpp"

namespace app_lib {

std::atomic<bool> quitting{false};

MainPage choose_main_page(std::string_view package_name) {
  if (uvanto::text::to_lower(package_name).find("pos") != std::string::npos) {
    return {"pos.html", "Tavolix POS"};
  }
  return {"index.html", "Tavolix"};
}

uvanto::Result<uvanto::Window> build_main_window(uvanto::AppHandle& app, const MainPage& page) {
  uvanto::WindowBuilder builder(app, kMainWindowLabel, uvanto::WindowUrl::app(page.page));
  builder.title(page.title)
      .decorations(false)
      .inner_size(kMainWidth, kMainHeight)
      .min_inner_size(kMainMinWidth, kMainMinHeight)
      .resizable(true)
      .set_new_window_handler(new_window_handler(app));
  return builder.build();
}

bool is_main_window(std::string_view label) { return label == kMainWindowLabel; }

uvanto::window_state::Settings window_state_settings() {
  uvanto::window_state::Settings settings;
  settings.flags = uvanto::window_state::kAll;
  settings.filter = is_main_window;
  return settings;
}

void on_main_window_event(const uvanto::Window& main_window, const uvanto::WindowEvent& event) {
  if (!event.is_close_requested()) return;
  if (quitting.load()) return;
  event.cancel_close();
  (void)main_window.hide();
}

void show_main_window(const uvanto::AppHandle& app) {
  auto window = app.find_window(kMainWindowLabel);
  if (!window) return;
  // Each step runs whatever the one before gave: a window that cannot be shown may still be focused.
  (void)window->show();
  (void)window->unminimize();
  (void)window->focus();
}

}  // namespace app_lib
