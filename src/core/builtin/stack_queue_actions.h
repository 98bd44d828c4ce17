// Named stacks and queues of text items that the actions of a running project share, also
// across the threads of an async group. A list is a project object (category "ListObject")
// owned by the define action; the item actions find it by name; the iterator runs its children
// once per popped item. For the editor: the registry of list types (by type name, "BaseList"
// for TZBListObject) and the design service that lists the open project's lists. Exported: a
// plug-in reaches a project's lists and registers list types of its own.
//
// Threads: each list has one lock over its items; a waiting pop sleeps on the list's condition
// variable (a push wakes it), never holding the project object while it waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "core/actions/action.h"
#include "core/base/export.h"
#include "core/base/type_info.h"
#include "core/foundation/services/interfaced_string_list.h"
#include "core/project/project_object_interfaces.h"

namespace taskelo {
TASKELO_API_BEGIN

TASKELO_ENUM(TZBListType, std::uint8_t, ltQueue, ltStack);
TASKELO_ENUM(TListEmptyFailCondition, std::uint8_t, lfFailIfEmpty, lfFailIfNotEmpty, lfDontFail);
TASKELO_ENUM(TListContainsFailCondition, std::uint8_t, lcFailIfContains, lcFailIfNotContains, lcDontFail);

class IZBList : public virtual IProjectObject {
 public:
  TASKELO_INTERFACE(IZBList)
  // The class's type name: the key of the list type registry.
  virtual String TypeName() = 0;
  virtual String GetCategory() = 0;
  virtual String GetName() = 0;
  virtual void SetName(const String& value) = 0;
  virtual void ClearList() = 0;
  virtual int GetCount() = 0;
  virtual TZBListType GetListType() = 0;
  virtual void SetListType(TZBListType value) = 0;
  // Each line is pushed, empty lines too.
  virtual void AddListItems(const String& text) = 0;
  // An empty item is ignored. Queue: at the back; stack: at the front.
  virtual void Push(const String& item) = 0;
  // Each entry that is neither empty nor exactly CR LF, in order.
  virtual void Push(const TStringList& items) = 0;
  // Waits up to waitSeconds for an item (woken by a push, or by WakeWaiters after stopped()
  // turned true); raises "No items in the list." (waitSeconds 0), "No items in the list. Timed
  // out after N seconds." or, when stopped, "Stopped while waiting on the list".
  virtual String Pop(std::uint32_t waitSeconds, const std::function<bool()>& stopped = nullptr) = 0;
  // Raises "No items in the list" on an empty list.
  virtual String Peek() = 0;
  // An empty item is ignored; an index outside 0..count raises the list index error.
  virtual void Insert(const String& item, int index) = 0;
  // A new list holding a copy of the items, front first.
  virtual std::shared_ptr<IInterfacedStringList> GetListItems() = 0;
  virtual bool IsEmpty() = 0;
  // Wakes the waits in Pop to look at their stopped() again.
  virtual void WakeWaiters() = 0;
};
using IZBListPtr = std::shared_ptr<IZBList>;

class TZBListObject : public TSerializableObject, public virtual IZBList {
  TASKELO_META_CLASS(TZBListObject, TSerializableObject)
  // IProjectObject
  String Get_Category() override { return GetCategory(); }
  String Get_Name() override { return GetName(); }
  void Set_Name(const String& value) override { SetName(value); }
  void Reset() override { ClearList(); }
  // IZBList
  String TypeName() override { return u"BaseList"; }
  String GetCategory() override { return cListObjectCategory; }
  String GetName() override { return StoredName(); }
  void SetName(const String& value) override;
  void ClearList() override;
  int GetCount() override;
  TZBListType GetListType() override;
  void SetListType(TZBListType value) override;
  void AddListItems(const String& text) override;
  void Push(const String& item) override;
  void Push(const TStringList& items) override;
  String Pop(std::uint32_t waitSeconds, const std::function<bool()>& stopped = nullptr) override;
  String Peek() override;
  void Insert(const String& item, int index) override;
  std::shared_ptr<IInterfacedStringList> GetListItems() override;
  bool IsEmpty() override { return GetCount() <= 0; }
  void WakeWaiters() override;

 private:
  // The persisted properties' accessors.
  String StoredName() const;
  TZBListType GetType() const { return FListType.load(); }
  void SetType(TZBListType value) { SetListType(value); }
  void PushLocked(const String& item);
  mutable std::mutex FLock;
  std::condition_variable FItemAdded;
  String FName;                                  // guarded by FLock
  std::atomic<TZBListType> FListType{ltQueue};
  std::deque<String> FItems;                     // guarded by FLock
};

// A list of lists, made per request.
class IZBListList : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBListList)
  virtual int GetCount() = 0;
  // Raises EListError outside the list.
  virtual IZBListPtr GetList(int index) = 0;
  // Null when no list has the name (case ignored).
  virtual IZBListPtr FindListByName(const String& name) = 0;
};
using IZBListListPtr = std::shared_ptr<IZBListList>;

