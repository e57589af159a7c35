// The page service "menu" on the headless backend: a page builds menus in its window's resource
// table, shows them (window menu, application menu, pop-up), changes them while they are shown, and
// its items' events reach every application-wide menu handler; nesting is bounded and cycles are
// refused; accelerators are checked.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_lib.hpp"
#include "platform_test_support.hpp"

using platform_test::PageWindowsTest;
using testing::ElementsAre;

namespace {

using Json = nlohmann::json;

// One call and its full expected answer. The steps of a list share one window and its table, so a
// step may rely on what earlier ones made.
struct Step {
  std::string operation;
  Json args;
  bool ok;
  Json answer;  // the answer, or the error text
};

class PageMenuTest : public PageWindowsTest {
 protected:
  static uvanto::InvokeResponse call(uvanto::AppHandle& app, const std::string& operation, Json args,
                                     const std::string& window = "main") {
    // An empty result means no answer came back, which is different from an answer that reports an
    // error. Throwing keeps the two apart.
    auto answer = platform_test::call_service(app, "menu", operation, window, std::move(args));
    if (!answer) throw std::runtime_error("menu|" + operation + " was not answered");
    return std::move(*answer);
  }
  // For calls that are expected to succeed. A function that returns a value cannot use ASSERT, so
  // after a failure the test goes on with the error text as the returned value.
  static Json ok(uvanto::AppHandle& app, const std::string& operation, Json args, const std::string& window = "main") {
    auto answer = call(app, operation, std::move(args), window);
    EXPECT_TRUE(answer.ok) << operation << ": " << std::get<Json>(answer.value).dump();
    return std::get<Json>(answer.value);
  }
  // Runs the steps in order and does not stop at a mismatch. One wrong step can therefore make
  // later ones fail too; the first failure reported is the one to look at.
  static void play(uvanto::AppHandle& app, const std::vector<Step>& steps) {
    for (const auto& step : steps) {
      SCOPED_TRACE(step.operation + " " + step.args.dump());
      auto answer = call(app, step.operation, step.args);
      EXPECT_EQ(answer.ok, step.ok);
      EXPECT_EQ(std::get<Json>(answer.value), step.answer);
    }
  }
};

// The form in which the service names an element to a page: its id in the window's table, its own
// id and its kind.
Json element(int rid, const std::string& id, const std::string& kind) {
  return {{"rid", rid}, {"id", id}, {"kind", kind}};
}

}  // namespace

