// The updater service as pages call it, on the headless backend: its setting, the four operations
// with their arguments, the worker threads they run on, the download's channel messages, the
// resource table, and the hand-over to an installer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "ipc/answer.hpp"
#include "platform_test_support.hpp"
#include "services/updater.hpp"
#include "updater_test_support.hpp"

namespace {

using json = nlohmann::json;
using uvanto::services::PackageResource;
using uvanto::services::read_updater_settings;
using uvanto::services::UpdateResource;
using uvanto::services::UpdaterService;
using uvanto::services::UpdaterSystem;
using uvanto::updater::Headers;
using uvanto::updater::HttpGet;
using uvanto::updater::HttpHead;
using uvanto::updater::HttpRequest;
using uvanto::updater::HttpSink;
using updater_test::b64;
using updater_test::fixture;
namespace fs = std::filesystem;

// The fake server finds its replies by these exact texts, so a request for another address fails
// as an unresolved host.
constexpr const char* kEndpoint = "https://updates.example/latest.json";
constexpr const char* kPackageUrl = "https://updates.example/package.bin";
// An upper limit for each wait, not a delay: the waits end as soon as their condition holds.
constexpr auto kPatience = std::chrono::seconds(30);

// Refusals are compared by a fixed prefix that names the setting and by a fragment that tells
// which part was at fault.
TEST(UpdaterSettings, ReadOrRefused) {
  const std::string insecure = "The configured updater endpoint must use a secure protocol like `https`.";
  struct Case {
    std::string name;
    std::optional<json> entry;
    std::string error;  // empty: read
  };
  // The plain http case lists a good https address first, so it passes only if the addresses after
  // the first are checked as well.
  const Case cases[] = {
      {"one https endpoint", json{{"endpoints", {"https://u.example/updater/latest.json"}}, {"pubkey", "k"}}, ""},
      {"no endpoints", json{{"endpoints", json::array()}, {"pubkey", "k"}}, ""},
      // The key is read by each download, not at start.
      {"a key that is no key", json{{"endpoints", {"https://u.example/"}}, {"pubkey", "not Base64 at all"}}, ""},
      {"plain http", json{{"endpoints", {"https://u.example/", "http://u.example/latest.json"}}, {"pubkey", "k"}},
       insecure},
      {"another scheme", json{{"endpoints", {"ftp://u.example/latest.json"}}, {"pubkey", "k"}}, insecure},
      {"missing", std::nullopt, "the setting is missing"},
      {"not an object", json("https://u.example/"), "expected an object"},
      {"endpoints not a list", json{{"endpoints", "https://u.example/"}, {"pubkey", "k"}}, "`endpoints`"},
      {"endpoint not an address", json{{"endpoints", {"not an address"}}, {"pubkey", "k"}}, "`endpoints`"},
      {"no key", json{{"endpoints", {"https://u.example/"}}}, "`pubkey`"},
  };
  for (const auto& c : cases) {
    // A null pointer stands for a setting that is absent from the configuration.
    auto read = read_updater_settings(c.entry ? &*c.entry : nullptr);
    if (c.error.empty()) {
      EXPECT_TRUE(read.ok()) << c.name << ": " << read.error().message;
      continue;
    }
    // Stops the test on a wrongly accepted setting, because the next lines read the error.
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_THAT(read.error().message, testing::StartsWith("invalid setting `plugins.updater`: ")) << c.name;
    EXPECT_THAT(read.error().message, testing::HasSubstr(c.error)) << c.name;
  }
}

// What the fake update server answers for one URL: a status, headers and the body in its chunks.
struct Reply {
  // A served reply is a success unless the test gives another status.
  long status = 200;
  Headers headers;
  std::vector<std::string> chunks;
};

// Joins the service to a fake server that tests fill through serve. Requests come in on worker
// threads while the test body changes replies and reads results, so what both sides use is kept
// under mutex_. A typical test calls start, makes page calls inside run, and looks at the recorded
// scripts and exit codes afterwards.
class UpdaterServiceTest : public platform_test::PageWindowsTest {
 protected:
  // The service's system: this fake server, fixed arguments, a temporary folder of the test's own, and
  // an end of the process that is only recorded.
  UpdaterSystem system() {
    UpdaterSystem s;
    // Stands in for the network. It records the request and copies the reply under the lock, then
    // feeds head and chunks to the sink with the lock released, so that a slow or re-entrant sink
    // cannot block serve or another request.
    s.get = [this](const HttpRequest& request, const HttpSink& sink) -> std::optional<uvanto::Error> {
      Reply reply;
      {
        std::unique_lock lock(mutex_);
        requests_.push_back(request.url);
        // handle_ is filled while the application is set up. The count must stay at zero, since a
        // request on the loop thread would stall the pages.
        if (handle_ && handle_->on_loop_thread()) ++requests_on_loop_;
        // Wakes an earlier request that waits below for a second one.
        arrived_.notify_all();
        if (wait_for_company_) {
          // Answers only once another request is under way at the same time.
          if (!arrived_.wait_for(lock, kPatience, [this] { return requests_.size() >= 2; })) {
            return uvanto::Error{"alone"};
          }
        }
        // Looked up after the wait, so the reply is the one in force when the request is answered.
        auto found = replies_.find(request.url);
        if (found == replies_.end()) return uvanto::Error{"Could not resolve host"};
        reply = found->second;
      }
      // A sink that returns false wants no more data, which ends the request with an error, as it
      // does for a chunk below.
      if (!sink.head(HttpHead{reply.status, reply.headers})) return uvanto::Error{"stopped"};
      for (const auto& chunk : reply.chunks) {
        if (!sink.chunk(chunk)) return uvanto::Error{"stopped"};
      }
      return std::nullopt;
    };
    // Fixes the Windows facts whatever system the tests run on, which is why the manifests here
    // name the platform windows-x86_64.
    s.facts = uvanto::updater::BuildFacts::windows();
    s.temp_folder = [this] { return temp_.path(); };
    // One argument contains a space, so a check can show that it is kept as one item and not
    // split.
    s.own_arguments = [] { return std::vector<std::string>{"--station", "a b"}; };
    // No system root is reported, whatever the environment of the test run holds.
    s.systemroot = [] { return std::optional<std::string>(); };
    // Returns to its caller, unlike a real end of the process, so code after it still runs in
    // these tests.
    s.end_process = [this](int code) {
      std::lock_guard lock(mutex_);
      exit_codes_.push_back(code);
      arrived_.notify_all();
    };
    return s;
  }