// The writable form of a list of lists, for the one who fills it.
class IZBListListPrivate : public virtual IZBListList {
 public:
  TASKELO_INTERFACE(IZBListListPrivate)
  // Raises EArgumentNilException for a null list.
  virtual void AddList(const IZBListPtr& list) = 0;
};

class TZBListList : public TInterfacedObject, public virtual IZBListListPrivate {
 public:
  void AddList(const IZBListPtr& list) override;
  int GetCount() override;
  IZBListPtr GetList(int index) override;
  IZBListPtr FindListByName(const String& name) override;

 private:
  std::mutex FLock;
  std::vector<IZBListPtr> FList;  // guarded by FLock
};

class IZBListDesignServices : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBListDesignServices)
  // A new list of the design project's lists (the installed project-object design service);
  // a non-empty comma text of type names keeps only the lists of those types. Empty without a
  // design service.
  virtual IZBListListPtr GetLists(const String& typeNames) = 0;
};
using IZBListDesignServicesPtr = std::shared_ptr<IZBListDesignServices>;

class TZBListDesignServices : public TInterfacedObject, public virtual IZBListDesignServices {
 public:
  IZBListListPtr GetLists(const String& typeNames) override;
};

// List classes by type name (case ignored; the first class registered under a name wins).
class IZBListTypeRegistry : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBListTypeRegistry)
  // Adds the class (a class of IZBList objects) under its type name unless the name is taken.
  virtual void RegisterListType(const TMetaClass& cls) = 0;
  // Replaces list's contents with the type names, in registration order.
  virtual void GetListTypes(TStringList& list) = 0;
  // Null for an unknown name.
  virtual const TMetaClass* FindListType(const String& typeName) = 0;
};
using IZBListTypeRegistryPtr = std::shared_ptr<IZBListTypeRegistry>;

class TZBListTypeRegistry : public TInterfacedObject, public virtual IZBListTypeRegistry {
 public:
  void RegisterListType(const TMetaClass& cls) override;
  void GetListTypes(TStringList& list) override;
  const TMetaClass* FindListType(const String& typeName) override;

 private:
  std::mutex FLock;
  std::vector<std::pair<String, const TMetaClass*>> FTypes;  // guarded by FLock; registration order
};

// The process-wide instances, singletons of the service registry: made on first use, released
// with the registry's singletons. Null when the load-time registration has not run.
IZBListDesignServicesPtr ZBListDesignServices();
IZBListTypeRegistryPtr ZBListTypeRegistry();

class TListBaseAction : public TZBAction {
  TASKELO_META_CLASS(TListBaseAction, TZBAction)
  String GetFormattedDescription() const override;
  String GetQuickHelpFilename() const override { return u"Plugins\\StackAndQueues.html"; }
  String ListName;

 protected:
  bool Execute() override;
  virtual bool DoListOperation(IZBList& list) = 0;
  virtual String GetActionVerb() const { return String(); }
  // "Queue" or "Stack" when the list exists, else "List".
  String TypeText() const;
  // Logs the failure line and the message; false.
  bool Failed(const String& line, const std::exception& e);
};

class TZBListDefineAction : public TZBAction {
  TASKELO_META_CLASS(TZBListDefineAction, TZBAction)
  TZBListDefineAction();
  ~TZBListDefineAction() override;
  String GetFormattedDescription() const override;
  String GetQuickHelpFilename() const override { return u"Plugins\\StackAndQueues.html"; }
  int GetHelpTopicID() const override { return 7000; }
  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const ISerializablePtr& child) override;
  void Loaded() override;

  String GetListName() const { return FListName; }
  void SetListName(const String& value);
  IZBListPtr GetListObject() const { return FList; }
  bool GetIsStack() const { return FList && FList->GetListType() == ltStack; }
  void SetIsStack(bool value) { if (FList) FList->SetListType(value ? ltStack : ltQueue); }
  bool GetIsQueue() const { return !GetIsStack(); }
  void SetIsQueue(bool value) { SetIsStack(!value); }
  // Registers the list with the project's object service (done on loading and on adding to a
  // project).
  void RegisterList();

 protected:
  bool Execute() override;

 private:
  void UnregisterList();
  String FListName;
  IZBListPtr FList;
};

