// Paths: making paths absolute against a folder, cutting a base folder off, resolving "." and
// "..", the special folders, the temporary folder and a few queries.
//
// The text operations are written over a path flavour. The Windows flavour (backslash, drive
// letters, UNC "\\server\share") is kept for paths that come from stored projects and for its
// exact rules; the POSIX flavour is what this machine's real paths use, and is the default.
// The POSIX flavour compares names case-sensitively, as the file system does.
//
// Special folders map to the XDG folders, each overridable through its environment variable
// (HOME, XDG_CONFIG_HOME, XDG_DOCUMENTS_DIR, XDG_PUBLICSHARE_DIR, XDG_CONFIG_DIRS,
// XDG_DATA_DIRS, TMPDIR), so tests can run in a temporary home.
#pragma once

#include "core/base/strings.h"

namespace taskelo {

enum class TPathFlavour { Posix, Windows };

// The flavour of real paths on this machine.
constexpr TPathFlavour NativePathFlavour = TPathFlavour::Posix;
constexpr char16_t PathDelim = u'/';

constexpr char16_t PathSeparatorOf(TPathFlavour f) noexcept { return f == TPathFlavour::Windows ? u'\\' : u'/'; }

class TPathUtils {
 public:
  // The absolute, normalised path of fileName taken relative to the folder. Never changes the
  // process's current folder (a relative folder is taken against it, read-only). allowUNC is
  // kept for callers; there are no mapped drives to turn into UNC names here.
  static String ExpandRelativePath(const String& fileName, const String& relativeTo, bool allowUNC = false,
                                   TPathFlavour flavour = NativePathFlavour);
  // filePath without basePath in front when it starts with it; otherwise unchanged. Windows:
  // case-insensitive; POSIX: case-sensitive. No separator is added or removed.
  static String ExtractRelativePath(const String& filePath, const String& basePath,
                                    TPathFlavour flavour = NativePathFlavour);
  // "." and ".." resolved; with a base, a relative path is first joined to it, and a result
  // that would leave the base gives the joined path unchanged.
  static String CompressRelativePath(const String& path, TPathFlavour flavour = NativePathFlavour);
  static String CompressRelativePath(const String& basePath, const String& path,
                                     TPathFlavour flavour = NativePathFlavour);
  // Windows: "^([A-Za-z]:\\|\\\\)" (a drive root or a UNC start); POSIX: a leading "/".
  static bool IsPathRooted(const String& path, TPathFlavour flavour = NativePathFlavour);
  static bool IsRelativePath(const String& path, TPathFlavour flavour = NativePathFlavour);
  // The parent folder with a trailing separator; the POSIX root is its own parent.
  static String GetParentDir(const String& folder, TPathFlavour flavour = NativePathFlavour);

  static bool DirectoryExists(const String& folder);
  // $TMPDIR, else /tmp; no trailing separator unless it is the root. Created when missing;
  // raises "Unable to find/create temporary path: " + folder.
  static String GetTemporaryPath();
  // No Windows system folders here: empty.
  static String GetSysDirectory();
  static String GetWinDirectory();
  // $XDG_CONFIG_HOME, else $HOME/.config; no trailing separator.
  static String GetUserAppDataFolder();
  // $XDG_DOCUMENTS_DIR, else $HOME/Documents; trailing separator.
  static String GetMyDocumentsFolder();
  // First of $XDG_DATA_DIRS, else /usr/local/share; trailing separator.
  static String GetCommonFilesFolder();
  // First of $XDG_CONFIG_DIRS, else /etc/xdg; trailing separator.
  static String GetCommonAppDataFolder();
  // $XDG_PUBLICSHARE_DIR, else $HOME/Public; trailing separator.
  static String GetCommonDocumentsFolder();
  // The folder of the running executable, with a trailing separator.
  static String GetAppPath();
  // There is no registry of application paths here: empty.
  static String GetAppPathForApplication(const String& executable);
  // No short (8.3) names here: the path itself.
  static String GetShortPath(const String& path);
  // Looks for the file in each folder of searchPath (":"-separated); an empty searchPath means
  // the folders of $PATH, where only executable files count. A name with a "/" is tested as
  // it stands. fullPath receives the absolute name of the file found.
  static bool SearchPath(const String& searchPath, const String& executable, String& fullPath);
};

// --- Run-time-library path helpers for real (POSIX) paths ---
String IncludeTrailingPathDelimiter(const String& path);
String ExcludeTrailingPathDelimiter(const String& path);
// The folder part with its trailing separator ("" when there is none).
String ExtractFilePath(const String& fileName);
// The folder part without the trailing separator (the root keeps its "/").
String ExtractFileDir(const String& fileName);
String ExtractFileName(const String& fileName);
// The extension with its dot, "" when none (a leading dot of a hidden file is no extension).
String ExtractFileExt(const String& fileName);
String ChangeFileExt(const String& fileName, const String& extension);
bool FileExists(const String& fileName);  // a file that is not a folder; links followed
// Creates the folder and its missing parents; false when it still does not exist.
bool ForceDirectories(const String& folder);
bool DeleteFile(const String& fileName);
bool RenameFile(const String& oldName, const String& newName);
// The process's current folder (read, never changed by this library).
String GetCurrentDir();
// An environment variable's value, "" when unset.
String GetEnvironmentVariable(const String& name);

}  // namespace taskelo
