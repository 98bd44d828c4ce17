/*
 * Works out which .NET frameworks are installed by matching the entries of an XML configuration
 * file against the folders under the install root. Refresh builds one object for each entry whose
 * folder exists and then swaps the finished list in under FLock. The look-ups take the same lock
 * and hand out shared pointers, so a framework already handed out survives a later Refresh. A
 * framework answers from values read when it was built, except that a missing tool sends it back
 * to the service to find its backup framework; the service must therefore still exist at that
 * point.
 */
#include "core/scripting/dotnet/dotnet_framework.h"

#include <algorithm>

#include "core/base/exceptions.h"
#include "core/base/secrets/mini_reg.h"
#include "core/base/io/data_folder.h"
#include "core/base/io/os_info.h"
#include "core/base/io/path.h"
#include "platform/xml/xml_dom.h"

namespace taskelo {

namespace {

// An empty folder stays empty, because a lone "/" would turn "not known" into the root of the file
// system.
String WithSlash(const String& folder) { return folder.empty() || folder.back() == u'/' ? folder : folder + u"/"; }

// Registry-style relative folders use backslashes.
String ToPosix(String path) {
  for (auto& c : path)
    if (c == u'\\') c = u'/';
  return path;
}

// An empty path counts as no folder, so Refresh can test an unset 64-bit location without a case
// of its own.
bool IsDir(const String& folder) { return !folder.empty() && TPathUtils::DirectoryExists(ExcludeTrailingPathDelimiter(folder)); }

// One installed framework. Everything is read from the XML element in the constructor and nothing
// changes afterwards, so the getters need no lock.
class TZBDotNetFrameWork : public TInterfacedObject, public virtual IZBDotNetFrameWork {
 public:
  TZBDotNetFrameWork(TDotNetFrameWorkInfoService* owner, const TXMLNode& element, String location, String location64)
      : FOwner(owner), FFrameWorkLocation(std::move(location)), FFrameWork64Location(std::move(location64)) {
    FFrameWorkVersion = element.GetAttribute(u"version");
    FVersionInt = StrToInt(element.GetAttribute(u"integer"));
    if (auto clr = element.FirstChildElement(u"CLRVersion")) {
      FCLRVersion = clr.Text();
    } else {
      // Without a CLRVersion element the folder name serves as the version. The trailing slash
      // must go first, or the file name part would be empty: "/usr/lib/mono/4.5/" gives "4.5".
      String dir = ExcludeTrailingPathDelimiter(FFrameWorkLocation);
      FCLRVersion = ExtractFileName(dir);
    }
    if (auto dir = element.FirstChildElement(u"CustomActionDirectory")) FCustomActionDir = dir.Text();
    if (auto backup = element.FirstChildElement(u"BackupFramework")) FBackupFramework = backup.Text();
    FSDKLocation = FindSDK(element, false);
    if (!FFrameWork64Location.empty()) FSDK64Location = FindSDK(element, true);
  }

  String GetFrameWorkVersion() override { return FFrameWorkVersion; }
  String GetFrameWorkLocation() override { return FFrameWorkLocation; }
  String GetFrameWork64Location() override { return FFrameWork64Location; }
  String GetSDKLocation() override { return FSDKLocation; }
  String GetSDK64Location() override { return FSDK64Location; }
  String GetCLRVersion() override { return FCLRVersion; }
  String GetCustomActionDirectory() override { return FCustomActionDir; }
  std::int32_t GetFrameWorkVersionBigInt() override { return FVersionInt; }

  // The path comes back even when no such file exists and no backup helps, so callers must test
  // for the file themselves. Where the chosen location is empty, the result is the bare tool name.
  // ttNone and ttBoth give an empty text.
  String GetToolPath(const String& tool, TZBDotNetToolType type, TZBDotNetArchitectureVer arch) override {
    switch (type) {
      case ttFramework: {
        String path = WithSlash(arch == ta32 ? FFrameWorkLocation : FFrameWork64Location) + tool;
        // The look-up takes the service's FLock, which is not recursive, so this method must not
        // be called with that lock held. The comparison with this stops an entry that names its
        // own version from calling itself without end. The backup may in turn use its own backup.
        if (!FileExists(path) && !FBackupFramework.empty())
          if (auto backup = FOwner->GetFrameWorkByVersion(FBackupFramework); backup && backup.get() != this)
            return backup->GetToolPath(tool, type, arch);
        return path;
      }
      case ttSDK: return WithSlash(arch == ta32 ? FSDKLocation : FSDK64Location) + tool;
      default: return String();
    }
  }