// One long script over one table: the resource ids are written out as numbers, so adding or
// removing a successful `new` shifts the ids of the steps after it.
TEST_F(PageMenuTest, OperationsBuildReadAndChangeAMenuWithTheirAnswersAndErrors) {
  start_with_windows({"main"});
  run([&](uvanto::AppHandle& app) {
    // Ids 1 to 5 go to the menu, the submenu, the item, the check item and the predefined item.
    // The submenu's content runs [3, 4], [3, 5, 4] after the insert, [5, 4] after `remove_at` 0,
    // [4] after the removal of 5 and [3, 4] after the prepend; the error steps rely on those two
    // items. `get` on the menu finds `mute` inside the submenu, so it searches nested levels. A
    // position past the end is an error for `insert` but answers null for `remove_at`.
    play(app, {
        {"new", {{"kind", "menu"}, {"id", "bar"}}, true, element(1, "bar", "menu")},
        {"new", {{"kind", "submenu"}, {"id", "file"}, {"text", "Ficheiro"}}, true, element(2, "file", "submenu")},
        {"new", {{"kind", "item"}, {"id", "tray-quit"}, {"text", "Sair"}, {"accelerator", "CmdOrCtrl+Q"}}, true,
         element(3, "tray-quit", "item")},
        {"new", {{"kind", "check"}, {"id", "mute"}, {"text", "Silêncio"}, {"checked", true}}, true,
         element(4, "mute", "check")},
        {"new", {{"kind", "predefined"}, {"item", "quit"}}, true, element(5, "uvanto-menu-2", "predefined")},
        {"append", {{"rid", 2}, {"items", {3, 4}}}, true, nullptr},
        {"append", {{"rid", 1}, {"items", {2}}}, true, nullptr},
        {"items", {{"rid", 2}}, true, {element(3, "tray-quit", "item"), element(4, "mute", "check")}},
        {"get", {{"rid", 1}, {"id", "mute"}}, true, element(4, "mute", "check")},
        {"get", {{"rid", 1}, {"id", "none"}}, true, nullptr},
        {"is_checked", {{"rid", 4}}, true, true},
        {"set_checked", {{"rid", 4}, {"checked", false}}, true, nullptr},
        {"is_checked", {{"rid", 4}}, true, false},
        {"text", {{"rid", 3}}, true, "Sair"},
        {"set_text", {{"rid", 3}, {"text", "Fechar"}}, true, nullptr},
        {"text", {{"rid", 3}}, true, "Fechar"},
        {"text", {{"rid", 5}}, true, "Quit"},
        {"set_enabled", {{"rid", 3}, {"enabled", false}}, true, nullptr},
        {"is_enabled", {{"rid", 3}}, true, false},
        {"set_accelerator", {{"rid", 3}, {"accelerator", nullptr}}, true, nullptr},
        {"insert", {{"rid", 2}, {"items", {5}}, {"position", 1}}, true, nullptr},
        {"items", {{"rid", 2}}, true,
         {element(3, "tray-quit", "item"), element(5, "uvanto-menu-2", "predefined"), element(4, "mute", "check")}},
        {"remove_at", {{"rid", 2}, {"position", 0}}, true, element(3, "tray-quit", "item")},
        {"remove_at", {{"rid", 2}, {"position", 9}}, true, nullptr},
        {"remove", {{"rid", 2}, {"item", 5}}, true, nullptr},
        {"prepend", {{"rid", 2}, {"items", {3}}}, true, nullptr},
        {"items", {{"rid", 2}}, true, {element(3, "tray-quit", "item"), element(4, "mute", "check")}},
        {"set_as_help_menu_for_nsapp", {{"rid", 2}}, true, nullptr},
        {"set_as_windows_menu_for_nsapp", {{"rid", 2}}, true, nullptr},
        // Errors: the element's kind, the arguments' shapes, ids of no element.
        {"is_checked", {{"rid", 3}}, false, "menu item `tray-quit` is not a check item"},
        {"text", {{"rid", 1}}, false, "a menu has no text, state or accelerator of its own; its items have"},
        {"set_accelerator", {{"rid", 3}, {"accelerator", "Ctrl+Nope"}}, false,
         "invalid accelerator `Ctrl+Nope`: unknown key `Nope`"},
        {"set_accelerator", {{"rid", 3}, {"accelerator", "Hyper+A"}}, false,
         "invalid accelerator `Hyper+A`: unknown modifier `Hyper`"},
        {"new", {{"kind", "item"}, {"id", "x"}, {"text", "X"}, {"accelerator", "Ctrl+"}}, false,
         "invalid accelerator `Ctrl+`: it names no key"},
        {"set_icon", {{"rid", 3}, {"icon", nullptr}}, false, "menu item `tray-quit` is not an icon item"},
        {"insert", {{"rid", 2}, {"items", {5}}, {"position", 9}}, false,
         "position 9 is past the end of a menu of 2 items"},
        {"remove", {{"rid", 2}, {"item", 5}}, false, "the item is not in this menu"},
        {"append", {{"rid", 2}, {"items", {2}}}, false, "a submenu cannot hold itself"},
        {"append", {{"rid", 2}, {"items", {1}}}, false, "a menu cannot be an item of another menu"},
        {"append", {{"rid", 3}, {"items", {4}}}, false, "menu element `tray-quit` is not a menu or a submenu"},
        {"set_as_help_menu_for_nsapp", {{"rid", 3}}, false, "menu element `tray-quit` is not a menu or a submenu"},
        {"set_as_app_menu", {{"rid", 2}}, false, "menu element `file` is not a menu"},
        {"append", {{"rid", 99}, {"items", Json::array()}}, false, "resource id 99 is invalid"},
        {"append", {{"rid", "1"}, {"items", {2}}}, false,
         "invalid argument `rid` of `append`: expected an unsigned 32-bit number"},
        {"append", {{"rid", 1}}, false,
         "invalid argument `items` of `append`: expected a list of unsigned 32-bit numbers"},
        {"append", Json::array({1, 2}), false, "invalid arguments of `append`: expected a JSON object"},
        {"new", {{"kind", "widget"}}, false,
         "invalid argument `kind` of `new`: expected one of menu, submenu, item, check, icon, predefined"},
        {"new", {{"kind", "item"}, {"id", "no-text"}}, false, "invalid argument `text` of `new`: expected a string"},
        {"new", {{"kind", "predefined"}, {"item", "about"}}, false,
         "predefined item `about` is not available on this platform; only `quit` is"},
        {"set_checked", {{"rid", 4}, {"checked", "yes"}}, false,
         "invalid argument `checked` of `set_checked`: expected true or false"},
        {"set_as_window_menu", {{"rid", 1}, {"label", "nowhere"}}, false, "window not found: nowhere"},
        {"popup", {{"rid", 1}, {"at", {{"x", "a"}}}}, false,
         "invalid argument `at` of `popup`: expected {x, y} in logical pixels, or null"},
    });
    // A failed append leaves the submenu as it was: all or nothing.
    EXPECT_EQ(ok(app, "items", {{"rid", 2}}).size(), 2u);
  });
}