  // An application with the service added and the windows "main" and "window-0".
  uvanto::AppHandle start(json setting = json{{"endpoints", {kEndpoint}}, {"pubkey", b64(fixture("key.pub"))}}) {
    // The default setting trusts the key that made package.bin.sig, so a download signed with
    // other.pub's key is refused.
    auto context = platform_test::make_context();
    context->config.plugins["updater"] = std::move(setting);
    uvanto::Builder builder;
    builder.setup([this](uvanto::AppHandle& app) -> std::optional<uvanto::Error> {
      // Stored before the service is added, so that the fake server can ask for the loop thread
      // from the first request on.
      handle_.emplace(app);
      // An error here ends the set-up before any window is made. The test for a refused setting
      // therefore builds its application by hand.
      if (auto error = app.add_plugin(std::make_unique<UpdaterService>(system()))) return error;
      for (const char* label : {"main", "window-0"}) {
        auto window = uvanto::WindowBuilder(app, label, uvanto::WindowUrl::app("index.html")).build();
        if (!window.ok()) return window.error();
      }
      return std::nullopt;
    });
    // Kept in the fixture, so the application lives on after start returns and later calls can use
    // it.
    app_.emplace(build_on(std::make_shared<uvanto::headless::HeadlessRuntime>(), std::move(builder), context));
    return app_->handle();
  }


  // A page's call from window `window`, as the bridge hands it over on the loop thread; the answer
  // may come later from any thread.
  static std::future<uvanto::InvokeResponse> call(uvanto::AppHandle& app, const std::string& operation, json args,
                                                  const std::string& window = "main") {
    // A promise cannot be copied, so the responder's function shares it. If the last holder lets
    // go without answering, the future throws, which is how a test sees that a call was never
    // answered.
    auto promise = std::make_shared<std::promise<uvanto::InvokeResponse>>();
    auto future = promise->get_future();
    uvanto::Invocation invocation{operation, std::move(args), window, window,
                                  uvanto::Responder([promise](uvanto::InvokeResponse r) { promise->set_value(std::move(r)); })};
    uvanto::Service* service = app.core()->services().find_service("updater");
    EXPECT_NE(service, nullptr);
    // The result says only that the operation belongs to the service. Bad arguments also give true
    // here, and their error arrives through the future.
    EXPECT_TRUE(service->invoke(app, invocation)) << operation;
    return future;
  }

