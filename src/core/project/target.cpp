/*
 * Implements a project's action lists: declared parameters and their namespace, the target that
 * ties them to an action tree, and the collection that finds targets by ID or name. A reader hands
 * children in through AddChildObject; Loaded then links the parameters to the project's variables
 * and the action tree to the parameters. For a run, NewClone copies a target, PushTarget puts such
 * a copy in the original's entry and PopTarget brings the original back. Each entry keeps its own
 * copy of the target ID as key, so FixUpIds has to follow a change of ID. Entries, pushed targets
 * and the key index share one lock, FLock.
 */
#include "core/project/target.h"

#include <algorithm>

#include "core/foundation/metadata/class_info.h"
#include "core/foundation/services/ioc.h"
#include "core/base/strings.h"
#include "core/project/target_dependencies_link.h"

namespace taskelo {

TASKELO_DEFINE_META(TTargetParameter, TCustomVariable) {
  meta.ClassAttr<SerializeAs>(u"target.arg");
  meta.ClassAttr<SerializeClassAlias>(u"TZBActionListParameter");
  meta.Property(u"ParamType", &TTargetParameter::FParamType).Default(u"paString");
  meta.Property(u"ReturnValueTo", &TTargetParameter::FReturnValueTo);
  meta.Property(u"DisplayOrder", &TTargetParameter::FDisplayOrder);
}

TASKELO_DEFINE_META(TTargetParametersCollection, TVariableNamespace) {
  meta.ClassAttr<SerializeAs>(u"target.args");
  meta.ClassAttr<SerializeAsAlias>(u"actionlist.parameters");
  meta.ClassAttr<SerializeClassAlias>(u"TZBActionListParametersCollection");
}

TASKELO_DEFINE_META(TTarget, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"target");
  meta.ClassAttr<SerializeAsAlias>(u"actionlist");
  meta.ClassAttr<SerializeClassAlias>(u"TZBActionList");
  // The same value under its old name: read from older files, never written.
  meta.Property(u"UniqueID", &TTarget::PersistedTargetID, &TTarget::SetPersistedTargetID).Stored(false);
  // Bound to the same accessors as UniqueID, so either name sets FTargetID when read, and the one
  // read last wins.
  meta.Property(u"TargetID", &TTarget::PersistedTargetID, &TTarget::SetPersistedTargetID);
  meta.Property(u"Name", &TTarget::PersistedName, &TTarget::SetPersistedName);
}

TASKELO_DEFINE_META(TTargetCollection, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"targets");
  meta.ClassAttr<SerializeAsAlias>(u"actionlists");
  meta.ClassAttr<SerializeClassAlias>(u"TZBActionListCollection");
}

// --- Action hooks ---

namespace {

// A function-local static is built on the first call, so hooks can be set during static
// initialization whatever the order of the source files. Access to the hooks is not locked: set
// them before other threads create targets.
TActionHooks& Hooks() {
  static TActionHooks hooks;
  return hooks;
}

// Pre-order walk of an action tree, root first; stops when visit returns false.
bool WalkActionsWhile(const IActionNodePtr& action, const std::function<bool(const IActionNodePtr&)>& visit) {
  // A missing action counts as a finished walk, so callers may pass a target's root action without
  // testing it.
  if (!action) return true;
  if (!visit(action)) return false;
  // Read after the visit, so visit may change the children of the action it is given. It must not
  // change the child list of an ancestor, whose loop is already running with a fixed count.
  const int count = action->GetChildActionCount();
  for (int i = 0; i < count; ++i)
    if (!WalkActionsWhile(action->GetChildAction(i), visit)) return false;
  return true;
}

}  // namespace

// A target built before NewRootAction is set gets no root action, because the TTarget constructor
// asks for the hook once.
void SetActionHooks(TActionHooks hooks) { Hooks() = std::move(hooks); }
const TActionHooks& ActionHooks() { return Hooks(); }

// --- TTargetParameter ---

TTargetParameter::TTargetParameter() {
  // The qualified call stores the scope in the base; SetParamType then brings the variable type
  // into line with paString.
  TCustomVariable::SetVariableScope(vtParameters);
  SetParamType(paString);
}

