// The host's call handler on the program's real permission grant, reached the way the backend
// reaches it: a request of the call scheme or a fallback message from a page of a window.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ipc/bridge.hpp"
#include "ipc/call_request.hpp"
#include "platform_test_support.hpp"
#include "tavolix_generated/context.hpp"
#include "tavolix_generated/deployment.hpp"

namespace {

using nlohmann::json;
using platform_test::PlatformTest;
using testing::HasSubstr;
using testing::Not;
using uvanto::ipc::PageAnswer;
using uvanto::ipc::PageRequest;
using Bytes = std::vector<std::uint8_t>;

const std::string kD1 = std::string(tavolix_generated::kWebDomain1);
const std::string kD2 = std::string(tavolix_generated::kWebDomain2);
const std::string kLocal = "tavolix://localhost";

// A service with a fixed set of operations; each writes a journal line and answers as told.
class FakeService : public uvanto::Service {
 public:
  using Answer = std::function<void(const uvanto::Invocation&)>;
  FakeService(std::string name, std::map<std::string, Answer> operations, std::vector<std::string>* journal)
      : name_(std::move(name)), operations_(std::move(operations)), journal_(journal) {}

  std::string name() const override { return name_; }
  // False means the operation is unknown here and leaves the journal and the responder untouched;
  // the page then reads "Command permission_state not found". A known operation writes its journal
  // line before it answers, so a test can tell a service that ran from a call refused earlier.
  bool invoke(uvanto::AppHandle&, uvanto::Invocation& call) override {
    auto found = operations_.find(call.operation);
    if (found == operations_.end()) return false;
    journal_->push_back(name_ + "|" + call.operation + " in " + call.window_label);
    found->second(call);
    return true;
  }

 private:
  std::string name_;
  std::map<std::string, FakeService::Answer> operations_;
  std::vector<std::string>* journal_;
};

// Answers with what it was given, so a test sees that the arguments arrived.
void echo(const uvanto::Invocation& call) {
  // std::get throws if the arguments came as raw bytes, so echo suits only calls with a JSON body,
  // which is what request() and message() send.
  call.respond.ok(json{{"operation", call.operation}, {"args", std::get<json>(call.args)}});
}

class BridgeTest : public PlatformTest {
 protected:
  // The program's own context and three windows: the main window, a station window and a window
  // whose label the grant does not know.
  uvanto::App start() {
    uvanto::Builder builder;
    // This service knows notify but not permission_state, so the cases can tell an operation the
    // service lacks from one the grant refuses.
    builder.plugin(std::make_unique<FakeService>(
        "notification", std::map<std::string, FakeService::Answer>{{"notify", echo}}, &journal_));
    builder.plugin(std::make_unique<FakeService>(
        "updater",
        std::map<std::string, FakeService::Answer>{
            {"check", [](const uvanto::Invocation& call) { call.respond.error(json{{"reason", "network down"}}); }},
            {"download", [](const uvanto::Invocation& call) { call.respond.ok_bytes({0, 1, 254, 255}); }}},
        &journal_));
    builder.setup([](uvanto::AppHandle& app) -> std::optional<uvanto::Error> {
      for (const char* label : {"main", "window-3", "preview"}) {
        auto window = uvanto::WindowBuilder(app, label, uvanto::WindowUrl::app("index.html")).build();
        if (!window.ok()) return window.error();
      }
      return std::nullopt;
    });
    return build_on(std::make_shared<uvanto::headless::HeadlessRuntime>(), std::move(builder),
                    std::make_shared<uvanto::AppContext>(
                        tavolix_generated::build_app_context(tavolix_generated::embedded_pages())));
  }

  // Runs `step` on the loop thread once the windows are there, then ends the loop.
  void on_loop(uvanto::App& app, std::function<void(uvanto::detail::AppCore&)> step) {
    // The script holds app by reference, which works because run_return below blocks until the
    // loop ends. A failed ASSERT inside step returns from that lambda alone, so exit_app still
    // runs and the loop does not wait for more.
    runtime().script([&app, step] {
      step(*app.handle().core());
      app.handle().exit_app(0);
    });
    ASSERT_EQ(app.run_return(), 0);
  }

