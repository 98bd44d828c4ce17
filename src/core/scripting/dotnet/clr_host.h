// Hosting the .NET runtime (Mono, through its embedding API) inside the process: the CLR option
// group, the host that starts the runtime, managed failures as ECLRException, and the assembly
// cache: the one application domain the system uses, the assemblies loaded into it, the
// listeners told before it is unloaded, and the calls into managed objects.
//
// The runtime library is opened with dlopen on first use, so a process that never touches .NET
// never loads it. It starts once, on a thread of its own that stays parked for the life of the
// process; any other thread is attached to the runtime only while it is inside a managed call.
//
// Managed objects held by native code are TManagedObject (a GC handle); each belongs to the
// domain it was made in and is dead once that domain is unloaded. Calls into managed code go
// through the contract of the bridge assembly ("Taskelo.Bridge", see bridge/Taskelo.Bridge.cs).
#pragma once

#include "core/base/export.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/exceptions.h"
#include "core/base/weak_reference.h"
#include "core/foundation/options/options_interfaces.h"
#include "core/base/variant.h"

namespace taskelo {
TASKELO_API_BEGIN

// A managed exception: its message, type, source and stack trace; the text form (ToString) and,
// for an exception with an inner one, the inner one's text form follows the message.
class ECLRException : public Exception {
 public:
  ECLRException(const String& message, String type, String source, String stackTrace, String text);
  const char16_t* ClassName() const noexcept override { return u"ECLRException"; }
  const String& ExceptionType() const noexcept { return FType; }
  const String& Source() const noexcept { return FSource; }
  const String& StackTrace() const noexcept { return FStackTrace; }
  const String& ToString() const noexcept { return FToString; }
  // The same exception; extra text, when given, follows the message after a blank.
  ECLRException Clone(const String& extra = String()) const;

 private:
  String FType, FSource, FStackTrace, FToString;
};

// The CLR option group (settings section "CLRHOST").
class IZBCLROptions : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBCLROptions)
  virtual String GetHostedFrameworkVersion() = 0;
  virtual void SetHostedFrameworkVersion(const String& value) = 0;
  virtual bool GetUseCustomAppDomain() = 0;
  virtual void SetUseCustomAppDomain(bool value) = 0;
  virtual bool GetUnloadOnBuildEnd() = 0;
  virtual void SetUnloadOnBuildEnd(bool value) = 0;
};
using IZBCLROptionsPtr = std::shared_ptr<IZBCLROptions>;

class TZBCLROptions : public TZBOptionsObject, public virtual IZBCLROptions {
  TASKELO_META_CLASS(TZBCLROptions, TZBOptionsObject)
 public:
  const TZBOptionsObjectClass& GetClass() const override { return TZBOptionsObjectClass::Of<TZBCLROptions>(); }
  static String GetName() { return u".NET Framework Version"; }
  static String GetCategory() { return u"Taskelo"; }
  String GetOptionKey() const override { return u"CLRHOST"; }
  void SaveOptions(const IZBOptionsWriterPtr& writer) override;
  void LoadOptions(const IZBOptionsReaderPtr& reader) override;

  String GetHostedFrameworkVersion() override { return FHostedFrameworkVersion; }
  void SetHostedFrameworkVersion(const String& value) override;
  bool GetUseCustomAppDomain() override { return FCustomAppDomain; }
  void SetUseCustomAppDomain(bool value) override;
  bool GetUnloadOnBuildEnd() override { return FUnloadOnBuildEnd; }
  void SetUnloadOnBuildEnd(bool value) override;

 private:
  String FHostedFrameworkVersion = u"4.0";
  bool FCustomAppDomain = true;
  bool FUnloadOnBuildEnd = false;
};

// Registers the option group (page "DOTNETOPT"); the flag is not used.
void RegisterCLROptions(bool flag = false);
// The registered group, or null.
IZBCLROptionsPtr CLROptions();
// Always "4.0": the stored version does not choose the runtime.
String GetHostedVersion();
// UseCustomAppDomain of section "CLRHOST", read from the machine settings file under its mutex.
bool ReadUseCustomAppDomain();

