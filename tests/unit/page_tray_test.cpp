// The page services "tray" and "process" on the headless backend: a page's tray icon with its
// picture, tooltip and menu, the operations that only another system has, removal by id, the
// shell's "tray-quit" reached from a page-built menu, and the restart road.
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_lib.hpp"
#include "platform_test_support.hpp"

using platform_test::PageWindowsTest;

namespace {

using Json = nlohmann::json;

struct Step {
  std::string service;
  std::string operation;
  Json args;
  bool ok;
  Json answer;  // the answer, or the error text
};

class PageTrayTest : public PageWindowsTest {
 protected:
  static void play(uvanto::AppHandle& app, const std::vector<Step>& steps) {
    for (const auto& step : steps) {
      SCOPED_TRACE(step.service + "|" + step.operation + " " + step.args.dump());
      auto answer = platform_test::call_service(app, step.service, step.operation, "main", step.args);
      if (!answer) {
        ADD_FAILURE() << "not answered";
        continue;
      }
      EXPECT_EQ(answer->ok, step.ok);
      EXPECT_EQ(std::get<Json>(answer->value), step.answer);
    }
  }
};

const Json kPixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 0};

}  // namespace

TEST_F(PageTrayTest, APagesTrayIconShowsItsSettingsAndAnswersEveryOperation) {
  start_with_windows({"main"});
  run([&](uvanto::AppHandle& app) {
    play(app, {
        {"image", "new", {{"rgba", kPixels}, {"width", 2}, {"height", 2}}, true, {{"rid", 1}, {"width", 2}, {"height", 2}}},
        {"menu", "new", {{"kind", "menu"}, {"id", "orders"}}, true, {{"rid", 2}, {"id", "orders"}, {"kind", "menu"}}},
        {"menu", "new", {{"kind", "item"}, {"id", "open-orders"}, {"text", "Pedidos"}}, true,
         {{"rid", 3}, {"id", "open-orders"}, {"kind", "item"}}},
        {"menu", "append", {{"rid", 2}, {"items", {3}}}, true, nullptr},
        {"tray", "new", {{"id", "page-tray"}, {"icon", 1}, {"menu", 2}, {"tooltip", "Pedidos"}, {"menuOnLeftClick", false}},
         true, {{"rid", 4}, {"id", "page-tray"}}},
    });
    const auto* tray = runtime().tray("page-tray");
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->spec.icon.width(), 2u);
    EXPECT_EQ(tray->spec.icon.rgba()[4], 0);
    EXPECT_EQ(tray->spec.tooltip, "Pedidos");
    ASSERT_TRUE(tray->spec.menu.has_value());
    EXPECT_EQ(tray->spec.menu->id(), "orders");
    EXPECT_FALSE(tray->spec.menu_on_left_click);

    play(app, {
        {"tray", "get_by_id", {{"id", "page-tray"}}, true, {{"rid", 4}, {"id", "page-tray"}}},
        {"tray", "get_by_id", {{"id", "nothing"}}, true, nullptr},
        {"tray", "set_tooltip", {{"rid", 4}, {"tooltip", nullptr}}, true, nullptr},
        {"tray", "set_title", {{"rid", 4}, {"title", "3 pedidos"}}, true, nullptr},
        {"tray", "set_show_menu_on_left_click", {{"rid", 4}, {"onLeft", true}}, true, nullptr},
        {"tray", "set_visible", {{"rid", 4}, {"visible", false}}, true, nullptr},
        // Only another system has template images and a folder for icon files: nothing changes.
        {"tray", "set_icon_as_template", {{"rid", 4}, {"asTemplate", true}}, true, nullptr},
        {"tray", "set_temp_dir_path", {{"rid", 4}, {"path", "/tmp/icons"}}, true, nullptr},
        {"tray", "set_icon_with_as_template", {{"rid", 4}, {"icon", nullptr}, {"asTemplate", true}}, true, nullptr},
    });
    EXPECT_FALSE(tray->spec.tooltip.has_value());
    EXPECT_EQ(tray->spec.title, "3 pedidos");
    EXPECT_TRUE(tray->spec.menu_on_left_click);
    EXPECT_FALSE(tray->spec.visible);
    EXPECT_FALSE(tray->spec.icon.present());

    // A change to an item of the icon's menu shows the menu anew.
    const std::size_t updates = platform_test::filter(runtime().calls(), "tray-update page-tray").size();
    play(app, {{"menu", "set_text", {{"rid", 3}, {"text", "Pedidos (3)"}}, true, nullptr}});
    EXPECT_EQ(platform_test::filter(runtime().calls(), "tray-update page-tray").size(), updates + 1);
    EXPECT_EQ(tray->spec.menu->items()[0].text(), "Pedidos (3)");

    play(app, {
        {"tray", "set_menu", {{"rid", 4}, {"menu", nullptr}}, true, nullptr},
        {"tray", "set_icon", {{"rid", 4}, {"icon", 1}}, true, nullptr},
    });
    EXPECT_FALSE(tray->spec.menu.has_value());
    EXPECT_TRUE(tray->spec.icon.present());

    play(app, {
        {"tray", "new", {{"id", "page-tray"}}, false, "a tray icon with the id `page-tray` already exists"},
        {"tray", "new", {{"id", ""}}, false, "a tray icon's id must not be empty"},
        {"tray", "new", {{"icon", 2}}, false, "resource id 2 is invalid"},
        {"tray", "new", {{"menu", 3}}, false, "menu element `open-orders` is not a menu"},
        {"tray", "set_icon", {{"rid", 4}, {"icon", 99}}, false, "resource id 99 is invalid"},
        {"tray", "set_menu", {{"rid", 4}, {"menu", 1}}, false, "resource id 1 is invalid"},
        {"tray", "set_visible", {{"rid", 4}}, false, "invalid argument `visible` of `set_visible`: expected true or false"},
        {"tray", "set_tooltip", {{"rid", 1}, {"tooltip", "x"}}, false, "resource id 1 is invalid"},
        {"tray", "set_icon_as_template", {{"rid", 4}}, false,
         "invalid argument `asTemplate` of `set_icon_as_template`: expected true or false"},
        {"tray", "remove_by_id", {{"id", "page-tray"}}, true, nullptr},
        {"tray", "remove_by_id", {{"id", "page-tray"}}, false, "tray icon not found: page-tray"},
        {"tray", "set_tooltip", {{"rid", 4}, {"tooltip", "x"}}, false, "tray icon not found: page-tray"},
        {"tray", "get_by_id", {{"id", "page-tray"}}, true, nullptr},
    });
    EXPECT_TRUE(tray->removed);
  });
}