  static PageRequest request(const std::string& command, const std::string& origin, const std::string& key) {
    PageRequest r;
    r.method = "POST";
    r.uri = "ipc://localhost/";
    for (char c : command) {
      // encodeURIComponent's escapes of the characters that host-operation names hold.
      if (c == ':') r.uri += "%3A";
      else if (c == '|') r.uri += "%7C";
      else r.uri += c;
    }
    // The two callback ids differ so that an answer can be traced to the success or the failure
    // side. message() uses the same pair, and the fallback test expects 11 for ok and 12 for an
    // error.
    r.headers = {{"Content-Type", "application/json"},
                 {"Uvanto-Invoke-Key", key},
                 {"Origin", origin},
                 {"Uvanto-Callback", "11"},
                 {"Uvanto-Error", "12"}};
    const std::string body = R"({"x":1})";
    r.body.assign(body.begin(), body.end());
    return r;
  }

  // The same call as request() builds, with the same ids and the same payload {"x":1}, but as one
  // JSON text with the key as a member instead of a header. This lets one table of cases serve
  // both transports.
  static std::string message(const std::string& command, const std::string& key) {
    return json{{"cmd", command},
                {"callback", 11},
                {"error", 12},
                {"payload", {{"x", 1}}},
                {"options", {{"customProtocolIpcBlocked", true}}},
                {"invokeKey", key}}
        .dump();
  }

