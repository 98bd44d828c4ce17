// TZBProjectObjectServiceImpl: the project-object service handed to custom-action code and
// scripts. A project makes one over its own list with no root project; each run's project proxy
// makes one over the proxy's own list with the real project as root, so that a lookup or an
// acquire that finds nothing in the proxy's list falls back to the root project's service.
//
// TZBProjectObjectDesignServiceImpl: the editor's view of one project, installed process-wide by
// the editor host (SetZBProjectObjectDesignServices).
//
// Both are constant after construction except the design service's project, guarded by a lock.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core/base/weak_reference.h"
#include "core/project/project_object_interfaces.h"
#include "platform/com/dispatch.h"

namespace taskelo {

class TZBProjectObjectServiceImpl : public TInterfacedObject,
                                    public virtual IProjectObjectService,
                                    public virtual IDispatch {
 public:
  TZBProjectObjectServiceImpl(IZBProjectObjectListPrvIntfPtr list, IZBProjectObjectOwnerPtr rootProject);

  void RegisterObject(const IProjectObjectPtr& object) override;
  void UnRegisterObject(const IProjectObjectPtr& object) override;
  IProjectObjectPtr GetRegisteredObject(const String& name, const String& category) override;
  bool IsDuplicateObject(const String& name, const String& category) override;
  IProjectObjectPtr AquireProjectObject(const String& name, const String& category) override;
  void ReleaseObject(const IProjectObjectPtr& object) override;

  // Scripts: "RegisterObject" 201 ... "ReleaseObject" 206, in the order above.
  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;

  IZBProjectObjectOwnerPtr RootProject() const { return FRootProject; }
  // The root project's object service; null without a root project.
  IProjectObjectServicePtr RootObjectSvc() const;

 private:
  const IZBProjectObjectListPrvIntfPtr FProjObjList;
  const IZBProjectObjectOwnerPtr FRootProject;  // null for a project's own service
};

class TZBProjectObjectDesignServiceImpl : public TInterfacedObject,
                                          public virtual IProjectObjectDesignService,
                                          public virtual IZBProjectObjectServiceImpl,
                                          public virtual IDispatch {
 public:
  explicit TZBProjectObjectDesignServiceImpl(IZBProjectObjectOwnerPtr project = nullptr);

  // Raises EInvalidOperation "FProject is nil in TZBProjectObjectDesignServiceImpl.GetRegisteredObject"
  // without a project.
  IProjectObjectPtr GetRegisteredObject(const String& name, const String& category) override;
  // Raises EInvalidOperation "FProject is nil in TZBProjectObjectDesignServiceImpl.GetObjectList"
  // without a project.
  IProjectObjectListPtr GetObjectList(const String& category) override;
  void SetProject(const IZBProjectObjectOwnerPtr& project) override;

  // Scripts: "GetObjectList" 200, "GetRegisteredObject" 201.
  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;

 private:
  IZBProjectObjectOwnerPtr Project();

  std::mutex FLock;
  IZBProjectObjectOwnerPtr FProject;  // guarded by FLock
};

}  // namespace taskelo
