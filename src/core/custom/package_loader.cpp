/*
 * Turns a list of file names into opened plug-in libraries whose action types and variables are
 * known to the host. LoadPackages and LoadPackage both go through RegisterPluginPackage, which
 * opens the library, runs Initialize, then runs ZBRegister with the load context; the handle that
 * comes back is stored in the FKnownPackages entry. A non-null handle is what marks an entry as
 * loaded, and UnloadPackages closes by it. Plug-in exceptions are turned into text before a
 * library may be closed, and one recursive lock covers the service's lists and callback.
 */
#include "core/custom/package_loader.h"

#include <dlfcn.h>
#include <fenv.h>

#include <algorithm>

#include "core/actions/action_service.h"
#include "core/custom/packages_list.h"
#include "core/foundation/metadata/class_info.h"
#include "core/foundation/services/ioc.h"
#include "core/variables/global_namespace_manager.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

namespace {

// Keeps the caller's floating-point environment across a call into a plug-in.
class TFPUGuard {
 public:
  // Saves the whole environment, rounding mode and exception flags included. The destructor puts
  // it back during stack unwinding too, so a plug-in that throws is covered.
  TFPUGuard() { fegetenv(&env_); }
  ~TFPUGuard() { fesetenv(&env_); }
  TFPUGuard(const TFPUGuard&) = delete;
  TFPUGuard& operator=(const TFPUGuard&) = delete;

 private:
  fenv_t env_;
};

// The result includes the dot and starts at the last one: "tools.v2.so" gives ".SO". A name
// without a dot gives an empty string, which IsPluginFileName rejects.
String UpperExt(const String& path) {
  String name = PackageFileName(path);
  std::size_t p = name.rfind(u'.');
  return p == String::npos ? String() : UpperCase(name.substr(p));
}

// Closes a plug-in library. Its classes' type descriptors go with it, and a later library may
// reuse their addresses: the remembered interface casts are forgotten. The code that declares
// its classes' members goes too, so every class declares them first.
void CloseLibrary(void* handle) noexcept {
  DescribeAllMetaClasses();
  dlclose(handle);
  interface_cast::ForgetAll();
}

using TInitializeProc = void (*)();
using TRegisterProc = void (*)(IPackageLoadContext*);

// Null when no namespace manager can be resolved. AddSystemVariable then does nothing and
// IsSystemVariableDefined answers false.
IVariableNameSpacePtr SystemNamespace() {
  auto manager = TCoreIoC::Resolve<IGlobalVariableNameSpaceManager>();
  return manager ? manager->GetSystemVariableNamespace() : nullptr;
}

}  // namespace

bool IsPluginFileName(const String& file) {
  String e = UpperExt(file);
  return e == u".BPL" || e == u".SO";
}

void TPackageLoadContext::AddSystemVariable(const String& name, const String& defaultValue, const String& comment) {
  if (auto ns = SystemNamespace())
    ns->AddVariable(name, u"System", btVariant, u"", defaultValue, false, false, false, u"", comment);
}

bool TPackageLoadContext::IsSystemVariableDefined(const String& name) {
  auto ns = SystemNamespace();
  return ns && ns->IsVariableDefined(name);
}

// The first "=" divides the entry, so "a.so=x=y" has the name "a.so" and the description "x=y". A
// path that itself contains "=" would be cut short.
String TPackageList::TEntry::Name() const {
  std::size_t p = Text.find(u'=');
  return p == String::npos ? Text : Text.substr(0, p);
}
String TPackageList::TEntry::Description() const {
  std::size_t p = Text.find(u'=');
  return p == String::npos ? Text : Text.substr(p + 1);
}

// The argument is cut at "=" as well, so a whole entry text such as "a.so=Tools" finds the entry
// named "a.so". With duplicates the lowest index is returned.
int TPackageList::PackageIndex(const String& packageName) const {
  String name = TEntry{packageName, nullptr}.Name();
  for (int i = 0; i < Count(); ++i)
    if (SameText(FItems[i].Name(), name)) return i;
  return -1;
}
bool TPackageList::PackageInList(const String& packageName, bool checkLoaded) const {
  int i = PackageIndex(packageName);
  if (i < 0) return false;
  return !checkLoaded || FItems[i].Handle != nullptr;
}
void TPackageList::RemovePackage(const String& packageName) {
  int i = PackageIndex(packageName);
  if (i >= 0) FItems.erase(FItems.begin() + i);
}
void TPackageList::LoadFromCommaDelimitedList(const String& text) {
  std::size_t start = 0;
  // For "a;;b;" this adds "a", an empty entry and "b"; start is then 5, the length of the text, so
  // nothing follows the last separator.
  for (;;) {
    std::size_t p = text.find(u';', start);
    if (p == String::npos) {
      if (start < text.size()) Add(text.substr(start));
      break;
    }
    Add(text.substr(start, p - start));
    start = p + 1;
  }
}