  // The answer, waited for: "ok <JSON>" or "error <text>".
  static std::string answer(std::future<uvanto::InvokeResponse>& future) {
    // A missing answer becomes a text that matches no expectation, so the test fails with a
    // readable message instead of hanging.
    if (future.wait_for(kPatience) != std::future_status::ready) return "(no answer)";
    // Takes the value out of the future, so answer can be used once for each call.
    auto response = future.get();
    // Read as the page reads it, members in the order written.
    const auto value = nlohmann::ordered_json::parse(uvanto::ipc::json_text(response.value));
    // An error that is a plain string is shown without its JSON quotes, so tests can compare the
    // bare message. Other error values are shown as JSON.
    if (!response.ok) return "error " + (value.is_string() ? value.get<std::string>() : value.dump());
    return "ok " + value.dump();
  }

  // On an error or a missing answer it records a failure and returns JSON null. The test still
  // goes on, so callers that need a number check for one first.
  static json ok_value(std::future<uvanto::InvokeResponse>& future) {
    std::string text = answer(future);
    EXPECT_EQ(text.substr(0, 3), "ok ") << text;
    return text.substr(0, 3) == "ok " ? json::parse(text.substr(3)) : json();
  }

  // The messages of channel `id` that reached the pages of window `label`, in the order written.
  std::vector<json> channel_messages(const std::string& label, std::uint32_t id) {
    std::vector<json> out;
    // The comma after the id keeps channel 4 from matching the messages of channel 41. The group
    // takes everything up to the closing bracket and semicolon, which is the message as JSON.
    const std::regex form("^window\\.__UVANTO_HOST__\\.runCallback\\(" + std::to_string(id) + ",(.*)\\);$");
    for (const auto& script : runtime().window(label)->evaluated) {
      std::smatch match;
      if (std::regex_match(script, match, form)) out.push_back(json::parse(match[1].str()));
    }
    return out;
  }

  // Replaces any earlier reply for the address, so one test can serve several manifests in turn.
  // Requests that already copied their reply are not affected.
  void serve(const std::string& url, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[url] = std::move(reply);
  }

  // Returns a copy made under the lock, which the caller can compare while workers still run.
  std::vector<int> exit_codes() {
    std::lock_guard lock(mutex_);
    return exit_codes_;
  }

  // Waits until the process was ended (as far as this test lets it be).
  bool wait_for_exit() {
    // An exit recorded before this call counts too, since the condition is tested before waiting.
    // False means that kPatience ran out.
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, kPatience, [this] { return !exit_codes_.empty(); });
  }

  // Guards the replies, the request records and the exit codes, which worker threads and the test
  // body both use.
  std::mutex mutex_;
  // Signals both a new request and an ended process. Waiters must therefore test their own
  // condition on waking, and notifiers must wake all of them.
  std::condition_variable arrived_;
  std::map<std::string, Reply> replies_;
  // One address for each request, repeats included, so its size is the number of requests made.
  std::vector<std::string> requests_;
  int requests_on_loop_ = 0;
  // Set it before the first call. It makes each request wait until two have been recorded since
  // the fixture was made.
  bool wait_for_company_ = false;
  std::vector<int> exit_codes_;
  // Empty until start runs its set-up, so the fake server tests it before use.
  std::optional<uvanto::AppHandle> handle_;
  updater_test::TempDir temp_;
};

// A check does not verify the signature, so the short default is enough for tests that never
// download. Tests that do download pass signature_of.
std::string manifest(const std::string& version, const std::string& signature = "s") {
  return json{{"version", version},
              {"notes", "Notas"},
              {"pub_date", "2026-12-01T10:00:00+01:00"},
              {"platforms", {{"windows-x86_64", {{"url", kPackageUrl}, {"signature", signature}}}}}}
      .dump();
}

// A manifest carries the whole signature file as Base64, not only its signature line.
std::string signature_of(const std::string& file) { return b64(fixture(file)); }

TEST_F(UpdaterServiceTest, AnInsecureEndpointKeepsTheServiceOut) {
  auto context = platform_test::make_context();
  context->config.plugins["updater"] = json{{"endpoints", {"http://updates.example/latest.json"}}, {"pubkey", "k"}};
  uvanto::Builder builder;
  // Taken out of the set-up so that it can be examined after the run.
  std::optional<uvanto::Error> added;
  builder.setup([this, &added](uvanto::AppHandle& app) -> std::optional<uvanto::Error> {
    // The error is stored and the set-up still succeeds. This shows that a refused service leaves
    // the application able to start and exit normally.
    added = app.add_plugin(std::make_unique<UpdaterService>(system()));
    return std::nullopt;
  });
  auto app = build_on(std::make_shared<uvanto::headless::HeadlessRuntime>(), std::move(builder), context);
  // Asks for the exit from inside the run, without which run_return would have no reason to come
  // back.
  runtime().script([handle = app.handle()]() mutable { handle.exit_app(0); });
  ASSERT_EQ(app.run_return(), 0);
  // Guards the dereference below.
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->message,
            "failed to initialize plugin `updater`: invalid setting `plugins.updater`: The configured updater "
            "endpoint must use a secure protocol like `https`.");
  // The refused service must not remain in the list of plugins.
  EXPECT_TRUE(app.handle().plugin_names().empty());
}

