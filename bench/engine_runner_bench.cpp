// The target runner's action loop: one target of 10,000 trivial actions, each expanding one
// property, run to its end with a channel that counts the run messages. Four variants split the
// cost per action: with and without the expansion, with and without the messages. The variant
// with neither is the runner's own share (the loop, the action's run cycle, the walk, the
// frames, the call stack); expansion and messages are the differences to it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>

#include "core/actions/action.h"
#include "core/engine/target_runner.h"
#include "core/foundation/metadata/class_info.h"
#include "core/init/core_init.h"
#include "support/engine/engine_test_support.h"

namespace taskelo {
namespace {

using namespace test_support;

// Every action holds three event descriptors for its whole life (stop, terminate, pause), so a
// target of 10,000 actions needs some 30,000 open descriptors; with a smaller limit the driver
// runs the largest target the limit allows.
int ActionCount() {
  static const int count = [] {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
      getrlimit(RLIMIT_NOFILE, &limit);
    }
    const long fit = (static_cast<long>(limit.rlim_cur) - 500) / 3;
    return static_cast<int>(std::max(100L, std::min(10000L, fit)));
  }();
  return count;
}

// A Comment-like action: it does nothing but expand its one property.
class TBenchAction : public TZBAction {
  TASKELO_META_CLASS(TBenchAction, TZBAction)
 public:
  String FText = u"Building %VERSION% for %PLATFORM%";
  bool Expand = true;

 protected:
  bool Execute() override {
    if (!Expand) return true;
    String out;
    return TryExpandExpression(u"Text", FText, out, false);
  }
};

TASKELO_DEFINE_META(TBenchAction, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"bench.action");
  meta.Property(u"Text", &TBenchAction::FText);
}

void Setup() {
  static bool done = [] {
    InitCore();
    RegisterEngineTestActions();
    return true;
  }();
  (void)done;
}

std::shared_ptr<TTestTarget> BuildBenchTarget(bool expand) {
  auto target = std::make_shared<TTestTarget>();
  for (const auto& [name, value] : {std::pair{u"VERSION", u"1.2.3"}, std::pair{u"PLATFORM", u"linux-x64"}}) {
    auto v = target->Variables->AddVariable(name, String(), btString, String(), value, false, false, false,
                                            String(), String());
    v->SetAsString(value);
  }
  for (int i = 0; i < ActionCount(); ++i) {
    auto a = std::make_shared<TBenchAction>();
    a->Expand = expand;
    a->SetParent(target->Root);
  }
  return target;
}

void RunTarget(benchmark::State& state, bool expand, bool messages) {
  Setup();
  auto target = BuildBenchTarget(expand);
  auto app = std::make_shared<TTestApplicationInstance>();
  app->Channel->CountOnly = true;
  for (auto _ : state) {
    auto runner = std::make_shared<TTargetRunner>(target->Variables);
    if (messages) runner->SetApplication(app);
    runner->SetTarget(target);
    runner->ProcessCommands(nullptr, TSteppingMode::None, nullptr);
    if (!runner->GetRunResult()) state.SkipWithError("run failed");
  }
  state.counters["actions"] = ActionCount();
  state.SetItemsProcessed(state.iterations() * ActionCount());
  state.counters["ns_per_action"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * ActionCount(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["messages_per_action"] =
      static_cast<double>(app->Channel->Count.load()) / (static_cast<double>(state.iterations()) * ActionCount());
}

void BM_Runner_ExpandAndMessages(benchmark::State& state) { RunTarget(state, true, true); }
void BM_Runner_ExpandOnly(benchmark::State& state) { RunTarget(state, true, false); }
void BM_Runner_MessagesOnly(benchmark::State& state) { RunTarget(state, false, true); }
void BM_Runner_Own(benchmark::State& state) { RunTarget(state, false, false); }

BENCHMARK(BM_Runner_ExpandAndMessages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Runner_ExpandOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Runner_MessagesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Runner_Own)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace taskelo
