/*
 * Keeps a run's own object list in front of the wrapped project's and answers object and file-set
 * queries from the two together. The constructor makes one list and hands it to three services,
 * which therefore work on the same objects. Merged views are rebuilt at each call. File-set
 * lookups try the run's side first and then the project's file-set API, with indexes shifted past
 * the merged objects.
 */
#include "core/project/project_proxy.h"

#include "core/foundation/metadata/class_info.h"
#include "core/project/project_object_list.h"
#include "core/project/project_object_service.h"
#include "core/project/property_set_list.h"

namespace taskelo {

TASKELO_DEFINE_META(TProjectProxy, TSerializableObject) { meta.Abstract(); }

TProjectProxy::TProjectProxy(IZBProjectPtr ARootProject) : FProject(std::move(ARootProject)) {
  TASKELO_ASSERT(FProject != nullptr, u"A project proxy needs its project");
  FProjObjList = std::make_shared<TZBProjectObjectList>();
  // Null when the project does not offer this interface; the object service then has no root to
  // fall back to.
  auto owner = Supports<IZBProjectObjectOwner>(FProject);
  FProjectObjectService = std::make_shared<TZBProjectObjectServiceImpl>(FProjObjList, owner);
  FPropertySetService = std::make_shared<TZBPropertySetServiceImpl>(FProjObjList, owner);
  // A run's file sets come first; the root project's are found behind them.
  FFileSetService = std::make_shared<TZBFileSetServiceImpl>(FProjObjList, FProjectObjectService, owner);
}

TProjectProxy::~TProjectProxy() {
  // The file-set service was given the object service, so it is dropped before it.
  FFileSetService.reset();
  FPropertySetService.reset();
  FProjectObjectService.reset();
}

std::vector<IProjectObjectPtr> TProjectProxy::MergedObjects() {
  auto merged = std::make_shared<TZBProjectObjectList>();
  for (const auto& obj : FProjObjList->GetObjects()) merged->AddObject(obj);
  if (auto rootList = Supports<IProjectObjectList>(FProject->GetProjectObjectList())) {
    for (int i = 0; i < rootList->Get_Count(); ++i) {
      const IProjectObjectPtr obj = rootList->ProjectObjects(i);
      // AddObject keeps the first entry of a (name, category): an own object hides the root's.
      if (!merged->GetObjectByName(obj->Get_Name(), obj->Get_Category())) merged->AddObject(obj);
    }
  }
  return merged->GetObjects();
}

std::shared_ptr<IProjectObjectList> TProjectProxy::GetProjectObjectList() {
  auto merged = std::make_shared<TZBProjectObjectList>();
  for (const auto& obj : MergedObjects()) merged->AddObject(obj);
  return merged;
}

// Reaches beyond this run: the wrapped project's objects are reset too, and other runs may share
// them.
void TProjectProxy::ResetProjectObjects() {
  FProject->ResetProjectObjects();
  FProjObjList->ResetObjects();
}

IZBFileSetListPtr TProjectProxy::GetFileSetList() { return FileSetListOf(MergedObjects()); }

IZBFileSetPtr TProjectProxy::GetFileSetByName(const String& name) {
  if (auto own = Supports<IZBFileSet>(FProjObjList->GetObjectByName(name, cFileSetObjectCategory)))
    return own;
  auto api = FProject->GetFileSetAPI();
  return api ? api->GetFileSetByName(name) : nullptr;
}

int TProjectProxy::GetFileSetIndex(const String& name) {
  const auto merged = MergedObjects();
  const int i = FileSetIndexIn(merged, name);
  if (i >= 0) return i;
  auto api = FProject->GetFileSetAPI();
  const int inRoot = api ? api->GetFileSetIndex(name) : -1;
  // With 5 merged objects a root index of 2 becomes 7, and GetFileSetByIndex subtracts 5 to get 2
  // again. This holds only while the merged count stays the same between the two calls.
  return inRoot < 0 ? -1 : inRoot + static_cast<int>(merged.size());
}

IZBFileSetPtr TProjectProxy::GetFileSetByIndex(int index) {
  const auto merged = MergedObjects();
  if (index >= 0 && index < static_cast<int>(merged.size())) return FileSetAtIndex(merged, index);
  auto api = FProject->GetFileSetAPI();
  return api ? api->GetFileSetByIndex(index - static_cast<int>(merged.size())) : nullptr;
}

}  // namespace taskelo
