// Shared pieces of the platform and shell tests: an application context with the values the shell
// reads, private data and configuration folders per test (XDG_DATA_HOME, XDG_CONFIG_HOME), a logger reset, and a headless application.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/app_core.hpp"
#include "backend/headless/headless_runtime.hpp"
#include "uvanto/app.hpp"
#include "uvanto/context.hpp"
#include "uvanto/log.hpp"
#include "uvanto/resources.hpp"

namespace platform_test {

inline constexpr const char* kIdentifier = "pt.tavolix.desktop";
// Base64 of tests/fixtures/updater-test-key/TEST-ONLY-updater-signing.pub.
inline constexpr const char* kUpdaterTestPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNUYxQjhFMjBDMTJDQjFENQpSV1RWc1N6QklJNGJYNU9DUmFodE15RmFpb2hk"
    "d0hmbi9GeFNRTkNPc2lEQ2VNVjIxK05JekErMAo=";

// Like the program's context: a 32 x 32 default window icon, every pixel the same opaque colour.
inline uvanto::Image make_icon() {
  std::vector<std::uint8_t> rgba;
  for (int pixel = 0; pixel < 32 * 32; ++pixel) rgba.insert(rgba.end(), {0x7C, 0x3A, 0xED, 0xFF});
  return uvanto::Image::owned(std::move(rgba), 32, 32);
}

inline std::shared_ptr<uvanto::AppContext> make_context(std::string package_name = "Tavolix") {
  uvanto::AppConfig config;
  config.product_name = "Tavolix";
  config.version = "0.3.3";
  config.identifier = kIdentifier;
  // The updater's setting as the program has it (the repository's test-only key); nothing is fetched.
  config.plugins.emplace("updater", nlohmann::json{{"endpoints", {"https://updates.tavolix.pt/updater/latest.json"}},
                                                   {"pubkey", kUpdaterTestPubkey}});
  uvanto::PackageDetails package{std::move(package_name), uvanto::SemVer{0, 3, 3, {}, {}}, "", "", ""};
  return std::make_shared<uvanto::AppContext>(uvanto::AppContext{
      std::move(config), nullptr, make_icon(), std::nullopt, uvanto::Image(), std::move(package),
      uvanto::PermissionAuthority(uvanto::ManifestTable{}, uvanto::PermissionGrant{}), std::nullopt});
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test gets its own data folder and a process without a logger.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavolix-platform-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    data_home_ = pattern;
    setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
    // The configuration folder (the window-state file) lives in the same private folder.
    config_home_ = data_home_ / "config";
    setenv("XDG_CONFIG_HOME", config_home_.c_str(), 1);
    // The single-instance guard's lock and socket: each test its own, owner-only like the real one,
    // so tests running side by side never take each other for the running instance.
    runtime_dir_ = data_home_ / "runtime";
    std::filesystem::create_directory(runtime_dir_);
    std::filesystem::permissions(runtime_dir_, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
    uvanto::log::test_hooks::reset_for_testing();
  }

  void TearDown() override {
    owned_.clear();
    uvanto::log::test_hooks::reset_for_testing();
    std::error_code ec;
    std::filesystem::permissions(data_home_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(data_home_, ec);
  }

  std::filesystem::path profile_dir() const { return data_home_ / kIdentifier; }

  // An application on a fresh headless runtime, built from `builder`.
  uvanto::App build(uvanto::Builder builder = {}, std::string package_name = "Tavolix") {
    return build_on(std::make_shared<uvanto::headless::HeadlessRuntime>(), std::move(builder),
                    make_context(std::move(package_name)));
  }

  // The same on a runtime of the test's own (a headless runtime that watches or fails something),
  // with a context of its choice.
  uvanto::App build_on(std::shared_ptr<uvanto::headless::HeadlessRuntime> runtime, uvanto::Builder builder,
                       std::shared_ptr<uvanto::AppContext> context = make_context()) {
    runtime_ = std::move(runtime);
    auto app = std::move(builder).build(std::move(context), runtime_);
    if (!app.ok()) throw std::runtime_error("build failed: " + app.error().message);
    owned_.push_back(app.value());  // kept for the whole test: handles taken from it stay good
    return app.value();
  }

  uvanto::headless::HeadlessRuntime& runtime() { return *runtime_; }

  std::filesystem::path data_home_;
  std::filesystem::path config_home_;
  std::filesystem::path runtime_dir_;
  std::shared_ptr<uvanto::headless::HeadlessRuntime> runtime_;
  std::vector<uvanto::App> owned_;
};

// An application whose setup builds windows on the local start page, and steps run on its loop.
class PageWindowsTest : public PlatformTest {
 protected:
  uvanto::AppHandle start_with_windows(std::vector<std::string> labels) {
    uvanto::Builder builder;
    builder.setup([labels](uvanto::AppHandle& app) -> std::optional<uvanto::Error> {
      for (const auto& label : labels) {
        auto window = uvanto::WindowBuilder(app, label, uvanto::WindowUrl::app("index.html")).build();
        if (!window.ok()) return window.error();
      }
      return std::nullopt;
    });
    app_.emplace(build(std::move(builder)));
    return app_->handle();
  }

  // Runs `steps` on the loop with the windows built, then ends the loop.
  void run(std::function<void(uvanto::AppHandle&)> steps) {
    auto handle = app_->handle();
    runtime().script([handle, steps]() mutable {
      steps(handle);
      handle.exit_app(0);
    });
    ASSERT_EQ(app_->run_return(), 0);
  }

  std::optional<uvanto::App> app_;
};

// Counts the scripts evaluated off the loop's own thread, which must be none.
class LoopCheckingRuntime : public uvanto::headless::HeadlessRuntime {
 public:
  std::optional<uvanto::Error> eval_script(const std::string& label, const std::string& script) override {
    if (!on_loop_thread()) off_loop.fetch_add(1);
    return HeadlessRuntime::eval_script(label, script);
  }
  std::atomic<int> off_loop{0};
};

// A service that writes what happens to it into a shared journal.
class JournalService : public uvanto::Service {
 public:
  JournalService(std::string name, std::vector<std::string>* journal, std::optional<std::string> refuse = {})
      : name_(std::move(name)), journal_(journal), refuse_(std::move(refuse)) {}

  std::string name() const override { return name_; }
  std::optional<uvanto::Error> initialize(uvanto::AppHandle&) override {
    journal_->push_back("init " + name_);
    if (refuse_) return uvanto::Error{*refuse_};
    return std::nullopt;
  }
  void on_window_created(uvanto::AppHandle&, const uvanto::Window& window) override {
    journal_->push_back("window-created " + name_ + " " + window.label());
  }
  void on_exit_requested(uvanto::AppHandle&, std::optional<int> code) override {
    journal_->push_back("exit-requested " + name_ + " " + (code ? std::to_string(*code) : std::string("none")));
  }
  void on_exit(uvanto::AppHandle&) override { journal_->push_back("exit " + name_); }

 private:
  std::string name_;
  std::vector<std::string>* journal_;
  std::optional<std::string> refuse_;
};

// A page's call of a service's operation from window `window`, as the bridge dispatches it: on the
// loop thread, answered through a responder. Nothing when the service does not answer at once (or
// has no such operation, or no service has the name).
inline std::optional<uvanto::InvokeResponse> call_service(uvanto::AppHandle& app, const std::string& service,
                                                          const std::string& operation, const std::string& window,
                                                          uvanto::InvokeBody args) {
  auto answer = std::make_shared<std::optional<uvanto::InvokeResponse>>();
  uvanto::Invocation call{operation, std::move(args), window, window,
                          uvanto::Responder([answer](uvanto::InvokeResponse response) { *answer = std::move(response); })};
  uvanto::Service* target = app.core()->services().find_service(service);
  if (target == nullptr || !target->invoke(app, call)) return std::nullopt;
  return *answer;
}

// A table entry that holds nothing but says it holds `bytes`: fills a window's table to its bounds.
struct SizedResource : uvanto::Resource {
  explicit SizedResource(std::uint64_t held = 0) : bytes(held) {}
  std::uint64_t size_in_bytes() const override { return bytes; }
  std::uint64_t bytes;
};

// Fills `table` with empty entries until `free` more fit.
inline void fill_table(uvanto::ResourceTable& table, std::size_t free = 0) {
  while (table.size() + free < uvanto::kMaxResourcesPerTable) {
    if (!table.add(std::make_shared<SizedResource>())) throw std::runtime_error("the table refused an entry early");
  }
}

// A listener of a page in window `window`, registered with the event service; gives the listener id.
inline std::optional<std::uint32_t> listen(uvanto::AppHandle& app, const std::string& window, const std::string& event,
                                           std::uint32_t handler, nlohmann::json target = nullptr) {
  auto answer = call_service(app, "event", "listen", window,
                             nlohmann::json{{"event", event}, {"target", std::move(target)}, {"handler", handler}});
  if (!answer || !answer->ok) return std::nullopt;
  return std::get<nlohmann::json>(answer->value).get<std::uint32_t>();
}

// A page of every window that the application builds listens for `event` as soon as the window
// exists, with the handler id `handler` (before anything a page could do on its own).
class EarlyListener : public uvanto::Service {
 public:
  EarlyListener(std::string event, std::uint32_t handler) : event_(std::move(event)), handler_(handler) {}
  std::string name() const override { return "early-listener"; }
  void on_window_created(uvanto::AppHandle& app, const uvanto::Window& window) override {
    if (!listen(app, window.label(), event_, handler_)) throw std::runtime_error("listen refused");
  }

 private:
  std::string event_;
  std::uint32_t handler_;
};

inline std::vector<std::string> filter(const std::vector<std::string>& calls, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& call : calls) {
    if (call.rfind(prefix, 0) == 0) out.push_back(call);
  }
  return out;
}

}  // namespace platform_test
