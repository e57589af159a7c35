// Station windows beside a bare WebKitGTK program that opens related views the same way:
//   - open latency: from the page's window.open to the screen showing the new window's page;
//   - as the day grows: the memory of the whole process tree (host and engine processes, proportional
//     set size and private pages) with the main window and 1, 5 and 20 station windows open, the cost
//     of each added window, and the open latency with that many windows open.
// Both programs load the same fixture page (bench/station_pages/opener.html), which opens 31 kitchen
// windows one at a time (the first warms up and is not counted), each painted in one of two colours
// and closing itself; then it opens station screens and leaves them open until 1, 5 and 20 are open,
// waits at each step while the tree is weighed, and opens 7 more timed windows over them. A probe on
// the screen inside the requested window area sees each paint; the page's request record gives the
// moment it called window.open (the two clocks are the same wall clock).
//
// The engine sometimes holds a new window's first paint for half a second: when the view's first draw
// comes while its page is loading, WebKit's unaccelerated drawing asks the web process for a picture
// and waits up to 500 ms for it, but the web process keeps the old picture until the new page has been
// laid out, and that needs the response policy, decided on the very thread that waits. Whether the draw
// comes before the navigation starts is a race between the window manager and the web process, so it
// strikes either program alike, some runs often and some rarely. The station page tells these windows
// (the time from navigation start to its first script); they are counted and shown apart, and the
// programs run in turns (STATION_BENCH_RUNS each, 2 by default) so that both meet the same machine.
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

#include <nlohmann/json.hpp>

#include "quiet_spawn.hpp"
#include "screen_probe.hpp"

extern char** environ;

