/*
 * Resolves and cuts paths as text, and asks the system about real files and folders. Joining and
 * the handling of "." and ".." end in CompressWindows or CompressPosix, chosen by the flavour;
 * ExpandRelativePath first joins the name to its folder and then passes it on with an empty base.
 * Special folders come from an environment variable, else from a fallback that may need
 * HomeFolder, and Wrapped prefixes the message when that fails. No state is kept here, but results
 * can depend on the environment and the current folder.
 */
#include "core/base/io/path.h"

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <typeinfo>
#include <vector>

#include "core/base/exceptions.h"
#include "core/base/io/process_environment.h"

namespace taskelo {

namespace {

// Empty parts are dropped, so leading, doubled and trailing separators vanish and callers must put
// back those they need. The loop runs one step past the end to close the last part: "/a//b" gives
// "a" and "b".
std::vector<String> SplitParts(StringView path, char16_t sep) {
  std::vector<String> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == sep) {
      if (i > start) parts.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

String JoinParts(const std::vector<String>& parts, char16_t sep) {
  String out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// substr shortens the count to what is there, so an s shorter than the prefix compares unequal
// instead of failing.
bool StartsWithChars(StringView s, StringView prefix) { return s.substr(0, prefix.size()) == prefix; }

// The rules stored Windows paths were always resolved by, edge cases included: ".." never
// removes the first part (the drive or the first folder), a UNC start is kept aside and put
// back, and a result shorter than the base gives the joined path unchanged.
String CompressWindows(const String& base, const String& path) {
  if (path.empty()) return String();
  bool unc = false;
  String combined;
  std::size_t baseParts = 1;
  if (base.empty()) {
    combined = path;
  } else {
    // The base's part count is the floor that the resolved path is measured against further down.
    baseParts = SplitParts(base, u'\\').size();
    if (StartsWithChars(base, u"\\\\")) {
      String b = base.substr(2);
      combined = (!path.empty() && path[0] == u'\\') ? b + path : b + u"\\" + path;
      unc = true;
    } else if (TPathUtils::IsPathRooted(path, TPathFlavour::Windows)) {
      // A rooted path that does not begin with the base's exact text goes back as given, its dots
      // unresolved.
      if (!StartsWithChars(path, base)) return path;
      combined = path;
    } else {
      combined = (base.back() == u'\\') ? base + path : base + u"\\" + path;
    }
  }
  if (StartsWithChars(combined, u"\\\\")) {
    combined.erase(0, 2);
    unc = true;
  }
  // Saved before any dots are resolved, because this is the answer whenever the result would leave
  // the base.
  const String original = unc ? String(u"\\\\") + combined : combined;
  std::vector<String> stack;
  for (auto& part : SplitParts(combined, u'\\')) {
    if (part == u"..") {
      // The size test protects the first part: "C:\..\x" gives "C:\x".
      if (stack.size() > 1) stack.pop_back();
    } else if (part != u".") {
      stack.push_back(part);
    }
  }
  // With base "C:\a\b" and path "..", two parts are left against three, so "C:\a\b\.." is
  // returned.
  if (stack.size() < baseParts) return original;
  String result = JoinParts(stack, u'\\');
  if (!combined.empty() && combined.back() == u'\\') result += u'\\';
  // "C:\." resolves to a bare "C:", which Windows takes as the current folder of that drive, so
  // the root's backslash is added.
  if (!result.empty() && result.back() == u':') result += u'\\';
  if (unc) result = String(u"\\\\") + result;
  // The part count misses a move sideways: base "C:\a" with "..\b" leaves two parts, which is
  // enough, but "C:\b" does not start with the base.
  if (!base.empty() && !StartsWithChars(result, base)) return original;
  return result;
}

// Sound POSIX normalisation: ".." at the root stays at the root, a relative path keeps the
// ".." it cannot resolve, and a result that leaves the base gives the joined path unchanged.
String CompressPosix(const String& base, const String& path) {
  if (path.empty()) return String();
  String combined;
  std::size_t baseParts = 0;
  if (base.empty()) {
    combined = path;
  } else {
    baseParts = SplitParts(base, u'/').size();
    if (path[0] == u'/') {
      if (!StartsWithChars(path, base)) return path;
      combined = path;
    } else {
      combined = base.back() == u'/' ? base + path : base + u"/" + path;
    }
  }
  // The index is valid because path is not empty here, so combined holds at least one character.
  const bool rooted = combined[0] == u'/';
  std::vector<String> stack;
  for (auto& part : SplitParts(combined, u'/')) {
    if (part == u".") continue;
    if (part == u"..") {
      // Only a real name can be cancelled. "../x/../../y" drops x, then keeps the second ".."
      // beside the first and gives "../../y"; when rooted, a ".." with nothing to cancel is
      // dropped.
      if (!stack.empty() && stack.back() != u"..") stack.pop_back();
      else if (!rooted) stack.push_back(part);
      continue;
    }
    stack.push_back(part);
  }
  // Fewer parts than the base means the path climbed out of it; the closer test below needs the
  // finished text.
  if (stack.size() < baseParts) return combined;
  String result = JoinParts(stack, u'/');
  if (rooted) result = String(u"/") + result;
  else if (result.empty()) result = u".";
  // Splitting lost the final slash, so it is restored; the second test keeps the root from
  // becoming "//".
  if (combined.back() == u'/' && result.back() != u'/') result += u'/';
  if (!base.empty()) {
    // Inside the base means the base itself or below it, part by part ("/ab" is not in "/a").
    String b = base;
    while (b.size() > 1 && b.back() == u'/') b.pop_back();
    // Base "/a" with "../ab" yields "/ab", which starts with "/a" but has "b" where a slash must
    // follow, so it is outside. The b.back() test admits everything below the base "/".
    bool inside = StartsWithChars(result, b) &&
                  (result.size() == b.size() || b.back() == u'/' || result[b.size()] == u'/');
    if (!inside) return combined;
  }
  return result;
}

// Unset and set-to-empty variables look the same, so callers fall back for both.
String EnvOrEmpty(const char* name) { return FromUTF8(ProcessEnvironmentValue(name)); }

// HOME wins; the password entry of the effective user is asked only when HOME is empty, and an
// exception is thrown when neither names a folder.
String HomeFolder() {
  String home = EnvOrEmpty("HOME");
  if (!home.empty()) return ExcludeTrailingPathDelimiter(home);
  struct passwd pw{};
  struct passwd* res = nullptr;
  char buf[4096];
  // The strings in pw point into buf, so pw_dir must be converted before this function returns.
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir && *res->pw_dir)
    return ExcludeTrailingPathDelimiter(FromUTF8(res->pw_dir));
  throw Exception(u"Specified folder does not exist");
}

// An absolute folder from the variable, else the fallback (which may throw).
template <typename F>
String XdgFolder(const char* variable, F fallback) {
  String v = EnvOrEmpty(variable);
  // A relative value is treated as unset. The fallback runs only then, so a missing home folder
  // does no harm while the variable is usable.
  if (!v.empty() && v[0] == u'/') return ExcludeTrailingPathDelimiter(v);
  return fallback();
}

String FirstOfList(const char* variable, const String& fallback) {
  String v = EnvOrEmpty(variable);
  std::size_t colon = v.find(u':');
  // Without a colon, find returns npos and substr takes the whole value. Only the first entry
  // counts: "rel:/b" gives the fallback, not "/b".
  String first = v.substr(0, colon);
  if (!first.empty() && first[0] == u'/') return ExcludeTrailingPathDelimiter(first);
  return fallback;
}

template <typename F>
String Wrapped(const char16_t* prefix, F get) {
  try {
    return get();
  } catch (const Exception& e) {
    // catch also matches derived classes; the bare throw passes those on with their own type, so
    // callers can still tell them apart.
    if (typeid(e) != typeid(Exception)) throw;  // only the base class is wrapped
    throw Exception(String(prefix) + e.Message());
  }
}

// stat follows links, so a link to a regular file passes. A failing stat counts as "no such file".
bool IsRegularFile(const std::string& p, bool executable) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return !executable || ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

String TPathUtils::ExpandRelativePath(const String& fileName, const String& relativeTo, bool /*allowUNC*/,
                                      TPathFlavour flavour) {
  if (fileName.empty()) return String();
  if (flavour == TPathFlavour::Windows) {
    String combined;
    // The order of cases matters: "\\server" also begins with a backslash and must be caught here
    // before the drive case. With the folder "D:\p", the name "\x" becomes "D:\x".
    if (IsPathRooted(fileName, flavour)) {
      combined = fileName;
    } else if (fileName[0] == u'\\') {
      // Rooted on the folder's drive.
      combined = (relativeTo.size() >= 2 && relativeTo[1] == u':') ? relativeTo.substr(0, 2) + fileName : fileName;
    } else if (fileName.size() >= 2 && fileName[1] == u':') {
      // The folder plays no part for a name with a drive: "C:x" becomes "C:\x".
      combined = fileName.substr(0, 2) + u"\\" + fileName.substr(2);
    } else {
      combined = relativeTo.empty() || relativeTo.back() == u'\\' ? relativeTo + fileName
                                                                  : relativeTo + u"\\" + fileName;
    }
    return CompressWindows(String(), combined);
  }
  String combined;
  if (fileName[0] == u'/') {
    combined = fileName;
  } else {
    String folder = relativeTo;
    if (folder.empty()) folder = GetCurrentDir();
    else if (folder[0] != u'/') folder = IncludeTrailingPathDelimiter(GetCurrentDir()) + folder;
    combined = IncludeTrailingPathDelimiter(folder) + fileName;
  }
  // The empty base lets the result leave relativeTo: "../x" against "/a/b" gives "/a/x".
  return CompressPosix(String(), combined);
}

// A plain text cut: "/a/b/c" without "/a/b" leaves "/c", separator included, so pass the base with
// its trailing separator to get "c".
String TPathUtils::ExtractRelativePath(const String& filePath, const String& basePath, TPathFlavour flavour) {
  bool starts = flavour == TPathFlavour::Windows ? StartsText(basePath, filePath) : StartsStr(basePath, filePath);
  if (!starts || basePath.empty()) return filePath;
  return filePath.substr(basePath.size());
}

String TPathUtils::CompressRelativePath(const String& path, TPathFlavour flavour) {
  return CompressRelativePath(String(), path, flavour);
}

String TPathUtils::CompressRelativePath(const String& basePath, const String& path, TPathFlavour flavour) {
  return flavour == TPathFlavour::Windows ? CompressWindows(basePath, path) : CompressPosix(basePath, path);
}

// In the Windows flavour "C:x" and "\x" are not rooted, since each still depends on a current
// folder or drive.
bool TPathUtils::IsPathRooted(const String& path, TPathFlavour flavour) {
  if (flavour == TPathFlavour::Posix) return !path.empty() && path[0] == u'/';
  auto isLetter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
  if (path.size() >= 3 && isLetter(path[0]) && path[1] == u':' && path[2] == u'\\') return true;
  return StartsWithChars(path, u"\\\\");
}

// Not the opposite of IsPathRooted for Windows: "\x" and "C:x" are neither rooted nor relative. An
// empty path is relative in both flavours.
bool TPathUtils::IsRelativePath(const String& path, TPathFlavour flavour) {
  if (flavour == TPathFlavour::Posix) return path.empty() || path[0] != u'/';
  if (!StartsWithChars(path, u"\\\\") && StartsWithChars(path, u".\\")) return true;
  bool leadingDelim = !path.empty() && path[0] == u'\\';
  bool drive = path.size() > 1 && path[1] == u':';
  return !leadingDelim && !drive;
}

String TPathUtils::GetParentDir(const String& folder, TPathFlavour flavour) {
  const char16_t sep = PathSeparatorOf(flavour);
  if (flavour == TPathFlavour::Posix && !folder.empty() && folder.find_first_not_of(u'/') == String::npos)
    return u"/";
  // One trailing separator is dropped first, or the folder would be its own parent: "/a/b/"
  // becomes "/a/b" and then "/a/".
  String f = folder;
  if (!f.empty() && f.back() == sep) f.pop_back();
  std::size_t p = f.rfind(sep);
  if (p == String::npos) return f;
  return f.substr(0, p + 1);
}

bool TPathUtils::DirectoryExists(const String& folder) {
  struct stat st{};
  return !folder.empty() && ::stat(ToUTF8(folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

String TPathUtils::GetTemporaryPath() {
  String folder = EnvOrEmpty("TMPDIR");
  if (folder.empty()) folder = u"/tmp";
  while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
  // The result of ForceDirectories can be ignored because the folder is tested again right after.
  if (!DirectoryExists(folder)) ForceDirectories(folder);
  if (!DirectoryExists(folder)) throw Exception(String(u"Unable to find/create temporary path: ") + folder);
  return folder;
}

String TPathUtils::GetSysDirectory() { return String(); }
String TPathUtils::GetWinDirectory() { return String(); }

String TPathUtils::GetUserAppDataFolder() {
  return Wrapped(u"Unable to get Application Data folder path for user : ",
                 [] { return XdgFolder("XDG_CONFIG_HOME", [] { return HomeFolder() + u"/.config"; }); });
}

String TPathUtils::GetMyDocumentsFolder() {
  return Wrapped(u"Error getting My Documents folder : ", [] {
    return XdgFolder("XDG_DOCUMENTS_DIR", [] { return HomeFolder() + u"/Documents"; }) + u"/";
  });
}

String TPathUtils::GetCommonFilesFolder() {
  return Wrapped(u"Error getting Common Files folder : ",
                 [] { return IncludeTrailingPathDelimiter(FirstOfList("XDG_DATA_DIRS", u"/usr/local/share")); });
}

String TPathUtils::GetCommonAppDataFolder() {
  return Wrapped(u"Error getting All Users\\Application Data folder : ",
                 [] { return IncludeTrailingPathDelimiter(FirstOfList("XDG_CONFIG_DIRS", u"/etc/xdg")); });
}

String TPathUtils::GetCommonDocumentsFolder() {
  return Wrapped(u"Error getting All Users\\Documents folder : ", [] {
    return XdgFolder("XDG_PUBLICSHARE_DIR", [] { return HomeFolder() + u"/Public"; }) + u"/";
  });
}

String TPathUtils::GetAppPath() {
  char buf[PATH_MAX + 1];
  // readlink writes no terminating zero, so the text is built from the returned length n.
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return String();
  return ExtractFilePath(FromUTF8(std::string_view(buf, static_cast<std::size_t>(n))));
}

String TPathUtils::GetAppPathForApplication(const String&) { return String(); }

String TPathUtils::GetShortPath(const String& path) { return path; }

bool TPathUtils::SearchPath(const String& searchPath, const String& executable, String& fullPath) {
  if (executable.empty()) return false;
  const bool usePATH = searchPath.empty();
  // Tests one candidate and writes fullPath only on success, so a failed search leaves the
  // caller's value alone. A relative candidate is made absolute against the current folder.
  auto found = [&](const String& candidate) {
    if (!IsRegularFile(ToUTF8(candidate), usePATH)) return false;
    fullPath = ExpandRelativePath(candidate, String());
    return true;
  };
  if (executable.find(u'/') != String::npos) return found(executable);
  String dirs = usePATH ? EnvOrEmpty("PATH") : searchPath;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = dirs.find(u':', start);
    String dir = dirs.substr(start, colon == String::npos ? String::npos : colon - start);
    // IncludeTrailingPathDelimiter turns an empty string into "/", so without the "." the root
    // would be searched. "/a::/b" tries "/a", the current folder, then "/b".
    if (dir.empty()) dir.assign(1, u'.');  // an empty entry of a search list is the current folder
    if (found(IncludeTrailingPathDelimiter(dir) + executable)) return true;
    if (colon == String::npos) break;
    start = colon + 1;
  }
  return false;
}

// --- Run-time-library helpers ---

String IncludeTrailingPathDelimiter(const String& path) {
  if (!path.empty() && path.back() == PathDelim) return path;
  return path + PathDelim;
}

// Removes a single separator, and the size test leaves the root "/" whole.
String ExcludeTrailingPathDelimiter(const String& path) {
  if (path.size() > 1 && path.back() == PathDelim) return path.substr(0, path.size() - 1);
  return path;
}

String ExtractFilePath(const String& fileName) {
  std::size_t p = fileName.rfind(PathDelim);
  return p == String::npos ? String() : fileName.substr(0, p + 1);
}

String ExtractFileDir(const String& fileName) {
  std::size_t p = fileName.rfind(PathDelim);
  if (p == String::npos) return String();
  return p == 0 ? String(u"/") : fileName.substr(0, p);
}

String ExtractFileName(const String& fileName) {
  std::size_t p = fileName.rfind(PathDelim);
  return p == String::npos ? fileName : fileName.substr(p + 1);
}

// The folder is cut off first, so a dot in a folder name does not count: "a.b/c" has no extension,
// and "x.tar.gz" has ".gz".
String ExtractFileExt(const String& fileName) {
  String name = ExtractFileName(fileName);
  std::size_t dot = name.rfind(u'.');
  if (dot == String::npos || dot == 0) return String();
  return name.substr(dot);
}

// The new extension must bring its own dot. A name without one gets it appended, and an empty
// extension removes the old one.
String ChangeFileExt(const String& fileName, const String& extension) {
  String ext = ExtractFileExt(fileName);
  return fileName.substr(0, fileName.size() - ext.size()) + extension;
}

bool FileExists(const String& fileName) {
  struct stat st{};
  return !fileName.empty() && ::stat(ToUTF8(fileName).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Recurses from the deepest folder up to the first that exists, then creates the levels on the way
// back. An empty parent, as for the relative name "a", ends the climb.
bool ForceDirectories(const String& folder) {
  if (folder.empty()) return false;
  String f = ExcludeTrailingPathDelimiter(folder);
  if (TPathUtils::DirectoryExists(f)) return true;
  String parent = ExtractFileDir(f);
  if (!parent.empty() && parent != f && !ForceDirectories(parent)) return false;
  // EEXIST is accepted because another thread or process may have created the folder since the
  // test; the final check still rejects a plain file of that name.
  if (::mkdir(ToUTF8(f).c_str(), 0777) != 0 && errno != EEXIST) return false;
  return TPathUtils::DirectoryExists(f);
}

// unlink removes a symbolic link itself, not the file it points to.
bool DeleteFile(const String& fileName) { return ::unlink(ToUTF8(fileName).c_str()) == 0; }

// rename replaces an existing file at newName and fails between different file systems.
bool RenameFile(const String& oldName, const String& newName) {
  return ::rename(ToUTF8(oldName).c_str(), ToUTF8(newName).c_str()) == 0;
}

String GetCurrentDir() {
  std::vector<char> buf(4096);
  // ERANGE means the buffer is too small, so it doubles and tries again; any other error gives an
  // empty string.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return String();
    buf.resize(buf.size() * 2);
  }
  return FromUTF8(buf.data());
}

String GetEnvironmentVariable(const String& name) { return EnvOrEmpty(ToUTF8(name).c_str()); }

}  // namespace taskelo
