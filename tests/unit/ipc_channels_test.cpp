// Channels: the argument a page passes, the size limits between a message written into the page and
// one held for the page to fetch, the fetch's answers, the end of a channel with its page, and
// senders on other threads.
#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ipc/channels.hpp"
#include "platform_test_support.hpp"
#include "uvanto/channel.hpp"

using platform_test::PageWindowsTest;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The helpers play the page's part against the app core: `channel` makes the channel a call would
// pass, `fetch` asks for held data, and `evaluated` shows the scripts a window was given. A test
// therefore sends, reads the script to see which way the message went, and takes the data id for
// the fetch from that script.
class ChannelsTest : public PageWindowsTest {
 protected:
  uvanto::AppHandle start() { return start_with_windows({"main", "window-0"}); }

  // The channel a page of `window` passed as "__CHANNEL__:<id>" in a call.
  static uvanto::Channel channel(uvanto::AppHandle& app, const std::string& window, std::uint32_t id) {
    // The invocation supplies the window the channel is bound to. It is a local, gone by the time
    // a test sends, so the channel must hold by itself what it needs. Its responder may discard
    // answers because the result comes back from `from_argument` directly.
    uvanto::Invocation call{"download", nlohmann::json::object(), window, window, uvanto::Responder([](auto) {})};
    auto made = uvanto::Channel::from_argument(app, call, "__CHANNEL__:" + std::to_string(id));
    // A throw, because the ASSERT macros return without a value and so cannot be used in a
    // function that returns one.
    if (!made.ok()) throw std::runtime_error(made.error().message);
    return made.value();
  }

  // The channel-fetch operation as a page of `window` calls it.
  static uvanto::InvokeResponse fetch(uvanto::AppHandle& app, const std::string& window, const Headers& headers) {
    // The responder writes into this local by reference, so the answer has to arrive before
    // `channel_fetch` returns. One that came later would write to a dead object.
    std::optional<uvanto::InvokeResponse> answer;
    app.core()->pages().channel_fetch(window, headers, uvanto::Responder([&](uvanto::InvokeResponse r) { answer = std::move(r); }));
    if (!answer) throw std::runtime_error("the fetch was not answered");
    return std::move(*answer);
  }

  // An error travels as a JSON string. "(ok)" stands in for a success, so that a comparison with
  // an error text fails readably instead of throwing on a value of another type.
  static std::string error_text(const uvanto::InvokeResponse& answer) {
    return answer.ok ? "(ok)" : std::get<nlohmann::json>(answer.value).get<std::string>();
  }

  // The data id of a held message's script, or nothing for a message written into the page.
  static std::optional<std::string> held_id(const std::string& script) {
    // The three numbers are the page's callback id, the message's index in its channel and the
    // data id. For `fetchChannelData(77,1,4);` the result is "4".
    static const std::regex form(R"(^window\.__UVANTO_HOST__\.fetchChannelData\((\d+),(\d+),(\d+)\);$)");
    std::smatch match;
    if (!std::regex_match(script, match, form)) return std::nullopt;
    return match[3].str();
  }

  // This refers to the live list, which grows with each later send. A reference to one of its
  // elements may dangle after the next send.
  const std::vector<std::string>& evaluated(const std::string& label) { return runtime().window(label)->evaluated; }

};

// A JSON string value whose text (quotes included) is `size` bytes long.
nlohmann::json json_of_size(std::size_t size) { return std::string(size - 2, 'a'); }

}  // namespace

