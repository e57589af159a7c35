// A program on the real GTK backend with a runtime host of its own, for the end-to-end tests to see
// what the backend delivers of the page bridge: page scripts, page commits, call requests with their
// answers, fallback messages and evaluated scripts.
//   bridge_probe <start address> <folder of local pages>
// The main window opens the start address; the folder's files are served as the local pages
// (tavolix://localhost/<file>). Every window's page script defines window.__probe = {label,
// scriptsBefore, href}. One line on standard output per report:
//   COMMITTED <label>
//   REQUEST <label> <method> <address> size=<bytes> sha256=<hex> headers=<JSON array of [name, value]>
//   MESSAGE <label> <page address> <text>
//   ROUND <n> rss_kb=<resident memory of this process>
//   DESTROYED <label>
// Calls: OPTIONS gets the preflight answer; "ipc://localhost/hold" is never answered; any other call
// gets 201 with the request's body and type, and the headers X-Probe-Reply (exposed to the page) and
// X-Probe-Hidden (not exposed). A message that is JSON text with an "op" asks for something:
//   {"op": "eval", "script": s}       the script runs in the sender's page
//   {"op": "await-held", "count": n}  once n unanswered calls of the page arrived, the page's
//                                     window.__host("held", n) is called
//   {"op": "round", "round": n}       prints the ROUND line
//   {"op": "close"}                   closes the sender's window
// Ends with exit code 0 when the main window is gone or the system asks it to end.
#include <glib.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/runtime.hpp"
#include "uvanto/context.hpp"
#include "uvanto/gtk.hpp"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string sha256(const std::vector<std::uint8_t>& bytes) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes.data(), bytes.size());
  std::string out = hex;
  g_free(hex);
  return out;
}

