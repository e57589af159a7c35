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
    // The page's name for the icon is its own; the notification area knows it under the platform's.
    ASSERT_EQ(runtime().tray_ids().size(), 1u);
    const std::string shown_as = runtime().tray_ids()[0];
    const auto* tray = runtime().tray(shown_as);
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
    const std::size_t updates = platform_test::filter(runtime().calls(), "tray-update " + shown_as).size();
    play(app, {{"menu", "set_text", {{"rid", 3}, {"text", "Pedidos (3)"}}, true, nullptr}});
    EXPECT_EQ(platform_test::filter(runtime().calls(), "tray-update " + shown_as).size(), updates + 1);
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
        // The entry went with the icon.
        {"tray", "set_tooltip", {{"rid", 4}, {"tooltip", "x"}}, false, "resource id 4 is invalid"},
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

// A page's icons belong to its document: the page lets one go, another document comes (a reload, a
// navigation) or the window closes, and its icons leave the notification area with their entries;
// another window's icons, of the same name, stay.
TEST_F(PageTrayTest, APagesIconsGoWithItsDocument) {
  start_with_windows({"main", "window-0"});
  run([&](uvanto::AppHandle& app) {
    auto make = [&](const std::string& window, Json args) -> Json {
      auto answer = platform_test::call_service(app, "tray", "new", window, std::move(args));
      if (!answer || !answer->ok) {
        ADD_FAILURE() << "tray|new refused in " << window;
        return nullptr;
      }
      return std::get<Json>(answer->value);
    };
    auto lookup = [&](const std::string& window, const std::string& id) -> Json {
      auto answer = platform_test::call_service(app, "tray", "get_by_id", window, Json{{"id", id}});
      return answer && answer->ok ? std::get<Json>(answer->value) : Json("refused");
    };
    const Json closed = make("main", {{"id", "orders"}, {"tooltip", "Pedidos"}});
    make("main", {{"id", "kitchen"}});
    make("main", Json::object());
    const Json other = make("window-0", {{"id", "orders"}});
    ASSERT_EQ(runtime().tray_ids().size(), 4u);
    // Each window knows its own icon by the name; they are two icons.
    EXPECT_EQ(lookup("window-0", "orders"), other);
    EXPECT_EQ(lookup("main", "orders"), closed);

    auto before = runtime().tray_ids();
    auto answer = platform_test::call_service(app, "resources", "close", "main", Json{{"rid", closed["rid"]}});
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_EQ(runtime().tray_ids().size(), 3u) << "a closed entry takes its icon away";
    EXPECT_EQ(lookup("main", "orders"), nullptr);
    EXPECT_EQ(lookup("window-0", "orders"), other);

    runtime().fire_page_committed("main");
    ASSERT_EQ(runtime().tray_ids().size(), 1u) << "another document in main takes main's icons away";
    EXPECT_EQ(lookup("main", "kitchen"), nullptr);
    EXPECT_EQ(lookup("window-0", "orders"), other);
    EXPECT_EQ(app.resources("main")->size(), 0u);
    // The new document may use the names again.
    make("main", {{"id", "kitchen"}});
    EXPECT_EQ(runtime().tray_ids().size(), 2u);

    runtime().fire_close_request("window-0");
    ASSERT_EQ(runtime().tray_ids().size(), 1u) << "window-0's icon goes with the window";
    for (const auto& id : before) {
      if (id != runtime().tray_ids()[0]) {
        ASSERT_NE(runtime().tray(id), nullptr);
        EXPECT_TRUE(runtime().tray(id)->removed) << id;
      }
    }
  });
}

// An icon whose entry the window's table refuses does not stay in the notification area: the page
// could never name it to take it away.
TEST_F(PageTrayTest, AnIconTheWindowHasNoRoomForLeavesNothingBehind) {
  start_with_windows({"main"});
  run([&](uvanto::AppHandle& app) {
    auto table = app.resources("main");
    platform_test::fill_table(*table);
    const auto before = runtime().tray_ids();
    for (const Json& args : {Json{{"id", "orders"}, {"tooltip", "Pedidos"}}, Json::object()}) {
      SCOPED_TRACE(args.dump());
      auto answer = platform_test::call_service(app, "tray", "new", "main", args);
      ASSERT_TRUE(answer.has_value());
      EXPECT_FALSE(answer->ok);
      EXPECT_EQ(std::get<Json>(answer->value),
                "the window holds too many resources (at most 100000): close those it no longer needs");
      EXPECT_EQ(runtime().tray_ids(), before);
      EXPECT_EQ(table->size(), uvanto::kMaxResourcesPerTable);
    }
    ASSERT_EQ(table->close(1), std::nullopt);
    play(app, {{"tray", "new", {{"id", "orders"}}, true, {{"rid", uvanto::kMaxResourcesPerTable + 1}, {"id", "orders"}}}});
    EXPECT_EQ(runtime().tray_ids().size(), before.size() + 1);
  });
}

