/*
 * Runs the application menu installer on a headless runtime and checks what it leaves behind: one
 * submenu holding the platform's quit entry, shared by the main window and the station windows,
 * and a quit that ends the loop with code 0. The fixture's setup() hook registers a keep-awake
 * manager, builds the main window and only then installs the menu. run_app then runs the listed
 * steps, which open station windows by firing new-window requests. Steps write to variables
 * captured by reference, and most assertions read them after run_app has returned. The last case
 * calls the installer from a second thread and expects an error.
 */
#include "app_menu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_lib.hpp"
#include "keep_awake.hpp"
#include "new_window.hpp"
#include "station_harness.hpp"

namespace app_lib {
namespace {

using uvanto::AppHandle;
using uvanto::MenuItemKind;
using uvanto::headless::HeadlessRuntime;

// The ASSERT size checks guard the indexing below them. A failed ASSERT returns from this helper
// only, so the calling test carries on after it.
void expect_app_menu_shape(const uvanto::Menu& menu) {
  const auto top = menu.items();
  ASSERT_EQ(top.size(), 1U);
  EXPECT_EQ(top[0].kind(), MenuItemKind::Submenu);
  EXPECT_EQ(top[0].text(), "Tavolix");
  EXPECT_TRUE(top[0].enabled());
  EXPECT_FALSE(top[0].accelerator().has_value());
  const auto entries = top[0].items();
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].kind(), MenuItemKind::Quit);
  EXPECT_EQ(entries[0].text(), uvanto::kDefaultQuitText);  // the platform's own text
  EXPECT_TRUE(entries[0].enabled());
  EXPECT_FALSE(entries[0].accelerator().has_value());
}

class AppMenu : public ::testing::Test {
 protected:
  // The counter outlives a single test. Without the reset, the labels "window-0" and "window-1"
  // would depend on which tests ran earlier in the process.
  void SetUp() override { window_counter.store(0); }

  // The main window (frameless, with the new-window handler), then the application menu.
  uvanto::SetupHook setup() {
    return [this](AppHandle& app) -> std::optional<uvanto::Error> {
      app.register_state(std::make_shared<KeepAwakeManager>(
          [this](const uvanto::KeepAwakeOptions&, const uvanto::KeepAwakeAnswer& answer) {
            ++keep_awake_requests;
            answer(uvanto::KeepAwakeHandle(std::make_unique<uvanto::KeepAwakeRequest>()));
          }));
      uvanto::WindowBuilder main(app, "main", uvanto::WindowUrl::app("index.html"));
      main.decorations(false).set_new_window_handler(new_window_handler(app));
      auto built = main.build();
      if (!built) return built.error();
      return install_application_menu(app);
    };
  }

  std::shared_ptr<HeadlessRuntime> runtime = std::make_shared<HeadlessRuntime>();
  int keep_awake_requests = 0;
};

TEST_F(AppMenu, OneSubmenuWithThePlatformQuitEntryOnEveryWindowWithoutAMenu) {
  std::optional<uvanto::Menu> installed;
  station_test::run_app(runtime, setup(),
                        {[&](AppHandle& app) {
                           installed = app.app_menu();
                           runtime->fire_new_window_request("main", "https://app.tavolix.pt/r/1/kds/kitchen");
                           runtime->fire_new_window_request("main", "https://app.tavolix.pt/r/1/staff");
                         }});
  ASSERT_TRUE(installed.has_value());
  expect_app_menu_shape(*installed);
  // Attached to the main window (not drawn there: it has no frame) and to each station window: the
  // same menu everywhere.
  for (const std::string label : {"main", "window-0", "window-1"}) {
    SCOPED_TRACE(label);
    const auto* w = runtime->window(label);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->menu.has_value());
    EXPECT_EQ(*w->menu, *installed);
  }
  EXPECT_FALSE(runtime->window("main")->spec.decorations);
  EXPECT_TRUE(runtime->window("window-0")->spec.decorations);
}

TEST_F(AppMenu, QuitEntryEndsTheLoopAtOnceWithCodeZero) {
  std::vector<uvanto::RunEventKind> run_events;
  std::vector<std::string> menu_events;
  int close_requests = 0;
  bool step_after_quit_ran = false;
  auto base = setup();
  // Wraps the fixture's hook to add a menu listener. The hook's error is held and returned last,
  // so a failed setup is still reported.
  auto hook = [&, base](AppHandle& app) -> std::optional<uvanto::Error> {
    auto error = base(app);
    app.on_menu_event([&](AppHandle&, const uvanto::MenuEvent& e) { menu_events.push_back(e.id); });
    return error;
  };
  const int code = station_test::run_app(
      runtime, hook,
      {[&](AppHandle&) { runtime->fire_new_window_request("main", "https://app.tavolix.pt/r/1/kds/kitchen"); },
       [&](AppHandle& app) {
         // Covers the windows open at this step, which is why the kitchen window is opened in the
         // step before.
         for (const auto& w : app.windows()) {
           w.watch_events([&](const uvanto::WindowEvent& e) { close_requests += e.is_close_requested() ? 1 : 0; });
         }
         const auto quit = app.app_menu()->items().at(0).items().at(0);
         runtime->choose_menu_item(quit);
       },
       [&](AppHandle&) { step_after_quit_ran = true; }},
      /*exit_after_steps=*/false,
      [&](AppHandle&, const uvanto::RunEvent& e) { run_events.push_back(e.kind); });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(quitting.load());  // only the tray's quit entry sets it
  EXPECT_FALSE(step_after_quit_ran);
  EXPECT_TRUE(menu_events.empty());
  EXPECT_EQ(close_requests, 0);
  // The kitchen window still held its request: nothing released it on the way out.
  EXPECT_EQ(keep_awake_requests, 1);
  // No exit-requested notice; the exit event still comes (the exit tail runs).
  EXPECT_EQ(std::count(run_events.begin(), run_events.end(), uvanto::RunEventKind::ExitRequested), 0);
  EXPECT_EQ(std::count(run_events.begin(), run_events.end(), uvanto::RunEventKind::Exit), 1);
}

TEST_F(AppMenu, MadeOffTheLoopThreadFailsWithTheFirstError) {
  std::optional<uvanto::Error> error;
  std::optional<uvanto::Menu> after;
  station_test::run_app(runtime,
                        [](AppHandle&) -> std::optional<uvanto::Error> { return std::nullopt; },
                        {[&](AppHandle& app) {
                           AppHandle copy = app;
                           std::thread other([&] { error = install_application_menu(copy); });
                           // join() blocks the loop thread, so the installer must refuse on the
                           // calling thread; waiting for the loop would hang here. It also orders
                           // the write to error before the later read.
                           other.join();
                           after = app.app_menu();
                         }});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message, "menu items are made on the event-loop thread");
  EXPECT_FALSE(after.has_value());
}

}  // namespace
}  // namespace app_lib
