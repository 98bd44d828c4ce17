// The runtime host and the assembly cache on Mono's embedding API.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "core/base/io/data_folder.h"
#include "core/base/io/path.h"
#include "core/scripting/dotnet/clr_host.h"
#include "core/scripting/dotnet/dotnet_framework.h"
#include "core/scripting/dotnet/managed_bridge.h"
#include "core/scripting/dotnet/mono_api.h"
#include "platform/fs/dir_search.h"

namespace taskelo {

namespace {
const char16_t* const kStartFailed = u"Unable to start the .NET CLR - Taskelo requires at least version 2.0 of the .NET framework.";
// Both EnsureDomain and StartRuntime look the framework up by this fixed version; the version
// handed to Start only goes on to the runtime's own initialisation.
const char16_t* const kHostedVersion = u"v4.0";
}  // namespace

#if TASKELO_HAVE_MONO

namespace mono {

namespace {

TMonoApi g_api;
// Points to g_api once LoadApi has resolved every entry. The release store pairs with the acquire
// load in Api(), so a thread that gets a non-null pointer sees the whole table.
std::atomic<const TMonoApi*> g_apiReady{nullptr};

// Everything about the runtime and the one domain in use. The domain lock is taken shared by
// every call into managed code (at its outermost level on a thread) and exclusively to create or
// unload the domain, so a domain never goes away under a running call.
struct TRuntime {
  std::mutex startLock;
  bool started = false;     // guarded by startLock
  bool stopped = false;     // guarded by startLock
  String startError;        // guarded by startLock
  MonoDomain* root = nullptr;  // constant once started

  std::shared_mutex domainLock;
  TBridgeTypes types;                 // guarded by domainLock
  MonoMethod* hostLoad = nullptr;     // guarded by domainLock; the Host entries of that domain
  MonoMethod* hostCreate = nullptr;
  MonoMethod* hostSupports = nullptr;
  MonoMethod* hostCall = nullptr;
  MonoMethod* hostInvokeMember = nullptr;
  MonoMethod* hostDescribe = nullptr;
  // Counts up with each domain bound and is copied into types.Generation. Unloading clears only
  // the copy, so numbers are not reused: an object made under generation 1 still fails the check
  // after an unload and a new bind, which gives 2.
  std::atomic<std::uint64_t> generation{0};  // of the domain in use; 0 while there is none
};

TRuntime& Runtime() {
  static auto* r = new TRuntime;  // lives as long as the runtime: to the end of the process
  return *r;
}

// How deep this thread is in managed calls, and whether the outermost call attached it.
thread_local int t_depth = 0;
thread_local bool t_attachedHere = false;

}  // namespace

const TMonoApi* Api() { return g_apiReady.load(std::memory_order_acquire); }

TBridgeTypes CurrentBridgeTypes() {
  TRuntime& r = Runtime();
  // Called from managed code: the thread already holds the domain lock (shared) or is one of
  // the runtime's own threads; the types only change under the exclusive lock.
  return r.types;
}

namespace {

// Keeps the calling thread attached to the runtime and in the domain for a scope. Only the
// outermost scope attaches (and later detaches) a thread the runtime did not know.
class TAttach {
 public:
  // The depth goes up on every construction, but only the outermost scope may attach. A null
  // current domain means the runtime does not know this thread. previous_ is read after attaching,
  // so it is null only if there is still no current domain.
  explicit TAttach(MonoDomain* domain) {
    const TMonoApi& api = *Api();
    if (t_depth++ == 0 && !api.mono_domain_get()) {
      api.mono_thread_attach(domain ? domain : Runtime().root);
      t_attachedHere = true;
    }
    previous_ = api.mono_domain_get();
    if (domain && previous_ != domain) api.mono_domain_set(domain, 0);
  }
  // Undoes the constructor in reverse: first back to the earlier domain, then the detach, which
  // happens only when the outermost scope ends and only on a thread attached here. Threads the
  // runtime already knew stay attached.
  ~TAttach() {
    const TMonoApi& api = *Api();
    if (previous_ && api.mono_domain_get() != previous_) api.mono_domain_set(previous_, 1);
    if (--t_depth == 0 && t_attachedHere) {
      t_attachedHere = false;
      api.mono_thread_detach(api.mono_thread_current());
    }
  }
  TAttach(const TAttach&) = delete;
  TAttach& operator=(const TAttach&) = delete;