namespace {

// Runs one entry point of a plug-in with the host's floating-point environment kept. Whatever the
// plug-in raises stops here, as text: the thrown object, its type and its destructor may all live
// in the library, which its caller may close next. True when the entry returned normally.
template <typename F>
bool CallPluginEntry(F&& entry, String& error) noexcept {
  // The handlers copy the message into a host string, and the exception object is destroyed on
  // leaving them. Only after that may the caller close the library that holds the object's code.
  try {
    TFPUGuard fpu;
    entry();
    return true;
  } catch (const Exception& e) {
    error = e.Message();
  } catch (const std::exception& e) {
    error = FromUTF8(e.what());
  } catch (...) {
    error = u"an exception that is not a std::exception";
  }
  // Callers append this text to their own message, so a failure always comes with a reason.
  if (error.empty()) error = u"an exception without a message";
  return false;
}

}  // namespace

void* LoadPackageLibrary(const String& file) {
  void* handle;
  {
    // dlopen runs the library's static constructors, which is already plug-in code, so the guard
    // is needed before any entry point is called.
    TFPUGuard fpu;
    // RTLD_NOW makes an unresolved function fail here, with a message, instead of at its first
    // call. RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded
    // later.
    handle = dlopen(ToUTF8(file).c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!handle) {
    const char* why = dlerror();
    throw EPackageError(u"Can't load package " + file + u".\r\n" + FromUTF8(why ? why : ""));
  }
  auto init = reinterpret_cast<TInitializeProc>(dlsym(handle, "Initialize"));
  if (!init) {
    CloseLibrary(handle);
    throw EPackageError(u"Package " + file + u" is not a valid package: it has no Initialize entry");
  }
  String error;
  if (!CallPluginEntry(init, error)) {
    CloseLibrary(handle);
    throw EPackageError(u"Plug-in " + file + u" failed in Initialize: " + error);
  }
  return handle;
}

void* RegisterPluginPackage(const String& file, const IPackageLoadContextPtr& context) {
  void* handle = LoadPackageLibrary(file);
  // Must come before ZBRegister runs, because the types registered there are attributed to the
  // current package.
  if (auto internal = ActionServiceInternal()) internal->SetCurrentPackage(file);
  auto reg = reinterpret_cast<TRegisterProc>(dlsym(handle, "ZBRegister"));
  if (!reg) {
    // Nothing can unload a library whose handle is kept nowhere: close it now.
    CloseLibrary(handle);
    return nullptr;
  }
  String error;
  // A ZBRegister that fails half-way may already have registered action types, factories or
  // variables whose code is in the library: it stays loaded (its handle unrecorded), so nothing
  // registered can point into freed code.
  if (!CallPluginEntry([&] { reg(context.get()); }, error))
    throw EPackageError(u"Plug-in " + file + u" failed in ZBRegister: " + error);
  return handle;
}

TCorePackageLoaderService::~TCorePackageLoaderService() {
  try {
    // An exception leaving a destructor would end the process, so it is swallowed here.
    UnloadAllPackages();
  } catch (...) {
  }
}

void TCorePackageLoaderService::UnloadAllPackages() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  UnloadPackages(&FKnownPackages);
  UnloadPackages(&FDynamicallyLoadedPackages);
}

bool TCorePackageLoaderService::IsPackageLoaded(const String& packageName) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FKnownPackages.PackageInList(packageName, true) || FDynamicallyLoadedPackages.PackageInList(packageName, true);
}

// Entries stay in the list with a null handle, so a second call closes nothing and IsPackageLoaded
// answers false for them. The lock is taken again when UnloadAllPackages already holds it, which
// the recursive mutex permits.
void TCorePackageLoaderService::UnloadPackages(TPackageList* list) {
  if (!list) return;
  std::lock_guard<std::recursive_mutex> g(FLock);
  for (auto& e : list->FItems)
    if (e.Handle) {
      // dlclose can run the library's static destructors, hence the guard.
      TFPUGuard fpu;
      CloseLibrary(e.Handle);
      e.Handle = nullptr;
    }
}

