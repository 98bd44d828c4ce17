// Side-by-side measurement: each benchmark keeps its wall time per iteration by name, and one
// measured after its peer prints the ratio to it as the counter "x_<peer>".
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Wall time per iteration of each benchmark already run, by name.
inline std::map<std::string, double>& Timings() {
  static std::map<std::string, double> timings;
  return timings;
}

// Runs body once per iteration; keeps the wall time per iteration under name, and sets a
// counter with the ratio to each named peer that has run.
template <typename TBody>
void Measure(benchmark::State& state, const char* name, std::initializer_list<const char*> peers, TBody body) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const double perIteration = elapsed.count() / static_cast<double>(state.iterations());
  Timings()[name] = perIteration;
  for (const char* peer : peers) {
    auto found = Timings().find(peer);
    if (found != Timings().end()) state.counters[std::string("x_") + peer] = perIteration / found->second;
  }
}

// Runs body and its peer alternately, one call each per iteration after one warm-up call each,
// timing every call in this thread's processor time, so that both meet the same heap, caches and
// load. Counters: <name>_ms / <peer>_ms (min and median, "_med"), and x_<peer> (min over min) and
// x_<peer>_med (median over median). Give the benchmark ->Iterations(n) for n rounds.
// wallClock times every call in wall time instead, for work that waits on another party (a
// server) as part of what it costs.
template <typename TBody, typename TPeer>
void Alternate(benchmark::State& state, const char* name, const char* peerName, TBody body, TPeer peer,
               bool wallClock = false) {
  auto cpu = [wallClock] {
    timespec t{};
    clock_gettime(wallClock ? CLOCK_MONOTONIC : CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  body();
  peer();
  std::vector<double> mine, theirs;
  for (auto _ : state) {
    double start = cpu();
    body();
    mine.push_back(cpu() - start);
    start = cpu();
    peer();
    theirs.push_back(cpu() - start);
  }
  if (mine.empty()) return;
  auto minOf = [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); };
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const std::string n(name), p(peerName);
  state.counters[n + "_ms"] = minOf(mine) * 1e3;
  state.counters[n + "_ms_med"] = median(mine) * 1e3;
  state.counters[p + "_ms"] = minOf(theirs) * 1e3;
  state.counters[p + "_ms_med"] = median(theirs) * 1e3;
  state.counters["x_" + p] = minOf(mine) / minOf(theirs);
  state.counters["x_" + p + "_med"] = median(mine) / median(theirs);
}

}  // namespace bench
