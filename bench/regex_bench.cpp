// A regular-expression match loop (every match of a pattern over a log-like text) and a
// replace-all, next to the plain std::u16string find loop that a fixed-text search would use.
#include <benchmark/benchmark.h>

#include "core/base/text/regular_expression.h"

namespace {

using taskelo::String;

// Appends whole lines until the length reaches approxSize, so the text never ends mid-line and may
// run over: a line is 69 units, so 200 gives 3 lines, 207 units. Each line holds one $(Config) and
// one $(BuildDir).
String MakeText(std::size_t approxSize) {
  static const String line = u"[2024-03-05 14:07:09] $(BuildDir)\\obj\\$(Config)\\module.obj compiled; ";
  String t;
  while (t.size() < approxSize) t += line;
  return t;
}

void BM_RegexMatchLoopLiteral(benchmark::State& state) {
  const String text = MakeText(static_cast<std::size_t>(state.range(0)));
  // Built before the loop, so constructing the expression stays out of the measured time.
  auto re = taskelo::RegEx::NewRegularExpression(u"\\$\\(Config\\)", {taskelo::RegExOption::Compiled});
  for (auto _ : state) {
    int n = 0;
    // Each NextMatch() carries on from the match before it; the first unsuccessful match ends the
    // loop, after 3 matches for the 207-unit text.
    for (auto m = re->Match(text); m->Success(); m = m->NextMatch()) ++n;
    benchmark::DoNotOptimize(n);
  }
  // size() counts UTF-16 units, hence the factor of 2 for bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

void BM_RegexMatchesCollection(benchmark::State& state) {
  const String text = MakeText(static_cast<std::size_t>(state.range(0)));
  // Matches any $(name) and captures the name, so it finds two matches a line, twice as many as
  // the literal pattern.
  auto re = taskelo::RegEx::NewRegularExpression(u"\\$\\((\\w+)\\)", {taskelo::RegExOption::Compiled});
  for (auto _ : state) benchmark::DoNotOptimize(re->Matches(text)->Count());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

void BM_NaiveFindLoop(benchmark::State& state) {
  const String text = MakeText(static_cast<std::size_t>(state.range(0)));
  const String needle = u"$(Config)";
  for (auto _ : state) {
    int n = 0;
    // Resumes after the needle just found; this advances only because the needle is not empty.
    for (std::size_t p = text.find(needle); p != String::npos; p = text.find(needle, p + needle.size())) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

void BM_RegexReplaceAll(benchmark::State& state) {
  const String text = MakeText(static_cast<std::size_t>(state.range(0)));
  auto re = taskelo::RegEx::NewRegularExpression(u"\\$\\(Config\\)", {taskelo::RegExOption::Compiled});
  for (auto _ : state) benchmark::DoNotOptimize(re->Replace(text, u"Release"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

void BM_NaiveFindReplaceLoop(benchmark::State& state) {
  const String text = MakeText(static_cast<std::size_t>(state.range(0)));
  const String needle = u"$(Config)", to = u"Release";
  for (auto _ : state) {
    // The replacement edits in place, so every iteration needs a fresh copy, and that copy is part
    // of the time.
    String s = text;
    std::size_t pos = 0;
    while ((pos = s.find(needle, pos)) != String::npos) {
      s.replace(pos, needle.size(), to);
      // Steps over the inserted text so it is not searched again. Release is two units shorter
      // than $(Config), so each replacement also shifts the rest of the string.
      pos += to.size();
    }
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

void BM_RegexOneCallIsMatch(benchmark::State& state) {
  const String text = u"build-2024-03-05.log";
  // The pattern goes in with every call, so whatever the call does to prepare it is timed too.
  for (auto _ : state) benchmark::DoNotOptimize(taskelo::RegEx::IsMatch(text, u"^build-\\d{4}-\\d{2}-\\d{2}\\.log$"));
}

BENCHMARK(BM_RegexMatchLoopLiteral)->Arg(200)->Arg(1 << 20);
BENCHMARK(BM_RegexMatchesCollection)->Arg(200)->Arg(1 << 20);
BENCHMARK(BM_NaiveFindLoop)->Arg(200)->Arg(1 << 20);
BENCHMARK(BM_RegexReplaceAll)->Arg(200)->Arg(1 << 20);
BENCHMARK(BM_NaiveFindReplaceLoop)->Arg(200)->Arg(1 << 20);
BENCHMARK(BM_RegexOneCallIsMatch);

}  // namespace
