// The custom action services: the one process-wide object that turns action package files into
// action types. It loads each package, its plug-in library, registers the package's property-set
// types, actions and options page, and keeps the indexes through which a running action finds
// its definition by type ID.
//
// Threads: hosts load, reload and unload on their thread while run threads look definitions
// up. The package list and both indexes sit behind one shared lock: look-ups take it shared,
// changes exclusive. No package code (plug-in entry points, registry listeners) runs while the
// exclusive lock is held.
#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "core/base/export.h"
#include "core/actions/action_service.h"
#include "core/custom/custom_types.h"
#include "core/custom/package_loader.h"

namespace taskelo {
TASKELO_API_BEGIN

class IZBCustomActionServices : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBCustomActionServices)
  TASKELO_INTERFACE_GUID("{518C6F9A-1A2E-4EBB-BCE0-E6826B454574}")
  virtual bool GetLoaded() = 0;
  virtual int GetLoadErrorCount() = 0;
  virtual int GetActionCount() = 0;
  virtual void LoadPackages(const String& folder, bool isIDE, bool fullPathFeedback, const String& exclusiveList) = 0;
  // Raises "Package file not loaded : <path>" and "Package file not found : <path>".
  virtual bool ReloadPackage(const String& fileName) = 0;
  virtual bool UnloadPackage(const String& fileName) = 0;
  // Raises "The following packages failed to reload:" + CR LF + one line per failure.
  virtual void ReloadAllPackages() = 0;
  virtual IZBUserActionPackageDefPtr LoadPackageFromStream(TStream& stream, const String& fileName, bool isIDE) = 0;
  virtual IZBUserActionPackageDefPtr LoadEncryptedPackageFromStream(TStream& stream, const String& fileName,
                                                                    bool isIDE) = 0;
  virtual IZBUserActionDefPtr FindActionDef(const String& actionTypeID) = 0;
  virtual IZBUserOptionsDefPtr FindOptionsDef(const String& optionsGUID) = 0;
  virtual IZBUserActionPackageDefPtr FindPackageForAction(const String& actionTypeID) = 0;
  virtual IZBUserActionPackageDefPtr FindPackageForOptions(const String& optionsGUID) = 0;
  virtual String ResolveActionTypeAlias(const String& actionTypeID) = 0;
  virtual void Clear() = 0;
  virtual void SetPackageErrorCallback(TPackageLoadErrorCallback callback) = 0;
  virtual void SetPackageFeedbackCallback(TPackageLoadFeedbackProc callback) = 0;
};
using IZBCustomActionServicesPtr = std::shared_ptr<IZBCustomActionServices>;

class TZBCustomActionServices : public TInterfacedObject, public virtual IZBCustomActionServices {
 public:
  TZBCustomActionServices();
  ~TZBCustomActionServices() override;

  bool GetLoaded() override { return FLoaded; }
  int GetLoadErrorCount() override { return FLoadErrorCount; }
  int GetActionCount() override;
  void LoadPackages(const String& folder, bool isIDE, bool fullPathFeedback, const String& exclusiveList) override;
  bool ReloadPackage(const String& fileName) override;
  bool UnloadPackage(const String& fileName) override;
  void ReloadAllPackages() override;
  IZBUserActionPackageDefPtr LoadPackageFromStream(TStream& stream, const String& fileName, bool isIDE) override;
  IZBUserActionPackageDefPtr LoadEncryptedPackageFromStream(TStream& stream, const String& fileName,
                                                            bool isIDE) override;
  IZBUserActionDefPtr FindActionDef(const String& actionTypeID) override;
  IZBUserOptionsDefPtr FindOptionsDef(const String& optionsGUID) override;
  IZBUserActionPackageDefPtr FindPackageForAction(const String& actionTypeID) override;
  IZBUserActionPackageDefPtr FindPackageForOptions(const String& optionsGUID) override;
  String ResolveActionTypeAlias(const String& actionTypeID) override;
  void Clear() override;
  void SetPackageErrorCallback(TPackageLoadErrorCallback callback) override;
  void SetPackageFeedbackCallback(TPackageLoadFeedbackProc callback) override;

  IZBUserActionPackageDefPtr LoadPackageFile(const String& fileName, bool isIDE, const String& displayName);
  IZBUserActionPackageDefPtr RegisterPackage(const std::shared_ptr<TZBUserActionPackageDef>& package, bool isIDE,
                                             const String& displayName);

 private:
  std::shared_ptr<TZBUserActionPackageDef> PackageByFile(const String& fileName);  // requires FLock (shared)
  void ReportError(TPackageErrorReason reason, const String& name, const String& text);
  void Feedback(const String& text);

  const bool FLoaded = false;
  const int FLoadErrorCount = 0;
  std::shared_mutex FLock;
  std::vector<std::shared_ptr<TZBUserActionPackageDef>> FPackages;       // guarded by FLock
  std::unordered_map<std::u16string, String> FActionIndex, FOptionIndex;  // guarded by FLock
  TPackageLoadErrorCallback FPackageErrorCallback;                        // guarded by FLock
  TPackageLoadFeedbackProc FPackageFeedbackCallback;                      // guarded by FLock
  TStringList FActionTypeAliases;                                         // constant after construction
};

// The class that implements package actions of each implementation kind (null: indexed only).
TZBActionClass GetCustomActionClass(TZBUserActionImplType type);
void SetCustomActionClass(TZBUserActionImplType type, TZBActionClass cls);

// Fills the class table (script and COM kinds); harmless when called again.
void InitCustomActionServices();
// Registers the services singleton.
void RegisterCustomActionServices();
// Releases the singleton; the next Services() makes a fresh, empty one.
void ShutdownCustomActionServices();

class TASKELO_API TCoreCustomActions {
 public:
  static IZBCustomActionServicesPtr Services();
};

TASKELO_API_END
}  // namespace taskelo
