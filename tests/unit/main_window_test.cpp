// The main window: page choice, its build settings, close-to-hide with `quitting`, and
// show_main_window on hidden, minimized, foreground and missing windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_lib.hpp"
#include "platform_test_support.hpp"
#include "uvanto/text.hpp"

using platform_test::PlatformTest;
using testing::ElementsAre;

// ----------------------------------------------------------------------------------- page choice

struct PageCase {
  // Raw bytes as the package gives them; they need not be valid UTF-8.
  const char* package_name;
  const char* page;
  const char* title;
};

class PageChoiceTest : public testing::TestWithParam<PageCase> {};

// The POS page is chosen when the lower-cased name contains "pos" anywhere, so "Compose" matches
// while "P.O.S" and "PO" do not. Names without it, the empty one included, get the index page.
TEST_P(PageChoiceTest, ThePackageNameLowerCasedChoosesThePage) {
  const PageCase& c = GetParam();
  // The parentheses around the expected page are required: the preprocessor would otherwise split
  // the macro's arguments at the comma inside the braces.
  EXPECT_EQ(app_lib::choose_main_page(c.package_name), (app_lib::MainPage{c.page, c.title})) << c.package_name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, PageChoiceTest,
    testing::Values(PageCase{"Tavolix", "index.html", "Tavolix"},
                    PageCase{"Tavolix POS", "pos.html", "Tavolix POS"},
                    PageCase{"TAVOLIX POS", "pos.html", "Tavolix POS"},
                    PageCase{"Tavolix-POS", "pos.html", "Tavolix POS"},
                    PageCase{"Compose", "pos.html", "Tavolix POS"},  // inside a word counts
                    PageCase{"pOs", "pos.html", "Tavolix POS"},
                    PageCase{"P.O.S", "index.html", "Tavolix"},
                    PageCase{"PO", "index.html", "Tavolix"},
                    PageCase{"", "index.html", "Tavolix"},
                    PageCase{"Tavolix P\xC3\x93S", "index.html", "Tavolix"},       // Ó is not o
                    PageCase{"\xC3\x80POS \xC3\x89LITE", "pos.html", "Tavolix POS"},  // non-ASCII around it
                    PageCase{"\xCE\xA3\xCE\x9F\xCE\xA3", "index.html", "Tavolix"},   // Greek capitals
                    PageCase{"POS\xFF\xFE", "pos.html", "Tavolix POS"}));            // not UTF-8 at all

TEST(TextLowerTest, LowerCasingIsFullUnicode) {
  // ASCII, Latin-1 and Greek capitals; a final sigma.
  EXPECT_EQ(uvanto::text::to_lower("Tavolix POS"), "tavolix pos");
  // Two-byte letters are mapped as whole characters: À and É become à and é.
  EXPECT_EQ(uvanto::text::to_lower("\xC3\x80\xC3\x89"), "\xC3\xA0\xC3\xA9");
  // The same capital sigma gives two results: CF 83 at the start of the word and CF 82 at its end.
  // The mapping therefore depends on position and cannot be a plain table lookup per character.
  EXPECT_EQ(uvanto::text::to_lower("\xCE\xA3\xCE\x9F\xCE\xA3"), "\xCF\x83\xCE\xBF\xCF\x82");
  // Invalid UTF-8 is kept, with its ASCII letters lowered.
  EXPECT_EQ(uvanto::text::to_lower(std::string("AB\xFF", 3)), std::string("ab\xFF", 3));
}

// ---------------------------------------------------------------------------- window placement

TEST(WindowStateSettingsTest, OnlyTheLabelMainPasses) {
  EXPECT_TRUE(app_lib::is_main_window("main"));
  // The label is compared whole and with its case, so a prefix, a longer label or an added space
  // is rejected.
  for (const char* label : {"Main", "MAIN", "main ", " main", "mai", "main2", "window-0", ""}) {
    EXPECT_FALSE(app_lib::is_main_window(label)) << '"' << label << '"';
  }
}

TEST(WindowStateSettingsTest, AllSixFlagsTheMainWindowAloneAndTheServiceDefaults) {
  auto settings = app_lib::window_state_settings();
  // 63 is 1+2+4+8+16+32, the six lowest bits all set.
  EXPECT_EQ(settings.flags, 63u);
  // Stops the test when no filter is set, because the next lines call it.
  ASSERT_TRUE(settings.filter);
  EXPECT_TRUE(settings.filter("main"));
  EXPECT_FALSE(settings.filter("window-0"));
  EXPECT_FALSE(settings.map_label);
  EXPECT_TRUE(settings.denylist.empty());
  EXPECT_TRUE(settings.skip_initial_state.empty());
  EXPECT_EQ(settings.file_name, std::nullopt);
}

