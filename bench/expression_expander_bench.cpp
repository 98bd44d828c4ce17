// The expander on the paths every action property takes, each beside its floor:
//   - text without "%" or "$" against copying the string;
//   - "%A%-%B%" over a three-level namespace chain and the nested "%Obj.Func(%X%)%" against a
//     hand-written std::u16string find/replace loop over a hash map (the least any engine can do).
// Counters: items_per_second is expansions per second; allocs is heap allocations per expansion.
// The BM_Side* benchmarks run the expander and its floor alternately (bench::Alternate), each
// timed call being a batch of expansions so that the clock's own cost does not count: x_<peer> is
// the ratio of the minima, x_<peer>_med of the medians; allocs and <peer>_allocs count one call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <unordered_map>

#include "core/init/core_init.h"
#include "core/variables/descriptors/descriptor_function.h"
#include "core/variables/descriptors/descriptor_root.h"
#include "core/variables/expression_expander.h"
#include "core/variables/variables_namespace.h"
#include "peer_ratio.h"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// Not inlined: g++ would otherwise pair the inlined free() with the call to operator new and
// warn about a mismatched new/delete.
__attribute__((noinline)) void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace taskelo;

struct Chain {
  std::shared_ptr<TVariableNamespace> app, project, local;
  Chain() {
    InitCore();
    TExpressionExpander::SetRootDescriptorBuilder([](const IInterfacePtr&) {
      auto root = std::make_shared<TRootDescriptor>();
      auto obj = std::make_shared<TDynamicDescriptor>();
      obj->RegisterMember(u"Func", TFunctionDescriptor::Create(nullptr, u"string",
                                                               [](const IDescriptorPtr&, const std::vector<String>& p) {
                                                                 return TDescriptorValue(p.empty() ? String() : u"<" + p[0] + u">");
                                                               }));
      root->RegisterMember(u"Obj", obj);
      return IRootDescriptorPtr(root);
    });
    app = Make(u"Application", vtSystem, nullptr);
    project = Make(u"Project", vtProject, app);
    local = Make(u"Local", vtLocal, project);
    Set(app, u"A", u"alpha");
    Set(project, u"B", u"beta");
    Set(local, u"X", u"x-value");
    Set(local, u"Other", u"o");
  }
  static std::shared_ptr<TVariableNamespace> Make(const String& name, TVariableScope scope,
                                                  const IVariableNameSpacePtr& parent) {
    auto ns = std::make_shared<TVariableNamespace>();
    ns->SetName(name);
    ns->SetNameSpaceScope(scope);
    if (parent) ns->SetParentNamespace(parent);
    return ns;
  }
  static void Set(const IVariableNameSpacePtr& ns, const String& name, const String& value) {
    ns->AddVariable(name, String(), btString, String(), value, false, false, false, String(), String())->SetAsString(value);
  }
};

Chain& TheChain() {
  static Chain chain;
  return chain;
}

// The floor: every "%name%" replaced from a hash map, and a "%Obj.Func(arg)%" call looked up by
// name and called, innermost references first.
struct HandWritten {
  std::unordered_map<String, String> values{{u"a", u"alpha"}, {u"b", u"beta"}, {u"x", u"x-value"}};
  std::unordered_map<String, std::function<String(const String&)>> functions{
      {u"obj.func", [](const String& arg) { return u"<" + arg + u">"; }}};

  String Expand(const String& text) const {
    String result = text;
    std::size_t from = 0;
    for (;;) {
      // The next pair of "%" whose text is a name or a complete call; an open call ("Func(")
      // waits for the references inside its arguments.
      const std::size_t open = result.find(u'%', from);
      if (open == String::npos) return result;
      const std::size_t close = result.find(u'%', open + 1);
      if (close == String::npos) return result;
      const String name = LowerCase(result.substr(open + 1, close - open - 1));
      const std::size_t paren = name.find(u'(');
      if (paren != String::npos && name.back() != u')') {
        from = close;
        continue;
      }
      String value;
      if (paren != String::npos) {
        auto f = functions.find(name.substr(0, paren));
        if (f != functions.end()) value = f->second(result.substr(open + 1 + paren + 1, close - open - paren - 3));
      } else {
        auto v = values.find(name);
        if (v != values.end()) value = v->second;
      }
      result.replace(open, close - open + 1, value);
      from = 0;
    }
  }
};

String PlainText(std::size_t size) {
  String t;
  while (t.size() < size) t += u"copy the build output to the release folder; ";
  return t.substr(0, size);
}

