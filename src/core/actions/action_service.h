// The action type registry: every kind of action the library can create. Built-in action
// classes register at start-up (RegisterCoreActions); action packages add and remove custom
// types while the host runs. For each type it keeps the class, display name, category, type ID
// (custom types only), icon index, package and search keywords, plus the 16x16 image list the
// hosts draw action trees with, the property-page classes of action classes and the hosts'
// registration listeners.
//
// Concurrency: registrations come from the host's thread (start-up, package loads) while run
// threads look types up (creating and loading actions, package names): every table is behind
// one shared lock. Listeners are called without the lock held, so a listener may look up the
// registry.
#pragma once

#include "core/base/export.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/actions/action_interfaces.h"
#include "core/foundation/design/property_editors.h"

namespace taskelo {
TASKELO_API_BEGIN

class TMetaClass;
using TZBActionClass = const TMetaClass*;
// A property page of the host's plug-in interface, by class.
using TPropertyPageClass = const TMetaClass*;

// A small RGBA image (the hosts decode and draw it).
struct TActionBitmap {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint32_t> Pixels;  // Width * Height, row by row
};

// Images 0 to 14 of the image list.
TASKELO_ENUM(TZBImageType, std::uint8_t, aiBuild, aiActionList, aiStatusRunning, aiStatusCompleted, aiStatusError,
             aiStatusErrorIgnored, aiStatusSkipped, aiTextNode, aiBreakPoint, aiDisabledBreakPoint,
             aiCurrentBreakPoint, aiWarning, aiProgramOutput, aiOtherMessages, aiExecuteCondition);

// 16x16 images, added or replaced at an index.
class TActionImageList {
 public:
  int Add(const TActionBitmap& bitmap);
  void Replace(int index, const TActionBitmap& bitmap);
  int Count() const { return static_cast<int>(FImages.size()); }
  const TActionBitmap& Get(int index) const { return FImages.at(static_cast<std::size_t>(index)); }

 private:
  std::vector<TActionBitmap> FImages;
};

// The registry's record of one action type.
class TZBActionTypeData {
 public:
  TZBActionTypeData(TZBActionClass actionClass, String name, String category, String package, String typeID,
                    String keywords)
      : ActionClass(actionClass),
        Name(std::move(name)),
        Category(std::move(category)),
        TypeID(std::move(typeID)),
        Package(std::move(package)),
        Keywords(std::move(keywords)) {}
  TZBActionClass ActionClass;
  String Name;
  String Category;
  String TypeID;
  int ImageIndex = -1;
  String Package;
  String Keywords;
};
using TZBActionTypeDataPtr = std::shared_ptr<const TZBActionTypeData>;

// Filled by the custom-action services, one per action definition of a loaded package.
struct TCustomActionRegoRec {
  String Name;
  String Category;
  String Package;
  TZBActionClass ActionClass = nullptr;
  const TActionBitmap* Bitmap = nullptr;
  String CustomActionID;
  String SerializeAs;
  String SearchKeyWords;
};

// Implemented by the hosts.
class IActionRegistrationNotifier : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IActionRegistrationNotifier)
  TASKELO_INTERFACE_GUID("{397B1984-BB05-4BCA-B507-F8607F607011}")
  virtual void BeginBulkRegistration() = 0;
  virtual void BeginUpdate() = 0;
  virtual void ActionRegistered(const TZBActionTypeData& typeData) = 0;
  virtual void ActionUnregistered(const String& typeID) = 0;
  virtual void EndUpdate() = 0;
  virtual void EndBulkRegistration() = 0;
};
using IActionRegistrationNotifierPtr = std::shared_ptr<IActionRegistrationNotifier>;

class IBuildActionInfo : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IBuildActionInfo)
  TASKELO_INTERFACE_GUID("{FFD04D00-1E09-4B7F-99CA-64D6D3FF1F28}")
  virtual TZBActionClass GetActionClass() const = 0;
  virtual String GetClassName() const = 0;
  virtual String GetName() const = 0;
  virtual String GetCategory() const = 0;
  virtual String GetActionTypeID() const = 0;
  virtual int GetImageIndex() const = 0;
  virtual String GetPackage() const = 0;
  virtual String GetKeywords() const = 0;
};
using IBuildActionInfoPtr = std::shared_ptr<IBuildActionInfo>;

