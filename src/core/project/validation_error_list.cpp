/*
 * Collects validation errors by action: an entry holds facts about one action and its error lines,
 * and the list holds the entries. AddActionValidationError reads the facts and appends an entry at
 * once. The other route is PrepareValidationError, then AddError as needed, then
 * AddValidationError; it can reuse the caller's entry and puts off asking the action until a
 * getter or the final add needs the facts. Stamps tell a reused entry whether its copy of the
 * action list's names is still current.
 */
#include "core/project/validation_error_list.h"

#include <algorithm>
#include "core/foundation/services/ioc.h"
#include "core/foundation/options/options_interfaces.h"

namespace taskelo {

// --- TZBActionValidationError ---

std::shared_ptr<TZBActionValidationError> TZBActionValidationError::CreateEx(const String& actionID, int imageIndex,
                                                                           const String& actionListName,
                                                                           const String& actionListID,
                                                                           const String& actionDesc) {
  // The fields are written without a lock because nobody else has the entry yet. No action is left
  // pending, so the getters return these values as given.
  auto e = std::make_shared<TZBActionValidationError>();
  e->FActionID = actionID;
  e->FImageIndex = imageIndex;
  e->FActionListName = actionListName;
  e->FActionListID = actionListID;
  e->FActionDesc = actionDesc;
  return e;
}

// Settles a pending action in three steps: copy the pointer under the lock, question the action
// unlocked, then store the answers under the lock. With nothing pending it returns at once, so
// getters can call it every time.
void TZBActionValidationError::TakeActionFacts() {
  IZBValidatableActionPtr action;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (!FPendingAction) return;
    action = FPendingAction;
  }
  // Asked without the lock: the description may be computed.
  String id = action->GetObjectID();
  const int imageIndex = action->GetImageIndex();
  String desc = action->GetDescription();
  std::lock_guard<std::mutex> guard(FLock);
  // Another thread may have stored the facts in the meantime; its answers stay and these are
  // dropped.
  if (!FPendingAction) return;
  FActionID = std::move(id);
  FImageIndex = imageIndex;
  FActionDesc = std::move(desc);
  // Marks the facts as settled and gives up the entry's hold on the action.
  FPendingAction.reset();
}

String TZBActionValidationError::GetActionID() {
  TakeActionFacts();
  std::lock_guard<std::mutex> guard(FLock);
  return FActionID;
}

String TZBActionValidationError::GetActionDesc() {
  TakeActionFacts();
  std::lock_guard<std::mutex> guard(FLock);
  return FActionDesc;
}

int TZBActionValidationError::GetImageIndex() {
  TakeActionFacts();
  std::lock_guard<std::mutex> guard(FLock);
  return FImageIndex;
}

void TZBActionValidationError::AddError(const String& name, const String& message, const IInterfacePtr& optionsObject) {
  String option;
  if (auto options = Supports<IZBOptionsObject>(optionsObject)) option = options->GetOptionsName();
  std::lock_guard<std::mutex> guard(FLock);
  // Both lists grow together so that an option stays aligned with its error line.
  FErrors.Add(name + u"=" + message);
  // Added even when there is no options object. If only the second of two errors has one, index 0
  // holds an empty string and index 1 the options name, matching the error lines.
  FErrorOptions.Add(option);
}

String TZBActionValidationError::GetErrorOption(int index) {
  std::lock_guard<std::mutex> guard(FLock);
  return FErrorOptions.Get(index);
}

// Drops only the error lines and their options; the action's facts, or the action still pending,
// remain.
void TZBActionValidationError::Clear() {
  std::lock_guard<std::mutex> guard(FLock);
  FErrors.Clear();
  FErrorOptions.Clear();
}

// --- TZBActionValidateErrorList ---

int TZBActionValidateErrorList::GetErrorCount() {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int>(FErrors.size());
}

void TZBActionValidateErrorList::Clear() {
  // Declared before the guard, so the removed entries are released after the lock.
  std::vector<IZBActionValidationErrorPtr> removed;
  std::lock_guard<std::mutex> guard(FLock);
  removed.swap(FErrors);
}

namespace {
// Stamps start at 1 and come from one counter for the whole process, so two lists never share one.
// Relaxed order is enough, as only uniqueness is asked of the counter.
std::uint64_t NewActionListStamp() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}
}  // namespace

