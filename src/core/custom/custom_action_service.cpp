/*
 * Turns action package files into registered action types and finds their definitions again by
 * type ID or options GUID. Loads from a file and from a stream both parse a package and then go
 * through RegisterPackage, which lists the package, loads its plug-in and fills the two indexes.
 * The indexes map lower-cased IDs to package file names, not to package objects, so a look-up
 * reads the index first and then scans the package list for that name. A reload is an unload
 * followed by a load, so the types are missing in between. FLock is held for short scopes and let
 * go before callbacks, the plug-in loader or the action register are called.
 */
#include "core/custom/custom_action_service.h"

#include <array>
#include <filesystem>
#include <mutex>

#include "core/base/scope_exit.h"
#include "core/custom/packages_list.h"
#include "core/foundation/services/ioc.h"
#include "core/foundation/options/options_interfaces.h"
#include "core/base/io/bitmap.h"
#include "core/base/secrets/crypto.h"
#include "core/base/io/files.h"
#include "core/base/io/path.h"
#include "core/base/io/streams.h"
#include "core/project/property_set_interfaces.h"
#include "platform/fs/dir_search.h"

namespace taskelo {

namespace {

// The table is a function-local static, so it exists by the first call, even one made during
// static initialization. The kind is used directly as the index without a check and must lie in 0
// .. 3. Slots start out null.
std::array<std::atomic<TZBActionClass>, 4>& ClassTable() {
  static std::array<std::atomic<TZBActionClass>, 4> table{};
  return table;
}

// Both indexes are read and written through this key, so IDs that differ only in case share one
// entry. An access with the raw ID would miss it.
String Key(const String& id) { return LowerCase(id); }

}  // namespace

TZBActionClass GetCustomActionClass(TZBUserActionImplType type) { return ClassTable()[type].load(); }
void SetCustomActionClass(TZBUserActionImplType type, TZBActionClass cls) { ClassTable()[type].store(cls); }

TZBCustomActionServices::TZBCustomActionServices() {
  // Each entry reads "ID asked for=ID to use", which the string list splits at the equals sign.
  // The list is filled only here, which is why ResolveActionTypeAlias reads it without FLock.
  static const char16_t* const aliases[] = {
      u"{297A4EA8-D222-452B-8757-BBC55790FE20}={C6516A51-70C0-4193-A8D8-6A3BFF720BE5}",
      u"{5E1D04BC-74AE-491A-8EBB-D430FFB3AE65}={BD20ECE9-6FDE-4B6F-B22D-B3022535B108}",
      u"{5F325C43-4F27-4318-82DB-42F2F5035A68}={C518E522-0427-4547-98E8-5BAA16E9F6D1}",
      u"{474555C8-07CE-493D-829F-BBC0EA8197A0}={41DA050E-53DA-4D2C-AA0A-8436116A7CCB}",
      u"{5E5CA468-F7D9-452A-9829-ECECBC3B52CC}={662542CC-9F40-4CE2-88E8-030F459BDD54}",
      u"{75D47EA0-3937-4792-8C72-B97BE97FC434}={2AF3CFD0-3F53-4A91-A8C7-E9AB96CA84E0}",
      u"{BF737FB0-F86A-40C1-AEB6-2E7E16130FE0}={AE963552-0AE8-4A4D-A924-42369BD486F5}"};
  for (const char16_t* a : aliases) FActionTypeAliases.Add(a);
}

TZBCustomActionServices::~TZBCustomActionServices() = default;

// Counts indexed types: an action refused as a duplicate is left out, while one whose kind has no
// class is included.
int TZBCustomActionServices::GetActionCount() {
  std::shared_lock<std::shared_mutex> g(FLock);
  return static_cast<int>(FActionIndex.size());
}

// Follows one step only and returns an ID without an alias unchanged. No replacement ID is itself
// an alias, so resolving twice, as FindActionDef does through FindPackageForAction, gives the same
// result.
String TZBCustomActionServices::ResolveActionTypeAlias(const String& actionTypeID) {
  int i = FActionTypeAliases.IndexOfName(actionTypeID);
  return i >= 0 ? FActionTypeAliases.ValueFromIndex(i) : actionTypeID;
}

// The first match in load order wins, ignoring case. The shared pointer keeps the package alive
// after the caller lets go of the lock, even if another thread unloads it meanwhile.
std::shared_ptr<TZBUserActionPackageDef> TZBCustomActionServices::PackageByFile(const String& fileName) {
  for (const auto& p : FPackages)
    if (SameText(p->GetFileName(), fileName)) return p;
  return nullptr;
}

IZBUserActionPackageDefPtr TZBCustomActionServices::FindPackageForAction(const String& actionTypeID) {
  String key = Key(ResolveActionTypeAlias(actionTypeID));
  std::shared_lock<std::shared_mutex> g(FLock);
  auto it = FActionIndex.find(key);
  return it == FActionIndex.end() ? nullptr : PackageByFile(it->second);
}

IZBUserActionDefPtr TZBCustomActionServices::FindActionDef(const String& actionTypeID) {
  // Resolved here as well because the package is asked for the replacement ID, not for the alias
  // the caller passed.
  String id = ResolveActionTypeAlias(actionTypeID);
  auto package = FindPackageForAction(id);
  return package ? package->FindActionByID(id) : nullptr;
}

IZBUserActionPackageDefPtr TZBCustomActionServices::FindPackageForOptions(const String& optionsGUID) {
  std::shared_lock<std::shared_mutex> g(FLock);
  auto it = FOptionIndex.find(Key(optionsGUID));
  return it == FOptionIndex.end() ? nullptr : PackageByFile(it->second);
}

IZBUserOptionsDefPtr TZBCustomActionServices::FindOptionsDef(const String& optionsGUID) {
  auto package = FindPackageForOptions(optionsGUID);
  return package ? package->GetOptions() : nullptr;
}

// Drops the callbacks too, so a host that wants reports from a later load must set them again. The
// action register is not called here, unlike in UnloadPackage.
void TZBCustomActionServices::Clear() {
  std::unique_lock<std::shared_mutex> g(FLock);
  FPackages.clear();
  FActionIndex.clear();
  FOptionIndex.clear();
  FPackageErrorCallback = nullptr;
  FPackageFeedbackCallback = nullptr;
}

void TZBCustomActionServices::SetPackageErrorCallback(TPackageLoadErrorCallback callback) {
  std::unique_lock<std::shared_mutex> g(FLock);
  FPackageErrorCallback = std::move(callback);
}
void TZBCustomActionServices::SetPackageFeedbackCallback(TPackageLoadFeedbackProc callback) {
  std::unique_lock<std::shared_mutex> g(FLock);
  FPackageFeedbackCallback = std::move(callback);
}

void TZBCustomActionServices::ReportError(TPackageErrorReason reason, const String& name, const String& text) {
  // The callback is copied under the lock and called after it is released. It may therefore call
  // back into this object, for example to set another callback, which needs the lock exclusively
  // and would deadlock otherwise.
  TPackageLoadErrorCallback cb;
  {
    std::shared_lock<std::shared_mutex> g(FLock);
    cb = FPackageErrorCallback;
  }
  if (cb) cb(reason, name, text);
}

void TZBCustomActionServices::Feedback(const String& text) {
  TPackageLoadFeedbackProc cb;
  {
    std::shared_lock<std::shared_mutex> g(FLock);
    cb = FPackageFeedbackCallback;
  }
  if (cb) cb(text);
}

// Parse failures and exceptions both end as one report and a null result. RegisterPackage reports
// its own failures, so a null from it adds no second report here.
IZBUserActionPackageDefPtr TZBCustomActionServices::LoadPackageFile(const String& fileName, bool isIDE,
                                                                    const String& displayName) {
  IZBUserActionPackageDefPtr result;
  String error;
  try {
    auto package = std::make_shared<TZBUserActionPackageDef>();
    if (package->LoadFromFile(fileName, error)) {
      result = RegisterPackage(package, isIDE, displayName);
      // Text left behind by a load that succeeded must not be reported as an error below.
      error.clear();
    }
  } catch (const Exception& e) {
    error = e.Message();
    result = nullptr;
  }
  if (!error.empty()) ReportError(erLoadingError, fileName, error);
  return result;
}

namespace {
// A relative plug-in path names a file beside the package, so that a package and its plug-in can
// be copied together anywhere; a package read from a stream has no folder and keeps the path.
String AssociatedPluginPath(const IZBUserActionPackageDef& package) {
  // For example, "plug.bpl" named by C:\Pkgs\a.pkg becomes C:\Pkgs\plug.bpl, while D:\Lib\plug.bpl
  // is returned as it is.
  const String path = package.GetAssociatedBPL();
  if (!TPathUtils::IsRelativePath(path)) return path;
  const String folder = ExtractFileDir(package.GetFileName());
  return folder.empty() ? path : IncludeTrailingPathDelimiter(folder) + path;
}
}  // namespace

IZBUserActionPackageDefPtr TZBCustomActionServices::RegisterPackage(
    const std::shared_ptr<TZBUserActionPackageDef>& package, bool isIDE, const String& displayName) {
  {
    // The package is listed before its IDs are indexed, because a look-up that finds an index
    // entry then needs PackageByFile to find the package. It stays listed when a later step
    // returns null, so UnloadPackage can still find it by file name.
    std::unique_lock<std::shared_mutex> g(FLock);
    FPackages.push_back(package);
  }
  if (!package->GetAssociatedBPL().empty()) {
    try {
      auto context = std::make_shared<TPackageLoadContext>(isIDE);
      // A false return is turned into an exception so that both ways of failing reach the same
      // report. No action is registered without the plug-in.
      if (!CorePackageLoaderService()->LoadPackage(AssociatedPluginPath(*package), context))
        throw Exception(u"An unknown error occured.");
    } catch (const Exception& e) {
      ReportError(erLoadingError, package->GetFileName(), u"Package associated BPL could not be loaded: " + e.Message());
      return nullptr;
    }
  }
  const String fileName = package->GetFileName();
  if (package->GetPropertySetCount() > 0) {
    auto registry = TCoreIoC::Resolve<IZBPropertySetTypeRegistry>();
    for (int i = 0; registry && i < package->GetPropertySetCount(); ++i)
      registry->RegisterCustomPropertySet(package->GetPropertySet(i));
  }
  bool registered = false;
  for (int i = 0; i < package->GetActionCount(); ++i) {
    const auto action = package->GetAction(i);
    String key = Key(action->GetActionID());
    bool duplicate;
    {
      // Test and insert happen under one exclusive lock, so two loads running at once cannot both
      // claim a type. The lock is released again before the action register is called.
      std::unique_lock<std::shared_mutex> g(FLock);
      duplicate = FActionIndex.count(key) > 0;
      if (!duplicate) FActionIndex[key] = fileName;
    }
    // The first duplicate ends the registration. With actions A, B and C where B is already taken,
    // A stays indexed and registered, B is reported, and C and the options page are not reached.
    if (duplicate) {
      ReportError(erCustomErrorMessage, u"",
                  u"WARNING : " + fileName + (displayName.empty() ? String() : u" (" + displayName + u")") +
                      u" contains actions which are already loaded. The duplicate actions will not be loaded. To "
                      u"rectify, go to Tools -> Package Manager and check for duplicate files.");
      return nullptr;
    }
    // An action whose kind has no class stays in the index, so FindActionDef still finds it, but
    // it is not put in the action register and does not count towards the options page below.
    if (TZBActionClass cls = GetCustomActionClass(action->GetActionImplType())) {
      TCustomActionRegoRec rec;
      rec.Name = action->GetActionName();
      rec.Category = action->GetCategory();
      rec.Package = fileName;
      rec.ActionClass = cls;
      rec.CustomActionID = action->GetActionID();
      rec.SerializeAs = action->GetSerializeAs();
      rec.SearchKeyWords = action->GetSearchKeyWords();
      CustomActionRegister()->RegisterCustomAction(rec);
      registered = true;
    }
  }
  const auto options = package->GetOptions();
  // The options page needs at least one action registered above, and something to show: a property
  // or a page of its own.
  if (registered && (options->GetPropertyCount() > 0 || options->GetOptionPageCount() > 0)) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    try {
      TBitmapUtils::SetBitmapFromString(options->GetIconString(), *bytes);
    } catch (const Exception&) {
      // A bad icon does not fail the package. Clearing drops whatever the conversion may have
      // written before it raised, so the page is registered with empty icon bytes.
      bytes->clear();
    }
    {
      // Indexed before the service is told, so the options definition can already be looked up
      // when the registration call runs.
      std::unique_lock<std::shared_mutex> g(FLock);
      FOptionIndex[Key(options->GetOptionGUID())] = fileName;
    }
    if (auto service = CustomOptionsService())
      service->RegisterCustomOption(options->GetOptionGUID(), options->GetOptionTitle(), bytes,
                                    options->GetSearchKeyWords());
  }
  return package;
}

