// Host-side cost of one page call on the call scheme, from the request as the backend read it to the
// answer handed back: reading the request, the key check, the admission on the program's grant,
// the dispatch to a service that answers at once, and the written answer. A small JSON call from a
// remote page and a 64 KiB byte call from a local page. Then the heaviest calls and answers: what the
// loop spends on them, and what is spent off it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "backend/headless/headless_runtime.hpp"
#include "ipc/answer.hpp"
#include "ipc/bridge.hpp"
#include "ipc/call_request.hpp"
#include "services/page_args.hpp"
#include "tavolix_generated/context.hpp"
#include "tavolix_generated/deployment.hpp"
#include "uvanto/app.hpp"
#include "uvanto/context.hpp"

namespace {

constexpr const char* kKey = "rC]{9lRo=gB9>*2w.&Yh";

// Answers "notify" with a small object and "download" with the bytes it was given.
class EchoService : public uvanto::Service {
 public:
  std::string name() const override { return "updater"; }
  bool invoke(uvanto::AppHandle&, uvanto::Invocation& call) override {
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.args)) {
      call.respond.ok_bytes(std::move(*bytes));
    } else {
      call.respond.ok(nlohmann::json{{"available", false}});
    }
    return true;
  }
};

struct Fixture {
  Fixture()
      : context(std::make_shared<uvanto::AppContext>(
            tavolix_generated::build_app_context(tavolix_generated::embedded_pages()))),
        app(std::move(uvanto::Builder()).build(context, std::make_shared<uvanto::headless::HeadlessRuntime>()).value()),
        bridge(kKey, [this](std::string_view name) -> uvanto::Service* { return name == "updater" ? &service : nullptr; }) {}

  std::shared_ptr<uvanto::AppContext> context;
  uvanto::App app;
  EchoService service;
  uvanto::ipc::Bridge bridge;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

uvanto::ipc::PageRequest request(const std::string& command, const std::string& origin, const char* content_type,
                                 std::vector<std::uint8_t> body) {
  uvanto::ipc::PageRequest r;
  r.method = "POST";
  r.uri = "ipc://localhost/" + command;
  r.headers = {{"Accept", "*/*"},
               {"Content-Type", content_type},
               {"Uvanto-Invoke-Key", kKey},
               {"Origin", origin},
               {"Uvanto-Callback", "3735928559"},
               {"Uvanto-Error", "4022250974"},
               {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)"}};
  r.body = std::move(body);
  return r;
}

void handle(benchmark::State& state, const uvanto::ipc::PageRequest& sent) {
  Fixture& f = fixture();
  uvanto::AppHandle app = f.app.handle();
  // The answer goes straight back: the benchmark runs where the loop would.
  uvanto::ipc::ToLoop direct = [](std::function<void()> task) {
    task();
    return true;
  };
  std::size_t answered = 0;
  // The backend hands over a request of its own each time. Its body is the page's, not the host's
  // work: a byte body comes back in the answer (the service echoes it) and is handed in again, so the
  // figure is not a measure of copying 64 KiB.
  std::vector<std::uint8_t> body = sent.body;
  for (auto _ : state) {
    uvanto::ipc::PageRequest request{sent.method, sent.uri, sent.headers, {}};
    if (body.empty()) {
      request.body = sent.body;
    } else {
      request.body = std::move(body);
      body.clear();
    }
    auto read = uvanto::ipc::read_call_request(std::move(request), true);
    auto* call = std::get_if<uvanto::ipc::Call>(&read);
    if (call == nullptr) {
      state.SkipWithError("the request was refused");
      break;
    }
    const bool echoes = std::holds_alternative<std::vector<std::uint8_t>>(call->payload);
    f.bridge.handle(std::move(*call), "main", f.context->authority, app,
                    uvanto::ipc::primary_responder(direct, [&](uvanto::ipc::PageAnswer answer) {
                      answered += answer.body.size();
                      if (echoes) body = std::move(answer.body);
                    }));
  }
  benchmark::DoNotOptimize(answered);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(sent.body.size()));
}

void BM_SmallJsonCallFromRemotePage(benchmark::State& state) {
  const std::string body = R"({"target":"0.3.4","headers":{"X-Station":"kitchen"}})";
  handle(state, request("plugin%3Aupdater%7Ccheck", "https://" + std::string(tavolix_generated::kWebDomain1),
                        "application/json", std::vector<std::uint8_t>(body.begin(), body.end())));
}
BENCHMARK(BM_SmallJsonCallFromRemotePage);

void BM_64KiBByteCallFromLocalPage(benchmark::State& state) {
  std::vector<std::uint8_t> body(64 * 1024);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 31);
  handle(state, request("plugin%3Aupdater%7Cdownload", "tavolix://localhost", "application/octet-stream", body));
}
BENCHMARK(BM_64KiBByteCallFromLocalPage);

// A JSON list of bytes ("[0,0,...]") about `size` long: of all texts, the one that costs the most to
// read per byte (a value every two bytes) and to write back.
std::vector<std::uint8_t> byte_list_body(std::size_t size) {
  std::string text = R"({"rgba":[0)";
  while (text.size() + 4 < size) text += ",0";
  text += "]}";
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Reading a call: at the size up to which the loop reads calls itself (256 KiB), and at the most a
// call may weigh (16 MiB), which is read on a thread of its own.
void BM_ReadingAJsonByteList(benchmark::State& state) {
  const auto sent = request("plugin%3Aimage%7Cnew", "tavolix://localhost", "application/json",
                            byte_list_body(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto read = uvanto::ipc::read_call_request(sent, true);
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(sent.body.size()));
}
BENCHMARK(BM_ReadingAJsonByteList)->Arg(256 << 10)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// What the loop does with the heaviest call once it is read: writing the payload of an event of
// 16 MiB for its listeners. And the heaviest answer, which is written off the loop: the answer on the
// fallback road of the largest picture a page can hold (4096 x 4096 RGBA, 64 MiB).
void BM_WritingTheHeaviestEventPayload(benchmark::State& state) {
  const auto body = byte_list_body(16 << 20);
  const auto payload = nlohmann::json::parse(body.begin(), body.end());
  for (auto _ : state) benchmark::DoNotOptimize(uvanto::ipc::json_text(payload));
}
BENCHMARK(BM_WritingTheHeaviestEventPayload)->Unit(benchmark::kMillisecond);

// And a picture made from the heaviest call: its list of numbers checked and copied into bytes.
void BM_PixelsOfTheHeaviestCall(benchmark::State& state) {
  const auto body = byte_list_body(16 << 20);
  uvanto::Invocation call{"new", nlohmann::json::parse(body.begin(), body.end()), "main", "main",
                          uvanto::Responder([](uvanto::InvokeResponse) {})};
  auto args = uvanto::services::Args::of(call);
  if (!args.ok()) {
    state.SkipWithError("the arguments were refused");
    return;
  }
  for (auto _ : state) {
    auto pixels = args->bytes("rgba");
    benchmark::DoNotOptimize(pixels);
  }
}
BENCHMARK(BM_PixelsOfTheHeaviestCall)->Unit(benchmark::kMillisecond);

void BM_FallbackAnswerOfTheLargestPicture(benchmark::State& state) {
  const uvanto::InvokeBody pixels(std::vector<std::uint8_t>(std::size_t{4096} * 4096 * 4, 200));
  for (auto _ : state) benchmark::DoNotOptimize(uvanto::ipc::callback_script(7, pixels));
}
BENCHMARK(BM_FallbackAnswerOfTheLargestPicture)->Unit(benchmark::kMillisecond);

}  // namespace
