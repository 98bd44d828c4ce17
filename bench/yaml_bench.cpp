// YAML parsing and writing of a medium document (a few hundred entries with nested mappings,
// sequences, quoted strings, numbers, timestamps and a block scalar).
//
// Also: a 200,000-item set, a chain of 2,000 merge keys (each mapping merges the previous
// one), and the heap that 100,000 one-key mappings hold once parsed, beside libyaml's document
// API (yaml_parser_load) on the same text when libyaml is installed.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "yaml/yaml.h"

#ifdef TASKELO_BENCH_LIBYAML
#include <yaml.h>
#endif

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

std::string LargeSet() {
  std::string s = "--- !!set\n";
  for (int i = 0; i < 200000; ++i) s += "? item" + std::to_string(i) + "\n";
  return s;
}

void BM_YAMLParseSet200k(benchmark::State& state) {
  const String text = FromUTF8(LargeSet());
  for (auto _ : state) {
    IYAMLDocumentPtr doc = TYAML::LoadFromString(text);
    if (doc->GetRoot()->GetCount() != 200000) state.SkipWithError("wrong item count");
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_YAMLParseSet200k)->Unit(benchmark::kMillisecond);

std::string MergeChain(int depth) {
  std::string s = "m0: &m0\n  k0: 0\n";
  for (int i = 1; i < depth; ++i) {
    const std::string n = std::to_string(i);
    s += "m" + n + ": &m" + n + "\n  <<: *m" + std::to_string(i - 1) + "\n  k" + n + ": " + n + "\n";
  }
  return s;
}

void BM_YAMLParseMergeChain2000(benchmark::State& state) {
  const String text = FromUTF8(MergeChain(2000));
  for (auto _ : state) {
    IYAMLDocumentPtr doc = TYAML::LoadFromString(text);
    if (doc->AsMapping()->GetObj(u"m1999")->GetCount() != 2000) state.SkipWithError("wrong merge result");
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_YAMLParseMergeChain2000)->Unit(benchmark::kMillisecond);

std::string SmallMappings() {
  std::string s;
  for (int i = 0; i < 100000; ++i) s += "- {k: " + std::to_string(i) + "}\n";
  return s;
}

// Heap in use (bytes) as the allocator reports it.
double HeapInUse() { return static_cast<double>(mallinfo2().uordblks); }

void BM_YAMLHeap100kSmallMappings(benchmark::State& state) {
  const String text = FromUTF8(SmallMappings());
  double held = 0;
  for (auto _ : state) {
    const double before = HeapInUse();
    IYAMLDocumentPtr doc = TYAML::LoadFromString(text);
    held = HeapInUse() - before;
    benchmark::DoNotOptimize(doc);
  }
  state.counters["heap_MB"] = held / 1e6;
}
BENCHMARK(BM_YAMLHeap100kSmallMappings)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef TASKELO_BENCH_LIBYAML
void BM_LibYAMLHeap100kSmallMappings(benchmark::State& state) {
  const std::string text = SmallMappings();
  double held = 0;
  for (auto _ : state) {
    const double before = HeapInUse();
    yaml_parser_t parser;
    yaml_document_t doc;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    if (!yaml_parser_load(&parser, &doc)) state.SkipWithError("libyaml refused the text");
    yaml_parser_delete(&parser);
    held = HeapInUse() - before;
    yaml_document_delete(&doc);
  }
  state.counters["heap_MB"] = held / 1e6;
}
BENCHMARK(BM_LibYAMLHeap100kSmallMappings)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

}  // namespace
