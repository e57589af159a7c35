// The platform's tray icons on the headless backend: the builder's settings and ids, the image that
// cannot become a system icon, where each handler is registered, the menu test after a click, changes
// from other threads, and the removal of every icon at the start of the exit clean-up.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform_test_support.hpp"
#include "uvanto/tray.hpp"

using platform_test::PlatformTest;
using testing::ElementsAre;
using testing::HasSubstr;
using uvanto::MouseButton;
using uvanto::MouseButtonState;
using uvanto::TrayIconEvent;

namespace {

// The pointer position lies inside the icon's rectangle: 4 to the right of its corner and 10 below
// it.
const uvanto::PhysicalRect kRect{{1896, 0}, {24, 24}};
const uvanto::PhysicalPosition kAt{1900, 10};

// Each test builds an application with start(), queues its steps with runtime().script(), queues
// end_loop() last and then calls run_return(). The setup hook runs inside run_return(), not inside
// start(), so whatever a hook or step captures by reference must live until run_return() is back,
// and results are checked after it.
class TrayIconTest : public PlatformTest {
 protected:
  // A running application with one window; `setup` runs on the loop thread after it is built.
  uvanto::App start(std::function<std::optional<uvanto::Error>(uvanto::AppHandle&)> setup) {
    uvanto::Builder builder;
    // The hook is kept by the builder and runs after start() has returned, so it holds its own
    // copy of setup.
    builder.setup([setup](uvanto::AppHandle& app) -> std::optional<uvanto::Error> {
      auto window = uvanto::WindowBuilder(app, "main", uvanto::WindowUrl::app("index.html")).build();
      // A window that fails to build ends the setup here, before the test's own part runs.
      if (!window.ok()) return window.error();
      return setup(app);
    });
    return build(std::move(builder));
  }

  // Builds a menu whose items follow the order of ids; the id a gets the text "text of a". It
  // needs a handle, so the tests call it from their setup hook.
  uvanto::Menu menu_of(uvanto::AppHandle& app, const std::vector<std::string>& ids) {
    std::vector<uvanto::MenuItem> items;
    for (const auto& id : ids) items.push_back(app.make_menu_item(id, "text of " + id).value());
    return app.make_menu(items).value();
  }

  // Ends the loop after the scripted steps.
  void end_loop(uvanto::App& app) {
    // The step keeps its own copy of the handle, so it does not depend on the app reference when
    // it runs. Queue it after the test's other steps, because the exit request ends the loop.
    runtime().script([handle = app.handle()]() mutable { handle.exit_app(0); });
  }
};

TEST_F(TrayIconTest, TheBuilderHandsItsSettingsToTheSystemAndGeneratesAnIdWhenNoneIsGiven) {
  std::vector<std::string> ids;
  auto app = start([&](uvanto::AppHandle& handle) -> std::optional<uvanto::Error> {
    uvanto::TrayIconBuilder builder;
    builder.icon(platform_test::make_icon()).tooltip("Tip").menu(menu_of(handle, {"a", "b"})).menu_on_left_click(false);
    // Each round builds from a fresh copy, so the shared builder keeps its settings for the next
    // round. Neither copy has an id, which makes the two generated ids comparable.
    for (int n = 0; n < 2; ++n) {
      auto tray = uvanto::TrayIconBuilder(builder).build(handle);
      if (!tray.ok()) return tray.error();
      ids.push_back(tray->id());
    }
    // Sets nothing but the id, so that the defaults can be read from its record below.
    auto named = uvanto::TrayIconBuilder("mine").build(handle);
    if (!named.ok()) return named.error();
    ids.push_back(named->id());
    return std::nullopt;
  });
  end_loop(app);
  ASSERT_EQ(app.run_return(), 0);

  // A setup that stopped early would leave fewer ids, and the indexing below would run past the
  // end.
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_FALSE(ids[0].empty());
  EXPECT_NE(ids[0], ids[1]) << "each generated id is new";
  EXPECT_EQ(ids[2], "mine");
  // The record outlives the icon: the exit clean-up has already removed the icon by now, yet its
  // settings can still be read.
  const auto* record = runtime().tray(ids[0]);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->spec.tooltip, "Tip");
  ASSERT_TRUE(record->spec.icon.present());
  EXPECT_TRUE(record->spec.icon.is_owned());
  EXPECT_EQ(record->spec.icon.width(), 32u);
  // 32 x 32 pixels at 4 bytes each make 4096 bytes.
  EXPECT_EQ(record->spec.icon.rgba().size(), 4096u);
  ASSERT_TRUE(record->spec.menu.has_value());
  ASSERT_EQ(record->spec.menu->items().size(), 2u);
  EXPECT_EQ(record->spec.menu->items()[0].id(), "a");
  // The left switch was turned off and the right one left alone, so this pair shows that the two
  // are independent.
  EXPECT_FALSE(record->spec.menu_on_left_click);
  EXPECT_TRUE(record->spec.menu_on_right_click);
  // The defaults: no image, no tooltip, no menu, both menu switches on.
  const auto* plain = runtime().tray("mine");
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->spec.icon.present());
  EXPECT_FALSE(plain->spec.tooltip.has_value());
  EXPECT_FALSE(plain->spec.menu.has_value());
  EXPECT_TRUE(plain->spec.menu_on_left_click);
  EXPECT_TRUE(plain->spec.menu_on_right_click);
}

