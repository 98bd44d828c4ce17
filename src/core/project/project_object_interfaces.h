// The interfaces of named project objects: file sets, property sets, XML documents and the
// stacks and queues of the list actions. An object is identified by the pair (name, category),
// both compared folding ASCII letters only; every operation takes the name first and the
// category second.
//
// These are the interfaces custom-action code and scripts see (IProjectObject,
// IProjectObjectList, IProjectObjectService, IProjectObjectDesignService) and the private face
// of a project's list (IZBProjectObjectListPrvIntf). They live at the project layer because the
// project owns the list; the custom-action layer hands them out unchanged.
//
// A failing call raises its exception to the caller with its message; nothing is swallowed.
#pragma once

#include <memory>
#include <vector>

#include "core/base/export.h"
#include "core/base/interface.h"
#include "core/base/strings.h"

namespace taskelo {
TASKELO_API_BEGIN

// The four categories in use.
inline constexpr const char16_t* cFileSetObjectCategory = u"FileSetObject";
inline constexpr const char16_t* cPropertySetObjectCategory = u"PropertySetObject";
inline constexpr const char16_t* cXMLObjectCategory = u"XMLObject";
inline constexpr const char16_t* cListObjectCategory = u"ListObject";

// Every project object implements this. Category and name must stay consistent while the
// object is registered; renaming it changes how later lookups see it, and nothing re-checks
// for duplicates then.
class IProjectObject : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IProjectObject)
  TASKELO_INTERFACE_GUID("{3908EEEB-4859-4FFF-BB1E-0684CCD6B356}")
  virtual String Get_Category() = 0;
  virtual String Get_Name() = 0;
  virtual void Set_Name(const String& value) = 0;
  // Returns the object's values to its defaults.
  virtual void Reset() = 0;
};
using IProjectObjectPtr = std::shared_ptr<IProjectObject>;

// A read-only list of project objects, as custom-action code and scripts see it.
class IProjectObjectList : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IProjectObjectList)
  virtual int Get_Count() = 0;
  // The first entry whose name matches, whatever its category; null when none.
  virtual IProjectObjectPtr FindObjectByName(const String& name) = 0;
  // The entry at the zero-based index; raises EListError outside 0 .. count - 1.
  virtual IProjectObjectPtr ProjectObjects(int index) = 0;
};
using IProjectObjectListPtr = std::shared_ptr<IProjectObjectList>;

// The project's own face of its list.
class IZBProjectObjectListPrvIntf : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBProjectObjectListPrvIntf)
  TASKELO_INTERFACE_GUID("{E8143366-67E0-425E-8FFE-19E14D4A942E}")
  // Appends the object unless an entry with its (name, category) exists; null: nothing.
  virtual void AddObject(const IProjectObjectPtr& object) = 0;
  // Removes the first matching entry; no match: nothing.
  virtual void DeleteObject(const String& name, const String& category) = 0;
  virtual IProjectObjectPtr GetObjectByName(const String& name, const String& category) = 0;
  virtual void Clear() = 0;
  // Resets each object in list order; a failing Reset raises and stops the walk.
  virtual void ResetObjects() = 0;
  // False for an empty name; else whether a matching entry exists.
  virtual bool IsDuplicateObject(const String& name, const String& category) = 0;
  // Takes exclusive use of the matching object, waiting while another thread holds it; null at
  // once when there is no match. Re-entrant: a thread that acquires twice releases twice.
  virtual IProjectObjectPtr AquireObject(const String& name, const String& category) = 0;
  // Ends one acquisition of that very object by the calling thread; anything else does nothing.
  virtual void ReleaseObject(const IProjectObjectPtr& object) = 0;
  virtual int GetCount() = 0;
  // The entries in list order, as they are at the call.
  virtual std::vector<IProjectObjectPtr> GetObjects() = 0;
};
using IZBProjectObjectListPrvIntfPtr = std::shared_ptr<IZBProjectObjectListPrvIntf>;

// How the services of other units reach a project's list; the project and its run proxy
// implement it.
class IGetProjObjListPriv : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IGetProjObjListPriv)
  TASKELO_INTERFACE_GUID("{F4703A02-BFBB-42E2-80DF-F41161A2B066}")
  virtual IZBProjectObjectListPrvIntfPtr GetProjObjListPriv() = 0;
};

// Project objects by name for custom-action code and scripts. A run proxy's service falls
// back to the root project's service when its own list has no match.
class IProjectObjectService : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IProjectObjectService)
  virtual void RegisterObject(const IProjectObjectPtr& object) = 0;
  virtual void UnRegisterObject(const IProjectObjectPtr& object) = 0;
  virtual IProjectObjectPtr GetRegisteredObject(const String& name, const String& category) = 0;
  virtual bool IsDuplicateObject(const String& name, const String& category) = 0;
  virtual IProjectObjectPtr AquireProjectObject(const String& name, const String& category) = 0;
  virtual void ReleaseObject(const IProjectObjectPtr& object) = 0;
};
using IProjectObjectServicePtr = std::shared_ptr<IProjectObjectService>;

// What the project-object services need of a project: its list and its object service. The
// project interface (and the run proxy) implement it.
class IZBProjectObjectOwner : public virtual IGetProjObjListPriv {
 public:
  TASKELO_INTERFACE(IZBProjectObjectOwner)
  virtual IProjectObjectListPtr GetProjectObjectList() = 0;
  virtual IProjectObjectServicePtr GetProjectObjectService() = 0;
};
using IZBProjectObjectOwnerPtr = std::shared_ptr<IZBProjectObjectOwner>;

// The editor's view of the open project's objects.
class IProjectObjectDesignService : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IProjectObjectDesignService)
  TASKELO_INTERFACE_GUID("{780B4FD9-B9F4-4587-941B-4575E74C3CEC}")
  virtual IProjectObjectPtr GetRegisteredObject(const String& name, const String& category) = 0;
  // A new list of the project's objects of that category, in project order.
  virtual IProjectObjectListPtr GetObjectList(const String& category) = 0;
};
using IProjectObjectDesignServicePtr = std::shared_ptr<IProjectObjectDesignService>;

class IZBProjectObjectServiceImpl : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBProjectObjectServiceImpl)
  TASKELO_INTERFACE_GUID("{C84A6B0C-4804-4E8E-B4C5-439C16C93F98}")
  virtual void SetProject(const IZBProjectObjectOwnerPtr& project) = 0;
};

// The process-wide design service: null until the editor host installs one.
IProjectObjectDesignServicePtr ZBProjectObjectDesignServices();
void SetZBProjectObjectDesignServices(const IProjectObjectDesignServicePtr& service);

TASKELO_API_END
}  // namespace taskelo