TZBActionValidateErrorList::TZBActionValidateErrorList() : FActionListStamp(NewActionListStamp()) {}

void TZBActionValidateErrorList::SetActionList(const String& actionListID, const String& actionListName) {
  std::lock_guard<std::mutex> guard(FLock);
  FActionListID = actionListID;
  FActionListName = actionListName;
  // A new stamp is taken even when the names are unchanged; it makes earlier entries copy the
  // names again when they are next prepared.
  FActionListStamp.store(NewActionListStamp(), std::memory_order_release);
}

IZBActionValidationErrorPtr TZBActionValidateErrorList::AddActionValidationError(const IZBValidatableActionPtr& action) {
  if (!action) throw EArgumentNilException(u"AddActionValidationError needs an action");
  // The action is asked before the lock is taken: its description may be computed.
  const String id = action->GetObjectID();
  const int imageIndex = action->GetImageIndex();
  const String desc = action->GetDescription();
  std::lock_guard<std::mutex> guard(FLock);
  // The entry copies the current list names, so a later SetActionList does not alter it.
  auto entry = TZBActionValidationError::CreateEx(id, imageIndex, FActionListName, FActionListID, desc);
  FErrors.push_back(entry);
  return entry;
}

void TZBActionValidateErrorList::PrepareValidationError(std::shared_ptr<TZBActionValidationError>& entry,
                                                        const IZBValidatableActionPtr& action) {
  if (!action) throw EArgumentNilException(u"PrepareValidationError needs an action");
  // A count of 1 means the caller is the sole owner and the entry can be reused. Once it has been
  // added to a list the count is at least 2, and a new entry is made so that the listed one is not
  // overwritten.
  if (!entry || entry.use_count() != 1) entry = std::make_shared<TZBActionValidationError>();
  TZBActionValidationError& e = *entry;
  {
    std::lock_guard<std::mutex> entryGuard(e.FLock);
    e.FErrors.Clear();
    e.FErrorOptions.Clear();
    // Only the action is kept for now. The cleared facts below are filled by TakeActionFacts, so
    // an entry that is never read or added costs no description.
    e.FPendingAction = action;
    e.FActionID.clear();
    e.FActionDesc.clear();
    e.FImageIndex = 0;
  }
  // The entry is held by nobody else, so its names are written without its lock.
  if (e.FActionListStamp == FActionListStamp.load(std::memory_order_acquire)) return;
  // Reached only when the stamps differ; otherwise the names already match and the list's lock is
  // not needed.
  std::lock_guard<std::mutex> guard(FLock);
  e.FActionListName = FActionListName;
  e.FActionListID = FActionListID;
  // Read under the lock that SetActionList holds while storing it, so the stamp belongs to the
  // names just copied.
  e.FActionListStamp = FActionListStamp.load(std::memory_order_relaxed);
}

void TZBActionValidateErrorList::AddValidationError(const std::shared_ptr<TZBActionValidationError>& entry) {
  if (!entry) return;
  // Done before the list is locked, because it calls the action. A listed entry therefore shows
  // the facts as they were when it was added, at the latest.
  entry->TakeActionFacts();
  std::lock_guard<std::mutex> guard(FLock);
  FErrors.push_back(entry);
}

// Matches by pointer and removes the first occurrence; an unknown error changes nothing.
void TZBActionValidateErrorList::Remove(const IZBActionValidationErrorPtr& error) {
  std::lock_guard<std::mutex> guard(FLock);
  auto it = std::find(FErrors.begin(), FErrors.end(), error);
  if (it != FErrors.end()) FErrors.erase(it);
}

IZBActionValidationErrorPtr TZBActionValidateErrorList::GetValidationErrors(int index) {
  std::lock_guard<std::mutex> guard(FLock);
  // An index outside the list gives null instead of an exception.
  if (index < 0 || static_cast<std::size_t>(index) >= FErrors.size()) return nullptr;
  return FErrors[static_cast<std::size_t>(index)];
}

void RegisterValidationErrorListTypes() {
  // An implementation registered earlier is kept, which also makes repeated calls harmless.
  if (!TCoreIoC::IsRegistered<IZBActionValidateErrorList>())
    TCoreIoCRegister::RegisterType<IZBActionValidateErrorList, TZBActionValidateErrorList>(false);
}

}  // namespace taskelo