// A generated id never takes one that native code gave an icon, even in the generator's own form.
TEST_F(TrayIconTest, AGeneratedIdSkipsTheIdsGivenByName) {
  std::vector<std::string> ids;
  auto app = start([&](uvanto::AppHandle& handle) -> std::optional<uvanto::Error> {
    // The unnamed builder comes last on purpose: both ids in the generator's form are taken by
    // then, so the generator has to step past them.
    for (auto builder : {uvanto::TrayIconBuilder("uvanto-tray-0"), uvanto::TrayIconBuilder("uvanto-tray-1"),
                         uvanto::TrayIconBuilder()}) {
      auto tray = builder.build(handle);
      // A refusal is stored as text in place of the id, so the list still gets three entries and a
      // failed check prints the reason.
      ids.push_back(tray.ok() ? tray->id() : "refused: " + tray.error().message);
    }
    return std::nullopt;
  });
  end_loop(app);
  ASSERT_EQ(app.run_return(), 0);
  ASSERT_EQ(ids.size(), 3u);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(ids[2].rfind("uvanto-tray-", 0), 0u) << ids[2];
  EXPECT_NE(ids[2], ids[0]);
  EXPECT_NE(ids[2], ids[1]);
  // tray_ids() lists the icons still present, while tray() also finds the records of removed ones;
  // that is why the list is empty and the lookups below succeed.
  EXPECT_EQ(runtime().tray_ids().size(), 0u) << "all removed by the exit clean-up";
  for (const auto& id : ids) EXPECT_NE(runtime().tray(id), nullptr) << id;
}

TEST_F(TrayIconTest, AnImageThatCannotBecomeASystemIconIsDroppedWithoutAnError) {
  struct Case {
    const char* what;
    std::size_t bytes;
    std::uint32_t width;
    std::uint32_t height;
  };
  // Each row breaks one rule. 4095 bytes leave 3 over after 1023 whole pixels; 32 * 31 * 4 = 3968
  // bytes are whole pixels, but 992 of them where 1024 are needed; and 0 bytes do agree with 0 x
  // 32, so there the zero width alone has to refuse the image.
  const Case cases[] = {{"bytes not a multiple of 4", 4095, 32, 32},
                        {"pixels not width x height", 32 * 31 * 4, 32, 32},
                        {"no width", 0, 0, 32}};
  for (const auto& c : cases) {
    uvanto::TrayIconBuilder builder;
    builder.icon(uvanto::Image::owned(std::vector<std::uint8_t>(c.bytes, 0x10), c.width, c.height));
    EXPECT_FALSE(builder.image().present()) << c.what;
  }
  // A later good image takes its place; the builder copies it.
  uvanto::Image borrowed_source = platform_test::make_icon();
  // A borrowed image points at the bytes of borrowed_source, which therefore has to stay alive
  // while this one is in use.
  uvanto::Image borrowed = uvanto::Image::borrowed(borrowed_source.rgba(), 32, 32);
  uvanto::TrayIconBuilder builder;
  builder.icon(borrowed);
  ASSERT_TRUE(builder.image().present());
  EXPECT_TRUE(builder.image().is_owned());
  // A different address for the pixels shows that the builder holds its own bytes and no longer
  // depends on the borrowed ones.
  EXPECT_NE(builder.image().rgba().data(), borrowed.rgba().data());

  // Built with the bad image, the icon exists, without one.
  auto app = start([](uvanto::AppHandle& handle) -> std::optional<uvanto::Error> {
    auto tray = uvanto::TrayIconBuilder("bad")
                    .icon(uvanto::Image::owned(std::vector<std::uint8_t>(4095, 0), 32, 32))
                    .build(handle);
    // The optional is spelled out so that both arms of the conditional have one type; nullopt
    // converts to it.
    return tray.ok() ? std::nullopt : std::optional<uvanto::Error>(tray.error());
  });
  end_loop(app);
  ASSERT_EQ(app.run_return(), 0);
  // The icon has to exist before its image is looked at: a dropped image must not turn into a
  // refused build.
  ASSERT_NE(runtime().tray("bad"), nullptr);
  EXPECT_FALSE(runtime().tray("bad")->spec.icon.present());
}