// The interfaces are virtual bases, so this most derived class has to initialize them itself. They
// are default-constructed; the copied state comes from TCustomVariable and the three fields.
TTargetParameter::TTargetParameter(const TTargetParameter& source)
    : IInterface(),
      IVariable(),
      IVariableInternals(),
      ITargetParameter(),
      TCustomVariable(source),
      FParamType(source.FParamType),
      FReturnValueTo(source.FReturnValueTo),
      FDisplayOrder(source.FDisplayOrder) {}

void TTargetParameter::SetVariableScope(TVariableScope) { TCustomVariable::SetVariableScope(vtParameters); }

IVariablePtr TTargetParameter::Clone() { return std::make_shared<TTargetParameter>(*this); }

// FParamType and the variable type have to change together; a new parameter type needs its own
// case here, or the variable keeps its former type.
void TTargetParameter::SetParamType(TTargetParamType value) {
  FParamType = value;
  switch (value) {
    case paString: SetVariableType(btString); break;
    case paInteger: SetVariableType(btInteger); break;
    case paFloat: SetVariableType(btDouble); break;
    case paBoolean: SetVariableType(btBoolean); break;
    case paDateTime: SetVariableType(btDateTime); break;
  }
}

// --- TTargetParametersCollection ---

TTargetParametersCollection::TTargetParametersCollection() {
  SetName(u"TargetParameters");
  SetNameSpaceScope(vtParameters);
}

// An exception that left a destructor would end the process, so whatever Clear throws is dropped.
TTargetParametersCollection::~TTargetParametersCollection() {
  try {
    Clear();
  } catch (...) {
  }
}

void TTargetParametersCollection::GetChildren(const TSerializeChildProc& proc) {
  for (const auto& p : ToList()) proc(Supports<ISerializable>(p));
}

// A child that is not a parameter is ignored without an error, unlike in
// TTargetCollection::AddChildObject.
void TTargetParametersCollection::AddChildObject(const ISerializablePtr& child) {
  if (auto p = Supports<ITargetParameter>(child)) AddExistingParameter(p);
}

ITargetParameterPtr TTargetParametersCollection::AddNewParameter(const String& AName) {
  auto p = std::make_shared<TTargetParameter>();
  p->SetName(AName);
  AddVariable(p);
  return p;
}

// The value must not be null. Its scope is set before it enters the namespace.
void TTargetParametersCollection::AddExistingParameter(const ITargetParameterPtr& value) {
  value->SetVariableScope(vtParameters);
  AddVariable(std::static_pointer_cast<IVariable>(value));
}

// Removal goes by name, not by object: a different variable stored under the same name is the one
// removed. Null is ignored.
void TTargetParametersCollection::RemoveParam(const ITargetParameterPtr& value) {
  if (value) RemoveVariable(value->GetName());
}

// Gives null both when no variable is found and when the one found is not a parameter.
ITargetParameterPtr TTargetParametersCollection::GetParamByName(const String& name) {
  return Supports<ITargetParameter>(GetVariable(name));
}

std::vector<ITargetParameterPtr> TTargetParametersCollection::ToList() {
  std::vector<ITargetParameterPtr> list;
  for (const auto& v : Variables())
    if (auto p = Supports<ITargetParameter>(v)) list.push_back(p);
  return list;
}

// Each parameter is cloned, so changes to the copy's parameters leave the source alone. Variables
// that are not parameters are left out, and no parent namespace is set: NewClone does that itself.
ITargetParametersCollectionPtr TTargetParametersCollection::Clone() {
  auto copy = std::make_shared<TTargetParametersCollection>();
  copy->SetName(u"ClonedTargetParameters");
  for (const auto& p : ToList())
    copy->AddExistingParameter(Supports<ITargetParameter>(p->Clone()));
  return copy;
}

IVariableNameSpacePtr TTargetParametersCollection::DoThreadSafeClone() { return Clone(); }

// --- TTarget ---

TTarget::TTarget() {
  FTargetID = GetObjectID();
  if (Hooks().NewRootAction) FRootAction = Hooks().NewRootAction();
  FParameters = std::make_shared<TTargetParametersCollection>();
  // Has to come after FParameters is created, since that pointer is what the root action receives.
  AttachRootNamespace();
  FDependencies = NewTargetDependencies();
}