  std::vector<std::string> journal_;
};

// Names are compared with exact case and the first match wins. A missing header gives nullopt,
// which is unequal to any expected text and so fails the check.
std::optional<std::string> header_of(const PageAnswer& answer, std::string_view name) {
  for (const auto& [key, value] : answer.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

struct Admission {
  std::string window;
  std::string origin;
  std::string command;
  bool ok;
  // The expected result, or the expected error value when ok is false. Which alternative it holds
  // also picks the expected form: by the call scheme, Bytes means an octet stream and json a JSON
  // body.
  uvanto::InvokeBody value;
  std::optional<std::string> reached;  // the journal line of the service that ran, if one did
};

// The error texts show how far a call came: "not allowed by ACL" stops at the grant, "plugin
// process not found" at the search for the service, "Command permission_state not found" at the
// service's own operations, while {"reason":"network down"} is a value the service itself gave.
// Both transports run each row, so a row may hold only what is the same for both.
std::vector<Admission> admission_cases() {
  return {
      // A remote page in the main window: "hide" has no grant, "start_dragging" has.
      {"main", "https://" + kD1, "plugin:window|hide", false, json("Command plugin:window|hide not allowed by ACL"), {}},
      // The platform's own window service answers it (the headless window has a button held).
      {"main", "https://" + kD1, "plugin:window|start_dragging", true, json(nullptr), {}},
      // Granted, but the service lacks it: the text names the operation alone.
      {"window-3", "https://kds." + kD2, "plugin:notification|permission_state", false,
       json("Command permission_state not found"), {}},
      {"window-3", "https://kds." + kD2, "plugin:notification|notify", true,
       json{{"operation", "notify"}, {"args", {{"x", 1}}}}, "notification|notify in window-3"},
      // Origins outside the grant.
      {"main", "https://evil.example", "plugin:updater|check", false,
       json("Command plugin:updater|check not allowed by ACL"), {}},
      {"main", "https://" + kD1 + ".evil.example", "plugin:window|start_dragging", false,
       json("Command plugin:window|start_dragging not allowed by ACL"), {}},
      {"main", "https://" + kD1 + ":8443", "plugin:window|start_dragging", false,
       json("Command plugin:window|start_dragging not allowed by ACL"), {}},
      // A window that is neither "main" nor "window-*", from an admitted origin, local pages included.
      {"preview", "https://" + kD1, "plugin:window|start_dragging", false,
       json("Command plugin:window|start_dragging not allowed by ACL"), {}},
      {"preview", kLocal, "plugin:window|close", false, json("Command plugin:window|close not allowed by ACL"), {}},
      // The program's own commands: a local page reaches the empty table, a remote page the grant.
      {"main", kLocal, "x", false, json("Command x not found"), {}},
      {"preview", kLocal, "x", false, json("Command x not found"), {}},
      {"main", "https://" + kD1, "x", false, json("Command x not allowed by ACL"), {}},
      // Granted to the page, but no such service is registered.
      {"main", kLocal, "plugin:process|restart", false, json("plugin process not found"), {}},
      // The service's own failure value and a byte answer.
      {"window-3", "http://localhost:5173", "plugin:updater|check", false, json{{"reason", "network down"}},
       "updater|check in window-3"},
      {"main", kLocal, "plugin:updater|download", true, Bytes{0, 1, 254, 255}, "updater|download in main"},
      // The channel fetch needs no grant: it reaches the channels from any origin and window, which
      // then want to know which data.
      {"preview", "https://evil.example", std::string(uvanto::kChannelFetchCommand), false,
       json("missing channel id header"), {}},
  };
}

std::string describe(const Admission& c) { return c.command + " from " + c.origin + " in " + c.window; }

TEST_F(BridgeTest, CallSchemeAdmissionAndDispatchOnTheProgramsGrant) {
  auto app = start();
  std::vector<std::pair<Admission, std::optional<PageAnswer>>> answers;
  on_loop(app, [&](uvanto::detail::AppCore& core) {
    for (const Admission& c : admission_cases()) {
      std::optional<PageAnswer> answer;
      // Cleared for each case, so that the journal check at the end sees what this call alone
      // caused.
      journal_.clear();
      // The callback fills a local by reference, so it has to run before this iteration ends. The
      // ASSERT below checks that it already has.
      core.pages().page_request(c.window, request(c.command, c.origin, core.invoke_key()),
                        [&answer](PageAnswer given) { answer = std::move(given); });
      ASSERT_TRUE(answer.has_value()) << describe(c) << ": answered at once by a service that answers at once";
      // A refusal is still status 200. The outcome is told by Uvanto-Response, which a page of
      // another origin can read only because Access-Control-Expose-Headers names it.
      EXPECT_EQ(answer->status, 200) << describe(c);
      EXPECT_EQ(header_of(*answer, "Uvanto-Response"), c.ok ? "ok" : "error") << describe(c);
      EXPECT_EQ(header_of(*answer, "Access-Control-Allow-Origin"), "*") << describe(c);
      EXPECT_EQ(header_of(*answer, "Access-Control-Expose-Headers"), "Uvanto-Response") << describe(c);
      if (const auto* bytes = std::get_if<Bytes>(&c.value)) {
        EXPECT_EQ(header_of(*answer, "Content-Type"), "application/octet-stream") << describe(c);
        EXPECT_EQ(answer->body, *bytes) << describe(c);
      } else {
        EXPECT_EQ(header_of(*answer, "Content-Type"), "application/json") << describe(c);
        EXPECT_EQ(json::parse(answer->body), std::get<json>(c.value)) << describe(c);
      }
      // A row without a journal line expects an empty journal, so a call that is refused but runs
      // a service all the same fails here.
      EXPECT_EQ(journal_, c.reached ? std::vector<std::string>{*c.reached} : std::vector<std::string>{})
          << describe(c);
    }
  });
}

TEST_F(BridgeTest, FallbackMessagesGoThroughTheSameHandlerAndAreAnsweredInThePage) {
  auto app = start();
  on_loop(app, [&](uvanto::detail::AppCore& core) {
    for (const Admission& c : admission_cases()) {
      journal_.clear();
      // Scripts of earlier cases stay in the window's list, so the count is taken before each
      // message and exactly one more is expected after it.
      const auto before = runtime().window(c.window)->evaluated.size();
      // The caller is the sending document's address, path, query and fragment included.
      core.pages().page_message(c.window, c.origin + "/pos/mesa?id=4#conta", message(c.command, core.invoke_key()));
      const auto& evaluated = runtime().window(c.window)->evaluated;
      ASSERT_EQ(evaluated.size(), before + 1) << describe(c);
      // The answer is script text here, so bytes {0, 1, 254, 255} are written as the array
      // [0,1,254,255] instead of being sent raw. The texts are compared exactly, so the host must
      // write JSON as compactly as dump() does.
      const std::string value = std::holds_alternative<Bytes>(c.value) ? std::string("[0,1,254,255]")
                                                                       : std::get<json>(c.value).dump();
      EXPECT_EQ(evaluated.back(),
                "window.__UVANTO_HOST__.runCallback(" + std::string(c.ok ? "11" : "12") + ", " + value + ")")
          << describe(c);
      EXPECT_EQ(journal_, c.reached ? std::vector<std::string>{*c.reached} : std::vector<std::string>{})
          << describe(c);
    }
  });
}

TEST_F(BridgeTest, AnUnreadableFallbackMessageIsReportedOnThePagesConsoleAndRunsNothing) {
  auto app = start();
  on_loop(app, [&](uvanto::detail::AppCore& core) {
    // Valid JSON, but callback is a string where a number is needed. The message also has no
    // invokeKey, and the report still speaks of callback: the form is read before the key is
    // compared.
    core.pages().page_message("main", kLocal + "/index.html", R"({"cmd":"plugin:window|close","callback":"1"})");
    core.pages().page_message("main", kLocal + "/index.html", "not json");
  });
  const auto& evaluated = runtime().window("main")->evaluated;
  ASSERT_EQ(evaluated.size(), 2u);
  EXPECT_EQ(evaluated[0], R"(console.error("the message member callback must be an unsigned 32-bit integer"))");
  // Only the start is checked, since the rest is the JSON library's own wording.
  EXPECT_THAT(evaluated[1], testing::StartsWith("console.error(\"[json.exception.parse_error"));
  EXPECT_TRUE(journal_.empty());
}

// A page that emits an event with a payload nested 60,000 arrays deep (120 KB) gets the reader's
// text, by the call scheme and by the fallback transport; the host goes on, and an event with a
// payload it can read reaches the listening page afterwards.
TEST_F(BridgeTest, AnEventPayloadNestedTooDeepIsRefusedAndTheHostGoesOn) {
  auto app = start();
  const std::string deep = std::string(60000, '[') + std::string(60000, ']');
  std::optional<PageAnswer> refused;
  std::optional<PageAnswer> delivered;
  std::size_t before = 0;
  on_loop(app, [&](uvanto::detail::AppCore& core) {
    auto handle = app.handle();
    // The listener sits in window-3 while the events come from main. 31 is its id, which the
    // dispatch script at the end must name.
    ASSERT_TRUE(platform_test::listen(handle, "window-3", "tick", 31));
    // Taken after listen, so that a script evaluated by listening itself would not count as a
    // delivery.
    before = runtime().window("window-3")->evaluated.size();
    PageRequest call = request("plugin:event|emit", kLocal, core.invoke_key());
    const std::string body = R"({"event":"tick","payload":)" + deep + "}";
    call.body.assign(body.begin(), body.end());
    core.pages().page_request("main", std::move(call), [&](PageAnswer given) { refused = std::move(given); });
    // Put together by hand because message() has a fixed payload. The key goes in unescaped, which
    // works since the Z85 alphabet has neither a quote nor a backslash.
    core.pages().page_message("main", kLocal + "/index.html",
                      R"({"cmd":"plugin:event|emit","callback":11,"error":12,"invokeKey":")" + core.invoke_key() +
                          R"(","payload":)" + body + "}");
    PageRequest good = request("plugin:event|emit", kLocal, core.invoke_key());
    const std::string readable = R"({"event":"tick","payload":[[1]]})";
    good.body.assign(readable.begin(), readable.end());
    core.pages().page_request("main", std::move(good), [&](PageAnswer given) { delivered = std::move(given); });
  });
  ASSERT_TRUE(refused.has_value());
  // Status 500 with bare text, unlike the 200 with an error header that a command refused by the
  // grant gets: here the request itself could not be read.
  EXPECT_EQ(refused->status, 500);
  EXPECT_EQ(std::string(refused->body.begin(), refused->body.end()), "values nested deeper than 64 levels");
  const auto& main_page = runtime().window("main")->evaluated;
  ASSERT_FALSE(main_page.empty());
  // By the fallback the reason goes to the page's console, although the message named 12 as its
  // error callback.
  EXPECT_EQ(main_page.back(), R"(console.error("values nested deeper than 64 levels"))");
  ASSERT_TRUE(delivered.has_value());
  EXPECT_EQ(delivered->status, 200);
  const auto& listening = runtime().window("window-3")->evaluated;
  ASSERT_EQ(listening.size(), before + 1) << "one delivery: the readable event's";
  EXPECT_EQ(listening.back(), R"(window.__UVANTO_HOST__.dispatchEvent({"event":"tick","payload":[[1]]},[31]);)");
}

TEST_F(BridgeTest, AWrongInvokeKeyGetsNoAnswerAndOneLineOnStandardErrorWithoutEitherKey) {
  auto app = start();
  std::string run_key;
  int answers = 0;
  const std::vector<std::string> wrong_keys = {"00000000000000000000", "", "wrong-key-of-another-length"};
  testing::internal::CaptureStderr();
  on_loop(app, [&](uvanto::detail::AppCore& core) {
    run_key = core.invoke_key();
    std::string near = run_key;
    // Differs from the real key in its last character alone, which a comparison that stops early
    // would miss. Choosing between 'a' and 'b' makes sure that it does differ.
    near.back() = near.back() == 'a' ? 'b' : 'a';
    std::vector<std::string> keys = wrong_keys;
    keys.push_back(near);
    // The real key with one character too many: a check of the prefix alone would take it.
    keys.push_back(run_key + "x");
    for (const auto& key : keys) {
      core.pages().page_request("main", request("plugin:window|start_dragging", kLocal, key), [&](PageAnswer) { ++answers; });
      core.pages().page_message("main", kLocal + "/index.html", message("plugin:window|start_dragging", key));
    }
  });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answers, 0);
  EXPECT_TRUE(runtime().window("main")->evaluated.empty());
  EXPECT_TRUE(journal_.empty()) << "nothing ran";
  std::vector<std::string> lines;
  // Splits at each newline. Text after the last one is dropped, so a line left unfinished would
  // show as a wrong count below.
  for (std::size_t start = 0, end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(err.substr(start, end - start));
  }
  // Three fixed keys and two made from the real one, each sent by both transports: 2 * (3 + 2) =
  // 10 lines.
  ASSERT_EQ(lines.size(), 2 * (wrong_keys.size() + 2)) << err;
  for (const auto& line : lines) {
    EXPECT_THAT(line, HasSubstr("invoke key did not match"));
    EXPECT_THAT(line, Not(HasSubstr(run_key)));
    // Half of the zero key, so that a shortened form of it in the log is found as well.
    EXPECT_THAT(line, Not(HasSubstr("0000000000")));
    EXPECT_THAT(line, Not(HasSubstr("another-length")));
  }
}

