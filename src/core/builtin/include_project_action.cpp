/*
 * Runs another project as a single action of the current run and brings its results back. Execute
 * expands the file name, refuses a project already in its own calling chain, loads the file, gives
 * its action lists new IDs, hands over variables, lets StartRunner drive the chosen list under the
 * caller's stepper, then copies errors and values back. Parameters live in a collection that does
 * its own locking and take one of two routes, to the list's parameters or to the project's
 * variables. FLock guards FParams, FRunner and the stored error texts, since stop and terminate
 * calls reach the runner through this object.
 */
#include "core/builtin/include_project_action.h"

#include <filesystem>
#include <map>

#include "core/base/scope_exit.h"
#include "core/engine/stepper.h"
#include "core/engine/target_dependency_runner.h"
#include "core/engine/target_root.h"
#include "core/foundation/metadata/class_info.h"
#include "core/base/format.h"
#include "core/base/strings.h"
#include "core/project/application.h"
#include "core/project/project_interfaces.h"
#include "core/serialization/serialization_registry.h"
#include "core/variables/target_param_values.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

namespace {

// The file as one spelling: absolute, links and ".." resolved as far as the file exists.
String CanonicalFile(const String& file) {
  // If even the absolute path cannot be formed, the name comes back as given, so a comparison
  // still has text to work with.
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(ToUTF8(file)), ec);
  if (ec) return file;
  std::filesystem::path c = std::filesystem::weakly_canonical(p, ec);
  // The fallback tidies "." and ".." by text alone, without the disk, so links stay unresolved in
  // that case.
  return FromUTF8((ec ? p.lexically_normal() : c).string());
}

// Every occurrence, ASCII case ignored.
String ReplaceText(const String& text, const String& what, const String& with) {
  // An empty search text matches at every position without moving forward, so the loop below would
  // not end.
  if (what.empty()) return text;
  // Positions found in the lowered copy are used to cut the original text, which works because
  // ASCII lowering keeps every length.
  const String lower = LowerCase(text), key = LowerCase(what);
  String out;
  std::size_t from = 0;
  // Searching resumes after the match in the source, so inserted text is not scanned again. With
  // "a%X%b%x%", "%x%" and "%Y%", matches at 1 and 5 give "a%Y%b%Y%", and a replacement that
  // contains the search text cannot loop.
  for (std::size_t p = lower.find(key); p != String::npos; p = lower.find(key, from)) {
    out += text.substr(from, p - from) + with;
    from = p + what.size();
  }
  return out + text.substr(from);
}

// A null namespace, an unknown variable and text that does not parse as a boolean all read as
// false; the caller cannot tell them from a stored false.
bool VariableAsBool(const IVariableNameSpacePtr& ns, const String& name) {
  IVariablePtr v = ns ? ns->ResolveVariable(name) : nullptr;
  bool value = false;
  return v && TryStrToBool(v->GetAsString(), value) && value;
}

// A name undefined in the source leaves the destination untouched instead of clearing it.
void CopyValue(const IVariableNameSpacePtr& from, const IVariableNameSpacePtr& to, const String& name) {
  if (from && to && from->IsVariableDefined(name)) to->SetVariableValue(name, from->GetVariableValue(name));
}

// Visits the parent before its children, depth first. The child count is read again on every step,
// so a visitor may edit an action's data but should not add or remove siblings.
template <typename F>
void WalkActions(const IZBActionPtr& action, const F& visit) {
  if (!action) return;
  visit(action);
  for (int i = 0; i < action->GetChildActionCount(); ++i) WalkActions(action->GetChildAction(i), visit);
}

}  // namespace

// --- TProjectParameter ---

TASKELO_DEFINE_META(TProjectParameter, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"tprojectparameter");
  meta.Property(u"Name", &TProjectParameter::GetName, &TProjectParameter::SetName);
  // The older form of the value, a list of lines: accepted on load but not stored again. GetValue
  // folds it into the plain string that StrValue carries.
  meta.Property(u"Value", &TProjectParameter::GetLegacyValue, &TProjectParameter::SetLegacyValue).Stored(false);
  meta.Property(u"StrValue", &TProjectParameter::GetValue, &TProjectParameter::SetValue);
  // This exact spelling is the key the serializer matches; with another one, values saved under it
  // would no longer be found.
  meta.Property(u"OutOutVariableName", &TProjectParameter::GetOutVariableName,
                &TProjectParameter::SetOutVariableName);
}

// Reads through the other object's getters, so an older line-list value arrives already folded
// into text. Each accessor locks for itself: no two parameters are locked at once, but the three
// fields are not copied as one atomic step.
void TProjectParameter::Assign(const IProjectParameterPtr& other) {
  if (!other) return;
  SetName(other->GetName());
  SetValue(other->GetValue());
  SetOutVariableName(other->GetOutVariableName());
}