// ----------------------------------------------------------------------------------------- build

class MainWindowTest : public PlatformTest {
 protected:
  // The quitting flag is global to the process and outlives the fixture, so a value left by
  // another test would change what a close request does.
  void SetUp() override {
    PlatformTest::SetUp();
    app_lib::quitting.store(false);
  }
  // Clears the flag for tests that set it, then lets the base class finish, in the reverse order
  // of SetUp.
  void TearDown() override {
    app_lib::quitting.store(false);
    PlatformTest::TearDown();
  }

  // A running application whose main window is built and watched as setup_desktop does it.
  uvanto::AppHandle with_main_window(const std::string& package_name = "Tavolix") {
    // The application is kept in the fixture because the caller gets just a handle to it.
    app_.emplace(build({}, package_name));
    auto app = app_->handle();
    // The page is chosen from the name stored in the application's context, not from the
    // parameter, so the package name takes the route through the built application.
    auto window = app_lib::build_main_window(app, app_lib::choose_main_page(app.context().package.name));
    // An ASSERT cannot be used in a function that returns a value. The exception ends the test and
    // carries the build error's text.
    if (!window.ok()) throw std::runtime_error(window.error().message);
    uvanto::Window main = window.value();
    // The handler keeps its own copy of the window object, since it runs after this function has
    // returned.
    main.watch_events([main](const uvanto::WindowEvent& e) { app_lib::on_main_window_event(main, e); });
    return app;
  }

  // Returns the recorded calls that end in " main", in their original order, so "hide main" stays
  // and "create window-0" is left out.
  std::vector<std::string> main_calls() {
    std::vector<std::string> out;
    for (const auto& call : runtime().calls()) {
      // The length test comes first because size() is unsigned: subtracting 5 from a shorter call
      // would wrap round to a huge position and make compare throw.
      if (call.size() > 5 && call.compare(call.size() - 5, 5, " main") == 0) out.push_back(call);
    }
    return out;
  }

  std::optional<uvanto::App> app_;
};

TEST_F(MainWindowTest, TheMainWindowIsBuiltWithTheFixedSettings) {
  with_main_window();
  const auto* record = runtime().window("main");
  // The record is a pointer and is dereferenced next, so the test must stop if the window is
  // missing.
  ASSERT_NE(record, nullptr);
  const uvanto::WindowSpec& spec = record->spec;
  EXPECT_EQ(spec.label, "main");
  EXPECT_EQ(spec.url, uvanto::WindowUrl::app("index.html"));
  EXPECT_EQ(spec.title, "Tavolix");
  EXPECT_FALSE(spec.decorations);
  EXPECT_EQ(spec.inner_size, (uvanto::LogicalSize{1280, 800}));
  EXPECT_EQ(spec.min_inner_size, (uvanto::LogicalSize{960, 640}));
  EXPECT_TRUE(spec.resizable);
  EXPECT_TRUE(spec.visible);
  EXPECT_FALSE(spec.position.has_value());
  EXPECT_FALSE(spec.menu.has_value());
  EXPECT_TRUE(record->has_new_window_handler);
}

TEST_F(MainWindowTest, APointOfSaleBuildLoadsThePosPageUnderItsTitle) {
  with_main_window("Tavolix POS");
  EXPECT_EQ(runtime().window("main")->spec.url, uvanto::WindowUrl::app("pos.html"));
  EXPECT_EQ(runtime().window("main")->spec.title, "Tavolix POS");
}

TEST_F(MainWindowTest, ASecondMainWindowCannotBeBuilt) {
  auto app = with_main_window();
  // The label "main" is already taken, so the build returns an error and the first window stays
  // the only live one.
  auto again = app_lib::build_main_window(app, app_lib::choose_main_page("Tavolix"));
  EXPECT_FALSE(again.ok());
  EXPECT_THAT(runtime().live_labels(), ElementsAre("main"));
}

// -------------------------------------------------------------------------------- close-to-hide

TEST_F(MainWindowTest, ACloseRequestHidesTheMainWindowWhileNotQuitting) {
  auto app = with_main_window();
  runtime().fire_close_request("main");
  runtime().fire_close_request("main");  // again while hidden

  // The second request hides again although the window is already hidden: the handler does not
  // look at visibility. No destroy call appears, so the window survives both requests.
  EXPECT_THAT(main_calls(), ElementsAre("create main", "close-request main", "hide main",
                                        "close-request main", "hide main"));
  ASSERT_TRUE(app.find_window("main").has_value());
  EXPECT_FALSE(app.find_window("main")->is_visible().value());
}