namespace {

constexpr int kRounds = 31;         // the page's first run of timed windows; the first is not counted
constexpr int kTimedPerStage = 7;   // timed windows at each step of the day
constexpr int kStages[] = {1, 5, 20};
constexpr int kTimed = kRounds + kTimedPerStage * 3;
// A page whose first script ran this long after its navigation started met the engine's paint wait.
constexpr double kEngineWaitMs = 450;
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
// The private pages a program wrote (heap, stacks, relocated data) do not move with what else the
// machine runs at all: the clean private pages of a library count only while no other process maps it.
struct Memory {
  long pss_kb = 0;
  long private_kb = 0;
  long dirty_kb = 0;
};

Memory memory(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  Memory out;
  while (std::getline(rollup, line)) {
    if (line.rfind("Pss:", 0) == 0) out.pss_kb = std::atol(line.c_str() + 4);
    if (line.rfind("Private_Clean:", 0) == 0) out.private_kb += std::atol(line.c_str() + 14);
    if (line.rfind("Private_Dirty:", 0) == 0) {
      out.private_kb += std::atol(line.c_str() + 14);
      out.dirty_kb += std::atol(line.c_str() + 14);
    }
  }
  return out;
}

struct Sample {
  int stage = 0;  // station windows open meanwhile (0: the first run)
  double latency_ms = 0;
  bool engine_wait = false;
};

// The tree weighed at one step of the day.
struct Weight {
  long pss_kb = 0;
  long private_kb = 0;
  long dirty_kb = 0;
  long host_pss_kb = 0;
  int processes = 0;
};

struct Outcome {
  std::vector<Sample> samples;  // counted timed windows
  int missed = 0;               // timed windows whose paint the probe did not see
  std::map<int, Weight> weights;
  std::string error;
};

Weight weigh(pid_t root) {
  Weight out;
  for (pid_t member : tree(root)) {
    const Memory m = memory(member);
    out.pss_kb += m.pss_kb;
    out.private_kb += m.private_kb;
    out.dirty_kb += m.dirty_kb;
    if (member == root) out.host_pss_kb = m.pss_kb;
    ++out.processes;
  }
  return out;
}

// With STATION_BENCH_SMAPS set to a folder, each process's smaps at one step of the day is copied
// there as <name>-<step>-<pid>-<command>.smaps, for a look at where the memory lies (bench/README.md).
void keep_smaps(const std::string& name, int stage, pid_t root) {
  const char* folder = env_or_null("STATION_BENCH_SMAPS");
  if (folder == nullptr) return;
  std::filesystem::create_directories(folder);
  for (pid_t member : tree(root)) {
    std::ifstream comm_file("/proc/" + std::to_string(member) + "/comm");
    std::string comm;
    std::getline(comm_file, comm);
    std::ifstream in("/proc/" + std::to_string(member) + "/smaps", std::ios::binary);
    std::ofstream out(std::string(folder) + "/" + name + "-" + std::to_string(stage) + "-" + std::to_string(member) +
                      "-" + comm + ".smaps", std::ios::binary);
    out << in.rdbuf();
  }
}

Outcome run_program(const std::string& name, const std::vector<std::string>& args, const std::string& record) {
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

  const std::regex opened(R"(^/bench-opened\?i=(\d+)&t=([0-9.]+)&ok=(\w+)&stage=(\d+)$)");
  const std::regex painted(R"(^/bench-painted\?i=(\d+)&gap=([0-9.]+)$)");
  const std::regex stage(R"(^/bench-stage\?n=(\d+)$)");
  std::map<int, double> asked_at;
  std::map<int, int> stage_of;
  std::map<int, double> gap_of;
  std::map<int, double> painted_at;
  int next = 0;  // the timed window whose paint the probe waits for
  bool all_asked = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(6);
  auto next_read = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline && !all_asked && out.error.empty()) {
    if (next < kTimed && pixel(display, kProbeX, kProbeY) == kColours[next % 2]) {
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
          stage_of[i] = std::stoi(m[4]);
          // A later window was asked for: the probe missed this one's paint (it closed unseen).
          while (next < i) {
            ++out.missed;
            ++next;
          }
        } else if (std::regex_match(path, m, painted)) {
          gap_of[std::stoi(m[1])] = std::stod(m[2]);
        } else if (std::regex_match(path, m, stage)) {
          // The page keeps still for some seconds: let the engine finish what the paints started,
          // then weigh the tree.
          std::this_thread::sleep_for(std::chrono::milliseconds(2000));
          out.weights[std::stoi(m[1])] = weigh(pid);
          keep_smaps(name, std::stoi(m[1]), pid);
        } else if (path == "/bench-all-asked") {
          all_asked = true;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  if (out.error.empty() && !all_asked) out.error = "the page did not get through its day in time";
  for (int i = 1; i < kTimed; ++i) {
    if (painted_at.count(i) == 0 || asked_at.count(i) == 0) continue;
    out.samples.push_back({stage_of[i], painted_at[i] - asked_at[i], gap_of.count(i) != 0 && gap_of[i] >= kEngineWaitMs});
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  XCloseDisplay(display);
  return out;
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double at = q * static_cast<double>(values.size() - 1);
  const auto low = static_cast<std::size_t>(at);
  const std::size_t high = std::min(low + 1, values.size() - 1);
  return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

double median(const std::vector<double>& values) { return quantile(values, 0.5); }

struct Latencies {
  std::vector<double> all;
  std::vector<double> unheld;  // without the engine's paint wait
};

Latencies latencies(const std::vector<Outcome>& runs, int stage) {
  Latencies out;
  for (const Outcome& run : runs) {
    for (const Sample& s : run.samples) {
      if (s.stage != stage) continue;
      out.all.push_back(s.latency_ms);
      if (!s.engine_wait) out.unheld.push_back(s.latency_ms);
    }
  }
  return out;
}

// The median over the runs of one figure of the tree at one step.
double weight_mb(const std::vector<Outcome>& runs, int stage, long Weight::*field) {
  std::vector<double> values;
  for (const Outcome& run : runs) {
    auto found = run.weights.find(stage);
    if (found != run.weights.end()) values.push_back(static_cast<double>(found->second.*field) / 1024.0);
  }
  return median(values);
}

double ratio(double app, double bare) { return bare > 0 ? app / bare : 0.0; }

void row(const char* what, double app, double bare, const char* aim = "") {
  std::printf("%-50s %11.1f %11.1f %7.3f %6s\n", what, app, bare, ratio(app, bare), aim);
}

const char* env_or_empty(const char* name) {
  const char* value = env_or_null(name);
  return value != nullptr ? value : "";
}

void print_run(const char* name, int run, const Outcome& out) {
  const Latencies first = latencies({out}, 0);
  const std::size_t held = first.all.size() - first.unheld.size();
  auto five = out.weights.find(5);
  std::printf("  %-5s run %d: open median %6.1f ms over %zu windows (%zu held by the engine, %d missed); "
              "tree PSS %.1f MB, private %.1f MB with 5 station windows\n",
              name, run, median(first.all), first.all.size(), held, out.missed,
              five != out.weights.end() ? static_cast<double>(five->second.pss_kb) / 1024.0 : 0.0,
              five != out.weights.end() ? static_cast<double>(five->second.private_kb) / 1024.0 : 0.0);
}

std::string work_dir() {
  const char* dir = env_or_null("STATION_BENCH_WORK");
  return dir != nullptr ? dir : "/var/tmp";
}

}  // namespace

int main() {
  const char* record = env_or_null("STATION_BENCH_REQUESTS");
  const char* app = env_or_null("STATION_BENCH_APP");
  if (record == nullptr || app == nullptr) {
    std::fprintf(stderr, "not in the end-to-end world: run it through bench/station_world.py\n");
    return 2;
  }
  const char* runs_text = env_or_null("STATION_BENCH_RUNS");
  const int runs = std::max(1, runs_text != nullptr ? std::atoi(runs_text) : 2);
  const std::vector<std::string> bare_args{STATION_BENCH_BARE, env_or_empty("STATION_BENCH_URL"),
                                           work_dir() + "/bare-profile"};
  const std::vector<std::string> app_args{app};
  std::vector<Outcome> bare;
  std::vector<Outcome> ours;
  // In turns, so that a change in what else the machine runs falls on both.
  for (int run = 1; run <= runs; ++run) {
    for (bool is_app : {false, true}) {
      Outcome out = run_program((is_app ? "app" : "bare") + std::to_string(run), is_app ? app_args : bare_args, record);
      if (!out.error.empty()) {
        std::fprintf(stderr, "%s, run %d: %s\n", is_app ? "tavolix" : "bare", run, out.error.c_str());
        return 1;
      }
      print_run(is_app ? "app" : "bare", run, out);
      (is_app ? ours : bare).push_back(std::move(out));
    }
  }

  const Latencies a = latencies(ours, 0);
  const Latencies b = latencies(bare, 0);
  std::printf("\n%-50s %11s %11s %7s %6s\n", "station windows", "tavolix", "bare webkit", "ratio", "aim");
  row("open latency, median ms (window.open->paint)", median(a.all), median(b.all), "1.10");
  row("  25th percentile ms", quantile(a.all, 0.25), quantile(b.all, 0.25));
  row("  75th percentile ms", quantile(a.all, 0.75), quantile(b.all, 0.75));
  row("  median ms, windows the engine did not hold", median(a.unheld), median(b.unheld), "1.10");
  row("  windows held by the engine's paint wait", static_cast<double>(a.all.size() - a.unheld.size()),
      static_cast<double>(b.all.size() - b.unheld.size()));
  row("  windows timed", static_cast<double>(a.all.size()), static_cast<double>(b.all.size()));
  for (int stage : kStages) {
    const Latencies as = latencies(ours, stage);
    const Latencies bs = latencies(bare, stage);
    const std::string what = "open latency with " + std::to_string(stage) + " open, median ms";
    row(what.c_str(), median(as.all), median(bs.all), "1.10");
  }
  for (int stage : kStages) {
    const std::string pss = "tree PSS MB, main + " + std::to_string(stage) + " station windows";
    const std::string priv = "tree private MB, main + " + std::to_string(stage) + " station windows";
    row(pss.c_str(), weight_mb(ours, stage, &Weight::pss_kb), weight_mb(bare, stage, &Weight::pss_kb), "1.02");
    row(priv.c_str(), weight_mb(ours, stage, &Weight::private_kb), weight_mb(bare, stage, &Weight::private_kb), "1.02");
    const std::string dirty = "  of which written (private dirty) MB";
    row(dirty.c_str(), weight_mb(ours, stage, &Weight::dirty_kb), weight_mb(bare, stage, &Weight::dirty_kb));
  }
  const double span = kStages[2] - kStages[0];
  row("PSS MB per added window (1 -> 20)",
      (weight_mb(ours, 20, &Weight::pss_kb) - weight_mb(ours, 1, &Weight::pss_kb)) / span,
      (weight_mb(bare, 20, &Weight::pss_kb) - weight_mb(bare, 1, &Weight::pss_kb)) / span, "1.02");
  row("private MB per added window (1 -> 20)",
      (weight_mb(ours, 20, &Weight::private_kb) - weight_mb(ours, 1, &Weight::private_kb)) / span,
      (weight_mb(bare, 20, &Weight::private_kb) - weight_mb(bare, 1, &Weight::private_kb)) / span, "1.02");
  row("written MB per added window (1 -> 20)",
      (weight_mb(ours, 20, &Weight::dirty_kb) - weight_mb(ours, 1, &Weight::dirty_kb)) / span,
      (weight_mb(bare, 20, &Weight::dirty_kb) - weight_mb(bare, 1, &Weight::dirty_kb)) / span, "1.02");
  row("host process PSS MB, main + 5 station windows", weight_mb(ours, 5, &Weight::host_pss_kb),
      weight_mb(bare, 5, &Weight::host_pss_kb));
  std::vector<double> ap, bp;
  for (const Outcome& o : ours) if (o.weights.count(5) != 0) ap.push_back(o.weights.at(5).processes);
  for (const Outcome& o : bare) if (o.weights.count(5) != 0) bp.push_back(o.weights.at(5).processes);
  row("processes in the tree", median(ap), median(bp));
  return 0;
}
