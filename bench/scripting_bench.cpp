// A one-line JavaScript condition evaluated 10,000 times through the engine pool (borrow, bind,
// evaluate, give back), beside its parts: the pool and binding alone, and duktape's own
// evaluation of the same expression in a bare heap (the peer). The registry holds 300 constants,
// as a loaded project does.
#include <benchmark/benchmark.h>

#include "core/init/core_init.h"
#include "core/scripting/action_script_engine.h"
#include "core/scripting/core_scripting_service.h"
#include "core/variables/variables_namespace.h"
#include "duktape.h"

namespace {

using namespace taskelo;

// The expression tests both variables that TBenchAction defines, and with Count 3 and Name alpha
// both sides of && are evaluated. BM_DuktapeOwnEvaluation repeats this text and these values, so a
// change here must be made there too.
class TBenchScript : public TInterfacedObject, public virtual IZBScriptEvent {
 public:
  String GetName() override { return u"Condition"; }
  String GetScript() override { return u"ZBVars.Count == 3 && ZBVars.Name == 'alpha'"; }
  String GetScriptLanguage() override { return u"JavaScript"; }
  int GetBreakPointCount() override { return 0; }
  int GetBreakPoint(int) override { return 0; }
  int GetParamCount() override { return 0; }
  IZBScriptParamPtr GetParam(int) override { return nullptr; }
};

// Stands in for a host action with the least the engine can ask of it: one script, one namespace,
// and -1 or null for the rest.
class TBenchAction : public TInterfacedObject, public virtual IZBScriptHostAction {
 public:
  TBenchAction() {
    auto ns = std::make_shared<TVariableNamespace>();
    ns->SetName(u"Project");
    ns->SetNameSpaceScope(vtProject);
    // The value is passed as text with type btInteger. The script compares with a loose ==, which
    // holds for the number 3 and the text '3' alike.
    ns->AddVariable(u"Count", String(), btInteger, String(), u"3", false, false, false, String(), String());
    ns->AddVariable(u"Name", String(), btString, String(), u"alpha", false, false, false, String(), String());
    variables = ns;
  }
  // The name is ignored, so whatever is asked for yields the one script.
  IZBScriptEventPtr GetScriptByName(const String&) override { return script; }
  String InternalGetActionName() override { return u"Bench"; }
  std::shared_ptr<IVariableNameSpace> GetVariableNameSpace() override { return variables; }
  String ExpandExpression(const String& v, bool) override { return v; }
  void SendMessage(const String&, TStatusTag) override {}
  int GetPropSetID(const String&) override { return -1; }
  void GetPropSetValue(const String&, int, Variant&) override {}
  int GetFileSetID(const String&) override { return -1; }
  void GetFileSetValue(const String&, int, Variant&) override {}
  IDispatchPtr GetScriptObject() override { return nullptr; }

  IVariableNameSpacePtr variables;
  std::shared_ptr<TBenchScript> script = std::make_shared<TBenchScript>();
};

void Prepare() {
  // The static's initialiser runs once per process, so the benchmarks that call Prepare share one
  // start-up and the constants benchConst0 to benchConst299 are registered a single time.
  static bool done = [] {
    InitCore();
    RegScriptEngines();
    for (int i = 0; i < 300; ++i)
      CoreScriptingService()->RegisterConstant(u"benchConst" + IntToStr(static_cast<std::int64_t>(i)), Variant(i));
    return true;
  }();
  (void)done;
}

void BM_ConditionThroughThePool(benchmark::State& state) {
  Prepare();
  auto action = std::make_shared<TBenchAction>();
  auto pool = TCoreScripting::Provider();
  // Action and pool are made before the loop; borrowing, binding, evaluating and giving back are
  // all inside the timed pass.
  for (auto _ : state) {
    IZBActionScriptEnginePtr engine;
    pool->AllocateEngine(u"JavaScript", false, engine);
    engine->SetAction(action);
    benchmark::DoNotOptimize(engine->Evaluate(u"Condition"));
    pool->ReleaseEngine(engine, true);
  }
  state.SetItemsProcessed(state.iterations());
}
// The count is fixed at 10,000 and the time is reported per pass: 50 microseconds would mean 0.5 s
// for the whole run.
BENCHMARK(BM_ConditionThroughThePool)->Iterations(10000)->Unit(benchmark::kMicrosecond);

// The same loop without Evaluate: its time subtracted from that of BM_ConditionThroughThePool
// leaves roughly the cost of the evaluation.
void BM_BorrowAndBindOnly(benchmark::State& state) {
  Prepare();
  auto action = std::make_shared<TBenchAction>();
  auto pool = TCoreScripting::Provider();
  for (auto _ : state) {
    IZBActionScriptEnginePtr engine;
    pool->AllocateEngine(u"JavaScript", false, engine);
    engine->SetAction(action);
    pool->ReleaseEngine(engine, true);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BorrowAndBindOnly)->Iterations(10000)->Unit(benchmark::kMicrosecond);

// The peer: duktape compiling and running the same expression over plain globals.
void BM_DuktapeOwnEvaluation(benchmark::State& state) {
  duk_context* ctx = duk_create_heap_default();
  // The noresult form leaves nothing on the value stack, so the loop starts with it empty.
  duk_peval_string_noresult(ctx, "var ZBVars = { Count: 3, Name: 'alpha' };");
  for (auto _ : state) {
    duk_peval_string(ctx, "ZBVars.Count == 3 && ZBVars.Name == 'alpha'");
    benchmark::DoNotOptimize(duk_get_boolean(ctx, -1));
    // Each evaluation pushes one value, a result or an error; without this pop the stack would
    // grow by one per pass.
    duk_pop(ctx);
  }
  duk_destroy_heap(ctx);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DuktapeOwnEvaluation)->Iterations(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
