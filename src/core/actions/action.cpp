// The action base: construction, identity, the action tree, common properties, status text,
// resetting and the serialization hooks.
#include "core/actions/action.h"

#include <algorithm>
#include <ctime>

#include "core/actions/action_hooks.h"
#include "core/actions/action_script.h"
#include "core/actions/action_service.h"
#include "core/actions/root_action.h"
#include "core/foundation/metadata/class_info.h"
#include "core/base/format.h"
#include "core/foundation/process/process_interfaces.h"
#include "core/project/project_action_services.h"
#include "core/variables/variables_interfaces.h"
#include "core/base/string_list.h"
#include "core/base/text/string_builder.h"

namespace taskelo {

namespace {
constexpr std::uint32_t kMaxPauseInterval = 18000000;  // 5 hours
}

String ActionClassName(const TMetaClass& cls) {
  // Asked at every start and description of an action: each thread keeps the last class's name
  // until the action types change, instead of searching the class's attributes again.
  thread_local TClassAnswer<String> last;
  // The epoch is read before the attributes are searched. If the action types change in between,
  // the name is kept under the older epoch and is not taken for a current one later.
  const std::uint64_t epoch = ActionTypeLayoutEpoch();
  if (const String* kept = last.Find(&cls, epoch)) return *kept;
  const auto* a = cls.GetAttribute<ActionNameAttribute>();
  String name = a ? a->Name() : String(u"StavorAction");
  last.Keep(&cls, epoch, name);
  return name;
}

String ActionClassKeywords(const TMetaClass& cls) {
  if (const auto* a = cls.GetAttribute<ActionNameAttribute>()) return a->Keywords();
  return String();
}

TZBAction::TZBAction() {
  // The original ID is the object ID (FOriginalIsID) until one of them changes.
  // The scripts are made on first use (EnsureScripts), with the most derived class's set.
}

// The index is worked out on the first call and kept. Two threads may both find it unknown and
// both ask, which costs time but stores the answer for the same class. Loaded may already have
// stored the index of the action type ID, and that one then wins over the class's.
int TZBAction::GetImageIndex() const {
  int index = FImageIndex.load();
  if (index != kImageIndexUnknown) return index;
  index = ActionImageIndexOfClass(&GetMetaClass());
  FImageIndex.store(index);
  return index;
}

TZBAction::~TZBAction() {
  // Destructors never throw: a running action that dies is not reported here. Marking it
  // destroying keeps any late message from being sent.
  SetObjectStates(GetObjectStates().Include(osDestroying));
  // Both states are made only on first use, so either pointer may still be null, which delete
  // accepts. The acquire load makes the contents written by the thread that made them visible
  // here.
  delete FEvents.load(std::memory_order_acquire);
  delete FMisc.load(std::memory_order_acquire);
}

// Creates the state when it is missing, even though the method is const. Code that only wants to
// look uses MiscIfMade, which spares an action that never needed the state from getting one.
TZBAction::TMiscState& TZBAction::Misc() const { return MadeOnFirstUse(FMisc); }

bool TZBAction::IsDestroying() const { return GetObjectStates().Contains(osDestroying); }

// --- Serialization ---

void TZBAction::GetChildren(const TSerializeChildProc& proc) {
  TSerializableObject::GetChildren(proc);
  // The order is child actions, then scripts with text, then output monitors. AddChildObject takes
  // the same three kinds back when the action is read.
  for (const auto& child : FChildren) proc(child);
  // Scripts never made nor read are all empty: nothing to save.
  if (FScriptsMade.load(std::memory_order_acquire) || FScriptsRead.load(std::memory_order_acquire)) {
    EnsureScripts();  // the scripts read are written where the made list has them
    for (const auto& script : FScripts)
      if (!Trim(script->GetScript()).empty()) proc(script);
  }
  for (const auto& monitor : FOutputMonitors)
    if (auto s = Supports<ISerializable>(monitor)) proc(s);
}

void TZBAction::AddChildObject(const ISerializablePtr& child) {
  TSerializableObject::AddChildObject(child);
  if (auto* action = InterfaceCast<IZBAction>(child.get())) {
    // SetParent does both sides of the link: it sets the child's parent and appends the child to
    // FChildren. Adding it to the list here as well would list it twice.
    action->SetParent(Self());
  } else if (auto script = Supports<IZBActionScript>(child)) {
    AddChildScript(script);
  } else if (auto monitor = Supports<IZBActionOutputMonitor>(child)) {
    FOutputMonitors.push_back(monitor);
  }
}

void TZBAction::Loaded() {
  TSerializableObject::Loaded();
  // The ID read, or the one made, is the original.
  FOriginalIsID = true;
  FOriginalActionID.clear();
  // A stored description equal to the formatted one follows the properties, as one set later
  // would; it is compared now that every property has been read.
  if (!FCustomDescription.empty() && IsFormattedDescription(FCustomDescription)) FCustomDescription.clear();
  // An action type ID picks its own image and replaces whatever index the class would have given.
  if (!FActionTypeID.empty())
    if (auto images = ActionImageManager()) FImageIndex.store(images->GetImageIndexOfType(FActionTypeID));
}

// Only the first change remembers the old ID. Going from A to B to C leaves A as the original,
// because FOriginalIsID is already false at the second change.
void TZBAction::SetObjectID(const String& value) {
  // While the action is read, Loaded makes the ID read the original.
  if (FOriginalIsID && !GetObjectStates().Contains(osReading)) {
    FOriginalActionID = ID();
    FOriginalIsID = false;
  }
  TSerializableObject::SetObjectID(value);
}

// Unlike SetObjectID, this overwrites an original remembered earlier: after A was set to B, a
// reset to C leaves B as the original, not A.
void TZBAction::ResetID() {
  // The ID before the new one stays the original.
  FOriginalActionID = ID();
  FOriginalIsID = false;
  TSerializableObject::ResetID();
}

void TZBAction::ResetAllIDs() {
  TSerializableObject::ResetAllIDs();
  // Set after the base call, so that anything remembered while the IDs were being replaced is
  // dropped and the new ID counts as the original.
  FOriginalIsID = true;
  FOriginalActionID.clear();
}

void TZBAction::RestoreID() {
  if (!FOriginalIsID) {
    // SetObjectID takes its argument by reference, so it gets a copy and not the member that the
    // ID code itself maintains. FOriginalIsID is false here, so the call leaves the remembered
    // original alone.
    const String original = FOriginalActionID;
    SetObjectID(original);
  }
  TSerializableObject::RestoreID();
}

// --- Identity ---

void TZBAction::SetRunCount(int value) {
  FRunCount.store(value);
  // The injected object mirrors the run count, as it does the status in SetActionStatus and the
  // reset in ResetBuildStatus. A new setter for run state has to forward in the same way.
  if (FInjected) FInjected->SetRunCount(value);
}

// The run count follows the ID without a separator: ID "ABC" in run 3 gives "ABC3".
// GetParentInstanceID builds the parent's value in the same form, so the two must change together.
String TZBAction::GetInstanceID() const { return GetObjectID() + IntToStr(GetRunCount()); }

String TZBAction::GetParentActionID() const {
  IZBActionPtr parent = GetParent();
  // A parent that has no parent itself is the top of the tree and is not reported: actions
  // directly below it give an empty parent ID.
  if (!parent || !parent->GetParent()) return String();
  return parent->GetObjectID();
}

String TZBAction::GetParentInstanceID() const {
  IZBActionPtr parent = GetParent();
  if (!parent || !parent->GetParent()) return String();
  return parent->GetObjectID() + IntToStr(parent->GetRunCount());
}

// Looks at this action alone. A disabled or filtered ancestor is not considered, so code that
// walks the tree has to stop at such an ancestor itself.
bool TZBAction::GetIsRunable() const { return FEnabled && !GetFiltered() && GetActionType() != atCommentAction; }

String TZBAction::GetEffectiveLockID() const {
  String id = GetObjectLockID();
  // Without a lock ID of its own choosing the action falls back to its object ID, while actions
  // given the same lock ID get the same result.
  return id.empty() ? GetObjectID() : id;
}

// Upper and lower case are treated as equal here, so a description that differs from the formatted
// one only in case is not kept as a custom one.
bool TZBAction::IsFormattedDescription(const String& text) const { return SameText(text, GetFormattedDescription()); }

String TZBAction::GetActionName() const { return ActionClassName(GetMetaClass()); }
String TZBAction::GetActionKeywords() const { return ActionClassKeywords(GetMetaClass()); }

String TZBAction::GetCopyRight() const {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm_year counts from 1900, so a value of 125 becomes 2025.
  return u"Copyright (c) 2004-" + IntToStr(tm.tm_year + 1900) + u" Taskelo contributors";
}

String TZBAction::GetActionPackage() const {
  TMiscState& misc = Misc();
  std::lock_guard<std::mutex> g(misc.Lock);
  // An empty name counts as not known yet. When there is no service, or it has no answer, nothing
  // is kept and the next call asks again. The service is called with the lock held, and the lock
  // is not recursive, so it must not come back to this method for the same action.
  if (misc.ActionPackage.empty())
    if (auto service = ActionServiceInternal()) misc.ActionPackage = service->GetActionPackageOfName(GetActionName());
  return misc.ActionPackage;
}

// --- Common properties ---

String TZBAction::GetDescription() const {
  return FCustomDescription.empty() ? GetFormattedDescription() : FCustomDescription;
}

void TZBAction::SetDescription(const String& value) {
  FCustomDescription = value;
  // While the file is read the formatted description would be made for every action, from
  // properties not all read yet: Loaded compares it once they are.
  if (GetObjectStates().Contains(osReading)) return;
  if (IsFormattedDescription(value)) FCustomDescription.clear();
}

bool TZBAction::IsDescriptionStored() const {
  // The comparison is made again at saving time because the formatted description follows the
  // other properties: a text that was custom when it was set may have become equal to it since.
  return !FCustomDescription.empty() && FCustomDescription != GetFormattedDescription();
}

bool TZBAction::IsActionLogTitleStored() const {
  return !FCustomLogTitle.empty() && FCustomLogTitle != GetDescription();
}

String TZBAction::GetActionLogTitle() const {
  return FCustomLogTitle.empty() ? GetDescription() : FCustomLogTitle;
}

void TZBAction::SetActionLogTitle(const String& value) {
  // A title equal to the description is kept as empty, so that the log title goes on following the
  // description when that changes later.
  if (value != GetDescription())
    FCustomLogTitle = value;
  else
    FCustomLogTitle.clear();
  // No run has kept a title when the state was never made.
  if (TMiscState* misc = MiscIfMade()) {
    std::lock_guard<std::mutex> g(misc->Lock);
    // Run counts start from 0, so -1 matches no run and a title kept for the current run is not
    // used again. The lock ends with this block, before RunLogTitle is called below.
    misc->RunLogTitleRun = -1;
  }
  if (IZBActionContextPtr context = GetActionContext())
    context->SendSetActionLogTitleMessage(Self(), RunLogTitle());  // as the action's start gave it: expanded
}

// Larger values are cut to the limit without a message: 20000000 becomes 18000000.
void TZBAction::SetPauseInterval(std::uint32_t value) { FPauseInterval = std::min(value, kMaxPauseInterval); }

void TZBAction::SetCanTerminate(bool value) {
  // Exchange sets the value and returns the old one in a single step, so when several threads set
  // the same new value only one of them goes on to call the callback.
  if (FCanTerminate.exchange(value) == value) return;
  TCanTerminateChangedCallback callback = GetCanTerminateChanged();
  // The getter handed out a copy and has released the lock, so the callback may itself call
  // SetCanTerminateChanged without blocking.
  if (callback) callback(value);
}

TCanTerminateChangedCallback TZBAction::GetCanTerminateChanged() const {
  TMiscState* misc = MiscIfMade();
  // No state means that no callback was ever set; asking does not create the state.
  if (!misc) return nullptr;
  std::lock_guard<std::mutex> g(misc->Lock);
  return misc->CanTerminateChanged;
}

void TZBAction::SetCanTerminateChanged(TCanTerminateChangedCallback value) {
  TMiscState& misc = Misc();
  std::lock_guard<std::mutex> g(misc.Lock);
  misc.CanTerminateChanged = std::move(value);
}

// --- Status ---

void TZBAction::SetActionStatus(TZBActionStatus value) {
  FStatus.store(value);
  if (FInjected) FInjected->SetActionStatus(value);
}

String TZBAction::GetStatusText() const {
  switch (GetActionStatus()) {
    case bsBreak: return u"Paused";
    case bsRunning: return u"Running";
    case bsSkipped:
    case bsCompletedSkipped: return u"Skipped";
    case bsCompleted: {
      int count = GetRunCount();
      // One run gives "Completed", three runs give "Completed x 3". States without a text of their
      // own, such as bsReady, give an empty string.
      return count < 2 ? String(u"Completed") : u"Completed x " + IntToStr(count);
    }
    case bsError: return u"Error";
    case bsErrorIgnored: return u"Error Ignored";
    default: return String();
  }
}

void TZBAction::ResetBuildStatus() {
  FRunCount.store(0);
  FRetryCount.store(0);
  FStatus.store(bsReady);
  {
    // The error count and text change together under the lock, so that a message arriving from
    // another thread finds them consistent. The block ends before the injected object, the reset
    // hook and the children are called, so none of them runs with this lock held.
    std::lock_guard<std::recursive_mutex> g(FMessageLock);
    FErrorCount = 0;
    FErrors.clear();
    FLastProgress = 254;
  }
  // Without this an action filtered out of an earlier run would still fail GetIsRunable in the
  // next one.
  SetFiltered(false);
  if (FInjected) FInjected->ResetBuildStatus();
  if (auto reset = SharedThis<IZBActionNeedsRuntimeReset>()) reset->Reset();
  for (const auto& child : FChildren) child->ResetBuildStatus();
}

String TZBAction::GetErrors() const {
  // The text is copied while the lock is held, so the caller gets a string that later messages
  // cannot change.
  std::lock_guard<std::recursive_mutex> g(FMessageLock);
  return FErrors;
}

int TZBAction::GetErrorCount() const {
  std::lock_guard<std::recursive_mutex> g(FMessageLock);
  return FErrorCount;
}

String TZBAction::GetErrorActionDescription() { return ExpandExpression(GetDescription(), false); }

bool TZBAction::GetHasChildErrors() const {
  // Searches the whole subtree, and stops at the first error. The action's own status is not
  // looked at, and bsErrorIgnored does not count as an error.
  for (const auto& child : FChildren)
    if (child->GetActionStatus() == bsError || child->GetHasChildErrors()) return true;
  return false;
}

void TZBAction::ResetChildrenAtRuntime(bool resetParentAction) {
  // The flag concerns only the action the call starts at; every action below it is reset. Status,
  // run counts and errors stay as they are, unlike in ResetBuildStatus.
  if (resetParentAction)
    if (auto reset = SharedThis<IZBActionNeedsRuntimeReset>()) reset->Reset();
  for (const auto& child : FChildren) child->ResetChildrenAtRuntime(true);
}

void TZBAction::ResetLocalVariblesForDesignTime() {
  ResetLocalVariablesEx(false);
  for (const auto& child : FChildren) child->ResetLocalVariblesForDesignTime();
}

// --- Action tree ---

void TZBAction::SetParent(const IZBActionPtr& value) {
  // The child leaves its old parent's list first, so it is never listed under two parents. FParent
  // is a weak reference: the parent holds its children, and a strong link back would keep both
  // alive forever.
  if (IZBActionPtr old = FParent.lock()) old->RemoveChildAction(Self());
  FParent.reset();
  // A null parent only detaches the action; ParentChanged is not called in that case.
  if (!value) return;
  FParent = value;
  // The action has just left its old parent's list, so a TZBAction parent appends it directly and
  // skips the duplicate check of AddChildAction. Other implementations are reached through the
  // interface.
  if (auto* own = InterfaceCast<TZBAction>(value.get()))
    own->AppendChildAction(Self());
  else
    value->AddChildAction(Self());
  // Called last, when the link holds on both sides, so that handlers see the action in its new
  // place.
  ParentChanged();
}

void TZBAction::InternalSetParent(const IZBActionPtr& value) {
  TASKELO_ASSERT(value != nullptr, u"InternalSetParent needs a parent");
  // Sets only the link upwards. The parent's list is not touched, an old parent is not told and
  // ParentChanged is not called; the caller has to see to these where they are needed.
  FParent = value;
}

void TZBAction::ParentChanged() {
  // The action handles the change before its children do, so a child's handler can rely on what
  // its parent has already updated.
  HandleParentChanged();
  for (const auto& child : FChildren) child->ParentChanged();
}

void TZBAction::RemoveChildren() {
  // Works on a copy because each SetParent(nullptr) comes back through RemoveChildAction and
  // erases from FChildren, which would break a loop over the list itself. Going backwards lets
  // that search, which starts at the end, find the child at once.
  std::vector<IZBActionPtr> children = FChildren;
  for (auto it = children.rbegin(); it != children.rend(); ++it) (*it)->SetParent(nullptr);
  FChildren.clear();
}

void TZBAction::Clear() {
  // Each action does its own clean-up before its children are cleared, and the recursion brings
  // every descendant through BeforeDeletion as well.
  BeforeDeletion();
  // The list is emptied before the children are cleared, so code that runs during their clean-up
  // finds no children here. The local vector keeps them alive until the loop is done.
  std::vector<IZBActionPtr> children = std::move(FChildren);
  FChildren.clear();
  for (const auto& child : children) child->Clear();
}

void TZBAction::BeforeDeletion() { DeletePersistance(); }

IZBActionPtr TZBAction::GetActionByOriginalID(const String& originalID) const {
  // All direct children are compared before the search goes deeper, so a direct child wins over a
  // deeper action with the same original ID. The action itself is not compared.
  for (const auto& child : FChildren)
    if (SameText(child->GetOriginalActionID(), originalID)) return child;
  for (const auto& child : FChildren)
    if (IZBActionPtr found = child->GetActionByOriginalID(originalID)) return found;
  return nullptr;
}

IZBActionPtr TZBAction::GetNextSibling() const {
  IZBActionPtr parent = GetParent();
  if (!parent) return nullptr;
  int i = parent->GetChildActionIndexOf(SelfConst());
  // Behind the last child, i + 1 is out of range and GetChildAction gives null. The test for -1 is
  // needed because -1 + 1 would return the first child for an action that is not listed.
  return i < 0 ? nullptr : parent->GetChildAction(i + 1);
}

IZBActionPtr TZBAction::GetPrevSibling() const {
  IZBActionPtr parent = GetParent();
  if (!parent) return nullptr;
  int i = parent->GetChildActionIndexOf(SelfConst());
  return i <= 0 ? nullptr : parent->GetChildAction(i - 1);
}

IZBActionPtr TZBAction::GetChildAction(int index) const {
  if (index < 0 || index >= GetChildActionCount()) return nullptr;
  return FChildren[static_cast<std::size_t>(index)];
}

// Null and an action that is already a child are ignored. This changes only the list; the action's
// own parent link is set by SetParent or InternalSetParent.
void TZBAction::AddChildAction(const IZBActionPtr& action) {
  if (!action || IsChildAction(action)) return;
  AppendChildAction(action);
}

void TZBAction::AppendChildAction(const IZBActionPtr& action) {
  // An action with children seldom has just one: room for a few at once spares the list's
  // first regrowths.
  if (FChildren.capacity() == 0) FChildren.reserve(4);
  FChildren.push_back(action);
  // A child without a root takes over this action's root; one that already has a root keeps it.
  if (!action->GetRootObject())
    if (ISerializablePtr root = GetRootObject()) action->SetRootObject(root);
}

void TZBAction::RemoveChildAction(const IZBActionPtr& action) {
  // Searched from the end: a list is emptied from its last child back (a child is listed once).
  auto it = std::find(FChildren.rbegin(), FChildren.rend(), action);
  // A reverse iterator's base is the element after the one it stands for. In A, B, C the iterator
  // found for B has C as its base, so it is moved on by one first to make erase hit B.
  if (it != FChildren.rend()) FChildren.erase(std::next(it).base());
}

// The reference's place is looked up after the child is taken out, so moving a child that
// stood before the reference lands it right beside the reference.
void TZBAction::MoveChildBefore(const IZBActionPtr& childAction, const IZBActionPtr& action) {
  // Moving an action next to itself has to end here: once it was taken out, the reference would no
  // longer be found and the index would be -1.
  if (childAction == action) return;
  if (GetChildActionIndexOf(childAction) < 0 || GetChildActionIndexOf(action) < 0) return;
  RemoveChildAction(childAction);
  int ref = GetChildActionIndexOf(action);
  // Moving A before C in A, B, C, D: without A, C is at 1, and inserting there gives B, A, C, D.
  FChildren.insert(FChildren.begin() + ref, childAction);
}

void TZBAction::MoveChildAfter(const IZBActionPtr& childAction, const IZBActionPtr& action) {
  if (childAction == action) return;
  if (GetChildActionIndexOf(childAction) < 0 || GetChildActionIndexOf(action) < 0) return;
  RemoveChildAction(childAction);
  int ref = GetChildActionIndexOf(action);
  // Moving A after C in A, B, C, D: without A, C is at 1, and inserting at 2 gives B, C, A, D.
  FChildren.insert(FChildren.begin() + ref + 1, childAction);
}

bool TZBAction::IsUnder(const IZBActionPtr& action) const {
  for (IZBActionPtr p = GetParent(); p; p = p->GetParent())
    if (p == action) return true;
  return false;
}

bool TZBAction::IsSibling(const IZBActionPtr& action) const {
  // Two actions without a parent are not siblings, although their parents compare equal. An action
  // that has a parent counts as its own sibling.
  return action && GetParent() && action->GetParent() == GetParent();
}

bool TZBAction::IsChild(const IZBActionPtr& action) const {
  return action && action->GetParent() == SelfConst();
}

int TZBAction::GetChildActionIndexOf(const IZBActionPtr& action) const {
  const int count = static_cast<int>(FChildren.size());
  // The hint is where the last search ended. A walk through the siblings asks for the same or the
  // next child each time, so trying these two places avoids searching the list from the start at
  // every step.
  const int hint = FChildIndexHint.load(std::memory_order_relaxed);
  for (int i : {hint, hint + 1})
    if (i >= 0 && i < count && FChildren[static_cast<std::size_t>(i)] == action) {
      // Relaxed order is enough because the hint is only a guess: it is checked against the list's
      // size and the element itself before use, so an outdated one costs a full search and nothing
      // more.
      FChildIndexHint.store(i, std::memory_order_relaxed);
      return i;
    }
  auto it = std::find(FChildren.begin(), FChildren.end(), action);
  if (it == FChildren.end()) return -1;
  const int found = static_cast<int>(it - FChildren.begin());
  FChildIndexHint.store(found, std::memory_order_relaxed);
  return found;
}

IZBActionPtr TZBAction::GetFirstExcutableChildAction() const {
  for (const auto& child : FChildren)
    if (child->GetIsRunable()) return child;
  return nullptr;
}

bool TZBAction::IsUnderAsync() const {
  // The action itself counts, so an async action is reported as being under async even at the top
  // of the tree.
  if (GetActionType() == atAsyncAction) return true;
  IZBActionPtr parent = GetParent();
  return parent ? parent->IsUnderAsync() : false;
}

bool TZBAction::IsActionOrKidsBannedUnderAsync() const {
  if (!CanRunUnderAsync()) return true;
  for (const auto& child : FChildren)
    if (child->IsActionOrKidsBannedUnderAsync()) return true;
  return false;
}

bool TZBAction::CanMoveTo(const IZBActionPtr& newParent) const {
  // Tests only the async rule: a move fails when the target is async or below an async action and
  // this action, or one anywhere below it, cannot run there. A null target is accepted. Moving an
  // action below itself is not tested here.
  return !(newParent && newParent->IsUnderAsync() && IsActionOrKidsBannedUnderAsync());
}

// --- Project access ---

IInterfacePtr TZBAction::GetProject() const {
  ISerializablePtr root = GetRootObject();
  if (!root) return nullptr;
  // The root counts as the project only when it offers one of these interfaces. It may offer just
  // IZBProject, so ProjectServices can be null while GetProject is not.
  if (Supports<IProjectActionServices>(root) || Supports<IZBProject>(root))
    return root;
  return nullptr;
}

std::shared_ptr<IProjectActionServices> TZBAction::ProjectServices() const {
  return Supports<IProjectActionServices>(GetProject());
}

namespace {

// A project read from a file (or a run's proxy of it) answers as IZBProject; a host may also give
// actions the narrower IProjectActionServices. Both name the asked operations alike.
template <typename R, typename Ask>
R AskProject(const std::shared_ptr<IProjectActionServices>& services, const IInterfacePtr& project, Ask ask) {
  // The narrower interface is asked first when both are present. The callers pass lambdas with an
  // auto parameter, so one body serves both types and an operation used there must exist under the
  // same name in each. Without a project the result is an empty string or a null pointer.
  if (services) return ask(*services);
  if (auto p = Supports<IZBProject>(project)) return ask(*p);
  return R();
}

}  // namespace

String TZBAction::GetProjectFileName() const {
  return AskProject<String>(ProjectServices(), GetProject(), [](auto& p) { return p.GetFileName(); });
}

std::shared_ptr<IProjectObjectService> TZBAction::GetProjectObjectService() const {
  return AskProject<std::shared_ptr<IProjectObjectService>>(ProjectServices(), GetProject(),
                                                            [](auto& p) { return p.GetProjectObjectService(); });
}

std::shared_ptr<IPropertySetService> TZBAction::GetPropertySetService() const {
  return AskProject<std::shared_ptr<IPropertySetService>>(ProjectServices(), GetProject(),
                                                          [](auto& p) { return p.GetPropertySetService(); });
}

std::shared_ptr<IFileSetService> TZBAction::GetFileSetService() const {
  return AskProject<std::shared_ptr<IFileSetService>>(ProjectServices(), GetProject(),
                                                      [](auto& p) { return p.GetFileSetService(); });
}

void TZBAction::SetProjectModified() {
  IZBActionContextPtr context = GetActionContext();
  // Without a context there is no application instance to name, so the change is not reported.
  if (!context) return;
  if (auto proc = SetProjectModifiedProc()) proc(context->GetApplicationInstance());
}

bool TZBAction::GetIsInteractive() { return GetVariableValue(u"ISINTERACTIVE").AsBoolean(); }

std::shared_ptr<IProcess> TZBAction::CreateProcess() const { return TProcess::NewProcess(); }

void TZBAction::Synchronize(const std::function<void()>& method) {
  // A console host runs the method at once on the calling thread. Elsewhere the context runs it,
  // and without a context the method is not called, so callers must not count on its effects.
  if (IsConsoleHost()) {
    method();
    return;
  }
  if (IZBActionContextPtr context = GetActionContext()) context->Synchronize(method);
}

// --- Metadata ---

TASKELO_DEFINE_META(TZBAction, TSerializableObject) {
  meta.PropertyFn<String>(u"ID", [](const TZBAction& a) { return a.GetObjectID(); },
                          [](TZBAction& a, const String& v) { a.SetObjectID(v); });
  meta.Property(u"ActionTypeID", &TZBAction::GetActionTypeID, &TZBAction::SetActionTypeID);
  // The getter never returns an empty custom text but the formatted one instead, so
  // IsDescriptionStored decides whether there is anything of its own to save. ActionLogTitle works
  // in the same way.
  meta.Property(u"Description", &TZBAction::GetDescription, &TZBAction::SetDescription)
      .Stored(&TZBAction::IsDescriptionStored);
  meta.Property(u"IgnoreFailure", &TZBAction::GetIgnoreFailure, &TZBAction::SetIgnoreFailure).Default(false);
  // Registered without a setter: the script object cannot be exchanged through the property. A
  // script read with the action arrives through AddChildObject.
  meta.PropertyFn<IZBActionScriptPtr>(u"Condition", [](const TZBAction& a) { return a.GetCondition(); });
  meta.Property(u"Enabled", &TZBAction::GetEnabled, &TZBAction::SetEnabled).Default(true);
  meta.Property(u"Locked", &TZBAction::GetLocked, &TZBAction::SetLocked).Default(false);
  meta.Property(u"NodeCollapsed", &TZBAction::GetNodeCollapsed, &TZBAction::SetNodeCollapsed).Stored(false);
  meta.Property(u"ActionLogTitle", &TZBAction::GetActionLogTitle, &TZBAction::SetActionLogTitle)
      .Stored(&TZBAction::IsActionLogTitleStored);
  meta.Property(u"PauseInterval", &TZBAction::GetPauseInterval, &TZBAction::SetPauseInterval).Default(0u);
  meta.Property(u"ChildActionCount", &TZBAction::GetChildActionCount);
  meta.Property(u"HasChildActions", &TZBAction::GetHasChildActions);
  meta.Property(u"ActionName", &TZBAction::GetActionName);
  meta.Property(u"ActionComment", &TZBAction::GetActionComment, &TZBAction::SetActionComment);
  meta.Property(u"SuppressStatusMessages", &TZBAction::GetSuppressStatusMessages,
                &TZBAction::SetSuppressStatusMessages)
      .Default(false);
  meta.Property(u"LogToVariable", &TZBAction::GetLogToVariable, &TZBAction::SetLogToVariable)
      .TypeName(u"TVariableName");
  meta.Property(u"MaxRetryAttempts", &TZBAction::GetMaxRetryAttempts, &TZBAction::SetMaxRetryAttempts).Default(0u);
  meta.Property(u"RetryPauseInterval", &TZBAction::GetRetryPauseInterval, &TZBAction::SetRtryPauseInterval)
      .Default(1000u);
  meta.Property(u"ExpandActionLogTitle", &TZBAction::GetExpandActionLogTitle, &TZBAction::SetExpandActionLogTitle)
      .Default(true);
  meta.Property(u"ActionTextColor", &TZBAction::GetActionTextColor, &TZBAction::SetActionTextColor).Default(0u);
  // The setter accepts a value and ignores it, because the text is always formatted from the other
  // properties.
  meta.PropertyFn<String>(u"ActionDescription", [](const TZBAction& a) { return a.GetFormattedDescription(); },
                          [](TZBAction&, const String&) {})
      .Stored(false);
  meta.Property(u"InstanceID", &TZBAction::GetInstanceID);
  meta.Property(u"LogActionProperties", &TZBAction::GetLogActionProperties, &TZBAction::SetLogActionProperties)
      .Default(false);
  meta.Property(u"HideActionFromLog", &TZBAction::GetHideActionFromLog, &TZBAction::SetHideActionFromLog)
      .Default(false);
  meta.Property(u"ActionPackage", &TZBAction::GetActionPackage);
  meta.Property(u"ErrorCount", &TZBAction::GetErrorCount);
  meta.Property(u"Errors", &TZBAction::GetErrors);
  meta.Property(u"TimedOut", &TZBAction::GetTimedOut);
  meta.PropertyFn<std::uint32_t>(u"RetryCount",
                                 [](const TZBAction& a) { return static_cast<std::uint32_t>(a.GetRetryCount()); });
  // What scripts may call on their action (registered under script names by the script library).
  meta.RawMethod(
      u"SendMessageFromScript",
      [](TZBAction& a, std::span<Variant> args) {
        // The arguments arrive as a span over the caller's values and are copied into the vector
        // that the method takes. It has no result, so an empty Variant is returned.
        a.SendMessageFromScript(std::vector<Variant>(args.begin(), args.end()));
        return Variant();
      },
      false);
  meta.RawMethod(u"ExpandExpressionFromScript", [](TZBAction& a, std::span<Variant> args) {
    return a.ExpandExpressionFromScript(std::vector<Variant>(args.begin(), args.end()));
  });
  meta.Method(u"SetLogTitle", &TZBAction::SetLogTitle, {u"Title"});
  meta.Method(u"SetVariable", &TZBAction::SetVariable, {u"Name", u"Value"});
  meta.Method(u"GetChildAction", &TZBAction::GetChildAction, {u"Index"});
  meta.Method(u"GetParent", &TZBAction::GetParent);
  meta.Method(u"SendProgress", &TZBAction::SendProgress, {u"StatusText", u"Progress"});
  meta.Method(u"Sleep", &TZBAction::Sleep, {u"Milliseconds"});
  meta.Method(u"Echo", &TZBAction::Echo, {u"Text"});
  meta.Method(u"SendMetricInt", &TZBAction::SendMetricInt, {u"Category", u"Metric", u"Value", u"Singleton"});
  meta.Method(u"SendMetricString", &TZBAction::SendMetricString, {u"Category", u"Metric", u"Value", u"Singleton"});
  meta.Method(u"EncryptString", &TZBAction::EncryptString, {u"Value"});
  meta.Method(u"DecryptString", &TZBAction::DecryptString, {u"Value"});
}

// --- TZBActionNode: the project model's view ---

namespace {

// The project model hands back nodes it got from this layer; anything else is a programming
// error, not bad input.
IZBActionPtr AsAction(const IActionNodePtr& node) {
  // Null is passed on as null, so that SetParent with no parent still detaches the action; only a
  // node of a foreign type trips the assertion.
  if (!node) return nullptr;
  auto action = Supports<IZBAction>(node);
  TASKELO_ASSERT(action != nullptr, u"An action tree holds only actions");
  return action;
}

}  // namespace

// The cast is not checked at run time: it holds only as long as every TZBActionNode is the base
// part of a TZBAction. Do not derive another class from the node.
TZBAction& TZBActionNode::Action() { return static_cast<TZBAction&>(*this); }

// These methods only convert between the node and action interfaces and leave the rules to
// TZBAction, so a change made through the project model behaves like one made on the action.
void TZBActionNode::SetParent(const IActionNodePtr& parent) { Action().SetParent(AsAction(parent)); }
int TZBActionNode::GetChildActionCount() { return Action().GetChildActionCount(); }
IActionNodePtr TZBActionNode::GetChildAction(int index) {
  return Supports<IActionNode>(Action().GetChildAction(index));
}
void TZBActionNode::AddChildAction(const IActionNodePtr& action) { Action().AddChildAction(AsAction(action)); }
void TZBActionNode::RemoveChildAction(const IActionNodePtr& action) { Action().RemoveChildAction(AsAction(action)); }
IActionNodePtr TZBActionNode::GetFirstExcutableChildAction() {
  return Supports<IActionNode>(Action().GetFirstExcutableChildAction());
}
IActionNodePtr TZBActionNode::CloneNode(bool includeChildren, const ISerializablePtr& newRoot, bool newIDs) {
  return Supports<IActionNode>(Action().CloneAction(includeChildren, newRoot, newIDs));
}
String TZBActionNode::GetOriginalActionID() { return Action().GetOriginalActionID(); }
String TZBActionNode::InternalGetActionName() { return Action().InternalGetActionName(); }
bool TZBActionNode::GetNodeCollapsed() { return Action().GetNodeCollapsed(); }
IInterfacePtr TZBActionNode::GetBreakPoint() { return Action().GetBreakPoint(); }
void TZBActionNode::AssignBreakPoint(const IInterfacePtr& breakPoint) {
  Action().AssignBreakPoint(Supports<IActionBreakPoint>(breakPoint));
}

void RegisterActionClasses() {
  TSerializationRegistry::RegisterClass<TZBAction>();
  TSerializationRegistry::RegisterClass<TBuildScript>();
  RegisterRootActionClass();
}

}  // namespace taskelo
