// Cost of the permission system: one decision per page call (local and remote callers, admitted and
// refused), and building the manifests, the grant (2,023 patterns over seven distinct texts, each
// text compiled once) and the whole context.
#include <benchmark/benchmark.h>

#include <string>

#include "tavolix_generated/context.hpp"
#include "tavolix_generated/deployment.hpp"
#include "uvanto/local_origin.hpp"
#include "uvanto/permissions.hpp"

namespace {

const uvanto::PermissionAuthority& authority() {
  static const uvanto::PermissionAuthority a(tavolix_generated::build_manifest_table(),
                                             tavolix_generated::build_permission_grant());
  return a;
}

void decide(benchmark::State& state, const std::string& command, const std::string& origin, const char* window) {
  const auto& a = authority();
  for (auto _ : state) {
    auto d = a.decide(command, origin, window, window);
    benchmark::DoNotOptimize(d);
  }
}

void BM_DecideLocal(benchmark::State& state) {
  decide(state, "plugin:window|start_dragging", std::string(uvanto::kLocalOrigin), "main");
}
BENCHMARK(BM_DecideLocal);

void BM_DecideRemoteSubdomain(benchmark::State& state) {
  decide(state, "plugin:notification|notify", "https://pos." + std::string(tavolix_generated::kWebDomain1), "window-3");
}
BENCHMARK(BM_DecideRemoteSubdomain);

// The last remote origin of the list: every remote pattern before it is tried.
void BM_DecideRemoteLoopback(benchmark::State& state) {
  decide(state, "plugin:updater|check", "http://localhost:5173", "main");
}
BENCHMARK(BM_DecideRemoteLoopback);

void BM_DecideRefusedOrigin(benchmark::State& state) {
  decide(state, "plugin:window|close", "https://evil.example", "main");
}
BENCHMARK(BM_DecideRefusedOrigin);

void BM_DecideUngrantedName(benchmark::State& state) {
  decide(state, "plugin:window|set_fullscreen", "https://" + std::string(tavolix_generated::kWebDomain1), "main");
}
BENCHMARK(BM_DecideUngrantedName);

void BM_DecideTwelveEntryKey(benchmark::State& state) {
  decide(state, "plugin:window|is_maximized", std::string(uvanto::kLocalOrigin), "main");
}
BENCHMARK(BM_DecideTwelveEntryKey);

void BM_BuildManifestTable(benchmark::State& state) {
  for (auto _ : state) {
    auto table = tavolix_generated::build_manifest_table();
    benchmark::DoNotOptimize(table);
  }
}
BENCHMARK(BM_BuildManifestTable)->Unit(benchmark::kMicrosecond);

// 595 origin patterns and 1,428 label patterns, sharing five compiled URL patterns and two globs.
void BM_BuildPermissionAuthority(benchmark::State& state) {
  for (auto _ : state) {
    uvanto::PermissionAuthority a(tavolix_generated::build_manifest_table(), tavolix_generated::build_permission_grant());
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_BuildPermissionAuthority)->Unit(benchmark::kMicrosecond);

void BM_BuildAppContext(benchmark::State& state) {
  const auto pages = tavolix_generated::embedded_pages();
  for (auto _ : state) {
    auto context = tavolix_generated::build_app_context(pages);
    benchmark::DoNotOptimize(context);
  }
}
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMicrosecond);

}  // namespace
