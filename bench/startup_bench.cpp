// Process start to first paint of the start page, for the desktop client and for a bare WebKitGTK
// window that loads the same page, with the host process's resident memory at that moment.
//
// Run it on a display without a window manager (windows then stand at 0,0), under a private bus:
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" ./bench/startup_bench
// The start page forwards to the web application at once; every request goes to a local proxy that
// accepts and never answers, so the start page stays on screen and nothing leaves the machine.
// "First paint" is the moment the screen shows the page's navy background inside the window.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "context_startup.hpp"
#include "quiet_spawn.hpp"
#include "screen_probe.hpp"
#include "uvanto/context.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The start page's background, #0f172a, and a point inside the window away from the badge.
constexpr unsigned long kNavy = 0x0f172a;
constexpr int kProbeX = 200;
constexpr int kProbeY = 200;

// A proxy that takes every connection and says nothing, so navigations hang instead of failing.
class SilentProxy {
 public:
  SilentProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 64);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        int client = ::accept(fd_, nullptr, nullptr);
        if (client >= 0) held_.push_back(client);
      }
    });
  }
  ~SilentProxy() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int client : held_) ::close(client);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> held_;
  std::thread thread_;
};

long resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

struct Fixture {
  std::filesystem::path work;
  std::filesystem::path page;
  SilentProxy proxy;

  Fixture() {
    char pattern[] = "/tmp/tavolix-startup-bench-XXXXXX";
    work = ::mkdtemp(pattern);
    // The very page the client serves, taken from the generated context.
    uvanto::AppContext context = app_lib::create_app_context();
    auto bytes = context.pages->get_page("/index.html");
    page = work / "index.html";
    std::ofstream(page, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                static_cast<std::streamsize>(bytes->size()));
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

// Starts `argv` in a process group of its own, waits for the navy page, and gives the time taken
// and the host's resident memory then. Ends the program (and its web processes) afterwards.
void measure(benchmark::State& state, const std::vector<std::string>& args) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  Fixture& f = fixture();
  std::string proxy = "http://127.0.0.1:" + std::to_string(f.proxy.port());
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    if (entry.rfind("XDG_DATA_HOME=", 0) == 0 || entry.rfind("https_proxy=", 0) == 0 ||
        entry.rfind("http_proxy=", 0) == 0 || entry.rfind("no_proxy=", 0) == 0) {
      continue;
    }
    env_text.push_back(entry);
  }
  env_text.push_back("XDG_DATA_HOME=" + (f.work / "data").string());
  env_text.push_back("https_proxy=" + proxy);
  env_text.push_back("http_proxy=" + proxy);
  std::vector<char*> env;
  for (auto& entry : env_text) env.push_back(entry.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text = args;
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Under load WebKit sometimes never paints a page whose script navigates away before its first
  // paint; such a start is counted, not timed. Each run makes several starts and reports the median
  // of the painted ones.
  constexpr int kStarts = 7;
  constexpr auto kPaintTimeout = std::chrono::seconds(15);
  for (auto _ : state) {
    std::vector<double> paint_seconds;
    std::vector<double> map_seconds;
    double rss_sum = 0;
    for (int start = 0; start < kStarts; ++start) {
      // The screen must not show the page before the program starts.
      for (int i = 0; i < 300 && pixel(display, kProbeX, kProbeY) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      pid_t pid = 0;
      auto started = Clock::now();
      int rc = spawn_quiet(&pid, argv.data(), env.data());
      if (rc != 0) {
        state.SkipWithError("cannot start the program");
        XCloseDisplay(display);
        return;
      }
      bool mapped = false;
      bool painted = false;
      while (Clock::now() - started < kPaintTimeout) {
        unsigned long seen = pixel(display, kProbeX, kProbeY);
        if (!mapped && seen != 0) {
          mapped = true;
          map_seconds.push_back(std::chrono::duration<double>(Clock::now() - started).count());
        }
        if (seen == kNavy) {
          painted = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
      long rss = resident_kb(pid);
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      if (painted) {
        paint_seconds.push_back(elapsed);
        rss_sum += static_cast<double>(rss);
      }
    }
    if (paint_seconds.empty()) {
      state.SkipWithError("the start page was never painted");
      break;
    }
    std::sort(paint_seconds.begin(), paint_seconds.end());
    std::sort(map_seconds.begin(), map_seconds.end());
    state.SetIterationTime(paint_seconds[paint_seconds.size() / 2]);
    state.counters["painted_starts"] = static_cast<double>(paint_seconds.size());
    state.counters["starts"] = kStarts;
    state.counters["host_rss_kb"] = rss_sum / static_cast<double>(paint_seconds.size());
    if (!map_seconds.empty()) state.counters["map_ms"] = 1000 * map_seconds[map_seconds.size() / 2];
  }
  XCloseDisplay(display);
}

void BM_TavolixDesktopFirstPaint(benchmark::State& state) { measure(state, {TAVOLIX_APP}); }

void BM_BareWebKitFirstPaint(benchmark::State& state) {
  measure(state, {TAVOLIX_BARE, fixture().page.string(), (fixture().work / "bare-profile").string()});
}

BENCHMARK(BM_BareWebKitFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TavolixDesktopFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