TEST_F(UpdaterServiceTest, CheckAnswersFromAWorkerAndKeepsTheUpdateForTheWindow) {
  start();
  struct Case {
    std::string name;
    Reply reply;
    json args;
    std::string answer;  // "offer" for an update, otherwise the whole answer
  };
  // The running version is 0.3.3. So 0.4.0 is offered, with the leading "v" dropped, 0.3.3 itself
  // gives null, and 0.3.2 is offered only because downgrades are allowed. An explicit target that
  // the manifest lacks is an error and not null.
  const Case cases[] = {
      {"newer", Reply{200, {}, {manifest("v0.4.0")}}, json::object(), "offer"},
      {"no content", Reply{204, {}, {}}, json::object(), "ok null"},
      {"same version", Reply{200, {}, {manifest("0.3.3")}}, json::object(), "ok null"},
      {"older, downgrades allowed", Reply{200, {}, {manifest("0.3.2")}}, json{{"allowDowngrades", true}}, "offer"},
      {"every endpoint fails", Reply{500, {}, {}}, json::object(),
       "error Could not fetch a valid release JSON from the remote"},
      {"target not in the manifest", Reply{200, {}, {manifest("0.4.0")}}, json{{"target", "windows-x86_64-msi"}},
       "error the platform `windows-x86_64-msi` was not found in the response `platforms` object"},
  };
  run([&](uvanto::AppHandle& app) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // Each case replaces the reply of the one before, and the answer is awaited before the next
      // round.
      serve(kEndpoint, c.reply);
      auto future = call(app, "check", c.args);
      const std::string got = answer(future);
      if (c.answer != "offer") {
        EXPECT_EQ(got, c.answer);
        continue;
      }
      // Leaves the whole loop on an unexpected error, since the rest parses the offer.
      ASSERT_EQ(got.substr(0, 3), "ok ") << got;
      const json offer = json::parse(got.substr(3));
      EXPECT_EQ(offer["currentVersion"], "0.3.3");
      EXPECT_EQ(offer["version"], c.name == "newer" ? "0.4.0" : "0.3.2");
      EXPECT_EQ(offer["date"], "2026-12-01T10:00:00+01:00");
      EXPECT_EQ(offer["body"], "Notas");
      // Compared as parsed values, so member order does not count here; the next test covers the
      // order.
      EXPECT_EQ(offer["rawJson"], json::parse(c.reply.chunks[0]));
      // The offer's rid is a key in the calling window's resource table, where later download and
      // install calls find the record.
      auto kept = app.resources("main")->get<UpdateResource>(offer["rid"].get<std::uint32_t>());
      ASSERT_TRUE(kept.ok()) << kept.error().message;
      EXPECT_EQ(kept.value()->record.download_url, kPackageUrl);
      // These come from the fake system, which shows that the arguments are stored with the record
      // at check time.
      EXPECT_EQ(kept.value()->own_arguments, (std::vector<std::string>{"--station", "a b"}));
      // The record is the calling window's alone.
      EXPECT_FALSE(app.resources("window-0")->get<UpdateResource>(offer["rid"].get<std::uint32_t>()).ok());
    }
  });
  // Even after the run the records are read under the lock, as they were written by workers.
  std::lock_guard lock(mutex_);
  // One request for each case: a failing endpoint is not tried again.
  EXPECT_EQ(requests_.size(), std::size(cases));
  EXPECT_EQ(requests_on_loop_, 0) << "a request was made on the event-loop thread";
}

TEST_F(UpdaterServiceTest, TheOfferReachesThePageInItsMemberOrderWithTheManifestAsTheServerWroteIt) {
  start();
  // Members in no sorted order, one the manifest does not name among them.
  const std::string sent = std::string(R"({"version":"0.4.0","zeta":{"b":1,"a":2},"pub_date":"2026-12-01T10:00:00+01:00",)"
                                       R"("notes":"Notas","platforms":{"windows-x86_64":{"url":")") + kPackageUrl +
                           R"(","signature":"s"}},"alpha":[3,1]})";
  // The manifest is sent as literal text, because nlohmann::json sorts members by name and would
  // hide a change of order.
  run([&](uvanto::AppHandle& app) {
    serve(kEndpoint, Reply{200, {}, {sent}});
    auto checked = call(app, "check", json::object());
    const std::string got = answer(checked);
    ASSERT_EQ(got.substr(0, 3), "ok ") << got;
    // Needs the ordered type for the same reason: the plain one would list "body" before "rid".
    const auto offer = nlohmann::ordered_json::parse(got.substr(3));
    std::vector<std::string> names;
    for (const auto& [name, value] : offer.items()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"rid", "currentVersion", "version", "date", "body", "rawJson"}));
    // The sent text has no spaces between its tokens, so the compact dump can match it byte for
    // byte, with "zeta" still before "alpha" and "b" before "a".
    EXPECT_EQ(offer["rawJson"].dump(), sent);
  });
}

