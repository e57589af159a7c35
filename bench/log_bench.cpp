// Cost of one log record: refused by the facade, formatted, and written to the log file.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "services/log_line.hpp"
#include "uvanto/log.hpp"

namespace {

namespace log = uvanto::log;

// A record below the maximum level: only the facade's test runs, the message is never built.
void BM_RecordBelowMaximumLevel(benchmark::State& state) {
  log::test_hooks::reset_for_testing();
  const std::string path = "/station/kds/kitchen/1";
  for (auto _ : state) {
    UVANTO_LOG(log::Level::Debug, "app_lib", "app_lib", "src/lib", 1, "on_new_window: a criar window-7 para " + path);
  }
}
BENCHMARK(BM_RecordBelowMaximumLevel);

void BM_FormatLine(benchmark::State& state) {
  const auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        log::detail::format_line(now, "app_lib", log::Level::Info, "on_new_window: janela criada com sucesso"));
  }
}
BENCHMARK(BM_FormatLine);

// A whole record into the log file (standard output left out), restarts at 40000 bytes included.
void BM_RecordToFile(benchmark::State& state) {
  log::test_hooks::reset_for_testing();
  std::string pattern = (std::filesystem::temp_directory_path() / "tavolix-log-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path dir = pattern;
  log::Settings settings;
  settings.level = log::Level::Info;
  settings.targets = {log::Target::log_dir()};
  log::test_hooks::Environment environment;
  environment.local_data_dir = [dir] { return std::optional<std::filesystem::path>(dir); };
  if (log::test_hooks::install_for_testing(settings, "pt.tavolix.desktop", "Tavolix", environment)) {
    state.SkipWithError("log service did not install");
    return;
  }
  for (auto _ : state) {
    UVANTO_LOG(log::Level::Info, "app_lib", "app_lib", "src/lib", 1, "on_new_window: janela criada com sucesso");
  }
  log::test_hooks::reset_for_testing();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RecordToFile);

}  // namespace
