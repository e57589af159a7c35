// A page's call of a host operation, measured in the page itself in real WebKit: the round trip of
// `invoke` with a small JSON object and with 64 KiB of bytes, beside a raw `fetch` of the very same
// request on the call scheme (the floor the bridge's page side and callbacks add to), the calls per
// second one page gets with many calls in flight, and the host's resident memory over 100,000 calls.
// Then the same host with ten windows whose pages all call at once, 100 calls in flight each, beside
// one window doing the same alone: the calls per second of all of them together against the one.
//
// The host is the bridge test program (tests/e2e/bridge_app: the platform, the program's grant and an
// echoing service); this benchmark serves it the page on http://localhost and reads its reports.
// Run it on a display, under a private bus:
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" ./bench/page_call_bench
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace {

// The page: learns the request its first call makes (the invoke key travels in a header the page's
// own scripts never see otherwise), then times each case and hands the figures to the host.
constexpr const char* kPage = R"(<!DOCTYPE html>
<html><head><meta charset="UTF-8"><title>Bench</title></head><body>
<script type="module">
import * as host from "/uvanto.js";
let captured = null;
const realFetch = window.fetch.bind(window);
window.fetch = (url, init) => {
  if (!captured && String(url).startsWith("ipc:")) captured = { url: String(url), headers: new Headers(init.headers) };
  return realFetch(url, init);
};
const report = (data) => host.invoke("plugin:updater|install", data);
const small = { target: "0.3.4", headers: { "X-Station": "kitchen" } };
const bytes = new Uint8Array(65536).map((_, i) => (i * 31) & 255);

async function time(count, call) {
  for (let i = 0; i < 200; ++i) await call();
  const start = performance.now();
  for (let i = 0; i < count; ++i) await call();
  return ((performance.now() - start) * 1000) / count;
}
function raw(body, type) {
  const headers = new Headers(captured.headers);
  headers.set("Content-Type", type);
  return () => realFetch(captured.url, { method: "POST", body, headers }).then((r) => r.arrayBuffer());
}
async function inFlight(total, width) {
  const start = performance.now();
  for (let done = 0; done < total; done += width) {
    await Promise.all(Array.from({ length: width }, () => host.invoke("plugin:updater|check", small)));
  }
  return total / ((performance.now() - start) / 1000);
}

await host.invoke("plugin:updater|check", small);
const out = {};
out.invokeSmallUs = await time(3000, () => host.invoke("plugin:updater|check", small));
out.fetchSmallUs = await time(3000, raw(JSON.stringify(small), "application/json"));
out.invoke64KiBUs = await time(1000, () => host.invoke("plugin:updater|check", bytes));
out.fetch64KiBUs = await time(1000, raw(bytes, "application/octet-stream"));
out.sequentialPerSecond = 1e6 / out.invokeSmallUs;
out.inFlightPerSecond = await inFlight(20000, 100);
await report({ step: "timed", ...out });
for (let round = 1; round <= 10; ++round) {
  await inFlight(10000, 100);
  await report({ step: "memory", calls: round * 10000 });
}
await report({ step: "done" });
</script></body></html>)";

