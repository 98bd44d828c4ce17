/*
 * Keeps the registry of action types. A registered type is one shared record, reachable through
 * its category, its lower-cased name and its type key, and these tables change under one shared
 * mutex. Registration checks for a duplicate, builds the record without the lock, stores it under
 * the exclusive lock, and tells the listeners after releasing it, so that they can call back into
 * the service. Types refer to icons by index into a shared image list, and a global epoch that
 * moves with each change lets threads cache those indices. The free functions at the end reach the
 * service through the IoC container and run the queued core registrations.
 */
#include "core/actions/action_service.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "core/actions/action.h"
#include "core/base/scope_exit.h"
#include "core/foundation/metadata/class_info.h"
#include "core/foundation/services/core_constants.h"
#include "core/foundation/services/ioc.h"
#include "core/serialization/serialization_registry.h"

namespace taskelo {

namespace {

constexpr int kIconSize = 16;

// Gives 16 x 16 = 256 zero pixels. A fixed image that fails to load still fills its slot this way,
// so the indices after it do not shift.
TActionBitmap BlankIcon() {
  TActionBitmap b;
  b.Width = kIconSize;
  b.Height = kIconSize;
  b.Pixels.assign(kIconSize * kIconSize, 0u);
  return b;
}

std::mutex g_icon_loader_lock;
TCoreActionService::TIconLoader g_icon_loader;  // guarded by g_icon_loader_lock

// Hands out a copy, so the loader itself runs with the lock released and can be replaced
// meanwhile.
TCoreActionService::TIconLoader IconLoader() {
  std::lock_guard<std::mutex> g(g_icon_loader_lock);
  return g_icon_loader;
}

using TTypePtr = std::shared_ptr<TZBActionTypeData>;

struct TCategory {
  String name;                  // the spelling of the registration that created it
  std::vector<TTypePtr> types;  // registration order
};
using TCategoryPtr = std::shared_ptr<TCategory>;

// The views keep the type record alive, so a view outliving an unregistration stays valid.
class TBuildActionTestInfo : public TInterfacedObject, public virtual IBuildActionInfo {
 public:
  explicit TBuildActionTestInfo(TZBActionTypeDataPtr info) : FInfo(std::move(info)) {}
  TZBActionClass GetActionClass() const override { return FInfo->ActionClass; }
  // A custom action can be registered without a class, so the class name may be empty while the
  // other fields are filled.
  String GetClassName() const override { return FInfo->ActionClass ? FInfo->ActionClass->ClassName() : String(); }
  String GetName() const override { return FInfo->Name; }
  String GetCategory() const override { return FInfo->Category; }
  String GetActionTypeID() const override { return FInfo->TypeID; }
  int GetImageIndex() const override { return FInfo->ImageIndex; }
  String GetPackage() const override { return FInfo->Package; }
  String GetKeywords() const override { return FInfo->Keywords; }

 private:
  TZBActionTypeDataPtr FInfo;
};

class TBuildActionTestCategory : public TInterfacedObject, public virtual IBuildActionCategory {
 public:
  TBuildActionTestCategory(String name, std::vector<IBuildActionInfoPtr> actions)
      : FName(std::move(name)), FActions(std::move(actions)) {}
  String GetName() const override { return FName; }
  std::vector<IBuildActionInfoPtr> GetActions() const override { return FActions; }

 private:
  String FName;
  std::vector<IBuildActionInfoPtr> FActions;
};

}  // namespace

// Images are appended or replaced but not removed, so an index already given to a type keeps
// pointing at the same slot.
int TActionImageList::Add(const TActionBitmap& bitmap) {
  FImages.push_back(bitmap);
  return Count() - 1;
}

void TActionImageList::Replace(int index, const TActionBitmap& bitmap) {
  if (index >= 0 && index < Count()) FImages[static_cast<std::size_t>(index)] = bitmap;
}

struct TCoreActionService::TData {
  mutable std::shared_mutex lock;
  // All guarded by lock.
  std::vector<IActionRegistrationNotifierPtr> listeners;
  std::vector<TCategoryPtr> categories;  // ascending code-unit order of the names
  std::unordered_map<String, TCategoryPtr> categoryMap;
  // Keyed by lower-cased display name. A later type with the same name takes over the entry, while
  // both types stay in typeMap and in their categories.
  std::unordered_map<String, TTypePtr> nameMap;
  // Keyed case-blind (keys are stored lower-cased too): a look-up by a class name builds no key.
  std::unordered_map<String, TTypePtr, TextHash, TextEqual> typeMap;
  std::map<TZBActionClass, std::vector<TPropertyPageClass>> propertyPages;
  TActionImageList images;
  // Index of the image left by the last removed type that had one, or -1. A single slot is
  // remembered, so a second removal overwrites the first.
  int freeIconSlot = -1;
  String currentPackage = u"Core";