// What menus and tray icons show or name, the host keeps as long as they live: 4096 bytes each at most.
TEST_F(PageTrayTest, TheTextsMenusAndTrayIconsKeepHaveABound) {
  start_with_windows({"main"});
  run([&](uvanto::AppHandle& app) {
    const std::string most(4096, 'a');
    const std::string more(4097, 'a');
    const auto refused = [](const std::string& member, const std::string& operation) {
      return Json("invalid argument `" + member + "` of `" + operation + "`: expected a string of at most 4096 bytes");
    };
    play(app, {
        {"menu", "new", {{"kind", "item"}, {"id", "one"}, {"text", most}}, true, {{"rid", 1}, {"id", "one"}, {"kind", "item"}}},
        {"menu", "new", {{"kind", "item"}, {"text", more}}, false, refused("text", "new")},
        {"menu", "new", {{"kind", "menu"}, {"id", more}}, false, refused("id", "new")},
        {"menu", "new", {{"kind", "item"}, {"text", "x"}, {"accelerator", more}}, false, refused("accelerator", "new")},
        {"menu", "set_text", {{"rid", 1}, {"text", more}}, false, refused("text", "set_text")},
        {"menu", "set_accelerator", {{"rid", 1}, {"accelerator", more}}, false, refused("accelerator", "set_accelerator")},
        {"menu", "text", {{"rid", 1}}, true, most},
        {"tray", "new", {{"id", more}}, false, refused("id", "new")},
        {"tray", "new", {{"tooltip", more}}, false, refused("tooltip", "new")},
        {"tray", "new", {{"title", more}}, false, refused("title", "new")},
        {"tray", "new", {{"id", "orders"}, {"tooltip", most}}, true, {{"rid", 2}, {"id", "orders"}}},
        {"tray", "set_tooltip", {{"rid", 2}, {"tooltip", more}}, false, refused("tooltip", "set_tooltip")},
        {"tray", "set_title", {{"rid", 2}, {"title", more}}, false, refused("title", "set_title")},
    });
    EXPECT_EQ(app.resources("main")->size(), 2u);
    EXPECT_EQ(runtime().tray_ids().size(), 1u);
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
    // The shell's icon came first.
    const auto* page_tray = runtime().tray(runtime().tray_ids().back());
    auto item = page_tray->spec.menu->items()[1];
    EXPECT_FALSE(app_lib::quitting.load());
    runtime().choose_menu_item(page_tray->spec.menu->items()[0]);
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

// No name a page can give, and no entry id it can hold, reaches the shell's own icon: not the icon's
// own (predictable) id, not a name the page gave its own icon, which may be that very text.
TEST_F(PageTrayShellTest, NoPageReachesTheShellsIcon) {
  auto app = build(app_lib::make_builder());
  runtime().script([&] {
    auto handle = app.handle();
    ASSERT_EQ(runtime().tray_ids().size(), 1u);
    const std::string shell = runtime().tray_ids()[0];
    auto call = [&](const std::string& operation, Json args) {
      return platform_test::call_service(handle, "tray", operation, "main", std::move(args));
    };
    for (const std::string& id : {shell, std::string("uvanto-tray-0"), std::string("uvanto-tray-1"),
                                  std::string("tray-show"), std::string("Tavolix")}) {
      SCOPED_TRACE(id);
      auto got = call("get_by_id", {{"id", id}});
      ASSERT_TRUE(got && got->ok);
      EXPECT_EQ(std::get<Json>(got->value), nullptr);
      auto removed = call("remove_by_id", {{"id", id}});
      ASSERT_TRUE(removed.has_value());
      EXPECT_FALSE(removed->ok);
      EXPECT_EQ(std::get<Json>(removed->value), "tray icon not found: " + id);
    }
    // Every entry id the page could try: none names an icon.
    for (std::uint32_t rid = 0; rid < 8; ++rid) {
      auto changed = call("set_visible", {{"rid", rid}, {"visible", false}});
      ASSERT_TRUE(changed.has_value());
      EXPECT_FALSE(changed->ok) << rid;
    }

    // A page that names its own icon after the shell's gets an icon of its own under that name.
    auto made = call("new", {{"id", shell}, {"tooltip", "Página"}});
    ASSERT_TRUE(made && made->ok) << std::get<Json>(made->value).dump();
    ASSERT_EQ(runtime().tray_ids().size(), 2u);
    const std::string page = runtime().tray_ids()[1];
    EXPECT_NE(page, shell);
    const Json rid = std::get<Json>(made->value)["rid"];
    ASSERT_TRUE(call("set_tooltip", {{"rid", rid}, {"tooltip", "Outra"}})->ok);
    ASSERT_TRUE(call("set_visible", {{"rid", rid}, {"visible", false}})->ok);
    ASSERT_TRUE(call("remove_by_id", {{"id", shell}})->ok);
    EXPECT_TRUE(runtime().tray(page)->removed);
    EXPECT_EQ(runtime().tray(page)->spec.tooltip, "Outra");

    const auto* own = runtime().tray(shell);
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(own->removed);
    EXPECT_TRUE(own->spec.visible);
    EXPECT_EQ(own->spec.tooltip, "Tavolix");
    EXPECT_EQ(runtime().tray_ids(), std::vector<std::string>{shell});
    handle.exit_app(0);
  });
  ASSERT_EQ(app.run_return(), 0);
}
