/*
 * Lends pooled script engines to the runner and lets project objects make themselves known to
 * scripts. AllocateEngine takes an engine from the provider, wraps it and lists the wrapper as
 * busy; SetAction then ties it to an action, which is how GetEngineForAction finds it again.
 * ReleaseEngine takes the wrapper off the list, unbinds it and gives the engine back. One lock
 * guards the list, and each wrapper has its own for its action.
 */
#include "core/scripting/runner_engines.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/engine/runner_script_engines.h"
#include "core/project/project_hooks.h"
#include "core/scripting/dispatch_wrapper_registry.h"
#include "core/serialization/serialization_registry.h"
#include "core/base/weak_reference.h"
#include "core/scripting/action_binding.h"
#include "core/scripting/script_engine.h"

namespace taskelo {

namespace {

// One pooled engine as the runner uses it: bound to an action (through the script-host view of
// it) for as long as the runner runs that action's scripts.
class TRunnerEngine : public TInterfacedObject, public virtual IZBRunnerScriptEngine {
 public:
  explicit TRunnerEngine(IZBActionScriptEnginePtr engine) : FEngine(std::move(engine)) {}

  void SetAction(const IZBActionPtr& action) override {
    {
      // The lock covers only the assignment. The engine is called after it is dropped, so a thread
      // in IsBoundTo does not wait for that call.
      std::lock_guard<std::mutex> g(FLock);
      FAction = action;
    }
    FEngine->SetAction(action ? ScriptHostActionOf(action) : nullptr);
  }
  void SetDisableDebugger(bool value) override { FEngine->SetDisableDebugger(value); }
  bool Evaluate(const String& scriptName) override { return FEngine->Evaluate(scriptName); }
  bool EvaluateScript(const String& name, const String& expression, const String& language) override {
    return FEngine->EvaluateScript(name, expression, language);
  }
  bool ExecuteScript(const String& scriptName, Variant& result, const String& globalScript, String& error) override {
    return FEngine->ExecuteScript(scriptName, result, globalScript, error);
  }
  bool IsRunning() override { return FEngine->IsRunning(); }
  void InterruptScript() override { FEngine->InterruptScript(); }

  bool IsBoundTo(const IZBActionPtr& action) {
    std::lock_guard<std::mutex> g(FLock);
    // The reference is weak, so a wrapper does not keep its action alive. Once the action is gone,
    // lock() gives null and the wrapper matches no live action.
    return FAction.lock() == action;
  }
  const IZBActionScriptEnginePtr& Engine() const noexcept { return FEngine; }

 private:
  const IZBActionScriptEnginePtr FEngine;
  std::mutex FLock;
  std::weak_ptr<IZBAction> FAction;  // guarded by FLock
};

class TRunnerEngines : public TInterfacedObject, public virtual IZBRunnerScriptEngines {
 public:
  IZBRunnerScriptEnginePtr AllocateEngine(const String& language) override {
    IZBScriptEngineProviderPtr provider = TCoreScripting::Provider();
    // The provider throws for a language it does not know; asking first turns that case into a
    // null result.
    if (!provider || !provider->FindEngineClass(language)) return nullptr;
    IZBActionScriptEnginePtr engine;
    provider->AllocateEngine(language, false, engine);
    if (!engine) return nullptr;
    auto wrapper = std::make_shared<TRunnerEngine>(engine);
    std::lock_guard<std::mutex> g(FLock);
    FBusy.push_back(wrapper);
    // Raised while FLock is held, so the count changes together with the list. GetEngineForAction
    // relies on it to skip the search.
    NoteRunnerScriptEnginesBusy(1);
    return wrapper;
  }

  void ReleaseEngine(const IZBRunnerScriptEnginePtr& engine) override {
    auto wrapper = Supports<TRunnerEngine>(engine);
    if (!wrapper) return;
    {
      std::lock_guard<std::mutex> g(FLock);
      // The count drops only if the wrapper was really in the list, which keeps the two in step.
      if (std::erase(FBusy, wrapper) != 0) NoteRunnerScriptEnginesBusy(-1);
    }
    // Unbinding comes after removal from FBusy, so a search cannot return a wrapper that is being
    // cleared.
    wrapper->SetAction(nullptr);
    // The true asks the pool to keep the engine; the pool still decides by GetCanCache and its
    // limit on idle engines.
    if (IZBScriptEngineProviderPtr provider = TCoreScripting::Provider()) provider->ReleaseEngine(wrapper->Engine(), true);
  }

  IZBRunnerScriptEnginePtr GetEngineForAction(const IZBActionPtr& action) override {
    // Asked for every action; most runs never take an engine, and then no lock is needed.
    if (!AnyRunnerScriptEngineBusy()) return nullptr;
    // IsBoundTo takes the wrapper's lock while this one is held. SetAction holds only the
    // wrapper's lock, so the two are not taken in the opposite order.
    std::lock_guard<std::mutex> g(FLock);
    for (const auto& e : FBusy)
      if (e->IsBoundTo(action)) return e;
    return nullptr;
  }

 private:
  std::mutex FLock;
  std::vector<std::shared_ptr<TRunnerEngine>> FBusy;  // guarded by FLock
};

// How the project model's objects (file sets, their constants, the build context) make
// themselves known to scripts without depending on the scripting layer.
class TScriptRegistrar : public TInterfacedObject, public virtual IZBScriptRegistrar {
 public:
  void RegisterGlobalObject(const String& name, const IInterfacePtr& object) override {
    for (const auto& [existing, obj] : TDispatchWrapperRegistry::GlobalObjects())
      if (SameText(existing, name)) return;  // the first object under a name is kept
    IDispatchPtr dispatch = Supports<IDispatch>(object);
    // An object that already offers IDispatch is registered as it is; others need a wrapper, and
    // without one nothing is registered.
    if (!dispatch) dispatch = TDispatchWrapperRegistry::GetDispatchWrapper(object, false);
    if (dispatch) TDispatchWrapperRegistry::RegisterGlobalObject(name, dispatch);
  }
  void RegisterIntegerConstant(const String& name, int value) override {
    TDispatchWrapperRegistry::RegisterConstant(name, Variant(value));
  }
  void ExposeMethod(const String& className, const String& methodName, const String& scriptName) override {
    // A class name that the serialization registry does not know is passed over without an error.
    if (const TMetaClass* cls = TSerializationRegistry::FindClassByClassName(className))
      TDispatchWrapperRegistry::RegisterMethod(cls, methodName, scriptName);
  }
};

}  // namespace

void InstallRunnerScriptEngines() {
  SetRunnerScriptEngines(std::make_shared<TRunnerEngines>());
  SetScriptRegistrar(std::make_shared<TScriptRegistrar>());
}

}  // namespace taskelo