// Left to itself, C++ would destroy the members in reverse order of declaration, the parameters
// before the root action. The resets turn that round, so the target lets go of the actions while
// their namespace is still there.
TTarget::~TTarget() {
  FRootAction.reset();
  FParameters.reset();
  FDependencies.reset();
}

// The root action is handed the collection object itself, so this must be repeated whenever
// FRootAction or FParameters is replaced.
void TTarget::AttachRootNamespace() {
  if (FRootAction) FRootAction->SetVariableNameSpace(FParameters);
}

std::shared_ptr<TTarget> TTarget::NewClone(TTarget& source, const ISerializablePtr& newRoot,
                                           const IVariableNameSpacePtr& variableNS) {
  TASKELO_ASSERT(newRoot != nullptr, u"A target clone needs the project it runs in");
  auto clone = std::make_shared<TTarget>();
  {
    // Keeps the three copies consistent with each other against code that changes the source under
    // the same monitor. The clone needs no lock, as no other thread knows it yet.
    std::lock_guard<TObjectMonitor> guard(source.Monitor());
    // When the source has no root action, the clone keeps the one its constructor obtained from
    // the hook, if there was one.
    if (source.FRootAction)
      clone->FRootAction =
          Supports<IRootActionNode>(source.FRootAction->CloneNode(true, newRoot, true));
    clone->FDependencies = CloneTargetDependencies(source.FDependencies);
    clone->FParameters = source.FParameters->Clone();
  }
  clone->FParameters->SetParentNamespace(variableNS);
  // Both the root action and the parameters were replaced above, so the link made in the
  // constructor is out of date.
  clone->AttachRootNamespace();
  // PushTarget finds the entry to replace by this ID, so the clone has to carry the source's ID
  // and not the one its constructor made.
  clone->FTargetID = source.GetTargetID();
  // Holds a reference to newRoot for as long as the clone exists.
  clone->FProxy = newRoot;
  return clone;
}

// Builds a target that belongs to no collection: the constructor supplies an empty list, which
// then gets the given ID, the caller's variables as parent namespace and the pseudo mark.
std::shared_ptr<TTarget> TTarget::CreatePseudoTarget(const String& ATargetID,
                                                     const IVariableNameSpacePtr& variableNamespace) {
  auto t = std::make_shared<TTarget>();
  t->FParameters->SetParentNamespace(variableNamespace);
  t->FParameters->SetName(u"PseudoTargetParameters");
  if (t->FRootAction) t->FRootAction->SetRunCount(1);
  t->FTargetID = ATargetID;
  t->FIsPseudo = true;
  return t;
}

ITargetPtr TTarget::Clone(const ISerializablePtr& newRoot, const IVariableNameSpacePtr& variableNS) {
  ISerializablePtr root = newRoot;
  // Without a new root the clone stays in the project of the source's actions. If that gives
  // nothing either, the assertion in NewClone fails.
  if (!root && FRootAction) root = FRootAction->GetRootObject();
  auto clone = NewClone(*this, root, variableNS);
  // NewClone does not copy the name. Main mark, status, run instance and parent IDs are not copied
  // here either and start at their defaults.
  clone->FName = FName;
  if (clone->FRootAction) clone->FRootAction->ResetBuildStatus();
  return clone;
}

// Empty parameter and dependency lists are not passed on, so a target without them is written
// without empty elements.
void TTarget::GetChildren(const TSerializeChildProc& proc) {
  if (FParameters && FParameters->GetCount() > 0) proc(Supports<ISerializable>(FParameters));
  if (FRootAction) proc(FRootAction);
  if (TargetDependencyCount(FDependencies) > 0) proc(DependenciesAsSerializable(FDependencies));
}

