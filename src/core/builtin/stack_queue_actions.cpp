/*
 * Implements named stacks and queues and the actions that work on them. A list is one sequence
 * whose front is the next item out, and its type only decides at which end a push lands. The
 * define action holds a list and registers it with the project object service; the item actions
 * find it there by name, and their shared Execute keeps an acquisition while DoListOperation does
 * the work. The waiting pop and the iterator have their own Execute. Each list guards its items
 * with its own lock, and a condition variable wakes pops that wait for an item.
 */
#include "core/builtin/stack_queue_actions.h"

#include <chrono>

#include "core/actions/action_service.h"
#include "core/foundation/metadata/class_info.h"
#include "core/base/format.h"
#include "core/base/string_list.h"
#include "core/foundation/services/ioc.h"
#include "core/project/type_name_filter.h"
#include "core/serialization/serialization_registry.h"

namespace taskelo {

namespace {

// Holds one acquisition of a named list for the scope.
class TListAcquisition {
 public:
  // List() gives null when there is no service or when the object found is not an IZBList, so
  // callers have to test it.
  TListAcquisition(const TZBAction& action, const String& name) : FService(action.GetProjectObjectService()) {
    if (FService) FObject = FService->AquireProjectObject(name, cListObjectCategory);
    FList = Supports<IZBList>(FObject);
  }
  ~TListAcquisition() { Release(); }
  void Release() {
    // Tests FObject and not FList, so an object that turned out not to be a list is released as
    // well. Clearing FObject makes a second call do nothing, such as the destructor's after an
    // explicit Release. A list pointer copied out by the caller remains usable afterwards.
    if (FService && FObject) FService->ReleaseObject(FObject);
    FObject.reset();
  }
  IZBListPtr List() const { return FList; }

