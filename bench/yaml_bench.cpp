// YAML parsing and writing of a medium document (a few hundred entries with nested mappings,
// sequences, quoted strings, numbers, timestamps and a block scalar).
#include <benchmark/benchmark.h>

#include "yaml/yaml.h"

namespace {

using namespace taskelo;

String MediumDocument() {
  String s = u"# build matrix\nversion: 3\nproject:\n  name: \"Demo project\"\n  created: 2024-03-05T07:08:09Z\n"
             u"  description: |\n    A project used to measure the reader.\n    It has a block scalar.\nsteps:\n";
  for (int i = 0; i < 300; ++i) {
    const String n = IntToStr(i);
    s += u"  - name: step" + n + u"\n    enabled: " + (i % 3 ? u"true" : u"false") + u"\n    timeout: " + IntToStr(i * 7) +
         u"\n    ratio: 0." + n + u"\n    args: [--verbose, \"--out=dir " + n + u"\", 'x y']\n    env:\n"
         u"      PATH: /usr/bin:/bin\n      LEVEL: " + n + u"\n";
  }
  return s;
}

void BM_YAMLParseMedium(benchmark::State& state) {
  const String text = MediumDocument();
  for (auto _ : state) {
    IYAMLDocumentPtr doc = TYAML::LoadFromString(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size() * 2));
}
BENCHMARK(BM_YAMLParseMedium);

void BM_YAMLWriteMedium(benchmark::State& state) {
  const IYAMLDocumentPtr doc = TYAML::LoadFromString(MediumDocument());
  for (auto _ : state) benchmark::DoNotOptimize(TYAML::WriteToString(doc));
}
BENCHMARK(BM_YAMLWriteMedium);

void BM_JSONWriteMedium(benchmark::State& state) {
  const IYAMLDocumentPtr doc = TYAML::LoadFromString(MediumDocument());
  for (auto _ : state) benchmark::DoNotOptimize(TYAML::WriteToJSONString(doc));
}
BENCHMARK(BM_JSONWriteMedium);

void BM_YAMLPathQuery(benchmark::State& state) {
  const IYAMLDocumentPtr doc = TYAML::LoadFromString(MediumDocument());
  for (auto _ : state) benchmark::DoNotOptimize(doc->Query(u"$.steps[?(@.timeout > 1000 && @.enabled)].name"));
}
BENCHMARK(BM_YAMLPathQuery);

}  // namespace
