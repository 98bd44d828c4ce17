// YAML parsing and writing of a medium document (a few hundred entries with nested mappings,
// sequences, quoted strings, numbers, timestamps and a block scalar).
//
// A 10.9 MB block document read whole, alternated call by call with libyaml's event parser over
// the same text (events only, no tree), min and median of each.
//
// Also: a 200,000-item set, a chain of 2,000 merge keys (each mapping merges the previous
// one), and the heap that 100,000 one-key mappings hold once parsed, beside libyaml's document
// API (yaml_parser_load) on the same text when libyaml is installed.
//
// And the reader's memory and time on a 20 MB JSON array of integers read from a file, each
// load in a fresh process of its own (this driver started again) so that its peak resident
// memory is its own, beside Python's json.load on the same file (python3 on the PATH).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "peer_ratio.h"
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

// A block document of about 10.9 MB: a sequence of records, each a block mapping with plain,
// quoted, numeric, boolean and timestamp scalars, a nested mapping, a block sequence and a
// literal block scalar (no flow collections).
std::string BlockRecords() {
  std::string s = "# inventory\nrecords:\n";
  for (int i = 0; s.size() < 10900000; ++i) {
    const std::string n = std::to_string(i);
    s += "  - id: " + n + "\n    name: \"item " + n + "\"\n    enabled: " + (i % 3 ? "true" : "false") +
         "\n    ratio: 0." + n + "\n    created: 2024-03-05T07:08:09Z\n    note: 'single quoted " + n +
         "'\n    tags:\n      - alpha\n      - beta" + n + "\n    owner:\n      name: Jane Doe\n"
         "      email: jane" + n + "@example.com\n    description: |\n      line one of " + n +
         "\n      line two\n";
  }
  return s;
}

#ifdef TASKELO_BENCH_LIBYAML
// libyaml's event parser over the whole text: every event produced and released, no tree.
bool LibYAMLEvents(const std::string& text) {
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  bool ok = true;
  for (bool done = false; !done;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      ok = false;
      break;
    }
    done = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  return ok;
}

// Our whole document built from the text (already UTF-16, as the string API takes it) against
// libyaml's events from the same text in UTF-8, alternated call by call: x_libyaml_events and
// x_libyaml_events_med are min over min and median over median.
void BM_YAMLParseBlock11MB(benchmark::State& state) {
  const std::string utf8 = BlockRecords();
  const String text = FromUTF8(utf8);
  state.counters["MB"] = static_cast<double>(utf8.size()) / 1e6;
  bench::Alternate(
      state, "yaml", "libyaml_events",
      [&] {
        IYAMLDocumentPtr doc = TYAML::LoadFromString(text);
        if (doc->GetRoot()->GetValue(u"records")->GetCount() < 30000) state.SkipWithError("wrong item count");
        benchmark::DoNotOptimize(doc);
      },
      [&] {
        if (!LibYAMLEvents(utf8)) state.SkipWithError("libyaml refused the text");
      });
}
BENCHMARK(BM_YAMLParseBlock11MB)->Unit(benchmark::kMillisecond)->Iterations(9);
#endif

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

#ifdef TASKELO_BENCH_LIBYAML
// libyaml reads the chain as nodes and aliases; it does not expand merge keys.
void BM_LibYAMLParseMergeChain2000(benchmark::State& state) {
  const std::string text = MergeChain(2000);
  bench::Measure(state, "libyaml_merge_chain", {}, [&] {
    yaml_parser_t parser;
    yaml_document_t doc;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    if (!yaml_parser_load(&parser, &doc)) state.SkipWithError("libyaml refused the text");
    yaml_parser_delete(&parser);
    yaml_document_delete(&doc);
  });
}
BENCHMARK(BM_LibYAMLParseMergeChain2000)->Unit(benchmark::kMillisecond);
#endif

// Reads the chain and every merged key (two million entries in all); x_libyaml_merge_chain is
// the ratio to libyaml reading the same text.
void BM_YAMLParseMergeChain2000(benchmark::State& state) {
  const String text = FromUTF8(MergeChain(2000));
  bench::Measure(state, "yaml_merge_chain", {"libyaml_merge_chain"}, [&] {
    IYAMLDocumentPtr doc = TYAML::LoadFromString(text);
    if (doc->AsMapping()->GetObj(u"m1999")->GetCount() != 2000) state.SkipWithError("wrong merge result");
    benchmark::DoNotOptimize(doc);
  });
}
BENCHMARK(BM_YAMLParseMergeChain2000)->Unit(benchmark::kMillisecond);

// ---- a 20 MB JSON array of integers: peak memory and time, beside Python's json.load ----

