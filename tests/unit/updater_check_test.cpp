/*
 * Exercises the manifest check, the package download and two HTTP text helpers without a network.
 * A FakeServer takes the place of the transport: it looks up a canned Reply by URL, feeds it to
 * the sink and keeps the request. CheckRun and DownloadRun join that server to the inputs of
 * check_for_update and download_package and collect the log records or events that come back. A
 * test fills in the replies first, calls run, then compares the result, the requests and the
 * collected texts. The getter and the log callback point into these objects, so a run object has
 * to stay in place during its call.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "services/updater/check.hpp"
#include "services/updater/download.hpp"
#include "updater_test_support.hpp"

namespace {

using namespace uvanto::updater;
using uvanto::SemVer;

// What the fake server answers for one URL: a transport error, or a status, headers and the body
// in the chunks it arrives in.
struct Reply {
  // When set, the getter returns this text before it touches the sink, so the status of 0 given
  // beside it in the tables is never delivered.
  std::optional<std::string> transport_error;
  long status = 200;
  Headers headers;
  std::vector<std::string> chunks;
};

// Replies are keyed by the complete URL, so a test registers the address as it looks after
// placeholders are filled in. A URL without an entry fails like an unknown host, which turns an
// unexpected request into a visible error.
struct FakeServer {
  std::map<std::string, Reply> replies;
  // Kept in call order, failed calls included, so the size tells how many endpoints were tried.
  std::vector<HttpRequest> requests;

  // The returned function captures `this` and reads `replies` at call time; the server must
  // outlive it.
  HttpGet get() {
    return [this](const HttpRequest& request, const HttpSink& sink) -> std::optional<uvanto::Error> {
      // Recorded before the lookup, so that a request to an unregistered URL is counted too.
      requests.push_back(request);
      auto it = replies.find(request.url);
      if (it == replies.end()) return uvanto::Error{"could not resolve host"};
      const Reply& r = it->second;
      if (r.transport_error) return uvanto::Error{*r.transport_error};
      // A false from the sink means the receiver wants no more. The size limit tests expect the
      // limit's own text and not "stopped", so code that breaks off a transfer must report its own
      // reason ahead of this one.
      if (!sink.head(HttpHead{r.status, r.headers})) return uvanto::Error{"stopped"};
      for (const auto& chunk : r.chunks) {
        if (!sink.chunk(chunk)) return uvanto::Error{"stopped"};
      }
      return std::nullopt;
    };
  }
};

// The reply has no headers, so the HTML case below can be told from JSON by its body alone.
Reply json_reply(std::string body) { return Reply{std::nullopt, 200, {}, {std::move(body)}}; }
Reply status_reply(long status) { return Reply{std::nullopt, status, {}, {}}; }

// The lower-case "v" is accepted and dropped, since the tests expect 0.4.0 from it, while "V0.4.0"
// is refused further down. The platform key is the second of the two fallbacks named in the
// missing-platform text, so an offer also shows that the search goes on when windows-x86_64-nsis
// is absent.
const std::string kGood =
    R"({"version":"v0.4.0","notes":"n","platforms":{"windows-x86_64":{"url":"https://dl.example/p","signature":"s"}}})";

struct CheckRun {
  FakeServer server;
  std::vector<std::string> records;

  // Fixes the running version at 0.3.3 and the build at Windows, so every manifest version in
  // these tests is measured against 0.3.3.
  uvanto::Result<std::optional<UpdateRecord>> run(std::vector<std::string> endpoints, CheckOptions options = {}) {
    CheckContext context{std::move(endpoints), SemVer::parse("0.3.3").value(), BuildFacts::windows(), server.get(),
                         [this](const std::string& r) { records.push_back(r); }};
    return check_for_update(context, options);
  }
};

// Shows which answers end the search at the first endpoint and which let it go on. An offer, a
// 204, a manifest that is not newer, a missing platform and a body that is not JSON end it; a bad
// status, a transport error, an oversized body and an invalid manifest field are logged and the
// second endpoint is asked. If both fail, a transport or manifest error is preferred to the
// general text, and a later bad status does not replace it: unreachable then 404 still gives
// "Could not connect".
TEST(UpdaterCheck, EndpointRoads) {
  const std::string a = "https://a.example/latest.json", b = "https://b.example/latest.json";
  struct Case {
    std::string name;
    std::map<std::string, Reply> replies;
    std::string outcome;  // "update 0.4.0", "none", or the error text
    // In the order they are logged; each text is compared as a prefix.
    std::vector<std::string> records;
    std::size_t requests;
  };
  // Two cases depend on order and sums. The manifest with version 0.3.0 reports its missing
  // platform, so the platform is looked up before the versions are compared. The endless body
  // comes in two chunks of kMaxManifestSize / 2 + 1 bytes, 524289 each for the 1048576 in the
  // message: neither is too large alone, but together they make 1048578, so the limit must count
  // across chunks.
  const Case cases[] = {
      {"offer", {{a, json_reply(kGood)}}, "update 0.4.0", {}, 1},
      {"204 stops", {{a, status_reply(204)}, {b, json_reply(kGood)}}, "none", {}, 1},
      {"500 then good",
       {{a, status_reply(500)}, {b, json_reply(kGood)}},
       "update 0.4.0",
       {"update endpoint did not respond with a successful status code"},
       2},
      {"all 404",
       {{a, status_reply(404)}, {b, status_reply(404)}},
       "Could not fetch a valid release JSON from the remote",
       {"update endpoint did not respond with a successful status code",
        "update endpoint did not respond with a successful status code"},
       2},
      {"unreachable then 404",
       {{a, Reply{"Could not connect", 0, {}, {}}}, {b, status_reply(404)}},
       "Could not connect",
       {"failed to check for updates: Could not connect",
        "update endpoint did not respond with a successful status code"},
       2},
      {"HTML stops at once", {{a, json_reply("<html></html>")}, {b, json_reply(kGood)}}, "error decoding response body: ", {}, 1},
      {"invalid manifest then good",
       {{a, json_reply(R"({"version":"V0.4.0","url":"https://x/","signature":"s"})")}, {b, json_reply(kGood)}},
       "update 0.4.0",
       {"failed to deserialize update response: invalid value for `version`: "},
       2},
      {"invalid manifest last",
       {{a, status_reply(500)}, {b, json_reply(R"({"version":"0.4.0","url":"https://x/"})")}},
       "the `signature` field was not set on the updater response",
       {"update endpoint did not respond with a successful status code",
        "failed to deserialize update response: the `signature` field was not set on the updater response"},
       2},
      {"same version", {{a, json_reply(R"({"version":"0.3.3","url":"https://x/","signature":"s"})")}}, "none", {}, 1},
      {"pre-release is lower", {{a, json_reply(R"({"version":"0.3.3-beta.1","url":"https://x/","signature":"s"})")}}, "none", {}, 1},
      {"platform missing though not newer",
       {{a, json_reply(R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://x/","signature":"s"}}})")}},
       "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
       "`platforms` object",
       {},
       1},
      {"endless body then good",
       {{a, Reply{std::nullopt, 200, {}, std::vector<std::string>(2, std::string(kMaxManifestSize / 2 + 1, ' '))}},
        {b, json_reply(kGood)}},
       "update 0.4.0",
       {"failed to check for updates: the update manifest is larger than 1048576 bytes"},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckRun run;
    run.server.replies = c.replies;
    // Both endpoints are passed even where only the first has a reply; an unwanted second request
    // would then raise the count checked below.
    auto result = run.run({a, b});
    std::string outcome;
    if (!result.ok()) {
      outcome = result.error().message;
    } else if (!result.value()) {
      outcome = "none";
    } else {
      outcome = "update " + result.value()->offered.to_string();
    }
    // rfind with position 0 can match only at the start, so this is a prefix test. It lets the
    // table stop at "error decoding response body: " and leave the JSON parser's own wording open.
    EXPECT_EQ(outcome.rfind(c.outcome, 0), 0u) << outcome;
    // The loop below indexes both lists, so unequal sizes have to end the test here.
    ASSERT_EQ(run.records.size(), c.records.size());
    for (std::size_t i = 0; i < c.records.size(); ++i) EXPECT_EQ(run.records[i].rfind(c.records[i], 0), 0u) << run.records[i];
    EXPECT_EQ(run.server.requests.size(), c.requests);
  }
}

// Follows the options from the call into the request and the returned record. The endpoint's
// {{target}} is replaced by options.target, and the same text picks the platform entry, which is
// not among the default fallbacks. The offered 0.3.2 is below the running 0.3.3, so there is a
// record only because allow_downgrades is set.
TEST(UpdaterCheck, OptionsReachTheRequestAndTheRecord) {
  CheckRun run;
  const std::string url = "https://a.example/windows-x86_64-msi/latest.json";
  run.server.replies[url] = json_reply(
      R"({"version":"0.3.2","pub_date":"2026-12-01T10:00:00Z","platforms":{"windows-x86_64-msi":{"url":"https://dl.example/m","signature":"sig"}}})");
  CheckOptions options;
  options.headers = {{"accept", "text/plain"}, {"X-Station", "bar 1"}};
  options.timeout = std::chrono::milliseconds(1500);
  options.proxy = "http://proxy.example:3128";
  options.target = "windows-x86_64-msi";
  options.allow_downgrades = true;
  auto result = run.run({"https://a.example/{{target}}/latest.json"}, options);
  ASSERT_TRUE(result.ok()) << result.error().message;
  ASSERT_TRUE(result.value());
  const UpdateRecord& record = *result.value();
  EXPECT_EQ(record.offered.to_string(), "0.3.2");
  EXPECT_EQ(record.download_url, "https://dl.example/m");
  EXPECT_EQ(record.signature, "sig");
  // The record keeps the caller's headers as given; the User-Agent that the request gains does not
  // appear in it.
  EXPECT_EQ(record.headers, options.headers);
  EXPECT_EQ(record.timeout, options.timeout);
  EXPECT_EQ(record.proxy, options.proxy);

  ASSERT_EQ(run.server.requests.size(), 1u);
  const HttpRequest& sent = run.server.requests[0];
  EXPECT_EQ(sent.url, url);
  // The lower-case "accept" counts as an Accept header, so no default is added beside it.
  const Headers want = {{"accept", "text/plain"}, {"X-Station", "bar 1"}, {"User-Agent", std::string(kUserAgent)}};
  EXPECT_EQ(sent.headers, want);
  EXPECT_EQ(sent.timeout, options.timeout);
  EXPECT_EQ(sent.proxy, options.proxy);
}

// A 204 is enough here: the request is recorded before the reply is read, and "no update" still
// counts as success.
TEST(UpdaterCheck, DefaultAcceptIsJson) {
  CheckRun run;
  run.server.replies["https://a.example/"] = status_reply(204);
  ASSERT_TRUE(run.run({"https://a.example/"}).ok());
  EXPECT_EQ(header_value(run.server.requests.at(0).headers, "Accept"), "application/json");
}

// Every case must fail while the inputs are checked, which the empty request list proves. Port
// 99999 is refused because a port number ends at 65535.
TEST(UpdaterCheck, BadOptionsAndNoEndpointsFailBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> endpoints;
    CheckOptions options;
    std::string error;
  };
  CheckOptions bad_name, bad_value, bad_proxy;
  bad_name.headers = {{"Bad Name", "x"}};
  // The CR LF inside the value would begin a second header line if it were sent as it is.
  bad_value.headers = {{"X-Ok", "line\r\nInjected: 1"}};
  bad_proxy.proxy = "not a url";
  const Case cases[] = {
      {{}, {}, "Updater does not have any endpoints set."},
      {{"https://a.example/"}, bad_name, "invalid HTTP header name"},
      {{"https://a.example/"}, bad_value, "failed to parse header value"},
      {{"https://a.example/"}, bad_proxy, ""},
      {{"https://a.example:99999/"}, {}, ""},
  };
  for (const auto& c : cases) {
    CheckRun run;
    auto result = run.run(c.endpoints, c.options);
    ASSERT_FALSE(result.ok());
    // An empty expected text leaves the wording open; the next check still demands some message.
    if (!c.error.empty()) {
      EXPECT_EQ(result.error().message, c.error);
    }
    EXPECT_FALSE(result.error().message.empty());
    EXPECT_TRUE(run.server.requests.empty());
  }
}

// ---- Download ---------------------------------------------------------------------------------

using updater_test::b64;
using updater_test::fixture;

// Turns each event into one text, so that a single comparison covers kind, size and order.
struct RecordingEvents : DownloadEvents {
  std::vector<std::string> seen;
  void started(std::optional<std::uint64_t> n) override {
    seen.push_back("Started " + (n ? std::to_string(*n) : std::string("null")));
  }
  void progress(std::size_t n) override { seen.push_back("Progress " + std::to_string(n)); }
  void finished() override { seen.push_back("Finished"); }
};

struct DownloadRun {
  FakeServer server;
  RecordingEvents events;
  UpdateRecord record;

  // The signature comes from the fixture named by `package_name`, the body from `reply`. Keeping
  // them apart lets a test pair a signature with bytes it does not cover. The old Authorization
  // header is there to be replaced in the merge test.
  DownloadRun(const std::string& package_name, Reply reply) {
    record.download_url = "https://dl.example/p";
    record.signature = b64(fixture(package_name + ".sig"));
    record.headers = {{"X-From-Check", "1"}, {"Authorization", "old"}};
    record.timeout = std::chrono::milliseconds(100);
    record.proxy = "http://proxy.example:3128";
    server.replies[record.download_url] = std::move(reply);
  }
  // A test can lower `max` to reach the size limit with a few bytes instead of a body beyond
  // kMaxPackageSize.
  uvanto::Result<std::vector<unsigned char>> run(DownloadCall call = {}, std::uint64_t max = kMaxPackageSize) {
    return download_package(record, call, server.get(), events, b64(fixture("key.pub")), max);
  }
};

// Progress carries the size of each chunk and not a running total: 29 bytes cut at 12 and 24 give
// 12, 12 and 5. A Content-Length that cannot be parsed, such as "29 bytes", is treated as absent,
// so Started says null and the download still succeeds.
TEST(UpdaterDownload, EventsFollowTheChunks) {
  const std::string package = fixture("package.bin");  // 29 bytes
  struct Case {
    std::string name;
    Headers headers;
    std::vector<std::string> chunks;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"sized", {{"Content-Length", "29"}}, {package.substr(0, 12), package.substr(12, 12), package.substr(24)},
       {"Started 29", "Progress 12", "Progress 12", "Progress 5", "Finished"}},
      {"plus sign", {{"content-length", "+29"}}, {package}, {"Started 29", "Progress 29", "Finished"}},
      {"no length", {}, {package.substr(0, 4), package.substr(4)}, {"Started null", "Progress 4", "Progress 25", "Finished"}},
      {"bad length", {{"Content-Length", "29 bytes"}}, {package}, {"Started null", "Progress 29", "Finished"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRun run("package.bin", Reply{std::nullopt, 200, c.headers, c.chunks});
    auto bytes = run.run();
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), package);
    EXPECT_EQ(run.events.seen, c.events);
  }
}

// Started is missing even though Content-Length is 0, so a listener must cope with Finished
// arriving alone.
TEST(UpdaterDownload, AnEmptyBodyGivesOnlyFinishedAndIsStillVerified) {
  DownloadRun run("empty.bin", Reply{std::nullopt, 200, {{"Content-Length", "0"}}, {}});
  auto bytes = run.run();
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  EXPECT_TRUE(bytes->empty());
  EXPECT_EQ(run.events.seen, std::vector<std::string>{"Finished"});

  // No bytes against the signature of package.bin: an empty body does not skip the verification.
  DownloadRun wrong("package.bin", Reply{std::nullopt, 200, {}, {}});
  auto refused = wrong.run();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "The signature verification failed");
}

// Header names are matched without regard to case, so the call's "authorization" replaces the
// record's "Authorization" and does not stand beside it. The call's timeout of 5000 ms wins over
// the record's 100 ms, while the proxy still comes from the record.
TEST(UpdaterDownload, RequestMergesHeadersOverTheRecord) {
  DownloadRun run("package.bin", Reply{std::nullopt, 200, {}, {fixture("package.bin")}});
  DownloadCall call;
  call.headers = {{"authorization", "new"}};
  call.timeout = std::chrono::milliseconds(5000);
  ASSERT_TRUE(run.run(call).ok());
  const HttpRequest& sent = run.server.requests.at(0);
  const Headers want = {{"X-From-Check", "1"}, {"authorization", "new"}, {"Accept", "application/octet-stream"},
                        {"User-Agent", std::string(kUserAgent)}};
  EXPECT_EQ(sent.headers, want);
  EXPECT_EQ(sent.timeout, call.timeout);
  EXPECT_EQ(sent.proxy, run.record.proxy);

  // An Accept header in the record keeps the default application/octet-stream out, and a call
  // without a timeout falls back to the record's.
  DownloadRun own_accept("package.bin", Reply{std::nullopt, 200, {}, {fixture("package.bin")}});
  own_accept.record.headers = {{"Accept", "*/*"}};
  ASSERT_TRUE(own_accept.run().ok());
  EXPECT_EQ(header_value(own_accept.server.requests.at(0).headers, "Accept"), "*/*");
  EXPECT_EQ(own_accept.server.requests.at(0).timeout, own_accept.record.timeout);
}

