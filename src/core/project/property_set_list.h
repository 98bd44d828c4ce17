// Lists of property sets handed to scripts and custom-action code, the per-project property-set
// service, and the design-time service that lists the open project's sets for the editor.
//
// The service of a run's project proxy sees its own sets first, then the root project's.
// Lists are made per request; each guards its items with its own lock.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core/base/weak_reference.h"
#include "core/project/property_set_interfaces.h"
#include "platform/com/dispatch.h"

namespace taskelo {

// Scripts: "Count" 201, "FindPropertySetByName" 202, "PropertySets" 203.
class TZBPropertySetList : public TInterfacedObject,
                           public virtual IPropertySetList,
                           public virtual IZBPropertySetListPrivate,
                           public virtual IDispatch {
 public:
  int Count() override;
  IPropertySetPtr FindPropertySetByName(const String& name) override;
  IPropertySetPtr PropertySets(int index) override;
  void Add(const IPropertySetPtr& set) override;

  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;

 private:
  std::mutex FLock;
  std::vector<IPropertySetPtr> FList;  // guarded by FLock
};

// Scripts: "GetPropertySetList" 101, "GetPropertySetByName" 102, "GetPropertySetIndex" 103,
// "GetPropertySetByIndex" 104. Constant after construction.
class TZBPropertySetServiceImpl : public TInterfacedObject,
                                  public virtual IPropertySetService,
                                  public virtual IDispatch {
 public:
  // rootProject: the real project of a run's proxy; null for a project's own service.
  TZBPropertySetServiceImpl(IZBProjectObjectListPrvIntfPtr objectList, IZBProjectObjectOwnerPtr rootProject);

  IPropertySetListPtr GetPropertySetList(const String& typeNames) override;
  IPropertySetPtr GetPropertySetByName(const String& name) override;
  int GetPropertySetIndex(const String& name) override;
  IPropertySetPtr GetPropertySetByIndex(int index) override;

  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;

 private:
  // The project's own sets, then the root project's.
  std::vector<IPropertySetPtr> CombinedList();

  const IZBProjectObjectListPrvIntfPtr FProjObjList;
  const IZBProjectObjectOwnerPtr FRootProject;
};

// Scripts: "GetPropertySetList" 200. No state.
class TPropertySetDesignService : public TInterfacedObject,
                                  public virtual IPropertySetDesignService,
                                  public virtual IDispatch {
 public:
  // The sets the project-object design service lists, filtered by the comma text of type
  // names (all when empty); an empty list without a design service.
  IPropertySetListPtr GetPropertySetList(const String& typeNames) override;

  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;
};

// Start-up: IPropertySetDesignService -> TPropertySetDesignService (singleton).
void RegisterPropertySetDesignTypes();
// Load time: IPropertySetList -> TZBPropertySetList (a new list per request).
void RegisterPropertySetListTypes();

}  // namespace taskelo