  // The caller must hold the lock exclusively, since this may change both containers. The map key
  // ignores case, so "Files" and "FILES" share one category under the first spelling. The list is
  // ordered by the spelling itself: "Files" goes between "Build" and "Zip", but "build" comes
  // after "Zip".
  TCategoryPtr FindOrCreateCategory(const String& name) {
    String key = LowerCase(name);
    auto it = categoryMap.find(key);
    if (it != categoryMap.end()) return it->second;
    auto category = std::make_shared<TCategory>();
    category->name = name;
    categoryMap[key] = category;
    auto pos = std::find_if(categories.begin(), categories.end(),
                            [&](const TCategoryPtr& c) { return c->name >= name; });
    categories.insert(pos, category);
    return category;
  }

  // Must yield the key the type was stored under: the custom ID where there is one, otherwise the
  // class name. UnregisterAction relies on this to find the typeMap entry again.
  static String TypeKey(const TZBActionTypeData& t) {
    return LowerCase(t.TypeID.empty() ? (t.ActionClass ? t.ActionClass->ClassName() : String()) : t.TypeID);
  }

  // Returns a copy so that listeners are called with the lock released. The mutex is not
  // recursive, and a listener that queried the service under it could deadlock.
  std::vector<IActionRegistrationNotifierPtr> Listeners() const {
    std::shared_lock<std::shared_mutex> g(lock);
    return listeners;
  }
};

namespace {

// Moves on whenever the answer to "which image has this class" may change: a registry made or
// dropped, a type registered or removed.
std::atomic<std::uint64_t> g_type_layout_epoch{1};

void NoteTypeLayoutChanged() noexcept { g_type_layout_epoch.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace

TCoreActionService::TCoreActionService() : FData(std::make_unique<TData>()) {
  // Answers cached from an earlier registry must not be taken as answers of this one.
  NoteTypeLayoutChanged();
  // The fixed images take indices 0 to 14; without an icon loader they are blank.
  TIconLoader loader = IconLoader();
  const TTypeInfo& fixed = TypeInfoOf<TZBImageType>();
  // A name's position is its image index: BUILD is 0, WARNING is 11, ExecuteCondition is 14.
  // Inserting or reordering names would shift the indices of those that follow.
  static const char16_t* const kResources[] = {
      u"BUILD",        u"ACTIONLIST",         u"STATUSRUNNING",   u"STATUSCOMPLETE",   u"STATUSERROR",
      u"STATUSERRORIGNORED", u"STATUSSKIPPED", u"TEXTNODE",       u"BREAKPOINT",       u"DISABLEDBREAKPOINT",
      u"CURRENTBREAKPOINT", u"WARNING",       u"ProgramOutput",   u"OtherMessages",    u"ExecuteCondition"};
  (void)fixed;
  for (const char16_t* name : kResources) {
    TActionBitmap bitmap;
    bool loaded = false;
    if (loader) {
      try {
        // A loader that raises counts as one that found nothing, so a bad resource cannot stop the
        // service from being created.
        loaded = loader(name, bitmap);
      } catch (...) {
        loaded = false;
      }
    }
    // Exactly one image is added per name, whatever the loader did; one narrower than 16 pixels
    // gives way to the blank.
    if (!loaded || bitmap.Width < kIconSize) bitmap = BlankIcon();
    FData->images.Add(bitmap);
  }
}

TCoreActionService::~TCoreActionService() { NoteTypeLayoutChanged(); }

// Affects later loads only. The fixed images are read in the constructor, so a loader meant to
// supply them has to be set before the service is created.
void TCoreActionService::SetIconLoader(TIconLoader loader) {
  std::lock_guard<std::mutex> g(g_icon_loader_lock);
  g_icon_loader = std::move(loader);
}

namespace {

// Tells every listener; EndUpdate runs also when a listener raises, and the error then goes to
// the caller (later listeners are not told).
template <typename F>
void NotifyEach(const std::vector<IActionRegistrationNotifierPtr>& listeners, F&& f) {
  for (const auto& l : listeners) {
    // Called before the guard exists: if BeginUpdate itself raises, EndUpdate is not called for
    // that listener.
    l->BeginUpdate();
    const auto end = Finally([&] { l->EndUpdate(); });
    f(*l);
  }
}

}  // namespace

void TCoreActionService::RegisterAction(const String& category, TZBActionClass actionClass,
                                        const String& iconResourceName) {
  if (!actionClass) return;
  String classKey = LowerCase(actionClass->ClassName());
  {
    std::shared_lock<std::shared_mutex> g(FData->lock);
    // An early way out under the shared lock, which spares a repeated registration the work of
    // building a record and loading an icon.
    if (FData->typeMap.count(classKey)) return;
  }
  // Read before the exclusive lock is taken, because GetCurrentPackage locks the same
  // non-recursive mutex.
  String package = GetCurrentPackage();
  // The empty string is the type ID: a built-in type has none and is keyed by its class name.
  auto type = std::make_shared<TZBActionTypeData>(actionClass, ActionClassName(*actionClass), category, package,
                                                  String(), ActionClassKeywords(*actionClass));
  // Built-in types carry an icon only inside the interactive editor.
  TActionBitmap bitmap;
  bool haveIcon = false;
  if (_ISIDE() && !iconResourceName.empty())
    if (TIconLoader loader = IconLoader()) {
      try {
        // The icon must be exactly 16 by 16. Otherwise the type is still registered, only without
        // an image.
        haveIcon = loader(iconResourceName, bitmap) && bitmap.Width == kIconSize && bitmap.Height == kIconSize;
      } catch (...) {
        haveIcon = false;
      }
    }
  {
    std::unique_lock<std::shared_mutex> g(FData->lock);
    // Checked again because another thread may have registered the class between the two locks.
    // Without this the type would appear twice in its category.
    if (FData->typeMap.count(classKey)) return;
    if (haveIcon) type->ImageIndex = FData->images.Add(bitmap);
    FData->FindOrCreateCategory(category)->types.push_back(type);
    FData->nameMap[LowerCase(type->Name)] = type;
    FData->typeMap[classKey] = type;
    NoteTypeLayoutChanged();
  }
  NotifyEach(FData->Listeners(), [&](IActionRegistrationNotifier& l) { l.ActionRegistered(*type); });
  TSerializationRegistry::RegisterClass(*actionClass);
}

TZBActionClass TCoreActionService::GetActionClassByName(const String& name) const {
  std::shared_lock<std::shared_mutex> g(FData->lock);
  auto it = FData->nameMap.find(LowerCase(name));
  return it == FData->nameMap.end() ? nullptr : it->second->ActionClass;
}

// Pages are added to those already there, so calling this twice with the same pages lists them
// twice.
void TCoreActionService::RegisterPropertyPages(TZBActionClass actionClass,
                                               const std::vector<TPropertyPageClass>& pages) {
  std::unique_lock<std::shared_mutex> g(FData->lock);
  auto& container = FData->propertyPages[actionClass];
  container.insert(container.end(), pages.begin(), pages.end());
}

void TCoreActionService::RegisterPropertyEditor(const TTypeInfo* propertyType, TZBActionClass actionClass,
                                                const String& propertyName, TPropertyEditorFactory editor) {
  // The namespace qualifier picks the free function; the bare name would resolve to this member.
  taskelo::RegisterPropertyEditor(propertyType, actionClass, propertyName, std::move(editor));
}

// Builds a snapshot: later registrations do not show up in a list already returned. Categories
// come in name order, and the types within each in registration order.
void TCoreActionService::GetCategories(std::vector<IBuildActionCategoryPtr>& list) const {
  list.clear();
  std::shared_lock<std::shared_mutex> g(FData->lock);
  for (const auto& c : FData->categories) {
    std::vector<IBuildActionInfoPtr> infos;
    for (const auto& t : c->types) infos.push_back(std::make_shared<TBuildActionTestInfo>(t));
    list.push_back(std::make_shared<TBuildActionTestCategory>(c->name, std::move(infos)));
  }
}

// The service keeps no count or state for bulk mode, so the caller must pair this with
// EndBulkRegistration, also when a registration in between raises.
void TCoreActionService::BeginBulkRegistration() {
  for (const auto& l : FData->Listeners()) l->BeginBulkRegistration();
}

void TCoreActionService::EndBulkRegistration() {
  for (const auto& l : FData->Listeners()) l->EndBulkRegistration();
}

void TCoreActionService::RegisterCustomAction(const TCustomActionRegoRec& rec) {
  String typeKey = LowerCase(rec.CustomActionID);
  {
    std::shared_lock<std::shared_mutex> g(FData->lock);
    if (FData->typeMap.count(typeKey)) return;
  }
  // Tested after the duplicate check, so registering a known ID again returns quietly even without
  // a serialize name.
  if (rec.SerializeAs.empty()) throw Exception(u"Action [" + rec.Name + u"] had no serialize as value");
  auto type = std::make_shared<TZBActionTypeData>(rec.ActionClass, rec.Name, rec.Category, rec.Package,
                                                  rec.CustomActionID, rec.SearchKeyWords);
  {
    std::unique_lock<std::shared_mutex> g(FData->lock);
    if (FData->typeMap.count(typeKey)) return;
    FData->FindOrCreateCategory(rec.Category)->types.push_back(type);
    if (rec.Bitmap) {
      // Reuses the image slot of a removed type. If the type with image 17 was unregistered, the
      // next custom type with a 16 by 16 bitmap overwrites image 17 and the list does not grow.
      int index = FData->freeIconSlot;
      FData->freeIconSlot = -1;
      if (rec.Bitmap->Width == kIconSize && rec.Bitmap->Height == kIconSize) {
        if (index != -1 && FData->images.Count() > index) {
          FData->images.Replace(index, *rec.Bitmap);
          type->ImageIndex = index;
        } else {
          type->ImageIndex = FData->images.Add(*rec.Bitmap);
        }
      }
    }
    FData->nameMap[LowerCase(rec.Name)] = type;
    FData->typeMap[typeKey] = type;
    NoteTypeLayoutChanged();
  }
  NotifyEach(FData->Listeners(), [&](IActionRegistrationNotifier& l) { l.ActionRegistered(*type); });
  // A type without a class has nothing to serialize and lives in this registry alone.
  if (rec.ActionClass) TSerializationRegistry::RegisterClass(*rec.ActionClass, rec.SerializeAs);
}

void TCoreActionService::UnregisterAction(const String& name, const String& category, const String& typeID) {
  (void)category;  // the type's own category is used: a wrong name must not create one
  // Listeners are told before the removal, so they can still look the type up. They are also told
  // when the ID turns out to be unknown. The exclusive lock is taken only afterwards, as they may
  // call the service.
  NotifyEach(FData->Listeners(), [&](IActionRegistrationNotifier& l) { l.ActionUnregistered(typeID); });
  std::unique_lock<std::shared_mutex> g(FData->lock);
  TTypePtr found;
  // A type ID, when given, decides alone and the name is ignored. For built-in types the class
  // name serves as the ID.
  if (!typeID.empty()) {
    auto it = FData->typeMap.find(StringView(typeID));
    if (it != FData->typeMap.end()) found = it->second;
  } else {
    auto it = FData->nameMap.find(LowerCase(name));
    if (it != FData->nameMap.end()) found = it->second;
  }
  if (!found) return;
  // Removed from both maps, so no lookup by either key reaches a removed type.
  auto byType = FData->typeMap.find(TData::TypeKey(*found));
  if (byType != FData->typeMap.end() && byType->second == found) FData->typeMap.erase(byType);
  NoteTypeLayoutChanged();
  auto byName = FData->nameMap.find(LowerCase(found->Name));
  // Compares the record, not just the key: if types A and B share a name and B came later, the
  // entry belongs to B, and removing A must leave it in place.
  if (byName != FData->nameMap.end() && byName->second == found) FData->nameMap.erase(byName);
  auto cat = FData->categoryMap.find(LowerCase(found->Category));
  if (cat != FData->categoryMap.end()) {
    auto& types = cat->second->types;
    auto it = std::find(types.begin(), types.end(), found);
    // The category itself stays when its last type goes, so GetCategories can return one with no
    // actions.
    if (it != types.end()) types.erase(it);
  }
  if (found->ImageIndex >= 0) FData->freeIconSlot = found->ImageIndex;
}

void TCoreActionService::AddRegistrationListener(const IActionRegistrationNotifierPtr& listener, bool replay) {
  if (!listener) return;
  std::vector<TTypePtr> all;
  {
    std::unique_lock<std::shared_mutex> g(FData->lock);
    // Joining the list and copying the known types happen under one exclusive lock, so no type is
    // missed: it is either in the copy or registered later, when the listener is already on the
    // list.
    FData->listeners.push_back(listener);
    if (replay)
      for (const auto& c : FData->categories) all.insert(all.end(), c->types.begin(), c->types.end());
  }
  if (!replay) return;
  // The replay works on the copy with the lock released, and is bracketed like any other
  // notification.
  listener->BeginUpdate();
  const auto end = Finally([&] { listener->EndUpdate(); });
  for (const auto& t : all) listener->ActionRegistered(*t);
}

// A notification already under way works on its own copy of the list, so it may still reach the
// listener after this returns.
bool TCoreActionService::RemoveRegistrationListener(const IActionRegistrationNotifierPtr& listener) {
  std::unique_lock<std::shared_mutex> g(FData->lock);
  auto it = std::find(FData->listeners.begin(), FData->listeners.end(), listener);
  if (it == FData->listeners.end()) return false;
  FData->listeners.erase(it);
  return true;
}

// Looks up this exact class; pages registered for a base class are not found. When there are none,
// the list comes back empty with false.
bool TCoreActionService::GetPropertyPages(TZBActionClass actionClass, std::vector<TPropertyPageClass>& pages) const {
  pages.clear();
  std::shared_lock<std::shared_mutex> g(FData->lock);
  auto it = FData->propertyPages.find(actionClass);
  if (it == FData->propertyPages.end()) return false;
  pages = it->second;
  return true;
}

String TCoreActionService::GetActionPackageOfName(const String& name) const {
  std::shared_lock<std::shared_mutex> g(FData->lock);
  auto it = FData->nameMap.find(LowerCase(name));
  return it == FData->nameMap.end() ? String() : it->second->Package;
}

String TCoreActionService::GetActionPackageOfType(const String& typeKey) const {
  std::shared_lock<std::shared_mutex> g(FData->lock);
  auto it = FData->typeMap.find(StringView(typeKey));
  return it == FData->typeMap.end() ? String() : it->second->Package;
}

String TCoreActionService::GetCurrentPackage() const {
  std::shared_lock<std::shared_mutex> g(FData->lock);
  return FData->currentPackage;
}

void TCoreActionService::SetCurrentPackage(const String& value) {
  std::unique_lock<std::shared_mutex> g(FData->lock);
  FData->currentPackage = value;
}

String TCoreActionService::GetActionNameOfType(const String& typeKey) const {
  std::shared_lock<std::shared_mutex> g(FData->lock);
  auto it = FData->typeMap.find(StringView(typeKey));
  return it == FData->typeMap.end() ? String() : it->second->Name;
}

int TCoreActionService::GetImageIndexOfType(const String& typeKey) const {
  std::shared_lock<std::shared_mutex> g(FData->lock);
  auto it = FData->typeMap.find(StringView(typeKey));
  return it == FData->typeMap.end() ? -1 : it->second->ImageIndex;
}

int TCoreActionService::GetImageIndexOfClass(TZBActionClass actionClass) const {
  // Looks up by class name. A type registered under a custom ID is therefore found only if that ID
  // equals the class name, letter case aside.
  return actionClass ? GetImageIndexOfType(actionClass->ClassName()) : -1;
}

int TCoreActionService::GetImageIndexOfKey(const String& key) const { return GetImageIndexOfType(key); }

void TCoreActionService::SetActionImageIndex(const IZBActionPtr& action) const {
  if (!action) return;
  // Uses the class of the implementing object. If it is null, the action gets -1.
  const TMetaClass* cls = FindMetaClassOf(action->GetObjectImplmentation());
  action->SetimageIndex(GetImageIndexOfClass(cls));
}

const TActionImageList& TCoreActionService::GetImageList() const { return FData->images; }

// --- Accessors ---

ICoreActionServicePtr ActionService() { return TCoreIoC::Resolve<ICoreActionService>(); }

IActionServiceInternalPtr ActionServiceInternal() {
  if (!TCoreIoC::IsRegistered<ICoreActionService>()) return nullptr;
  auto internal = Supports<IActionServiceInternal>(ActionService());
  TASKELO_ASSERT(internal != nullptr, u"The action service does not offer IActionServiceInternal");
  return internal;
}

// Null covers two cases, no registered service and a service without this interface;
// ActionServiceInternal asserts on the second.
ICoreActionImageManagerPtr ActionImageManager() {
  if (!TCoreIoC::IsRegistered<ICoreActionService>()) return nullptr;
  return Supports<ICoreActionImageManager>(ActionService());
}

std::uint64_t ActionTypeLayoutEpoch() noexcept { return g_type_layout_epoch.load(std::memory_order_acquire); }

int ActionImageIndexOfClass(TZBActionClass actionClass) {
  // One remembered answer per thread, so repeated calls for the same class need neither the
  // container nor the registry lock. If the answer was kept at epoch 5 and a registration moves it
  // to 6, the next call looks up again.
  thread_local TClassAnswer<int> last;
  // Read before the look-up: a change during it leaves an answer that is already stale.
  const std::uint64_t epoch = ActionTypeLayoutEpoch();
  if (const int* kept = last.Find(actionClass, epoch)) return *kept;
  auto images = ActionImageManager();
  // Without a registry there is nothing to remember: one may be registered next.
  if (!images) return -1;
  const int index = images->GetImageIndexOfClass(actionClass);
  last.Keep(actionClass, epoch, index);
  return index;
}

ICoreCustomActionRegisterPtr CustomActionRegister() {
  auto reg = Supports<ICoreCustomActionRegister>(ActionService());
  TASKELO_ASSERT(reg != nullptr, u"The action service does not offer ICoreCustomActionRegister");
  return reg;
}

void RegisterActionServiceTypes() {
  // A service registered earlier is kept. RegisterActionClasses, in contrast, runs at each call
  // and comes second.
  if (!TCoreIoC::IsRegistered<ICoreActionService>())
    TCoreIoCRegister::RegisterType<ICoreActionService, TCoreActionService>(true);
  RegisterActionClasses();
}

void ShutdownActionService() {
  if (TCoreIoC::IsRegistered<ICoreActionService>()) TCoreIoC::ReleaseSingleton<ICoreActionService>();
}

namespace {
std::mutex g_core_actions_lock;
bool g_core_actions_registered = false;                            // guarded by g_core_actions_lock
std::vector<std::pair<String, std::function<void()>>> g_registrations;  // guarded by g_core_actions_lock
}  // namespace

void AddCoreActionRegistration(const String& name, std::function<void()> proc) {
  std::lock_guard<std::mutex> g(g_core_actions_lock);
  // The first procedure under a name wins; names are compared exactly, letter case included. Add
  // procedures before RegisterCoreActions has completed, since it returns at once after that.
  for (const auto& r : g_registrations)
    if (r.first == name) return;
  g_registrations.emplace_back(name, std::move(proc));
}

void RegisterCoreActions() {
  std::vector<std::pair<String, std::function<void()>>> todo;
  {
    std::lock_guard<std::mutex> g(g_core_actions_lock);
    if (g_core_actions_registered) return;
    // Copied so that the procedures run without the lock and may themselves call
    // AddCoreActionRegistration. What they add is not part of this pass.
    todo = g_registrations;
  }
  for (const auto& r : todo) r.second();
  std::lock_guard<std::mutex> g(g_core_actions_lock);
  // Set only after every procedure has returned. If one raises, the flag stays false and the next
  // call runs the list from the start; types already registered are then skipped by the duplicate
  // checks.
  g_core_actions_registered = true;
}

}  // namespace taskelo
