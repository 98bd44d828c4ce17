// SuperFastStringReplace against the usual hand-written std::u16string loops on the same input:
// a log-line-sized text and a 1 MB text, with growing, shrinking and same-length replacements.
#include <benchmark/benchmark.h>

#include "core/base/text/string_utils.h"

namespace {

using taskelo::String;

// Appends whole lines, so the text can run past approxSize, which counts UTF-16 units. A line has
// 69 units and holds each pattern once: 200 gives 3 lines, 207 units and 3 hits.
String MakeText(std::size_t approxSize) {
  static const String line = u"[2024-03-05 14:07:09] $(BuildDir)\\obj\\$(Config)\\module.obj compiled; ";
  String t;
  while (t.size() < approxSize) t += line;
  return t;
}

struct Replacement {
  const char16_t* from;
  const char16_t* to;
};
// Index 0: growing, 1: shrinking, 2: same length.
constexpr Replacement kReplacements[] = {{u"$(BuildDir)", u"/home/builder/work/output"},
                                         {u"$(Config)", u"R"},
                                         {u"module", u"MODULE"}};

// The in-place loop most code starts with: find, replace, move on.
String NaiveInPlace(String s, const String& from, const String& to) {
  // The parameter from must not be empty, as find would then match at each position and the loop
  // would not end. The text s is a copy, so the caller's stays intact for the next pass.
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != String::npos) {
    s.replace(pos, from.size(), to);
    // Steps over the inserted text; otherwise replacing "a" with "aa" would find its own output
    // forever.
    pos += to.size();
  }
  return s;
}

// The better hand-written loop: append the pieces to a new string.
String NaiveAppend(const String& s, const String& from, const String& to) {
  String r;
  std::size_t pos = 0, hit;
  while ((hit = s.find(from, pos)) != String::npos) {
    r.append(s, pos, hit - pos);
    r += to;
    pos = hit + from.size();
  }
  // Adds what follows the last hit, or the whole text when there was none. For "xmoduley" the loop
  // appends "x" and "MODULE" and sets pos to 7, and this adds "y".
  r.append(s, pos, String::npos);
  return r;
}

void BM_SuperFastStringReplace(benchmark::State& state) {
  const String text = MakeText(static_cast<std::size_t>(state.range(0)));
  const Replacement& r = kReplacements[state.range(1)];
  for (auto _ : state)
    benchmark::DoNotOptimize(taskelo::SuperFastStringReplace(text, r.from, r.to, taskelo::rfReplaceAll));
  // Times 2 because a String unit takes two bytes; only the input is counted, not the output.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

void BM_SuperFastStringReplaceIgnoreCase(benchmark::State& state) {
  const String text = MakeText(static_cast<std::size_t>(state.range(0)));
  const Replacement& r = kReplacements[state.range(1)];
  for (auto _ : state)
    benchmark::DoNotOptimize(
        taskelo::SuperFastStringReplace(text, r.from, r.to, taskelo::rfReplaceAll | taskelo::rfIgnoreCase));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

void BM_NaiveInPlaceLoop(benchmark::State& state) {
  const String text = MakeText(static_cast<std::size_t>(state.range(0)));
  const Replacement& r = kReplacements[state.range(1)];
  // Built once before the loop, so making these two Strings is not timed.
  const String from = r.from, to = r.to;
  for (auto _ : state) benchmark::DoNotOptimize(NaiveInPlace(text, from, to));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

void BM_NaiveAppendLoop(benchmark::State& state) {
  const String text = MakeText(static_cast<std::size_t>(state.range(0)));
  const Replacement& r = kReplacements[state.range(1)];
  const String from = r.from, to = r.to;
  for (auto _ : state) benchmark::DoNotOptimize(NaiveAppend(text, from, to));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

// Registers six runs, two sizes by three replacements. The order matters: the benchmarks read
// range(0) as the size and range(1) as the index into kReplacements.
void Args(benchmark::internal::Benchmark* b) {
  for (int size : {200, 1 << 20})
    for (int kind : {0, 1, 2}) b->Args({size, kind});
}

BENCHMARK(BM_SuperFastStringReplace)->Apply(Args);
BENCHMARK(BM_NaiveInPlaceLoop)->Apply(Args);
BENCHMARK(BM_NaiveAppendLoop)->Apply(Args);
BENCHMARK(BM_SuperFastStringReplaceIgnoreCase)->Args({200, 0})->Args({1 << 20, 0});

}  // namespace