String TProjectParameter::GetName() const {
  std::lock_guard<std::mutex> g(FLock);
  return FName;
}
void TProjectParameter::SetName(const String& value) {
  std::lock_guard<std::mutex> g(FLock);
  FName = value;
}

String TProjectParameter::GetValue() const {
  std::lock_guard<std::mutex> g(FLock);
  // The fold waits for the first read, so the order in which Value and StrValue are loaded does
  // not matter; a non-empty FValue wins.
  if (FValue.empty() && FLegacyValue.Count() > 0) {
    FValue = FLegacyValue.Text();
    // Drops one closing line break. Lines "a" and "b" joined as a, CR LF, b, CR LF (6 characters)
    // become a, CR LF, b (4 characters), while breaks between lines stay.
    if (FValue.size() >= 2 && FValue.compare(FValue.size() - 2, 2, u"\r\n") == 0) FValue.resize(FValue.size() - 2);
  }
  return FValue;
}
void TProjectParameter::SetValue(const String& value) {
  std::lock_guard<std::mutex> g(FLock);
  FValue = value;
}

String TProjectParameter::GetOutVariableName() const {
  std::lock_guard<std::mutex> g(FLock);
  return FOutVariableName;
}
void TProjectParameter::SetOutVariableName(const String& value) {
  std::lock_guard<std::mutex> g(FLock);
  FOutVariableName = value;
}

TStringList TProjectParameter::GetLegacyValue() const {
  std::lock_guard<std::mutex> g(FLock);
  return FLegacyValue;
}
void TProjectParameter::SetLegacyValue(const TStringList& lines) {
  std::lock_guard<std::mutex> g(FLock);
  FLegacyValue.Assign(lines);
}

// --- TProjectParameterCollection ---

TASKELO_DEFINE_META(TProjectParameterCollection, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"tprojectparametercollection");
}

// An index out of range gives null. The pointer is shared with the list, so changes made through
// it are seen by every holder.
IProjectParameterPtr TProjectParameterCollection::GetParamByIndex(int index) const {
  std::lock_guard<std::mutex> g(FLock);
  if (index < 0 || index >= static_cast<int>(FList.size())) return nullptr;
  return FList[static_cast<std::size_t>(index)];
}

void TProjectParameterCollection::SetParamByIndex(int index, const IProjectParameterPtr& param) {
  std::lock_guard<std::mutex> g(FLock);
  // Null is turned away here and in Add, so readers of a valid index can use the entry without a
  // test.
  if (index < 0 || index >= static_cast<int>(FList.size()) || !param) return;
  FList[static_cast<std::size_t>(index)] = param;
}

void TProjectParameterCollection::Add(const IProjectParameterPtr& param) {
  if (!param) return;
  std::lock_guard<std::mutex> g(FLock);
  FList.push_back(param);
}

// Takes no lock itself, because the Add it calls locks FLock and a std::mutex must not be locked
// twice by one thread. The returned object is the stored one, so later setters act on the
// collection.
IProjectParameterPtr TProjectParameterCollection::Add(const String& name, const String& value,
                                                      const String& outVariableName) {
  auto p = std::make_shared<TProjectParameter>();
  p->SetName(name);
  p->SetValue(value);
  p->SetOutVariableName(outVariableName);
  Add(p);
  return p;
}

void TProjectParameterCollection::Clear() {
  std::lock_guard<std::mutex> g(FLock);
  FList.clear();
}

int TProjectParameterCollection::Count() const {
  std::lock_guard<std::mutex> g(FLock);
  return static_cast<int>(FList.size());
}

// A snapshot of the pointers, not of the parameters: the list may change afterwards, but the
// entries are still shared.
std::vector<IProjectParameterPtr> TProjectParameterCollection::ToList() const {
  std::lock_guard<std::mutex> g(FLock);
  return FList;
}

// Makes deep copies, so later edits on one side do not show on the other. They are built before
// FLock is taken, which lets a collection be assigned to itself and avoids holding two collection
// locks at once. A null source empties the list.
void TProjectParameterCollection::Assign(const IProjectParameterCollectionPtr& other) {
  std::vector<IProjectParameterPtr> copies;
  if (other)
    for (int i = 0; i < other->Count(); ++i) {
      auto p = std::make_shared<TProjectParameter>();
      p->Assign(other->GetParamByIndex(i));
      copies.push_back(p);
    }
  std::lock_guard<std::mutex> g(FLock);
  FList = std::move(copies);
}

// Walks a snapshot, so proc runs without FLock held and may call back into this collection.
void TProjectParameterCollection::GetChildren(const TSerializeChildProc& proc) {
  for (const auto& p : ToList())
    if (auto s = Supports<ISerializable>(p)) proc(s);
}

void TProjectParameterCollection::AddChildObject(const ISerializablePtr& child) {
  if (auto p = Supports<IProjectParameter>(child)) Add(p);
}

