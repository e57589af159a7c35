// The notification page script in a fake page under node: the host page object records the calls and
// answers requestPermission as the host would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// Node runs this with the page script's path and the host's permission answer as arguments. It
// evaluates the script in global scope, as a page would, and gathers what it sees in `seen`, which
// goes out as one line of JSON. turn() waits for a timer, so promise callbacks pending since the
// load have run before "afterLoad" is read. A thrown error is printed as the member "failed", so
// the test can show its stack.
constexpr const char* kFakePage = R"js(
const fs = require("fs");
const script = fs.readFileSync(process.argv[2], "utf8");
const permissionAnswer = process.argv[3];
const calls = [];
globalThis.window = globalThis;
function BrowserNotification() {}
window.Notification = BrowserNotification;
window.__UVANTO_HOST__ = {
  invoke(cmd, payload) {
    calls.push({ cmd, args: arguments.length, payload });
    if (cmd === "plugin:notification|request_permission") return Promise.resolve(permissionAnswer);
    return Promise.resolve(null);
  },
};
const turn = () => new Promise((resolve) => setTimeout(resolve, 0));

(async () => {
  const seen = {};
  (0, eval)(script);
  seen.replaced = window.Notification !== BrowserNotification && typeof window.Notification === "function";
  seen.atOnce = Notification.permission;
  await turn();
  seen.afterLoad = Notification.permission;
  seen.callsAtLoad = calls.length;

  const descriptor = Object.getOwnPropertyDescriptor(Notification, "permission");
  seen.enumerable = descriptor.enumerable && Object.keys(Notification).includes("permission");
  seen.accessor = typeof descriptor.get === "function" && !("value" in descriptor);
  try {
    Notification.permission = "granted";
    seen.assignment = "no error";
  } catch (e) {
    seen.assignment = (e instanceof Error ? "Error: " : "other: ") + e.message;
  }
  seen.afterAssignment = Notification.permission;

  // Construction does not ask about the permission, which is "denied" here.
  const options = { body: "Mesa 4", sound: "Alarm2", extra: { table: 4 } };
  const returned = new Notification("Nova encomenda", options);
  const withOptions = calls[calls.length - 1];
  seen.withOptions = { cmd: withOptions.cmd, payload: withOptions.payload };
  seen.sameObject = withOptions.payload.options === options;
  seen.frozen = Object.isFrozen(options);
  seen.isNotification = returned instanceof Notification;
  new Notification("S\u00f3 t\u00edtulo");
  seen.withoutOptions = calls[calls.length - 1].payload;
  seen.frozenNew = Object.isFrozen(calls[calls.length - 1].payload.options);
  new Notification();
  seen.withoutTitle = calls[calls.length - 1].payload;

  const answered = await Notification.requestPermission();
  const request = calls[calls.length - 1];
  seen.request = { cmd: request.cmd, args: request.args, answered, permission: Notification.permission };
  console.log(JSON.stringify(seen));
})().catch((e) => {
  console.log(JSON.stringify({ failed: String(e && e.stack) }));
});
)js";

// Goes by the exit status of the shell command, with its output thrown away.
bool have_node() { return std::system("node --version >/dev/null 2>&1") == 0; }

// Writes the fake page to a temporary file, runs it under node and parses what it prints. Each
// call is a fresh process, so no permission state is carried from one to the next.
json run_page(const std::string& permission_answer) {
  // The process id keeps test processes that run at the same time from overwriting each other's
  // file.
  const auto harness = std::filesystem::temp_directory_path() /
                       ("notification_page_" + std::to_string(::getpid()) + ".js");
  // The unnamed stream is closed at the end of this statement, so the file is complete before node
  // opens it.
  std::ofstream(harness) << kFakePage;
  const std::string script = std::string(TAVOLIX_SOURCE_DIR) + "/uvanto/src/services/js/notification.js";
  const std::string command = "node '" + harness.string() + "' '" + script + "' '" + permission_answer + "'";
  std::string output;
  // Reads until node closes its output; pclose then waits for it to end, so the file can be
  // removed afterwards.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    ::pclose(pipe);
  }
  std::filesystem::remove(harness);
  // Parses without exceptions: if node printed nothing or something other than JSON, the result is
  // a discarded value, which the callers check first.
  return json::parse(output, nullptr, false);
}