TEST_F(TrayIconTest, RefusedBuildsGiveAnErrorAndRegisterNothing) {
  std::vector<std::string> errors;
  std::vector<std::string> menu_events;
  auto app = start([&](uvanto::AppHandle& handle) -> std::optional<uvanto::Error> {
    // Turns each outcome into one line, so that the order and the wording of all five builds can
    // be compared at once.
    auto record = [&](const uvanto::Result<uvanto::TrayIcon>& result) {
      errors.push_back(result.ok() ? "built " + result->id() : result.error().message);
    };
    // Gives every attempt the same menu handler. If a refused build left its handler registered,
    // the single menu choice made later would be heard more than once.
    auto with_handler = [&](uvanto::TrayIconBuilder builder) {
      return builder.on_menu_event(
          [&](uvanto::AppHandle&, const uvanto::MenuEvent& e) { menu_events.push_back(e.id); });
    };
    record(with_handler(uvanto::TrayIconBuilder("one")).build(handle));
    record(with_handler(uvanto::TrayIconBuilder("one")).build(handle));
    record(with_handler(uvanto::TrayIconBuilder("")).build(handle));
    // Arms one failure for the next icon that reaches the backend, which is "two".
    runtime().fail_next_tray("the notification area refused the icon");
    record(with_handler(uvanto::TrayIconBuilder("two")).build(handle));
    // Only on the loop thread.
    std::thread other([&] { record(with_handler(uvanto::TrayIconBuilder("three")).build(handle)); });
    // The join comes before the setup returns, so errors is not touched by two threads at once. It
    // also means the loop thread is blocked here: the build on the other thread has to be refused
    // straight away and not wait for the loop.
    other.join();
    return std::nullopt;
  });
  // Runs after the setup, when the accepted and the refused builds are all over. The item belongs
  // to no tray menu; handlers added through a tray builder hear it anyway.
  runtime().script([&] { runtime().choose_menu_item(app.handle().make_menu_item("x", "x").value()); });
  end_loop(app);
  ASSERT_EQ(app.run_return(), 0);

  EXPECT_THAT(errors, ElementsAre("built one", "a tray icon with the id `one` already exists",
                                  "a tray icon's id must not be empty", "the notification area refused the icon",
                                  "tray icons are built on the event-loop thread"));
  // The backend saw two attempts only. The duplicate id, the empty id and the wrong thread were
  // refused before it was asked, so they leave no entry.
  EXPECT_THAT(platform_test::filter(runtime().calls(), "tray-create"),
              ElementsAre("tray-create one", "tray-create-failed two"));
  // Only the icon that was built joined its menu handler.
  EXPECT_THAT(menu_events, ElementsAre("x"));
}