TEST_F(UpdaterServiceTest, BadArgumentsAreRefusedBeforeAnyRequest) {
  start();
  run([&](uvanto::AppHandle& app) {
    // An update and a package kept by earlier calls, for the operations that name them.
    auto update = std::make_shared<UpdateResource>();
    // Added directly to the table, so the test has valid ids without making the requests that must
    // not happen here.
    const auto update_rid = app.resources("main")->add(update).value();
    // An empty package is enough, since each call is refused before its bytes matter.
    const auto package_rid = app.resources("main")->add(std::make_shared<PackageResource>()).value();
    // The text form in which a page passes a channel; the number is the id that its messages are
    // sent to.
    const std::string channel = "__CHANNEL__:7";
    struct Case {
      std::string operation;
      json args;
      std::string error;
    };
    // The header lists are built with explicit array calls, because nlohmann::json would turn a
    // braced list of pairs into an object, which is a separate case here. Passing package_rid
    // where an update is expected, or the reverse, shows that an id of the wrong kind is refused
    // like an unknown one.
    const Case cases[] = {
        {"check", json::array(), "invalid arguments of `check`: expected a JSON object"},
        {"check", json{{"headers", json::array({json::array({"Accept", 1})})}}, "invalid argument `headers` of `check`"},
        {"check", json{{"headers", json::array({json::array({"Accept"})})}}, "invalid argument `headers` of `check`"},
        {"check", json{{"headers", json{{"Accept", "*/*"}}}}, "invalid argument `headers` of `check`"},
        {"check", json{{"headers", json::array({json::array({"Bad Name", "x"})})}}, "invalid HTTP header name"},
        {"check", json{{"timeout", -1}}, "invalid argument `timeout` of `check`"},
        {"check", json{{"timeout", 1.5}}, "invalid argument `timeout` of `check`"},
        {"check", json{{"proxy", 8080}}, "invalid argument `proxy` of `check`"},
        {"check", json{{"proxy", "not a url"}}, ""},  // the URL parser's text
        {"check", json{{"allowDowngrades", "yes"}}, "invalid argument `allowDowngrades` of `check`"},
        {"download", json{{"onEvent", channel}}, "invalid argument `rid` of `download`"},
        {"download", json{{"rid", 99}, {"onEvent", channel}}, "resource id 99 is invalid"},
        {"download", json{{"rid", package_rid}, {"onEvent", channel}}, "resource id " + std::to_string(package_rid)},
        {"download", json{{"rid", update_rid}}, "invalid argument `onEvent` of `download`"},
        {"download", json{{"rid", update_rid}, {"onEvent", "7"}}, "expected a channel"},
        {"download", json{{"rid", update_rid}, {"onEvent", channel}, {"headers", json::array({json::array({"X", "a\nb"})})}},
         "failed to parse header value"},
        {"download_and_install", json{{"rid", update_rid}, {"onEvent", channel}, {"timeout", "5"}},
         "invalid argument `timeout` of `download_and_install`"},
        {"install", json{{"updateRid", update_rid}}, "invalid argument `bytesRid` of `install`"},
        {"install", json{{"updateRid", package_rid}, {"bytesRid", package_rid}},
         "resource id " + std::to_string(package_rid)},
        {"install", json{{"updateRid", update_rid}, {"bytesRid", update_rid}},
         "resource id " + std::to_string(update_rid)},
    };
    for (const auto& c : cases) {
      auto future = call(app, c.operation, c.args);
      const std::string got = answer(future);
      // Only the start is compared, so a case may leave off the end of a message. An empty
      // expectation still requires the answer to be an error.
      EXPECT_THAT(got, testing::StartsWith("error " + c.error)) << c.operation << " " << c.args.dump();
    }
    // Operations the service lacks are left to the bridge.
    uvanto::Invocation other{"check_for_updates", json::object(), "main", "main", uvanto::Responder([](auto) {})};
    // False tells the caller that the name is not one of the service's operations, as opposed to
    // an operation that failed.
    EXPECT_FALSE(app.core()->services().find_service("updater")->invoke(app, other));
  });
  std::lock_guard lock(mutex_);
  // Covers all the cases together: one request from any of them would show here.
  EXPECT_TRUE(requests_.empty());
}