TEST(NotificationPageScript, InAFakePage) {
  // Missing node fails the test instead of skipping it, so the page script cannot go untested
  // unnoticed.
  if (!have_node()) GTEST_FAIL() << "node is not installed (scripts/setup.sh installs nodejs)";
  const json seen = run_page("granted");
  ASSERT_FALSE(seen.is_discarded());
  ASSERT_FALSE(seen.contains("failed")) << seen["failed"];
  EXPECT_EQ(seen["replaced"], true);
  // Read straight after the script ran; one timer turn later it has become "denied", without a
  // call to the host.
  EXPECT_EQ(seen["atOnce"], "default");
  EXPECT_EQ(seen["afterLoad"], "denied");
  EXPECT_EQ(seen["callsAtLoad"], 0);  // "denied" is the page's own, not the host's answer
  EXPECT_EQ(seen["enumerable"], true);
  EXPECT_EQ(seen["accessor"], true);
  // Assigning must throw a real Error, not be ignored in silence, and must leave the value as it
  // was.
  EXPECT_EQ(seen["assignment"], "Error: Readonly property");
  EXPECT_EQ(seen["afterAssignment"], "denied");

  EXPECT_EQ(seen["withOptions"],
            json::parse(R"({"cmd": "plugin:notification|notify", "payload": {"options":
                {"body": "Mesa 4", "sound": "Alarm2", "extra": {"table": 4}, "title": "Nova encomenda"}}})"));
  // The title is written into the caller's own options object, which is then sent and frozen; no
  // copy is made.
  EXPECT_EQ(seen["sameObject"], true);
  EXPECT_EQ(seen["frozen"], true);
  EXPECT_EQ(seen["isNotification"], true);
  // The page writes the accents as escapes, and they must come back as UTF-8 bytes.
  EXPECT_EQ(seen["withoutOptions"], json::parse("{\"options\": {\"title\": \"S\xC3\xB3 t\xC3\xADtulo\"}}"));
  EXPECT_EQ(seen["frozenNew"], true);
  // No title: the member is there but undefined, so it does not travel and the host uses its own.
  EXPECT_EQ(seen["withoutTitle"], json::parse(R"({"options": {}})"));

  // One argument means that the command goes out without a payload. The answer both resolves the
  // promise and becomes the permission read afterwards.
  EXPECT_EQ(seen["request"], json::parse(R"({"cmd": "plugin:notification|request_permission", "args": 1,
                                              "answered": "granted", "permission": "granted"})"));
}

TEST(NotificationPageScript, StoresTheHostsAnswerToRequestPermission) {
  if (!have_node()) GTEST_FAIL() << "node is not installed (scripts/setup.sh installs nodejs)";
  struct Case {
    const char* answer;
    const char* stored;
  };
  // Both prompt answers are stored as "default", since a page knows just "granted", "denied" and
  // "default".
  const Case cases[] = {{"granted", "granted"},
                        {"denied", "denied"},
                        {"default", "default"},
                        {"prompt", "default"},
                        {"prompt-with-rationale", "default"}};
  for (const Case& c : cases) {
    const json seen = run_page(c.answer);
    ASSERT_FALSE(seen.is_discarded()) << c.answer;
    // The promise passes on the host's own word even where another is stored: "prompt" is answered
    // while "default" is kept.
    EXPECT_EQ(seen["request"]["answered"], c.answer);
    EXPECT_EQ(seen["request"]["permission"], c.stored) << c.answer;
  }
}

}  // namespace
