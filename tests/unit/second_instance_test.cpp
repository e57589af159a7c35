// A later launch of the client, on the headless backend: the running client's main window comes back
// (shown, restored, focused) and the later launch ends with code 0 before it sets anything up.
#include <unistd.h>

#include <algorithm>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_lib.hpp"
#include "platform_test_support.hpp"

using platform_test::PlatformTest;
using testing::IsEmpty;

namespace {

class SecondInstanceTest : public PlatformTest {
 protected:
  void TearDown() override {
    if (loop_.valid()) {
      owned_.front().handle().exit_app(0);
      loop_.get();
    }
    PlatformTest::TearDown();
  }

  // The client as the program builds it, running its loop on a thread of its own.
  uvanto::AppHandle start_client() {
    testing::internal::CaptureStdout();  // the start line
    auto app = build(app_lib::make_builder());
    runtime().wait_for_posts();
    // Queued before the loop starts, so it runs once the setup hook has returned.
    auto ready = std::make_shared<std::promise<void>>();
    auto running = ready->get_future();
    runtime().post([ready] { ready->set_value(); });
    loop_ = std::async(std::launch::async, [app]() mutable { return app.run_return(); });
    if (running.wait_for(std::chrono::seconds(30)) != std::future_status::ready) throw std::runtime_error("no loop");
    return app.handle();
  }

  int stop_client() {
    owned_.front().handle().exit_app(0);
    int code = loop_.get();
    testing::internal::GetCapturedStdout();
    return code;
  }

  // A later launch of the client, in a child process of this one.
  static void launch_again() {
    EXPECT_EXIT(
        {
          auto later = app_lib::make_builder().build(platform_test::make_context(),
                                                     std::make_shared<uvanto::headless::HeadlessRuntime>());
          std::fprintf(stderr, "the later launch was built: %s\n", later.ok() ? "ok" : later.error().message.c_str());
          std::exit(3);
        },
        testing::ExitedWithCode(0), IsEmpty());
  }

  std::future<int> loop_;
};

}  // namespace

TEST_F(SecondInstanceTest, ALaterLaunchBringsBackTheHiddenOrMinimizedMainWindow) {
  auto app = start_client();
  auto main = app.find_window("main");
  ASSERT_TRUE(main.has_value()) << "the client built its main window";

  // Hidden to the tray (the close command), then brought back by a later launch.
  ASSERT_EQ(main->close(), std::nullopt);
  ASSERT_FALSE(main->is_visible().value());
  launch_again();
  EXPECT_TRUE(main->is_visible().value());
  EXPECT_TRUE(main->is_focused().value());

  // Minimized, then restored by the next one.
  ASSERT_EQ(main->minimize(), std::nullopt);
  ASSERT_TRUE(main->is_minimized().value());
  launch_again();
  EXPECT_FALSE(main->is_minimized().value());
  EXPECT_TRUE(main->is_focused().value());

  EXPECT_EQ(stop_client(), 0);
  // The later launches wrote no line of their own into the log.
  std::string log = platform_test::read_file(profile_dir() / "logs" / "Tavolix.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}