// --- TIncludeProjectAction ---

TASKELO_DEFINE_META(TIncludeProjectAction, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"action.project.include");
  meta.ClassAttr<ChildBlockAttribute>(u"tprojectparametercollection",
                                      u"the values handed to the included project (`tprojectparameter` blocks)");
  meta.ClassAttr<ActionNameAttribute>(u"Include Project", u"Run Call Taskelo");
  meta.Property(u"ProjectFile", &TIncludeProjectAction::FProjectFile);
  meta.Property(u"ShareHostVariableNameSpace", &TIncludeProjectAction::FShareHostVariableNameSpace).Default(true);
  // The older "name=value" line form, read through SetParameters but not stored; the child block
  // declared above carries the parameters instead.
  meta.Property(u"Parameters", &TIncludeProjectAction::GetParametersList, &TIncludeProjectAction::SetParameters)
      .Stored(false);
  meta.Property(u"RunActionList", &TIncludeProjectAction::FRunActionList);
  meta.Property(u"FailIfUndefinedVars", &TIncludeProjectAction::FFailIfUndefinedVars).Default(false);
  meta.Property(u"LogParameters", &TIncludeProjectAction::FLogParameters).Default(false);
}

TIncludeProjectAction::TIncludeProjectAction() : FParams(std::make_shared<TProjectParameterCollection>()) {
  SetCanTerminate(false);
}

IProjectParameterCollectionPtr TIncludeProjectAction::GetParams() const {
  std::lock_guard<std::mutex> g(FLock);
  return FParams;
}

// Null is replaced by an empty collection, which is why users of GetParams go on without a null
// test.
void TIncludeProjectAction::SetParams(const IProjectParameterCollectionPtr& value) {
  std::lock_guard<std::mutex> g(FLock);
  FParams = value ? value : std::make_shared<TProjectParameterCollection>();
}

void TIncludeProjectAction::GetChildren(const TSerializeChildProc& proc) {
  TZBAction::GetChildren(proc);
  auto params = GetParams();
  // With no parameters, no collection block is passed on as a child.
  if (params->Count() > 0)
    if (auto s = Supports<ISerializable>(params)) proc(s);
}

// A whole collection replaces the current one, while a single parameter is appended to it.
// Anything else belongs to the base class.
void TIncludeProjectAction::AddChildObject(const ISerializablePtr& child) {
  if (auto collection = Supports<IProjectParameterCollection>(child)) {
    SetParams(collection);
    return;
  }
  if (auto param = Supports<IProjectParameter>(child)) {
    GetParams()->Add(param);
    return;
  }
  TZBAction::AddChildObject(child);
}

// One "name=value" line per parameter, in order. The out variable name has no place in this form
// and is left out.
TStringList TIncludeProjectAction::GetParametersList() const {
  TStringList lines;
  auto params = GetParams();
  for (int i = 0; i < params->Count(); ++i) {
    auto p = params->GetParamByIndex(i);
    lines.Add(p->GetName() + u"=" + p->GetValue());
  }
  return lines;
}

void TIncludeProjectAction::SetParameters(const TStringList& lines) {
  auto params = GetParams();
  IProjectParameterPtr last;
  for (int i = 0; i < lines.Count(); ++i) {
    const String line = lines[i];
    // The first "=" splits the line, so "A=b=c" gives the name "A" and the value "b=c".
    const std::size_t eq = line.find(u'=');
    if (eq != String::npos)
      last = params->Add(line.substr(0, eq), line.substr(eq + 1), String());
    else if (last)
      last->SetValue(line);
  }
}

String TIncludeProjectAction::GetProjectFileName() const {
  // The cast is there because the expanding call is not const. FProjectFile itself keeps its
  // unexpanded text.
  return const_cast<TIncludeProjectAction*>(this)->SafeExpandExpression(FProjectFile, false);
}

void TIncludeProjectAction::SetErrorsInfo(const String& errors, const String& errorActionDescription) {
  std::lock_guard<std::mutex> g(FLock);
  FErrors = errors;
  FErrorActionDescription = errorActionDescription;
}

// Errors taken over from the included run come before the action's own. The inner block releases
// FLock before the base class is called, so the base may use this object freely.
String TIncludeProjectAction::GetErrors() const {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!FErrors.empty()) return FErrors;
  }
  return TZBAction::GetErrors();
}

String TIncludeProjectAction::GetErrorActionDescription() {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!FErrorActionDescription.empty()) return FErrorActionDescription;
  }
  return TZBAction::GetErrorActionDescription();
}

String TIncludeProjectAction::GetFormattedDescription() const {
  if (!FRunActionList.empty()) return GetActionName() + Format(u" - [ %s : %s ]", {FProjectFile, FRunActionList});
  return GetActionName() + Format(u" - [ %s ]", {FProjectFile});
}

