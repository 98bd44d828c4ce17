// Side-by-side measurement: each benchmark keeps its wall time per iteration by name, and one
// measured after its peer prints the ratio to it as the counter "x_<peer>".
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <initializer_list>
#include <map>
#include <string>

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

}  // namespace bench