// Unlike a list refused at its first entry, the lists here begin with an item that can be placed,
// so there is something to undo.
TEST_F(PageMenuTest, AnAppendThatFailsHalfwayTakesBackWhatItPlaced) {
  start_with_windows({"main"});
  run([&](uvanto::AppHandle& app) {
    ok(app, "new", {{"kind", "submenu"}, {"id", "s"}, {"text", "S"}});
    ok(app, "new", {{"kind", "item"}, {"id", "a"}, {"text", "A"}});
    ok(app, "new", {{"kind", "item"}, {"id", "b"}, {"text", "B"}});
    // The submenu starts with one item, so the undo can be seen to remove what the failed call
    // added and not what was there before.
    ok(app, "append", {{"rid", 1}, {"items", {2}}});
    // The second element of the list is the submenu itself.
    EXPECT_FALSE(call(app, "prepend", {{"rid", 1}, {"items", {3, 1, 2}}}).ok);
    // Item 3 was placed before the submenu's own id stopped the call, and it must be gone again.
    // Item 2, which also stood in the refused list, is still there once.
    EXPECT_EQ(ok(app, "items", {{"rid", 1}}), (Json{element(2, "a", "item")}));
    EXPECT_FALSE(call(app, "append", {{"rid", 1}, {"items", {3, 1}}}).ok);
    // The same from the other end: with `append` the item to take back sits behind the existing
    // one, not in front of it.
    EXPECT_EQ(ok(app, "items", {{"rid", 1}}), (Json{element(2, "a", "item")}));
  });
}