void TIncludeProjectAction::GetPropertyAlias(TStringList& list) {
  TZBAction::GetPropertyAlias(list);
  for (const char16_t* line :
       {u"[Include Project]", u"ProjectFile=Project File", u"ShareHostVariableNameSpace=Share Host Variable NameSpace",
        u"Parameters=Set Variables", u"RunActionList=Run Action List",
        u"FailIfUndefinedVars=Fail if Undefined Variables", u"ReloadEnvironmentVars=Reload Environment Variables"})
    list.Add(line);
}

void TIncludeProjectAction::GetPropertyHelp(TStringList& list) {
  TZBAction::GetPropertyHelp(list);
  for (const char16_t* line :
       {u"ProjectFile=The Taskelo Project File to include",
        u"ShareHostVariableNameSpace=Specifies that the host project and the Included project will share one "
        u"variable namespace",
        u"Parameters=If the variables namespace is not shared, it is possible to define individual variables to set "
        u"in the included project. Specify the name of any variables in the included project, and the values to set "
        u"them to.",
        u"RunActionList=Only run the selected Action List of the specified project",
        u"FailIfUndefinedVars=The action will fail if any variables to be set do not exist in the included project. "
        u"Otherwise, a warning will be shown but the project will execute.",
        u"ReloadEnvironmentVars=Forces Taskelo to reload the environment variables before executing the included "
        u"project, environment variables are usually only loaded at startup."})
    list.Add(line);
}

// Each entry of renames reads "old=new". A parameter name or out variable must match as a whole,
// ignoring case, while values are searched for references inside them.
void TIncludeProjectAction::RenameVariableReference(const TStringList& renames) {
  auto params = GetParams();
  for (int i = 0; i < params->Count(); ++i) {
    auto p = params->GetParamByIndex(i);
    for (int r = 0; r < renames.Count(); ++r) {
      const String from = renames.Names(r), to = renames.ValueFromIndex(r);
      // An empty old name would turn the search text into "%%" and "$()", and would also match
      // parameters without a name.
      if (from.empty()) continue;
      if (SameText(p->GetName(), from)) p->SetName(to);
      // Both ways of writing a reference are handled. Renaming Dir to Root turns "%DIR%;$(dir)"
      // into "%Root%;$(Root)", while a bare "Dir" in the text stays.
      String value = ReplaceText(p->GetValue(), u"%" + from + u"%", u"%" + to + u"%");
      p->SetValue(ReplaceText(value, u"$(" + from + u")", u"$(" + to + u")"));
      if (SameText(p->GetOutVariableName(), from)) p->SetOutVariableName(to);
    }
  }
}

void TIncludeProjectAction::DoInternalSearch(const TSearchTestStringFunc& test,
                                             const TSearchRegisterResultProc& registerResult) {
  auto params = GetParams();
  for (int i = 0; i < params->Count(); ++i) {
    // Just the values are searched; parameter names and out variable names are not offered to the
    // test.
    const String value = params->GetParamByIndex(i)->GetValue();
    if (test && test(value) && registerResult) registerResult(u"Parameter.Value", value);
  }
}

void TIncludeProjectAction::DoInternalReplace(const String& oldText, const String& newText, bool matchCase) {
  auto params = GetParams();
  for (int i = 0; i < params->Count(); ++i) {
    auto p = params->GetParamByIndex(i);
    // The old text must be the whole value, which is also what the search registers: replacing
    // "bin" changes a value "bin" but leaves "bin2" alone.
    if (matchCase ? p->GetValue() == oldText : SameText(p->GetValue(), oldText)) p->SetValue(newText);
  }
}

void TIncludeProjectAction::StopSignalled() {
  TZBAction::StopSignalled();
  // FLock is held through the call so that the cleanup in Execute cannot drop FRunner midway. The
  // interrupted target must therefore not call back, on this thread, into a method here that takes
  // FLock.
  std::lock_guard<std::mutex> g(FLock);
  // FRunner is set just while an included run exists; before and after it there is nothing to pass
  // the stop on to.
  if (!FRunner) return;
  if (IStepperTargetPtr target = FRunner->GetDebugTarget())
    if (auto state = target->GetStepState(); state && state->CanStop()) target->InteruptWithStop();
}

void TIncludeProjectAction::TerminateAction() {
  TZBAction::TerminateAction();
  std::lock_guard<std::mutex> g(FLock);
  if (!FRunner) return;
  IStepperTargetPtr target = FRunner->GetDebugTarget();
  auto state = target ? target->GetStepState() : nullptr;
  if (!state) return;
  // Ending the current action is preferred; stopping the whole included run is the fallback when
  // the state does not allow that.
  if (state->CanTerminateAction())
    target->InteruptWithTerminateAction();
  else if (state->CanStop())
    target->InteruptWithStop();
}