void TTarget::AddChildObject(const ISerializablePtr& child) {
  TSerializableObject::AddChildObject(child);
  // Must be tested before IActionNode: a root action is an action node too and would otherwise be
  // taken for an old root.
  if (auto root = Supports<IRootActionNode>(child)) {
    FRootAction = root;
    // While a reader fills the list, Loaded attaches the namespace once the list is whole: a
    // walk of the whole action tree here would be made again there.
    if (!GetObjectStates().Contains(osReading)) AttachRootNamespace();
  } else if (auto action = Supports<IActionNode>(child)) {
    // A plain action directly under the target is only kept aside; Loaded moves its children under
    // the real root action.
    FOldRoot = action;
  } else if (auto param = Supports<ITargetParameter>(child)) {
    FParameters->AddExistingParameter(param);
  } else if (auto params = Supports<ITargetParametersCollection>(child)) {
    // Replaces the whole collection, so parameters added one by one before this are gone from the
    // target, and the root action has to be linked to the new object.
    FParameters = params;
    AttachRootNamespace();
  } else if (auto deps = AsTargetDependencies(child)) {
    FDependencies = deps;
  }
}

void TTarget::Loaded() {
  TSerializableObject::Loaded();
  if (auto project = Supports<IZBProject>(GetRootObject())) {
    if (auto vars = project->GetVariables()) {
      FParameters->SetParentNamespace(vars);
      FParameters->SetMessageChannel(vars->GetMessageChannel());
    }
  }
  // Makes the link that AddChildObject put off while the target was being read.
  AttachRootNamespace();
  if (FOldRoot) {
    if (FRootAction) {
      // The children are gathered first, so the loop over FOldRoot does not depend on what
      // AddChildAction does to a child's former parent.
      std::vector<IActionNodePtr> children;
      for (int i = 0; i < FOldRoot->GetChildActionCount(); ++i) children.push_back(FOldRoot->GetChildAction(i));
      for (const auto& c : children) FRootAction->AddChildAction(c);
    }
    FOldRoot.reset();
  }
}

String TTarget::GetTargetID() {
  std::lock_guard<std::mutex> guard(FTargetIDLock);
  return FTargetID;
}

// The lock order is monitor first, then FTargetIDLock, as in GenerateNewID; keep it to avoid a
// deadlock. A collection that holds this target still has the old key until FixUpIds runs.
void TTarget::SetTargetID(const String& value) {
  std::lock_guard<TObjectMonitor> guard(Monitor());
  std::lock_guard<std::mutex> id(FTargetIDLock);
  FTargetID = value;
}

String TTarget::PersistedTargetID() const { return FTargetID; }
void TTarget::SetPersistedTargetID(const String& value) { FTargetID = value; }

String TTarget::GetListName() { return FName; }
void TTarget::SetListName(const String& value) { FName = value; }

IActionNodePtr TTarget::GetRootAction() { return FRootAction; }

// A target without a root action has nothing to check and counts as valid.
bool TTarget::ValidateActionList(const IInterfacePtr& AAplicationInstance,
                                 const std::shared_ptr<IZBActionValidateErrorList>& AErrorList) {
  return FRootAction ? FRootAction->InternalValidate(AAplicationInstance, AErrorList, true) : true;
}

// An included target keeps its run instance number; for others the count starts again at 0.
void TTarget::Reset() {
  if (FRootAction) FRootAction->ResetBuildStatus();
  if (!FIsIncluded) FRunInstance = 0;
}

int TTarget::GetActionCount() {
  int count = 0;
  WalkActionsWhile(FRootAction, [&count](const IActionNodePtr&) {
    ++count;
    return true;
  });
  // The walk counts the root as well, so it is taken off: a root with two children, one of them
  // with a child of its own, gives 4 visits and the result 3. Without a root action the result is
  // 0.
  return count > 0 ? count - 1 : 0;
}

void TTarget::ReloadAllCustomActionsFromPackageDefs() {
  WalkActionsWhile(FRootAction, [](const IActionNodePtr& a) {
    a->ReloadFromPackageDef();
    return true;
  });
}

// Children alone are not enough: GetFirstExcutableChildAction has to return one.
bool TTarget::HasActions() {
  return FRootAction && FRootAction->GetChildActionCount() > 0 && FRootAction->GetFirstExcutableChildAction();
}