// The id is tried at the edge of 32 bits: 4294967295 is 2^32 - 1 and passes, while 4294967296 is
// refused rather than wrapped round to 0. The prefix is case-sensitive, digits must follow it at
// once and nothing may follow them. A bare JSON number is no channel.
TEST_F(ChannelsTest, TheArgumentMustBeTheChannelFormWithA32BitId) {
  start();
  struct Case {
    nlohmann::json argument;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"__CHANNEL__:0", true},
      {"__CHANNEL__:4294967295", true},
      {"__CHANNEL__:4294967296", false},
      {"__CHANNEL__:", false},
      {"__CHANNEL__:-1", false},
      {"__CHANNEL__:12x", false},
      {"__CHANNEL__: 12", false},
      {"__channel__:12", false},
      {12, false},
      {nullptr, false},
  };
  run([&](uvanto::AppHandle& app) {
    uvanto::Invocation call{"download", nlohmann::json::object(), "main", "main", uvanto::Responder([](auto) {})};
    for (const auto& c : cases) {
      auto made = uvanto::Channel::from_argument(app, call, c.argument);
      EXPECT_EQ(made.ok(), c.ok) << c.argument;
      if (!made.ok()) {
        EXPECT_EQ(made.error().message, "expected a channel, \"__CHANNEL__:<callback id>\"");
      }
    }
    // A window that does not exist has no page to send to.
    call.window_label = "window-9";
    // The argument is well formed here, so the refusal can only come from the window label.
    EXPECT_FALSE(uvanto::Channel::from_argument(app, call, "__CHANNEL__:1").ok());
  });
}

TEST_F(ChannelsTest, MessagesBelowTheLimitsAreWrittenIntoThePageAndLargerOnesHeld) {
  start();
  struct Case {
    std::string what;
    uvanto::InvokeBody message;
    bool direct;
  };
  // The limits are exclusive: a message of exactly 8192 bytes of JSON text or 1024 raw bytes is
  // already held. The JSON size counts the quotes, so 8191 bytes are 8189 letters and two quotes.
  const std::vector<Case> cases = {
      {"JSON of 8191 bytes", json_of_size(8191), true},
      {"JSON of 8192 bytes", json_of_size(8192), false},
      {"1023 bytes", std::vector<std::uint8_t>(1023, 7), true},
      {"1024 bytes", std::vector<std::uint8_t>(1024, 7), false},
  };
  run([&](uvanto::AppHandle& app) {
    // One channel serves all four cases, so the index must run from 0 to 3 across written and held
    // messages alike. The page can then put them in order whichever way they came.
    auto to_page = channel(app, "main", 77);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const auto& c = cases[i];
      // The visit picks the `send` for the type the case holds, JSON or bytes.
      auto sent = std::visit([&](const auto& message) { return to_page.send(message); }, c.message);
      ASSERT_EQ(sent, std::nullopt) << c.what;
      ASSERT_EQ(evaluated("main").size(), i + 1) << c.what;
      const std::string& script = evaluated("main").back();
      const std::string index = std::to_string(i);
      if (!c.direct) {
        ASSERT_TRUE(held_id(script).has_value()) << c.what << ": " << script.substr(0, 80);
        // The position equals the length of the object prefix, 23, which pins the call right
        // behind it. The second case expects `fetchChannelData(77,1,` there.
        EXPECT_EQ(script.find("fetchChannelData(77," + index + ","), std::string(
                      "window.__UVANTO_HOST__.").size()) << c.what;
        continue;
      }
      const std::string prefix = "window.__UVANTO_HOST__.runCallback(77,{\"index\":" + index + ",\"message\":";
      ASSERT_EQ(script.substr(0, prefix.size()), prefix) << c.what;
      if (const auto* json = std::get_if<nlohmann::json>(&c.message)) {
        // The JSON text goes into the script unchanged, and `});` closes the object and the call.
        EXPECT_EQ(script.substr(prefix.size()), json->dump() + "});") << c.what;
      } else {
        // Bytes are written as decimal numbers in an array literal, and `.buffer` hands the page
        // an ArrayBuffer instead of the typed array.
        EXPECT_EQ(script.substr(prefix.size(), 16), "new Uint8Array([");
        EXPECT_TRUE(script.ends_with(",7]).buffer});")) << c.what;
      }
    }
    // The second and fourth cases stay held because nothing fetches them here.
    EXPECT_EQ(app.core()->pages().channels()->held("main"), 2u);
  });
}