// Returns a copy, so the caller can read it after the lock is released.
std::vector<String> TCorePackageLoaderService::GetKnownPackageDescriptions() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FKnownPackageDescriptions;
}

TPackageLoadErrorCallback TCorePackageLoaderService::GetErrorCallback() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FErrorCallback;
}

void TCorePackageLoaderService::SetErrorCallback(TPackageLoadErrorCallback callback) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FErrorCallback = std::move(callback);
}

bool TCorePackageLoaderService::LoadPackages(bool isIDE, bool showFileNames, const TPackageLoadFeedbackProc& feedback,
                                             const String& exclusive) {
  // Held for the entire load: look-ups from other threads wait until it ends, while callbacks and
  // plug-ins on this thread can still call the service.
  std::lock_guard<std::recursive_mutex> g(FLock);
  auto context = std::make_shared<TPackageLoadContext>(isIDE);
  IZBPackagesListPtr packages;
  if (!exclusive.empty()) {
    FKnownPackages.LoadFromCommaDelimitedList(exclusive);
  } else {
    packages = GetPackagesList();
    packages->Load();
    for (int i = 0; i < packages->GetCount(); ++i)
      if (packages->GetPackageEnabled(i))
        FKnownPackages.Add(packages->GetPackageFile(i) + u"=" + packages->GetPackageDescription(i));
  }
  std::vector<String> handled;
  bool listChanged = false;
  for (int i = 0; i < FKnownPackages.Count(); ++i) {
    auto& entry = FKnownPackages[i];
    String name = entry.Name();
    String description = entry.Description();
    if (!IsPluginFileName(name)) continue;
    // The description comes from the first entry with this name, so a later duplicate is listed
    // under the same one. Without "=" the value is empty, and the entry's text is recorded
    // instead.
    int first = FKnownPackages.PackageIndex(name);
    String value = FKnownPackages[first].Text.find(u'=') != String::npos ? FKnownPackages[first].Description()
                                                                          : String();
    FKnownPackageDescriptions.push_back(value.empty() ? entry.Text : value);
    String fileName = PackageFileName(name);
    bool seen = std::any_of(handled.begin(), handled.end(), [&](const String& h) { return SameText(h, fileName); });
    if (entry.Handle || seen) {
      if (FErrorCallback)
        FErrorCallback(erAlreadyLoaded,
                       name + u" (" + (description.empty() ? String(u" - No Description - ") : description) + u")",
                       u"");
      continue;
    }
    if (feedback) feedback(showFileNames ? u"Loading  : " + name : u"Loading  : " + value + u"...");
    handled.push_back(fileName);
    try {
      void* handle = RegisterPluginPackage(name, context);
      // Indexed afresh instead of through entry: ZBRegister may call back into the service and add
      // packages, which can reallocate the vector and leave the reference dangling.
      FKnownPackages[i].Handle = handle;
      // A null handle without an exception means the library has no ZBRegister. It is disabled in
      // the stored list only when that list was the source and a feedback procedure was given; a
      // plug-in that raises stays enabled.
      if (!handle && feedback && exclusive.empty() && packages) {
        packages->DisablePackage(name);
        listChanged = true;
      }
    } catch (const Exception& e) {
      // A failing plug-in is reported and the loop goes on with the next one. The result is true
      // regardless, so this callback is how a caller learns of failures.
      if (FErrorCallback) FErrorCallback(erLoadingError, name, e.Message());
    }
  }
  if (listChanged) packages->Save();
  if (feedback) feedback(u"");
  if (auto internal = ActionServiceInternal()) internal->SetCurrentPackage(u"");
  return true;
}

void* TCorePackageLoaderService::LoadPackage(const String& packageFile, const IPackageLoadContextPtr& context) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (FKnownPackages.PackageInList(packageFile, true)) return reinterpret_cast<void*>(1);
  FKnownPackages.Add(packageFile + u"=" + PackageFileName(packageFile));
  // Taken before the plug-in runs, so that entries its ZBRegister appends do not shift the place
  // where the handle is stored.
  int index = FKnownPackages.Count() - 1;
  void* handle = RegisterPluginPackage(packageFile, context);
  FKnownPackages[index].Handle = handle;
  return handle;
}

ICorePackageLoaderServicePtr CorePackageLoaderService() { return TCoreIoC::Resolve<ICorePackageLoaderService>(); }

// CorePackageLoaderService resolves through this registration, so it has to run first.
void RegisterCorePackageLoaderService() {
  TCoreIoCRegister::RegisterType<ICorePackageLoaderService, TCorePackageLoaderService>(true);
}

}  // namespace taskelo