// Starts with the calling project itself and climbs through the parents. If A includes B and B
// tries to include A, the walk sees B, then A, and returns true.
bool TIncludeProjectAction::IsIncludedByChain(const String& file, const IZBApplicationInstancePtr& caller) const {
  const String wanted = CanonicalFile(file);
  // A chain is short; the bound only guards against an instance that is its own ancestor.
  int depth = 0;
  for (IZBApplicationInstancePtr app = caller; app && depth < 1000; app = app->GetParent(), ++depth) {
    const String name = app->GetProjectFileName();
    // An instance without a file name has nothing to compare, but its parents are still checked.
    // The comparison is exact, so both sides must go through CanonicalFile.
    if (!name.empty() && CanonicalFile(name) == wanted) return true;
  }
  return false;
}

// Forward gives each list a new ID and records (old, new) in pairs; backward needs those same
// pairs to undo it. Both directions then rewrite the references between lists, so that
// dependencies and actions naming a list keep pointing at the right one.
void TIncludeProjectAction::RenumberActionLists(const IZBProjectPtr& project, bool forward, TIdPairs& pairs) {
  ITargetCollectionPtr lists = project ? project->GetActionLists() : nullptr;
  if (!lists) return;
  std::map<String, String> map;  // keys ASCII-lower-cased: target IDs are compared ignoring case
  for (int i = 0; i < lists->GetCount(); ++i) {
    ITargetPtr list = lists->GetListByIndex(i);
    IZBActionPtr root = TargetRootAction(list);
    auto rootObject = Supports<ISerializable>(root);
    if (forward) {
      list->SetParentInstanceID(GetInstanceID());
      list->SetIsIncluded(true);
      list->SetRunInstance(GetRunCount() + 1);
      if (rootObject) rootObject->ResetID();
      if (root) root->ResetBuildStatus();
      const String old = list->GetTargetID();
      list->GenerateNewID();
      pairs.emplace_back(old, list->GetTargetID());
    } else {
      list->SetIsIncluded(false);
      if (rootObject) rootObject->RestoreID();
      for (const auto& [old, now] : pairs)
        if (SameText(list->GetTargetID(), now)) list->SetTargetID(old);
    }
  }
  // Built once every list has its ID, because a dependency may name a list further down. The pair
  // (A, B) gives "a" to B going forward and "b" to A going back.
  for (const auto& [old, now] : pairs) map[LowerCase(forward ? old : now)] = forward ? now : old;
  auto remap = [&map](const String& id) {
    auto it = map.find(LowerCase(id));
    // An ID that belongs to none of this project's lists maps to an empty string, so such a
    // reference is cleared.
    return it == map.end() ? String() : it->second;
  };
  lists->FixUpIds();
  for (int i = 0; i < lists->GetCount(); ++i) {
    ITargetPtr list = lists->GetListByIndex(i);
    if (auto deps = list->GetDependencies())
      for (int d = 0; d < deps->GetCount(); ++d)
        if (auto dep = deps->GetItem(d)) dep->SetTargetID(remap(dep->GetTargetID()));
    WalkActions(TargetRootAction(list), [&remap](const IZBActionPtr& a) {
      if (auto ref = Supports<IActionListReference>(a); ref && ref->RefersToActionList())
        ref->SetActionListID(remap(ref->GetActionListID()));
    });
  }
}

// Sorts the parameters by destination. A name declared by the chosen action list goes to
// listValues, any other to projectValues for SetParameterVariables. Names and values are expanded
// here, in the calling action's context.
bool TIncludeProjectAction::GetIncludedProjectParameters(const IZBProjectPtr& project,
                                                         const ITargetParamValueListPtr& listValues,
                                                         const IProjectParameterCollectionPtr& projectValues) {
  ITargetParametersCollectionPtr listParams;
  const String listName = Trim(FRunActionList);
  if (!listName.empty() && project && project->GetActionLists())
    if (ITargetPtr list = project->GetActionLists()->GetListByName(listName)) listParams = list->GetParameters();
  auto params = GetParams();
  if (FLogParameters && params->Count() == 0) SendMessage(u"No parameters set for included project.", Information);
  bool result = true;
  for (int i = 0; i < params->Count(); ++i) {
    auto p = params->GetParamByIndex(i);
    if (Trim(p->GetName()).empty()) continue;
    try {
      const String name = ExpandExpression(p->GetName(), true);
      const String value = ExpandExpression(p->GetValue(), true);
      ITargetParameterPtr listParam = listParams ? listParams->GetParamByName(name) : nullptr;
      if (listParam)
        // The dependency runner matches names exactly: pass the parameter's own spelling.
        listValues->AddParamValue(listParam->GetName(), value);
      else
        projectValues->Add(name, value, p->GetOutVariableName());
      if (FLogParameters) SendMessage(Format(u"[%s] set to [%s]", {p->GetName(), value}), Information);
    } catch (const Exception& e) {
      // The loop goes on after a bad parameter, so one run reports all of them; the false result
      // then keeps the included project from starting.
      SendMessage(u"Error expanding variables in Parameter :" + p->GetName() + u" : " + e.Message(), Error);
      result = false;
    }
  }
  return result;
}