long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The local pages: the files of one folder, by name.
class FolderPages final : public uvanto::PageLookup {
 public:
  explicit FolderPages(std::string folder) : folder_(std::move(folder)) {}
  void prepare_pages(uvanto::AppHandle&) override {}
  std::optional<std::vector<std::uint8_t>> get_page(std::string_view key) const override {
    if (key.find("..") != std::string_view::npos) return std::nullopt;
    std::ifstream file(folder_ + std::string(key), std::ios::binary);
    if (!file) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::span<const uvanto::PageSlot> list_pages() const override { return {}; }
  std::vector<uvanto::CspHash> page_csp_hashes(std::string_view) const override { return {}; }

 private:
  std::string folder_;
};

std::string page_script(const std::string& label) {
  return "Object.defineProperty(window, '__probe', {value: Object.freeze({label: " + nlohmann::json(label).dump() +
         ", scriptsBefore: document.scripts.length, href: location.href})});";
}

std::string path_of(const std::string& uri) {
  constexpr std::string_view origin = "ipc://localhost";
  return uri.rfind(origin, 0) == 0 ? uri.substr(origin.size()) : uri;
}

std::string header(const uvanto::ipc::PageRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.headers) {
    if (g_ascii_strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

class ProbeHost final : public uvanto::RuntimeHost {
 public:
  ProbeHost(std::shared_ptr<uvanto::AppContext> context, uvanto::Runtime& runtime)
      : context_(std::move(context)), runtime_(runtime) {}

  std::optional<uvanto::Error> open_main(const std::string& address) {
    auto environment = runtime_.create_environment(std::nullopt);
    if (!environment.ok()) return environment.error();
    environment_ = *environment;
    return open("main", address);
  }

  const uvanto::AppContext& context() const override { return *context_; }

  void window_close_requested(const std::string& label) override { (void)runtime_.destroy_window(label); }
  void window_destroyed(const std::string& label) override {
    say("DESTROYED " + label);
    if (label == "main") runtime_.quit_loop(0);
  }
  void window_moved(const std::string&, uvanto::PhysicalPosition) override {}
  void window_resized(const std::string&, uvanto::PhysicalSize) override {}
  void window_focus_changed(const std::string&, bool) override {}
  void menu_item_chosen(const std::string&) override {}
  void quit_item_chosen() override { runtime_.quit_loop(0); }
  void tray_event(const uvanto::TrayIconEvent&) override {}

  bool accepts_new_windows(const std::string&) const override { return true; }
  uvanto::NewWindowResponse new_window_requested(const std::string&, std::string_view uri,
                                                 uvanto::NewWindowFeatures) override {
    // The backend hands the waiting view to the window made now; it reads nothing else of the answer.
    std::string label = "child-" + std::to_string(++children_);
    if (auto error = open(label, std::string(uri))) say("ERROR " + error->message);
    return uvanto::NewWindowResponse::deny();
  }

  void page_committed(const std::string& label) override {
    say("COMMITTED " + label);
    held_[label] = 0;
  }

  void page_request(const std::string& label, uvanto::ipc::PageRequest request,
                    std::function<void(uvanto::ipc::PageAnswer)> answer) override {
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : request.headers) headers.push_back({name, value});
    std::string digest = sha256(request.body);
    say("REQUEST " + label + " " + request.method + " " + request.uri + " size=" + std::to_string(request.body.size()) +
        " sha256=" + digest + " headers=" + headers.dump());
    if (request.method == "OPTIONS") {
      answer({200,
              {{"Access-Control-Allow-Origin", "*"},
               {"Access-Control-Allow-Headers", "*"},
               {"Access-Control-Allow-Methods", "POST, OPTIONS"}},
              {}});
      return;
    }
    if (path_of(request.uri) == "/hold") {
      ++held_[label];
      check_held(label);
      return;  // `answer` goes without being called
    }
    std::string type = header(request, "Content-Type");
    answer({201,
            {{"Access-Control-Allow-Origin", "*"},
             {"Access-Control-Expose-Headers", "X-Probe-Reply"},
             {"Content-Type", type.empty() ? "application/octet-stream" : type},
             {"X-Probe-Reply", label + " " + digest.substr(0, 16)},
             {"X-Probe-Hidden", "not for the page"}},
            std::move(request.body)});
  }

  void page_message(const std::string& label, const std::string& page_url, std::string message) override {
    say("MESSAGE " + label + " " + page_url + " " + message);
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("op")) return;
    std::string op = parsed.value("op", "");
    if (op == "eval") {
      if (auto error = runtime_.eval_script(label, parsed.value("script", ""))) say("ERROR " + error->message);
    } else if (op == "await-held") {
      awaited_[label] = parsed.value("count", 0);
      check_held(label);
    } else if (op == "round") {
      say("ROUND " + std::to_string(parsed.value("round", 0)) + " rss_kb=" + std::to_string(resident_kb()));
    } else if (op == "close") {
      (void)runtime_.destroy_window(label);
    }
  }

 private:
  std::optional<uvanto::Error> open(const std::string& label, const std::string& address) {
    uvanto::WindowSpec spec;
    spec.label = label;
    spec.url = uvanto::WindowUrl::external(address);
    spec.title = "Bridge Probe " + label;
    spec.environment = environment_;
    return runtime_.create_window(spec, std::nullopt, page_script(label));
  }

  void check_held(const std::string& label) {
    auto awaited = awaited_.find(label);
    if (awaited == awaited_.end() || held_[label] < awaited->second) return;
    awaited_.erase(awaited);
    (void)runtime_.eval_script(label, "window.__host('held', " + std::to_string(held_[label]) + ")");
  }

  std::shared_ptr<uvanto::AppContext> context_;
  uvanto::Runtime& runtime_;
  uvanto::EngineEnvironment environment_;
  int children_ = 0;
  std::map<std::string, int> held_;     // unanswered calls of the window's current page
  std::map<std::string, int> awaited_;  // how many of them the page waits for
};

std::shared_ptr<uvanto::AppContext> probe_context(const std::string& pages) {
  uvanto::AppConfig config;
  config.product_name = "Bridge Probe";
  config.version = "0.0.1";
  config.identifier = "pt.tavolix.bridgeprobe";
  uvanto::PackageDetails package{"Bridge Probe", uvanto::SemVer{0, 0, 1, {}, {}}, "", "", ""};
  return std::make_shared<uvanto::AppContext>(uvanto::AppContext{
      std::move(config), std::make_unique<FolderPages>(pages), uvanto::Image(), std::nullopt, uvanto::Image(),
      std::move(package), uvanto::PermissionAuthority(uvanto::ManifestTable{}, uvanto::PermissionGrant{}),
      std::nullopt});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bridge_probe <start address> <folder of local pages>\n");
    return 2;
  }
  std::shared_ptr<uvanto::Runtime> runtime = uvanto::gtk::make_runtime();
  ProbeHost host(probe_context(argv[2]), *runtime);
  if (auto error = runtime->start(host)) {
    std::fprintf(stderr, "start: %s\n", error->message.c_str());
    return 2;
  }
  std::string start = argv[1];
  return runtime->run_loop([&] {
    if (auto error = host.open_main(start)) {
      std::fprintf(stderr, "main window: %s\n", error->message.c_str());
      runtime->quit_loop(2);
    }
  });
}
