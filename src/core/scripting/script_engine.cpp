/*
 * Keeps the engine classes by language, lends engines out and takes them back. A lent engine comes
 * from the free list or from Create and sits in the busy list until its release, which resets it
 * and may put it back among the free ones. The base engine holds the bound action and passes it on
 * to its variables object. Provider and helper are reached through the IoC container, where the
 * two functions at the end register them.
 */
#include "core/scripting/script_engine.h"

#include <algorithm>
#include <atomic>

#include "core/foundation/services/ioc.h"
#include "core/scripting/variables_script_object.h"

namespace taskelo {

namespace {
std::atomic<TTriggerFilesProvider> g_trigger_files{nullptr};
}  // namespace

void SetTriggerFilesProvider(TTriggerFilesProvider provider) { g_trigger_files.store(provider); }

IDispatchPtr GetTriggerFilesObject() {
  // Loaded once, so the null test and the call use the same pointer even if another thread
  // installs a new provider in between.
  auto p = g_trigger_files.load();
  return p ? p() : nullptr;
}

// The trigger-files object is fetched at construction and not again here, so the provider must be
// installed before the engines that should offer it are created.
TZBScriptEngine::TZBScriptEngine(const TZBScriptEngineClass& cls)
    : FClass(cls),
      FVariablesDisp(TCoreIoC::Resolve<IVariablesScriptObject>()),
      FTriggerFilesDisp(GetTriggerFilesObject()) {}

void TZBScriptEngine::Lock() {
  std::lock_guard<std::mutex> g(FLock);
  // This only sets a flag: a second Lock does not wait, and calls do not nest. After two Locks,
  // one UnLock leaves the engine unlocked.
  FLocked = true;
}

void TZBScriptEngine::UnLock() {
  std::lock_guard<std::mutex> g(FLock);
  FLocked = false;
}

bool TZBScriptEngine::GetLocked() {
  std::lock_guard<std::mutex> g(FLock);
  return FLocked;
}

void TZBScriptEngine::SetAction(const IZBScriptHostActionPtr& action) {
  FAction = action;
  // The variables object must follow each change, null included, or it would go on working with
  // the previous action.
  if (FVariablesDisp) FVariablesDisp->SetAction(action);
}

void TZBScriptEngine::SendLogMessage(const String& text, TStatusTag tag) {
  // Text sent while no action is bound is dropped.
  if (FAction) FAction->SendMessage(text, tag);
}

TZBScriptEngineProvider::~TZBScriptEngineProvider() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FFreeEngines.clear();
  FBusyEngines.clear();
  FScriptEngineClasses.clear();
}

void TZBScriptEngineProvider::AllocateEngine(const String& language, bool forceNew, IZBActionScriptEnginePtr& engine) {
  // Cleared first, so the caller holds no old engine if one of the throws below is reached.
  engine.reset();
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    const TZBScriptEngineClass* cls = FindEngineClass(language);
    if (!cls) throw Exception(u"No script engine registered for language : " + language);
    // Languages that cannot be cached, such as Python, skip the search and get a new engine each
    // time.
    if (!forceNew && cls->CanBeCached()) {
      for (auto it = FFreeEngines.begin(); it != FFreeEngines.end(); ++it) {
        if (IsScriptLanguage((*it)->GetLanguage(), language)) {
          engine = *it;
          // Erasing invalidates the iterator, so the loop must end right after it.
          FFreeEngines.erase(it);
          break;
        }
      }
    }
    if (!engine) engine = cls->Create();
    if (engine) FBusyEngines.push_back(engine);
  }
  if (!engine) throw Exception(u"No script engine available for language : " + language);
  // Called after the pool lock is released, when the engine is already in the busy list.
  engine->EngineAllocated();
}