class IBuildActionCategory : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IBuildActionCategory)
  TASKELO_INTERFACE_GUID("{71BB261A-F5D8-4487-A81A-AC8066EBBE3D}")
  virtual String GetName() const = 0;
  virtual std::vector<IBuildActionInfoPtr> GetActions() const = 0;
};
using IBuildActionCategoryPtr = std::shared_ptr<IBuildActionCategory>;

class ICoreActionService : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICoreActionService)
  TASKELO_INTERFACE_GUID("{5A0D023D-7839-468F-8C50-C3B2CBBB5517}")
  virtual void RegisterAction(const String& category, TZBActionClass actionClass, const String& iconResourceName) = 0;
  // By display name, any letter case; null when not registered.
  virtual TZBActionClass GetActionClassByName(const String& name) const = 0;
  virtual void RegisterPropertyPages(TZBActionClass actionClass, const std::vector<TPropertyPageClass>& pages) = 0;
  virtual void RegisterPropertyEditor(const TTypeInfo* propertyType, TZBActionClass actionClass,
                                      const String& propertyName, TPropertyEditorFactory editor) = 0;
};
using ICoreActionServicePtr = std::shared_ptr<ICoreActionService>;

class ICoreActionServiceEx : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICoreActionServiceEx)
  TASKELO_INTERFACE_GUID("{CD2020C1-8307-4D56-86B7-9AF9B4D49A21}")
  // One view per category, in the category list's order.
  virtual void GetCategories(std::vector<IBuildActionCategoryPtr>& list) const = 0;
};

class ICoreCustomActionRegister : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICoreCustomActionRegister)
  TASKELO_INTERFACE_GUID("{577C9A2D-80DE-4D05-8414-AF7C33C676B4}")
  virtual void BeginBulkRegistration() = 0;
  virtual void RegisterCustomAction(const TCustomActionRegoRec& rec) = 0;
  virtual void UnregisterAction(const String& name, const String& category, const String& typeID) = 0;
  virtual void EndBulkRegistration() = 0;
};
using ICoreCustomActionRegisterPtr = std::shared_ptr<ICoreCustomActionRegister>;

class IActionServiceInternal : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IActionServiceInternal)
  TASKELO_INTERFACE_GUID("{7B084DB6-E124-4291-9885-705977421D3B}")
  virtual void AddRegistrationListener(const IActionRegistrationNotifierPtr& listener, bool replay) = 0;
  virtual bool RemoveRegistrationListener(const IActionRegistrationNotifierPtr& listener) = 0;
  virtual bool GetPropertyPages(TZBActionClass actionClass, std::vector<TPropertyPageClass>& pages) const = 0;
  virtual TZBActionClass GetActionClassByName(const String& name) const = 0;
  virtual String GetActionPackageOfName(const String& name) const = 0;
  virtual String GetActionPackageOfType(const String& typeKey) const = 0;
  virtual String GetCurrentPackage() const = 0;
  virtual void SetCurrentPackage(const String& value) = 0;
  virtual String GetActionNameOfType(const String& typeKey) const = 0;
};
using IActionServiceInternalPtr = std::shared_ptr<IActionServiceInternal>;

class ICoreActionImageManager : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICoreActionImageManager)
  TASKELO_INTERFACE_GUID("{2572857D-3839-4B3C-AC60-3CCC34281A7E}")
  virtual int GetImageIndexOfType(const String& typeKey) const = 0;
  // Custom types are keyed by type ID, so for them this is -1.
  virtual int GetImageIndexOfClass(TZBActionClass actionClass) const = 0;
  virtual int GetImageIndexOfKey(const String& key) const = 0;
  virtual void SetActionImageIndex(const IZBActionPtr& action) const = 0;
  virtual const TActionImageList& GetImageList() const = 0;
  virtual int GetFixedImageIndex(TZBImageType imageType) const = 0;
};
using ICoreActionImageManagerPtr = std::shared_ptr<ICoreActionImageManager>;

