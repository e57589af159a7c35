/*
 * Runs the curl-based getter against a real loopback server: a Python script forked when the suite
 * is set up and waited for when it is torn down. The script's first output line gives two ports,
 * which land in static members that the URL helpers read, so a URL is usable only inside a test.
 * Three tests go through one helper that records heads, body and error of an exchange. The others
 * also reach the getter through the package download and from a pool's worker.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <utility>

#include "ipc/workers.hpp"
#include "services/updater/download.hpp"
#include "services/updater/http_curl.hpp"

namespace {

using namespace uvanto::updater;

const std::string kData = std::string(TAVOLIX_TESTDATA_DIR) + "/updater/";

// The loopback HTTPS server of https_server.py, for the life of the test suite.
class Server : public ::testing::Environment {
 public:
  void SetUp() override {
    int in[2], out[2];
    // `in` feeds the script's standard input and `out` carries its standard output back.
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    // The child has to drop its own copy of the write end of `in`; while that is open, closing the
    // parent's end would not show as end of file.
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      const std::string script = kData + "https_server.py";
      ::execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    FILE* reader = ::fdopen(out[0], "r");
    char line[32] = {0};
    // Blocks until the script prints a line. If the script cannot be run, the child exits with
    // 127, the pipe closes and the null result fails the set-up instead of hanging it.
    ASSERT_NE(std::fgets(line, sizeof line, reader), nullptr) << "the test server did not start";
    std::fclose(reader);
    std::sscanf(line, "%d %d", &port, &plain_port);
    // The second number stays 0 unless both were read, so this one check covers the pair.
    ASSERT_GT(plain_port, 0);
  }
  void TearDown() override {
    // The input is closed before the wait, so the script sees its end; waiting first could block
    // for good.
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  static inline int port = 0;
  static inline int plain_port = 0;

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

// googletest takes ownership of the environment and deletes it.
[[maybe_unused]] auto* const server = ::testing::AddGlobalTestEnvironment(new Server);

std::string at(std::string_view host, std::string_view path) {
  return "https://" + std::string(host) + ":" + std::to_string(Server::port) + std::string(path);
}

std::string plain_at(std::string_view path) {
  return "http://localhost:" + std::to_string(Server::plain_port) + std::string(path);
}

struct Exchange {
  // Set for a failed transfer, not for an HTTP status: a 404 leaves it empty.
  std::optional<uvanto::Error> error;
  std::vector<HttpHead> heads;
  std::string body;
};

Exchange get(const std::string& url, CurlSettings settings, bool stop_at_first_chunk = false) {
  Exchange ex;
  HttpRequest request;
  request.url = url;
  request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", std::string(kUserAgent)}};
  request.timeout = std::chrono::milliseconds(20000);
  HttpSink sink{[&](const HttpHead& head) {
                  ex.heads.push_back(head);
                  return true;
                },
                [&](std::string_view chunk) {
                  // The chunk is kept before the answer, so a sink that stops still shows what it
                  // had received.
                  ex.body.append(chunk);
                  return !stop_at_first_chunk;
                }};
  ex.error = curl_http_get(settings)(request, sink);
  return ex;
}

CurlSettings trusting_test_ca() {
  CurlSettings s;
  s.ca_file = kData + "ca.pem";
  return s;
}

TEST(UpdaterHttp, AnswersReachTheSink) {
  struct Case {
    std::string path;
    long status;
    std::string body;
  };
  const Case cases[] = {
      {"/chunks", 200, "0123456789"},
      {"/missing", 404, "no such thing"},
      {"/redirect-https", 200, "0123456789"},
  };
  for (const auto& c : cases) {
    Exchange ex = get(at("localhost", c.path), trusting_test_ca());
    // The text after << is evaluated on failure, when there is an error to read.
    EXPECT_FALSE(ex.error) << c.path << ": " << ex.error->message;
    // One head also for the redirect: the sink sees the final answer and not the step to it.
    ASSERT_EQ(ex.heads.size(), 1u) << c.path;
    EXPECT_EQ(ex.heads[0].status, c.status) << c.path;
    EXPECT_EQ(ex.body, c.body) << c.path;
  }
  Exchange ex = get(at("localhost", "/chunks"), trusting_test_ca());
  ASSERT_EQ(ex.heads.size(), 1u);
  EXPECT_EQ(header_value(ex.heads[0].headers, "content-length"), "10");
  EXPECT_EQ(header_value(ex.heads[0].headers, "X-Seen-Accept"), "application/octet-stream");
  EXPECT_EQ(header_value(ex.heads[0].headers, "X-Seen-Agent"), std::string(kUserAgent));
}

TEST(UpdaterHttp, UnsafeRoadsEndInATransportError) {
  struct Case {
    std::string name, url;
    CurlSettings settings;
  };
  // Each case differs from a working exchange in one point; the last has the usual URL but lacks
  // the test CA.
  const Case cases[] = {
      {"plain http", plain_at("/chunks"), trusting_test_ca()},
      {"redirect to http", at("localhost", "/redirect-http"), trusting_test_ca()},
      {"wrong host name", at("127.0.0.1", "/chunks"), trusting_test_ca()},
      {"certificate not in the system store", at("localhost", "/chunks"), CurlSettings{}},
  };
  for (const auto& c : cases) {
    Exchange ex = get(c.url, c.settings);
    EXPECT_TRUE(ex.error && !ex.error->message.empty()) << c.name;
    EXPECT_TRUE(ex.body.empty()) << c.name;
  }
}

TEST(UpdaterHttp, ASinkThatStopsEndsTheExchange) {
  Exchange ex = get(at("localhost", "/chunks"), trusting_test_ca(), true);
  ASSERT_TRUE(ex.error);
  // Ten bytes is the whole body of /chunks, so fewer means the rest was not taken.
  EXPECT_LT(ex.body.size(), 10u);
}

// A server that answers too slowly, or without end, is given up with a clear error instead of holding
// the download (and its memory) for ever.
TEST(UpdaterHttp, ADrippingOrEndlessBodyEndsInAClearError) {
  CurlSettings impatient = trusting_test_ca();
  impatient.low_speed_time = std::chrono::seconds(2);
  Exchange drip = get(at("localhost", "/drip"), impatient);
  ASSERT_TRUE(drip.error);
  EXPECT_NE(drip.error->message.find("too slow"), std::string::npos) << drip.error->message;

  struct NoEvents final : DownloadEvents {
    void started(std::optional<std::uint64_t>) override {}
    void progress(std::size_t) override {}
    void finished() override {}
  } events;
  UpdateRecord record;
  record.download_url = at("localhost", "/endless");
  // The cap of 1024 * 1024 is the 1048576 bytes named in the message.
  auto bytes = download_package(record, {}, curl_http_get(trusting_test_ca()), events, "", 1024 * 1024);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().message, "the update package is larger than the limit of 1048576 bytes");
}

// The end of the application cancels the workers: a transfer on one of them stops on a stalled line
// (one byte a second here, below the slow-speed floor but for a minute allowed) instead of keeping
// the exit waiting for it.
TEST(UpdaterHttp, ATransferOnACancelledWorkerGivesUp) {
  CurlSettings patient = trusting_test_ca();
  // Far longer than the 30 seconds waited below, so an end within that time comes from the cancel
  // and not from the slow-line rule.
  patient.low_speed_time = std::chrono::seconds(300);
  std::promise<void> first_byte;
  std::promise<Exchange> outcome;
  uvanto::ipc::WorkerPool pool(1);  // after what its task uses: its end waits for the task
  ASSERT_TRUE(pool.submit([&] {
    Exchange ex;
    bool told = false;
    HttpRequest request;
    request.url = at("localhost", "/drip");
    HttpSink sink{[](const HttpHead&) { return true; },
                  [&](std::string_view chunk) {
                    ex.body.append(chunk);
                    // A promise can be set once; a second set_value would throw, hence the flag.
                    if (!std::exchange(told, true)) first_byte.set_value();
                    return true;
                  }};
    ex.error = curl_http_get(patient)(request, sink);
    // A transfer that fails before its first byte must still release the waiting test.
    if (!told) first_byte.set_value();
    outcome.set_value(std::move(ex));
  }));
  // Cancelling after the first byte makes sure that a running transfer is hit, not a task still
  // queued.
  first_byte.get_future().wait();
  pool.cancel();
  auto ended = outcome.get_future();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the transfer went on after its worker was cancelled";
  Exchange ex = ended.get();
  ASSERT_TRUE(ex.error);
  EXPECT_EQ(ex.error->message, "the transfer was given up: the application is ending");
  EXPECT_FALSE(ex.body.empty()) << "the transfer had begun";
}

}  // namespace