TEST(UpdaterDownload, FailuresGiveTheirTextsAndNoBytes) {
  const std::string package = fixture("package.bin");
  struct Case {
    std::string name;
    Reply reply;
    std::uint64_t max;
    std::string error;
  };
  // The 5 GB case sends only 29 bytes, so it is the declared length that is refused. In the
  // endless body no length is declared: the first 29 bytes fit under 40, and the second chunk
  // brings the sum to 58. Status 599 has no standard phrase, so its text is the bare number.
  const Case cases[] = {
      {"404", status_reply(404), kMaxPackageSize, "`Download request failed with status: 404 Not Found`"},
      {"599", status_reply(599), kMaxPackageSize, "`Download request failed with status: 599`"},
      {"transport", Reply{"Connection reset by peer", 0, {}, {}}, kMaxPackageSize, "Connection reset by peer"},
      {"5 GB declared", Reply{std::nullopt, 200, {{"Content-Length", "5000000000"}}, {package}}, kMaxPackageSize,
       "the update package is larger than the limit of 536870912 bytes"},
      {"endless body", Reply{std::nullopt, 200, {}, {package, package}}, 40,
       "the update package is larger than the limit of 40 bytes"},
      {"damaged bytes", Reply{std::nullopt, 200, {}, {package + "x"}}, kMaxPackageSize, "The signature verification failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRun run("package.bin", c.reply);
    auto bytes = run.run({}, c.max);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error().message, c.error);
    // Finished marks the end of the transfer and not a verified package. Damaged bytes arrive in
    // full and fail only at the signature, so that case alone may show it.
    EXPECT_TRUE(std::find(run.events.seen.begin(), run.events.seen.end(), "Finished") == run.events.seen.end() ||
                c.name == "damaged bytes");
  }
}

// A length is an optional "+" followed by digits and nothing else, not even a leading space.
// 18446744073709551615 is the largest 64-bit value; one more gives nullopt and does not wrap round
// to 0.
TEST(UpdaterHttp, ContentLengthAndStatusTexts) {
  const std::pair<std::string, std::optional<std::uint64_t>> lengths[] = {
      {"10", 10}, {"+10", 10}, {"0", 0}, {"", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt},
      {" 10", std::nullopt}, {"1e3", std::nullopt}, {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt}};
  for (const auto& [text, want] : lengths) EXPECT_EQ(parse_content_length(text), want) << text;
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(299), "299");
}

}  // namespace
