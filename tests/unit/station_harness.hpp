// Test pieces for the station-window tests: a logger that writes into a file the test reads, a
// context with nothing in it, and a run of the application on the headless backend.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/headless/headless_runtime.hpp"
#include "uvanto/app.hpp"
#include "uvanto/context.hpp"
#include "uvanto/log.hpp"

namespace station_test {

// Installs a logger at info whose standard output is a file; lines() reads what was written.
class LogCapture {
 public:
  LogCapture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavolix-station-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    out_path_ = dir_ / "stdout.txt";
    fp_ = std::fopen(out_path_.c_str(), "w+");
    uvanto::log::test_hooks::reset_for_testing();
    uvanto::log::Settings settings;
    settings.level = uvanto::log::Level::Info;
    settings.targets = {uvanto::log::Target::standard_output()};
    uvanto::log::test_hooks::Environment env;
    const std::filesystem::path data = dir_;
    env.local_data_dir = [data] { return std::optional<std::filesystem::path>(data); };
    env.stdout_fd = ::fileno(fp_);
    env.stderr_fd = ::fileno(fp_);
    auto error = uvanto::log::test_hooks::install_for_testing(settings, "pt.tavolix.desktop", "Tavolix", env);
    if (error) throw std::runtime_error(error->message);
  }
  ~LogCapture() {
    uvanto::log::test_hooks::reset_for_testing();
    std::fclose(fp_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::ifstream in(out_path_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The message part of each line: what follows "[date][time][target][LEVEL]" and one blank.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const std::string& line : lines()) {
      std::size_t pos = 0;
      for (int i = 0; i < 4 && pos != std::string::npos; ++i) {
        pos = line.find(']', pos);
        if (pos != std::string::npos) ++pos;
      }
      if (pos == std::string::npos) pos = 0;
      if (pos < line.size() && line[pos] == ' ') ++pos;
      out.push_back(line.substr(pos));
    }
    return out;
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path out_path_;
  std::FILE* fp_ = nullptr;
};

inline std::shared_ptr<uvanto::AppContext> empty_context() {
  return std::make_shared<uvanto::AppContext>(uvanto::AppContext{
      uvanto::AppConfig{}, nullptr, uvanto::Image{}, std::nullopt, uvanto::Image{}, uvanto::PackageDetails{},
      uvanto::PermissionAuthority(uvanto::ManifestTable{}, uvanto::PermissionGrant{}), std::nullopt});
}

using Step = std::function<void(uvanto::AppHandle& app)>;

// Runs the application on the headless backend: `setup` as the setup hook, then each step from the
// loop, in order; after the last step the loop is asked to end with code 0 (unless a step ended it).
// Returns the loop's exit code.
inline int run_app(const std::shared_ptr<uvanto::headless::HeadlessRuntime>& runtime, uvanto::SetupHook setup,
                   std::vector<Step> steps, bool exit_after_steps = true,
                   uvanto::RunEventHandler on_run_event = nullptr) {
  auto handle = std::make_shared<std::optional<uvanto::AppHandle>>();
  uvanto::Builder builder;
  builder.setup([handle, setup](uvanto::AppHandle& app) -> std::optional<uvanto::Error> {
    *handle = app;
    return setup(app);
  });
  if (on_run_event) builder.on_run_event(std::move(on_run_event));
  for (Step& step : steps) {
    runtime->script([handle, step] { step(**handle); });
  }
  if (exit_after_steps) {
    runtime->script([handle] { (*handle)->exit_app(0); });
  }
  uvanto::Result<uvanto::App> app = std::move(builder).build(empty_context(), runtime);
  if (!app) throw std::runtime_error(app.error().message);
  return app->run_return();
}

}  // namespace station_test