TEST_F(PageTrayTest, WithoutAnIdTheIconGetsOneOfThePlatforms) {
  start_with_windows({"main"});
  run([&](uvanto::AppHandle& app) {
    auto answer = platform_test::call_service(app, "tray", "new", "main", Json{{"tooltip", "T"}, {"visible", false}});
    ASSERT_TRUE(answer && answer->ok);
    const std::string id = std::get<Json>(answer->value)["id"].get<std::string>();
    EXPECT_EQ(id.rfind("uvanto-tray-", 0), 0u);
    ASSERT_NE(runtime().tray(id), nullptr);
    EXPECT_FALSE(runtime().tray(id)->spec.visible);
  });
}

// The shell's own tray and its handler: an item "tray-quit" of a page's tray menu ends the program
// as the tray's "Sair" does, and "tray-show" brings the main window back.
class PageTrayShellTest : public platform_test::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    app_lib::quitting.store(false);
  }
  void TearDown() override {
    app_lib::quitting.store(false);
    PlatformTest::TearDown();
  }

  // What a page of the main window does: a tray icon whose menu holds "page-other" and "tray-quit".
  static void page_builds_tray(uvanto::AppHandle& app) {
    for (const auto& [service, operation, args] : std::vector<std::tuple<std::string, std::string, Json>>{
             {"menu", "new", {{"kind", "item"}, {"id", "page-other"}, {"text", "Outra coisa"}}},
             {"menu", "new", {{"kind", "item"}, {"id", "tray-quit"}, {"text", "Fechar tudo"}}},
             {"menu", "new", {{"kind", "menu"}, {"items", {1, 2}}}},
             {"tray", "new", {{"id", "page-tray"}, {"menu", 3}}}}) {
      auto answer = platform_test::call_service(app, service, operation, "main", args);
      ASSERT_TRUE(answer && answer->ok) << operation << " " << (answer ? std::get<Json>(answer->value).dump() : "");
    }
  }
};

TEST_F(PageTrayShellTest, APageTrayMenusTrayQuitEndsTheProgramLikeSair) {
  auto app = build(app_lib::make_builder());
  runtime().script([&] {
    auto handle = app.handle();
    page_builds_tray(handle);
    auto item = runtime().tray("page-tray")->spec.menu->items()[1];
    EXPECT_FALSE(app_lib::quitting.load());
    runtime().choose_menu_item(runtime().tray("page-tray")->spec.menu->items()[0]);
    EXPECT_FALSE(app_lib::quitting.load());
    runtime().choose_menu_item(item);
  });
  runtime().script([&] { ADD_FAILURE() << "the loop should have ended before this step"; });
  ASSERT_EQ(app.run_return(), 0);
  EXPECT_TRUE(app_lib::quitting.load());
  EXPECT_TRUE(runtime().tray_ids().empty());
}

TEST_F(PageTrayShellTest, ARestartFromAPageRunsTheExitTailThenStartsTheCopyOnce) {
  auto app = build(app_lib::make_builder());
  std::vector<std::string> journal;
  app.handle().core()->exits().set_restart_spawner([&]() -> std::optional<uvanto::Error> {
    journal.push_back("spawn, trays left: " + std::to_string(runtime().tray_ids().size()));
    return std::nullopt;
  });
  runtime().script([&] {
    auto handle = app.handle();
    auto answer = platform_test::call_service(handle, "process", "restart", "main", Json::object());
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(std::get<Json>(answer->value), nullptr);
    auto exit = platform_test::call_service(handle, "process", "exit", "main", Json{{"code", 3}});
    EXPECT_FALSE(exit.has_value());  // not an operation of the service: "Command exit not found"
  });
  runtime().script([&] { ADD_FAILURE() << "the loop should have ended before this step"; });
  ASSERT_EQ(app.run_return(), 0);
  EXPECT_THAT(journal, testing::ElementsAre("spawn, trays left: 0"));
  EXPECT_FALSE(app_lib::quitting.load());
}