TEST_F(UpdaterServiceTest, DownloadReportsOnTheChannelAndKeepsTheVerifiedBytes) {
  start();
  const std::string package = fixture("package.bin");  // 29 bytes
  // The 29 bytes arrive as 4, 4 and 21, and each chunk must give its own Progress message.
  serve(kPackageUrl, Reply{200, {{"Content-Length", "29"}}, {package.substr(0, 4), package.substr(4, 4), package.substr(8)}});
  std::uint32_t bytes_rid = 0;
  run([&](uvanto::AppHandle& app) {
    // The manifest now carries the real signature of package.bin, so verification passes.
    serve(kEndpoint, Reply{200, {}, {manifest("0.4.0", signature_of("package.bin.sig"))}});
    // The check must come first, since its rid names the record that holds the address and
    // signature for the download.
    auto checked = call(app, "check", json::object());
    const json offer = ok_value(checked);
    auto downloaded = call(app, "download", json{{"rid", offer["rid"]}, {"onEvent", "__CHANNEL__:41"}});
    const json rid = ok_value(downloaded);
    ASSERT_TRUE(rid.is_number());
    bytes_rid = rid.get<std::uint32_t>();
    // The download answers with the id of a new entry in the same window's table, and that id is
    // what install takes as bytesRid.
    auto kept = app.resources("main")->get<PackageResource>(bytes_rid);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(std::string(kept.value()->bytes.begin(), kept.value()->bytes.end()), package);

    // Signed with another key: its text, and nothing more is kept.
    serve(kEndpoint, Reply{200, {}, {manifest("0.4.0", signature_of("package.bin.other.sig"))}});
    auto checked_other = call(app, "check", json::object());
    const json other = ok_value(checked_other);
    // Counted after the second check, which added a record of its own. Only the refused download
    // could change the number from here on.
    const std::size_t entries = app.resources("main")->size();
    // Uses another channel, so that its messages can be counted apart from those of the first
    // download.
    auto refused = call(app, "download", json{{"rid", other["rid"]}, {"onEvent", "__CHANNEL__:42"}});
    EXPECT_EQ(answer(refused), "error The signature was created with a different key than the one provided");
    EXPECT_EQ(app.resources("main")->size(), entries);
  });
  // The index starts at 0 on each channel and rises by one for each message. Finished carries no
  // data member.
  const std::vector<json> expected = {
      {{"index", 0}, {"message", {{"event", "Started"}, {"data", {{"contentLength", 29}}}}}},
      {{"index", 1}, {"message", {{"event", "Progress"}, {"data", {{"chunkLength", 4}}}}}},
      {{"index", 2}, {"message", {{"event", "Progress"}, {"data", {{"chunkLength", 4}}}}}},
      {{"index", 3}, {"message", {{"event", "Progress"}, {"data", {{"chunkLength", 21}}}}}},
      {{"index", 4}, {"message", {{"event", "Finished"}}}},
  };
  // Compared as parsed values, so this does not show the order of members within a message.
  EXPECT_EQ(channel_messages("main", 41), expected);
  // Started, three Progress and Finished make five. Finished tells that the bytes arrived and is
  // sent even when verification then fails.
  EXPECT_EQ(channel_messages("main", 42).size(), 5u);  // the bytes came; the key did not fit
  // Written as pages read them: the event's name first.
  const auto& scripts = runtime().window("main")->evaluated;
  // Searches the raw scripts because the order of members is lost in parsing. Two must match: the
  // Started message and the Progress message for the last chunk of 21 bytes.
  EXPECT_EQ(std::count_if(scripts.begin(), scripts.end(),
                          [](const std::string& script) {
                            return script.rfind("window.__UVANTO_HOST__.runCallback(41,", 0) == 0 &&
                                   (script.find(R"({"event":"Started","data":{"contentLength":29}})") != std::string::npos ||
                                    script.find(R"({"event":"Progress","data":{"chunkLength":21}})") != std::string::npos);
                          }),
            2);
  // A download alone must not start an installer or end the process.
  EXPECT_TRUE(exit_codes().empty());
}