void TZBScriptEngineProvider::ReleaseEngine(const IZBActionScriptEnginePtr& engine, bool keep) {
  if (!engine) return;
  std::lock_guard<std::recursive_mutex> g(FLock);
  auto it = std::find(FBusyEngines.begin(), FBusyEngines.end(), engine);
  if (it != FBusyEngines.end()) FBusyEngines.erase(it);
  // The reset comes before the engine can enter the free list, so the next borrower gets it
  // without an action and with both switches off. With four engines already idle, a fifth is not
  // kept even if keep is true.
  engine->SetAction(nullptr);
  engine->SetDisableDebugger(false);
  engine->SetDisableVariables(false);
  engine->EngineReleased();
  // GetCanCache is asked after EngineReleased: an engine whose script was interrupted answers
  // false, so a heap left in an unknown state is never lent again.
  if (keep && engine->GetCanCache() && FFreeEngines.size() < kMaxFreeEngines) FFreeEngines.push_back(engine);
}

IZBActionScriptEnginePtr TZBScriptEngineProvider::GetEngineForAction(const IZBScriptHostActionPtr& action) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // Actions are compared by pointer, so the caller must pass the very object given to SetAction;
  // another adapter over the same action does not match.
  for (const auto& e : FBusyEngines)
    if (e->GetAction() == action) return e;
  return nullptr;
}

void TZBScriptEngineProvider::RegisterEngineClass(const TZBScriptEngineClass& cls) {
  // Keys are lower case, so "Python" and "PYTHON" are one language, and the class registered first
  // stays.
  const String key = LowerCase(cls.EngineLanguage());
  for (const auto& [k, c] : FScriptEngineClasses)
    if (k == key) return;
  // Only the address is stored; the class object must outlive the provider.
  FScriptEngineClasses.emplace_back(key, &cls);
}

const TZBScriptEngineClass* TZBScriptEngineProvider::FindEngineClass(const String& language) {
  const String key = LowerCase(language);
  for (const auto& [k, c] : FScriptEngineClasses)
    if (k == key) return c;
  return nullptr;
}

void TZBScriptEngineProvider::GetLanguages(TStringList& list) {
  for (const auto& [k, c] : FScriptEngineClasses) list.Add(c->EngineLanguage());
}

std::size_t TZBScriptEngineProvider::FreeCount() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FFreeEngines.size();
}

std::size_t TZBScriptEngineProvider::BusyCount() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FBusyEngines.size();
}

String TZBScriptEngineHelper::GetScriptFooter(const String& language) {
  // An unknown language gives empty text here, whereas AllocateEngine throws.
  const TZBScriptEngineClass* cls = TCoreScripting::Provider()->FindEngineClass(language);
  return cls ? cls->GetScriptFooter() : String();
}

String TZBScriptEngineHelper::GetScriptHeader(const String& language, const String& procName,
                                              const std::vector<String>& paramNames, const std::vector<bool>& byRef,
                                              bool markByRef) {
  const TZBScriptEngineClass* cls = TCoreScripting::Provider()->FindEngineClass(language);
  return cls ? cls->GetScriptHeader(procName, paramNames, byRef, markByRef) : String();
}

IZBScriptEngineProviderPtr TCoreScripting::Provider() { return TCoreIoC::Resolve<IZBScriptEngineProvider>(); }
std::shared_ptr<IZBScriptEngineHelper> TCoreScripting::Helper() { return TCoreIoC::Resolve<IZBScriptEngineHelper>(); }

bool IsScriptLanguage(const String& a, const String& b) { return SameText(a, b); }

String GenerateParameterString(const TStringList& params, const String& separator) {
  String out;
  for (int i = 0; i < params.Count(); ++i) {
    if (i > 0) out += separator;
    const String& entry = params[i];
    const auto eq = entry.find(u'=');
    // With ", " as separator, the entries "a=1", "b" and "=x" give "a, b, =x": an empty name part
    // falls back to the whole entry.
    const String name = eq == String::npos ? String() : entry.substr(0, eq);
    out += name.empty() ? entry : name;
  }
  return out;
}

void RegisterScriptEngineHelperTypes() {
  TCoreIoCRegister::RegisterType<IZBScriptEngineHelper, TZBScriptEngineHelper>(true);
}

void RegisterScriptEngineProviderTypes() {
  TCoreIoCRegister::RegisterType<IZBScriptEngineProvider, TZBScriptEngineProvider>(true);
}

}  // namespace taskelo
