// Cost of building the application context and of serving a start page from the page table.
#include <benchmark/benchmark.h>

#include "tavolix_generated/context.hpp"

namespace {

void BM_BuildAppContext(benchmark::State& state) {
  const auto pages = tavolix_generated::embedded_pages();
  for (auto _ : state) {
    uvanto::AppContext context = tavolix_generated::build_app_context(pages);
    benchmark::DoNotOptimize(context);
  }
}
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMicrosecond);

// The parts apart, to see where the time goes.
void BM_BuildAppConfig(benchmark::State& state) {
  for (auto _ : state) {
    uvanto::AppConfig config = tavolix_generated::build_app_config();
    benchmark::DoNotOptimize(config);
  }
}
BENCHMARK(BM_BuildAppConfig)->Unit(benchmark::kMicrosecond);

void BM_BuildPermissionGrant(benchmark::State& state) {
  for (auto _ : state) {
    uvanto::PermissionGrant grant = tavolix_generated::build_permission_grant();
    benchmark::DoNotOptimize(grant);
  }
}
BENCHMARK(BM_BuildPermissionGrant)->Unit(benchmark::kMicrosecond);

void BM_GetPage(benchmark::State& state, const char* key) {
  const auto pages = tavolix_generated::embedded_pages();
  for (auto _ : state) {
    auto page = pages.get_page(key);
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK_CAPTURE(BM_GetPage, index, "/index.html");
BENCHMARK_CAPTURE(BM_GetPage, pos, "/pos.html");
// A miss: every unknown local path is asked for before the page server falls back.
BENCHMARK_CAPTURE(BM_GetPage, missing, "/kds/kitchen");

}  // namespace