class TZBListLogItemsAction : public TListBaseAction {
  TASKELO_META_CLASS(TZBListLogItemsAction, TListBaseAction)
  int GetHelpTopicID() const override { return 7090; }
 protected:
  bool DoListOperation(IZBList& list) override;
  String GetActionVerb() const override { return u"Log items on"; }
};

class TZBListPushAction : public TListBaseAction {
  TASKELO_META_CLASS(TZBListPushAction, TListBaseAction)
  int GetHelpTopicID() const override { return 7010; }
  String Item;
  bool ExpandVars = true;
  bool AddMultipleItems = false;
 protected:
  bool DoListOperation(IZBList& list) override;
  String GetActionVerb() const override { return u"Push items on"; }
};

class TZBListPopAction : public TListBaseAction {
  TASKELO_META_CLASS(TZBListPopAction, TListBaseAction)
  int GetHelpTopicID() const override { return 7020; }
  TVariableName SaveToVariable;
  bool ExpandVars = false;
  std::uint32_t WaitTime = 0;
 protected:
  bool Execute() override;
  bool DoListOperation(IZBList& list) override;
  String GetActionVerb() const override { return u"Pop item from"; }
 private:
  bool Deliver(const String& item);
};

class TZBListPeekAction : public TListBaseAction {
  TASKELO_META_CLASS(TZBListPeekAction, TListBaseAction)
  int GetHelpTopicID() const override { return 7030; }
  TVariableName SaveToVariable;
  bool ExpandVars = false;
 protected:
  bool DoListOperation(IZBList& list) override;
  String GetActionVerb() const override { return u"Peek item from"; }
};

class TZBListGetCountAction : public TListBaseAction {
  TASKELO_META_CLASS(TZBListGetCountAction, TListBaseAction)
  int GetHelpTopicID() const override { return 7050; }
  TVariableName SaveToVariable;
 protected:
  bool DoListOperation(IZBList& list) override;
  String GetActionVerb() const override { return u"Count items on"; }
};

class TZBListInsertAction : public TListBaseAction {
  TASKELO_META_CLASS(TZBListInsertAction, TListBaseAction)
  int GetHelpTopicID() const override { return 7040; }
  String Item;
  String Index;
  bool ExpandVars = false;
 protected:
  bool DoListOperation(IZBList& list) override;
  String GetActionVerb() const override { return u"Insert item into"; }
};

class TZBListIsEmptyAction : public TListBaseAction {
  TASKELO_META_CLASS(TZBListIsEmptyAction, TListBaseAction)
  int GetHelpTopicID() const override { return 7060; }
  TVariableName SaveToVariable;
  TListEmptyFailCondition FailIfCondition = lfFailIfEmpty;
 protected:
  bool DoListOperation(IZBList& list) override;
  String GetActionVerb() const override { return u"Check emptiness of"; }
};

class TZBListClearAction : public TListBaseAction {
  TASKELO_META_CLASS(TZBListClearAction, TListBaseAction)
  int GetHelpTopicID() const override { return 7070; }
 protected:
  bool DoListOperation(IZBList& list) override;
  String GetActionVerb() const override { return u"Clear"; }
};

class TZBListContainsAction : public TListBaseAction {
  TASKELO_META_CLASS(TZBListContainsAction, TListBaseAction)
  String GetFormattedDescription() const override;
  TVariableName SaveToVariable;
  String ContainsValue;
  TListContainsFailCondition FailIfCondition = lcFailIfContains;
 protected:
  bool DoListOperation(IZBList& list) override;
  String GetActionVerb() const override { return u"Contains"; }
};

class TStackQueueIteratorAction : public TZBAction,
                                  public virtual IZBIteratorAction,
                                  public virtual IZBActionNeedsRuntimeReset {
  TASKELO_META_CLASS(TStackQueueIteratorAction, TZBAction)
  String GetFormattedDescription() const override;
  String GetQuickHelpFilename() const override { return u"Plugins\\StackAndQueues.html"; }
  int GetHelpTopicID() const override { return 7080; }
  void ExitLoop() override { FDone.store(true); }
  bool IsLoopAction() const override { return true; }
  void Reset() override;

  String ListName;
  bool ExpandVariables = false;
  TVariableName ZBVariable;
  bool VariableNotCompulsory = false;
  bool FailIfNoIterations = false;

 protected:
  bool Execute() override;
  void GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) override;

 private:
  std::atomic<bool> FDone{false};
  std::atomic<int> FTaken{0};
};

// Load time: the two services, "BaseList" (TZBListObject) with the list type registry, the list
// class with the serialization registry, and the actions' registration.
void RegisterStackQueueActions();

TASKELO_API_END
}  // namespace taskelo
