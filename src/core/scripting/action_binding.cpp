/*
 * Lets the script engine work with an action through its own host interfaces, using thin adapters
 * for the action, its scripts and their parameters. ScriptHostActionOf wraps the action; the
 * engine then gets events from the binding by name and parameters from the events, and the calls
 * are forwarded to the wrapped objects. The binding also resolves property sets and file sets by
 * bare name. RegisterCoreScriptingService does the start-up part: service types, engines and the
 * hooks that turn objects into their script wrappers.
 */
#include "core/scripting/action_binding.h"
#include "core/scripting/runner_engines.h"

#include "core/actions/action_hooks.h"
#include "core/actions/action_interfaces.h"
#include "core/actions/action_script.h"
#include "core/actions/action_service.h"
#include "core/project/fileset_service.h"
#include "core/project/property_sets.h"
#include "core/scripting/action_script_engine.h"
#include "core/scripting/core_scripting_service.h"
#include "core/scripting/dispatch_wrapper_registry.h"
#include "core/scripting/strings_wrapper.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

namespace {

// Holds no value of its own: SetValue writes straight into the action's parameter, so what a
// script assigns is there for the action to read afterwards.
class TActionScriptParam : public TInterfacedObject, public virtual IZBScriptParam {
 public:
  explicit TActionScriptParam(IZBActionScriptParameterPtr p) : FParam(std::move(p)) {}
  String GetName() override { return FParam->GetName(); }
  TScriptParamType GetParamType() override { return FParam->GetParamType(); }
  Variant GetValue() override { return FParam->GetValue(); }
  void SetValue(const Variant& value) override { FParam->SetValue(value); }

 private:
  IZBActionScriptParameterPtr FParam;
};

// Nothing is cached, so each call sees the script's current text, breakpoints and parameters.
class TActionScriptEvent : public TInterfacedObject, public virtual IZBScriptEvent {
 public:
  explicit TActionScriptEvent(IZBActionScriptPtr s) : FScript(std::move(s)) {}
  String GetName() override { return FScript->GetName(); }
  String GetScript() override { return FScript->GetScript(); }
  String GetScriptLanguage() override { return FScript->GetScriptLanguage(); }
  int GetBreakPointCount() override { return FScript->GetBreakPointCount(); }
  int GetBreakPoint(int index) override { return FScript->GetBreakPoint(index); }
  int GetParamCount() override {
    auto p = FScript->GetParams();
    return p ? p->GetCount() : 0;
  }
  // Makes a new adapter per call: asking twice for index 0 gives two objects over the same
  // parameter, so compare names, not pointers. A missing parameter list or parameter gives null.
  IZBScriptParamPtr GetParam(int index) override {
    auto p = FScript->GetParams();
    auto param = p ? p->GetParam(index) : nullptr;
    return param ? std::make_shared<TActionScriptParam>(param) : nullptr;
  }