TEST_F(ChannelsTest, HeldDataIsFetchedOnceByItsOwnWindowWithTheHeaderInAnyCase) {
  start();
  run([&](uvanto::AppHandle& app) {
    auto to_page = channel(app, "main", 5);
    const nlohmann::json big = json_of_size(10000);
    const std::vector<std::uint8_t> bytes(4096, 0xAB);
    ASSERT_EQ(to_page.send(big), std::nullopt);
    ASSERT_EQ(to_page.send(bytes), std::nullopt);
    // The scripts stand in the order of the sends, so the first belongs to the JSON and the second
    // to the bytes.
    auto json_id = held_id(evaluated("main").at(0));
    auto bytes_id = held_id(evaluated("main").at(1));
    ASSERT_TRUE(json_id && bytes_id);

    // Another window's page cannot take it.
    EXPECT_EQ(error_text(fetch(app, "window-0", {{"Uvanto-Channel-Id", *json_id}})), "data not found");

    // The refused attempt from the other window did not use the data up, since its owner still
    // gets it here. Unrelated headers ahead of the id are passed over.
    auto json_answer = fetch(app, "main", {{"Accept", "*/*"}, {"UVANTO-CHANNEL-ID", *json_id}});
    ASSERT_TRUE(json_answer.ok);
    EXPECT_EQ(std::get<nlohmann::json>(json_answer.value), big);
    auto bytes_answer = fetch(app, "main", {{"uvanto-channel-id", *bytes_id}});
    ASSERT_TRUE(bytes_answer.ok);
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes_answer.value), bytes);

    struct Case {
      Headers headers;
      std::string error;
    };
    // An id header with an empty or non-numeric value still counts as present and is answered like
    // an unknown id. The other text is kept for requests without that header.
    const std::vector<Case> cases = {
        {{{"Uvanto-Channel-Id", *json_id}}, "data not found"},  // already fetched
        {{{"Uvanto-Channel-Id", "999"}}, "data not found"},
        {{{"Uvanto-Channel-Id", ""}}, "data not found"},
        {{{"Uvanto-Channel-Id", "x1"}}, "data not found"},
        {{}, "missing channel id header"},
        {{{"Uvanto-Channel", "1"}}, "missing channel id header"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text(fetch(app, "main", c.headers)), c.error);
    EXPECT_EQ(app.core()->pages().channels()->held("main"), 0u);
  });
}

TEST_F(ChannelsTest, ANewDocumentOrAClosedWindowEndsTheChannelAndDropsItsHeldData) {
  start();
  run([&](uvanto::AppHandle& app) {
    auto old_page = channel(app, "main", 1);
    // The second window is the control: it must keep its held message while "main" changes its
    // document.
    auto other_window = channel(app, "window-0", 2);
    ASSERT_EQ(old_page.send(json_of_size(9000)), std::nullopt);
    ASSERT_EQ(other_window.send(std::vector<std::uint8_t>(2000, 1)), std::nullopt);
    // The id is taken before the new document arrives, so that the later fetch asks for data that
    // really was held.
    auto held = held_id(evaluated("main").at(0));
    ASSERT_TRUE(held);

    runtime().fire_page_committed("main");
    EXPECT_EQ(app.core()->pages().channels()->held("main"), 0u);
    EXPECT_EQ(error_text(fetch(app, "main", {{"Uvanto-Channel-Id", *held}})), "data not found");
    // This message is small enough to be written straight into the page, so the refusal comes from
    // the ended channel and not from its size.
    auto late = old_page.send(nlohmann::json("to the old page"));
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->message, "the page that made the channel is gone");
    // The one script is that of the held message; the refused send added none.
    EXPECT_EQ(evaluated("main").size(), 1u);
    // The new page's own channels work.
    EXPECT_EQ(channel(app, "main", 1).send(nlohmann::json(1)), std::nullopt);
    // The new channel reuses callback id 1 in the same window, so a channel is tied to its
    // document and not just to label and id.
    EXPECT_EQ(evaluated("main").size(), 2u);

    EXPECT_EQ(app.core()->pages().channels()->held("window-0"), 1u);
    ASSERT_EQ(app.find_window("window-0")->destroy(), std::nullopt);
    EXPECT_EQ(app.core()->pages().channels()->held("window-0"), 0u);
    EXPECT_TRUE(other_window.send(nlohmann::json(1)).has_value());
    // Not even a window built again under the label gets the old channel's messages.
    ASSERT_TRUE(uvanto::WindowBuilder(app, "window-0", uvanto::WindowUrl::app("index.html")).build().ok());
    EXPECT_TRUE(other_window.send(nlohmann::json(1)).has_value());
    // The first "window-0" did receive a script for its held message, so an empty list also shows
    // that the rebuilt window is the one looked up.
    EXPECT_THAT(evaluated("window-0"), IsEmpty());
  });
}