// Returns the first match in pre-order, the root action included, or null. With duplicate
// descriptions, for instance, the action nearer the top of the tree listing is found.
IActionNodePtr TTarget::FindAction(const std::function<bool(const IActionNodePtr&)>& match) {
  IActionNodePtr found;
  WalkActionsWhile(FRootAction, [&](const IActionNodePtr& a) {
    if (!match(a)) return true;
    found = a;
    return false;
  });
  return found;
}

IActionNodePtr TTarget::FindActionByID(const String& AActionID) {
  return FindAction([&](const IActionNodePtr& a) { return a->GetObjectID() == AActionID; });
}

// Actions in a run-time clone have new IDs, so an ID taken from the source's tree is looked up
// here and not with FindActionByID.
IActionNodePtr TTarget::FindActionByOriginalID(const String& AActionID) {
  return FindAction([&](const IActionNodePtr& a) { return a->GetOriginalActionID() == AActionID; });
}

IActionNodePtr TTarget::FindActionByDescription(const String& ADescription) {
  return FindAction([&](const IActionNodePtr& a) { return a->GetDescription() == ADescription; });
}

// Object ID and target ID become equal again, as in a newly built target. Whatever refers to the
// target by its old ID no longer finds it.
void TTarget::GenerateNewID() {
  std::lock_guard<TObjectMonitor> guard(Monitor());
  SetObjectID(NewGUIDString());
  std::lock_guard<std::mutex> id(FTargetIDLock);
  FTargetID = GetObjectID();
}

void TTarget::SetProject(const IZBProjectPtr& value) {
  // Null leaves the target attached to its present project.
  if (!value) return;
  SetRootObject(Supports<ISerializable>(value));
  if (auto vars = value->GetVariables()) FParameters->SetParentNamespace(vars);
}

void TTarget::Clear() {
  if (!FRootAction) return;
  // Removing while counting up by index would skip children, so the list is copied first. The root
  // action itself, the parameters and the dependencies stay.
  std::vector<IActionNodePtr> children;
  for (int i = 0; i < FRootAction->GetChildActionCount(); ++i) children.push_back(FRootAction->GetChildAction(i));
  // From the last child back: each removal then takes the end of the list instead of moving
  // every child after it.
  for (auto it = children.rbegin(); it != children.rend(); ++it) FRootAction->RemoveChildAction(*it);
}

// --- TTargetCollection ---

TTargetCollection::~TTargetCollection() {
  try {
    ClearTargets();
  } catch (...) {
  }
}

// The entries are swapped out under the lock and cleared after it is released, so removing actions
// does not run under FLock.
void TTargetCollection::ClearTargets() {
  std::vector<TEntry> list;
  {
    std::lock_guard<TCriticalSection> guard(FLock);
    list.swap(FList);
    KeysChanged();
    FPushedTargets.clear();
  }
  for (auto& e : list) e.target->Clear();
}

// The caller must hold FLock: although const, this may rebuild the index. With the keys A, B and
// a, the index holds A at 0 and B at 1, and a look-up of a gives 0.
int TTargetCollection::IndexOfKey(const String& id) const {
  if (!FKeyIndexValid) {
    FKeyIndex.clear();
    FKeyIndex.reserve(FList.size());
    // The first entry of a key wins, as a scan from the front finds it.
    for (std::size_t i = 0; i < FList.size(); ++i) FKeyIndex.try_emplace(FList[i].key, static_cast<int>(i));
    FKeyIndexValid = true;
  }
  const auto found = FKeyIndex.find(id);
  return found == FKeyIndex.end() ? -1 : found->second;
}

// The targets are collected under the lock and passed on outside it, so proc may call back into
// the collection or take long.
void TTargetCollection::GetChildren(const TSerializeChildProc& proc) {
  std::vector<ITargetPtr> list;
  {
    std::lock_guard<TCriticalSection> guard(FLock);
    for (const auto& e : FList) {
      // While run-time clones are pushed, the project's own target is the first one replaced.
      auto pushed = FPushedTargets.find(LowerCase(e.key));
      list.push_back(pushed != FPushedTargets.end() && !pushed->second.empty() ? pushed->second.front() : e.target);
    }
  }
  for (const auto& t : list) proc(t);
}