// An update record counts the manifest it keeps and a package its bytes against the window's budget;
// what the table cannot take is answered with its error, and nothing is kept.
TEST_F(UpdaterServiceTest, AnUpdateOrPackageTheWindowHasNoRoomForIsRefusedWithTheReason) {
  start();
  serve(kPackageUrl, Reply{200, {}, {fixture("package.bin")}});  // 29 bytes
  const std::string sent = manifest("0.4.0", signature_of("package.bin.sig"));
  const std::string over = "error the window's resources would hold more than 768 MiB: close those it no longer needs";
  run([&](uvanto::AppHandle& app) {
    auto table = app.resources("main");
    serve(kEndpoint, Reply{200, {}, {sent}});
    auto checked = call(app, "check", json::object());
    const json offer = ok_value(checked);
    // The table holds only the first record at this point, so its total is the size of that
    // record.
    const std::uint64_t record_bytes = table->bytes();
    EXPECT_GE(record_bytes, sent.size()) << "the record counts the manifest it keeps";

    // Room for less than the package: the download is refused.
    auto filler = table->add(std::make_shared<platform_test::SizedResource>(uvanto::kMaxResourceBytesPerTable -
                                                                            record_bytes - 28));
    ASSERT_TRUE(filler.ok());
    auto downloaded = call(app, "download", json{{"rid", offer["rid"]}, {"onEvent", "__CHANNEL__:41"}});
    EXPECT_EQ(answer(downloaded), over);
    // ... and so is a second record.
    auto again = call(app, "check", json::object());
    EXPECT_EQ(answer(again), over);
    // The record and the filler: neither refused call left an entry behind.
    EXPECT_EQ(table->size(), 2u);
    // The refusals did not harm the first record, which is used again below.
    EXPECT_TRUE(table->get<UpdateResource>(offer["rid"].get<std::uint32_t>()).ok());

    // One byte more, and the package fits.
    ASSERT_EQ(table->close(filler.value()), std::nullopt);
    // This filler leaves exactly 29 bytes free, the size of the package.
    ASSERT_TRUE(table->add(std::make_shared<platform_test::SizedResource>(uvanto::kMaxResourceBytesPerTable -
                                                                          record_bytes - 29)));
    auto fits = call(app, "download", json{{"rid", offer["rid"]}, {"onEvent", "__CHANNEL__:42"}});
    const json rid = ok_value(fits);
    ASSERT_TRUE(rid.is_number());
    // The table is now full to the last byte, which shows that the limit itself is still allowed.
    EXPECT_EQ(table->bytes(), uvanto::kMaxResourceBytesPerTable);
  });
}

TEST_F(UpdaterServiceTest, SeveralOperationsRunAtTheSameTime) {
  start();
  // No content means no update, so both calls answer null and no manifest is needed.
  serve(kEndpoint, Reply{204, {}, {}});
  // Set before any call is made, so no worker can be reading it at the same time.
  wait_for_company_ = true;
  run([&](uvanto::AppHandle& app) {
    // Each request is answered only while the other is under way: one after the other, both fail.
    auto first = call(app, "check", json::object());
    // Both calls must be made before either answer is awaited, otherwise the first request would
    // wait for a second that never comes.
    auto second = call(app, "check", json::object(), "window-0");
    EXPECT_EQ(answer(first), "ok null");
    EXPECT_EQ(answer(second), "ok null");
  });
}

