// Small stand-ins for an action and its script events, so the engines can be bound without the
// action framework.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/init/core_init.h"
#include "core/foundation/services/ioc.h"
#include "core/base/weak_reference.h"
#include "core/scripting/action_script_engine.h"
#include "core/scripting/script_action.h"
#include "core/variables/variables_interfaces.h"
#include "core/variables/variables_namespace.h"

namespace taskelo::test_support {

class TFakeParam : public TInterfacedObject, public virtual IZBScriptParam {
 public:
  TFakeParam(String name, TScriptParamType type, Variant value = {})
      : name_(std::move(name)), type_(type), value_(std::move(value)) {}
  String GetName() override { return name_; }
  TScriptParamType GetParamType() override { return type_; }
  Variant GetValue() override { return value_; }
  // Overwrites the value in place, so a test that kept the pointer from AddParam can read back
  // what a script assigned.
  void SetValue(const Variant& v) override { value_ = v; }

 private:
  String name_;
  TScriptParamType type_;
  Variant value_;
};

class TFakeScript : public TInterfacedObject, public virtual IZBScriptEvent {
 public:
  TFakeScript(String name, String text, String language = u"JavaScript")
      : name_(std::move(name)), text_(std::move(text)), language_(std::move(language)) {}
  String GetName() override { return name_; }
  String GetScript() override { return text_; }
  String GetScriptLanguage() override { return language_; }
  int GetBreakPointCount() override { return 0; }
  int GetBreakPoint(int) override { return 0; }
  int GetParamCount() override { return static_cast<int>(params.size()); }
  // No range check: i must lie in 0 to GetParamCount() - 1, and a negative i turns into a huge
  // index through the cast.
  IZBScriptParamPtr GetParam(int i) override { return params[static_cast<std::size_t>(i)]; }
  std::shared_ptr<TFakeParam> AddParam(const String& name, TScriptParamType type, Variant value = {}) {
    auto p = std::make_shared<TFakeParam>(name, type, std::move(value));
    params.push_back(p);
    return p;
  }
  // Changes the text of the same object, so the next GetScript call answers the new text under the
  // old name and language.
  void SetText(const String& t) { text_ = t; }

  std::vector<std::shared_ptr<TFakeParam>> params;

 private:
  String name_, text_, language_;
};

class TFakeAction : public TInterfacedObject, public virtual IZBScriptHostAction {
 public:
  // Builds a project-scope namespace. GetVariableNameSpace hands out this same object, so
  // variables added later through AddVariable are visible to whoever holds it.
  TFakeAction() {
    auto ns = std::make_shared<TVariableNamespace>();
    ns->SetName(u"Project");
    ns->SetNameSpaceScope(vtProject);
    variables = ns;
  }
  // Names compare without regard to case and the list is searched in the order of adding, so the
  // first of two scripts with one name wins. Null means there is no such script.
  IZBScriptEventPtr GetScriptByName(const String& name) override {
    for (const auto& s : scripts)
      if (SameText(s->GetName(), name)) return s;
    return nullptr;
  }
  String InternalGetActionName() override { return u"Fake Action"; }
  std::shared_ptr<IVariableNameSpace> GetVariableNameSpace() override { return variables; }
  // Applies the pairs one after another to the running result, each replacing only the first match
  // of its key. A later pair can therefore hit text an earlier one put in: with a to b and then b
  // to c, "a b" becomes "b b" and then "c b".
  String ExpandExpression(const String& value, bool) override {
    String out = value;
    for (const auto& [k, v] : expansions) {
      const auto p = out.find(k);
      if (p != String::npos) out.replace(p, k.size(), v);
    }
    return out;
  }
  // Takes the same lock as ErrorTexts, so messages may arrive from another thread while a test is
  // reading them.
  void SendMessage(const String& text, TStatusTag tag) override {
    std::lock_guard<std::mutex> g(lock);
    messages.emplace_back(text, tag);
  }
  // Only "Settings" exists, with ID 0; -1 means not found. GetPropSetValue ignores both name and
  // ID and answers the same text for whatever it is asked.
  int GetPropSetID(const String& name) override { return SameText(name, u"Settings") ? 0 : -1; }
  void GetPropSetValue(const String&, int, Variant& value) override { value = Variant(String(u"the settings")); }
  int GetFileSetID(const String&) override { return -1; }
  void GetFileSetValue(const String&, int, Variant&) override {}
  IDispatchPtr GetScriptObject() override { return nullptr; }

  std::shared_ptr<TFakeScript> AddScript(const String& name, const String& text, const String& language = u"JavaScript") {
    auto s = std::make_shared<TFakeScript>(name, text, language);
    scripts.push_back(s);
    return s;
  }
  IVariablePtr AddVariable(const String& name, TVariableType type, const String& def) {
    return variables->AddVariable(name, String(), type, String(), def, false, false, false, String(), String());
  }
  // Returns a copy made under the lock, holding just the messages tagged Error, in the order they
  // arrived.
  std::vector<String> ErrorTexts() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<String> out;
    for (const auto& [t, tag] : messages)
      if (tag == Error) out.push_back(t);
    return out;
  }

  IVariableNameSpacePtr variables;
  std::vector<std::shared_ptr<TFakeScript>> scripts;
  std::vector<std::pair<String, String>> expansions;
  // Guards messages alone. Scripts, expansions and variables are not covered, so fill them before
  // a script starts on another thread.
  std::mutex lock;
  std::vector<std::pair<String, TStatusTag>> messages;
};

// Runs the bound action's BeforeAction script while another thread interrupts it a moment after
// it has started; answers what ExecuteScript answered, error its error text.
inline bool ExecuteInterrupted(const IZBActionScriptEnginePtr& engine, String& error) {
  // The engine pointer is captured by value, which keeps the engine alive for this thread. The
  // loop ends only once IsRunning answers true, so the script must run long enough for a poll each
  // millisecond to see it; an endless loop in the script does.
  std::thread killer([engine] {
    while (!engine->IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    engine->InterruptScript();
  });
  Variant r;
  const bool ok = engine->ExecuteScript(u"BeforeAction", r, String(), error);
  // Joined before returning because destroying a joinable std::thread ends the process; it also
  // ensures that the interrupt call is over before the caller uses the engine again.
  killer.join();
  return ok;
}

// InitCore, then the script engines (which the registration of the core actions adds).
inline void EnsureScriptingReady() {
  // One flag serves every file that includes this header, since the function is inline. Concurrent
  // callers wait until the first has finished, and if that one throws, the next call tries again.
  static std::once_flag once;
  std::call_once(once, [] {
    InitCore();
    RegScriptEngines();
  });
}

}  // namespace taskelo::test_support
