// Station windows beside a bare WebKitGTK program that opens related views the same way:
//   - open latency: from the page's window.open to the screen showing the new window's page;
//   - memory of the whole process tree (host and engine processes, proportional set size) with the
//     main window and five station windows open.
// Both programs load the same fixture page (bench/station_pages/opener.html), which opens 21 kitchen
// windows one at a time (the first warms up and is not counted), each painted in one of two colours
// and closing itself, then the five station screens together. A probe on the screen inside the
// requested window area sees each paint; the page's request record gives the moment it called
// window.open (the two clocks are the same wall clock).
//
// It needs the end-to-end world (fixture web application behind the production host names, a window
// manager, a private bus); bench/station_world.py builds it and runs this program:
//   python3 tests/e2e/harness.py --app build/release/src/tavolix-desktop --site bench/station_site.json
//       --timeout 900 bench/station_world.py bench
// (one line; root; see bench/README.md). Run alone it reports that it lacks the world.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "quiet_spawn.hpp"
#include "screen_probe.hpp"

extern char** environ;

namespace {

constexpr int kRounds = 21;  // the page's timed windows; the first is not counted
constexpr int kOpenTogether = 5;
constexpr unsigned long kColours[2] = {0xff0066, 0x0066ff};
// Inside the page area of a window the page asked for at left=100, top=100, 960 x 640.
constexpr int kProbeX = 500;
constexpr int kProbeY = 450;

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

const char* env_or_null(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// The fixture's record of requests, read as it grows.
class RequestLog {
 public:
  explicit RequestLog(std::string path) : path_(std::move(path)) {
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) offset_ = st.st_size;  // only what comes from now on
  }
  std::vector<std::string> new_paths() {
    std::vector<std::string> out;
    std::ifstream in(path_, std::ios::binary);
    if (!in) return out;
    in.seekg(offset_);
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written
      offset_ += static_cast<std::streamoff>(line.size() + 1);
      auto record = nlohmann::json::parse(line, nullptr, false);
      if (record.is_object() && record.contains("path")) out.push_back(record["path"].get<std::string>());
    }
    return out;
  }

 private:
  std::string path_;
  std::streamoff offset_ = 0;
};

std::vector<pid_t> tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    children[ppid].push_back(std::stoi(name));
  }
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (pid_t child : children[out[i]]) out.push_back(child);
  }
  return out;
}

// Proportional set size, and the private part alone: the share of a library's pages in the PSS
// depends on how many other processes of the machine map it, the private pages do not.
struct Memory {
  long pss_kb = 0;
  long private_kb = 0;
};

Memory memory(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  Memory out;
  while (std::getline(rollup, line)) {
    if (line.rfind("Pss:", 0) == 0) out.pss_kb = std::atol(line.c_str() + 4);
    if (line.rfind("Private_Clean:", 0) == 0) out.private_kb += std::atol(line.c_str() + 14);
    if (line.rfind("Private_Dirty:", 0) == 0) out.private_kb += std::atol(line.c_str() + 14);
  }
  return out;
}

struct Outcome {
  std::vector<double> latencies_ms;  // counted rounds, in order
  int missed = 0;                    // rounds whose paint the probe did not see
  long tree_pss_kb = 0;
  long host_pss_kb = 0;
  long tree_private_kb = 0;
  int processes = 0;
  std::string error;
};

std::map<std::string, Outcome>& outcomes() {
  static std::map<std::string, Outcome> all;
  return all;
}