// A page of the many-windows case: warms up, waits for the common start (a wall-clock moment in its
// address), makes its calls with 100 in flight and says when it started and ended.
constexpr const char* kManyPage = R"(<!DOCTYPE html>
<html><head><meta charset="UTF-8"><title>Bench</title></head><body>
<script type="module">
import * as host from "/uvanto.js";
const small = { target: "0.3.4", headers: { "X-Station": "kitchen" } };
const calls = 10000;
const startAt = Number(new URLSearchParams(location.search).get("start"));
const now = () => performance.timeOrigin + performance.now();
for (let i = 0; i < 200; ++i) await host.invoke("plugin:updater|check", small);
await new Promise((go) => setTimeout(go, Math.max(0, startAt - now())));
const start = now();
for (let done = 0; done < calls; done += 100) {
  await Promise.all(Array.from({ length: 100 }, () => host.invoke("plugin:updater|check", small)));
}
const end = now();
await host.invoke("plugin:updater|install", { step: "many", calls, start, end });
</script></body></html>)";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Serves the page and the page-side library on loopback, one request per connection.
class PageServer {
 public:
  PageServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 16);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    library_ = read_file(TAVOLIX_PAGE_LIBRARY);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void serve() {
    for (;;) {
      int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      const bool library = request.rfind("GET /uvanto.js ", 0) == 0;
      const bool many = request.rfind("GET /many", 0) == 0;
      const std::string& body = library ? library_ : many ? many_ : page_;
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " +
                         std::string(library ? "text/javascript" : "text/html; charset=utf-8") +
                         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
      std::string answer = head + body;
      for (std::size_t sent = 0; sent < answer.size();) {
        ssize_t put = write(client, answer.data() + sent, answer.size() - sent);
        if (put <= 0) break;
        sent += static_cast<std::size_t>(put);
      }
      close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::string page_ = kPage;
  std::string many_ = kManyPage;
  std::string library_;
  std::thread thread_;
};

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// One run of the host with the bench page: the figures the page timed, and the host's resident
// memory each time the page said how many calls it had made.
struct Session {
  nlohmann::json timed;
  std::map<int, long> resident_by_calls;
  std::string failure;
};

Session run_session() {
  Session session;
  PageServer server;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {{}, {}, "pipe failed"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::string window = "main=http://localhost:" + std::to_string(server.port()) + "/bench";
  std::vector<char*> argv{const_cast<char*>(TAVOLIX_BRIDGE_APP), window.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, TAVOLIX_BRIDGE_APP, &actions, nullptr, argv.data(), environ) != 0) {
    return {{}, {}, "the host did not start"};
  }
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);

  FILE* out = fdopen(pipe_fds[0], "r");
  char line[65536];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (std::fgets(line, sizeof line, out) != nullptr && std::chrono::steady_clock::now() < deadline) {
    std::string text = line;
    const std::string prefix = "REPORT main ";
    if (text.rfind(prefix, 0) != 0) continue;
    auto report = nlohmann::json::parse(text.substr(prefix.size()), nullptr, false);
    if (report.is_discarded()) continue;
    const std::string step = report.value("step", "");
    if (step == "timed") session.timed = report;
    if (step == "memory") session.resident_by_calls[report["calls"].get<int>()] = resident_kib(pid);
    if (step == "done") break;
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::fclose(out);
  if (session.timed.is_null()) session.failure = "the page reported no figures";
  return session;
}

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// `windows` windows of one host (labelled as the grant opens calls to) calling at once: the calls per second of all of them together (all
// calls over the time from the first start to the last end), or 0 when a page did not report.
double calls_per_second_together(int windows) {
  PageServer server;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  // Late enough for every window to have loaded its page on a loaded machine.
  const long start = static_cast<long>(wall_ms()) + 5000 + 1500L * windows;
  std::vector<std::string> args;
  for (int k = 1; k <= windows; ++k) {
    args.push_back("window-" + std::to_string(k) + "=http://localhost:" + std::to_string(server.port()) +
                   "/many?start=" + std::to_string(start));
  }
  std::vector<char*> argv{const_cast<char*>(TAVOLIX_BRIDGE_APP)};
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, TAVOLIX_BRIDGE_APP, &actions, nullptr, argv.data(), environ) != 0) return 0;
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  FILE* out = fdopen(pipe_fds[0], "r");
  char line[65536];
  int reported = 0;
  long calls = 0;
  double first = 0;
  double last = 0;
  double latest_start = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (reported < windows && std::fgets(line, sizeof line, out) != nullptr &&
         std::chrono::steady_clock::now() < deadline) {
    std::string text = line;
    if (text.rfind("REPORT ", 0) != 0) continue;
    const auto json_at = text.find(' ', 7);
    auto report = nlohmann::json::parse(text.substr(json_at + 1), nullptr, false);
    if (report.is_discarded() || report.value("step", "") != "many") continue;
    const double s = report["start"].get<double>();
    const double e = report["end"].get<double>();
    first = reported == 0 ? s : std::min(first, s);
    last = reported == 0 ? e : std::max(last, e);
    latest_start = std::max(latest_start, s);
    calls += report["calls"].get<long>();
    ++reported;
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::fclose(out);
  if (reported < windows || last <= first) return 0;
  if (latest_start - static_cast<double>(start) > 200) {
    std::fprintf(stderr, "a window started its calls %.0f ms late\n", latest_start - static_cast<double>(start));
  }
  return static_cast<double>(calls) / ((last - first) / 1000.0);
}

