// The validation error list: validating a project, an action list or a selection of actions
// collects the problems of each action in one entry per action, which the editor shows.
//
// An entry holds lines "name=message" and, aligned by index, the name of the settings group
// each error refers to (empty when none). The service registry hands out a new, empty list on
// every resolve of IZBActionValidateErrorList.
//
// Thread safety: a list is filled by one validation at a time; each list and entry still guards
// its fields with a lock of its own, so a reader on another thread sees whole entries.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/string_list.h"
#include "core/base/weak_reference.h"
#include "core/serialization/serialization_common.h"
#include "core/base/export.h"

namespace taskelo {
TASKELO_API_BEGIN

// What the error list needs of an action: its object ID (ISerializable), its image index and its
// description. The action interface derives from it.
class IZBValidatableAction : public virtual ISerializable {
 public:
  TASKELO_INTERFACE(IZBValidatableAction)
  virtual int GetImageIndex() = 0;
  virtual String GetDescription() = 0;
};
using IZBValidatableActionPtr = std::shared_ptr<IZBValidatableAction>;

class IZBActionValidationError : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBActionValidationError)
  virtual String GetActionID() = 0;
  virtual String GetActionListID() = 0;
  virtual String GetActionDesc() = 0;
  virtual String GetActionListName() = 0;
  // The entry's own list of "name=message" lines, not a copy.
  virtual TStringList& GetErrors() = 0;
  // Appends name=message, and the options-group name of optionsObject (empty when it is not a
  // settings group) to the aligned option list.
  virtual void AddError(const String& name, const String& message, const IInterfacePtr& optionsObject) = 0;
  // The option entry at index; raises EStringListError outside the list.
  virtual String GetErrorOption(int index) = 0;
  virtual void Clear() = 0;
  virtual int GetImageIndex() = 0;
};
using IZBActionValidationErrorPtr = std::shared_ptr<IZBActionValidationError>;

class IZBActionValidateErrorList : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBActionValidateErrorList)
  virtual int GetErrorCount() = 0;
  virtual void Clear() = 0;
  // The action list recorded in entries added afterwards.
  virtual void SetActionList(const String& actionListID, const String& actionListName) = 0;
  virtual IZBActionValidationErrorPtr AddActionValidationError(const IZBValidatableActionPtr& action) = 0;
  virtual void Remove(const IZBActionValidationErrorPtr& error) = 0;
  // Null outside 0 .. count - 1.
  virtual IZBActionValidationErrorPtr GetValidationErrors(int index) = 0;
};
using IZBActionValidateErrorListPtr = std::shared_ptr<IZBActionValidateErrorList>;

class TZBActionValidationError : public TInterfacedObject, public virtual IZBActionValidationError {
 public:
  static std::shared_ptr<TZBActionValidationError> CreateEx(const String& actionID, int imageIndex,
                                                            const String& actionListName,
                                                            const String& actionListID,
                                                            const String& actionDesc);

  String GetActionID() override;
  String GetActionListID() override { return FActionListID; }
  String GetActionDesc() override;
  String GetActionListName() override { return FActionListName; }
  TStringList& GetErrors() override { return FErrors; }
  void AddError(const String& name, const String& message, const IInterfacePtr& optionsObject) override;
  String GetErrorOption(int index) override;
  void Clear() override;
  int GetImageIndex() override;

 private:
  friend class TZBActionValidateErrorList;
  // Asks the action of an entry made by PrepareValidationError for its ID, description and
  // image index, once.
  void TakeActionFacts();

  std::mutex FLock;
  TStringList FErrors;        // guarded by FLock (GetErrors hands out the list itself)
  TStringList FErrorOptions;  // guarded by FLock; one entry per line of FErrors
  // Set while the action has not been asked yet (guarded by FLock); the three facts below are
  // constant once it has.
  IZBValidatableActionPtr FPendingAction;
  String FActionID, FActionDesc;
  int FImageIndex = 0;
  // Constant once the entry is handed out.
  String FActionListID, FActionListName;
  std::uint64_t FActionListStamp = 0;  // the list's FActionListStamp the two names were copied at
};

class TZBActionValidateErrorList : public TInterfacedObject, public virtual IZBActionValidateErrorList {
 public:
  TZBActionValidateErrorList();
  int GetErrorCount() override;
  void Clear() override;
  void SetActionList(const String& actionListID, const String& actionListName) override;
  IZBActionValidationErrorPtr AddActionValidationError(const IZBValidatableActionPtr& action) override;
  void Remove(const IZBActionValidationErrorPtr& error) override;
  IZBActionValidationErrorPtr GetValidationErrors(int index) override;

  // Makes entry the entry of one action's validation, made outside the list: the action is asked
  // for its description and image index (which may be computed) only when the entry is kept,
  // which AddValidationError does for an action with a problem. Entries keep the order of their
  // adding. An entry that was not added and is held by nobody else is reset and serves again
  // (a validation hands the entry of an action without a problem to the next action); an empty
  // one, or one held elsewhere, is replaced by a new entry.
  void PrepareValidationError(std::shared_ptr<TZBActionValidationError>& entry, const IZBValidatableActionPtr& action);
  void AddValidationError(const std::shared_ptr<TZBActionValidationError>& entry);

 private:
  std::mutex FLock;
  std::vector<IZBActionValidationErrorPtr> FErrors;  // guarded by FLock
  String FActionListID, FActionListName;             // guarded by FLock
  // Changes with the two names (written under FLock), unique in the process: an entry that
  // served before copies the names again only when they changed.
  std::atomic<std::uint64_t> FActionListStamp;
};

// Start-up: IZBActionValidateErrorList -> TZBActionValidateErrorList, a new list per resolve.
void RegisterValidationErrorListTypes();

TASKELO_API_END
}  // namespace taskelo