// Sets variables that already exist and creates none. An unknown name is a warning, or ends the
// work when FFailIfUndefinedVars is set; values set before that point stay set.
bool TIncludeProjectAction::SetParameterVariables(const IVariableNameSpacePtr& nameSpace,
                                                  const IProjectParameterCollectionPtr& values) {
  try {
    for (int i = 0; i < values->Count(); ++i) {
      auto p = values->GetParamByIndex(i);
      const String name = p->GetName();
      if (Trim(name).empty()) continue;
      if (nameSpace->IsVariableDefined(name)) {
        nameSpace->SetVariableValue(name, Variant(p->GetValue()));
      } else if (FFailIfUndefinedVars) {
        SendMessage(u"Error - Variable : [" + name + u"] does not exist in the included project", Error);
        return false;
      } else {
        SendMessage(u"Warning -  Variable : [" + name + u"] does not exist in the included project", Warning);
      }
    }
  } catch (const Exception& e) {
    SendMessage(u"Error Setting Variable in Included project! : " + e.Message(), Error);
    return false;
  }
  return true;
}

// Needs a loaded project and a stepper, both checked by Execute. The list is returned through
// target because Execute reads its parameters after the run.
bool TIncludeProjectAction::StartRunner(const IZBApplicationInstancePtr& app, const ITargetDependencyRunnerPtr& runner,
                                        const ITargetParamValueListPtr& listValues, ITargetPtr& target) {
  IZBActionContextPtr context = GetActionContext();
  IStepperPtr stepper = context->GetStepper();
  IZBProjectPtr project = app->GetProject();
  const String name = ExpandExpression(FRunActionList, true);
  runner->SetProject(project);
  runner->SetEnableBreakPoints(stepper->GetStepMode() == TSteppingMode::SteppingInto);
  // Synchronized calls go through the calling context. The lambda holds its own pointer to it, so
  // the context lives as long as the runner keeps the method.
  runner->SetSyncMethod([context](const std::function<void()>& m) { context->Synchronize(m); });
  ITargetCollectionPtr lists = project->GetActionLists();
  if (!name.empty()) {
    target = lists->GetListByName(name);
    if (!target) {
      SendMessage(u"Action List [" + name + u"] not found in project", Error);
      return false;
    }
  } else {
    // No list name means the project's own start list.
    target = lists->GetStartActionList();
    if (!target) {
      SendMessage(u"Action List [] not found in project", Error);
      return false;
    }
  }
  target->SetParentInstanceID(GetInstanceID());
  target->IncRunInstance();
  runner->SetTarget(target);
  runner->SetCallDepth(context->GetCallDepth() + 1);
  runner->SetParamValues(listValues);

  // The entry list is changed for this run alone. The guard puts the earlier ID back on every way
  // out, exceptions included.
  const String entry = app->GetEntryActionListID();
  app->SetEntryActionListID(target->GetID());
  const auto restore = ScopeExit([&]() noexcept { app->SetEntryActionListID(entry); });
  IZBActionPtr root = TargetRootAction(target);
  // A list with nothing to run is a success with a warning, and the stepper is not entered.
  if (!root || !root->GetFirstExcutableChildAction()) {
    SendMessage(u"Action List [" + target->GetListName() + u"] has no runnable actions", Warning);
    return true;
  }
  IStepperTargetPtr debugTarget = runner->GetDebugTarget();
  // Drives the included list to its end in the caller's current step mode; the lines below rely on
  // the run being over.
  stepper->ProcessCommands(debugTarget, stepper->GetStepMode(), nullptr);
  auto state = debugTarget->GetStepState();
  // Either condition is enough: a run stopped on purpose with a true result counts as success even
  // when GetRunResult is false.
  return (state && state->GetBuildStopped() && state->GetBuildStoppedResult()) || debugTarget->GetRunResult();
}

// Copies values from the list's parameters, not from the included namespace, into the action's
// namespace. Each parameter with an out name is tried; one that cannot be set logs an error and
// makes the result false, but the others are still copied.
bool TIncludeProjectAction::UpdateOutputVariables(const ITargetPtr& target,
                                                  const IProjectParameterCollectionPtr& values) {
  bool result = true;
  IVariableNameSpacePtr ns = GetVariableNameSpace();
  auto parameters = target ? target->GetParameters() : nullptr;
  for (int i = 0; i < values->Count(); ++i) {
    auto p = values->GetParamByIndex(i);
    const String out = p->GetOutVariableName();
    if (out.empty()) continue;
    String error;
    Variant value = Variant::Null();
    if (!ns) {
      error = u"Failed to retrieve the Action List runners namespace.";
    } else if (!parameters || !parameters->ContainsVariable(p->GetName())) {
      error = Format(u"[%s] does not exist in [%s] namespace.", {p->GetName(), target ? target->GetListName() : String()});
    } else if (!ns->IsVariableDefined(out)) {
      error = Format(u"[%s] does not exist in [%s] namespace.", {out, ns->GetName()});
    } else {
      value = parameters->GetVariableValue(p->GetName());
      ns->SetVariableValue(out, value);
    }
    if (!error.empty()) {
      SendMessage(Format(u"Unable to set out variable [%s]. %s", {out, error}), Error);
      result = false;
    } else {
      // The placeholder is just for the log: a null or empty value has already been written to the
      // out variable as it is.
      const String text = value.IsNull() || value.IsEmpty() ? String(u"_UnableToConvert_") : VarToStr(value);
      SendMessage(Format(u"Out variable [%s] was set to [%s].", {out, text}), Success);
    }
  }
  return result;
}

