// What every script can call without qualification: the global functions of
// TGlobalScriptFunctionsWrapper (its public methods become global functions in every engine) and
// the named constants. Functions that need the interactive host (clipboard, saving the project)
// raise "This function is not available when running from the command line." without its hook;
// those that only tell the host something do nothing without one. There are no dialogs here:
// the browse functions answer empty text and the message boxes answer OK without showing
// anything.
#pragma once

#include "core/base/date_time.h"
#include "core/base/variant.h"
#include "core/scripting/dispatch_wrapper.h"

namespace taskelo {

class TGlobalScriptFunctionsWrapper : public TGlobalWrapper {
  TASKELO_META_CLASS(TGlobalScriptFunctionsWrapper, TGlobalWrapper)
 public:
  String BrowseForDirectory(const String& currentDir, const String& title);
  String BrowseForFile(const String& initialFile, const String& filter, const String& title, const String& defaultExt);
  int MessageBox(const String& text, const String& title, int style);
  void alert(const Variant& text);
  void ZBSetCaption(const String& value);
  String GetErrorMessage(int errorCode);
  void SetEstimatedProgressTotal(int value);
  void SetBuildStatusMethod(const String& value);
  void SetBuildStatusMethodEx(const String& value, bool setColour, int colour, bool setBold, bool isBold);
  void SaveProject();
  String GetClipBoardText();
  void CopyToClipBoard(const String& value);
  void Sleep(int milliseconds);
  String ExtractMajorVer(const String& value);
  String ExtractMinorVer(const String& value);
  String ExtractReleaseVer(const String& value);
  String ExtractBuildVer(const String& value);
  String GetValueFromIniFile(const String& iniFile, const String& section, const String& key, const String& def);
  void SetValueInIniFile(const String& iniFile, const String& section, const String& key, const String& value);
  String ExpandRelativePath(const String& filePath, const String& directory);
  String ExtractRelativePath(const String& filePath, const String& basePath);
  String CanonicalizePath(const String& filePath);
  String CanonicalizePathWithBase(const String& basePath, const String& filePath);
  String ZBFormatDateTime(const String& format, double value);
  String RunProcess(const String& appPath, const String& appParams, bool hideWin, bool mustWait, const String& startDir);
  String ScriptRunProcess(const String& appPath, const String& appParams, bool hideWin, bool mustWait,
                          const String& startDir);
  double StrToDate(const String& text);
  double StrToDateTime(const String& text);
  String NewGUIDString();
  String ExtractFilePath(const String& fileName);
  String ExtractFileName(const String& fileName);
  String ExtractFileDrive(const String& fileName);
  String ExtractFileExt(const String& fileName);
  String ChangeFileExt(const String& fileName, const String& extension);
  String IncludeTrailingPathDelimiter(const String& s);
  String ExcludeTrailingPathDelimiter(const String& s);
  String ExpandFileName(const String& fileName);
  String ExpandUNCFileName(const String& fileName);
  bool FileExists(const String& fileName);
  String GetCurrentDir();
  bool SetCurrentDir(const String& dir);
  String EncryptString(const String& value);
  String DecryptString(const String& value);
  String _EncryptStringWithKey(int algorithm, const String& value, const String& key);
  String _DecryptStringWithKey(int algorithm, const String& value, const String& key);
};

// Registers the global wrapper, the script methods of actions present in their metadata, the
// command-line builder's quoting constants and the named constants with the scripting service.
void RegisterScriptFunctions();
// Adds RegisterScriptFunctions to the built-in action registrations (run by InitCore).
void AddScriptFunctionsRegistration();

}  // namespace taskelo