void ReportAllocations(benchmark::State& state, std::uint64_t before) {
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(g_allocations.load() - before) /
                                                static_cast<double>(state.iterations()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_CopyString(benchmark::State& state) {
  const String text = PlainText(static_cast<std::size_t>(state.range(0)));
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) {
    String copy = text;
    benchmark::DoNotOptimize(copy);
  }
  ReportAllocations(state, before);
}

void BM_ExpandPlainText(benchmark::State& state) {
  Chain& c = TheChain();
  const String text = PlainText(static_cast<std::size_t>(state.range(0)));
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(TExpressionExpander::ExpandExpression(nullptr, c.local, text, false));
  ReportAllocations(state, before);
}

void BM_ExpandChain(benchmark::State& state) {
  Chain& c = TheChain();
  const String text = u"%A%-%B%";
  if (TExpressionExpander::ExpandExpression(nullptr, c.local, text, true) != u"alpha-beta") state.SkipWithError("wrong");
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(TExpressionExpander::ExpandExpression(nullptr, c.local, text, false));
  ReportAllocations(state, before);
}

void BM_HandWrittenChain(benchmark::State& state) {
  const HandWritten h;
  const String text = u"%A%-%B%";
  if (h.Expand(text) != u"alpha-beta") state.SkipWithError("wrong");
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(h.Expand(text));
  ReportAllocations(state, before);
}

void BM_ExpandNested(benchmark::State& state) {
  Chain& c = TheChain();
  const String text = u"%Obj.Func(%X%)%";
  if (TExpressionExpander::ExpandExpression(nullptr, c.local, text, true) != u"<x-value>") state.SkipWithError("wrong");
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(TExpressionExpander::ExpandExpression(nullptr, c.local, text, false));
  ReportAllocations(state, before);
}

void BM_HandWrittenNested(benchmark::State& state) {
  const HandWritten h;
  const String text = u"%Obj.Func(%X%)%";
  if (h.Expand(text) != u"<x-value>") state.SkipWithError("wrong");
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(h.Expand(text));
  ReportAllocations(state, before);
}

// The allocations of one call of body.
template <typename TBody>
double AllocationsOf(TBody body) {
  const std::uint64_t before = g_allocations.load();
  body();
  return static_cast<double>(g_allocations.load() - before);
}

constexpr int cBatch = 64;

void BM_SidePlainText(benchmark::State& state) {
  Chain& c = TheChain();
  const String text = PlainText(static_cast<std::size_t>(state.range(0)));
  auto expand = [&] { benchmark::DoNotOptimize(TExpressionExpander::ExpandExpression(nullptr, c.local, text, false)); };
  auto copy = [&] {
    String copied = text;
    benchmark::DoNotOptimize(copied);
  };
  bench::Alternate(
      state, "expand", "copy", [&] { for (int i = 0; i < cBatch; ++i) expand(); },
      [&] { for (int i = 0; i < cBatch; ++i) copy(); });
  state.counters["allocs"] = AllocationsOf(expand);
  state.counters["copy_allocs"] = AllocationsOf(copy);
}

void SideBySide(benchmark::State& state, const String& text, const String& expected) {
  Chain& c = TheChain();
  const HandWritten h;
  if (TExpressionExpander::ExpandExpression(nullptr, c.local, text, true) != expected || h.Expand(text) != expected)
    state.SkipWithError("wrong");
  auto expand = [&] { benchmark::DoNotOptimize(TExpressionExpander::ExpandExpression(nullptr, c.local, text, false)); };
  auto hand = [&] { benchmark::DoNotOptimize(h.Expand(text)); };
  bench::Alternate(
      state, "expand", "hand", [&] { for (int i = 0; i < cBatch; ++i) expand(); },
      [&] { for (int i = 0; i < cBatch; ++i) hand(); });
  state.counters["allocs"] = AllocationsOf(expand);
  state.counters["hand_allocs"] = AllocationsOf(hand);
}

void BM_SideChain(benchmark::State& state) { SideBySide(state, u"%A%-%B%", u"alpha-beta"); }
void BM_SideNested(benchmark::State& state) { SideBySide(state, u"%Obj.Func(%X%)%", u"<x-value>"); }

}  // namespace

BENCHMARK(BM_SidePlainText)->Arg(64)->Arg(1024)->Iterations(2000);
BENCHMARK(BM_SideChain)->Iterations(1000);
BENCHMARK(BM_SideNested)->Iterations(300);
BENCHMARK(BM_CopyString)->Arg(64)->Arg(1024);
BENCHMARK(BM_ExpandPlainText)->Arg(64)->Arg(1024);
BENCHMARK(BM_ExpandChain);
BENCHMARK(BM_HandWrittenChain);
BENCHMARK(BM_ExpandNested);
// A fixed count, for instruction counts under callgrind (one checking call and 1,000 timed ones).
BENCHMARK(BM_ExpandNested)->Iterations(1000);
BENCHMARK(BM_HandWrittenNested);