TEST_F(TrayIconTest, TheMenuHandlerHearsEveryMenuAndTheIconHandlerOnlyItsOwnIcon) {
  std::vector<std::string> seen;
  auto app = start([&](uvanto::AppHandle& handle) -> std::optional<uvanto::Error> {
    for (const std::string id : {"first", "second"}) {
      // The handlers capture id by value because the loop variable is gone when they run; seen is
      // captured by reference and outlives the run.
      auto built = uvanto::TrayIconBuilder(id)
                      .on_menu_event([&, id](uvanto::AppHandle&, const uvanto::MenuEvent& e) {
                        seen.push_back(id + " menu " + e.id);
                      })
                      .on_tray_icon_event([&, id](const uvanto::TrayIcon& tray, const TrayIconEvent& e) {
                        seen.push_back(id + " icon " + e.id() + " via " + tray.id());
                      })
                      .build(handle);
      if (!built.ok()) return built.error();
    }
    return std::nullopt;
  });
  // One menu choice reaches both menu handlers, in the order the icons were built. The enter event
  // reaches just the handler of "second", and the move event names an icon that does not exist, so
  // it adds no entry.
  runtime().script([&] {
    auto handle = app.handle();
    // An item of a window's menu, not of either tray menu.
    auto item = handle.make_menu_item("page-item", "Page").value();
    (void)handle.find_window("main")->set_menu(handle.make_menu({item}).value());
    runtime().choose_menu_item(item);
    runtime().fire_tray_event(TrayIconEvent::enter("second", kAt, kRect));
    runtime().fire_tray_event(TrayIconEvent::move("nobody", kAt, kRect));
  });
  end_loop(app);
  ASSERT_EQ(app.run_return(), 0);
  EXPECT_THAT(seen, ElementsAre("first menu page-item", "second menu page-item", "second icon second via second"));
}

TEST_F(TrayIconTest, TheMenuOpensAfterTheEventOnlyOnTheReleaseOfAButtonWhoseSwitchIsOn) {
  struct Case {
    TrayIconEvent event;
    bool left_on;
    bool right_on;
    bool opens;
  };
  auto click = [](MouseButton button, MouseButtonState state) {
    return TrayIconEvent::click("t", button, state, kAt, kRect);
  };
  // The menu opens on a single click's release, and only if that button's own switch is on: a
  // right release with left on and right off opens nothing. The middle button has no switch, and a
  // double click, enter or leave opens nothing even with both switches on.
  const Case cases[] = {
      {click(MouseButton::Right, MouseButtonState::Up), true, true, true},
      {click(MouseButton::Right, MouseButtonState::Up), true, false, false},
      {click(MouseButton::Right, MouseButtonState::Down), true, true, false},
      {click(MouseButton::Left, MouseButtonState::Up), true, true, true},
      {click(MouseButton::Left, MouseButtonState::Up), false, true, false},
      {click(MouseButton::Left, MouseButtonState::Down), true, true, false},
      {click(MouseButton::Middle, MouseButtonState::Up), true, true, false},
      {TrayIconEvent::double_click("t", MouseButton::Right, kAt, kRect), true, true, false},
      {TrayIconEvent::enter("t", kAt, kRect), true, true, false},
      {TrayIconEvent::leave("t", kAt, kRect), true, true, false},
  };
  // The menu has no items; for this decision it counts that a menu is set, not what is in it.
  uvanto::Menu menu(std::make_shared<uvanto::detail::MenuNode>());
  for (const auto& c : cases) {
    uvanto::TraySpec spec;
    spec.menu = menu;
    spec.menu_on_left_click = c.left_on;
    spec.menu_on_right_click = c.right_on;
    // An event may come without a button; the failure message then prints the number of Left.
    EXPECT_EQ(uvanto::opens_tray_menu(spec, c.event), c.opens)
        << static_cast<int>(c.event.kind()) << " button " << static_cast<int>(c.event.button().value_or(MouseButton::Left))
        << " left " << c.left_on << " right " << c.right_on;
    // The same event is tried again without a menu, so the rows that opened one must now give
    // false.
    spec.menu.reset();
    EXPECT_FALSE(uvanto::opens_tray_menu(spec, c.event)) << "an icon without a menu opens none";
  }

  // On the backend: the handler has run before the menu opens.
  std::vector<std::string> order;
  auto app = start([&](uvanto::AppHandle& handle) -> std::optional<uvanto::Error> {
    auto tray = uvanto::TrayIconBuilder("t")
                    .menu(menu_of(handle, {"a"}))
                    .on_tray_icon_event([&](const uvanto::TrayIcon&, const TrayIconEvent& e) {
                      // Reads the count of opened menus at the moment the handler runs. Had the
                      // menu opened first, the entry for the release would say 1.
                      order.push_back(std::string(e.button_state() == MouseButtonState::Up ? "up" : "down") +
                                      ", menus so far: " + std::to_string(runtime().tray("t")->menu_opened));
                    })
                    .build(handle);
    return tray.ok() ? std::nullopt : std::optional<uvanto::Error>(tray.error());
  });
  // One call delivers both the press and the release, so the handler records two entries.
  runtime().script([&] { runtime().click_tray("t", MouseButton::Right); });
  end_loop(app);
  ASSERT_EQ(app.run_return(), 0);
  // Both entries say 0 and the final count is 1, which places the opening after the handler of the
  // release.
  EXPECT_THAT(order, ElementsAre("down, menus so far: 0", "up, menus so far: 0"));
  EXPECT_EQ(runtime().tray("t")->menu_opened, 1);
}

