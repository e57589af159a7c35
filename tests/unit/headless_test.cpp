// The headless backend's own rules, on which every test of the shell's logic relies: the order in
// which its loop runs work, that a forgotten exit cannot hang a test, and that an ended loop takes
// nothing more.
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform_test_support.hpp"

using platform_test::PlatformTest;
using testing::ElementsAre;

// The queue is first in, first out within a step, and the loop empties it before it takes the next
// scripted step.
TEST_F(PlatformTest, PostedWorkRunsInOrderBeforeTheNextScriptedStep) {
  auto app = build().handle();
  std::vector<std::string> order;
  runtime().script([&] {
    order.push_back("step 1");
    app.run_on_loop([&] { order.push_back("inline"); });  // on the loop thread: at once
    runtime().post([&] { order.push_back("posted a"); });
    // Joining inside the step puts the thread's post in the queue before step 1 returns. Without
    // the join, its place after "posted a" and before step 2 would be a race.
    std::thread([&] { runtime().post([&] { order.push_back("posted from a thread"); }); }).join();
  });
  runtime().script([&] {
    order.push_back("step 2");
    app.exit_app(0);
  });
  EXPECT_EQ(owned_.back().run_return(), 0);
  EXPECT_THAT(order, ElementsAre("step 1", "inline", "posted a", "posted from a thread", "step 2"));
}

TEST_F(PlatformTest, ALoopLeftWithNothingToDoEndsInsteadOfHanging) {
  build();
  // Nothing is scripted and exit_app is not called, so only the loop's own starvation check can
  // end this run. Its code shows in the recorded loop-end call as -999.
  EXPECT_EQ(owned_.back().run_return(), uvanto::headless::HeadlessRuntime::kStarvedLoopCode);
  EXPECT_THAT(platform_test::filter(runtime().calls(), "loop-"),
              ElementsAre("loop-start", "loop-starved", "loop-end -999"));
}

TEST_F(PlatformTest, AnEndedLoopTakesNoMoreWork) {
  auto app = build().handle();
  runtime().script([&] { app.exit_app(0); });
  EXPECT_EQ(owned_.back().run_return(), 0);
  // The refusal is told by the return value: false means the work was not taken.
  EXPECT_FALSE(runtime().post([] {}));
}

TEST_F(PlatformTest, WindowsAreRecordedAsBuiltAndOperationsChangeTheirState) {
  auto app = build().handle();
  uvanto::WindowBuilder builder(app, "window-0", uvanto::WindowUrl::external("https://tavolix.pt/bar"));
  builder.title("Bar").inner_size(900, 700).position(100, 80).visible(false);
  auto window = builder.build();
  ASSERT_TRUE(window.ok());
  const auto* record = runtime().window("window-0");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->spec.title, "Bar");
  EXPECT_EQ(record->status.inner_size, (uvanto::PhysicalSize{900, 700}));
  EXPECT_EQ(record->status.outer_position, (uvanto::PhysicalPosition{100, 80}));
  EXPECT_FALSE(record->status.visible);

  // The window was built hidden, so the true from is_visible below can only come from show. These
  // operations return an optional error, and nullopt is success.
  ASSERT_EQ(window->show(), std::nullopt);
  ASSERT_EQ(window->maximize(), std::nullopt);
  ASSERT_EQ(window->set_title("Bar 2"), std::nullopt);
  EXPECT_TRUE(window->is_visible().value());
  EXPECT_TRUE(window->is_maximized().value());
  EXPECT_EQ(window->title().value(), "Bar 2");
  // The window is visible at this point. The refused hide must hand back the text given here and
  // leave the recorded state as it was.
  runtime().fail_op("window-0", uvanto::WindowOp::Hide, "refused");
  auto refused = window->hide();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->message, "refused");
  EXPECT_TRUE(window->is_visible().value());
}