TEST_F(PageMenuTest, ElementsLiveInTheCallersTableAndItsIdsNameThemAgain) {
  start_with_windows({"main", "window-0"});
  run([&](uvanto::AppHandle& app) {
    ok(app, "new", {{"kind", "menu"}, {"id", "m"}});
    // Id 1 has just been given out, but in main's table. The same number from another window finds
    // nothing.
    auto other = call(app, "items", {{"rid", 1}}, "window-0");
    EXPECT_FALSE(other.ok);
    EXPECT_EQ(std::get<Json>(other.value), "resource id 1 is invalid");
    // A menu from create_default: its submenu gets an id in the caller's table once, then the same.
    auto made = ok(app, "create_default", Json::object());
    EXPECT_EQ(made["kind"], "menu");
    // The first listing must enter the submenu in the table to give it an id, and the second must
    // find that entry again. If each listing made a new one, the two answers would differ and the
    // table would grow with each read.
    auto first = ok(app, "items", {{"rid", made["rid"]}});
    auto again = ok(app, "items", {{"rid", made["rid"]}});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first, again);
    EXPECT_EQ(first[0]["kind"], "submenu");
    // The id handed out by `items` works like one from `new`: it can be read and listed in turn.
    EXPECT_EQ(ok(app, "text", {{"rid", first[0]["rid"]}}), "Tavolix");
    auto inner = ok(app, "items", {{"rid", first[0]["rid"]}});
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0]["kind"], "predefined");
  });
}

// Every answer that names an element the page has no id for yet needs an entry: with the window's
// table full it is refused with the table's error, and a refused remove_at leaves the item in place.
TEST_F(PageMenuTest, AFullTableRefusesNewElementsAndKeepsTheMenuAsItWas) {
  start_with_windows({"main"});
  run([&](uvanto::AppHandle& app) {
    // Creating the default menu gives an id to the menu alone. Its submenu has none yet, which is
    // what makes the later calls need a free entry.
    const Json menu = ok(app, "create_default", Json::object());
    auto table = app.resources("main");
    platform_test::fill_table(*table);
    const Json full = "the window holds too many resources (at most 100000): close those it no longer needs";
    // The menu holds one submenu. Listing it or removing it would have to name it, so both need an
    // entry and are refused. Position 1 is past the end, names no element, and is answered with
    // null even though the table is full.
    play(app, {
        {"new", {{"kind", "item"}, {"id", "late"}, {"text", "Tarde"}}, false, full},
        {"items", {{"rid", menu["rid"]}}, false, full},
        {"remove_at", {{"rid", menu["rid"]}, {"position", 0}}, false, full},
        {"remove_at", {{"rid", menu["rid"]}, {"position", 1}}, true, nullptr},
    });
    EXPECT_EQ(table->size(), uvanto::kMaxResourcesPerTable);

    // The menu took id 1, so id 2 is one of the entries that only fill the table. Closing it frees
    // exactly the one place the submenu needs.
    ASSERT_EQ(table->close(2), std::nullopt);
    auto items = ok(app, "items", {{"rid", menu["rid"]}});
    // Had the refused `remove_at` taken the submenu out before failing, this list would be empty.
    ASSERT_EQ(items.size(), 1u) << "the submenu is still in the menu";
    EXPECT_EQ(items[0]["kind"], "submenu");
  });
}