// The registry object behind all five interfaces.
class TCoreActionService : public TInterfacedObject,
                           public virtual ICoreActionService,
                           public virtual ICoreActionServiceEx,
                           public virtual ICoreCustomActionRegister,
                           public virtual IActionServiceInternal,
                           public virtual ICoreActionImageManager {
 public:
  TCoreActionService();
  ~TCoreActionService() override;

  void RegisterAction(const String& category, TZBActionClass actionClass, const String& iconResourceName) override;
  TZBActionClass GetActionClassByName(const String& name) const override;
  void RegisterPropertyPages(TZBActionClass actionClass, const std::vector<TPropertyPageClass>& pages) override;
  void RegisterPropertyEditor(const TTypeInfo* propertyType, TZBActionClass actionClass, const String& propertyName,
                              TPropertyEditorFactory editor) override;

  void GetCategories(std::vector<IBuildActionCategoryPtr>& list) const override;

  void BeginBulkRegistration() override;
  // Raises "Action [<Name>] had no serialize as value" when SerializeAs is empty.
  void RegisterCustomAction(const TCustomActionRegoRec& rec) override;
  void UnregisterAction(const String& name, const String& category, const String& typeID) override;
  void EndBulkRegistration() override;

  void AddRegistrationListener(const IActionRegistrationNotifierPtr& listener, bool replay) override;
  bool RemoveRegistrationListener(const IActionRegistrationNotifierPtr& listener) override;
  bool GetPropertyPages(TZBActionClass actionClass, std::vector<TPropertyPageClass>& pages) const override;
  String GetActionPackageOfName(const String& name) const override;
  String GetActionPackageOfType(const String& typeKey) const override;
  String GetCurrentPackage() const override;
  void SetCurrentPackage(const String& value) override;
  String GetActionNameOfType(const String& typeKey) const override;

  int GetImageIndexOfType(const String& typeKey) const override;
  int GetImageIndexOfClass(TZBActionClass actionClass) const override;
  int GetImageIndexOfKey(const String& key) const override;
  void SetActionImageIndex(const IZBActionPtr& action) const override;
  const TActionImageList& GetImageList() const override;
  int GetFixedImageIndex(TZBImageType imageType) const override { return static_cast<int>(imageType); }

  // Loads an icon of a built-in type by resource name; the library has no resources of its own
  // here, so the default answers none. The editor host may install a loader.
  using TIconLoader = std::function<bool(const String& resourceName, TActionBitmap& bitmap)>;
  static void SetIconLoader(TIconLoader loader);

 private:
  struct TData;
  std::unique_ptr<TData> FData;
};

// The registry singleton, made on first use.
ICoreActionServicePtr ActionService();
// The same object's other faces. ActionServiceInternal and CustomActionRegister raise an
// assertion failure when the object lacks the interface; ActionImageManager answers null then,
// and also while no registry is registered.
IActionServiceInternalPtr ActionServiceInternal();
ICoreActionImageManagerPtr ActionImageManager();
// The last answer one thread got about an action class, good while ActionTypeLayoutEpoch stands
// still: actions of one class starting one after another do not each ask again.
template <typename T>
struct TClassAnswer {
  const void* Class = nullptr;
  std::uint64_t Epoch = 0;
  T Value{};
  const T* Find(const void* cls, std::uint64_t epoch) const noexcept {
    return cls == Class && epoch == Epoch ? &Value : nullptr;
  }
  void Keep(const void* cls, std::uint64_t epoch, T value) {
    Class = cls;
    Epoch = epoch;
    Value = std::move(value);
  }
};
// The image index of an action class (-1: none), as ActionImageManager gives it. Each thread
// keeps the last class it asked about until the registered action types change, so actions of
// one class starting one after another do not each look the registry up.
int ActionImageIndexOfClass(TZBActionClass actionClass);
// Moves on whenever the registered action types change (a registry made or dropped, a type
// registered or removed): answers kept per class stay good while it stands still.
std::uint64_t ActionTypeLayoutEpoch() noexcept;
ICoreCustomActionRegisterPtr CustomActionRegister();

// Registers TCoreActionService as the singleton of ICoreActionService, and the action base
// classes with the serialization registry.
void RegisterActionServiceTypes();
// Releases the singleton (for the hosts).
void ShutdownActionService();

// Registers the built-in action types, once per process. The built-in actions live above this
// layer: each of their units adds its registration procedure with AddCoreActionRegistration
// (in the order of the registration table) before InitCore runs this.
void RegisterCoreActions();
void AddCoreActionRegistration(const String& name, std::function<void()> proc);

TASKELO_API_END
}  // namespace taskelo
