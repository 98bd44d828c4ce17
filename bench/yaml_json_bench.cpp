// Reading a generated 10 MB JSON document into the library's value tree, beside nlohmann::json
// parsing the same text into its own tree (Debian's nlohmann-json3-dev). Two ways in: the text
// as a String in memory (LoadFromString in JSON mode), and its UTF-8 bytes in a memory stream
// (LoadFromStream, the path a ".json" file takes); and those bytes through the general reader.
// Each side runs alternately with the other.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/base/io/streams.h"
#include "peer_ratio.h"
#include "yaml/yaml.h"

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
#define TASKELO_BENCH_NLOHMANN 1
#endif

namespace {

using namespace taskelo;

// An array of records as a web service returns them: names and texts (some with escapes and
// non-ASCII letters), integers, floats, booleans, nulls, a nested object and a short array.
const std::string& JSONDocument() {
  static const std::string text = [] {
    std::string s = "[\n";
    std::uint64_t x = 88172645463325252ULL;
    auto next = [&x] {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      return x;
    };
    for (int i = 0; s.size() < 10 * 1000 * 1000; ++i) {
      const std::string n = std::to_string(i);
      if (i) s += ",\n";
      s += "  {\"id\": " + n + ", \"name\": \"item " + n + "\", \"active\": " + (next() % 3 ? "true" : "false") +
           ", \"price\": " + std::to_string(next() % 100000) + "." + std::to_string(next() % 100) +
           ", \"count\": " + std::to_string(next() % 1000000) + ", \"parent\": null, \"tags\": [\"alpha\", \"beta\", " +
           std::to_string(next() % 50) + "], \"owner\": {\"login\": \"user" + std::to_string(next() % 9999) +
           "\", \"email\": \"u" + n + "@example.org\", \"score\": " + std::to_string(static_cast<double>(next() % 1000) / 7.0) +
           "}, \"description\": \"Line one\\nLine \\\"two\\\" for r\xC3\xA9sum\xC3\xA9 " + n + "\"}";
    }
    s += "\n]\n";
    return s;
  }();
  return text;
}

IYAMLParserOptionsPtr JSONOptions() {
  IYAMLParserOptionsPtr o = TYAML::CreateParserOptions();
  o->SetJSONMode(true);
  return o;
}

void Check(benchmark::State& state, const IYAMLDocumentPtr& doc) {
  if (doc->GetRoot()->GetCount() < 10000) state.SkipWithError("wrong record count");
}

// The heap in use, in MB: taken before a load and again while its tree is held, it gives the
// tree's size (and the allocator's headers and slack it costs).
double HeapMB() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd) / 1e6;
}

template <typename TLoad>
double TreeMB(TLoad load) {
  const double before = HeapMB();
  auto tree = load();
  const double held = HeapMB() - before;
  benchmark::DoNotOptimize(tree);
  return held;
}

#ifdef TASKELO_BENCH_NLOHMANN
// The heap each side's tree holds, as counters yaml_tree_MB and nlohmann_tree_MB.
template <typename TLoad>
void CountTrees(benchmark::State& state, TLoad load, const std::string& text) {
  state.counters["yaml_tree_MB"] = TreeMB(load);
  state.counters["nlohmann_tree_MB"] = TreeMB([&] { return nlohmann::json::parse(text); });
}

void ParseNlohmann(benchmark::State& state, const std::string& text) {
  nlohmann::json j = nlohmann::json::parse(text);
  if (j.size() < 10000) state.SkipWithError("nlohmann: wrong record count");
  benchmark::DoNotOptimize(j);
}

// The text as a String: LoadFromString in JSON mode; nlohmann::json::parse on the UTF-8 text.
void BM_JSONLoad10MBString(benchmark::State& state) {
  const std::string& utf8 = JSONDocument();
  const String text = FromUTF8(utf8);
  const IYAMLParserOptionsPtr options = JSONOptions();
  CountTrees(state, [&] { return TYAML::LoadFromString(text, options); }, utf8);
  bench::Alternate(
      state, "yaml", "nlohmann",
      [&] {
        IYAMLDocumentPtr doc = TYAML::LoadFromString(text, options);
        Check(state, doc);
        benchmark::DoNotOptimize(doc);
      },
      [&] { ParseNlohmann(state, utf8); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(utf8.size()));
}
BENCHMARK(BM_JSONLoad10MBString)->Unit(benchmark::kMillisecond)->Iterations(9);

// The bytes of a memory stream loaded from its start, alternated with nlohmann on the text.
void AlternateStreamLoads(benchmark::State& state, TMemoryStream& stream, const std::string& utf8) {
  const IYAMLParserOptionsPtr options = JSONOptions();
  auto load = [&] {
    stream.Seek(0, soBeginning);
    return TYAML::LoadFromStream(stream, options);
  };
  CountTrees(state, load, utf8);
  bench::Alternate(
      state, "yaml", "nlohmann",
      [&] {
        IYAMLDocumentPtr doc = load();
        Check(state, doc);
        benchmark::DoNotOptimize(doc);
      },
      [&] { ParseNlohmann(state, utf8); });
}

// The UTF-8 bytes in a memory stream, as a ".json" file is read.
void BM_JSONLoad10MBStream(benchmark::State& state) {
  const std::string& utf8 = JSONDocument();
  TMemoryStream stream;
  stream.Write(utf8.data(), static_cast<std::int64_t>(utf8.size()));
  AlternateStreamLoads(state, stream, utf8);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(utf8.size()));
}
BENCHMARK(BM_JSONLoad10MBStream)->Unit(benchmark::kMillisecond)->Iterations(9);

// The same bytes after a byte-order mark, which the general (token) reader takes: what JSON
// outside the direct reader's reach costs.
void BM_JSONLoad10MBGeneralReader(benchmark::State& state) {
  const std::string& utf8 = JSONDocument();
  TMemoryStream stream;
  stream.Write("\xEF\xBB\xBF", 3);
  stream.Write(utf8.data(), static_cast<std::int64_t>(utf8.size()));
  AlternateStreamLoads(state, stream, utf8);
}
BENCHMARK(BM_JSONLoad10MBGeneralReader)->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

}  // namespace