 private:
  IProjectObjectServicePtr FService;
  IProjectObjectPtr FObject;
  IZBListPtr FList;
};

IZBListPtr FindList(const TZBAction& action, const String& name) {
  auto service = action.GetProjectObjectService();
  // Looks the list up without acquiring it, which is enough for descriptions and message texts.
  if (!service || name.empty()) return nullptr;
  return Supports<IZBList>(service->GetRegisteredObject(name, cListObjectCategory));
}

String TypeTextOf(const IZBListPtr& list) {
  // The neutral word also serves when the lookup failed, so messages about a missing list still
  // read properly.
  if (!list) return u"List";
  return list->GetListType() == ltStack ? u"Stack" : u"Queue";
}

String ShortForLog(const String& item) {
  // An item of 25 characters becomes its first 20 plus "...". After that a carriage return turns
  // into a space and a line feed is dropped, so a CR LF pair ends up as one space and the log
  // entry stays on one line.
  String s = item.size() > 20 ? item.substr(0, 20) + u"..." : item;
  String r;
  for (char16_t c : s) {
    if (c == u'\r')
      r += u' ';
    else if (c != u'\n')
      r += c;
  }
  return r;
}

}  // namespace

// --- TZBListObject ---

String TZBListObject::StoredName() const {
  std::lock_guard lock(FLock);
  return FName;
}

void TZBListObject::SetName(const String& value) {
  std::lock_guard lock(FLock);
  FName = value;
}

void TZBListObject::ClearList() {
  // No notification here, since waiting pops are only interested in items that arrive.
  std::lock_guard lock(FLock);
  FItems.clear();
}

int TZBListObject::GetCount() {
  std::lock_guard lock(FLock);
  return static_cast<int>(FItems.size());
}

TZBListType TZBListObject::GetListType() { return FListType.load(); }

// Items already in the list keep their order; the new type only affects later pushes.
void TZBListObject::SetListType(TZBListType value) { FListType.store(value); }

void TZBListObject::PushLocked(const String& item) {
  // The caller must hold FLock. Pop and Peek use the front for both types: after pushing A, B, C a
  // queue holds A, B, C and gives A first, while a stack holds C, B, A and gives C first.
  if (FListType.load() == ltQueue)
    FItems.push_back(item);
  else
    FItems.push_front(item);
}

void TZBListObject::AddListItems(const String& text) {
  {
    std::lock_guard lock(FLock);
    // Lines are not tested for being blank here, unlike in the two Push methods.
    for (const String& line : SplitLines(text)) PushLocked(line);
  }
  FItemAdded.notify_all();
}

void TZBListObject::Push(const String& item) {
  // Empty items are ignored without an error, so a pop never returns one that came in this way.
  if (item.empty()) return;
  {
    std::lock_guard lock(FLock);
    PushLocked(item);
  }
  // Sent after the lock is released, so a woken thread does not run straight into it. Every waiter
  // is woken; each looks for an item again, and those that find none go back to waiting.
  FItemAdded.notify_all();
}

void TZBListObject::Push(const TStringList& items) {
  {
    // One lock for the whole batch keeps its items together, with no other thread's push between
    // them. On a stack the last line ends up in front and is popped first.
    std::lock_guard lock(FLock);
    for (int i = 0; i < items.Count(); ++i)
      if (!items[i].empty() && items[i] != u"\r\n") PushLocked(items[i]);
  }
  FItemAdded.notify_all();
}

String TZBListObject::Pop(std::uint32_t waitSeconds, const std::function<bool()>& stopped) {
  std::unique_lock lock(FLock);
  // The deadline is fixed once, so wake-ups that bring no item do not lengthen the wait. The cast
  // to 64 bits comes before the multiplication: 5,000,000 seconds make 5,000,000,000 milliseconds,
  // which would not fit in 32 bits.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<std::int64_t>(waitSeconds) * 1000);
  // With waitSeconds 0 the loop is skipped and an empty list fails at once. The stop test is
  // reached only while the list is empty, so an item that is there is returned even during a stop.
  // The stopped callback runs with FLock held, so it must be quick and must not use this list.
  while (FItems.empty() && waitSeconds > 0) {
    if (stopped && stopped()) throw Exception(u"Stopped while waiting on the list");
    if (FItemAdded.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  // Looked at again after a timeout, so an item that arrived right at the deadline is still
  // delivered.
  if (FItems.empty()) {
    if (waitSeconds == 0) throw Exception(u"No items in the list.");
    // TZBListPopAction::Execute recognises a timeout by the beginning of this text, so the two
    // places must be changed together.
    throw Exception(u"No items in the list. Timed out after " + UIntToStr(waitSeconds) + u" seconds.");
  }
  String item = std::move(FItems.front());
  FItems.pop_front();
  return item;
}

void TZBListObject::WakeWaiters() {
  {
    // Taken so that a waiter between its look at stopped() and its wait cannot miss this.
    std::lock_guard lock(FLock);
  }
  FItemAdded.notify_all();
}

String TZBListObject::Peek() {
  std::lock_guard lock(FLock);
  if (FItems.empty()) throw Exception(u"No items in the list");
  return FItems.front();
}

void TZBListObject::Insert(const String& item, int index) {
  if (item.empty()) return;
  {
    std::lock_guard lock(FLock);
    // An index equal to the size is allowed and appends. With three items, 0 to 3 are valid, and 0
    // makes the item the next one out. The list type plays no part here.
    if (index < 0 || static_cast<std::size_t>(index) > FItems.size())
      throw EStringListError(u"List index out of bounds (" + IntToStr(index) + u")");
    FItems.insert(FItems.begin() + index, item);
  }
  FItemAdded.notify_all();
}

std::shared_ptr<IInterfacedStringList> TZBListObject::GetListItems() {
  // Callers get a copy, front item first, so they can walk through it without the lock while other
  // threads go on changing the list.
  auto copy = std::make_shared<TInterfacedStringList>();
  std::lock_guard lock(FLock);
  for (const String& item : FItems) copy->Add(item);
  return copy;
}

TASKELO_DEFINE_META(TZBListObject, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"list");
  meta.Property(u"Name", &TZBListObject::StoredName, &TZBListObject::SetName);
  meta.Property(u"ListType", &TZBListObject::GetType, &TZBListObject::SetType).Default(Variant(std::int32_t{ltQueue}));
}

// --- TZBListList ---

void TZBListList::AddList(const IZBListPtr& list) {
  // Refused here so that FindListByName can call each entry without a null test.
  if (!list) throw EArgumentNilException(u"A list of lists cannot hold an empty item");
  std::lock_guard lock(FLock);
  FList.push_back(list);
}

int TZBListList::GetCount() {
  std::lock_guard lock(FLock);
  return static_cast<int>(FList.size());
}

IZBListPtr TZBListList::GetList(int index) {
  std::lock_guard lock(FLock);
  if (index < 0 || static_cast<std::size_t>(index) >= FList.size())
    throw EListError(Format(u"List index out of bounds (%d)", {index}));
  return FList[static_cast<std::size_t>(index)];
}

IZBListPtr TZBListList::FindListByName(const String& name) {
  std::lock_guard lock(FLock);
  // The first match in order of addition wins if two lists have the same name.
  for (const auto& list : FList)
    if (SameText(list->GetName(), name)) return list;
  return nullptr;
}

// --- TZBListDesignServices ---

IZBListListPtr TZBListDesignServices::GetLists(const String& typeNames) {
  // Handed back empty when the services or the objects are not available, so callers never get
  // null from here.
  auto lists = std::make_shared<TZBListList>();
  auto design = ZBProjectObjectDesignServices();
  if (!design) return lists;
  IProjectObjectListPtr objects = design->GetObjectList(cListObjectCategory);
  if (!objects) return lists;
  const TTypeNameFilter filter(typeNames);
  for (int i = 0; i < objects->Get_Count(); ++i)
    if (auto list = Supports<IZBList>(objects->ProjectObjects(i)); list && filter.Accepts(list->TypeName()))
      lists->AddList(list);
  return lists;
}

// --- TZBListTypeRegistry ---

void TZBListTypeRegistry::RegisterListType(const TMetaClass& cls) {
  // The type name is the class's own answer, asked of an instance.
  auto sample = Supports<IZBList>(cls.CreateInstance());
  if (!sample) throw EArgumentException(cls.ClassName() + u" is not a list class");
  // The sample is created and asked before the lock is taken, which keeps the list class's own
  // code out of the locked section.
  const String name = sample->TypeName();
  std::lock_guard lock(FLock);
  // A type name that is already known is ignored, so the first class registered under it stays and
  // repeated registration changes nothing.
  for (const auto& [n, c] : FTypes)
    if (SameText(n, name)) return;
  // Only the address of the class is kept, so the TMetaClass must live as long as this registry.
  FTypes.emplace_back(name, &cls);
}

void TZBListTypeRegistry::GetListTypes(TStringList& list) {
  list.Clear();
  std::lock_guard lock(FLock);
  for (const auto& [n, c] : FTypes) list.Add(n);
}

const TMetaClass* TZBListTypeRegistry::FindListType(const String& typeName) {
  std::lock_guard lock(FLock);
  for (const auto& [n, c] : FTypes)
    if (SameText(n, typeName)) return c;
  return nullptr;
}

IZBListDesignServicesPtr ZBListDesignServices() {
  // Gives null instead of failing when no such service is registered, so callers should test the
  // result.
  return TCoreIoC::IsRegistered<IZBListDesignServices>() ? TCoreIoC::Resolve<IZBListDesignServices>() : nullptr;
}

IZBListTypeRegistryPtr ZBListTypeRegistry() {
  return TCoreIoC::IsRegistered<IZBListTypeRegistry>() ? TCoreIoC::Resolve<IZBListTypeRegistry>() : nullptr;
}

// --- TListBaseAction ---

String TListBaseAction::TypeText() const { return TypeTextOf(FindList(*this, ListName)); }

String TListBaseAction::GetFormattedDescription() const {
  // With no list to be found, the type is unknown too, so only the plain action name is shown.
  if (!FindList(*this, ListName)) return GetActionName();
  return GetActionVerb() + u" " + TypeText() + u" [" + ListName + u"]";
}

bool TListBaseAction::Failed(const String& line, const std::exception& e) {
  // Logs what was being done first and the cause second. The result is always false, which lets a
  // handler report and fail in one return statement.
  SendMessage(line, Error);
  SendMessage(ExceptionMessage(e), Error);
  return false;
}

bool TListBaseAction::Execute() {
  // Worked out before the name is checked, because the error message needs it: a blank name finds
  // no list, so the text becomes "List name is not set".
  const String type = TypeText();
  if (ListName.empty()) {
    SendMessage(type + u" name is not set", Error);
    return false;
  }
  // Lives until Execute returns, so the acquisition covers the whole of DoListOperation and is
  // also released when that throws.
  TListAcquisition acquired(*this, ListName);
  IZBListPtr list = acquired.List();
  if (!list) {
    SendMessage(type + u" object not found: " + ListName, Error);
    return false;
  }
  try {
    // Many operations catch their own exceptions to give a more exact first line; whatever they
    // let through is reported below.
    return DoListOperation(*list);
  } catch (const std::exception& e) {
    return Failed(type + u" operation failed:", e);
  }
}

TASKELO_DEFINE_META(TListBaseAction, TZBAction) { meta.Property(u"ListName", &TListBaseAction::ListName); }

// --- Item actions ---

bool TZBListLogItemsAction::DoListOperation(IZBList& list) {
  try {
    String text;
    auto items = list.GetListItems();
    for (int i = 0; i < items->GetCount(); ++i) {
      // The separator goes between items only, so the text has no line break at the end.
      if (i > 0) text += u"\r\n";
      text += items->GetString(i);
    }
    SendMessage(text, Information);
    return true;
  } catch (const std::exception& e) {
    return Failed(TypeText() + u" operation failed", e);
  }
}

bool TZBListPushAction::DoListOperation(IZBList& list) {
  try {
    String text = Item;
    // ExpandVars off means the item is pushed exactly as entered; a failed expansion fails the
    // action before the list is touched.
    if (ExpandVars && !TryExpandExpression(u"Item to push", Item, text, false)) return false;
    // An expression that expands to nothing is not an error; the action succeeds without pushing.
    if (text.empty()) return true;
    if (AddMultipleItems) {
      TStringList lines;
      lines.SetText(text);
      list.Push(lines);
      SendMessage(u"Pushed: " + IntToStr(lines.Count()) + u" items", Information);
    } else {
      list.Push(text);
      SendMessage(u"Pushed: " + ShortForLog(text), Information);
    }
    return true;
  } catch (const std::exception& e) {
    return Failed(u"Push operation failed", e);
  }
}

bool TZBListPopAction::Deliver(const String& popped) {
  String item = popped;
  // The item has already left the list at this point, and a failed expansion does not put it back.
  if (ExpandVars && !TryExpandExpression(u"Popped value", popped, item, false)) return false;
  SendMessage(u"Item popped: " + item, Information);
  // Without a variable name the popped item is only logged.
  if (!SaveToVariable.empty()) SetVariable(SaveToVariable, Variant(item));
  return true;
}

bool TZBListPopAction::DoListOperation(IZBList& list) {
  try {
    // Zero means no waiting, so an empty list raises an exception and the action fails.
    return Deliver(list.Pop(0));
  } catch (const std::exception& e) {
    return Failed(u"Pop operation failed", e);
  }
}

bool TZBListPopAction::Execute() {
  IZBActionContextPtr context = GetActionContext();
  // Waiting is possible only in an asynchronous run. Elsewhere WaitTime has no effect and the base
  // class does a plain pop through DoListOperation.
  if (WaitTime == 0 || !context || !context->GetIsAsync()) return TListBaseAction::Execute();
  const String type = TypeText();
  if (ListName.empty()) {
    SendMessage(type + u" name is not set", Error);
    return false;
  }
  // The list is held only to find it: waiting on its own condition variable leaves it free for
  // the producers.
  IZBListPtr list;
  {
    TListAcquisition acquired(*this, ListName);
    list = acquired.List();
  }
  if (!list) {
    SendMessage(type + u" object not found: " + ListName, Error);
    return false;
  }
  String item;
  try {
    // Pop checks for a stop only when it wakes, so a stop has to wake it. The guard is kept in a
    // variable to live through the call below, and the lambda holds its own reference to the list.
    const auto wake = WakeOnStop([list] { list->WakeWaiters(); });
    item = list->Pop(WaitTime, [this] { return IsStopSignalled() || IsTerminated(); });
  } catch (const std::exception& e) {
    // A stop while waiting is a failure: no empty item is stored as if one had arrived.
    const String message = ExceptionMessage(e);
    SendMessage(u"Pop operation failed", Error);
    // "No items in the list. Timed out after 5 seconds." is replaced by the general timeout text,
    // while a stop keeps its own message.
    SendMessage(StartsStr(u"No items in the list. Timed out", message) ? String(u"Timeout occured while waiting on the list")
                                                                      : message,
                Error);
    return false;
  }
  // Kept apart from the wait above, so an error while expanding or storing the item is not
  // mistaken for a failed wait.
  try {
    return Deliver(item);
  } catch (const std::exception& e) {
    return Failed(u"Pop operation failed", e);
  }
}

bool TZBListPeekAction::DoListOperation(IZBList& list) {
  try {
    const String peeked = list.Peek();
    String item = peeked;
    // Expansion works on a copy, so the item in the list keeps its original text.
    if (ExpandVars && !TryExpandExpression(u"Peeked value", peeked, item, false)) return false;
    SendMessage(u"Item peeked: " + item, Information);
    if (!SaveToVariable.empty()) SetVariable(SaveToVariable, Variant(item));
    return true;
  } catch (const std::exception& e) {
    return Failed(u"Peek operation failed", e);
  }
}

bool TZBListGetCountAction::DoListOperation(IZBList& list) {
  try {
    const int count = list.GetCount();
    SendMessage(u"Items in " + TypeTextOf(FindList(*this, ListName)) + u": " + IntToStr(count), Information);
    // The count is stored as text, not as a number.
    if (!SaveToVariable.empty()) SetVariable(SaveToVariable, Variant(IntToStr(count)));
    return true;
  } catch (const std::exception& e) {
    return Failed(u"Get count operation failed", e);
  }
}

bool TZBListInsertAction::DoListOperation(IZBList& list) {
  // Starts as the raw text, which is what gets inserted when ExpandVars is off.
  String item = Item;
  if (ExpandVars && !TryExpandExpression(u"Item to insert", Item, item, false)) return false;
  String indexText;
  // The index is expanded whatever ExpandVars says, so it may come from a variable.
  if (!TryExpandExpression(u"Index to insert", Index, indexText, true)) return false;
  int index;
  if (!TryStrToInt(indexText, index)) {
    SendMessage(u"Invalid index: " + Index, Error);
    SendMessage(u"'" + MessageValue(indexText) + u"' is not a valid integer value", Error);
    return false;
  }
  // Tested after the index, so an invalid index fails the action even when there is nothing to
  // insert.
  if (item.empty()) return true;
  list.Insert(item, index);  // an index out of range fails through the base's line
  SendMessage(u"Added (at index " + IntToStr(index) + u"): " + item, Information);
  return true;
}

bool TZBListIsEmptyAction::DoListOperation(IZBList& list) {
  const String type = TypeText();
  try {
    const bool empty = list.IsEmpty();
    SendMessage(type + (empty ? u" is empty" : u" is not empty"), Information);
    // Stored before the condition is judged, so the variable is set even when the action then
    // fails.
    if (!SaveToVariable.empty()) SetVariable(SaveToVariable, Variant(empty));
    // With lfFailIfEmpty an empty list gives !empty, which is false, and the action fails;
    // lfFailIfNotEmpty is the reverse.
    switch (FailIfCondition) {
      case lfFailIfEmpty:
        return !empty;
      case lfFailIfNotEmpty:
        return empty;
      case lfDontFail:
        return true;
    }
    // Reached only if FailIfCondition holds a value outside the three cases, which is treated like
    // lfDontFail.
    return true;
  } catch (const std::exception& e) {
    return Failed(type + u" is Empty operation failed", e);
  }
}

bool TZBListClearAction::DoListOperation(IZBList& list) {
  const String type = TypeText();
  try {
    list.ClearList();
    SendMessage(type + u" cleared", Information);
    return true;
  } catch (const std::exception& e) {
    return Failed(u"Clear " + type + u" failed", e);
  }
}

String TZBListContainsAction::GetFormattedDescription() const {
  if (!FindList(*this, ListName)) return GetActionName();
  return TypeText() + u" " + GetActionVerb() + u" [" + ListName + u"]";
}

bool TZBListContainsAction::DoListOperation(IZBList& list) {
  const String type = TypeText();
  // Declared outside the try block so that the handler can name the value; it is still empty if
  // the expansion itself failed.
  String value;
  try {
    value = ExpandExpression(ContainsValue, true);
    bool found = false;
    auto items = list.GetListItems();
    // Works on a copy of the items and stops at the first match. Whole items are compared, so
    // looking for "ab" does not find "abc".
    for (int i = 0; !found && i < items->GetCount(); ++i) found = SameText(items->GetString(i), value);
    if (!SaveToVariable.empty()) SetVariable(SaveToVariable, Variant(found));
    const String contains = type + u" contains : " + value;
    const String notContains = type + u" does not contain : " + value;
    // The same finding is logged as an error or as information depending on the condition: if the
    // value is found, lcFailIfContains reports an error and fails, while lcFailIfNotContains
    // reports information and succeeds.
    switch (FailIfCondition) {
      case lcFailIfContains:
        SendMessage(found ? contains : notContains, found ? Error : Information);
        return !found;
      case lcFailIfNotContains:
        SendMessage(found ? contains : notContains, found ? Information : Error);
        return found;
      case lcDontFail:
        SendMessage(found ? contains : notContains, Information);
        return true;
    }
    return true;
  } catch (const std::exception& e) {
    return Failed(type + u" contains : " + value + u" failed", e);
  }
}

// --- Define ---

TZBListDefineAction::TZBListDefineAction() : FList(std::make_shared<TZBListObject>()) {}

TZBListDefineAction::~TZBListDefineAction() {
  // An exception leaving a destructor would end the program, so a failure to unregister is
  // swallowed.
  try {
    UnregisterList();
  } catch (...) {
  }
}

void TZBListDefineAction::RegisterList() {
  auto service = GetProjectObjectService();
  // A list without a name is not registered, because the item actions could not look it up.
  if (service && FList && !FListName.empty()) service->RegisterObject(FList);
}

void TZBListDefineAction::UnregisterList() {
  auto service = GetProjectObjectService();
  if (service && FList) service->UnRegisterObject(FList);
}

void TZBListDefineAction::SetListName(const String& value) {
  // A blank name is ignored and the present one is kept.
  if (value.empty()) return;
  auto service = GetProjectObjectService();
  // Without a service there is no registry to update, so the name is only noted. The same happens
  // when SameText finds no difference, which lets the spelling be adjusted without a search for
  // duplicates.
  if (!service || SameText(value, FListName)) {
    FListName = value;
    if (FList) FList->Set_Name(value);
    return;
  }
  // Taken out before the new name is tested, so the list's own entry is not in the registry during
  // the search, and put back only once the final name is set.
  UnregisterList();
  // The prefix is repeated until the name is free: if A and Copy_of_A are both taken, the list
  // becomes Copy_of_Copy_of_A.
  String name = value;
  while (service->IsDuplicateObject(name, cListObjectCategory)) name = u"Copy_of_" + name;
  FListName = name;
  if (FList) FList->Set_Name(name);
  RegisterList();
}

void TZBListDefineAction::GetChildren(const TSerializeChildProc& proc) {
  TZBAction::GetChildren(proc);
  if (auto s = Supports<ISerializable>(FList)) proc(s);
}

void TZBListDefineAction::AddChildObject(const ISerializablePtr& child) {
  if (auto list = Supports<IZBList>(child)) {
    // The list read from the file takes the place of the default one, in the project's registry
    // too: the item actions find the list by name there.
    if (list != FList) {
      UnregisterList();
      FList = list;
      // The action's name overrides the one the list brought along; only an action without a name
      // leaves it alone.
      if (!FListName.empty()) FList->Set_Name(FListName);
      RegisterList();
    }
    return;
  }
  TZBAction::AddChildObject(child);
}

void TZBListDefineAction::Loaded() {
  TZBAction::Loaded();
  // The list must carry the action's name before it is registered, as it is found by that name
  // later.
  if (FList) FList->Set_Name(FListName);
  RegisterList();
}

String TZBListDefineAction::GetFormattedDescription() const {
  if (FList) return (GetIsStack() ? u"Define stack [" : u"Define queue [") + FListName + u"]";
  return GetActionName() + u" [ " + FListName + u" ]";
}

bool TZBListDefineAction::Execute() {
  if (FListName.empty()) {
    SendMessage(u"List name is blank", Error);
    return false;
  }
  if (!FList) {
    SendMessage(u"List object is nil - have you set the list name?", Error);
    return false;
  }
  // SetListName accepts names with spaces, so they are rejected only here, when the action runs.
  if (FListName.find(u' ') != String::npos) {
    SendMessage(u"List names cannot contain spaces.", Error);
    return false;
  }
  // The list was registered when it was named or loaded. Running the action only empties it, so
  // items left from before are gone each time it is reached.
  FList->ClearList();
  SendMessage(TypeTextOf(FList) + u" [" + FListName + u"] defined", Information);
  return true;
}

// --- Iterator ---

void TStackQueueIteratorAction::Reset() {
  // Both values go back together: a count left from an earlier pass would hide that the next pass
  // had no iterations.
  FDone.store(false);
  FTaken.store(0);
}

String TStackQueueIteratorAction::GetFormattedDescription() const {
  IZBListPtr list = FindList(*this, ListName);
  if (!list) return GetActionName();
  return u"Iterate " + TypeTextOf(list) + u" [" + ListName + u"]";
}

bool TStackQueueIteratorAction::Execute() {
  if (ListName.empty()) {
    SendMessage(u"The Stack/Queue name hasn't been set.", Error);
    return false;
  }
  if (ZBVariable.empty() && !VariableNotCompulsory) {
    SendMessage(u"The Variable name hasn't been set.", Error);
    return false;
  }
  String item;
  {
    TListAcquisition acquired(*this, ListName);
    IZBListPtr list = acquired.List();
    if (!list) {
      // Ends the loop as well, so that the iterator does not run itself again for a list that is
      // not there.
      FDone.store(true);
      SendMessage(u"Stack/Queue not found: " + ListName, Error);
      return false;
    }
    // Tested first because Pop(0) raises an exception on an empty list, whereas here an empty list
    // is the normal end of the loop.
    if (list->IsEmpty()) {
      FDone.store(true);
      SendMessage(u"Stack/Queue is empty.", Information);
      // FTaken is zero only if this pass has not popped an item, so a list emptied by the loop
      // itself does not count as having no iterations.
      if (FailIfNoIterations && FTaken.load() == 0) {
        SendMessage(u"No iterations done and Fail if no Iterations is set.", Error);
        return false;
      }
      return true;
    }
    // Iterating uses the list up. Items that the child actions push in the meantime are picked up
    // by later rounds.
    item = list->Pop(0);
    FTaken.fetch_add(1);
  }
  if (ExpandVariables) item = ExpandExpression(item, false);
  // Done after the acquisition is released, so the list is not held while variables are expanded
  // and set.
  if (!ZBVariable.empty()) SetVariable(ZBVariable, Variant(item));
  return true;
}

void TStackQueueIteratorAction::GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) {
  // With two items Execute runs three times: two rounds pop an item and run the children, and the
  // third finds the list empty and sets FDone. In other combinations next is left as the caller
  // set it.
  if (state == nsAfterChildren && !FDone.load()) {
    next = naSelf;
  } else if (state == nsBeforeChildren && FDone.load()) {
    next = naDelegateToParent;
    // Cleared on the way out, so that an iterator inside an outer loop starts afresh when it is
    // reached again.
    Reset();
  }
}

// --- Metadata and registration ---

TASKELO_DEFINE_META(TZBListDefineAction, TZBAction) {
  meta.ClassAttr<ChildBlockAttribute>(u"list", u"the stack or queue it defines");
  meta.ClassAttr<SerializeAs>(u"action.stack-queue.define");
  meta.ClassAttr<ActionNameAttribute>(u"Stack/Queue define");
  meta.Property(u"ListName", &TZBListDefineAction::GetListName, &TZBListDefineAction::SetListName);
  // Neither flag is stored; the list written as a child block carries its own ListType.
  meta.Property(u"IsStack", &TZBListDefineAction::GetIsStack, &TZBListDefineAction::SetIsStack).Stored(false);
  meta.Property(u"IsQueue", &TZBListDefineAction::GetIsQueue, &TZBListDefineAction::SetIsQueue).Stored(false);
}

TASKELO_DEFINE_META(TZBListLogItemsAction, TListBaseAction) {
  meta.ClassAttr<SerializeAs>(u"action.stack-queue.logitems");
  meta.ClassAttr<ActionNameAttribute>(u"Stack/Queue Log Items");
}

TASKELO_DEFINE_META(TZBListPushAction, TListBaseAction) {
  meta.ClassAttr<SerializeAs>(u"action.stack-queue.push");
  meta.ClassAttr<ActionNameAttribute>(u"Stack/Queue Push Item");
  meta.Property(u"Item", &TZBListPushAction::Item).Attr<ItemsPerLineAttribute>(u"addmultipleitems is true");
  meta.Property(u"ExpandVars", &TZBListPushAction::ExpandVars).Default(true);
  meta.Property(u"AddMultipleItems", &TZBListPushAction::AddMultipleItems).Default(false);
}

TASKELO_DEFINE_META(TZBListPopAction, TListBaseAction) {
  meta.ClassAttr<SerializeAs>(u"action.stack-queue.pop");
  meta.ClassAttr<ActionNameAttribute>(u"Stack/Queue Pop");
  meta.Property(u"SaveToVariable", &TZBListPopAction::SaveToVariable).TypeName(u"TVariableName");
  meta.Property(u"ExpandVars", &TZBListPopAction::ExpandVars).Default(false);
  meta.Property(u"WaitTime", &TZBListPopAction::WaitTime).Default(0u);
}

TASKELO_DEFINE_META(TZBListPeekAction, TListBaseAction) {
  meta.ClassAttr<SerializeAs>(u"action.stack-queue.peek");
  meta.ClassAttr<ActionNameAttribute>(u"Stack/Queue Peek");
  meta.Property(u"SaveToVariable", &TZBListPeekAction::SaveToVariable).TypeName(u"TVariableName");
  meta.Property(u"ExpandVars", &TZBListPeekAction::ExpandVars).Default(false);
}

TASKELO_DEFINE_META(TZBListGetCountAction, TListBaseAction) {
  meta.ClassAttr<SerializeAs>(u"action.stack-queue.count");
  meta.ClassAttr<ActionNameAttribute>(u"Stack/Queue get Count");
  meta.Property(u"SaveToVariable", &TZBListGetCountAction::SaveToVariable).TypeName(u"TVariableName");
}

TASKELO_DEFINE_META(TZBListInsertAction, TListBaseAction) {
  meta.ClassAttr<SerializeAs>(u"action.stack-queue.insert");
  meta.ClassAttr<ActionNameAttribute>(u"Stack/Queue Insert item");
  meta.Property(u"Item", &TZBListInsertAction::Item);
  meta.Property(u"Index", &TZBListInsertAction::Index);
  meta.Property(u"ExpandVars", &TZBListInsertAction::ExpandVars).Default(false);
}

TASKELO_DEFINE_META(TZBListIsEmptyAction, TListBaseAction) {
  meta.ClassAttr<SerializeAs>(u"action.stack-queue.isempty");
  meta.ClassAttr<ActionNameAttribute>(u"Stack/Queue is Empty");
  meta.Property(u"SaveToVariable", &TZBListIsEmptyAction::SaveToVariable).TypeName(u"TVariableName");
  // Unless set otherwise, the action fails on an empty list, so using it only to fill a variable
  // calls for lfDontFail.
  meta.Property(u"FailIfCondition", &TZBListIsEmptyAction::FailIfCondition)
      .Default(Variant(std::int32_t{lfFailIfEmpty}));
}

TASKELO_DEFINE_META(TZBListClearAction, TListBaseAction) {
  meta.ClassAttr<SerializeAs>(u"action.stack-queue.clear");
  meta.ClassAttr<ActionNameAttribute>(u"Stack/Queue Clear");
}

TASKELO_DEFINE_META(TZBListContainsAction, TListBaseAction) {
  meta.ClassAttr<SerializeAs>(u"action.stack-queue.contains");
  meta.ClassAttr<ActionNameAttribute>(u"Stack/Queue Contains");
  meta.Property(u"SaveToVariable", &TZBListContainsAction::SaveToVariable).TypeName(u"TVariableName");
  meta.Property(u"ContainsValue", &TZBListContainsAction::ContainsValue);
  meta.Property(u"FailIfCondition", &TZBListContainsAction::FailIfCondition)
      .Default(Variant(std::int32_t{lcFailIfContains}));
}

TASKELO_DEFINE_META(TStackQueueIteratorAction, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"action.stack-queue.iterator");
  meta.ClassAttr<ActionNameAttribute>(u"Stack/Queue Iterator");
  meta.Property(u"ListName", &TStackQueueIteratorAction::ListName);
  meta.Property(u"ExpandVariables", &TStackQueueIteratorAction::ExpandVariables).Default(false);
  meta.Property(u"ZBVariable", &TStackQueueIteratorAction::ZBVariable).TypeName(u"TVariableName");
  meta.Property(u"VariableNotCompulsory", &TStackQueueIteratorAction::VariableNotCompulsory).Stored(false);
  meta.Property(u"FailIfNoIterations", &TStackQueueIteratorAction::FailIfNoIterations).Default(false);
}