// Works in two passes: first the named candidates, then files in the folder that the packages list
// does not know. With an exclusive list only the first pass runs, and the packages list stays null
// and is neither read nor saved.
void TZBCustomActionServices::LoadPackages(const String& folder, bool isIDE, bool fullPathFeedback,
                                           const String& exclusiveList) {
  String dir = IncludeTrailingPathDelimiter(folder);
  auto reg = CustomActionRegister();
  reg->BeginBulkRegistration();
  // Closes the bulk registration on every way out, including an exception from the list or the
  // folder scan. Exceptions are swallowed because one leaving this noexcept handler would end the
  // process.
  const auto end = ScopeExit([reg]() noexcept {
    try {
      reg->EndBulkRegistration();
    } catch (...) {
    }
  });
  TPackageList candidates;
  IZBPackagesListPtr list;
  bool changed = false;
  if (!exclusiveList.empty()) {
    candidates.LoadFromCommaDelimitedList(exclusiveList);
  } else {
    list = GetPackagesList();
    list->Load();
    for (int i = 0; i < list->GetCount(); ++i)
      if (list->GetPackageEnabled(i)) candidates.Add(list->GetPackageFile(i));
  }
  // A missing file is struck from the packages list only when there is a callback to tell about
  // it. Without one the entry is kept and the file is skipped.
  bool hasErrorCallback;
  {
    std::shared_lock<std::shared_mutex> g(FLock);
    hasErrorCallback = static_cast<bool>(FPackageErrorCallback);
  }
  std::vector<String> removed;
  for (int i = 0; i < candidates.Count(); ++i) {
    String path = candidates[i].Name();
    String ext = LowerCase(ExtractFileExt(path));
    if (ext != u".pkg" && ext != u".pkgx") continue;
    if (FileExists(path)) {
      String display = path;
      if (list) {
        int k = list->KnownPackageIndex(path);
        if (k >= 0) display = list->GetPackageDescription(k);
      }
      Feedback(fullPathFeedback ? u"Loading : " + path : u"Loading : " + display + u"...");
      LoadPackageFile(path, isIDE, display);
    } else if (hasErrorCallback) {
      ReportError(erCustomErrorMessage, path,
                  u"WARNING : Package file " + path +
                      u" not found. This package has been removed from the Package Manager.");
      removed.push_back(path);
    }
  }
  if (list && !removed.empty()) {
    for (const auto& path : removed) {
      // The index is looked up again for each path, since an earlier deletion may have shifted the
      // entries behind it.
      int k = list->KnownPackageIndex(path);
      if (k >= 0) list->DeletePackage(k);
    }
    changed = true;
  }
  if (exclusiveList.empty()) {
    std::vector<String> found;
    TDirectoryListing listing;
    if (listing.Open(ToUTF8(dir)))
      for (const auto& entry : listing.Entries()) {
        if (entry.IsDirectory) continue;
        String ext = LowerCase(ExtractFileExt(entry.Name));
        if (ext == u".pkg" || ext == u".pkgx") found.push_back(dir + entry.Name);
      }
    // Sorting makes the load order independent of the order the file system lists entries in. That
    // order matters because the first package to claim a type ID keeps it.
    std::sort(found.begin(), found.end());
    for (const auto& path : found) {
      if (list->KnownPackageIndex(path) != -1 || list->IsRemovedActionDefPackage(path)) continue;
      Feedback(u"Loading new package from " + path + u"...");
      // Only a package that loaded is added to the list, as enabled. A file that failed stays
      // unknown and is tried again at the next LoadPackages.
      if (auto package = LoadPackageFile(path, isIDE, u"")) {
        list->AddPackage(path, package->GetName(), true);
        changed = true;
      }
    }
  }
  if (changed && list) list->Save();
}