Outcome run_program(const std::vector<std::string>& args, const std::string& record) {
  Outcome out;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    out.error = "no display";
    return out;
  }
  RequestLog requests(record);
  std::vector<std::string> argv_text = args;
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = spawn_quiet(&pid, argv.data(), environ);
  if (rc != 0) {
    out.error = "cannot start " + args[0];
    XCloseDisplay(display);
    return out;
  }

  const std::regex opened(R"(^/bench-opened\?i=(\d+)&t=([0-9.]+)&ok=(\w+)$)");
  const std::regex together(R"(^/bench-painted\?i=open\d+$)");
  std::map<int, double> asked_at;
  std::map<int, double> painted_at;
  int next = 0;  // the timed window whose paint the probe waits for
  int open_painted = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  auto next_read = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    if (next < kRounds && pixel(display, kProbeX, kProbeY) == kColours[next % 2]) {
      painted_at[next] = wall_ms();
      ++next;
    }
    if (std::chrono::steady_clock::now() >= next_read) {
      next_read = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
      for (const std::string& path : requests.new_paths()) {
        std::smatch m;
        if (std::regex_match(path, m, opened)) {
          if (m[3] != "true") out.error = "the page got no window";
          const int i = std::stoi(m[1]);
          asked_at[i] = std::stod(m[2]);
          // A later window was asked for: the probe missed this one's paint (it closed unseen).
          while (next < i) {
            ++out.missed;
            ++next;
          }
        } else if (std::regex_match(path, together)) {
          ++open_painted;
        }
      }
    }
    if (!out.error.empty() || open_painted >= kOpenTogether) break;
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  if (open_painted >= kOpenTogether) {
    // Let the engine finish what the paints started before the pages are weighed.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (pid_t member : tree(pid)) {
      const Memory m = memory(member);
      out.tree_pss_kb += m.pss_kb;
      out.tree_private_kb += m.private_kb;
      if (member == pid) out.host_pss_kb = m.pss_kb;
      ++out.processes;
    }
  } else if (out.error.empty()) {
    out.error = "the five station windows were not all painted in time";
  }
  for (int i = 1; i < kRounds; ++i) {
    if (painted_at.count(i) != 0 && asked_at.count(i) != 0) out.latencies_ms.push_back(painted_at[i] - asked_at[i]);
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  XCloseDisplay(display);
  return out;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void measure(benchmark::State& state, const std::string& name, const std::vector<std::string>& args) {
  const char* record = env_or_null("STATION_BENCH_REQUESTS");
  if (record == nullptr || args.empty() || args[0].empty()) {
    state.SkipWithError("not in the end-to-end world: run it through bench/station_world.py");
    return;
  }
  for (auto _ : state) {
    Outcome out = run_program(args, record);
    if (!out.error.empty()) {
      state.SkipWithError(out.error.c_str());
      break;
    }
    const double latency = median(out.latencies_ms);
    state.SetIterationTime(latency / 1000.0);
    state.counters["open_ms_median"] = latency;
    state.counters["open_ms_max"] = out.latencies_ms.empty() ? 0 :
        *std::max_element(out.latencies_ms.begin(), out.latencies_ms.end());
    state.counters["timed_windows"] = static_cast<double>(out.latencies_ms.size());
    state.counters["missed"] = out.missed;
    state.counters["tree_pss_mb"] = static_cast<double>(out.tree_pss_kb) / 1024.0;
    state.counters["host_pss_mb"] = static_cast<double>(out.host_pss_kb) / 1024.0;
    state.counters["tree_private_mb"] = static_cast<double>(out.tree_private_kb) / 1024.0;
    state.counters["processes"] = out.processes;
    outcomes()[name] = std::move(out);
  }
}

std::string work_dir() {
  const char* dir = env_or_null("STATION_BENCH_WORK");
  return dir != nullptr ? dir : "/var/tmp";
}

void BM_BareRelatedViews(benchmark::State& state) {
  const char* url = env_or_null("STATION_BENCH_URL");
  measure(state, "bare", {STATION_BENCH_BARE, url != nullptr ? url : "", work_dir() + "/bare-profile"});
}

void BM_TavolixStationWindows(benchmark::State& state) {
  const char* app = env_or_null("STATION_BENCH_APP");
  measure(state, "app", {app != nullptr ? app : ""});
}

BENCHMARK(BM_BareRelatedViews)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TavolixStationWindows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& all = outcomes();
  if (all.count("app") == 0 || all.count("bare") == 0) return 0;
  const Outcome& app = all["app"];
  const Outcome& bare = all["bare"];
  const double app_ms = median(app.latencies_ms);
  const double bare_ms = median(bare.latencies_ms);
  std::printf("\n%-44s %12s %12s %8s %6s\n", "station windows", "tavolix", "bare webkit", "ratio", "aim");
  std::printf("%-44s %12.1f %12.1f %8.3f %6s\n", "open latency, median ms (window.open->paint)", app_ms, bare_ms,
              bare_ms > 0 ? app_ms / bare_ms : 0.0, "1.20");
  std::printf("%-44s %12.1f %12.1f %8.3f %6s\n", "tree PSS MB, main + 5 station windows",
              static_cast<double>(app.tree_pss_kb) / 1024.0, static_cast<double>(bare.tree_pss_kb) / 1024.0,
              bare.tree_pss_kb > 0 ? static_cast<double>(app.tree_pss_kb) / static_cast<double>(bare.tree_pss_kb)
                                   : 0.0,
              "1.05");
  std::printf("%-44s %12.1f %12.1f %8.3f\n", "tree private MB (no shared pages)",
              static_cast<double>(app.tree_private_kb) / 1024.0, static_cast<double>(bare.tree_private_kb) / 1024.0,
              bare.tree_private_kb > 0
                  ? static_cast<double>(app.tree_private_kb) / static_cast<double>(bare.tree_private_kb)
                  : 0.0);
  std::printf("%-44s %12.1f %12.1f\n", "  of which the host process (PSS), MB", static_cast<double>(app.host_pss_kb) / 1024.0,
              static_cast<double>(bare.host_pss_kb) / 1024.0);
  std::printf("%-44s %12d %12d\n", "  processes in the tree", app.processes, bare.processes);
  return 0;
}