TEST_F(PageMenuTest, AWindowMenuIsShownAndShownAnewWhenThePageChangesIt) {
  start_with_windows({"main", "window-0"});
  run([&](uvanto::AppHandle& app) {
    ok(app, "new", {{"kind", "menu"}, {"id", "bar"}});
    ok(app, "new", {{"kind", "submenu"}, {"id", "file"}, {"text", "Ficheiro"}});
    ok(app, "new", {{"kind", "item"}, {"id", "print"}, {"text", "Imprimir"}});
    ok(app, "append", {{"rid", 2}, {"items", {3}}});
    ok(app, "append", {{"rid", 1}, {"items", {2}}});
    // The answer is the menu the window had before, and null because it had none.
    EXPECT_EQ(ok(app, "set_as_window_menu", {{"rid", 1}, {"label", "window-0"}}), nullptr);
    // The pointer is kept and read again after the text change below, to see what the window shows
    // by then.
    const auto* window = runtime().window("window-0");
    ASSERT_TRUE(window->menu.has_value());
    EXPECT_EQ(window->menu->id(), "bar");
    EXPECT_FALSE(runtime().window("main")->menu.has_value());

    // Remembers how many backend calls there were, so that the attach from `set_as_window_menu`
    // above is not counted below.
    const std::size_t mark = runtime().calls().size();
    // The item sits two levels down, in a submenu of the shown menu, so the service must find the
    // menu that holds it to know what to show again.
    ok(app, "set_text", {{"rid", 3}, {"text", "Imprimir talão"}});
    // An item in no shown menu changes nothing on the screen.
    ok(app, "new", {{"kind", "item"}, {"id", "loose"}, {"text", "Solto"}});
    ok(app, "set_text", {{"rid", 4}, {"text", "Ainda solto"}});
    std::vector<std::string> since(runtime().calls().begin() + static_cast<std::ptrdiff_t>(mark), runtime().calls().end());
    // Exactly one attach, for the one window that shows the menu. The change to the loose item
    // adds none.
    EXPECT_THAT(platform_test::filter(since, "menu-attach"), ElementsAre("menu-attach window-0"));
    // The first entry of the bar is the submenu, and its first entry is the item: the menu shown
    // anew carries the new text.
    EXPECT_EQ(window->menu->items()[0].items()[0].text(), "Imprimir talão");

    // The previous menu comes back as the answer of the next set_as_window_menu.
    ok(app, "new", {{"kind", "menu"}, {"id", "other"}});
    // The previous menu is named by the id the page already has, 1, not by a new entry. The new
    // menu is 5 because the loose item took 4.
    EXPECT_EQ(ok(app, "set_as_window_menu", {{"rid", 5}, {"label", "window-0"}}), element(1, "bar", "menu"));
    // Without a label: the calling page's window.
    EXPECT_EQ(ok(app, "set_as_window_menu", {{"rid", 1}}), nullptr);
    // The same menu object may be set again after it was replaced, this time on the caller's own
    // window.
    EXPECT_EQ(runtime().window("main")->menu->id(), "bar");
  });
}

TEST_F(PageMenuTest, TheAppMenuGoesToEveryWindowWithoutAMenuOfItsOwn) {
  start_with_windows({"main", "window-0", "window-1"});
  run([&](uvanto::AppHandle& app) {
    ok(app, "new", {{"kind", "menu"}, {"id", "own"}});
    // Has to come before the application menu is set, so that the window already has its own menu
    // when the other is handed out.
    ok(app, "set_as_window_menu", {{"rid", 1}, {"label", "window-1"}});
    ok(app, "new", {{"kind", "menu"}, {"id", "app"}});
    // Null, because there was no application menu before; the menu of `window-1` is not reported
    // as the previous one.
    EXPECT_EQ(ok(app, "set_as_app_menu", {{"rid", 2}}), nullptr);
    EXPECT_EQ(runtime().window("main")->menu->id(), "app");
    EXPECT_EQ(runtime().window("window-0")->menu->id(), "app");
    EXPECT_EQ(runtime().window("window-1")->menu->id(), "own");
    ok(app, "new", {{"kind", "menu"}, {"id", "app-2"}});
    // As with window menus, the replaced application menu comes back under the id it already had.
    EXPECT_EQ(ok(app, "set_as_app_menu", {{"rid", 3}}), element(2, "app", "menu"));
  });
}