bool TIncludeProjectAction::Execute() {
  IZBActionContextPtr context = GetActionContext();
  IZBApplicationInstancePtr caller = context ? context->GetApplicationInstance() : nullptr;
  if (!caller) throw Exception(u"Unable to get app instance from context!");
  String file;
  if (!TryExpandExpression(u"Project", FProjectFile, file, true)) return false;
  // Checked before anything is opened, so this return has nothing to clean up.
  if (IsIncludedByChain(file, caller)) {
    SendMessage(u"Recursion detected, a project cannot include itself. Use Run Action List to run a different target.",
                Error);
    return false;
  }
  IStepperPtr stepper = context->GetStepper();
  // The included list runs under the calling run's stepper; a run without one cannot include.
  if (!stepper) {
    SendMessage(u"Project " + file + u" cannot run: the run has no stepper", Error);
    return false;
  }
  SendMessage(u"Including Project: " + file, Information);

  const bool share = FShareHostVariableNameSpace;
  // Null when the stepper is another implementation; the project is then loaded the ordinary way.
  auto* hostStepper = dynamic_cast<TStepper*>(stepper.get());
  // Opening through the stepper is kept for a synchronous run that is stepping into actions; other
  // runs load a private instance.
  const bool steppingInto = !context->GetIsAsync() && stepper->GetStepMode() == TSteppingMode::SteppingInto;
  IZBApplicationInstancePtr app;
  bool openedByStepper = false, loaded = false;
  // A file that is missing or cannot be read is the user's error: one clear line, no report request.
  try {
    if (steppingInto && hostStepper) {
      loaded = openedByStepper = hostStepper->OpenProject(app, file, caller, false, share);
    } else {
      app = NewApplicationInstance(false);
      loaded = app->LoadProject(file, DontLoad, caller, share);
    }
  } catch (const Exception& e) {
    throw EFailAction(e.Message());
  }
  if (!loaded || !app->GetProject()) throw EFailAction(u"Failed to load project: " + file);
  IZBProjectPtr project = app->GetProject();
  IVariableNameSpacePtr ns = app->GetVariableNameSpace();
  IVariableNameSpacePtr callerNs = caller->GetVariableNameSpace();
  IVariableNameSpacePtr actionNs = GetVariableNameSpace();
  TIdPairs idPairs;
  std::vector<IVariablePtr> displaced;  // included-project variables a proxy stood in for
  std::shared_ptr<TTargetDependencyRunner> runner;

  // Whatever way the run ends, the included project is let go.
  const auto finish = Finally([&] {
    if (openedByStepper) {
      // When ReleaseProject returns false the instance is not closed here, so its original list
      // IDs are restored and its link to the caller is cut. The other branch closes the instance
      // and needs no such repair.
      if (!hostStepper->ReleaseProject(app, caller)) {
        RenumberActionLists(project, false, idPairs);
        app->SetParentApplication(nullptr, false);
      }
    } else {
      app->CloseProject();
    }
    std::lock_guard<std::mutex> g(FLock);
    FRunner.reset();
  });

  bool result = false;
  project->SetIsIncluded(true);
  app->SetIsInteractive(caller->GetIsInteractive());
  RenumberActionLists(project, true, idPairs);

  bool isConsole = false, isAutoRun = false, isInteractive = false;
  if (callerNs) {
    // One lock spans the three reads, so the flags belong to the same moment. Without a caller
    // namespace all three stay false.
    callerNs->Lock();
    const auto unlock = ScopeExit([&]() noexcept { callerNs->Unlock(); });
    isConsole = VariableAsBool(callerNs, u"ISCONSOLE");
    isAutoRun = VariableAsBool(callerNs, u"ISAUTORUN");
    isInteractive = VariableAsBool(callerNs, u"ISINTERACTIVE");
  }

  auto listValues = std::make_shared<TTargetParamValueList>();
  auto projectValues = std::make_shared<TProjectParameterCollection>();
  if (!GetIncludedProjectParameters(project, listValues, projectValues)) return false;
  // These two travel into the included project, and back after the run, whether or not variables
  // are shared.
  for (const char16_t* name : {u"QXIGNOREDRUNERRORS", u"QXRUNERRORS"}) CopyValue(actionNs, ns, name);
  if (share && actionNs) {
    // Sharing works by proxies: the caller's local, parameter and project variables are put into
    // the included namespace. A variable that had to give way is kept in displaced and added back
    // after the run.
    for (const auto& v : actionNs->AllVariables(TVariableScopes{vtLocal, vtParameters, vtProject}))
      if (auto removed = ns->InsertProxyOf(v, vtProject)) displaced.push_back(removed);
    for (const char16_t* name : {u"IGNOREDERRORS", u"ERRORCOUNT"}) CopyValue(actionNs, ns, name);
  }
  if (openedByStepper) hostStepper->ProjectReady(app);
  // A side file whose stored values cannot be read back is the user's to mend: said, not an
  // unexpected error. A value that cannot be read is a warning and the run goes on.
  std::vector<String> unread;
  try {
    unread = app->ResetNonProxyVariables();
  } catch (const Exception& e) {
    throw EFailAction(e.Message());
  }
  for (const String& warning : unread) SendMessage(warning, Warning);
  // Comes after the reset above, so that the reset cannot undo the values handed over.
  if (!SetParameterVariables(ns, projectValues)) return false;
  // Set after the parameters, so a parameter with one of these names cannot override what the run
  // reports about itself.
  ns->SetVariableValue(u"ISINCLUDEDPROJECT", Variant(true));
  ns->SetVariableValue(u"ISCONSOLE", Variant(isConsole));
  ns->SetVariableValue(u"ISAUTORUN", Variant(isAutoRun));
  ns->SetVariableValue(u"ISINTERACTIVE", Variant(isInteractive));
  ns->SetVariableValue(u"QXCALLINGPROJECT", Variant(caller->GetProjectFileName()));
  ns->SetVariableValue(u"QXCALLINGTARGETID", Variant(context->GetCurrentActionListID()));

  {
    // FRunner is published before the run starts, so that a stop or terminate request can reach it
    // from the first step on.
    std::lock_guard<std::mutex> g(FLock);
    runner = std::make_shared<TTargetDependencyRunner>(app, stepper, nullptr, ns, nullptr, Self());
    FRunner = runner;
  }
  ITargetPtr target;
  // A terminated action counts as failed even if the runner reported success.
  result = StartRunner(app, runner, listValues, target) && !IsTerminated();
  if (result) {
    SendMessage(u"Included project successfully run", Success);
  } else {
    SetErrorsInfo(runner->GetErrors(), runner->GetErrorActionDescription());
    if (IsTerminated()) {
      SendMessage(u"Included project was terminated", Error);
    } else {
      SendMessage(u"Included project reported a failure", Error);
      SendMessage(u"Error Action : " + runner->GetErrorActionDescription(), Error);
      SendMessage(u"Errors  : " + runner->GetErrors(), Error);
    }
  }
  // Done after success and failure alike, so the caller sees the included run's error state in
  // both cases.
  for (const char16_t* name : {u"QXIGNOREDRUNERRORS", u"QXRUNERRORS"})
    if (ns->IsVariableDefined(name)) SetVariable(name, ns->GetVariableValue(name));
  if (share) {
    for (const char16_t* name : {u"IGNOREDERRORS", u"ERRORCOUNT"})
      if (ns->IsVariableDefined(name)) SetVariable(name, ns->GetVariableValue(name));
    // Called while the proxies are still in place, so the namespace passed in holds the values the
    // run worked with. The displaced variables return after the proxies are gone.
    project->ProjectInfoUpdatePersistentVariables(ns);
    ns->RemoveProxies();
    for (const auto& v : displaced) ns->AddVariable(v);
    IZBProjectPtr callerProject = context->GetProject();
    if (auto defined = project->GetRuntimeDefinedVariables()) {
      for (const auto& v : defined->Variables()) {
        if (callerProject && callerProject->GetVariables()) callerProject->GetVariables()->AddVariable(v);
        // A caller that is itself included records the variable too, so it climbs one level per
        // include. If A includes B and B includes C, all sharing, a variable defined in C reaches
        // B now and A when B ends.
        if (callerProject && callerProject->GetIsIncluded()) callerProject->AddRuntimeDefinedVariable(v);
      }
      defined->Clear();
    }
  } else {
    project->ProjectInfoUpdatePersistentVariables(ns);
  }
  app->SaveProjectInfo();
  project->SetIsIncluded(false);
  // Uses the action's own parameters because projectValues lacks those routed to the list, and
  // they are the ones that can return a value. With shared variables the proxies make this step
  // unnecessary.
  if (result && !share) result = UpdateOutputVariables(target, GetParams());
  return result;
}

}  // namespace taskelo