 private:
  // The SDK folder: the first registry entry naming an existing folder, else the last one read;
  // its "Bin" subfolder when it has one.
  static String FindSDK(const TXMLNode& element, bool view64) {
    String location;
    for (const auto& entry : element.ChildElements(u"SDKInstallPath")) {
      // Each entry starts afresh, so a value from an earlier entry that was no folder is not kept.
      // When no entry names a folder, the result is whatever the last one gave, possibly nothing.
      location.clear();
      auto key = entry.FirstChildElement(u"Key");
      auto value = entry.FirstChildElement(u"Value");
      if (!key || !value) continue;
      String path = key.Text();
      // The x64 attribute is text added straight to the end of the key path; no separator is put
      // in.
      if (view64) path += key.GetAttribute(u"x64");
      String text;
      if (RegGetString(HKEY_LOCAL_MACHINE, path + u"\\" + value.Text(), text)) location = ToPosix(text);
      if (IsDir(location)) break;
    }
    // This form ends in a slash while the plain one is left as the registry had it; GetToolPath
    // evens that out with WithSlash.
    if (!location.empty() && IsDir(WithSlash(location) + u"Bin")) location = WithSlash(location) + u"Bin/";
    return location;
  }

  TDotNetFrameWorkInfoService* FOwner;  // the service outlives its frameworks' look-ups
  String FFrameWorkVersion, FFrameWorkLocation, FFrameWork64Location, FBackupFramework;
  String FSDKLocation, FSDK64Location, FCLRVersion, FCustomActionDir;
  std::int32_t FVersionInt = 0;
};

}  // namespace

// The result is not checked for existence. With no data folder, the path beside the executable is
// returned, so the error raised by Refresh names that place.
String DotNetConfigFileName() {
  String beside = TPathUtils::GetAppPath() + u"DotNetConfig.xml";
  if (FileExists(beside)) return beside;
  String data = GetTaskeloDataFolder();
  return data.empty() ? beside : data + u"DotNetConfig.xml";
}

String DotNetInstallRoot() {
  String root;
  // A registry value that is present but empty ends the search with "no root"; the Mono folder is
  // tried only when the value cannot be read.
  if (RegGetString(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\.NETFramework\\InstallRoot", root))
    return root.empty() ? String() : WithSlash(ToPosix(root));
#ifdef TASKELO_MONO_PREFIX
  root = FromUTF8(TASKELO_MONO_PREFIX "/lib/mono/");
  if (IsDir(root)) return root;
#endif
  return String();
}

TDotNetFrameWorkInfoService::TDotNetFrameWorkInfoService(String configFile) : FConfigFile(std::move(configFile)) {}

int TDotNetFrameWorkInfoService::GetInstalledFrameWorkCount() {
  std::lock_guard<std::mutex> g(FLock);
  return static_cast<int>(FFrameWorkList.size());
}

// The count and the entry are fetched under separate locks, so a Refresh in between can make an
// index that was valid a moment ago raise.
IZBDotNetFrameWorkPtr TDotNetFrameWorkInfoService::GetFrameWork(int index) {
  std::lock_guard<std::mutex> g(FLock);
  if (index < 0 || index >= static_cast<int>(FFrameWorkList.size()))
    throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
  return FFrameWorkList[static_cast<std::size_t>(index)];
}

IZBDotNetFrameWorkPtr TDotNetFrameWorkInfoService::GetFrameWorkByVersion(const String& version) {
  std::lock_guard<std::mutex> g(FLock);
  for (const auto& f : FFrameWorkList)
    if (SameText(f->GetFrameWorkVersion(), version)) return f;
  return nullptr;
}

IZBDotNetFrameWorkPtr TDotNetFrameWorkInfoService::GetHighestFramework() {
  std::lock_guard<std::mutex> g(FLock);
  IZBDotNetFrameWorkPtr best;
  std::int32_t value = 0;
  // Starting from 0 with a strict comparison keeps the first of equals: rankings 35, 40, 40 give
  // the second entry.
  for (const auto& f : FFrameWorkList)
    if (f->GetFrameWorkVersionBigInt() > value) {
      value = f->GetFrameWorkVersionBigInt();
      best = f;
    }
  return best;
}

// The old list is dropped before anything can fail, so a missing root or a raised error leaves an
// empty list and no stale entries. Look-ups made while the files are being read also see it empty.
void TDotNetFrameWorkInfoService::Refresh() {
  {
    std::lock_guard<std::mutex> g(FLock);
    FFrameWorkList.clear();
  }
  const String root = DotNetInstallRoot();
  if (root.empty()) return;
  // No 32-bit emulation here: the 64-bit root stays empty.
  const String root64 = TOSInfo::IsWOW64() ? root : String();
  const String file = FConfigFile.empty() ? DotNetConfigFileName() : FConfigFile;
  if (!FileExists(file))
    throw Exception(u".NET Configuration File " + file + u" not found. You may need to reinstall Taskelo");
  auto doc = TXMLDocument::Create();
  if (!doc->Load(file))
    throw Exception(u"Error loading .NET configuration file " + file + u": " + doc->ParseError().Reason +
                    u"\r\nYou may need to reinstall Taskelo");
  // Filled without the lock, since XML, registry and folder checks are slow; only the final move
  // needs FLock.
  std::vector<IZBDotNetFrameWorkPtr> list;
  for (const auto& element : doc->DocumentElement().SelectNodes(u"descendant-or-self::Framework")) {
    auto dir = element.FirstChildElement(u"Directory");
    // An entry without its version, ranking or folder names nothing that could be installed.
    if (!dir || !element.HasAttribute(u"version") || !element.HasAttribute(u"integer")) continue;
    String relative = ToPosix(dir.Text());
    // The root already ends in a slash, so "/usr/lib/mono/" and "4.5" join to "/usr/lib/mono/4.5".
    String location = root + relative;
    String location64 = root64.empty() ? String() : root64 + relative;
    // A missing 64-bit folder only clears that location, while a missing main folder drops the
    // whole entry.
    if (!IsDir(location64)) location64.clear();
    if (!IsDir(location)) continue;
    list.push_back(std::make_shared<TZBDotNetFrameWork>(this, element, WithSlash(location), WithSlash(location64)));
  }
  std::lock_guard<std::mutex> g(FLock);
  FFrameWorkList = std::move(list);
}

// The lock is held during the first Refresh, so other callers wait for it to finish. Refresh must
// not call this function, or it would block on itself.
IDotNetFrameWorkInfoServicePtr DotNetFrameWorkInfoService() {
  static std::mutex lock;
  static IDotNetFrameWorkInfoServicePtr service;
  std::lock_guard<std::mutex> g(lock);
  if (!service) {
    service = std::make_shared<TDotNetFrameWorkInfoService>();
    service->Refresh();
  }
  return service;
}

std::int32_t VersionToBigInt(const String& text) {
  // "^\w*(\d)\.(\d).*" replaced by "$1$2": the last digit-dot-digit whose prefix is all word
  // characters (the greedy \w*).
  auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  auto word = [&](char16_t c) { return c == u'_' || digit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  std::size_t prefix = 0;
  while (prefix < text.size() && word(text[prefix])) ++prefix;
  // The prefix ends at the first character that is not a word character, so only its last position
  // can be followed by a dot. For "v4.0.30319" the prefix is "v4", i becomes 1, and the digits 4
  // and 0 give 4 * 10 + 0 = 40. An empty prefix skips the loop.
  for (std::size_t i = std::min(prefix, text.size()); i-- > 0;)
    if (i + 2 < text.size() && digit(text[i]) && text[i + 1] == u'.' && digit(text[i + 2]))
      return (text[i] - u'0') * 10 + (text[i + 2] - u'0');
  return 0;
}

}  // namespace taskelo