TEST_F(ChannelsTest, SendersOnOtherThreadsReachThePageOnTheLoopThreadEachInItsOrder) {
  auto checking = std::make_shared<platform_test::LoopCheckingRuntime>();
  uvanto::Builder builder;
  builder.setup([](uvanto::AppHandle& app) -> std::optional<uvanto::Error> {
    auto window = uvanto::WindowBuilder(app, "main", uvanto::WindowUrl::app("index.html")).build();
    return window.ok() ? std::nullopt : std::optional<uvanto::Error>(window.error());
  });
  uvanto::App app = build_on(checking, std::move(builder));
  auto handle = app.handle();
  checking->wait_for_posts();

  constexpr int kThreads = 4;
  constexpr int kEach = 40;
  std::vector<std::thread> threads;
  std::thread joiner;
  std::atomic<int> failures{0};
  checking->script([&] {
    // Each thread its own channel (callback ids 0 to 3); every tenth message is large and held.
    for (int t = 0; t < kThreads; ++t) {
      // The init-capture makes the channel on the thread that runs this callback, before the new
      // thread starts; each sender then owns its channel.
      threads.emplace_back([&failures, to_page = channel(handle, "main", static_cast<std::uint32_t>(t))] {
        for (int i = 0; i < kEach; ++i) {
          // The messages with i = 9, 19, 29 and 39 are 1500 bytes and so are held, four per
          // thread.
          auto sent = i % 10 == 9 ? to_page.send(std::vector<std::uint8_t>(1500, static_cast<std::uint8_t>(i)))
                                  : to_page.send(nlohmann::json(i));
          if (sent) failures.fetch_add(1);
        }
      });
    }
    // Joining on a thread of its own keeps this callback from blocking while the senders run. The
    // exit is requested after the last send, and `threads` is no longer changed once this thread
    // starts.
    joiner = std::thread([&threads, handle]() mutable {
      for (auto& thread : threads) thread.join();
      handle.exit_app(0);
    });
  });
  EXPECT_EQ(app.run_return(), 0);
  // This thread uses the local `threads`, so it must end before the test returns. The failure
  // count is also final only from here on.
  joiner.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(checking->off_loop.load(), 0);

  // Per channel, the indices 0 to kEach - 1 in order.
  static const std::regex form(R"(^window\.__UVANTO_HOST__\.(?:runCallback\((\d+),\{"index":(\d+)|fetchChannelData\((\d+),(\d+),))");
  std::vector<std::vector<int>> indices(kThreads);
  for (const auto& script : checking->window("main")->evaluated) {
    std::smatch match;
    // A search suffices because the pattern is anchored at the start and ignores the rest. Groups
    // 1 and 2 match a written message, 3 and 4 a held one.
    ASSERT_TRUE(std::regex_search(script, match, form)) << script.substr(0, 80);
    int id = std::stoi(match[1].matched ? match[1].str() : match[3].str());
    int index = std::stoi(match[2].matched ? match[2].str() : match[4].str());
    indices.at(static_cast<std::size_t>(id)).push_back(index);
  }
  for (const auto& list : indices) {
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kEach));
    // Scripts of different channels may interleave, but within one a held message must keep its
    // place, such as index 9 between 8 and 10.
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(list[static_cast<std::size_t>(i)], i);
  }
  // 4 threads times 40 messages, one in ten held, leaves 16, since no page fetched them.
  EXPECT_EQ(app.handle().core()->pages().channels()->held("main"), static_cast<std::size_t>(kThreads * kEach / 10));
}