TEST_F(UpdaterServiceTest, InstallHandsOverToTheInstallerAndEndsTheProcessWithZero) {
  start();
  // A stand-in installer: a script that writes its arguments, one a line, beside itself.
  const std::string script =
      "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.tmp\"\n"
      "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args\"\n";
  // The installer lies at the top level of the archive, where the service looks for it; one in a
  // subfolder is refused in the next test.
  const auto zip = updater_test::make_zip({{"readme.txt", "x"}, {"setup.exe", script}});
  run([&](uvanto::AppHandle& app) {
    auto update = std::make_shared<UpdateResource>();
    // The version becomes part of the temporary folder's name, which is checked below.
    update->record.offered = uvanto::SemVer::parse("0.4.0").value();
    // Covers three forms: a plain word, an argument with a space, and one that starts with a slash
    // and could be taken for an installer switch.
    update->own_arguments = {"--station", "a b", "/k"};
    auto package = std::make_shared<PackageResource>();
    package->bytes = zip;
    auto table = app.resources("main");
    auto future = call(app, "install", json{{"updateRid", table->add(update).value()}, {"bytesRid", table->add(package).value()}});
    // The recorded exit shows that the hand-over took place. Without it the checks below would
    // have nothing to look at.
    ASSERT_TRUE(wait_for_exit());
    // No answer: the process ends. (Here it goes on, and the call's promise breaks once the task is done
    // with it, unanswered.)
    EXPECT_THROW(future.get(), std::future_error);
  });
  EXPECT_EQ(exit_codes(), std::vector<int>{0});
  // Lists everything in the test's own temporary folder, so a stray second entry would be noticed
  // too.
  std::vector<fs::path> folders(fs::directory_iterator(temp_.path()), fs::directory_iterator());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(std::regex_match(folders[0].filename().string(), std::regex("Tavolix-0\\.4\\.0-updater-[A-Za-z0-9]{6}")))
      << folders[0];
  const fs::path args = folders[0] / "args";
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The installer is a separate process and may still be running after the recorded exit. It
  // writes to another name and renames the file when done, so once args exists it is complete.
  while (!fs::exists(args) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The program's own arguments follow /ARGS. The one with a space and the one with a slash arrive
  // in quotes, while --station stays as it is.
  EXPECT_EQ(updater_test::read_file(args), "/P\n/R\n/UPDATE\n/ARGS\n--station\n\"a b\"\n\"/k\"\n");
  // The exit clean-up asked the windows to hide.
  const auto& calls = runtime().calls();
  // Both windows must be hidden, not only the one that made the call.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "hide main"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "hide window-0"), calls.end());
}

TEST_F(UpdaterServiceTest, AFailedInstallAnswersAndTheProgramGoesOn) {
  start();
  // Needed only by the combined call at the end; the install cases bring their own bytes.
  serve(kPackageUrl, Reply{200, {}, {fixture("package.bin")}});
  struct Case {
    std::string name;
    updater_test::Bytes bytes;
    std::string error;
  };
  // The first case begins with PK but lacks the 3, 4 that opens a ZIP archive, so its kind is
  // unknown. The last has that mark but nothing usable after it, and its message is left open.
  const Case cases[] = {
      {"no known kind", {'P', 'K', 9, 9}, "invalid updater binary format"},
      {"archive without installer", updater_test::make_zip({{"sub/setup.exe", "MZ"}}),
       "binary for the current target not found in the archive"},
      {"damaged archive", {'P', 'K', 3, 4, 0, 0}, ""},
  };
  run([&](uvanto::AppHandle& app) {
    auto table = app.resources("main");
    auto update = std::make_shared<UpdateResource>();
    update->record.offered = uvanto::SemVer::parse("0.4.0").value();
    // One record serves all the attempts, so a failed install must leave it in the table for the
    // next.
    const auto update_rid = table->add(update).value();
    for (const auto& c : cases) {
      auto package = std::make_shared<PackageResource>();
      package->bytes = c.bytes;
      auto future = call(app, "install", json{{"updateRid", update_rid}, {"bytesRid", table->add(package).value()}});
      const std::string got = answer(future);
      EXPECT_THAT(got, testing::StartsWith("error " + c.error)) << c.name;
      // Gives the case without a fixed text a check of its own: the error must say something.
      EXPECT_GT(got.size(), std::string("error ").size()) << c.name;
    }
    // Download and install in one call: verified bytes that are no installer.
    serve(kEndpoint, Reply{200, {}, {manifest("0.4.0", signature_of("package.bin.sig"))}});
    auto checked = call(app, "check", json::object());
    auto both = call(app, "download_and_install", json{{"rid", ok_value(checked)["rid"]}, {"onEvent", "__CHANNEL__:5"}});
    // The bytes pass verification, since the signature fits package.bin, and are refused only when
    // their kind is examined.
    EXPECT_EQ(answer(both), "error invalid updater binary format");
  });
  // Neither the failed installs nor the combined call may end the process.
  EXPECT_TRUE(exit_codes().empty());
  // The download part completed before the install failed, and the failure comes as the call's
  // answer, not as another channel message.
  EXPECT_EQ(channel_messages("main", 5).back()["message"], json({{"event", "Finished"}}));
  // Failed attempts leave no folder behind.
  EXPECT_TRUE(fs::is_empty(temp_.path()));
}

TEST_F(UpdaterServiceTest, AManifestNestedTooDeepIsADecodingError) {
  start();
  // Brackets nested 100000 deep: valid JSON by its grammar, so only the depth can be the reason
  // for refusal.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  json valid = json::parse(manifest("0.4.0"));
  std::string body = valid.dump();
  // Goes in just before the closing brace, so the manifest ends with the extra member and stays
  // well formed. Everything a check needs is still there, and without the nesting limit it would
  // be an offer.
  body.insert(body.size() - 1, ",\"extra\":" + deep);
  serve(kEndpoint, Reply{200, {}, {body}});
  run([&](uvanto::AppHandle& app) {
    auto future = call(app, "check", json::object());
    // Only the fixed start is compared, as the rest describes the decoding problem. That an answer
    // comes at all shows that the deep input did not exhaust the stack.
    EXPECT_THAT(answer(future), testing::StartsWith("error error decoding response body: "));
  });
}

}  // namespace
