/*
 * Collects property sets from project object lists and hands them out by name, by index or as
 * filtered lists, to C++ callers and to scripts through dispatch IDs. The per-project service
 * reads its own object list and, for lookups, the root project's after it; the design-time service
 * reads the objects of the project-object design service instead. Both return list objects filled
 * at the time of the call, so sets added to a project later do not appear in a list already handed
 * out.
 */
#include "core/project/property_set_list.h"

#include "core/base/format.h"
#include "core/foundation/services/ioc.h"
#include "core/base/string_list.h"
#include "core/project/project_object_dispatch.h"
#include "core/project/type_name_filter.h"

namespace taskelo {

namespace {

// True when typeNames (comma text) is empty or names the set's type, ignoring ASCII case.
void AppendSets(const IZBProjectObjectListPrvIntfPtr& list, std::vector<IPropertySetPtr>& out) {
  // Adds to out without clearing it, which lets CombinedList chain two sources. A null list adds
  // nothing, and an object must both carry the property-set category and support IPropertySet to
  // be taken.
  if (!list) return;
  for (const auto& obj : list->GetObjects())
    if (SameText(obj->Get_Category(), cPropertySetObjectCategory))
      if (auto set = Supports<IPropertySet>(obj)) out.push_back(set);
}

}  // namespace

// --- TZBPropertySetList ---

int TZBPropertySetList::Count() {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int>(FList.size());
}

IPropertySetPtr TZBPropertySetList::FindPropertySetByName(const String& name) {
  std::vector<IPropertySetPtr> items;
  {
    // The items are copied so that Get_Name runs without the lock. FLock is not recursive, and a
    // set that called back into this list from there would deadlock.
    std::lock_guard<std::mutex> guard(FLock);
    items = FList;
  }
  for (const auto& set : items)
    if (SameText(set->Get_Name(), name)) return set;
  return nullptr;
}

IPropertySetPtr TZBPropertySetList::PropertySets(int index) {
  std::lock_guard<std::mutex> guard(FLock);
  // With two sets only 0 and 1 are valid. Anything else raises, whereas the service's
  // GetPropertySetByIndex answers null.
  if (index < 0 || static_cast<std::size_t>(index) >= FList.size())
    throw EListError(Format(u"List index out of bounds (%d)", {index}));
  return FList[static_cast<std::size_t>(index)];
}

void TZBPropertySetList::Add(const IPropertySetPtr& set) {
  // Null is dropped here because FindPropertySetByName dereferences each item unchecked.
  // Duplicates are kept, and the search returns the first.
  if (!set) return;
  std::lock_guard<std::mutex> guard(FLock);
  FList.push_back(set);
}

int TZBPropertySetList::GetIDsOfNames(const String& name) {
  if (SameText(name, u"Count")) return 201;
  if (SameText(name, u"FindPropertySetByName")) return 202;
  if (SameText(name, u"PropertySets")) return 203;
  return DISPID_UNKNOWN;
}

// The IDs must match those in GetIDsOfNames. The flags are ignored, so reading a member and
// calling it do the same. A name that is not found gives a variant holding a null interface, not
// an error.
void TZBPropertySetList::Invoke(int dispID, TDispatchFlags, std::vector<Variant>& args, Variant& result) {
  switch (dispID) {
    case 201:
      result = Variant(static_cast<std::int32_t>(Count()));
      return;
    case 202:
      result = Variant(IInterfacePtr(FindPropertySetByName(DispatchArg(args, 0, u"FindPropertySetByName").AsString())));
      return;
    case 203:
      result = Variant(IInterfacePtr(PropertySets(DispatchArg(args, 0, u"PropertySets").AsInteger())));
      return;
    default:
      RaiseUnknownDispID(dispID);
  }
}

// --- TZBPropertySetServiceImpl ---

TZBPropertySetServiceImpl::TZBPropertySetServiceImpl(IZBProjectObjectListPrvIntfPtr objectList,
                                                     IZBProjectObjectOwnerPtr rootProject)
    : FProjObjList(std::move(objectList)), FRootProject(std::move(rootProject)) {
  // Tests the member, since the parameter has already been moved from. The other methods rely on
  // this check; only the root project may be null.
  if (!FProjObjList) throw EArgumentNilException(u"TZBPropertySetServiceImpl needs an object list");
}

// Own sets come first, which fixes the indexes: with two own sets and three in the root, the
// root's are 2 to 4. The list is rebuilt on each call, so an index holds only until either
// project's sets change.
std::vector<IPropertySetPtr> TZBPropertySetServiceImpl::CombinedList() {
  std::vector<IPropertySetPtr> result;
  AppendSets(FProjObjList, result);
  if (FRootProject) AppendSets(FRootProject->GetProjObjListPriv(), result);
  return result;
}

IPropertySetListPtr TZBPropertySetServiceImpl::GetPropertySetList(const String& typeNames) {
  auto list = std::make_shared<TZBPropertySetList>();
  std::vector<IPropertySetPtr> own;
  // Only the project's own sets are listed; the root project's are left out, unlike in the lookups
  // by name and index.
  AppendSets(FProjObjList, own);
  const TTypeNameFilter filter(typeNames);
  for (const auto& set : own)
    if (filter.Accepts(set->TypeName())) list->Add(set);
  return list;
}

IPropertySetPtr TZBPropertySetServiceImpl::GetPropertySetByName(const String& name) {
  // An own set hides a root set of the same name. The root is asked through its object service,
  // not its list, and a root without that service gives null.
  if (auto set = Supports<IPropertySet>(FProjObjList->GetObjectByName(name, cPropertySetObjectCategory))) return set;
  if (!FRootProject) return nullptr;
  auto rootService = FRootProject->GetProjectObjectService();
  return rootService ? Supports<IPropertySet>(rootService->GetRegisteredObject(name, cPropertySetObjectCategory))
                     : nullptr;
}

int TZBPropertySetServiceImpl::GetPropertySetIndex(const String& name) {
  const auto sets = CombinedList();
  // The first match wins, so for a name present in both projects this is the own set's index. The
  // hidden root set can still be reached by its own index.
  for (std::size_t i = 0; i < sets.size(); ++i)
    if (SameText(sets[i]->Get_Name(), name)) return static_cast<int>(i);
  return -1;
}

IPropertySetPtr TZBPropertySetServiceImpl::GetPropertySetByIndex(int index) {
  const auto sets = CombinedList();
  if (index < 0 || static_cast<std::size_t>(index) >= sets.size()) return nullptr;
  return sets[static_cast<std::size_t>(index)];
}

int TZBPropertySetServiceImpl::GetIDsOfNames(const String& name) {
  if (SameText(name, u"GetPropertySetList")) return 101;
  if (SameText(name, u"GetPropertySetByName")) return 102;
  if (SameText(name, u"GetPropertySetIndex")) return 103;
  if (SameText(name, u"GetPropertySetByIndex")) return 104;
  return DISPID_UNKNOWN;
}

void TZBPropertySetServiceImpl::Invoke(int dispID, TDispatchFlags, std::vector<Variant>& args, Variant& result) {
  switch (dispID) {
    case 101:
      // The type names are optional for scripts.
      result = Variant(IInterfacePtr(GetPropertySetList(args.empty() ? String() : args[0].AsString())));
      return;
    case 102:
      result = Variant(IInterfacePtr(GetPropertySetByName(DispatchArg(args, 0, u"GetPropertySetByName").AsString())));
      return;
    case 103:
      result = Variant(static_cast<std::int32_t>(GetPropertySetIndex(DispatchArg(args, 0, u"GetPropertySetIndex").AsString())));
      return;
    case 104:
      result = Variant(IInterfacePtr(GetPropertySetByIndex(DispatchArg(args, 0, u"GetPropertySetByIndex").AsInteger())));
      return;
    default:
      RaiseUnknownDispID(dispID);
  }
}

// --- TPropertySetDesignService ---

IPropertySetListPtr TPropertySetDesignService::GetPropertySetList(const String& typeNames) {
  // A registered list implementation is preferred; the built-in class is the fallback when the
  // container has none.
  IPropertySetListPtr result = TCoreIoC::IsRegistered<IPropertySetList>() ? TCoreIoC::Resolve<IPropertySetList>()
                                                                          : std::make_shared<TZBPropertySetList>();
  // Filling goes through this second interface because IPropertySetList offers no way to add. A
  // list without it is returned as it is.
  auto adder = Supports<IZBPropertySetListPrivate>(result);
  auto design = ZBProjectObjectDesignServices();
  // A missing design service or object list ends in the unfilled list, so callers do not get null
  // for it.
  if (!design || !adder) return result;
  auto objects = design->GetObjectList(cPropertySetObjectCategory);
  if (!objects) return result;
  const TTypeNameFilter filter(typeNames);
  const int count = objects->Get_Count();
  for (int i = 0; i < count; ++i)
    if (auto set = Supports<IPropertySet>(objects->ProjectObjects(i)); set && filter.Accepts(set->TypeName()))
      adder->Add(set);
  return result;
}

int TPropertySetDesignService::GetIDsOfNames(const String& name) {
  return SameText(name, u"GetPropertySetList") ? 200 : DISPID_UNKNOWN;
}

void TPropertySetDesignService::Invoke(int dispID, TDispatchFlags, std::vector<Variant>& args, Variant& result) {
  // There is no return after this call, so the method counts on RaiseUnknownDispID not coming
  // back.
  if (dispID != 200) RaiseUnknownDispID(dispID);
  result = Variant(IInterfacePtr(GetPropertySetList(args.empty() ? String() : args[0].AsString())));
}

void RegisterPropertySetDesignTypes() {
  // An earlier registration is left in place, so calling this again changes nothing.
  if (!TCoreIoC::IsRegistered<IPropertySetDesignService>())
    TCoreIoCRegister::RegisterType<IPropertySetDesignService, TPropertySetDesignService>(true);
}

void RegisterPropertySetListTypes() {
  // The type must not be registered as a singleton: the design service adds to whatever list it
  // resolves, and a shared one would still hold the sets of earlier requests.
  if (!TCoreIoC::IsRegistered<IPropertySetList>())
    TCoreIoCRegister::RegisterType<IPropertySetList, TZBPropertySetList>(false);
}

}  // namespace taskelo