TEST_F(MainWindowTest, OtherEventsLeaveTheMainWindowAlone) {
  auto app = with_main_window();
  // The window's watcher receives these events too, so the handler has to pick out close requests
  // and ignore the rest.
  runtime().fire_moved("main", {3, 4});
  runtime().fire_resized("main", {1000, 700});
  EXPECT_TRUE(app.find_window("main")->is_visible().value());
  EXPECT_TRUE(platform_test::filter(runtime().calls(), "hide").empty());
}

TEST_F(MainWindowTest, ACloseRequestWhileQuittingClosesTheMainWindow) {
  auto app = with_main_window();
  // Set after the window and its watcher exist. The handler reads the flag when the event arrives,
  // not when it is registered.
  app_lib::quitting.store(true);
  runtime().fire_close_request("main");
  EXPECT_FALSE(app.find_window("main").has_value());
  EXPECT_TRUE(platform_test::filter(runtime().calls(), "hide").empty());
  EXPECT_THAT(platform_test::filter(runtime().calls(), "destroy"), ElementsAre("destroy main"));
}

// ----------------------------------------------------------------------------- show_main_window

TEST_F(MainWindowTest, ShowMainWindowBringsBackAHiddenWindow) {
  auto app = with_main_window();
  ASSERT_TRUE(uvanto::WindowBuilder(app, "window-0", uvanto::WindowUrl::external("https://tavolix.pt/bar")).build().ok());
  runtime().fire_close_request("main");
  // Three calls are recorded for the main window by now: create, close-request and hide. Comparing
  // from this position on leaves just what show_main_window adds.
  auto before = main_calls().size();

  app_lib::show_main_window(app);
  auto calls = main_calls();
  // The unminimize step is sent even though the window was hidden and not minimized; the steps do
  // not depend on the state found.
  EXPECT_THAT(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
              ElementsAre("show main", "unminimize main", "focus main"));
  auto main = app.find_window("main");
  EXPECT_TRUE(main->is_visible().value());
  EXPECT_TRUE(main->is_focused().value());
}

TEST_F(MainWindowTest, ShowMainWindowRestoresAMinimizedWindowAndBringsItToTheFront) {
  auto app = with_main_window();
  // These window operations return an optional error, so nullopt means the call succeeded.
  ASSERT_TRUE(app.find_window("main")->minimize() == std::nullopt);
  app_lib::show_main_window(app);
  auto main = app.find_window("main");
  EXPECT_FALSE(main->is_minimized().value());
  EXPECT_TRUE(main->is_focused().value());
}

TEST_F(MainWindowTest, ShowMainWindowOnAVisibleForegroundWindowChangesNothing) {
  auto app = with_main_window();
  auto before = main_calls().size();
  app_lib::show_main_window(app);
  auto calls = main_calls();
  // The focus step finds the window in front and does nothing.
  EXPECT_THAT(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
              ElementsAre("show main", "unminimize main"));
}

TEST_F(MainWindowTest, AFailingStepDoesNotStopTheNextOnes) {
  auto app = with_main_window();
  ASSERT_TRUE(uvanto::WindowBuilder(app, "window-0", uvanto::WindowUrl::external("https://tavolix.pt/bar")).build().ok());
  ASSERT_TRUE(app.find_window("main")->minimize() == std::nullopt);
  // Makes the show step fail for the main window. The call is still recorded, which is why "show
  // main" remains in the expected list with the later steps after it.
  runtime().fail_op("main", uvanto::WindowOp::Show, "refused");
  auto before = main_calls().size();
  app_lib::show_main_window(app);
  auto calls = main_calls();
  EXPECT_THAT(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
              ElementsAre("show main", "unminimize main", "focus main"));
}

TEST_F(MainWindowTest, ShowMainWindowWithoutAMainWindowDoesNothing) {
  auto app = with_main_window();
  // With the flag set, the close request below destroys the main window instead of hiding it,
  // which gives the missing window this test needs.
  app_lib::quitting.store(true);
  ASSERT_TRUE(uvanto::WindowBuilder(app, "window-0", uvanto::WindowUrl::external("https://tavolix.pt/bar")).build().ok());
  runtime().fire_close_request("main");
  ASSERT_FALSE(app.find_window("main").has_value());
  // Counts the calls of all windows, not main_calls(), so that a call wrongly sent to window-0
  // would be noticed as well.
  auto before = runtime().calls().size();
  app_lib::show_main_window(app);
  EXPECT_EQ(runtime().calls().size(), before);
  EXPECT_TRUE(runtime().window("window-0")->status.visible);
}
