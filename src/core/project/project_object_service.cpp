/*
 * Routes project-object calls to an object list and, when a lookup or acquire finds nothing there,
 * to the service of an optional root project, which may pass it on to a root of its own. Script
 * calls arrive by name, get a number from GetIDsOfNames and reach the same methods through Invoke,
 * so those two have to agree. A second service answers queries about whichever project is
 * currently set, copying that pointer under a lock before it is used. A service of that second
 * kind can be shared by the whole process through a pair of locked accessor functions.
 */
#include "core/project/project_object_service.h"

#include <utility>

#include "core/base/exceptions.h"
#include "core/project/project_object_dispatch.h"
#include "core/project/project_object_list.h"

namespace taskelo {

namespace {

// GetIDsOfNames adds a name's index in its table to the first value, so these have to stay
// consecutive and in the table's order: IsDuplicateObject is index 3, giving 201 + 3 = 204.
enum : int {
  cDispRegisterObject = 201,
  cDispUnRegisterObject,
  cDispGetRegisteredObject,
  cDispIsDuplicateObject,
  cDispAquireProjectObject,
  cDispReleaseObject,
};

// Numbered apart from the block above: 201 is GetRegisteredObject here but RegisterObject there,
// so an ID has a meaning only for the service that issued it.
enum : int { cDispDesignGetObjectList = 200, cDispDesignGetRegisteredObject = 201 };

std::mutex g_designLock;
IProjectObjectDesignServicePtr g_designServices;  // guarded by g_designLock; dropped when the library unloads

}  // namespace

// The pointer is copied under the lock, so the caller's service stays alive if another thread
// installs a different one right after. Null while none is set.
IProjectObjectDesignServicePtr ZBProjectObjectDesignServices() {
  std::lock_guard<std::mutex> guard(g_designLock);
  return g_designServices;
}

void SetZBProjectObjectDesignServices(const IProjectObjectDesignServicePtr& service) {
  IProjectObjectDesignServicePtr old;  // released outside the lock
  // Has to stay below old: locals are destroyed in reverse order, so the lock is freed first. A
  // destructor that ran under it and called back into these functions would deadlock, as
  // std::mutex is not recursive.
  std::lock_guard<std::mutex> guard(g_designLock);
  old = std::exchange(g_designServices, service);
}

// --- TZBProjectObjectServiceImpl ---

TZBProjectObjectServiceImpl::TZBProjectObjectServiceImpl(IZBProjectObjectListPrvIntfPtr list,
                                                         IZBProjectObjectOwnerPtr rootProject)
    : FProjObjList(std::move(list)), FRootProject(std::move(rootProject)) {
  // Tests the member because the parameter has already been moved from. The methods below rely on
  // this check and use the list without a test, while a null root project is accepted.
  if (!FProjObjList) throw EArgumentNilException(u"TZBProjectObjectServiceImpl needs an object list");
}

// Asked of the root project at each call, not cached. Callers have to test for null, which ends
// the search.
IProjectObjectServicePtr TZBProjectObjectServiceImpl::RootObjectSvc() const {
  return FRootProject ? FRootProject->GetProjectObjectService() : nullptr;
}

// Adds to this service's own list only, so the root project does not get the object. A duplicate
// is ignored by the list without telling the caller.
void TZBProjectObjectServiceImpl::RegisterObject(const IProjectObjectPtr& object) { FProjObjList->AddObject(object); }

// Deletes by name and category, not by pointer: a different object registered under the same pair
// is the one removed. The root project's list is left alone.
void TZBProjectObjectServiceImpl::UnRegisterObject(const IProjectObjectPtr& object) {
  if (!object) return;
  FProjObjList->DeleteObject(object->Get_Name(), object->Get_Category());
}

// The own list is asked first, so its object hides one of the same name and category in the root
// project.
IProjectObjectPtr TZBProjectObjectServiceImpl::GetRegisteredObject(const String& name, const String& category) {
  if (auto obj = FProjObjList->GetObjectByName(name, category)) return obj;
  if (auto root = RootObjectSvc()) return root->GetRegisteredObject(name, category);
  return nullptr;
}

// Looks at the own list alone, unlike the lookups. A pair taken only in the root project gives
// false, which fits RegisterObject: such an object can be added here and then hides the root's.
bool TZBProjectObjectServiceImpl::IsDuplicateObject(const String& name, const String& category) {
  return FProjObjList->IsDuplicateObject(name, category);
}

// The lock is taken in the list where the object was found, and the call can wait there while
// another thread holds the object.
IProjectObjectPtr TZBProjectObjectServiceImpl::AquireProjectObject(const String& name, const String& category) {
  if (auto obj = FProjObjList->AquireObject(name, category)) return obj;
  if (auto root = RootObjectSvc()) return root->AquireProjectObject(name, category);
  return nullptr;
}

// Nothing records which list granted the lock, so the release goes to the own list and then on to
// the root. A list counts only the owner thread's release, so one in which this thread holds no
// lock is not changed.
void TZBProjectObjectServiceImpl::ReleaseObject(const IProjectObjectPtr& object) {
  FProjObjList->ReleaseObject(object);
  if (auto root = RootObjectSvc()) root->ReleaseObject(object);
}

int TZBProjectObjectServiceImpl::GetIDsOfNames(const String& name) {
  static const char16_t* const kNames[] = {u"RegisterObject",     u"UnRegisterObject",    u"GetRegisteredObject",
                                           u"IsDuplicateObject",  u"AquireProjectObject", u"ReleaseObject"};
  // The bound has to match the table's length. The last entry, ReleaseObject at index 5, gives
  // 206.
  for (int i = 0; i < 6; ++i)
    if (SameText(name, kNames[i])) return cDispRegisterObject + i;
  return DISPID_UNKNOWN;
}

// Register, unregister and release leave result as it was; the other cases overwrite it, and a
// lookup or acquire that finds nothing stores a null interface.
void TZBProjectObjectServiceImpl::Invoke(int dispID, TDispatchFlags, std::vector<Variant>& args, Variant& result) {
  switch (dispID) {
    case cDispRegisterObject:
      RegisterObject(DispatchProjectObjectArg(args, 0, u"RegisterObject"));
      return;
    case cDispUnRegisterObject:
      UnRegisterObject(DispatchProjectObjectArg(args, 0, u"UnRegisterObject"));
      return;
    case cDispGetRegisteredObject:
      result = Variant(IInterfacePtr(GetRegisteredObject(DispatchArg(args, 0, u"GetRegisteredObject").AsString(),
                                                         DispatchArg(args, 1, u"GetRegisteredObject").AsString())));
      return;
    case cDispIsDuplicateObject:
      result = Variant(IsDuplicateObject(DispatchArg(args, 0, u"IsDuplicateObject").AsString(),
                                         DispatchArg(args, 1, u"IsDuplicateObject").AsString()));
      return;
    case cDispAquireProjectObject:
      result = Variant(IInterfacePtr(AquireProjectObject(DispatchArg(args, 0, u"AquireProjectObject").AsString(),
                                                         DispatchArg(args, 1, u"AquireProjectObject").AsString())));
      return;
    case cDispReleaseObject:
      ReleaseObject(DispatchProjectObjectArg(args, 0, u"ReleaseObject"));
      return;
    default:
      RaiseUnknownDispID(dispID);
  }
}

// --- TZBProjectObjectDesignServiceImpl ---

TZBProjectObjectDesignServiceImpl::TZBProjectObjectDesignServiceImpl(IZBProjectObjectOwnerPtr project)
    : FProject(std::move(project)) {}

// Returns a copy so that callers work on the project with FLock free. A SetProject made meanwhile
// affects later calls only.
IZBProjectObjectOwnerPtr TZBProjectObjectDesignServiceImpl::Project() {
  std::lock_guard<std::mutex> guard(FLock);
  return FProject;
}

void TZBProjectObjectDesignServiceImpl::SetProject(const IZBProjectObjectOwnerPtr& project) {
  std::lock_guard<std::mutex> guard(FLock);
  FProject = project;
}

// No project at all is an error, but a project without an object service gives null, the same
// answer as an object that is not found.
IProjectObjectPtr TZBProjectObjectDesignServiceImpl::GetRegisteredObject(const String& name, const String& category) {
  auto project = Project();
  if (!project) throw EInvalidOperation(u"FProject is nil in TZBProjectObjectDesignServiceImpl.GetRegisteredObject");
  auto service = project->GetProjectObjectService();
  return service ? service->GetRegisteredObject(name, category) : nullptr;
}

// Fills a new list in the project's order, so later registrations do not show in it, while the
// objects themselves are shared with the project. The result is empty, not null, when the project
// has no list or nothing matches.
IProjectObjectListPtr TZBProjectObjectDesignServiceImpl::GetObjectList(const String& category) {
  auto project = Project();
  if (!project) throw EInvalidOperation(u"FProject is nil in TZBProjectObjectDesignServiceImpl.GetObjectList");
  auto result = std::make_shared<TZBProjectObjectList>();
  if (auto objects = project->GetProjectObjectList()) {
    const int count = objects->Get_Count();
    for (int i = 0; i < count; ++i) {
      auto obj = objects->ProjectObjects(i);
      if (obj && SameText(obj->Get_Category(), category)) result->AddObject(obj);
    }
  }
  return result;
}

int TZBProjectObjectDesignServiceImpl::GetIDsOfNames(const String& name) {
  if (SameText(name, u"GetObjectList")) return cDispDesignGetObjectList;
  if (SameText(name, u"GetRegisteredObject")) return cDispDesignGetRegisteredObject;
  return DISPID_UNKNOWN;
}

void TZBProjectObjectDesignServiceImpl::Invoke(int dispID, TDispatchFlags, std::vector<Variant>& args,
                                               Variant& result) {
  switch (dispID) {
    case cDispDesignGetObjectList:
      result = Variant(IInterfacePtr(GetObjectList(DispatchArg(args, 0, u"GetObjectList").AsString())));
      return;
    case cDispDesignGetRegisteredObject:
      result = Variant(IInterfacePtr(GetRegisteredObject(DispatchArg(args, 0, u"GetRegisteredObject").AsString(),
                                                         DispatchArg(args, 1, u"GetRegisteredObject").AsString())));
      return;
    default:
      RaiseUnknownDispID(dispID);
  }
}

}  // namespace taskelo
