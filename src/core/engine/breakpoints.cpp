/*
 * Decides whether a run stops at an action, and stores a project's breakpoints as XML beside the
 * project. A breakpoint keeps its condition in a script object and counts its evaluations in an
 * atomic, while its action ID is a plain string under a mutex. TProjectDebuggingInfo keeps one
 * list object for its whole life: Load and SetBreakpoints refill that list, so a pointer from
 * GetBreakpoints stays current. Without a side-file path, Load and Save return at once and leave
 * the modified flag as it is. InstallBreakPointHooks registers the factories for both classes.
 */
#include "core/engine/breakpoints.h"

#include <fstream>
#include <iterator>

#include "core/actions/action_hooks.h"
#include "core/actions/action_script.h"
#include "core/base/scope_exit.h"
#include "core/engine/runner_script_engines.h"
#include "core/base/exceptions.h"
#include "core/base/secrets/file_mutex.h"
#include "core/base/io/files.h"
#include "core/base/io/path.h"
#include "core/foundation/xml/xml_utils.h"
#include "core/base/variant.h"

namespace taskelo {

// --- a breakpoint ---

TActionBreakPoint::TActionBreakPoint() : FScript(CreateScriptObject()) {
  FScript->SetName(u"breakpoint");
  FScript->SetScriptLanguage(u"JavaScript");
  FScript->SetScript(String());
}

String TActionBreakPoint::GetActionID() const {
  std::lock_guard<std::mutex> g(FLock);
  return FActionID;
}

void TActionBreakPoint::SetActionID(const String& value) {
  std::lock_guard<std::mutex> g(FLock);
  FActionID = value;
}

String TActionBreakPoint::GetCondition() const { return FScript->GetScript(); }
void TActionBreakPoint::SetCondition(const String& value) { FScript->SetScript(value); }
String TActionBreakPoint::GetConditionLang() const { return FScript->GetScriptLanguage(); }
void TActionBreakPoint::SetConditionLang(const String& value) { FScript->SetScriptLanguage(value); }

// The copy has its own script object from the constructor, so editing one breakpoint's condition
// leaves the other's alone. Its action ID starts empty and must be set before GetByAction can find
// it under its action. The hit count comes along: a clone of a breakpoint with pass count 3 and 2
// hits answers true at its first Evaluate.
IActionBreakPointPtr TActionBreakPoint::Clone() const {
  auto copy = std::make_shared<TActionBreakPoint>();
  copy->FScript->SetName(FScript->GetName());
  copy->FScript->SetScript(FScript->GetScript());
  copy->FScript->SetScriptLanguage(FScript->GetScriptLanguage());
  copy->FEnabled.store(FEnabled.load());
  copy->FPassCount.store(FPassCount.load());
  copy->FHitCount.store(FHitCount.load());
  return copy;
}

bool TActionBreakPoint::Evaluate(const IZBActionPtr& action) {
  // The hit is counted before the condition runs, so evaluations that yield false or throw count
  // too. fetch_add returns the old value, hence the + 1. The enabled flag plays no part here; a
  // caller that cares must test it.
  const std::uint32_t hits = FHitCount.fetch_add(1) + 1;
  bool result = true;
  const String condition = GetCondition();
  if (!condition.empty()) {
    auto engines = RunnerScriptEngines();
    IZBRunnerScriptEnginePtr engine = engines ? engines->AllocateEngine(GetConditionLang()) : nullptr;
    if (!engine) throw Exception(u"No script engine was available for language : " + GetConditionLang());
    // Runs on a normal exit and when EvaluateScript throws. The action is detached first, so the
    // engine goes back without a reference to it. The catch is needed because an exception leaving
    // a noexcept function would end the process.
    const auto giveBack = ScopeExit([engines, engine]() noexcept {
      try {
        engine->SetAction(nullptr);
        engines->ReleaseEngine(engine);
      } catch (...) {
      }
    });
    engine->SetAction(action);
    engine->SetDisableDebugger(true);
    result = engine->EvaluateScript(FScript->GetName(), condition, GetConditionLang());
  }
  // A pass count, when set, decides alone (the condition still runs, for what it does): stored
  // breakpoint files were made with this meaning.
  const std::uint32_t passCount = FPassCount.load();
  // With a pass count of 3, hits 1 and 2 give false, hits 3, 4 and later give true, whatever the
  // condition returned. With 0 the condition's result stands, or true when there is no condition.
  if (passCount != 0) result = hits >= passCount;
  return result;
}

// --- the list ---

IActionBreakPointPtr TActionBreakPointList::AddNewBreakPoint(const String& actionID) {
  auto bp = std::make_shared<TActionBreakPoint>();
  bp->SetActionID(actionID);
  FBreakPoints.push_back(bp);
  return bp;
}

void TActionBreakPointList::AddList(const std::shared_ptr<IActionBreakPointList>& list) {
  if (!list) return;
  // Appends the pointers the other list hands out, without cloning them.
  for (int i = 0; i < list->GetCount(); ++i) FBreakPoints.push_back(list->GetByIndex(i));
}

void TActionBreakPointList::Insert(int index, const IActionBreakPointPtr& breakPoint) {
  // An index equal to the count is valid and appends: with two breakpoints 0 to 2 are accepted
  // here, but only 0 to 1 by GetByIndex.
  if (index < 0 || index > GetCount()) throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
  FBreakPoints.insert(FBreakPoints.begin() + index, breakPoint);
}

void TActionBreakPointList::Remove(const IActionBreakPointPtr& breakPoint) {
  // Compares pointers, not contents, and takes out the first occurrence only; a breakpoint that is
  // not in the list is ignored.
  auto it = std::find(FBreakPoints.begin(), FBreakPoints.end(), breakPoint);
  if (it != FBreakPoints.end()) FBreakPoints.erase(it);
}

IActionBreakPointPtr TActionBreakPointList::GetByAction(const String& actionID) const {
  // Duplicates are not prevented when adding, so for two breakpoints on one action the earlier in
  // the list wins.
  for (const auto& bp : FBreakPoints)
    if (bp->GetActionID() == actionID) return bp;
  return nullptr;
}

IActionBreakPointPtr TActionBreakPointList::GetByIndex(int index) const {
  if (index < 0 || index >= GetCount()) throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
  return FBreakPoints[static_cast<std::size_t>(index)];
}

int TActionBreakPointList::IndexOf(const IActionBreakPointPtr& breakPoint) const {
  auto it = std::find(FBreakPoints.begin(), FBreakPoints.end(), breakPoint);
  return it == FBreakPoints.end() ? -1 : static_cast<int>(it - FBreakPoints.begin());
}

// --- the side file ---

TProjectDebuggingInfo::TProjectDebuggingInfo(const String& projectFileName)
    : FBreakPoints(std::make_shared<TActionBreakPointList>()) {
  SetProjectFilename(projectFileName);
}

void TProjectDebuggingInfo::SetProjectFilename(const String& name) {
  FFilename = name.empty() ? String() : ChangeFileExt(name, u".qxpbrk");
}

IInterfacePtr TProjectDebuggingInfo::GetBreakpointOf(const IActionNodePtr& action) {
  // Asked once for every action of a project being loaded: with no breakpoints, no action's ID
  // needs to be read.
  if (!action || FBreakPoints->GetCount() == 0) return nullptr;
  return FBreakPoints->GetByAction(action->GetObjectID());
}

void TProjectDebuggingInfo::SetBreakpoints(const std::vector<IInterfacePtr>& breakPoints) {
  FBreakPoints->Clear();
  // Items that do not support IActionBreakPoint are dropped without an error.
  for (const auto& item : breakPoints)
    if (auto bp = Supports<IActionBreakPoint>(item)) FBreakPoints->Add(bp);
  FModified = true;
}

namespace {

// present tells a missing element from an empty one, since both give an empty string.
String ChildText(const TXMLNode& element, StringView name, bool& present) {
  TXMLNode child = element.FirstChildElement(name);
  present = static_cast<bool>(child);
  return present ? child.Text() : String();
}

}  // namespace

void TProjectDebuggingInfo::Load() {
  if (FFilename.empty() || !FileExists(FFilename)) return;
  std::shared_ptr<TXMLDocument> document = NewXMLDocument();
  {
    // Save acquires the mutex for the same file name, so the two do not overlap. It is held only
    // while the bytes are read and parsed.
    TFileMutex lock;
    lock.Acquire(FFilename);
    std::ifstream in(ToUTF8(FFilename), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!document->LoadFromBytes(bytes))
      throw Exception(u"Error loading project debugging information file (" + FFilename +
                      u"): " + document->ParseError().Reason);
  }
  // Collected apart from the live list, so an exception while the elements are read leaves the
  // list and the modified flag untouched.
  std::vector<IActionBreakPointPtr> loaded;
  for (const TXMLNode& element : document->AsNode().SelectNodes(u"/project/breakpoints/breakpoint")) {
    bool present = false;
    String actionID = ChildText(element, u"actionid", present);
    if (!present || actionID.empty()) continue;  // a breakpoint of no action cannot be placed
    auto bp = std::make_shared<TActionBreakPoint>();
    bp->SetActionID(actionID);
    bool enabled = true;
    // A missing or unreadable value counts as enabled; the assignment does not rely on what a
    // failed conversion leaves in the variable.
    if (!TryStrToBool(Trim(ChildText(element, u"enabled", present)), enabled)) enabled = true;
    bp->SetEnabled(enabled);
    bp->SetCondition(UnEscapeForXML(ChildText(element, u"condition", present)));
    String language = UnEscapeForXML(ChildText(element, u"language", present));
    // Without a language element the constructor's JavaScript stays in force.
    if (present) bp->SetConditionLang(language);
    bp->SetPassCount(StrToIntDef(Trim(ChildText(element, u"passcount", present)), 0));
    loaded.push_back(bp);
  }
  FBreakPoints->Clear();
  for (const auto& bp : loaded) FBreakPoints->Add(bp);
  FModified = false;
}

void TProjectDebuggingInfo::Save() {
  if (FFilename.empty()) return;
  std::shared_ptr<TXMLDocument> document = NewXMLDocument();
  TXMLNode project = document->AsNode().AppendChild(document->CreateElement(u"project"));
  TXMLNode list = project.AppendChild(document->CreateElement(u"breakpoints"));
  for (int i = 0; i < FBreakPoints->GetCount(); ++i) {
    IActionBreakPointPtr bp = FBreakPoints->GetByIndex(i);
    TXMLNode element = list.AppendChild(document->CreateElement(u"breakpoint"));
    auto add = [&](StringView name, const String& text) {
      element.AppendChild(document->CreateElement(name)).SetText(text);
    };
    add(u"actionid", bp->GetActionID());
    add(u"enabled", bp->GetEnabled() ? u"-1" : u"0");
    // The escaping here and for the language must stay paired with UnEscapeForXML in Load, or a
    // condition such as a < b would change over a save and load.
    add(u"condition", EscapeForXML(bp->GetCondition(), true, false));
    add(u"language", EscapeForXML(bp->GetConditionLang(), true, false));
    add(u"passcount", IntToStr(static_cast<std::uint32_t>(bp->GetPassCount())));
  }
  int indent = 0;
  PrettyFormatXML(project, 2, indent);
  try {
    TFileMutex lock;
    lock.Acquire(FFilename);
    std::string bytes = document->SaveToBytes();
    WriteFileAtomic(FFilename, bytes.data(), bytes.size());
  } catch (const std::exception& e) {
    throw Exception(u"Error saving project debugging info file : " + FFilename + u"\r\n" + ExceptionMessage(e));
  }
  // Reached only after the write succeeded, so a failed save still counts as modified.
  FModified = false;
}

void InstallBreakPointHooks() {
  SetActionBreakPointFactory([] { return std::make_shared<TActionBreakPoint>(); });
  SetProjectDebuggingInfoFactory(
      [](const String& projectFileName) { return std::make_shared<TProjectDebuggingInfo>(projectFileName); });
}

}  // namespace taskelo
