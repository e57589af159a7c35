// A small program on the real platform with the program's own context (its grant among it), for what
// the client itself cannot show: windows with labels of the test's choosing and a service whose
// answers follow what the page sent. Its service takes the updater's name, because the grant opens the
// updater's operations to every page the client shows:
//   check     answers what it was given, as it was given (JSON or bytes)
//   download  answers {length, sum} of the bytes it was given, raw or as an array of numbers, and
//             prints "ARGS bytes" or "ARGS numbers": the form the call travelled in
//   install   prints "REPORT <window> <arguments as JSON>" and answers null
// Usage: bridge_app LABEL=URL [LABEL=URL ...]   The first window is built visible, the others too;
// "READY" is printed once every window is built.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavolix_generated/context.hpp"
#include "uvanto/app.hpp"
#include "uvanto/context.hpp"
#include "uvanto/gtk.hpp"
#include "uvanto/service.hpp"
#include "uvanto/window.hpp"

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

class EchoService final : public uvanto::Service {
 public:
  std::string name() const override { return "updater"; }

  bool invoke(uvanto::AppHandle&, uvanto::Invocation& call) override {
    if (call.operation == "check") {
      call.respond.answer({true, call.args});
      return true;
    }
    if (call.operation == "download") {
      std::vector<std::uint8_t> bytes;
      if (const auto* raw = std::get_if<std::vector<std::uint8_t>>(&call.args)) {
        bytes = *raw;
        say("ARGS bytes");
      } else {
        const auto& json = std::get<nlohmann::json>(call.args);
        if (!json.is_array()) {
          call.respond.error("expected bytes");
          return true;
        }
        for (const auto& n : json) {
          if (!n.is_number_unsigned() || n.get<std::uint64_t>() > 255) {
            call.respond.error("expected bytes");
            return true;
          }
          bytes.push_back(static_cast<std::uint8_t>(n.get<std::uint64_t>()));
        }
        say("ARGS numbers");
      }
      std::uint64_t sum = 0;
      for (auto b : bytes) sum = sum * 31 + b;
      call.respond.ok({{"length", bytes.size()}, {"sum", sum % 1000000007}});
      return true;
    }
    if (call.operation == "install") {
      const auto* json = std::get_if<nlohmann::json>(&call.args);
      say("REPORT " + call.window_label + " " + (json ? json->dump() : std::string("bytes")));
      call.respond.ok(nullptr);
      return true;
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> windows;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "usage: bridge_app LABEL=URL [LABEL=URL ...]\n");
      return 2;
    }
    windows.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
  }
  if (windows.empty()) {
    std::fprintf(stderr, "usage: bridge_app LABEL=URL [LABEL=URL ...]\n");
    return 2;
  }

  auto context = std::make_shared<uvanto::AppContext>(
      tavolix_generated::build_app_context(tavolix_generated::embedded_pages()));
  uvanto::Builder builder;
  builder.plugin(std::make_unique<EchoService>());
  builder.setup([windows](uvanto::AppHandle& app) -> std::optional<uvanto::Error> {
    for (const auto& [label, url] : windows) {
      auto window = uvanto::WindowBuilder(app, label, uvanto::WindowUrl::external(url)).title("Bridge " + label).build();
      if (!window.ok()) return window.error();
    }
    say("READY");
    return std::nullopt;
  });
  auto app = std::move(builder).build(context, uvanto::gtk::make_runtime());
  if (!app.ok()) {
    std::fprintf(stderr, "bridge_app: %s\n", app.error().message.c_str());
    return 1;
  }
  return app.value().run_return();
}
