// URL pattern and glob costs as the permission system pays them: building a grant origin pattern,
// one origin decision for a matching and a refused caller, and one label match; and a path
// pattern with and without custom groups.
#include <benchmark/benchmark.h>

#include <string>

#include "base/glob.hpp"
#include "base/url.hpp"
#include "base/url_pattern.hpp"

namespace {

using uvanto::urlpattern::UrlPattern;

void BM_BuildOriginPattern(benchmark::State& state) {
  const char* texts[] = {"https://tavolix.pt", "https://*.tavolix.pt", "http://localhost:*"};
  const std::string text = texts[state.range(0)];
  for (auto _ : state) {
    auto p = UrlPattern::create_origin_pattern(text);
    benchmark::DoNotOptimize(p);
  }
  state.SetLabel(text);
}
BENCHMARK(BM_BuildOriginPattern)->DenseRange(0, 2);

void BM_TestOrigin(benchmark::State& state) {
  const auto pattern = UrlPattern::create_origin_pattern("https://*.tavolix.pt").value();
  const char* addresses[] = {"https://kds.tavolix.pt/", "https://tavolix.pt.evil.com/",
                             "https://kds.tavolix.pt/station/kitchen/3?x=1#y"};
  const auto address = uvanto::url::parse(addresses[state.range(0)]).value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(pattern.test(address));
  }
  state.SetLabel(addresses[state.range(0)]);
}
BENCHMARK(BM_TestOrigin)->DenseRange(0, 2);

void BM_TestPathPattern(benchmark::State& state) {
  const auto pattern = UrlPattern::create("https://tavolix.pt/kds/:station/:id?").value();
  const auto address = uvanto::url::parse("https://tavolix.pt/kds/kitchen/3").value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(pattern.test(address));
  }
}
BENCHMARK(BM_TestPathPattern);

// A path pattern with custom groups, which runs as a regular expression.
void BM_TestCustomGroupPattern(benchmark::State& state) {
  const auto pattern = UrlPattern::create("https://tavolix.pt/kds/:station([a-z]+)/:id(\\d+)").value();
  const auto address = uvanto::url::parse("https://tavolix.pt/kds/kitchen/3").value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(pattern.test(address));
  }
}
BENCHMARK(BM_TestCustomGroupPattern);

void BM_GlobMatch(benchmark::State& state) {
  const auto main = uvanto::glob::Pattern::compile("main").value();
  const auto window = uvanto::glob::Pattern::compile("window-*").value();
  const std::string label = "window-12";
  for (auto _ : state) {
    benchmark::DoNotOptimize(main.matches(label) || window.matches(label));
  }
}
BENCHMARK(BM_GlobMatch);

void BM_GlobCompile(benchmark::State& state) {
  for (auto _ : state) {
    auto p = uvanto::glob::Pattern::compile("window-*");
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_GlobCompile);

}  // namespace
