/*
 * Gives scripts a set of global functions and named constants, mostly by passing each call on to a
 * library routine, the process runner or a host hook. AddScriptFunctionsRegistration queues
 * RegisterScriptFunctions, which later hands the method metadata, the constants and the
 * script-visible members of actions and the command-line builder to the scripting service. The
 * wrapper methods declare no fields, so what outlasts a call lives elsewhere: in files, in the
 * host behind a hook, or in the process's current directory. Failures that must end the script are
 * thrown as exceptions, which the script engine turns into script errors.
 */
#include "core/scripting/global_script_functions.h"

#include <unistd.h>

#include <algorithm>

#include "core/actions/action.h"
#include "core/actions/action_service.h"
#include "core/actions/command_line.h"
#include "core/actions/host_hooks.h"
#include "core/foundation/metadata/attributes.h"
#include "core/foundation/metadata/class_info.h"
#include "core/base/exceptions.h"
#include "core/foundation/process/run_process.h"
#include "core/base/string_list.h"
#include "core/base/secrets/crypto.h"
#include "core/base/secrets/ini_file.h"
#include "core/base/io/path.h"
#include "core/scripting/core_scripting_service.h"
#include "core/scripting/host/engine_support.h"
#include "core/scripting/host/script_host_engine.h"

namespace taskelo {

namespace {

// Shared by the three functions that cannot do their work without a host hook: SaveProject,
// GetClipBoardText and CopyToClipBoard.
const String kNotAvailable = u"This function is not available when running from the command line.";

// Part index of a dotted version text, present only when the text has at least minDots dots.
String VersionPart(const String& value, std::size_t index, std::size_t minDots) {
  // Holds at least one part after the loop, since a text without dots, even an empty one, is
  // pushed whole. The size() - 1 below therefore cannot wrap below zero.
  std::vector<String> parts;
  std::size_t pos = 0;
  while (true) {
    // Adjacent dots give an empty part: "1..3" splits into "1", "" and "3". After a trailing dot
    // pos equals the text's length, which substr accepts, so "1." ends with an empty part too.
    std::size_t end = value.find(u'.', pos);
    parts.push_back(value.substr(pos, end == String::npos ? String::npos : end - pos));
    if (end == String::npos) break;
    pos = end + 1;
  }
  // The number of dots is one less than the number of parts. For "1.2", asking for index 1 with
  // minDots 2 finds one dot and gives empty text, although a second part exists.
  if (parts.size() - 1 < minDots || index >= parts.size()) return String();
  return parts[index];
}

// Maps the number a script passes to a cipher: 1 is AES256, and every other value, zero and
// negatives included, falls back to Blowfish without an error. Encrypting and decrypting must be
// given numbers that map to the same cipher.
TCryptoAlgorithm Algorithm(int algorithm) {
  return algorithm == 1 ? TCryptoAlgorithm::AES256 : TCryptoAlgorithm::Blowfish;
}

}  // namespace

String TGlobalScriptFunctionsWrapper::BrowseForDirectory(const String&, const String&) { return String(); }
String TGlobalScriptFunctionsWrapper::BrowseForFile(const String&, const String&, const String&, const String&) {
  return String();
}
// The fixed answer equals the mrOK constant registered below, whatever buttons the style asks for.
// A script that shows mbYESNOCANCEL and compares the result with mrYES (6) or mrNO (7) matches
// neither.
int TGlobalScriptFunctionsWrapper::MessageBox(const String&, const String&, int) { return 1; }  // mrOK
void TGlobalScriptFunctionsWrapper::alert(const Variant&) {}

void TGlobalScriptFunctionsWrapper::ZBSetCaption(const String& value) {
  // The hook is fetched once into a local, so the one tested is the one called. A missing hook
  // drops the caption quietly, as nothing in the script depends on it.
  if (auto hook = CaptionHook()) hook(value);
}

String TGlobalScriptFunctionsWrapper::GetErrorMessage(int errorCode) { return SysErrorMessage(errorCode); }

void TGlobalScriptFunctionsWrapper::SetEstimatedProgressTotal(int value) {
  if (auto hook = EstimatedProgressTotalHook()) hook(value);
}

void TGlobalScriptFunctionsWrapper::SetBuildStatusMethod(const String& value) {
  if (auto hook = BuildStatusHook()) hook(value);
}

void TGlobalScriptFunctionsWrapper::SetBuildStatusMethodEx(const String& value, bool setColour, int colour,
                                                           bool setBold, bool isBold) {
  // The cast keeps the 32 bits of the script's signed number: a colour of -1 reaches the hook as
  // 0xFFFFFFFF.
  if (auto hook = BuildStatusHookEx()) hook(value, setColour, static_cast<std::uint32_t>(colour), setBold, isBold);
}

void TGlobalScriptFunctionsWrapper::SaveProject() {
  auto hook = SaveProjectFromScriptHook();
  // Unlike the progress and caption calls, a missing hook is an error here: returning quietly
  // would let the script go on as if the project had been saved.
  if (!hook) throw Exception(kNotAvailable);
  hook();
}

String TGlobalScriptFunctionsWrapper::GetClipBoardText() {
  auto hook = GetClipBoardTextHook();
  // Empty text would look like an empty clipboard, so the missing hook is raised instead.
  if (!hook) throw Exception(kNotAvailable);
  return hook();
}

void TGlobalScriptFunctionsWrapper::CopyToClipBoard(const String& value) {
  auto hook = CopyToClipBoardHook();
  if (!hook) throw Exception(kNotAvailable);
  hook(value);
}

// A stop of the calling script ends the sleep, and the script: nothing after the call runs.
void TGlobalScriptFunctionsWrapper::Sleep(int milliseconds) {
  // Negative times count as zero, and dividing by 1000.0 keeps fractions of a second: 1500 becomes
  // 1.5 and 250 becomes 0.25. A false result means the wait was cut short by a stop, reported with
  // the same text the engine uses for an interrupted script.
  if (!ScriptSleep(std::max(milliseconds, 0) / 1000.0)) throw Exception(FromUTF8(script_engine::kInterruptedText));
}

// The last argument is the number of dots the text must have. "7" has no major version here, while
// "7.1" gives "7".
String TGlobalScriptFunctionsWrapper::ExtractMajorVer(const String& value) { return VersionPart(value, 0, 1); }
// Needs two dots, not one: "1.2" gives empty text and "1.2.3" gives "2".
String TGlobalScriptFunctionsWrapper::ExtractMinorVer(const String& value) { return VersionPart(value, 1, 2); }
String TGlobalScriptFunctionsWrapper::ExtractReleaseVer(const String& value) { return VersionPart(value, 2, 2); }
// Parts beyond the fourth are ignored: "1.2.3.4.5" gives "4", and "1.2.3" gives empty text.
String TGlobalScriptFunctionsWrapper::ExtractBuildVer(const String& value) { return VersionPart(value, 3, 3); }

String TGlobalScriptFunctionsWrapper::GetValueFromIniFile(const String& iniFile, const String& section,
                                                          const String& key, const String& def) {
  // A new object for each call, so no ini content is held here from one call to the next.
  TMemIniFile ini(iniFile);
  return ini.ReadString(section, key, def);
}

void TGlobalScriptFunctionsWrapper::SetValueInIniFile(const String& iniFile, const String& section, const String& key,
                                                      const String& value) {
  TMemIniFile ini(iniFile);
  ini.WriteString(section, key, value);
  // WriteString changes the copy in memory; without this call the change would be lost when ini
  // goes out of scope.
  ini.UpdateFile();
}

String TGlobalScriptFunctionsWrapper::ExpandRelativePath(const String& filePath, const String& directory) {
  // Either argument starting with two backslashes marks the expansion as one of network paths. The
  // literal's four backslashes are two characters.
  const bool unc = StartsStr(u"\\\\", directory) || StartsStr(u"\\\\", filePath);
  return TPathUtils::ExpandRelativePath(filePath, directory, unc);
}
String TGlobalScriptFunctionsWrapper::ExtractRelativePath(const String& filePath, const String& basePath) {
  return TPathUtils::ExtractRelativePath(filePath, basePath);
}
String TGlobalScriptFunctionsWrapper::CanonicalizePath(const String& filePath) {
  return TPathUtils::CompressRelativePath(filePath);
}
// The base comes first here, whereas ExpandRelativePath and ExtractRelativePath take the file path
// first.
String TGlobalScriptFunctionsWrapper::CanonicalizePathWithBase(const String& basePath, const String& filePath) {
  return TPathUtils::CompressRelativePath(basePath, filePath);
}
String TGlobalScriptFunctionsWrapper::ZBFormatDateTime(const String& format, double value) {
  return FormatDateTime(format, value);
}

String TGlobalScriptFunctionsWrapper::RunProcess(const String& appPath, const String& appParams, bool hideWin,
                                                 bool mustWait, const String& startDir) {
  // Both names are offered to scripts and behave the same; a change to how programs are run
  // belongs in ScriptRunProcess.
  return ScriptRunProcess(appPath, appParams, hideWin, mustWait, startDir);
}

// A stop of the calling script ends the program it waits for, and the script.
String TGlobalScriptFunctionsWrapper::ScriptRunProcess(const String& appPath, const String& appParams, bool hideWin,
                                                       bool mustWait, const String& startDir) {
  TStringList output;
  // May be null, which is why it is tested again before IsSet below.
  TEvent* stop = CurrentScriptStop();
  // The namespace qualifier is needed: inside the class a plain RunProcess names the member, not
  // the free function.
  const std::uint32_t code = taskelo::RunProcess(appPath, appParams, hideWin, mustWait, startDir, &output, stop);
  // Checked before the exit code, because a program ended by the stop may also leave a nonzero
  // code, and the script would then report a failed process instead of an interruption.
  if (stop && stop->IsSet()) throw Exception(FromUTF8(script_engine::kInterruptedText));
  // A nonzero code is an error even if the program wrote output, and that output is discarded with
  // the exception. A script that needs it must have the program exit with 0.
  if (code != 0) throw Exception(u"Error running process, exit code: " + UIntToStr(code));
  return output.Text();
}

// Uses the same parser as StrToDateTime, so a time in the text is not cut off here. In this and
// the following forwarders the taskelo:: qualifier keeps a method from finding its own name and
// calling itself.
double TGlobalScriptFunctionsWrapper::StrToDate(const String& text) { return taskelo::StrToDateTime(text); }
double TGlobalScriptFunctionsWrapper::StrToDateTime(const String& text) { return taskelo::StrToDateTime(text); }
String TGlobalScriptFunctionsWrapper::NewGUIDString() { return taskelo::NewGUIDString(); }
String TGlobalScriptFunctionsWrapper::ExtractFilePath(const String& f) { return taskelo::ExtractFilePath(f); }
String TGlobalScriptFunctionsWrapper::ExtractFileName(const String& f) { return taskelo::ExtractFileName(f); }
String TGlobalScriptFunctionsWrapper::ExtractFileDrive(const String& f) {
  // The length is tested first so that f[1] is in range. Only the colon in second place is
  // checked: "C:\work\a.txt" gives "C:" and "/work/a.txt" gives empty text.
  if (f.size() >= 2 && f[1] == u':') return f.substr(0, 2);
  return String();  // POSIX paths have no drive
}
String TGlobalScriptFunctionsWrapper::ExtractFileExt(const String& f) { return taskelo::ExtractFileExt(f); }
String TGlobalScriptFunctionsWrapper::ChangeFileExt(const String& f, const String& e) {
  return taskelo::ChangeFileExt(f, e);
}
String TGlobalScriptFunctionsWrapper::IncludeTrailingPathDelimiter(const String& s) {
  return taskelo::IncludeTrailingPathDelimiter(s);
}
String TGlobalScriptFunctionsWrapper::ExcludeTrailingPathDelimiter(const String& s) {
  return taskelo::ExcludeTrailingPathDelimiter(s);
}
String TGlobalScriptFunctionsWrapper::ExpandFileName(const String& f) {
  // Resolved against the current directory at the time of the call, so an earlier SetCurrentDir
  // changes the answer.
  return TPathUtils::ExpandRelativePath(f, taskelo::GetCurrentDir());
}
// Gives the same result as ExpandFileName; a mapped drive is not turned into a network name.
String TGlobalScriptFunctionsWrapper::ExpandUNCFileName(const String& f) { return ExpandFileName(f); }
bool TGlobalScriptFunctionsWrapper::FileExists(const String& f) { return taskelo::FileExists(f); }
String TGlobalScriptFunctionsWrapper::GetCurrentDir() { return taskelo::GetCurrentDir(); }
// The current directory belongs to the whole process, so this also changes how relative paths
// resolve in other threads. Failure is returned as false, not raised.
bool TGlobalScriptFunctionsWrapper::SetCurrentDir(const String& dir) { return ::chdir(ToUTF8(dir).c_str()) == 0; }
// Takes no key from the script and is fixed to Blowfish; DecryptString is its counterpart and must
// keep using the same algorithm.
String TGlobalScriptFunctionsWrapper::EncryptString(const String& v) {
  return TCryptoUtils::EncryptString(TCryptoAlgorithm::Blowfish, v);
}
String TGlobalScriptFunctionsWrapper::DecryptString(const String& v) {
  return TCryptoUtils::DecryptString(TCryptoAlgorithm::Blowfish, v);
}
String TGlobalScriptFunctionsWrapper::_EncryptStringWithKey(int algorithm, const String& v, const String& key) {
  return TCryptoUtils::EncryptStringWithKey(Algorithm(algorithm), v, key);
}
String TGlobalScriptFunctionsWrapper::_DecryptStringWithKey(int algorithm, const String& v, const String& key) {
  return TCryptoUtils::DecryptStringWithKey(Algorithm(algorithm), v, key);
}

// Each entry ties a script-visible name to a method pointer and its parameter names, listed in the
// order of the C++ parameters. The name is plain text, so renaming the C++ method leaves scripts
// unaffected while changing the text breaks them. A method added to the class needs an entry here
// as well.
TASKELO_DEFINE_META(TGlobalScriptFunctionsWrapper, TGlobalWrapper) {
  // Exactly the public methods declared here: nothing inherited from the wrapper bases.
  meta.ClassAttr<ExposeMethodsAttribute>(false, true, false);
  using W = TGlobalScriptFunctionsWrapper;
  meta.Method(u"BrowseForDirectory", &W::BrowseForDirectory, {u"CurrentDir", u"Title"});
  meta.Method(u"BrowseForFile", &W::BrowseForFile, {u"InitialFile", u"Filter", u"Title", u"DefaultExt"});
  meta.Method(u"MessageBox", &W::MessageBox, {u"Text", u"Title", u"Style"});
  meta.Method(u"alert", &W::alert, {u"Text"});
  meta.Method(u"ZBSetCaption", &W::ZBSetCaption, {u"value"});
  meta.Method(u"GetErrorMessage", &W::GetErrorMessage, {u"ErrorCode"});
  meta.Method(u"SetEstimatedProgressTotal", &W::SetEstimatedProgressTotal, {u"value"});
  meta.Method(u"SetBuildStatusMethod", &W::SetBuildStatusMethod, {u"value"});
  meta.Method(u"SetBuildStatusMethodEx", &W::SetBuildStatusMethodEx,
              {u"value", u"setColour", u"colour", u"setBold", u"isBold"});
  meta.Method(u"SaveProject", &W::SaveProject);
  meta.Method(u"GetClipBoardText", &W::GetClipBoardText);
  meta.Method(u"CopyToClipBoard", &W::CopyToClipBoard, {u"value"});
  meta.Method(u"Sleep", &W::Sleep, {u"milliseconds"});
  meta.Method(u"ExtractMajorVer", &W::ExtractMajorVer, {u"value"});
  meta.Method(u"ExtractMinorVer", &W::ExtractMinorVer, {u"value"});
  meta.Method(u"ExtractReleaseVer", &W::ExtractReleaseVer, {u"value"});
  meta.Method(u"ExtractBuildVer", &W::ExtractBuildVer, {u"value"});
  meta.Method(u"GetValueFromIniFile", &W::GetValueFromIniFile, {u"AIniFile", u"ASection", u"AKey", u"ADefault"});
  meta.Method(u"SetValueInIniFile", &W::SetValueInIniFile, {u"AIniFile", u"ASection", u"AKey", u"AValue"});
  meta.Method(u"ExpandRelativePath", &W::ExpandRelativePath, {u"filePath", u"directory"});
  meta.Method(u"ExtractRelativePath", &W::ExtractRelativePath, {u"filePath", u"basePath"});
  meta.Method(u"CanonicalizePath", &W::CanonicalizePath, {u"filePath"});
  meta.Method(u"CanonicalizePathWithBase", &W::CanonicalizePathWithBase, {u"basePath", u"filePath"});
  meta.Method(u"ZBFormatDateTime", &W::ZBFormatDateTime, {u"format", u"value"});
  meta.Method(u"RunProcess", &W::RunProcess, {u"AppPath", u"AppParams", u"HideWin", u"MustWait", u"startDir"});
  meta.Method(u"ScriptRunProcess", &W::ScriptRunProcess,
              {u"AppPath", u"AppParams", u"HideWin", u"MustWait", u"startDir"});
  meta.Method(u"StrToDate", &W::StrToDate, {u"strDate"});
  meta.Method(u"StrToDateTime", &W::StrToDateTime, {u"strDate"});
  meta.Method(u"NewGUIDString", &W::NewGUIDString);
  meta.Method(u"ExtractFilePath", &W::ExtractFilePath, {u"FileName"});
  meta.Method(u"ExtractFileName", &W::ExtractFileName, {u"FileName"});
  meta.Method(u"ExtractFileDrive", &W::ExtractFileDrive, {u"FileName"});
  meta.Method(u"ExtractFileExt", &W::ExtractFileExt, {u"FileName"});
  meta.Method(u"ChangeFileExt", &W::ChangeFileExt, {u"FileName", u"Extension"});
  meta.Method(u"IncludeTrailingPathDelimiter", &W::IncludeTrailingPathDelimiter, {u"S"});
  meta.Method(u"ExcludeTrailingPathDelimiter", &W::ExcludeTrailingPathDelimiter, {u"S"});
  meta.Method(u"ExpandFileName", &W::ExpandFileName, {u"FileName"});
  meta.Method(u"ExpandUNCFileName", &W::ExpandUNCFileName, {u"FileName"});
  meta.Method(u"FileExists", &W::FileExists, {u"FileName"});
  meta.Method(u"GetCurrentDir", &W::GetCurrentDir);
  meta.Method(u"SetCurrentDir", &W::SetCurrentDir, {u"Dir"});
  meta.Method(u"EncryptString", &W::EncryptString, {u"Value"});
  meta.Method(u"DecryptString", &W::DecryptString, {u"Value"});
  meta.Method(u"_EncryptStringWithKey", &W::_EncryptStringWithKey, {u"algorithm", u"Value", u"Key"});
  meta.Method(u"_DecryptStringWithKey", &W::_DecryptStringWithKey, {u"algorithm", u"Value", u"Key"});
}

void AddScriptFunctionsRegistration() {
  // The static runs its initializer once, so repeated calls add a single registration; the comma
  // expression supplies the bool it needs. Only the function's address is passed on here, and the
  // registering itself happens when that function is called.
  static const bool added = (AddCoreActionRegistration(u"ScriptFunctions", &RegisterScriptFunctions), true);
  (void)added;
}

void RegisterScriptFunctions() {
  // Runs once per process. The result is kept even when it is false, so the scripting service must
  // exist before the first call: a later call does not try again.
  static const bool done = [] {
    ICoreScriptingServicePtr service = CoreScriptingService();
    if (!service) return false;
    // The command-line builder's script methods and quoting constants.
    const TMetaClass* builder = &TCommandLine::MetaClass();
    for (const char16_t* method : {u"RemoveArgument", u"RemoveArgument2"}) service->RegisterMethod(builder, method, u"");
    // Makes the same method reachable under a second, more descriptive name.
    service->RegisterMethod(builder, u"RemoveArgument2", u"RemoveArgumentByName");
    for (const char16_t* method : {u"GetArgument", u"GetArgumentByName", u"AddArgument", u"AddPasswordArgument"})
      service->RegisterMethod(builder, method, u"");
    // Held as 8-bit values, so these constants get the same variant type as the small ones
    // registered at the end.
    const std::pair<const char16_t*, std::uint8_t> quoting[] = {
        {u"qtNone", 0}, {u"qtSingle", 1}, {u"qtDouble", 2}, {u"qtAutoSingle", 3}, {u"qtAutoDouble", 4}};
    for (const auto& [name, value] : quoting) service->RegisterConstant(name, Variant(value));
    // The action's script methods, where its metadata declares them.
    const std::pair<const char16_t*, const char16_t*> methods[] = {
        {u"SetLogTitle", u"SetLogTitle"},     {u"SetVariable", u"SetVariable"},
        {u"GetChildAction", u"ChildActions"}, {u"GetParent", u"Parent"},
        {u"SendProgress", u"SendProgress"},   {u"Sleep", u"Sleep"},
        {u"Echo", u"Echo"},                   {u"SendMetricInt", u"SendIntegerMetric"},
        {u"SendMetricString", u"SendStringMetric"}, {u"EncryptString", u"EncryptString"},
        {u"DecryptString", u"DecryptString"}};
    const TMetaClass* action = &TZBAction::MetaClass();
    // The metadata is asked first, so an action class that does not declare the method simply goes
    // without it. Scripts call it as SendLogMessage.
    if (action->FindMethod(u"SendMessageFromScript"))
      service->RegisterScriptProc(action, u"SendMessageFromScript", u"SendLogMessage");
    if (action->FindMethod(u"ExpandExpressionFromScript"))
      service->RegisterScriptFunction(action, u"ExpandExpressionFromScript", u"ExpandExpression");
    // The alias is the name scripts use, and it can differ from the method's: GetChildAction
    // becomes ChildActions and SendMetricInt becomes SendIntegerMetric. A name the metadata lacks
    // is skipped without a message, so a misspelling in the table shows up only as a missing
    // script method.
    for (const auto& [method, alias] : methods)
      if (action->FindMethod(method)) service->RegisterMethod(action, method, alias);
    service->RegisterGlobalWrapper(TGlobalScriptFunctionsWrapper::MetaClass());
    // The mb values can be added to form a message style: mbYESNOCANCEL with mbICONQUESTION is 3 +
    // 32 = 35. The mr values are results to compare with, and mrOK must stay equal to what
    // MessageBox returns.
    const std::pair<const char16_t*, int> constants[] = {
        {u"lfXML", 0},          {u"lfHTML", 1},           {u"lfText", 2},
        {u"mbOK", 0},           {u"mbOKCANCEL", 1},       {u"mbABORTRETRYIGNORE", 2},
        {u"mbYESNOCANCEL", 3},  {u"mbRETRYCANCEL", 5},    {u"mbICONHAND", 16},
        {u"mbICONQUESTION", 32}, {u"mbICONEXCLAMATION", 48}, {u"mbICONASTERISK", 64},
        {u"mbDEFBUTTON1", 0},   {u"mbDEFBUTTON2", 256},   {u"mbDEFBUTTON3", 512},
        {u"mbDEFBUTTON4", 768}, {u"mrOK", 1},             {u"mrCANCEL", 2},
        {u"mrABORT", 3},        {u"mrRETRY", 4},          {u"mrIGNORE", 5},
        {u"mrYES", 6},          {u"mrNO", 7},             {u"mrCLOSE", 8},
        {u"mrHELP", 9},         {u"btFull", 0},           {u"btFromCurrent", 1},
        {u"btSelected", 2},     {u"btSelectedAndChilren", 3}, {u"ForReading", 1},
        {u"ForWriting", 2},     {u"ForAppending", 8},     {u"TristateTrue", -1},
        {u"TristateFalse", 0},  {u"TristateUseDefault", 2}, {u"stInformation", 0},
        {u"stSuccess", 1},      {u"stWarning", 2},        {u"stError", 3},
        {u"stDebug", 4}};
    // The smallest fitting type is chosen by value: mbICONASTERISK (64) becomes a byte,
    // mbDEFBUTTON2 (256) a 16-bit word and TristateTrue (-1) a signed byte. The casts lose nothing
    // for the values in the table, but a new constant above 65535 or below -128 would wrap: 70000
    // would become 4464.
    for (const auto& [name, value] : constants) {
      // 0..255 as 8-bit unsigned, 256..768 as 16-bit unsigned, -1 as 8-bit signed.
      Variant v = value < 0 ? Variant(static_cast<std::int8_t>(value))
                  : value < 256 ? Variant(static_cast<std::uint8_t>(value))
                                : Variant(static_cast<std::uint16_t>(value));
      service->RegisterConstant(name, v);
    }
    return true;
  }();
  (void)done;
}

}  // namespace taskelo