TEST_F(PageMenuTest, PopupOpensOverTheNamedWindowAtAPointOrThePointer) {
  start_with_windows({"main", "window-0"});
  run([&](uvanto::AppHandle& app) {
    ok(app, "new", {{"kind", "menu"}, {"id", "context"}});
    // Without a label the menu opens over the caller's window, here `main`. The point mixes a
    // fraction and a whole number, and both must be read as logical pixels.
    ok(app, "popup", {{"rid", 1}, {"at", {{"x", 10.5}, {"y", 20}}}});
    ok(app, "popup", {{"rid", 1}, {"label", "window-0"}});
    const auto& here = runtime().window("main")->popups;
    // One pop-up in each window: the label of the second call must not also open it over the
    // caller.
    ASSERT_EQ(here.size(), 1u);
    EXPECT_EQ(here[0].menu.id(), "context");
    EXPECT_EQ(here[0].at, (uvanto::LogicalPosition{10.5, 20}));
    const auto& there = runtime().window("window-0")->popups;
    ASSERT_EQ(there.size(), 1u);
    // A missing `at` is passed on as no position rather than as 0, 0, so the backend can tell the
    // pointer from the window's corner.
    EXPECT_FALSE(there[0].at.has_value());
    auto nowhere = call(app, "popup", {{"rid", 1}, {"label", "window-9"}});
    EXPECT_EQ(std::get<Json>(nowhere.value), "window not found: window-9");
  });
}

TEST_F(PageMenuTest, ChosenItemsReachEveryApplicationWideHandlerByIdAndCheckItemsTurnOver) {
  start_with_windows({"main"});
  // These stand outside the `run` call because the handlers keep references to them and the
  // comparison at the end reads them after it returns.
  std::vector<std::string> first;
  std::vector<std::string> second;
  run([&](uvanto::AppHandle& app) {
    // Two handlers are added to show that the second does not replace the first.
    app.on_menu_event([&](uvanto::AppHandle&, const uvanto::MenuEvent& event) { first.push_back(event.id); });
    app.on_menu_event([&](uvanto::AppHandle&, const uvanto::MenuEvent& event) { second.push_back(event.id); });
    ok(app, "new", {{"kind", "menu"}, {"id", "bar"}});
    ok(app, "new", {{"kind", "check"}, {"id", "mute"}, {"text", "Silêncio"}});
    ok(app, "new", {{"kind", "item"}, {"id", "print"}, {"text", "Imprimir"}});
    ok(app, "append", {{"rid", 1}, {"items", {2, 3}}});
    ok(app, "set_as_window_menu", {{"rid", 1}});
    // Items 0 and 1 are the check item and the plain one, in the order of the append. The
    // backend's `choose_menu_item` stands in for a user's click.
    auto items = runtime().window("main")->menu->items();
    runtime().choose_menu_item(items[0]);
    runtime().choose_menu_item(items[1]);
    // The item was made without `checked` and starts unchecked, so one choice turns it on.
    // Choosing the plain item in between does not touch it, and the second choice turns it off
    // again.
    EXPECT_EQ(ok(app, "is_checked", {{"rid", 2}}), true);
    runtime().choose_menu_item(items[0]);
    EXPECT_EQ(ok(app, "is_checked", {{"rid", 2}}), false);
  });
  // One entry per choice, in the order of the choices, named by the item's own id and not by its
  // resource id.
  EXPECT_THAT(first, ElementsAre("mute", "print", "mute"));
  EXPECT_EQ(first, second);
}