// Returns false when no package with that file name is loaded. The local pointer keeps the package
// alive after it leaves the list, because the second half still reads its action names. Those
// calls to the action register run after the lock is released.
bool TZBCustomActionServices::UnloadPackage(const String& fileName) {
  std::shared_ptr<TZBUserActionPackageDef> package;
  {
    std::unique_lock<std::shared_mutex> g(FLock);
    package = PackageByFile(fileName);
    if (!package) return false;
    const String file = package->GetFileName();
    for (int i = 0; i < package->GetActionCount(); ++i) {
      auto it = FActionIndex.find(Key(package->GetAction(i)->GetActionID()));
      // Only the package that owns the type removes it: a duplicate loses nothing of the first.
      if (it != FActionIndex.end() && SameText(it->second, file)) FActionIndex.erase(it);
    }
    auto it = FOptionIndex.find(Key(package->GetOptions()->GetOptionGUID()));
    if (it != FOptionIndex.end() && SameText(it->second, file)) FOptionIndex.erase(it);
    FPackages.erase(std::find(FPackages.begin(), FPackages.end(), package));
  }
  auto reg = CustomActionRegister();
  for (int i = 0; i < package->GetActionCount(); ++i) {
    const auto a = package->GetAction(i);
    reg->UnregisterAction(a->GetActionName(), a->GetCategory(), a->GetActionID());
  }
  return true;
}