TEST_F(TrayIconTest, ImageAndTooltipChangeOnTheLoopWhicheverThreadAsks) {
  std::optional<uvanto::TrayIcon> tray;
  auto app = start([&](uvanto::AppHandle& handle) -> std::optional<uvanto::Error> {
    auto built = uvanto::TrayIconBuilder("t").icon(platform_test::make_icon()).tooltip("before").build(handle);
    if (!built.ok()) return built.error();
    // Keeps the handle beyond the setup so that another thread can use it later.
    tray = built.value();
    return std::nullopt;
  });
  std::optional<uvanto::Error> from_thread;
  runtime().script([&] {
    std::thread other([&] {
      from_thread = tray->set_tooltip("after");
      (void)tray->set_icon(uvanto::Image::owned(std::vector<std::uint8_t>(7, 0), 1, 1));
    });
    // The loop thread waits here for the other thread, so a setter that waited for the loop's
    // answer would never return. Both setters therefore have to come back before the loop can go
    // on.
    other.join();
  });
  runtime().script([&] {
    // A handle can be made for an id that no icon has; the missing icon shows up as an error when
    // the handle is used.
    EXPECT_EQ(uvanto::TrayIcon(app.handle().core(), "gone").set_tooltip("x")->message, "tray icon not found: gone");
  });
  end_loop(app);
  ASSERT_EQ(app.run_return(), 0);
  EXPECT_EQ(from_thread, std::nullopt);
  // The image of 7 bytes cannot fill its single 4-byte pixel, yet setting it still counts as an
  // update, so there are two entries. The tooltip set before it is kept.
  EXPECT_THAT(platform_test::filter(runtime().calls(), "tray-update"), ElementsAre("tray-update t", "tray-update t"));
  const auto* record = runtime().tray("t");
  EXPECT_EQ(record->spec.tooltip, "after");
  EXPECT_FALSE(record->spec.icon.present()) << "an image that cannot convert leaves the icon without one";
}

TEST(TrayPixelsTest, StatusNotifierPixelsPutAlphaFirstAndKeepRowOrder) {
  // Two pixels in a row, then a second row: straight RGBA in, A R G B out, pixel for pixel.
  const std::vector<std::uint8_t> rgba = {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0x00,
                                          0x01, 0x02, 0x03, 0xFF, 0xF0, 0xE0, 0xD0, 0x80};
  const std::string argb = uvanto::argb32_pixels(uvanto::Image::owned(rgba, 2, 2));
  // The length is given because the second pixel has alpha 0x00, and a plain C string would end
  // there after 4 bytes. That pixel keeps its colour AA BB CC, so the colours are not multiplied
  // by alpha.
  const std::string expected("\x44\x11\x22\x33\x00\xAA\xBB\xCC\xFF\x01\x02\x03\x80\xF0\xE0\xD0", 16);
  EXPECT_EQ(argb, expected);
  EXPECT_EQ(uvanto::argb32_pixels(uvanto::Image()), "");
  // 2 x 2 pixels need 16 bytes; with 15 the result is empty, not a shortened image, just as for an
  // image that is absent.
  EXPECT_EQ(uvanto::argb32_pixels(uvanto::Image::owned(std::vector<std::uint8_t>(15, 1), 2, 2)), "");
}