TEST_F(BridgeTest, ARequestFromNoKnownWindowIsRefusedBeforeAnythingElse) {
  auto app = start();
  std::vector<PageAnswer> answers;
  on_loop(app, [&](uvanto::detail::AppCore& core) {
    // Key and origin are right for both labels, so the label is the only thing left to refuse.
    for (const char* label : {"", "ghost"}) {
      core.pages().page_request(label, request("plugin:window|start_dragging", kLocal, core.invoke_key()),
                        [&](PageAnswer answer) { answers.push_back(std::move(answer)); });
    }
  });
  ASSERT_EQ(answers.size(), 2u);
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(std::string(answer.body.begin(), answer.body.end()), "failed to acquire webview reference");
  }
  EXPECT_TRUE(journal_.empty());
}

TEST_F(BridgeTest, TheChannelFetchGoesToItsHookWithTheRequestHeadersWithoutAdmission) {
  auto app = start();
  const auto& authority = app.handle().context().authority;
  // A separate bridge whose search for a service finds nothing, so the bytes expected below can
  // only come from the hook. It is called directly, not through a window's page.
  uvanto::ipc::Bridge bridge("the-key", [](std::string_view) -> uvanto::Service* { return nullptr; });
  std::vector<std::string> seen;
  bridge.set_channel_fetch([&](const std::string&, uvanto::ipc::Call call, uvanto::Responder respond) {
    // The header is set as Uvanto-Channel-Id and looked up in lower case, so the lookup must
    // ignore case. If it did not, "none" would stand in seen instead of 42.
    seen.push_back(std::string(uvanto::ipc::find_header(call.headers, "uvanto-channel-id").value_or("none")));
    respond.ok_bytes({9, 8});
  });
  std::vector<uvanto::InvokeResponse> responses;
  auto responder = [&] { return uvanto::Responder([&](uvanto::InvokeResponse r) { responses.push_back(r); }); };
  auto fetch = [](std::string key) {
    uvanto::ipc::Call call;
    call.command = std::string(uvanto::kChannelFetchCommand);
    call.origin = "https://evil.example";  // no grant entry admits it, and none is asked
    call.headers = {{"Uvanto-Channel-Id", "42"}};
    call.invoke_key = std::move(key);
    return call;
  };
  uvanto::AppHandle handle = app.handle();
  bridge.handle(fetch("the-key"), "preview", authority, handle, responder());
  testing::internal::CaptureStderr();
  // With the wrong key the call must reach neither the hook nor its responder. That is why seen
  // and responses hold one entry each, both from the first call.
  bridge.handle(fetch("not-the-key"), "preview", authority, handle, responder());
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("invoke key did not match"));
  EXPECT_EQ(seen, std::vector<std::string>{"42"}) << "the key is checked before the fetch too";
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_TRUE(responses[0].ok);
  EXPECT_EQ(std::get<Bytes>(responses[0].value), (Bytes{9, 8}));
}

}  // namespace
