/*
 * Runs scripts for a control by keeping one engine session open at a time and giving it the
 * objects that scripts may name. Evaluating, checking syntax or calling a function first activates
 * the control; the site then fetches the expanded text, creates or reopens the engine, registers
 * the items and parses the text. Calls then go from control to site to engine, while errors,
 * output and variable access come back through the site callbacks and the dispatch wrappers to the
 * owner's handlers. The site's item map and the registry's version counters decide whether a
 * session can be reopened cheaply or must register everything again.
 */
#include "core/scripting/host/script_site.h"

#include <mutex>

#include "core/base/scope_exit.h"
#include "core/foundation/metadata/class_info.h"
#include "core/base/format.h"
#include "core/base/io/files.h"
#include "core/base/io/path.h"
#include "core/scripting/dispatch_wrapper.h"
#include "core/scripting/dispatch_wrapper_registry.h"
#include "core/scripting/host/script_debugger.h"

namespace taskelo {

namespace {
constexpr const char16_t* kInterrupted = u"Script execution interrupted.";
}  // namespace

// ---------------------------------------------------------------- site

TKeldraActiveScriptSite::TKeldraActiveScriptSite(TKeldraActiveScriptingEngine* control) : FScriptControl(control) {}

TKeldraActiveScriptSite::~TKeldraActiveScriptSite() {
  // An exception leaving a destructor would end the process, so a failing engine close is
  // swallowed here.
  try {
    Close();
  } catch (...) {
  }
}

void TKeldraActiveScriptSite::EngineAddItem(const String& name, TKeldraItemInfo& item) {
  item.FAdded = FActiveScript->AddNamedItem(name, item.FDisp, item.FGlobal);
}

// While the site is closed the item only waits in FItems for the next Open; while it is open it
// goes to the engine at once. Adding the same object with the same flag again leaves FAdded alone,
// so the engine isn't asked twice. An item the engine refuses is dropped again, and the item
// reference must not be used after that erase.
void TKeldraActiveScriptSite::AddItem(const String& name, const IDispatchPtr& obj, bool global) {
  TKeldraItemInfo& item = FItems[name];
  if (item.FDisp != obj || item.FGlobal != global) {
    item.FAdded = false;
    FItemsChanged = true;
  }
  item.FDisp = obj;
  item.FGlobal = global;
  if (!item.FAdded && IsOpen()) {
    EngineAddItem(name, item);
    if (!item.FAdded) FItems.erase(name);
  }
}

void TKeldraActiveScriptSite::Open() {
  // The text is fetched before the engine is touched, so an include file that can't be found
  // throws while the site is still closed.
  const String text = FScriptControl ? FScriptControl->InternalGetScriptText() : String();
  const String language = FScriptControl ? FScriptControl->GetLanguage() : String(u"JavaScript");
  if (!FActiveScript || !SameText(FEngineLanguage, language)) {
    FActiveScript = CreateScriptHostEngine(language);
    FEngineLanguage = language;
    // FEngineLanguage already holds the new language here, but the null FActiveScript makes the
    // next Open try to create the engine again.
    if (!FActiveScript) throw Exception(Format(u"Can't create %s script engine", {language}));
    FItemsChanged = true;
  }
  // A new session of the same items (the next event of a program): the engine still holds what
  // it was given, as long as nothing was added, changed or removed here or in the registry.
  const std::uint64_t registry = TDispatchWrapperRegistry::ScriptItemsVersion();
  const bool same = !FItemsChanged && FRegisteredVersion == registry;
  // Reopen may refuse even when nothing changed; control then falls through to the full
  // registration below. FOpen is set before parsing because Close reaches the engine only when
  // FOpen is true, and DoOpen relies on that to clean up after a parse that throws.
  if (same && FActiveScript->Reopen(this)) {
    FOpen = true;
    FActiveScript->ParseScriptText(text);
    return;
  }
  FActiveScript->Open(this);
  // Must come before RegisterItems: AddItem hands an item to the engine only when IsOpen() is
  // true, so the built-in items would otherwise just sit in the map.
  FOpen = true;
  // The built-in items are made anew for the engine's fresh registration.
  for (const String& name : FBuiltIns) FItems.erase(name);
  FBuiltIns.clear();
  for (auto& [name, item] : FItems) item.FAdded = false;
  // This is the version read before registration began. If the registry changes meanwhile, the
  // numbers differ at the next Open and the items are registered again.
  FRegisteredVersion = registry;
  RegisterItems();
  // Cleared only after RegisterItems, since its AddItem calls set the flag for each built-in item
  // they create.
  FItemsChanged = false;
  FActiveScript->ParseScriptText(text);
}

// Items already in the map go first. Global wrappers and global objects come later and give way to
// a name that is taken. Names the site makes itself are noted in FBuiltIns so that the next full
// registration can erase and remake them. Open calls this with the engine open and the old
// built-in items removed.
void TKeldraActiveScriptSite::RegisterItems() {
  for (auto& [name, item] : FItems) {
    EngineAddItem(name, item);
    item.FAdded = true;
  }
  // Constants as global names are installed into the engine once and rebuilt only when the
  // registry's constants changed; the constants object answers the other spellings.
  FActiveScript->InstallConstants(TDispatchWrapperRegistry::ConstantsVersion(), &TDispatchWrapperRegistry::Constants);
  auto constants = CreateConstantsWrapper();
  for (const char16_t* n : {u"@@@", u"QXConstants", u"@@@@", u"@@@@@"}) FBuiltIns.emplace(n);
  AddItem(u"@@@", constants, true);
  AddItem(u"QXConstants", constants, false);
  if (FScriptControl) AddItem(u"@@@@", std::make_shared<TUserVarWrapper>(FScriptControl), true);
  AddItem(u"@@@@@", GetClassDispatchWrapper(), true);
  // Every global wrapper is made once: as an item (unless an item of the script has its name) and
  // for the names the engine's global names layer answers.
  std::vector<std::shared_ptr<TGlobalWrapper>> wrappers;
  for (const TMetaClass* cls : TDispatchWrapperRegistry::GlobalWrappers()) {
    const bool taken = FItems.count(cls->ClassName()) != 0;
    if (!taken) FBuiltIns.insert(cls->ClassName());
    auto w = Supports<TGlobalWrapper>(cls->CreateInstance());
    if (!w) continue;
    w->CreateGlobalWrapper();
    // Kept before the test for a taken name: a wrapper whose own name is in use still contributes
    // its member names to the global names layer.
    wrappers.push_back(w);
    if (taken) continue;
    TKeldraItemInfo& item = FItems[cls->ClassName()];
    item.FDisp = w;
    item.FGlobal = true;
    EngineAddItem(cls->ClassName(), item);
    item.FAdded = true;
  }
  // The callback refers to the local vector, so it may be called only until RegisterItems returns.
  FActiveScript->InstallGlobalNames(TDispatchWrapperRegistry::ScriptItemsVersion(), [&wrappers] {
    std::vector<String> names;
    for (const auto& w : wrappers)
      for (String& name : w->MemberNames()) names.push_back(std::move(name));
    return names;
  });
  for (const auto& [name, obj] : TDispatchWrapperRegistry::GlobalObjects()) {
    if (FItems.count(name)) continue;
    FBuiltIns.insert(name);
    TKeldraItemInfo& item = FItems[name];
    item.FDisp = obj;
    item.FGlobal = false;  // visible under its name only
    EngineAddItem(name, item);
    // The engine was given the item as non-global, while the map records it as global. The entry
    // is in FBuiltIns, so Open erases it before items are next registered from the map.
    item.FGlobal = true;
    item.FAdded = true;
  }
}

void TKeldraActiveScriptSite::Close() {
  // The items stay, the built-in ones too: the next session of the same items reopens with
  // them (see Open); one that must register anew makes the built-in ones afresh.
  if (FActiveScript && FOpen) FActiveScript->Close();
  FOpen = false;
}

// A closed site gives Null rather than an error; the control avoids that case by activating itself
// first.
void TKeldraActiveScriptSite::Eval(const String& text, Variant& result) {
  result = Variant::Null();
  if (IsOpen()) result = FActiveScript->Eval(text);
}

void TKeldraActiveScriptSite::ExecuteStatement(const String& text) {
  if (IsOpen()) FActiveScript->ParseScriptText(text);
}

bool TKeldraActiveScriptSite::CheckSyntax(const String& text, int& line, int& chr, String& message) {
  if (!IsOpen()) return false;
  // The position and message arrive through OnScriptError, which stores them in these fields, so
  // they are cleared first to keep an earlier error from being reported for this text. The output
  // parameters are written only when the check of an open site fails; on success, or on a closed
  // site, the caller's values stay as they were.
  FLastErrorLine = 0;
  FLastErrorChar = 0;
  FLastErrorMsg.clear();
  if (FActiveScript->CheckSyntax(text)) return true;
  line = FLastErrorLine;
  chr = FLastErrorChar;
  message = FLastErrorMsg;
  return false;
}

Variant TKeldraActiveScriptSite::CallFunction(const String& name, std::vector<Variant>& args, bool& found) {
  found = false;
  if (!IsOpen()) return Variant();
  return FActiveScript->CallFunction(name, args, found);
}

void TKeldraActiveScriptSite::InterruptScript() {
  // Tests only that an engine exists, not that a session is open, so the request is passed on
  // whatever the state of FOpen.
  if (FActiveScript) FActiveScript->Interrupt();
}

void TKeldraActiveScriptSite::SetDisableDebugger(bool value) {
  FDisableDebugger = value;
  // Our engines have no debugger of their own, so a break never waits; the debug application
  // (none without a process debug manager) gets the dummy debugger all the same.
  ApplyDebuggerSwitch(GetDebugApplication(), value);
}

void TKeldraActiveScriptSite::OnScriptError(const TScriptError& error) {
  bool handled = false;
  if (FScriptControl) FScriptControl->ScriptError(error, error.Char, error.Line, handled);
  FLastErrorLine = error.Line + 1;
  FLastErrorChar = error.Char + 1;  // 1-based as the line; 0: the engine gave no column
  FLastErrorMsg = error.Description;
}

void TKeldraActiveScriptSite::OnScriptOutput(const String& line) {
  if (FScriptControl && FScriptControl->OnOutput) FScriptControl->OnOutput(line);
}

void TKeldraActiveScriptSite::OnProgramOutput(const String& lines, bool error) {
  // Without a program output handler the joined lines go to OnOutput as a single string, and the
  // error flag is lost.
  if (FScriptControl && FScriptControl->OnProgramOutput)
    FScriptControl->OnProgramOutput(lines, error);
  else
    OnScriptOutput(lines);
}

// ---------------------------------------------------------------- control

TKeldraActiveScriptingEngine::TKeldraActiveScriptingEngine() : FSite(std::make_unique<TKeldraActiveScriptSite>(this)) {}

TKeldraActiveScriptingEngine::~TKeldraActiveScriptingEngine() {
  try {
    DoClose();
  } catch (...) {
  }
}

void TKeldraActiveScriptingEngine::SetActive(bool value) {
  // Makes activation cheap to repeat: Evaluate, CheckSyntax and CallFunction ask for it each time,
  // but the session is opened, and the script text parsed, only when the control was inactive.
  if (value == FActive) return;
  if (value) DoOpen();
  else DoClose();
}

void TKeldraActiveScriptingEngine::DoOpen() {
  try {
    FSite->Open();
    FActive = true;
  } catch (...) {
    // A session that opened halfway is closed before the exception goes on. FActive stays false,
    // so the next activation starts over instead of using a half-registered engine.
    FSite->Close();
    FActive = false;
    throw;
  }
}

void TKeldraActiveScriptingEngine::DoClose() {
  FSite->Close();
  FActive = false;
}

void TKeldraActiveScriptingEngine::SetLanguage(const String& value) {
  if (value == FLanguage) return;
  FLanguage = value;
  // The language picks the engine, the include marker and the comment sign, so the expanded text
  // is out of date as well.
  ScriptChanged();
}

void TKeldraActiveScriptingEngine::SetScriptText(const String& text) {
  if (SameStr(text, FScriptSource)) return;
  FScriptSource = text;
  // Splitting into lines is put off until GetScript is called; texts found among the processed
  // ones never need it.
  FScriptSplit = false;
  ScriptChanged();
}

const TStringList& TKeldraActiveScriptingEngine::GetScript() const {
  if (!FScriptSplit) {
    FScript.SetText(FScriptSource);
    FScriptSplit = true;
  }
  return FScript;
}

// An active control is closed and reopened at once, which parses the new text. Setting the text or
// language can therefore throw whatever DoOpen throws.
void TKeldraActiveScriptingEngine::ScriptChanged() {
  FUsesProcessed = false;
  if (FActive) {
    DoClose();
    DoOpen();
  }
}

void TKeldraActiveScriptingEngine::AddObjectToScript(const IInterfacePtr& obj, const String& name) {
  AddItem(name, TDispatchWrapperRegistry::GetDispatchWrapper(obj, false), false);
}

// An expression runs as a script does: it can be interrupted from another thread while it runs
// (an endless condition never makes a stop impossible).
void TKeldraActiveScriptingEngine::Evaluate(const String& expression, Variant& result) {
  FInterrupted = false;
  // Opening comes before FRunning is set, so IsRunning covers the evaluation but not the parsing
  // of the script text during activation.
  SetActive(true);
  FRunning = true;
  // Runs on every way out, including exceptions, so IsRunning can't stay true after a failed
  // evaluation.
  const auto done = ScopeExit([this]() noexcept {
    FInterrupted = false;
    FRunning = false;
  });
  FSite->Eval(expression, result);
  // An interruption is found by asking the engine after it returns. The session is closed before
  // throwing, so the next call opens a new one.
  if (FSite->EngineInterrupted()) {
    DoClose();
    throw Exception(kInterrupted);
  }
}

bool TKeldraActiveScriptingEngine::CheckSyntax(const String& text, int& errLine, int& errChar, String& errMessage) {
  SetActive(true);
  return FSite->CheckSyntax(text, errLine, errChar, errMessage);
}

Variant TKeldraActiveScriptingEngine::CallFunction(const String& name, std::vector<Variant>& args) {
  FInterrupted = false;
  // Cleared before activation so that errors reported while the session opens count for this call
  // too. ScriptError sets it again, as does an interruption below.
  FRunFailed = false;
  SetActive(true);
  Variant result;
  FRunning = true;
  const auto done = ScopeExit([this]() noexcept {
    FInterrupted = false;
    FRunning = false;
  });
  bool found = false;
  result = FSite->CallFunction(name, args, found);
  if (FSite->EngineInterrupted()) {
    FRunFailed = true;
    // The engine's state is unknown: it goes with the session.
    DoClose();
    throw Exception(kInterrupted);
  }
  return result;
}

void TKeldraActiveScriptingEngine::DispatchMethod(const String& name, std::vector<Variant>& args, Variant& result) {
  result = CallFunction(name, args);
}

void TKeldraActiveScriptingEngine::CallNoParamsMethod(const String& name, Variant& result) {
  std::vector<Variant> none;
  result = CallFunction(name, none);
}

void TKeldraActiveScriptingEngine::Run(Variant& result) { CallNoParamsMethod(String(), result); }

void TKeldraActiveScriptingEngine::InterruptScript() {
  FInterrupted = true;
  FSite->InterruptScript();
}

void TKeldraActiveScriptingEngine::Reset() {
  FSite->Reset();
  FUserVars.clear();
  // Closing comes before the text is emptied, and the text fields are set directly instead of
  // through SetScriptText, so nothing is reopened. Marking the empty line list as split keeps it
  // in step with the empty source. The language and the handlers stay.
  DoClose();
  FUsesProcessed = false;
  FScript.Clear();
  FScriptSplit = true;
  FScriptSource.clear();
}

// Returns the script followed by the files it includes, and keeps the result until the text or
// language changes or Reset is called. Included files come after the script's own lines, so line
// numbers within the script don't move. Only the script itself is searched for include lines;
// those inside an included file are not expanded.
String TKeldraActiveScriptingEngine::InternalGetScriptText() {
  if (FUsesProcessed) return FTheScript;
  if (const TProcessedText* kept = FProcessed.Find([this](const TProcessedText& p) {
        return SameStr(p.source, FScriptSource) && p.language == FLanguage;
      })) {
    FTheScript = kept->text;
    FUsesProcessed = true;
    return FTheScript;
  }
  const TStringList& script = GetScript();
  TStringList lines;
  lines.Assign(script);
  TStringList units;
  TUseUnitParser(script, FLanguage).GetUsedUnits(units);
  const String comment = TUseUnitParser::GetComment(FLanguage);
  // Also runs when a file is missing and the loop throws. The next call then returns the text
  // stored just before the throw instead of looking for the files again.
  const auto mark = ScopeExit([this]() noexcept { FUsesProcessed = true; });
  for (int i = 0; i < units.Count(); ++i) {
    const String& name = units[i];
    if (!FileExists(name)) {
      FTheScript = lines.Text();  // what there is, as a later look at the text finds it
      throw Exception(u"Unabled to load file : " + name);
    }
    TStringList file;
    file.SetText(TFileReader::LoadFromFile(name));
    lines.Add(u"\r\n");
    lines.Add(comment + u"USEUNIT " + name + u"\r\n");
    lines.AddStrings(file);
  }
  FTheScript = lines.Text();
  // The files a text includes may change from run to run: only texts without any are kept.
  if (units.Count() == 0) FProcessed.Add({FScriptSource, FLanguage, FTheScript});
  return FTheScript;
}

void TKeldraActiveScriptingEngine::ScriptError(const TScriptError& error, int charNo, int lineNo, bool& handled) {
  if (OnError) OnError(*this, error, charNo + 1, lineNo + 1, handled);
  // Set whatever the handler put in handled, so a handled error still counts as a failed run.
  FRunFailed = true;
}

void TKeldraActiveScriptingEngine::GetUserVar(int id, Variant& value) {
  // The value stays empty when the id is negative, was never handed out, or no handler is set; the
  // caller gets no error. If several names share an id, the first one recorded is reported.
  value = Variant();
  if (id < 0 || !OnGetUserVar) return;
  for (const auto& [name, vid] : FUserVars)
    if (vid == id) {
      OnGetUserVar(name, id, value);
      return;
    }
}

HRESULT TKeldraActiveScriptingEngine::SetUserVar(int id, const Variant& value) {
  if (id < 0 || !OnSetUserVar) return DISP_E_MEMBERNOTFOUND;
  String name;
  for (const auto& [n, vid] : FUserVars)
    if (vid == id) {
      name = n;
      break;
    }
  // Unlike GetUserVar, an id that isn't in FUserVars still reaches the handler, with an empty
  // name.
  OnSetUserVar(name, id, value);
  return S_OK;
}

int TKeldraActiveScriptingEngine::GetUserVarID(const String& name) {
  if (!OnGetUserVarID) return DISPID_UNKNOWN;
  int id = DISPID_UNKNOWN;
  OnGetUserVarID(name, id);
  // The name is recorded because later reads and writes carry only the id, and the handlers expect
  // both.
  if (id != DISPID_UNKNOWN) FUserVars.emplace_back(name, id);
  return id;
}

void TKeldraActiveScriptingEngine::GetBreakPoints(TBreakPoints& breakPoints) {
  if (OnGetBreakPoints) OnGetBreakPoints(breakPoints);
}

// ---------------------------------------------------------------- include lines

String TUseUnitParser::GetUseUnitString() const { return FLanguage == u"vbscript" ? u"'USEUNIT " : u"//USEUNIT "; }

String TUseUnitParser::GetComment(const String& language) {
  // Lower-cases the language here because this static method receives it as the caller wrote it,
  // while GetUseUnitString uses the member lowered in the constructor.
  return LowerCase(language) == u"vbscript" ? u"'" : u"//";
}

// An include line counts only if the marker starts in the first column, in upper case and followed
// by a space. For JavaScript, //USEUNIT "my units/a.js" gives my units/a.js, while //USEUNIT
// lib/a.js extra gives lib/a.js.
void TUseUnitParser::GetUsedUnits(TStringList& units) const {
  const String prefix = GetUseUnitString();
  for (int i = 0; i < FScript.Count(); ++i) {
    const String& line = FScript[i];
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    String rest = Trim(line.substr(prefix.size()));
    String name;
    if (!rest.empty() && rest[0] == u'"') {
      const auto end = rest.find(u'"', 1);
      // Without a closing quote the whole remainder is the name.
      name = end == String::npos ? rest.substr(1) : rest.substr(1, end - 1);
    } else {
      std::size_t j = 0;
      while (j < rest.size()) {
        const char16_t c = rest[j];
        // An unquoted name ends at the first character outside this set. A space or hyphen ends it
        // too, so my-unit.js would give just my; such names need quotes.
        const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' ||
                        c == u':' || c == u'\\' || c == u'_' || c == u'/';
        if (!ok) break;
        ++j;
      }
      name = rest.substr(0, j);
    }
    units.Add(name);
  }
}

// ---------------------------------------------------------------- built-in objects

TConstantsWrapper::TConstantsWrapper(const std::vector<std::pair<String, Variant>>& constants) {
  for (const auto& [name, value] : constants) {
    const String key = LowerCase(name);
    // The first constant of a name wins, ignoring case: Red = 1 followed by RED = 2 leaves red = 1
    // with DISPID 0. A DISPID is the index in FDispIDToName, so a skipped duplicate uses up no
    // number.
    if (FConstants.count(key)) continue;
    FConstants.emplace(key, std::make_pair(value, static_cast<int>(FDispIDToName.size())));
    FDispIDToName.push_back(key);
  }
}

HRESULT TConstantsWrapper::DispGetIDsOfNames(const std::vector<String>& names, std::vector<int>& dispIDs) {
  if (names.empty()) return E_INVALIDARG;
  dispIDs.assign(names.size(), DISPID_UNKNOWN);
  auto it = FConstants.find(LowerCase(names[0]));
  if (it == FConstants.end()) return DISP_E_UNKNOWNNAME;
  // Further names would be argument names of a call, which a constant doesn't have.
  if (names.size() > 1) return DISP_E_UNKNOWNNAME;
  dispIDs[0] = it->second.second;
  return S_OK;
}

HRESULT TConstantsWrapper::DispInvoke(int dispID, std::uint16_t flags, TDispParams&, Variant& result, TExcepInfo*) {
  // Accepts a plain property read, or a read combined with a call, as sent by languages whose
  // syntax can't tell the two apart. Writes fail here, so scripts can't change a constant.
  if (dispID == DISPID_UNKNOWN || (flags != DISPATCH_PROPERTYGET && flags != (DISPATCH_METHOD | DISPATCH_PROPERTYGET)))
    return DISP_E_MEMBERNOTFOUND;
  if (dispID < 0 || static_cast<std::size_t>(dispID) >= FDispIDToName.size()) return DISP_E_MEMBERNOTFOUND;
  result = FConstants.at(FDispIDToName[static_cast<std::size_t>(dispID)]).first;
  return S_OK;
}

std::shared_ptr<TConstantsWrapper> CreateConstantsWrapper() {
  static std::mutex lock;
  static std::shared_ptr<TConstantsWrapper> cached;  // guarded by lock
  static std::uint64_t version = 0;                  // guarded by lock
  std::lock_guard<std::mutex> g(lock);
  // The version is read before the constants. One registered in between leaves an older version on
  // record, which causes a rebuild next time. Holders of the previous object keep it alive through
  // their shared pointers.
  const std::uint64_t now = TDispatchWrapperRegistry::ConstantsVersion();
  if (!cached || version != now) {
    cached = std::make_shared<TConstantsWrapper>(TDispatchWrapperRegistry::Constants());
    version = now;
  }
  return cached;
}

TClassDispatchWrapper::TClassDispatchWrapper() {
  for (const TMetaClass* cls : TDispatchWrapperRegistry::RegisteredClasses()) {
    // The first class registered under a name wins, and its index in FClasses is its DISPID; the
    // two containers must grow together.
    if (FDispIDS.count(cls->ClassName())) continue;
    FDispIDS.emplace(cls->ClassName(), static_cast<int>(FClasses.size()));
    FClasses.push_back(cls);
  }
}

HRESULT TClassDispatchWrapper::DispGetIDsOfNames(const std::vector<String>& names, std::vector<int>& dispIDs) {
  if (names.empty()) return E_INVALIDARG;
  dispIDs.assign(names.size(), DISPID_UNKNOWN);
  auto it = FDispIDS.find(names[0]);
  if (it == FDispIDS.end() || names.size() > 1) return DISP_E_UNKNOWNNAME;
  dispIDs[0] = it->second;
  return S_OK;
}

HRESULT TClassDispatchWrapper::DispInvoke(int dispID, std::uint16_t flags, TDispParams&, Variant& result,
                                          TExcepInfo* excepInfo) {
  if (dispID == DISPID_UNKNOWN || (flags != DISPATCH_PROPERTYGET && flags != (DISPATCH_METHOD | DISPATCH_PROPERTYGET)))
    return DISP_E_MEMBERNOTFOUND;
  try {
    if (dispID < 0 || static_cast<std::size_t>(dispID) >= FClasses.size()) return E_FAIL;
    const TMetaClass* cls = FClasses[static_cast<std::size_t>(dispID)];
    IDispatchPtr& w = FWrappers[cls];
    // A class's wrapper is made when a script first uses the class and is then reused. If none can
    // be made the entry stays null, so the next access tries again.
    if (!w) w = TDispatchWrapperRegistry::GetClassDispatchWrapper(*cls);
    if (!w) return E_FAIL;
    result = Variant(IInterfacePtr(w));
    return S_OK;
  } catch (const Exception&) {
    return DispatchExceptionToStatus(excepInfo);
  }
}

std::shared_ptr<TClassDispatchWrapper> GetClassDispatchWrapper() {
  static std::mutex lock;
  static std::shared_ptr<TClassDispatchWrapper> wrapper;  // guarded by lock
  std::lock_guard<std::mutex> g(lock);
  if (!wrapper) wrapper = std::make_shared<TClassDispatchWrapper>();
  return wrapper;
}

HRESULT TUserVarWrapper::DispGetIDsOfNames(const std::vector<String>& names, std::vector<int>& dispIDs) {
  if (names.empty()) return E_INVALIDARG;
  dispIDs.assign(names.size(), DISPID_UNKNOWN);
  // The owner's handler decides whether a name is a script variable. Without a control or handler
  // the id is unknown, and the engine is told that the name doesn't exist here.
  const int id = FScripter ? FScripter->GetUserVarID(names[0]) : DISPID_UNKNOWN;
  if (id == DISPID_UNKNOWN || names.size() > 1) return DISP_E_UNKNOWNNAME;
  dispIDs[0] = id;
  return S_OK;
}

HRESULT TUserVarWrapper::DispInvoke(int dispID, std::uint16_t flags, TDispParams& params, Variant& result,
                                    TExcepInfo* excepInfo) {
  if (dispID == DISPID_UNKNOWN) return DISP_E_MEMBERNOTFOUND;
  try {
    if (flags == DISPATCH_METHOD || flags == DISPATCH_PROPERTYGET || flags == (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) {
      FScripter->GetUserVar(dispID, result);
      return S_OK;
    }
    // The call bit is dropped so that a write combined with it is still seen as a write:
    // DISPATCH_PROPERTYPUT with DISPATCH_METHOD is 4 + 1 = 5, which becomes 4. Assignments by
    // value and by reference are treated alike.
    const std::uint16_t put = flags & ~DISPATCH_METHOD;
    if (put == DISPATCH_PROPERTYPUT || put == DISPATCH_PROPERTYPUTREF ||
        put == (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      // The last argument is the value to store, so a write without arguments is refused.
      if (params.Args.empty()) return DISP_E_MEMBERNOTFOUND;
      return FScripter->SetUserVar(dispID, params.Args.back());
    }
    return DISP_E_MEMBERNOTFOUND;
  } catch (const Exception&) {
    return DispatchExceptionToStatus(excepInfo);
  }
}

}  // namespace taskelo
