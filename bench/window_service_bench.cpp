// Host-side cost of the pages' window operations through the bridge, from the request as the backend
// read it to the written answer: a query (inner_size) and a command (set_title) of a remote page in
// the main window, on the headless backend, with the program's own grant.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "backend/app_core.hpp"
#include "backend/headless/headless_runtime.hpp"
#include "ipc/answer.hpp"
#include "ipc/bridge.hpp"
#include "ipc/call_request.hpp"
#include "tavolix_generated/context.hpp"
#include "tavolix_generated/deployment.hpp"
#include "uvanto/app.hpp"
#include "uvanto/context.hpp"

namespace {

constexpr const char* kKey = "rC]{9lRo=gB9>*2w.&Yh";

// Keeps the title without the headless backend's record of every call, which would grow for as long
// as the benchmark runs.
class QuietRuntime : public uvanto::headless::HeadlessRuntime {
 public:
  std::optional<uvanto::Error> set_title(const std::string&, const std::string& title) override {
    title_ = title;
    return std::nullopt;
  }
  std::string title_;
};

struct Fixture {
  Fixture()
      : context(std::make_shared<uvanto::AppContext>(
            tavolix_generated::build_app_context(tavolix_generated::embedded_pages()))),
        runtime(std::make_shared<QuietRuntime>()),
        app(std::move(uvanto::Builder()).build(context, runtime).value()),
        bridge(kKey, [this](std::string_view name) { return app.handle().core()->services().find_service(name); }) {
    // This thread started the backend, so it stands for the loop thread.
    uvanto::AppHandle handle = app.handle();
    auto main = uvanto::WindowBuilder(handle, "main", uvanto::WindowUrl::app("index.html")).title("Tavolix").build();
    if (!main.ok()) std::abort();
  }

  std::shared_ptr<uvanto::AppContext> context;
  std::shared_ptr<QuietRuntime> runtime;
  uvanto::App app;
  uvanto::ipc::Bridge bridge;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

uvanto::ipc::PageRequest request(const std::string& command, const std::string& body) {
  uvanto::ipc::PageRequest r;
  r.method = "POST";
  r.uri = "ipc://localhost/" + command;
  r.headers = {{"Accept", "*/*"},
               {"Content-Type", "application/json"},
               {"Uvanto-Invoke-Key", kKey},
               {"Origin", "https://" + std::string(tavolix_generated::kWebDomain1)},
               {"Uvanto-Callback", "3735928559"},
               {"Uvanto-Error", "4022250974"},
               {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)"}};
  r.body.assign(body.begin(), body.end());
  return r;
}

void handle(benchmark::State& state, const std::vector<uvanto::ipc::PageRequest>& requests) {
  Fixture& f = fixture();
  uvanto::AppHandle app = f.app.handle();
  uvanto::ipc::ToLoop direct = [](std::function<void()> task) {
    task();
    return true;
  };
  std::size_t answered = 0;
  bool failed = false;
  std::size_t next = 0;
  for (auto _ : state) {
    auto read = uvanto::ipc::read_call_request(requests[next], true);
    next = (next + 1) % requests.size();
    auto* call = std::get_if<uvanto::ipc::Call>(&read);
    if (call == nullptr) {
      state.SkipWithError("the request was refused");
      break;
    }
    f.bridge.handle(std::move(*call), "main", f.context->authority, app,
                    uvanto::ipc::primary_responder(direct, [&](uvanto::ipc::PageAnswer answer) {
                      answered += answer.body.size();
                      for (const auto& [name, value] : answer.headers) {
                        if (name == "Uvanto-Response" && value != "ok") failed = true;
                      }
                    }));
  }
  if (failed) state.SkipWithError("an operation failed");
  benchmark::DoNotOptimize(answered);
}

void BM_WindowQueryInnerSize(benchmark::State& state) {
  handle(state, {request("plugin%3Awindow%7Cinner_size", "{}")});
}
BENCHMARK(BM_WindowQueryInnerSize);

// Two titles in turn, so that every call changes the title.
void BM_WindowCommandSetTitle(benchmark::State& state) {
  handle(state, {request("plugin%3Awindow%7Cset_title", R"({"title":"Cozinha \u2014 Tavolix"})"),
                 request("plugin%3Awindow%7Cset_title", R"({"title":"Tavolix"})")});
}
BENCHMARK(BM_WindowCommandSetTitle);

}  // namespace
