// The setup hook: one straight pass, in a fixed order, that turns the started application into the
// running desktop client. The first failing step ends the pass with its error, unchanged.
#include <memory>

#include "app_lib.hpp"
#include "app_menu.hpp"
#include "keep_awake.hpp"
#include "tray.hpp"
#include "uvanto/context.hpp"
#include "uvanto/log.hpp"
#include "uvanto/notifications.hpp"
#include "uvanto/plugins.hpp"
#include "uvanto/window_state.hpp"
#include "uvanto/single_instance.hpp"

namespace app_lib {

namespace {

// Where the start line says it comes from: the shell's chief source and its line there.
constexpr const char* kStartLineFile = "src/lib";
constexpr std::uint32_t kStartLineLine = 150;

uvanto::log::Settings log_settings() {
  uvanto::log::Settings settings;
  settings.level = uvanto::log::Level::Info;
  // Replaces the default list as a whole: the log folder first, standard output second.
  settings.targets = {uvanto::log::Target::log_dir(), uvanto::log::Target::standard_output()};
  return settings;
}

}  // namespace

std::optional<uvanto::Error> emit_app_ready(uvanto::AppHandle& app) {
  // Reaches the listeners that exist now. A page registers one only through a call, which the loop
  // handles after the setup hook has returned, so at the end of setup_desktop this reaches no page.
  return app.emit(kAppReadyEvent, nullptr);
}

std::optional<uvanto::Error> setup_desktop(uvanto::AppHandle& app) {
  // 1. Log service.
  if (auto error = app.add_plugin(uvanto::make_log_service(log_settings()))) return error;

  // 2. Start line (a fixed text, whatever the configuration says).
  if (uvanto::log::enabled(uvanto::log::Level::Info)) {
    uvanto::log::record(uvanto::log::Level::Info, "app_lib", "app_lib", kStartLineFile, kStartLineLine, kStartLine);
  }

  // 3. and 4. Updater and process service, in place before the first page can call them.
  if (auto error = app.add_plugin(uvanto::make_updater_service())) return error;
  if (auto error = app.add_plugin(uvanto::make_process_service())) return error;

  // 5. An empty keep-awake manager; a manager already registered stays, so the answer is ignored.
  (void)app.register_state(std::make_shared<KeepAwakeManager>());

  // 6. and 7. Page choice and the main window.
  MainPage page = choose_main_page(app.context().package.name);
  auto main_window = build_main_window(app, page);
  if (!main_window.ok()) return main_window.error();

  // 8. The window-state service applied the saved placement while the window was built; this applies
  //    it once more. The result is ignored and never logged.
  (void)uvanto::restore_saved_window_state(main_window.value(), uvanto::window_state::kAll);

  // 9. Close-to-hide.
  uvanto::Window handle = main_window.value();
  handle.watch_events([handle](const uvanto::WindowEvent& event) { on_main_window_event(handle, event); });

  // 10. Application menu.
  if (auto error = install_application_menu(app)) return error;

  // 11. and 12. The tray menu and the tray icon.
  if (auto error = install_tray(app)) return error;

  // 13. Tell the pages that the client is ready; the result is ignored and never logged.
  (void)emit_app_ready(app);

  // 14. The handles of this pass go out of scope; the platform keeps what they point to.
  return std::nullopt;
}

uvanto::Builder make_builder() {
  uvanto::Builder builder;
  // The services that exist before anything else, in this order (their setup order and the order of
  // their exit event):
  // 1. the single-instance guard with on_second_instance;
  builder.plugin(uvanto::make_single_instance_service(on_second_instance));
  // 2. the window-state service (all six flags, only the window "main");
  builder.plugin(uvanto::make_window_state_service(window_state_settings()));
  // 3. desktop notifications.
  builder.plugin(uvanto::make_notification_service());
  builder.setup(setup_desktop);
  return builder;
}

}  // namespace app_lib