void TTargetCollection::AddChildObject(const ISerializablePtr& child) {
  TSerializableObject::AddChildObject(child);
  auto target = Supports<ITarget>(child);
  if (!target) {
    String name = u"nil";
    if (auto meta = Supports<IMetaObject>(child)) name = meta->GetMetaClass().ClassName();
    throw Exception(u"Attempting to add " + name + u" to ActionListCollection");
  }
  std::lock_guard<TCriticalSection> guard(FLock);
  KeysChanged();
  // The name and ID are read at this moment, so the target should already have both. Other names
  // are appended, and duplicates among them are not refused.
  if (!SameText(target->GetListName(), u"Default")) {
    FList.push_back({target->GetTargetID(), target});
    return;
  }
  // At most one Default list remains, and it stands first: adding a new Default to Default, Build
  // leaves the new Default, then Build.
  FList.erase(std::remove_if(FList.begin(), FList.end(),
                             [](const TEntry& e) { return SameText(e.target->GetListName(), u"Default"); }),
              FList.end());
  FList.insert(FList.begin(), TEntry{target->GetTargetID(), target});
  target->SetIsMain(true);
}

ITargetPtr TTargetCollection::AddNewActionList(const String& AName) {
  if (GetListByName(AName)) throw Exception(u"Action List : [" + AName + u"] already exists");
  auto target = std::make_shared<TTarget>();
  target->SetListName(AName);
  // The collection holds the project weakly; when it is not set or already gone, the list is added
  // without one.
  if (auto project = FProject.lock()) target->SetProject(project);
  std::lock_guard<TCriticalSection> guard(FLock);
  KeysChanged();
  FList.push_back({target->GetTargetID(), target});
  return target;
}

void TTargetCollection::Insert(const ITargetPtr& value, int index) {
  if (auto project = FProject.lock()) {
    value->SetRootObject(Supports<ISerializable>(project));
    if (auto vars = project->GetVariables()) value->GetParameters()->SetParentNamespace(vars);
  }
  std::lock_guard<TCriticalSection> guard(FLock);
  KeysChanged();
  TEntry e{value->GetTargetID(), value};
  // An index outside the list, negative ones included, appends instead of failing.
  if (index < 0 || index >= static_cast<int>(FList.size()))
    FList.push_back(std::move(e));
  else
    FList.insert(FList.begin() + index, std::move(e));
}

void TTargetCollection::Add(const ITargetPtr& value) {
  if (auto project = FProject.lock()) value->SetRootObject(Supports<ISerializable>(project));
  std::lock_guard<TCriticalSection> guard(FLock);
  KeysChanged();
  FList.push_back({value->GetTargetID(), value});
}

// Compares objects, not IDs: another target with the same ID stays, and an unknown value changes
// nothing.
void TTargetCollection::RemoveActionList(const ITargetPtr& value) {
  std::lock_guard<TCriticalSection> guard(FLock);
  KeysChanged();
  FList.erase(std::remove_if(FList.begin(), FList.end(), [&](const TEntry& e) { return e.target == value; }),
              FList.end());
}

int TTargetCollection::GetCount() {
  std::lock_guard<TCriticalSection> guard(FLock);
  return static_cast<int>(FList.size());
}

// A bad index throws, whereas the look-ups by name and by ID return null.
ITargetPtr TTargetCollection::GetListByIndex(int index) {
  std::lock_guard<TCriticalSection> guard(FLock);
  if (index < 0 || index >= static_cast<int>(FList.size()))
    throw EListError(Format(u"List index out of bounds (%d)", {index}));
  return FList[static_cast<std::size_t>(index)].target;
}

ITargetPtr TTargetCollection::GetListByName(const String& name) {
  std::lock_guard<TCriticalSection> guard(FLock);
  for (const auto& e : FList)
    if (SameText(e.target->GetListName(), name)) return e.target;
  return nullptr;
}

ITargetPtr TTargetCollection::GetListByTargetID(const String& id) {
  std::lock_guard<TCriticalSection> guard(FLock);
  const int i = IndexOfKey(id);
  if (i < 0) return nullptr;
  const ITargetPtr& t = FList[static_cast<std::size_t>(i)].target;
  // The key may be older than the target's ID. If a target stored under A now has the ID B, a
  // look-up of A finds the entry but fails here, and one of B finds no key; both give null until
  // FixUpIds.
  return SameText(t->GetTargetID(), id) ? t : nullptr;
}