// One window alone, then ten at once: the sum should be at least what one gets alone.
void BM_CallsPerSecondTenWindows(benchmark::State& state) {
  double one = 0;
  double ten = 0;
  for (auto _ : state) {
    one = calls_per_second_together(1);
    ten = calls_per_second_together(10);
  }
  if (one <= 0 || ten <= 0) {
    state.SkipWithError("a page did not report its calls");
    return;
  }
  state.counters["one_window_per_s"] = one;
  state.counters["ten_windows_per_s"] = ten;
  state.counters["ten_over_one"] = ten / one;
}
BENCHMARK(BM_CallsPerSecondTenWindows)->Iterations(1)->Unit(benchmark::kSecond);

const Session& session() {
  static const Session s = run_session();
  return s;
}

// Each case reports the page's mean time per call as its iteration time.
void page_figure(benchmark::State& state, const char* name, const char* floor) {
  const Session& s = session();
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  const double us = s.timed[name].get<double>();
  for (auto _ : state) state.SetIterationTime(us / 1e6);
  if (floor != nullptr) state.counters["x_raw_fetch"] = us / s.timed[floor].get<double>();
}

void BM_InvokeSmallJson(benchmark::State& state) { page_figure(state, "invokeSmallUs", "fetchSmallUs"); }
void BM_RawFetchSmallJson(benchmark::State& state) { page_figure(state, "fetchSmallUs", nullptr); }
void BM_Invoke64KiBBytes(benchmark::State& state) { page_figure(state, "invoke64KiBUs", "fetch64KiBUs"); }
void BM_RawFetch64KiBBytes(benchmark::State& state) { page_figure(state, "fetch64KiBUs", nullptr); }
BENCHMARK(BM_InvokeSmallJson)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawFetchSmallJson)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Invoke64KiBBytes)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawFetch64KiBBytes)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_CallsPerSecond(benchmark::State& state) {
  const Session& s = session();
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(s.timed);
  state.counters["sequential_per_s"] = s.timed["sequentialPerSecond"].get<double>();
  state.counters["100_in_flight_per_s"] = s.timed["inFlightPerSecond"].get<double>();
}
BENCHMARK(BM_CallsPerSecond)->Iterations(1);

// Host memory after the first 10,000 of 100,000 calls and after the last.
void BM_HostMemoryOver100000Calls(benchmark::State& state) {
  const Session& s = session();
  if (!s.failure.empty() || s.resident_by_calls.size() < 2) {
    state.SkipWithError("the page did not finish its calls");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(s.resident_by_calls);
  const long first = s.resident_by_calls.begin()->second;
  const long last = s.resident_by_calls.rbegin()->second;
  state.counters["rss_after_10k_MiB"] = static_cast<double>(first) / 1024.0;
  state.counters["rss_after_100k_MiB"] = static_cast<double>(last) / 1024.0;
  state.counters["growth_MiB"] = static_cast<double>(last - first) / 1024.0;
}
BENCHMARK(BM_HostMemoryOver100000Calls)->Iterations(1);

}  // namespace