// ------------------------------------------------------------------------------------- clean-up

TEST_F(TrayIconTest, TheExitCleanUpRemovesEveryIconBeforeItsOtherWorkAndBeforeHidingWindows) {
  std::vector<std::string> journal;
  auto app = start([&](uvanto::AppHandle& handle) -> std::optional<uvanto::Error> {
    // Registered before either icon is built, so the count of 0 shows that icon removal does not
    // depend on the order of registration.
    handle.add_exit_cleanup([&] {
      journal.push_back("cleanup, trays left: " + std::to_string(runtime().tray_ids().size()));
    });
    for (const char* id : {"a", "b"}) {
      auto tray = uvanto::TrayIconBuilder(id).build(handle);
      if (!tray.ok()) return tray.error();
    }
    return std::nullopt;
  });
  end_loop(app);
  ASSERT_EQ(app.run_return(), 0);
  EXPECT_THAT(journal, ElementsAre("cleanup, trays left: 0"));
  auto calls = runtime().calls();
  // Gives the position of the first matching call, or the size of the list if there is none.
  auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  // Shows that the window was hidden at all. The two comparisons below then prove the removals
  // took place too, since a missing call would have the largest position.
  ASSERT_LT(at("hide main"), static_cast<long>(calls.size()));
  EXPECT_LT(at("tray-remove a"), at("tray-remove b"));
  EXPECT_LT(at("tray-remove b"), at("hide main"));
  EXPECT_TRUE(runtime().tray_ids().empty());
}

TEST_F(TrayIconTest, ARefusedRemovalIsReportedOnStandardErrorAndTheCleanUpGoesOn) {
  auto app = start([&](uvanto::AppHandle& handle) -> std::optional<uvanto::Error> {
    handle.add_exit_cleanup([] { std::fputs("other clean-up ran\n", stderr); });
    for (const char* id : {"a", "b"}) {
      auto tray = uvanto::TrayIconBuilder(id).build(handle);
      if (!tray.ok()) return tray.error();
    }
    return std::nullopt;
  });
  // This failure stays in force, unlike the one for building: the removals of both "a" and "b"
  // fail.
  runtime().script([&] { runtime().fail_tray_removal("Shell_NotifyIcon refused"); });
  end_loop(app);
  // Capturing starts just before the run because setup, steps and clean-up all write during it.
  testing::internal::CaptureStderr();
  EXPECT_EQ(app.run_return(), 0);
  std::string err = testing::internal::GetCapturedStderr();
  // The text is compared whole: one line per icon without the backend's reason, then the other
  // clean-up, which the failures did not stop.
  EXPECT_EQ(err, "Error removing system tray icon\nError removing system tray icon\nother clean-up ran\n");
  EXPECT_THAT(platform_test::filter(runtime().calls(), "tray-remove"),
              ElementsAre("tray-remove-failed a", "tray-remove-failed b"));
  EXPECT_FALSE(runtime().window("main")->status.visible) << "the windows are hidden all the same";
}

TEST_F(TrayIconTest, TheCleanUpOfAnExitThatCannotReachTheLoopRemovesTheIconsToo) {
  auto app = start([&](uvanto::AppHandle& handle) -> std::optional<uvanto::Error> {
    auto tray = uvanto::TrayIconBuilder("t").build(handle);
    return tray.ok() ? std::nullopt : std::optional<uvanto::Error>(tray.error());
  });
  runtime().script([&] {
    // The refused removal is what makes the attempt visible: it prints a line that the parent
    // process of the death test can read.
    runtime().fail_tray_removal("refused");
    // With posts refused, exit_app() cannot hand the exit to the loop, so it has to do the
    // clean-up and end the process with code 4 itself.
    runtime().refuse_posts();
    app.handle().exit_app(4);
    // Reached only if exit_app() returns; the extra line would then break the match below, which
    // is anchored at both ends.
    std::fputs("still running\n", stderr);
  });
  // The run takes place in a child process, so its call log cannot be read here; the exit code and
  // standard error are the evidence.
  EXPECT_EXIT(app.run_return(), testing::ExitedWithCode(4), "^Error removing system tray icon\n$");
}

}  // namespace