// The start list is chosen by its name; the main mark plays no part.
ITargetPtr TTargetCollection::GetStartActionList() { return GetListByName(u"Default"); }

void TTargetCollection::Swap(int index1, int index2) {
  std::lock_guard<TCriticalSection> guard(FLock);
  const int n = static_cast<int>(FList.size());
  // The message names the first bad index: with three entries, Swap(1, 7) reports 7 and Swap(5, 7)
  // reports 5.
  if (index1 < 0 || index1 >= n || index2 < 0 || index2 >= n)
    throw EListError(Format(u"List index out of bounds (%d)", {index1 < 0 || index1 >= n ? index1 : index2}));
  KeysChanged();
  std::swap(FList[static_cast<std::size_t>(index1)], FList[static_cast<std::size_t>(index2)]);
}

// The list must be emptied first, or AddNewActionList would throw because Default already exists.
void TTargetCollection::Reset() {
  ClearTargets();
  AddNewActionList(u"Default")->SetIsMain(true);
}

// The targets are called after FLock is released. Null clears the collection's own link, but
// TTarget::SetProject ignores it.
void TTargetCollection::SetProject(const IZBProjectPtr& value) {
  std::vector<ITargetPtr> list;
  {
    std::lock_guard<TCriticalSection> guard(FLock);
    FProject = value;
    for (const auto& e : FList) list.push_back(e.target);
  }
  for (const auto& t : list) t->SetProject(value);
}

void TTargetCollection::FixUpIds() {
  std::lock_guard<TCriticalSection> guard(FLock);
  KeysChanged();
  for (auto& e : FList) e.key = e.target->GetTargetID();
}

void TTargetCollection::PushTarget(const ITargetPtr& target) {
  std::lock_guard<TCriticalSection> guard(FLock);
  const String id = target->GetTargetID();
  const int i = IndexOfKey(id);
  TASKELO_ASSERT(i >= 0, u"PushTarget: no action list with ID " + id);
  auto& entry = FList[static_cast<std::size_t>(i)];
  // The key is lowercased because the map compares exactly, while IndexOfKey ignores case. With T
  // in the entry, pushing C1 and then C2 leaves T, C1 here and C2 in the entry; two pops bring
  // back C1, then T.
  FPushedTargets[LowerCase(entry.key)].push_back(entry.target);
  // Only the target changes, not key or position, so the index stays valid and KeysChanged is not
  // needed.
  entry.target = target;
}

// Only the ID of the argument counts: the entry gets back the target replaced by the latest push
// for that ID. Pushes and pops must therefore balance per ID.
void TTargetCollection::PopTarget(const ITargetPtr& target) {
  std::lock_guard<TCriticalSection> guard(FLock);
  const String id = target->GetTargetID();
  auto pushed = FPushedTargets.find(LowerCase(id));
  TASKELO_ASSERT(pushed != FPushedTargets.end() && !pushed->second.empty(),
                 u"PopTarget: nothing pushed for action list ID " + id);
  ITargetPtr replaced = pushed->second.back();
  pushed->second.pop_back();
  // Once the last push is undone, the ID leaves the map and GetChildren passes on the entry's own
  // target again.
  if (pushed->second.empty()) FPushedTargets.erase(pushed);
  const int i = IndexOfKey(id);
  TASKELO_ASSERT(i >= 0, u"PopTarget: no action list with ID " + id);
  FList[static_cast<std::size_t>(i)].target = replaced;
}

void RegisterTargetTypes() {
  TSerializationRegistry::RegisterClasses<TTarget, TTargetCollection, TTargetParameter, TTargetParametersCollection>();
  // Only the type name differs; the values are spelled alike, so the conversion returns the text
  // unchanged.
  TSerializationRegistry::RegisterTypeConversion(u"TZBActionListParamType", u"TTargetParamType",
                                                 [](const String& v) { return v; });
  TCoreIoCRegister::RegisterType<ITargetCollection, TTargetCollection>(false);
  TCoreIoCRegister::RegisterType<ITarget, TTarget>(false);
}

}  // namespace taskelo