 private:
  IZBActionScriptPtr FScript;
};

// Keeps the action alive for as long as the binding exists. The script object and the two services
// are fetched on first use and kept without a lock, so a binding must not be used by several
// threads at once.
class TActionBinding : public TInterfacedObject, public virtual IZBScriptHostAction {
 public:
  explicit TActionBinding(std::shared_ptr<IZBAction> a) : FAction(std::move(a)) {}
  IZBScriptEventPtr GetScriptByName(const String& name) override {
    auto s = FAction->GetScriptByName(name);
    return s ? std::make_shared<TActionScriptEvent>(s) : nullptr;
  }
  String InternalGetActionName() override { return FAction->InternalGetActionName(); }
  std::shared_ptr<IVariableNameSpace> GetVariableNameSpace() override { return FAction->GetVariableNameSpace(); }
  String ExpandExpression(const String& value, bool raiseExceptions) override {
    return FAction->ExpandExpression(value, raiseExceptions);
  }
  void SendMessage(const String& text, TStatusTag tag) override { FAction->SendMessage(text, tag); }
  // The project's property sets and file sets by bare name. A script asks for every name it
  // uses that is no global of its own, at every event: the project's two services are found once
  // for as long as the engine is bound to the action.
  int GetPropSetID(const String& name) override {
    auto service = PropertySets();
    // -1 stands for both an unknown project service and, from the service's side, whatever index
    // it reports for the name.
    return service ? service->GetPropertySetIndex(name) : -1;
  }
  void GetPropSetValue(const String& name, int id, Variant& value) override { FAction->GetPropSetValue(name, id, value); }
  int GetFileSetID(const String& name) override {
    auto service = FileSets();
    return service ? service->GetFileSetIndex(name) : -1;
  }
  void GetFileSetValue(const String& name, int id, Variant& value) override {
    // Set first, so that every path that finds no matching set leaves Null rather than the
    // caller's old value.
    value = Variant::Null();
    auto service = FileSets();
    auto set = service ? service->GetFileSetByIndex(id) : nullptr;
    // The id is an index into the file sets, which can go stale. If "Docs" was found at 2 and
    // index 2 now holds "Tests", the names differ and the result stays Null.
    if (set && SameText(set->Name(), name)) value = Variant(IInterfacePtr(set));
  }
  IDispatchPtr GetScriptObject() override {
    // The wrapper is kept so that a script gets the same object each time. A null wrapper is not
    // remembered and is asked for again on the next call.
    if (!FObject) FObject = TDispatchWrapperRegistry::GetDispatchWrapper(FAction, false);
    return FObject;
  }

 private:
  const std::shared_ptr<IPropertySetService>& PropertySets() {
    // A separate flag is needed because null is a valid answer: testing the pointer would ask an
    // action without the service again for every name. In return, a service that appears later is
    // not noticed by this binding.
    if (!FPropertySetsKnown) {
      FPropertySets = FAction->GetPropertySetService();
      FPropertySetsKnown = true;
    }
    return FPropertySets;
  }
  const std::shared_ptr<IFileSetService>& FileSets() {
    // As with the property sets, a null answer counts as known. The reference returned points to
    // the member, so it is valid only while the binding lives.
    if (!FFileSetsKnown) {
      FFileSets = FAction->GetFileSetService();
      FFileSetsKnown = true;
    }
    return FFileSets;
  }

  std::shared_ptr<IZBAction> FAction;
  IDispatchPtr FObject;
  std::shared_ptr<IPropertySetService> FPropertySets;
  std::shared_ptr<IFileSetService> FFileSets;
  bool FPropertySetsKnown = false;
  bool FFileSetsKnown = false;
};

}  // namespace

// Each call gives a new binding with nothing looked up yet, so binding an action again also finds
// its services afresh. A null action gives null.
IZBScriptHostActionPtr ScriptHostActionOf(const std::shared_ptr<IZBAction>& action) {
  return action ? std::make_shared<TActionBinding>(action) : nullptr;
}

void RegisterCoreScriptingService() {
  RegisterCoreScriptingServiceTypes();
  InstallRunnerScriptEngines();
  // An object without a wrapper is passed on as its plain interface instead of being lost. The
  // registry is consulted when an object is converted, not here, so wrappers may be registered
  // after this hook is set.
  SetActionScriptObjectFunc([](const IInterfacePtr& obj) {
    auto d = TDispatchWrapperRegistry::GetDispatchWrapper(obj, false);
    return d ? Variant(IInterfacePtr(d)) : Variant(obj);
  });
  // A property set reached from a script (by bare name or from a service) is its wrapper.
  SetPropertySetDispatchProvider(
      [](const IInterfacePtr& set) -> IDispatchPtr { return TDispatchWrapperRegistry::GetDispatchWrapper(set, false); });
  // The engines and wrappers are registered inside a callback handed over under this name, so when
  // they run is decided by AddCoreActionRegistration.
  AddCoreActionRegistration(u"Scripting.ScriptEngines", [] {
    RegScriptEngines();
    RegisterWrappers();
  });
}

}  // namespace taskelo