TEST_F(PageMenuTest, NestingStopsAtTheLimitTopDownOrBottomUpAndCyclesAreRefused) {
  start_with_windows({"main"});
  run([&](uvanto::AppHandle& app) {
    // Built from the constant, so a changed limit needs no change in this test.
    const std::string limit =
        "menus nest at most " + std::to_string(uvanto::kMaxMenuDepth) + " levels deep";
    // Top down from a menu: each new submenu goes into the last one placed.
    ok(app, "new", {{"kind", "menu"}, {"id", "top"}});
    int placed = 0;
    // Id 1 is the menu just made, the first element in the table.
    int last = 1;
    std::string first_error;
    // The bound ends the loop even if no limit were kept; `placed` would then be 10000 and the
    // check below would fail.
    for (int i = 0; i < 10000; ++i) {
      int rid = ok(app, "new", {{"kind", "submenu"}, {"text", "s"}})["rid"].get<int>();
      auto answer = call(app, "append", {{"rid", last}, {"items", {rid}}});
      if (!answer.ok) {
        first_error = std::get<Json>(answer.value).get<std::string>();
        break;
      }
      last = rid;
      ++placed;
    }
    // The limit counts the submenus below the menu, not the menu itself: with a limit of 8, the
    // menu takes a chain of 8 and refuses the ninth.
    EXPECT_EQ(placed, static_cast<int>(uvanto::kMaxMenuDepth));
    EXPECT_EQ(first_error, limit);

    // Bottom up: each chain so far goes into a new submenu; 10,000 tries, every one past the limit
    // refused, none crashing.
    int chain = ok(app, "new", {{"kind", "submenu"}, {"text", "leaf"}})["rid"].get<int>();
    int refused = 0;
    for (int i = 0; i < 10000; ++i) {
      int rid = ok(app, "new", {{"kind", "submenu"}, {"text", "s"}})["rid"].get<int>();
      // The reverse of the first loop: the new submenu is empty, and the depth is in what it is
      // given. Looking only at how deep the receiver lies would let this through, so the height of
      // the added part must count too.
      auto answer = call(app, "append", {{"rid", rid}, {"items", {chain}}});
      if (answer.ok) {
        // Only an accepted submenu becomes the new top. After a refusal the same chain is tried
        // again with a fresh submenu, so every later try fails in the same way.
        chain = rid;
      } else {
        EXPECT_EQ(std::get<Json>(answer.value), limit);
        ++refused;
      }
    }
    // With a limit of 8, the leaf can be wrapped 8 times and the other 9,992 tries are refused.
    // The refused submenus keep their table entries, but some 10,000 of them stay well under the
    // table's 100,000.
    EXPECT_EQ(refused, 10000 - static_cast<int>(uvanto::kMaxMenuDepth));

    // A cycle through two submenus.
    int a = ok(app, "new", {{"kind", "submenu"}, {"text", "a"}})["rid"].get<int>();
    int b = ok(app, "new", {{"kind", "submenu"}, {"text", "b"}})["rid"].get<int>();
    ok(app, "append", {{"rid", a}, {"items", {b}}});
    // `a` already holds `b`, so placing `a` in `b` would close a ring that a walk through the
    // menus could not leave. The wording differs from the error for a submenu placed directly in
    // itself.
    auto cycle = call(app, "append", {{"rid", b}, {"items", {a}}});
    EXPECT_EQ(std::get<Json>(cycle.value), "a submenu cannot hold a menu that holds it");
  });
}

TEST(AcceleratorTest, ModifiersAndKeysAreReadWithoutRegardToCase) {
  struct Case {
    std::string text;
    unsigned modifiers;
    std::string key;
  };
  using A = uvanto::Accelerator;
  // Modifiers are bits joined with `|`, so their order in the text does not matter. Keys come back
  // in one fixed spelling whatever was typed: `s` as `S`, `f24` as `F24`, `esc` as `Escape`. A key
  // with no modifier is accepted and gives 0.
  for (const auto& c : std::vector<Case>{{"CmdOrCtrl+Q", A::Control, "Q"},
                                         {"commandorcontrol+shift+s", A::Control | A::Shift, "S"},
                                         {"Alt+F4", A::Alt, "F4"},
                                         {"Super+f24", A::Super, "F24"},
                                         {"Option+Meta+esc", A::Alt | A::Super, "Escape"},
                                         {"Ctrl+PageDown", A::Control, "PageDown"},
                                         {"7", 0, "7"}}) {
    SCOPED_TRACE(c.text);
    auto parsed = uvanto::parse_accelerator(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(parsed->key, c.key);
  }
  // F24 is read above, while F0 and F25 lie just outside the range. `Ctrl` has a modifier but no
  // key, `Q+Ctrl` has the key before the modifier, and `AB` is not the name of a key.
  for (const std::string bad : {"", "Ctrl", "Ctrl+F0", "Ctrl+F25", "Q+Ctrl", "Ctrl++", "Ctrl+AB"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(uvanto::parse_accelerator(bad).ok());
  }
}