// The runtime host. Start loads the runtime library and starts the runtime (false when it is
// missing, cannot start, or was started already); Stop only marks the runtime as not to be
// started again (Mono cannot be restarted in a process).
class IKDCLRHost : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IKDCLRHost)
  virtual bool GetIsStarted() = 0;
  virtual bool GetCanStart() = 0;
  // version: the runtime version ("v4.0.30319"); flavour and flags are kept for callers and
  // have no meaning on Mono.
  virtual bool Start(const String& version, int flavour, std::uint32_t startupFlags) = 0;
  virtual void Stop() = 0;
  // Why the last Start failed ("" when it did not).
  virtual String GetStartError() = 0;
};
using IKDCLRHostPtr = std::shared_ptr<IKDCLRHost>;
IKDCLRHostPtr CLRHost();

class IAppDomainUnloadNotify {
 public:
  virtual ~IAppDomainUnloadNotify() = default;
  virtual void NotifyUnloadPending() = 0;
};

// A managed object kept alive from native code. Travels in a Variant as an object.
class TManagedObject : public TInterfacedObject {
 public:
  TManagedObject(std::uint32_t handle, std::uint64_t generation) : FHandle(handle), FGeneration(generation) {}
  ~TManagedObject() override;
  std::uint32_t Handle() const noexcept { return FHandle; }
  std::uint64_t Generation() const noexcept { return FGeneration; }
  // False once the domain it was made in is gone.
  bool IsAlive() const;

 private:
  const std::uint32_t FHandle;
  const std::uint64_t FGeneration;
};
using TManagedObjectPtr = std::shared_ptr<TManagedObject>;

class IAssemblyCache {
 public:
  virtual ~IAssemblyCache() = default;
  // Starts the runtime when needed and makes the domain ("Taskelo5", or the default one when
  // UseCustomAppDomain is off). Raises the start messages when the runtime cannot start.
  virtual bool EnsureDomain() = 0;
  // The domain in use (opaque), null when there is none.
  virtual void* GetDomain() = 0;
  // By path, by full name (with a comma), or by simple name (an extension is dropped) from the
  // probe folders; cached by key, ignoring case. Raises ECLRException when it cannot be loaded.
  virtual TManagedObjectPtr LoadAssembly(const String& name) = 0;
  virtual void UnloadDomain() = 0;
  // Forgets the domain and assemblies without unloading anything.
  virtual void Reset() = 0;
  virtual bool GetUseCustomAppDomain() = 0;
  // Unloads the domain when the option UnloadOnBuildEnd says so; hosts call it when a run ends.
  virtual void BuildFinished() = 0;
  // Listeners are not owned: a listener removes itself before it goes away.
  virtual void AddUnloadNotify(IAppDomainUnloadNotify* listener) = 0;
  virtual void RemoveUnloadNotify(IAppDomainUnloadNotify* listener) = 0;
  // Folders searched for an assembly given by simple name.
  virtual void AddProbeFolder(const String& folder) = 0;

  // An instance of typeName (ignoring case) from the assembly; null when it has no such type.
  virtual TManagedObjectPtr CreateInstance(const TManagedObjectPtr& assembly, const String& typeName) = 0;
  // Whether the object implements the bridge's contract interface of that name.
  virtual bool Supports(const TManagedObjectPtr& object, const String& iface) = 0;
  // Calls a member of a contract interface; by-reference arguments come back in args. A managed
  // failure raises ECLRException.
  virtual Variant Call(const TManagedObjectPtr& object, const String& iface, const String& method,
                       std::vector<Variant>& args) = 0;
  // A public instance method by name with one argument.
  virtual Variant InvokeMember(const TManagedObjectPtr& object, const String& name, const Variant& argument) = 0;
};

IAssemblyCache& CoreAssemblyCache();
// True when this build has .NET support and the runtime library exists.
bool DotNetAvailable();

TASKELO_API_END
}  // namespace taskelo