// Returns true without touching anything when the file looks unchanged, and raises when the
// package was never loaded or its file is gone.
bool TZBCustomActionServices::ReloadPackage(const String& fileName) {
  std::shared_ptr<TZBUserActionPackageDef> package;
  {
    std::shared_lock<std::shared_mutex> g(FLock);
    package = PackageByFile(fileName);
  }
  if (!package) throw Exception(u"Package file not loaded : " + fileName);
  if (FileExists(fileName)) {
    TDateTime written = TFileInfo::GetFileDateTime(fileName);
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(std::filesystem::path(ToUTF8(fileName)), sizeError);
    // A package knows the stamp and size of the file it read; one read from a stream has
    // neither and is compared by its load time.
    const TDateTime readStamp = package->GetFileDateTime();
    const std::int64_t readSize = package->GetFileSize();
    // Stamps are compared for equality, so putting back an older file also causes a reload. A
    // differing size overrides an equal stamp: a file read at 500 bytes that now has 620 is
    // reloaded. A negative stored size, or a failed size query, leaves the decision to the stamps.
    bool unchanged = readStamp != 0 ? written == readStamp : package->GetLastLoaded() >= written;
    if (readSize >= 0 && !sizeError && static_cast<std::int64_t>(size) != readSize) unchanged = false;
    if (unchanged) return true;
  }
  // The unload comes before the check for the file, so a package whose file has vanished is
  // dropped and only then is the error raised. A false result means another thread unloaded it
  // since the look-up above.
  bool ok = UnloadPackage(fileName);
  if (ok && !FileExists(fileName)) throw Exception(u"Package file not found : " + fileName);
  if (!ok) return false;
  return LoadPackageFile(fileName, true, u"") != nullptr;
}