namespace {

// Again after the service registry's singletons were released: the services come back with
// their built-in type.
void RegisterListServices() {
  if (!TCoreIoC::IsRegistered<IZBListTypeRegistry>())
    TCoreIoCRegister::RegisterType<IZBListTypeRegistry, TZBListTypeRegistry>(true);
  if (!TCoreIoC::IsRegistered<IZBListDesignServices>())
    TCoreIoCRegister::RegisterType<IZBListDesignServices, TZBListDesignServices>(true);
  // Run on every call, since a newly created registry starts without the built-in type; for one
  // that already has it, this does nothing.
  ZBListTypeRegistry()->RegisterListType(TZBListObject::MetaClass());
}

}  // namespace

void RegisterStackQueueActions() {
  RegisterListServices();
  // A static local is initialised once even with concurrent calls, so the classes and the callback
  // are registered a single time, while the services above are checked on each call.
  static const bool added = [] {
    TSerializationRegistry::RegisterClass<TZBListObject>();
    AddCoreActionRegistration(u"StackQueueActions", [] {
      TSerializationRegistry::RegisterClass<TZBListDefineAction>();
      TSerializationRegistry::RegisterClass<TZBListLogItemsAction>();
      TSerializationRegistry::RegisterClass<TZBListPushAction>();
      TSerializationRegistry::RegisterClass<TZBListPopAction>();
      TSerializationRegistry::RegisterClass<TZBListPeekAction>();
      TSerializationRegistry::RegisterClass<TZBListGetCountAction>();
      TSerializationRegistry::RegisterClass<TZBListInsertAction>();
      TSerializationRegistry::RegisterClass<TZBListIsEmptyAction>();
      TSerializationRegistry::RegisterClass<TZBListClearAction>();
      TSerializationRegistry::RegisterClass<TZBListContainsAction>();
      TSerializationRegistry::RegisterClass<TStackQueueIteratorAction>();
      // Projects that name the iterator's older class still load.
      TSerializationRegistry::RegisterClassAlias(TStackQueueIteratorAction::MetaClass(), u"TListIteratorAction");
      auto service = ActionService();
      const String category = u"Stacks & Queues";
      service->RegisterAction(category, &TZBListDefineAction::MetaClass(), u"QDEFINE");
      service->RegisterAction(category, &TZBListLogItemsAction::MetaClass(), u"QLOG");
      service->RegisterAction(category, &TZBListPushAction::MetaClass(), u"QPUSH");
      service->RegisterAction(category, &TZBListPopAction::MetaClass(), u"QPOP");
      service->RegisterAction(category, &TZBListPeekAction::MetaClass(), u"QPEEK");
      service->RegisterAction(category, &TZBListGetCountAction::MetaClass(), u"QCOUNT");
      service->RegisterAction(category, &TZBListInsertAction::MetaClass(), u"QINSERT");
      service->RegisterAction(category, &TZBListIsEmptyAction::MetaClass(), u"QISEMPTY");
      service->RegisterAction(category, &TZBListClearAction::MetaClass(), u"QCLEAR");
      service->RegisterAction(category, &TZBListContainsAction::MetaClass(), u"QPEEK");
      service->RegisterAction(category, &TStackQueueIteratorAction::MetaClass(), u"QITERATOR");
    });
    return true;
  }();
  (void)added;
}

}  // namespace taskelo
