// The permission check parses one page origin per call; these measure that path and a few heavier ones.
#include <benchmark/benchmark.h>

#include <string>

#include "base/url.hpp"

namespace {

void BM_ParseShortHttpsOrigin(benchmark::State& state) {
  for (auto _ : state) {
    auto url = uvanto::url::parse("https://app.tavolix.com");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseShortHttpsOrigin);

void BM_ParseAndSerializeOrigin(benchmark::State& state) {
  for (auto _ : state) {
    auto url = uvanto::url::parse("https://app.tavolix.com:8443");
    // The result is tested first because origin() needs a parsed URL; a failed parse gives an
    // empty string instead.
    std::string origin = url ? url->origin() : std::string();
    benchmark::DoNotOptimize(origin);
  }
}
BENCHMARK(BM_ParseAndSerializeOrigin);

void BM_ParseFullUrl(benchmark::State& state) {
  for (auto _ : state) {
    // One input brings in credentials, an upper-case host, a port, dot segments, an escape, a
    // query and a fragment. By the URL rules its path reduces to /a/mesas/12.
    auto url = uvanto::url::parse("https://user:pw@App.Tavolix.com:8443/a/./b/../mesas/12?x=1&y=%20#top");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseFullUrl);

void BM_ParseRelativeAgainstBase(benchmark::State& state) {
  // Parsed once outside the loop, so only resolving is timed: ".." leaves /caixa/, giving
  // /mesas/12?x=1 on the same host.
  const auto base = uvanto::url::parse("https://app.tavolix.com/caixa/index.html");
  for (auto _ : state) {
    auto url = uvanto::url::parse("../mesas/12?x=1", &*base);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseRelativeAgainstBase);

void BM_ParseInternationalHost(benchmark::State& state) {
  for (auto _ : state) {
    // The literal is split because a hex escape takes every hex digit after it, and the "c" of
    // "cher" would join \xBC.
    auto url = uvanto::url::parse("https://b\xC3\xBC" "cher.example/");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseInternationalHost);

void BM_ParseIpv6Host(benchmark::State& state) {
  for (auto _ : state) {
    // All eight groups are written out, with a run of four zeros that "::" could shorten.
    auto url = uvanto::url::parse("http://[2001:db8:0:0:0:0:2:1]:8080/");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseIpv6Host);

}  // namespace