void TZBCustomActionServices::ReloadAllPackages() {
  auto reg = CustomActionRegister();
  reg->BeginBulkRegistration();
  std::vector<String> failed;
  std::vector<String> files;
  {
    // The names are copied, last loaded first, because each reload takes the lock exclusively and
    // changes the package list.
    std::shared_lock<std::shared_mutex> g(FLock);
    for (auto it = FPackages.rbegin(); it != FPackages.rend(); ++it) files.push_back((*it)->GetFileName());
  }
  {
    // This inner block ends the bulk registration before the collected failures are raised below.
    const auto end = Finally([&] { reg->EndBulkRegistration(); });
    for (const auto& f : files) {
      if (SameText(f, PackageFileName(f))) continue;
      try {
        if (!ReloadPackage(f)) failed.push_back(f);
      } catch (const Exception& e) {
        // One failure does not stop the rest. A reload that returned false is listed by path
        // alone; one that raised is listed as the path, a colon and the message.
        failed.push_back(f + u": " + e.Message());
      }
    }
  }
  if (!failed.empty()) {
    String text = u"The following packages failed to reload:\r\n";
    for (const auto& f : failed) text += f + u"\r\n";
    throw Exception(text);
  }
}

IZBUserActionPackageDefPtr TZBCustomActionServices::LoadPackageFromStream(TStream& stream, const String& fileName,
                                                                          bool isIDE) {
  auto package = std::make_shared<TZBUserActionPackageDef>();
  String error;
  // The parse error text is not passed on: the caller sees only null. The file name must be set
  // before RegisterPackage, which writes it into both indexes.
  bool ok = package->LoadFromStream(stream, u"", error);
  package->SetFileName(fileName);
  if (!ok) return nullptr;
  return RegisterPackage(package, isIDE, u"");
}

IZBUserActionPackageDefPtr TZBCustomActionServices::LoadEncryptedPackageFromStream(TStream& stream,
                                                                                   const String& fileName, bool isIDE) {
  // Rewound so that the whole stream is decrypted wherever the caller left its position.
  stream.SetPosition(0);
  TMemoryStream plain;
  TCryptoUtils::DecryptStream(stream, plain, kActionPackagePassword);
  // Decrypting leaves the position behind the last byte written, and the package has to be read
  // from the start.
  plain.SetPosition(0);
  return LoadPackageFromStream(plain, fileName, isIDE);
}

void RegisterCustomActionServices() {
  TCoreIoCRegister::RegisterType<IZBCustomActionServices, TZBCustomActionServices>(true);
}

// Code that still holds a pointer from Services() keeps the old object alive and does not see
// packages loaded into the next one.
void ShutdownCustomActionServices() { TCoreIoC::ReleaseSingleton<IZBCustomActionServices>(); }

IZBCustomActionServicesPtr TCoreCustomActions::Services() { return TCoreIoC::Resolve<IZBCustomActionServices>(); }

}  // namespace taskelo
