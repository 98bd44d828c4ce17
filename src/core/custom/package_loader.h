// The plug-in loader: loads the enabled plug-in libraries the package list names (and the one
// an action package names), calls their entry points and keeps their handles so that they can
// be unloaded again.
//
// A plug-in is a shared library that links against libtaskelo and exports, with C linkage:
//   extern "C" void Initialize();                                   // optional set-up
//   extern "C" void ZBRegister(taskelo::IPackageLoadContext* ctx);  // registers its types
// Plug-ins are files with the extension ".bpl" (the name the package list has always used) or
// ".so". The floating-point environment is saved before and restored after every call into a
// plug-in, so a library that changes it cannot change the host's arithmetic.
//
// Used from the thread that loads and unloads packages; the lists are locked all the same so
// that a look-up from another thread never sees a list being changed.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/exceptions.h"
#include "core/base/interface.h"
#include "core/base/weak_reference.h"

namespace taskelo {

TASKELO_DECLARE_EXCEPTION(EPackageError, Exception);

enum TPackageErrorReason { erLoadingError, erAlreadyLoaded, erCustomErrorMessage };
using TPackageLoadFeedbackProc = std::function<void(const String& msg)>;
using TPackageLoadErrorCallback =
    std::function<bool(TPackageErrorReason reason, const String& packageName, const String& errorStr)>;

class IPackageLoadContext : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IPackageLoadContext)
  TASKELO_INTERFACE_GUID("{CFC7C9FE-ADE2-4382-A45B-33B90175B5EC}")
  virtual bool GetIsIDE() = 0;
  virtual void AddSystemVariable(const String& name, const String& defaultValue, const String& comment) = 0;
  virtual bool IsSystemVariableDefined(const String& name) = 0;
};
using IPackageLoadContextPtr = std::shared_ptr<IPackageLoadContext>;

class TPackageLoadContext : public TInterfacedObject, public virtual IPackageLoadContext {
 public:
  explicit TPackageLoadContext(bool isIDE) : FIsIDE(isIDE) {}
  bool GetIsIDE() override { return FIsIDE; }
  void AddSystemVariable(const String& name, const String& defaultValue, const String& comment) override;
  bool IsSystemVariableDefined(const String& name) override;

 private:
  bool FIsIDE;
};

// Entries "path[=description]" with the library's handle (null: not loaded).
class TPackageList {
 public:
  struct TEntry {
    String Text;
    void* Handle = nullptr;
    String Name() const;
    String Description() const;  // after the first "=", or the whole text
  };
  int Count() const { return static_cast<int>(FItems.size()); }
  TEntry& operator[](int i) { return FItems.at(static_cast<std::size_t>(i)); }
  const TEntry& operator[](int i) const { return FItems.at(static_cast<std::size_t>(i)); }
  void Add(const String& text) { FItems.push_back({text, nullptr}); }
  int PackageIndex(const String& packageName) const;
  bool PackageInList(const String& packageName, bool checkLoaded) const;
  void RemovePackage(const String& packageName);
  // Pieces separated by ";": each piece before a ";" is added, empty ones too; the text after
  // the last ";" only when not empty.
  void LoadFromCommaDelimitedList(const String& text);
  std::vector<TEntry> FItems;
};

class ICorePackageLoaderService : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICorePackageLoaderService)
  TASKELO_INTERFACE_GUID("{A03B45EF-1856-4785-9DA5-FDA552B7019B}")
  virtual bool LoadPackages(bool isIDE, bool showFileNames, const TPackageLoadFeedbackProc& feedback,
                            const String& exclusive) = 0;
  virtual void UnloadAllPackages() = 0;
  virtual bool IsPackageLoaded(const String& packageName) = 0;
  virtual void UnloadPackages(TPackageList* list) = 0;
  virtual TPackageList& GetKnownPackages() = 0;
  virtual TPackageList& GetDisabledPackages() = 0;
  virtual TPackageList& GetDynamicallyLoadedPackages() = 0;
  virtual std::vector<String> GetKnownPackageDescriptions() = 0;
  virtual TPackageLoadErrorCallback GetErrorCallback() = 0;
  virtual void SetErrorCallback(TPackageLoadErrorCallback callback) = 0;
  // The handle; 0 when the library has no "ZBRegister"; 1 when it was loaded already. Raises
  // EPackageError when the library cannot be loaded or initialised.
  virtual void* LoadPackage(const String& packageFile, const IPackageLoadContextPtr& context) = 0;
};
using ICorePackageLoaderServicePtr = std::shared_ptr<ICorePackageLoaderService>;

class TCorePackageLoaderService : public TInterfacedObject, public virtual ICorePackageLoaderService {
 public:
  TCorePackageLoaderService() = default;
  ~TCorePackageLoaderService() override;
  bool LoadPackages(bool isIDE, bool showFileNames, const TPackageLoadFeedbackProc& feedback,
                    const String& exclusive) override;
  void UnloadAllPackages() override;
  bool IsPackageLoaded(const String& packageName) override;
  void UnloadPackages(TPackageList* list) override;
  TPackageList& GetKnownPackages() override { return FKnownPackages; }
  TPackageList& GetDisabledPackages() override { return FDisabledPackages; }
  TPackageList& GetDynamicallyLoadedPackages() override { return FDynamicallyLoadedPackages; }
  std::vector<String> GetKnownPackageDescriptions() override;
  TPackageLoadErrorCallback GetErrorCallback() override;
  void SetErrorCallback(TPackageLoadErrorCallback callback) override;
  void* LoadPackage(const String& packageFile, const IPackageLoadContextPtr& context) override;

 private:
  std::recursive_mutex FLock;
  TPackageList FDynamicallyLoadedPackages, FKnownPackages, FDisabledPackages;  // guarded by FLock
  TPackageLoadErrorCallback FErrorCallback;                                    // guarded by FLock
  std::vector<String> FKnownPackageDescriptions;                               // guarded by FLock
};

// Loads a library and runs its "Initialize"; raises EPackageError (the library is closed again
// when initialisation fails).
void* LoadPackageLibrary(const String& file);
// Loads, attributes the types it registers to the file, and calls "ZBRegister". A library
// without "ZBRegister" is closed again and the answer is null.
void* RegisterPluginPackage(const String& file, const IPackageLoadContextPtr& context);
bool IsPluginFileName(const String& file);

ICorePackageLoaderServicePtr CorePackageLoaderService();
void RegisterCorePackageLoaderService();

}  // namespace taskelo