constexpr std::size_t kIntArrayBytes = 20 * 1000 * 1000;

// "[d,d,...]" of pseudo-random one-digit integers, about kIntArrayBytes long: the densest
// array of numbers, two bytes of text per member.
const std::string& IntArrayFile() {
  static const std::string path = [] {
    std::string text = "[";
    std::uint64_t x = 88172645463325252ULL;
    while (text.size() < kIntArrayBytes) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      if (text.size() > 1) text += ',';
      text += static_cast<char>('0' + x % 10);
    }
    text += "]";
    const std::string file = (std::filesystem::temp_directory_path() / ("yaml_bench_ints_" + std::to_string(getpid()) + ".json")).string();
    std::ofstream(file, std::ios::binary) << text;
    // The handler runs after the strings here are gone: it keeps its own copy of the name.
    static char removeAtExit[4096];
    std::snprintf(removeAtExit, sizeof removeAtExit, "%s", file.c_str());
    std::atexit([] { std::remove(removeAtExit); });
    return file;
  }();
  return path;
}

// The peak resident memory of this process so far (VmHWM), in bytes.
double PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) * 1024.0;
  return 0;
}

// Started with TASKELO_YAML_BENCH_LOAD naming a file, the driver only loads it and prints the
// seconds the load took and its peak resident memory: a fresh process, as python3 is, whose
// peak is the load's own and not that of the benchmarks run before.
[[maybe_unused]] const bool kLoadOnly = [] {
  const char* file = std::getenv("TASKELO_YAML_BENCH_LOAD");
  if (!file) return false;
  int code = 1;
  try {
    const auto start = std::chrono::steady_clock::now();
    IYAMLDocumentPtr doc = TYAML::LoadFromFile(FromUTF8(file));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (doc->AsSequence()->GetCount() > 1000000) {
      std::printf("%f %f\n", took.count(), PeakResidentBytes());
      code = 0;
    }
  } catch (...) {
  }
  std::fflush(stdout);
  _exit(code);
}();

struct TChildResult {
  double seconds = -1;   // as the child measured it, or -1 when it failed
  double peakBytes = 0;  // the child's peak resident memory (its VmHWM)
};

// Runs argv (with extra environment entries) and reads the two numbers it prints.
TChildResult RunMeasured(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  char buf[128] = {};
  std::size_t n = 0;
  for (ssize_t got; n < sizeof buf - 1 && (got = read(out[0], buf + n, sizeof buf - 1 - n)) != 0;) {
    if (got > 0) n += static_cast<std::size_t>(got);
    else if (errno != EINTR) break;
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  TChildResult r;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::sscanf(buf, "%lf %lf", &r.seconds, &r.peakBytes) == 2)
    return r;
  return {};
}

void ReportLoad(benchmark::State& state, const TChildResult& r, const char* name, std::initializer_list<const char*> peers) {
  if (r.seconds < 0) {
    state.SkipWithError("the load failed");
    return;
  }
  const double size = static_cast<double>(std::filesystem::file_size(IntArrayFile()));
  state.counters["peak_MB"] = r.peakBytes / 1e6;
  state.counters["bytes_per_input_byte"] = r.peakBytes / size;
  state.counters["load_s"] = r.seconds;
  bench::Timings()[name] = r.seconds;
  for (const char* peer : peers) {
    auto found = bench::Timings().find(peer);
    if (found != bench::Timings().end()) state.counters[std::string("x_") + peer] = r.seconds / found->second;
  }
}

void BM_PythonJSONLoadIntArray20MB(benchmark::State& state) {
  const std::string file = IntArrayFile();
  TChildResult r;
  for (auto _ : state) {
    r = RunMeasured({"python3", "-c",
                     "import json, sys, time\n"
                     "t = time.perf_counter()\n"
                     "with open(sys.argv[1]) as f: v = json.load(f)\n"
                     "took = time.perf_counter() - t\n"
                     "hwm = [l for l in open('/proc/self/status') if l.startswith('VmHWM:')][0].split()[1]\n"
                     "print(took, int(hwm) * 1024)",
                     file},
                    {});
  }
  ReportLoad(state, r, "python_json_load", {});
}
BENCHMARK(BM_PythonJSONLoadIntArray20MB)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_JSONLoadIntArray20MB(benchmark::State& state) {
  const std::string file = IntArrayFile();
  TChildResult r;
  for (auto _ : state) r = RunMeasured({"/proc/self/exe"}, {"TASKELO_YAML_BENCH_LOAD=" + file});
  ReportLoad(state, r, "yaml_json_load", {"python_json_load"});
}
BENCHMARK(BM_JSONLoadIntArray20MB)->Unit(benchmark::kMillisecond)->Iterations(1);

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