 private:
  MonoDomain* previous_ = nullptr;
};

// A call into the domain in use: the shared domain lock (outermost level only) and the thread
// attached inside the domain. Raises when there is no domain or it is not the expected one.
class TDomainCall {
 public:
  // The depth is tested before attach_ raises it, so a nested call, such as managed code calling
  // back into native code that calls managed code again, skips the lock its thread already holds.
  // Locking a shared_mutex twice on one thread is not allowed. A generation of 0 accepts whichever
  // domain is in use. If a check throws, lock_ is released with the half-built object.
  explicit TDomainCall(std::uint64_t generation = 0) {
    TRuntime& r = Runtime();
    if (t_depth == 0) lock_ = std::shared_lock<std::shared_mutex>(r.domainLock);
    if (!r.types.Domain) throw Exception(u"The .NET application domain is not available");
    if (generation && generation != r.types.Generation)
      throw Exception(u"The .NET object belongs to an application domain that was unloaded");
    attach_.emplace(r.types.Domain);
  }
  // The reference stays valid and unchanged while this call lives, because the types are replaced
  // only under the exclusive lock.
  const TBridgeTypes& Types() const { return Runtime().types; }

 private:
  // Declared before attach_ so that it is destroyed after it: the thread leaves the domain and
  // detaches while the lock still keeps the domain from being unloaded.
  std::shared_lock<std::shared_mutex> lock_;
  std::optional<TAttach> attach_;
};

[[noreturn]] void RaiseManaged(MonoObject* exception);

// Runs a static method and turns a managed exception into a thrown ECLRException through
// RaiseManaged. Must be called inside a TDomainCall. The result may be null, which callers have to
// handle.
MonoObject* InvokeStatic(MonoMethod* method, void** params) {
  MonoObject* exc = nullptr;
  MonoObject* result = Api()->mono_runtime_invoke(method, nullptr, params, &exc);
  if (exc) RaiseManaged(exc);
  return result;
}

// A null array or an index past its end gives an empty string, so RaiseManaged can ask for a slot
// without checking the length first.
String ArrayString(MonoArray* array, std::uintptr_t i) {
  const TMonoApi& api = *Api();
  if (!array || i >= api.mono_array_length(array)) return String();
  return FromManagedString(*reinterpret_cast<MonoString**>(api.mono_array_addr_with_size(array, sizeof(void*), i)));
}

// Host.Describe breaks the exception into an array of strings, read here by position. It is
// invoked directly and not through InvokeStatic, since a failure inside Describe would otherwise
// lead back here without end. With "A" in slot 0 and "B" in slot 5 the message becomes "A", a line
// break, "B"; slot 6 is added to the stack text only when slot 5 is filled.
void RaiseManaged(MonoObject* exception) {
  TRuntime& r = Runtime();
  MonoObject* exc = nullptr;
  void* params[] = {exception};
  auto* parts = reinterpret_cast<MonoArray*>(Api()->mono_runtime_invoke(r.hostDescribe, nullptr, params, &exc));
  if (exc || !parts) throw ECLRException(u"A .NET exception could not be described", u"", u"", u"", u"");
  String message = ArrayString(parts, 0), inner = ArrayString(parts, 5), stack = ArrayString(parts, 3);
  if (!inner.empty()) {
    message += u"\r\n" + inner;
    if (!ArrayString(parts, 6).empty()) stack += u"\r\n" + ArrayString(parts, 6);
  }
  throw ECLRException(message, ArrayString(parts, 1), ArrayString(parts, 2), stack, ArrayString(parts, 4));
}

// Opens the library and fills g_api name by name, stopping at the first missing entry. Api() stays
// null on failure, which is how Start tells that the runtime itself was not touched yet. The
// library is left open on success because the table points into it.
bool LoadApi(const String& library, String& error) {
  void* handle = dlopen(ToUTF8(library).c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    const char* why = dlerror();
    error = u"Cannot load the .NET runtime " + library + u": " + FromUTF8(why ? why : "");
    return false;
  }
#define TASKELO_MONO_LOOKUP(f)                                             \
  g_api.f = reinterpret_cast<decltype(g_api.f)>(dlsym(handle, #f));        \
  if (!g_api.f) {                                                          \
    error = u"The .NET runtime " + library + u" has no entry " + FromUTF8(#f); \
    return false;                                                          \
  }
  TASKELO_MONO_FUNCTIONS(TASKELO_MONO_LOOKUP)
#undef TASKELO_MONO_LOOKUP
  g_apiReady.store(&g_api, std::memory_order_release);
  return true;
}

// The environment variable wins over the path fixed at build time. DotNetAvailable asks here too,
// so it tests the same file that would be loaded.
String RuntimeLibrary() {
  String fromEnv = GetEnvironmentVariable(u"TASKELO_MONO_LIBRARY");
  return fromEnv.empty() ? FromUTF8(TASKELO_MONO_LIBRARY) : fromEnv;
}

// The copy beside the program is preferred. The data folder's path is returned without a check, so
// a file that is missing there shows up as BindBridge's load error, with the path in it.
String BridgeAssembly() {
  String beside = TPathUtils::GetAppPath() + u"Taskelo.Bridge.dll";
  if (FileExists(beside)) return beside;
  String data = GetTaskeloDataFolder();
  return data.empty() ? beside : data + u"Taskelo.Bridge.dll";
}

// Loads the bridge into the domain and looks up its entries. Requires the exclusive lock.
bool BindBridge(MonoDomain* domain, String& error) {
  const TMonoApi& api = *Api();
  TRuntime& r = Runtime();
  TAttach attach(domain);
  MonoAssembly* assembly = api.mono_domain_assembly_open(domain, ToUTF8(BridgeAssembly()).c_str());
  if (!assembly) {
    error = u"Cannot load the bridge assembly " + BridgeAssembly();
    return false;
  }
  MonoImage* image = api.mono_assembly_get_image(assembly);
  MonoClass* host = api.mono_class_from_name(image, "Taskelo.Bridge", "Host");
  MonoClass* native = api.mono_class_from_name(image, "Taskelo.Bridge", "NativeObject");
  if (!host || !native) {
    error = u"The bridge assembly " + BridgeAssembly() + u" lacks its types";
    return false;
  }
  // The number is the parameter count used to find the method. It must equal the length of the
  // params array the matching caller builds: Call, for instance, passes object, interface, method
  // and argument array, hence 4.
  r.hostLoad = api.mono_class_get_method_from_name(host, "LoadAssembly", 2);
  r.hostCreate = api.mono_class_get_method_from_name(host, "CreateInstance", 2);
  r.hostSupports = api.mono_class_get_method_from_name(host, "Supports", 2);
  r.hostCall = api.mono_class_get_method_from_name(host, "Call", 4);
  r.hostInvokeMember = api.mono_class_get_method_from_name(host, "InvokeMember", 3);
  r.hostDescribe = api.mono_class_get_method_from_name(host, "Describe", 1);
  r.types.Domain = domain;
  r.types.NativeObject = native;
  r.types.Handle = api.mono_class_get_field_from_name(native, "handle");
  r.types.DateTime = api.mono_class_from_name(api.mono_get_corlib(), "System", "DateTime");
  r.types.DateFromNative = api.mono_class_get_method_from_name(host, "DateFromNative", 1);
  r.types.DateToNative = api.mono_class_get_method_from_name(host, "DateToNative", 1);
  if (!r.types.DateTime || !r.types.DateFromNative || !r.types.DateToNative) {
    error = u"The bridge assembly " + BridgeAssembly() + u" lacks its date-time conversions";
    return false;
  }
  // From here on, objects wrapped in this domain can be told from those of earlier ones by
  // comparing this number.
  r.types.Generation = ++r.generation;
  return true;
}

// Runs the runtime's start on a thread of its own that then stays parked: the runtime's main
// thread must outlive every use, and a run thread that happened to start it would not.
bool StartRuntime(const String& version, String& error) {
  TRuntime& r = Runtime();
  auto framework = DotNetFrameWorkInfoService()->GetFrameWorkByVersion(kHostedVersion);
  if (!framework) {
    error = u".NET Framework " + String(kHostedVersion) + u" not found.";
    return false;
  }
  // The delimiter is removed so that each ExtractFileDir below takes off one folder:
  // "/usr/lib/mono/4.5" becomes "/usr/lib/mono" and then "/usr/lib".
  String location = ExcludeTrailingPathDelimiter(framework->GetFrameWorkLocation());
  // Checked before the library is loaded: a failure at this point leaves Api() null, so Start may
  // be tried again later.
  if (!FileExists(location + u"/mscorlib.dll")) {
    error = u"No mscorlib.dll in " + location;
    return false;
  }
  if (!LoadApi(RuntimeLibrary(), error)) return false;
  // The runtime expects "<lib>/mono/<version>/": the assembly folder is two levels up.
  std::string assemblies = ToUTF8(ExtractFileDir(ExtractFileDir(location)));
  std::string config = TASKELO_MONO_SYSCONFDIR;
  std::string runtimeVersion = ToUTF8(version);
  std::promise<MonoDomain*> ready;
  auto started = ready.get_future();
  // The strings are captured by value because the detached thread outlives this function. The
  // promise is captured by reference and used only up to set_value, which the caller waits for.
  std::thread([&ready, assemblies, config, runtimeVersion] {
    const TMonoApi& api = *Api();
    // Faults outside managed code go on to the handlers that were there before.
    api.mono_set_signal_chaining(1);
    // The folders and the configuration must be set before the runtime is initialised, which
    // already needs them to find its core library.
    api.mono_set_dirs(assemblies.c_str(), config.c_str());
    api.mono_config_parse(nullptr);
    MonoDomain* root = api.mono_jit_init_version("Taskelo", runtimeVersion.c_str());
    // Done before the promise is fulfilled, so no caller can load the bridge while its internal
    // calls are still unregistered.
    if (root) RegisterBridgeCalls();
    // Set for a null root as well; otherwise the starting thread would wait for ever on a runtime
    // that failed to start.
    ready.set_value(root);
    // Never destroyed: a static condition variable's destructor would wait for this waiter at exit.
    auto* parkLock = new std::mutex;
    auto* park = new std::condition_variable;
    std::unique_lock<std::mutex> lock(*parkLock);
    // The predicate is never true, so even a spurious wakeup goes back to waiting and the thread
    // does not end.
    park->wait(lock, [] { return false; });
  }).detach();
  r.root = started.get();
  if (!r.root) {
    error = u"The .NET runtime did not start";
    return false;
  }
  return true;
}

class TKDCLRHost : public TInterfacedObject, public virtual IKDCLRHost {
 public:
  bool GetIsStarted() override {
    std::lock_guard<std::mutex> g(Runtime().startLock);
    return Runtime().started;
  }
  // Tells only whether starting is still permitted; it stays true while the runtime is running.
  bool GetCanStart() override {
    std::lock_guard<std::mutex> g(Runtime().startLock);
    return !Runtime().stopped;
  }
  // Returns true only for the call that starts the runtime; a call after that, or after Stop, gets
  // false. The last two parameters are ignored. A failure before the library is loaded, such as a
  // missing mscorlib.dll, can be retried. One after it, such as a null root domain, sets stopped,
  // and later calls return at once with the first error text still in place.
  bool Start(const String& version, int, std::uint32_t) override {
    TRuntime& r = Runtime();
    std::lock_guard<std::mutex> g(r.startLock);
    if (r.started || r.stopped) return false;
    r.startError.clear();
    try {
      r.started = StartRuntime(version, r.startError);
    } catch (const Exception& e) {
      r.startError = e.Message();
    }
    // A runtime that failed half-way cannot be started again in this process.
    if (!r.started) r.stopped = !r.startError.empty() && Api() != nullptr;
    return r.started;
  }
  // Only blocks later starts. A running runtime goes on, and GetIsStarted still returns true for
  // it.
  void Stop() override {
    std::lock_guard<std::mutex> g(Runtime().startLock);
    Runtime().stopped = true;
  }
  String GetStartError() override {
    std::lock_guard<std::mutex> g(Runtime().startLock);
    return Runtime().startError;
  }
};

// Keeps one domain and the assemblies loaded into it. Work in managed code goes through a
// TDomainCall, with objects passed as GC handles and results wrapped by FromManaged. FLock guards
// the lists and is taken before the domain lock where a member needs both.
class TZBAssemblyCache : public IAssemblyCache {
 public:
  // Looks under the shared lock first, starts the runtime if needed with no domain lock held, then
  // creates the domain under the exclusive lock. Returns false when it may not or could not create
  // a domain, and raises when the framework, the runtime or the bridge fails.
  bool EnsureDomain() override {
    TRuntime& r = Runtime();
    {
      // Deferred because a thread already inside a managed scope holds the domain lock and must
      // not lock it again.
      std::shared_lock<std::shared_mutex> g(r.domainLock, std::defer_lock);
      if (t_depth == 0) g.lock();
      if (r.types.Domain) return true;
    }
    // A thread in a managed scope cannot take the lock exclusively: it would wait for its own hold
    // to end.
    if (t_depth > 0) return false;
    auto framework = DotNetFrameWorkInfoService()->GetFrameWorkByVersion(kHostedVersion);
    if (!framework) throw Exception(u".NET Framework " + String(kHostedVersion) + u" not found.");
    auto host = CLRHost();
    if (!host->GetIsStarted() && !host->Start(framework->GetCLRVersion(), 1, 1)) {
      String why = host->GetStartError();
      throw Exception(String(kStartFailed) + (why.empty() ? String() : u" (" + why + u")"));
    }
    {
      // Taken before the domain lock: LoadAssembly takes the two the other way round.
      std::lock_guard<std::mutex> l(FLock);
      FPrivatePath = TPathUtils::GetAppPath() + u"ActionDefs/Assemblies/" + framework->GetCustomActionDirectory();
    }
    std::unique_lock<std::shared_mutex> g(r.domainLock);
    // Looked at again because another thread may have created the domain between the release of
    // the shared lock and this one.
    if (r.types.Domain) return true;
    // Without a domain of its own the cache works in the root domain, which UnloadDomain leaves
    // alone.
    MonoDomain* domain = r.root;
    if (FUseCustomAppDomain) {
      // Creating a domain is a runtime call, so this thread has to be attached first.
      TAttach attach(r.root);
      char name[] = "Taskelo5";
      domain = Api()->mono_domain_create_appdomain(name, nullptr);
    }
    if (!domain) return false;
    String error;
    if (!BindBridge(domain, error)) throw Exception(error);
    return true;
  }

  void* GetDomain() override {
    return EnsureDomain() ? Runtime().types.Domain : nullptr;
  }

  TManagedObjectPtr LoadAssembly(const String& name) override {
    if (!EnsureDomain()) return nullptr;
    // Full names with a comma and paths with a slash are kept whole; a plain file name loses its
    // extension. "Tools.dll" and "tools" thus share the cache key "tools".
    String key = name.find(u',') != String::npos || name.find(u'/') != String::npos ? name : StripExtension(name);
    std::vector<String> folders;
    {
      std::lock_guard<std::mutex> l(FLock);
      auto it = FAssemblies.find(LowerCase(key));
      // An entry from an unloaded domain is skipped and loaded anew. IsAlive takes the domain lock
      // while FLock is held, which fixes the order of the two locks.
      if (it != FAssemblies.end() && it->second->IsAlive()) return it->second;
      folders = FProbeFolders;
      // The private path comes last, after the added probe folders. The list is a copy, so FLock
      // is free during the managed call below.
      folders.push_back(FPrivatePath);
    }
    TManagedObjectPtr assembly;
    try {
      TDomainCall call;
      const TMonoApi& api = *Api();
      MonoDomain* d = call.Types().Domain;
      MonoArray* probe = api.mono_array_new(d, api.mono_get_string_class(), folders.size());
      // References are stored through the write barrier, since the collector must learn of each
      // reference written into a managed array from native code.
      for (std::size_t i = 0; i < folders.size(); ++i)
        api.mono_gc_wbarrier_set_arrayref(probe, api.mono_array_addr_with_size(probe, sizeof(void*), i),
                                          reinterpret_cast<MonoObject*>(ToManagedString(d, folders[i])));
      void* params[] = {ToManagedString(d, key), probe};
      MonoObject* loaded = InvokeStatic(Runtime().hostLoad, params);
      if (!loaded) return nullptr;
      // Qualified because the member function Supports would hide the free one.
      assembly = taskelo::Supports<TManagedObject>(FromManaged(call.Types(), loaded).AsObject());
    } catch (const ECLRException& e) {
      // The match is exact, so any change in the wording of this message turns the version hint
      // off. The call object is already gone here, so the folder search runs without the domain
      // lock.
      if (e.Message() == u"File or assembly name " + key + u", or one of its dependencies, was not found.") {
        String versions = VersionFoldersHolding(name);
        if (!versions.empty())
          throw e.Clone(u"Assembly " + key + u" is only available under CLR version(s) " + versions +
                        u". To change your CLR version, go to Tools->Options->Dot Net Tools->CLR Hosting.");
      }
      throw e.Clone();
    }
    if (assembly) {
      std::lock_guard<std::mutex> l(FLock);
      // Also replaces an entry whose domain was unloaded. Null results are not stored, so a later
      // request asks Host again.
      FAssemblies[LowerCase(key)] = assembly;
    }
    return assembly;
  }

  // The order matters: listeners first, while the domain still works, then the cached assemblies,
  // then the domain itself. Raises inside a managed call, where the exclusive lock would wait for
  // the shared one this thread holds. Does nothing when the root domain is in use.
  void UnloadDomain() override {
    TRuntime& r = Runtime();
    if (t_depth > 0) throw Exception(u"The .NET application domain cannot be unloaded from inside a .NET call");
    if (!FUseCustomAppDomain) return;
    {
      std::shared_lock<std::shared_mutex> g(r.domainLock);
      if (!r.types.Domain) return;
    }
    {
      std::lock_guard<std::mutex> l(FLock);
      // Runs with FLock held, so a listener must not add or remove listeners, load an assembly or
      // call Reset; each of those would lock the same mutex again.
      for (auto* listener : FUnloadNotifyList) listener->NotifyUnloadPending();
      // Must come before the exclusive lock below: the destructor of a TManagedObject takes the
      // domain lock shared, which would deadlock on this thread.
      FAssemblies.clear();
    }
    std::unique_lock<std::shared_mutex> g(r.domainLock);
    MonoDomain* domain = r.types.Domain;
    if (!domain) return;
    // Cleared before the unload, so that objects destroyed later find no matching generation and
    // leave their handles alone.
    r.types = TBridgeTypes();
    {
      // The thread has to be in the root domain, as a domain cannot be unloaded by a thread that
      // runs in it.
      TAttach attach(r.root);
      Api()->mono_domain_set(r.root, 0);
      MonoObject* exc = nullptr;
      Api()->mono_domain_try_unload(domain, &exc);
    }
  }

  // Forgets the cached assemblies but keeps the domain; the next LoadAssembly for a name goes to
  // Host again.
  void Reset() override {
    std::lock_guard<std::mutex> l(FLock);
    FAssemblies.clear();
  }

  bool GetUseCustomAppDomain() override { return FUseCustomAppDomain; }

  // The root domain stays loaded whatever the option says, and missing options count as no unload.
  void BuildFinished() override {
    auto options = CLROptions();
    if (FUseCustomAppDomain && options && options->GetUnloadOnBuildEnd()) UnloadDomain();
  }

  // The pointer is stored as it is, so a listener must be removed before it is destroyed. One
  // added twice is notified twice.
  void AddUnloadNotify(IAppDomainUnloadNotify* listener) override {
    std::lock_guard<std::mutex> l(FLock);
    FUnloadNotifyList.push_back(listener);
  }

  // Takes out one entry per call; an unknown listener is ignored.
  void RemoveUnloadNotify(IAppDomainUnloadNotify* listener) override {
    std::lock_guard<std::mutex> l(FLock);
    auto it = std::find(FUnloadNotifyList.begin(), FUnloadNotifyList.end(), listener);
    if (it != FUnloadNotifyList.end()) FUnloadNotifyList.erase(it);
  }

  // Folders are handed to Host in the order they were added. Assemblies already cached are not
  // looked up again.
  void AddProbeFolder(const String& folder) override {
    std::lock_guard<std::mutex> l(FLock);
    FProbeFolders.push_back(folder);
  }

  // The assembly must not be null. One from an unloaded domain raises in TDomainCall before its
  // handle is used; a null result from Host is passed on as null.
  TManagedObjectPtr CreateInstance(const TManagedObjectPtr& assembly, const String& typeName) override {
    TDomainCall call(assembly->Generation());
    const TMonoApi& api = *Api();
    void* params[] = {api.mono_gchandle_get_target(assembly->Handle()), ToManagedString(call.Types().Domain, typeName)};
    MonoObject* object = InvokeStatic(Runtime().hostCreate, params);
    if (!object) return nullptr;
    return taskelo::Supports<TManagedObject>(FromManaged(call.Types(), object).AsObject());
  }

  // A null or dead object gives false instead of raising. TDomainCall compares the generation
  // again, because the domain may be unloaded after IsAlive has let go of its lock, and then it
  // raises.
  bool Supports(const TManagedObjectPtr& object, const String& iface) override {
    if (!object || !object->IsAlive()) return false;
    TDomainCall call(object->Generation());
    const TMonoApi& api = *Api();
    void* params[] = {api.mono_gchandle_get_target(object->Handle()), ToManagedString(call.Types().Domain, iface)};
    return FromManaged(call.Types(), InvokeStatic(Runtime().hostSupports, params)).AsBoolean();
  }

  // The arguments travel in an object array that is read back after the call, which is how
  // by-reference results reach the caller. If Host leaves 5 in slot 1, args[1] is 5 afterwards. A
  // managed exception leaves args unchanged, since InvokeStatic throws before the copy back.
  Variant Call(const TManagedObjectPtr& object, const String& iface, const String& method,
               std::vector<Variant>& args) override {
    TDomainCall call(object->Generation());
    const TMonoApi& api = *Api();
    const TBridgeTypes& types = call.Types();
    MonoArray* array = api.mono_array_new(types.Domain, api.mono_get_object_class(), args.size());
    for (std::size_t i = 0; i < args.size(); ++i)
      api.mono_gc_wbarrier_set_arrayref(array, api.mono_array_addr_with_size(array, sizeof(void*), i),
                                        ToManaged(types, args[i]));
    void* params[] = {api.mono_gchandle_get_target(object->Handle()), ToManagedString(types.Domain, iface),
                      ToManagedString(types.Domain, method), array};
    MonoObject* result = InvokeStatic(Runtime().hostCall, params);
    // Every slot is converted again, even one the method did not touch, so a native object that
    // went in as null for lack of IDispatch does not come back as itself.
    for (std::size_t i = 0; i < args.size(); ++i)
      args[i] = FromManaged(types, *reinterpret_cast<MonoObject**>(api.mono_array_addr_with_size(array, sizeof(void*), i)));
    return FromManaged(types, result);
  }

  // The one argument is passed directly and not in an array, so nothing is copied back to the
  // caller.
  Variant InvokeMember(const TManagedObjectPtr& object, const String& name, const Variant& argument) override {
    TDomainCall call(object->Generation());
    const TMonoApi& api = *Api();
    void* params[] = {api.mono_gchandle_get_target(object->Handle()), ToManagedString(call.Types().Domain, name),
                      ToManaged(call.Types(), argument)};
    return FromManaged(call.Types(), InvokeStatic(Runtime().hostInvokeMember, params));
  }

 private:
  static String StripExtension(const String& name) {
    String ext = ExtractFileExt(name);
    return ext.empty() ? name : name.substr(0, name.size() - ext.size());
  }

  // The version folders under "ActionDefs/Assemblies/" (but "1.0") that hold the assembly.
  static String VersionFoldersHolding(const String& name) {
    String base = TPathUtils::GetAppPath() + u"ActionDefs/Assemblies/";
    String file = ChangeFileExt(ExtractFileName(name), u".dll");
    String list;
    std::error_code ec;
    // With the error code given, a missing base folder yields an empty range and thus an empty
    // list, not an exception. Two hits are joined as "2.0, 4.0", in whatever order the file system
    // lists them.
    for (const auto& entry : std::filesystem::directory_iterator(ToUTF8(base), ec)) {
      String folder = FromUTF8(entry.path().filename().string());
      if (folder == u"1.0" || !entry.is_directory(ec)) continue;
      if (FileExists(base + folder + u"/" + file)) list += (list.empty() ? u"" : u", ") + folder;
    }
    return list;
  }

  // Read once when the cache is built, so the choice between root and own domain holds for the
  // whole process.
  const bool FUseCustomAppDomain = ReadUseCustomAppDomain();
  std::mutex FLock;
  std::map<String, TManagedObjectPtr> FAssemblies;          // guarded by FLock; keys lower-cased
  std::vector<IAppDomainUnloadNotify*> FUnloadNotifyList;   // guarded by FLock
  std::vector<String> FProbeFolders;                        // guarded by FLock
  String FPrivatePath;                                      // guarded by FLock
};

}  // namespace
}  // namespace mono

// With no function table there is nothing to free. Otherwise the shared lock keeps the domain in
// place between the generation check and the release of the handle; it is skipped inside a managed
// scope, where the thread already holds it.
TManagedObject::~TManagedObject() {
  using namespace mono;
  if (!Api()) return;
  TRuntime& r = Runtime();
  std::shared_lock<std::shared_mutex> g(r.domainLock, std::defer_lock);
  if (t_depth == 0) g.lock();
  // A handle of an unloaded domain went with it.
  if (r.types.Domain && r.types.Generation == FGeneration) Api()->mono_gchandle_free(FHandle);
}

// The answer can be out of date as soon as the lock is released. To rely on it, hold a TDomainCall
// built with the object's generation.
bool TManagedObject::IsAlive() const {
  using namespace mono;
  TRuntime& r = Runtime();
  std::shared_lock<std::shared_mutex> g(r.domainLock, std::defer_lock);
  if (t_depth == 0) g.lock();
  return r.types.Domain && r.types.Generation == FGeneration;
}

IKDCLRHostPtr CLRHost() {
  static auto host = std::make_shared<mono::TKDCLRHost>();
  return host;
}

IAssemblyCache& CoreAssemblyCache() {
  static auto* cache = new mono::TZBAssemblyCache;  // used by finalizers up to the process's end
  return *cache;
}

// Only tests that the library file exists; nothing is loaded, so a later start can still fail.
bool DotNetAvailable() { return FileExists(mono::RuntimeLibrary()); }

#else  // no .NET support in this build

namespace {
class TNoCLRHost : public TInterfacedObject, public virtual IKDCLRHost {
 public:
  bool GetIsStarted() override { return false; }
  bool GetCanStart() override { return false; }
  bool Start(const String&, int, std::uint32_t) override { return false; }
  void Stop() override {}
  String GetStartError() override { return u"This build has no .NET support"; }
};
// Queries answer false or null and clean-up calls do nothing, so callers need no special case for
// this build; requests that need managed code raise.
class TNoAssemblyCache : public IAssemblyCache {
 public:
  bool EnsureDomain() override { throw Exception(kStartFailed); }
  void* GetDomain() override { return nullptr; }
  TManagedObjectPtr LoadAssembly(const String&) override { throw Exception(kStartFailed); }
  void UnloadDomain() override {}
  void Reset() override {}
  bool GetUseCustomAppDomain() override { return false; }
  void BuildFinished() override {}
  void AddUnloadNotify(IAppDomainUnloadNotify*) override {}
  void RemoveUnloadNotify(IAppDomainUnloadNotify*) override {}
  void AddProbeFolder(const String&) override {}
  TManagedObjectPtr CreateInstance(const TManagedObjectPtr&, const String&) override { throw Exception(kStartFailed); }
  bool Supports(const TManagedObjectPtr&, const String&) override { return false; }
  Variant Call(const TManagedObjectPtr&, const String&, const String&, std::vector<Variant>&) override {
    throw Exception(kStartFailed);
  }
  Variant InvokeMember(const TManagedObjectPtr&, const String&, const Variant&) override { throw Exception(kStartFailed); }
};
}  // namespace

TManagedObject::~TManagedObject() = default;
bool TManagedObject::IsAlive() const { return false; }
IKDCLRHostPtr CLRHost() {
  static auto host = std::make_shared<TNoCLRHost>();
  return host;
}
IAssemblyCache& CoreAssemblyCache() {
  static TNoAssemblyCache cache;
  return cache;
}
bool DotNetAvailable() { return false; }

#endif

}  // namespace taskelo
