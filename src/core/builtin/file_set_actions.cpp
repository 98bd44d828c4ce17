/*
 * Runs the build actions that define a named set of files and then list, store, refresh or delete
 * what it holds. The define action owns the set object, registers it with the project object
 * service and fills it by a refresh when it runs. The other actions know the set only by name:
 * their shared Execute looks it up, hands it to DoFileSetOperation and gives it back afterwards.
 * Refreshing is done through a bundle of callbacks to the running action, so expansion, logging
 * and stop checks go to that action. The define action has to run or be refreshed first, since the
 * consumers read the list as it stands.
 */
#include "core/builtin/file_set_actions.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/actions/action_service.h"
#include "core/builtin/fileset_refresh_bridge.h"
#include "core/foundation/metadata/class_info.h"
#include "core/base/date_time.h"
#include "core/base/string_list.h"
#include "core/base/io/path.h"
#include "core/project/project_object_interfaces.h"
#include "core/serialization/serialization_registry.h"

namespace taskelo {

namespace {

// Upper limit of names joined into one log message by the define action; 250002 files give two
// messages, the first with 250001 names and the second with one.
constexpr int kNamesPerMessage = 250001;

// Holds a project object for the length of one operation and gives it back in the destructor, so
// early returns and exceptions release it too. Set() is null when there is no service, no such
// object or an object that is not a file set.
class TFileSetAcquisition {
 public:
  TFileSetAcquisition(const TZBAction& action, const String& name) : FService(action.GetProjectObjectService()) {
    // FObject is kept apart from FSet because the release must hand back what was acquired, even
    // when that object turns out not to be a file set.
    if (FService) FObject = FService->AquireProjectObject(name, cFileSetCategory);
    FSet = Supports<IZBFileSet>(FObject);
  }
  ~TFileSetAcquisition() {
    if (FService && FObject) FService->ReleaseObject(FObject);
  }
  IZBFileSetPtr Set() const { return FSet; }

 private:
  IProjectObjectServicePtr FService;
  IProjectObjectPtr FObject;
  IZBFileSetPtr FSet;
};


// Ties a refresh to the action that asked for it. The lambdas hold the action by reference, so the
// result must not outlive it; both callers pass it straight into RefreshFileSetFor as a temporary.
TFileSetActionCallbacks CallbacksOf(TZBAction& action) {
  TFileSetActionCallbacks cb;
  // The last two arguments change places here: the callback takes failIfEmpty before the result,
  // TryExpandExpression takes the result first.
  cb.Expand = [&action](const String& name, const String& text, bool failIfEmpty, String& result) {
    return action.TryExpandExpression(name, text, result, failIfEmpty);
  };
  cb.Send = [&action](const String& text, TStatusTag level) { action.SendMessage(text, level); };
  // Either a stop request or a termination counts as stopped, so a refresh that polls this sees
  // both.
  cb.Stopped = [&action] { return action.IsStopSignalled() || action.IsTerminated(); };
  cb.Value = [&action](const String& name) { return action.GetVariableValue(name); };
  return cb;
}

}  // namespace

// --- Base ---

IZBFileSetPtr TFileSetBaseAction::GetFileSet() const {
  // A plain lookup with no acquire and so no release to pair with it; Execute uses
  // TFileSetAcquisition instead because it works on the set.
  auto service = GetProjectObjectService();
  if (!service || FileSetName.empty()) return nullptr;
  return Supports<IZBFileSet>(service->GetRegisteredObject(FileSetName, cFileSetCategory));
}

// The frame around DoFileSetOperation: it rejects a blank name, acquires the set, and turns a
// standard exception into two error messages and a failed action. Derived operations may therefore
// throw or return false, and either one fails the action.
bool TFileSetBaseAction::Execute() {
  if (FileSetName.empty()) {
    SendMessage(u"File set name is not set", Error);
    return false;
  }
  try {
    // Declared inside the try block, so on an exception the set has already been released by the
    // time the handler logs the failure.
    TFileSetAcquisition acquired(*this, FileSetName);
    IZBFileSetPtr set = acquired.Set();
    if (!set) {
      SendMessage(u"File set object not found: " + FileSetName, Error);
      return false;
    }
    SendMessage(u"Using FileSet: " + FileSetName, Information);
    return DoFileSetOperation(*set);
  } catch (const std::exception& e) {
    SendMessage(u"File set operation failed:", Error);
    SendMessage(ExceptionMessage(e), Error);
    return false;
  }
}

// Declared once on the base; the four consumer actions name TFileSetBaseAction as their meta
// parent and add only their own properties.
TASKELO_DEFINE_META(TFileSetBaseAction, TZBAction) { meta.Property(u"FileSetName", &TFileSetBaseAction::FileSetName); }

// --- Define ---

TZBFileSetDefineAction::TZBFileSetDefineAction() = default;

// An exception leaving a destructor would end the process, so whatever Unregister throws is
// swallowed here.
TZBFileSetDefineAction::~TZBFileSetDefineAction() {
  try {
    Unregister();
  } catch (...) {
  }
}

// Leaves FSet in place, so a caller that is finished with the set must reset it as well, as
// BeforeDeletion does.
void TZBFileSetDefineAction::Unregister() {
  auto service = GetProjectObjectService();
  if (service && FSet) service->UnRegisterObject(FSet);
}

void TZBFileSetDefineAction::BeforeDeletion() {
  Unregister();
  // With the pointer cleared, the Unregister call in the destructor finds nothing left to do.
  FSet.reset();
  TZBAction::BeforeDeletion();
}

void TZBFileSetDefineAction::TerminateAction() {
  TZBAction::TerminateAction();
  StopSignalled();  // a running evaluation watches the stop signal
}

// Takes over a set, usually the child read with the action. The name goes on before registration
// so that the service receives the set already named; a null set clears the field and registers
// nothing.
void TZBFileSetDefineAction::SetFileSetObject(const IZBFileSetPtr& set) {
  FSet = set;
  if (!FSet) return;
  FSet->Set_Name(FName);
  if (auto service = GetProjectObjectService()) service->RegisterObject(FSet);
}

// The stored name can differ from the one asked for, so read it back after setting. A blank value
// is ignored and the old name stays.
void TZBFileSetDefineAction::SetFileSetName(const String& value) {
  if (value.empty()) return;
  auto service = GetProjectObjectService();
  // Without a project there is nothing to keep unique (a design-time copy, a test).
  if (!service || value == FName) {
    FName = value;
    if (FSet) FSet->Set_Name(value);
    return;
  }
  // The set leaves the registry while it still carries its old name, and is registered again below
  // only after the new name is on it.
  if (FSet) service->UnRegisterObject(FSet);
  // Prefixes pile up until the name is free: if "Src" is taken the result is "Copy_of_Src", and if
  // that is taken too, "Copy_of_Copy_of_Src".
  String name = value;
  while (service->IsDuplicateObject(name, cFileSetCategory)) name = u"Copy_of_" + name;
  FName = name;
  if (FSet) {
    FSet->Set_Name(name);
    service->RegisterObject(FSet);
  }
}

// Offers the set as a child for serialization; AddChildObject is the way back in, where a child
// that is a file set becomes this action's set and other children go to the base.
void TZBFileSetDefineAction::GetChildren(const TSerializeChildProc& proc) {
  TZBAction::GetChildren(proc);
  if (auto s = Supports<ISerializable>(FSet)) proc(s);
}

void TZBFileSetDefineAction::AddChildObject(const ISerializablePtr& child) {
  if (auto set = Supports<IZBFileSet>(child)) {
    SetFileSetObject(set);
    return;
  }
  TZBAction::AddChildObject(child);
}

void TZBFileSetDefineAction::Loaded() {
  TZBAction::Loaded();
  // Whatever order the name and the child set arrived in, the set ends up carrying this action's
  // name.
  if (FSet) FSet->Set_Name(FName);
}

void TZBFileSetDefineAction::GetHiddenProperties(TStringList& list) {
  TZBAction::GetHiddenProperties(list);
  list.Add(u"FileSet");
}

void TZBFileSetDefineAction::GetPropertyAlias(TStringList& list) {
  TZBAction::GetPropertyAlias(list);
  for (const char16_t* line :
       {u"FileSetName=FileSet Name", u"FailIfNoFiles=Fail if no files found", u"BaseDirectory=Base Directory"})
    list.Add(line);
}

void TZBFileSetDefineAction::GetPropertyHelp(TStringList& list) {
  TZBAction::GetPropertyHelp(list);
  list.Add(u"FileSetName=The name of the FileSet.  Use this name in other actions that refer to the FileSet");
  list.Add(u"FailIfNoFiles=Fail the action if no files found that match the patterns and filters when the action "
           u"runs");
}

bool TZBFileSetDefineAction::Execute() {
  if (FName.empty()) {
    SendMessage(u"File set name is blank", Error);
    return false;
  }
  if (!FSet) {
    SendMessage(u"File set object is nil - have you set the file set name?", Error);
    return false;
  }
  // SetFileSetName accepts a name with spaces, so this is where one such as "My Files" is turned
  // down.
  if (FName.find(u' ') != String::npos) {
    SendMessage(u"File Set names cannot contain spaces.", Error);
    return false;
  }
  SetCanTerminate(true);
  try {
    RefreshFileSetFor(*FSet, CallbacksOf(*this));
  } catch (const std::exception& e) {
    SendMessage(u"Failed to define file set:", Error);
    SendMessage(ExceptionMessage(e), Error);
    return false;
  }
  // A stopped refresh may come back without throwing, so the stop is checked before its list is
  // reported as a result.
  if (Stopped()) {
    SendMessage(u"Stop Requested", Error);
    return false;
  }
  TStringList& files = FSet->GetFileList();
  const int count = files.Count();
  if (count == 0) {
    SendMessage(u"No files found", Information);
  } else {
    StartMessageGroup(u"Found " + IntToStr(count) + u" files", gtMessages, Information);
    int written = 0;
    try {
      String batch;
      int inBatch = 0;
      for (int i = 0; i < count && !Stopped(); ++i) {
        String line = files[i];
        if (IncludeDateSizeInLog) {
          // A file with no record attached is still listed, by name alone.
          if (auto rec = files.GetObjectAs<TFileRec>(i))
            line += u", Size:" + IntToStr(rec->Size) + u", Date:" + DateTimeToStr(rec->LastWriteTime);
        }
        // The break goes before a name only when the batch already has one, so no message starts
        // or ends with an empty line.
        if (inBatch) batch += u"\r\n";
        batch += line;
        if (++inBatch == kNamesPerMessage) {
          SendMessage(batch, Information);
          written += inBatch;
          batch.clear();
          inBatch = 0;
        }
      }
      // Sends the remainder that never reached the limit. After a stop the names still in the
      // batch are dropped, and the check below the group fails the action.
      if (inBatch && !Stopped()) SendMessage(batch, Information);
    } catch (...) {
      // Counts only names in batches already sent, so a failure while sending the second batch
      // reports 250001. The group must be closed before rethrowing, or later messages would land
      // inside it.
      SendMessage(IntToStr(written) + u" files written to the log", Information);
      EndMessageGroup(Error);
      throw;
    }
    EndMessageGroup(Information);
  }
  // A stop is a failure, even once the listing has run: the set is not fully defined.
  if (Stopped()) {
    SendMessage(u"Stop Requested", Error);
    return false;
  }
  // An empty set is a success unless this flag is on; "No files found" has been logged by then
  // either way.
  if (FailIfNoFiles && count == 0) {
    SendMessage(u"Unable to define fileset, no files found.", Error);
    return false;
  }
  const String descending = FSet->GetSortAscending() ? String() : String(u" (Descending)");
  switch (FSet->GetSortBy()) {
    case fsNameNatural:
      SendMessage(u"Files naturally sorted by name" + descending, Information);
      break;
    case fsNameASCII:
      SendMessage(u"Files ASCII sorted by name" + descending, Information);
      break;
    case fsSize:
      SendMessage(u"Files sorted by size" + descending, Information);
      break;
    case fsDate:
      SendMessage(u"Files sorted by date" + descending, Information);
      break;
    default:
      break;
  }
  SendMessage(u"FileSet " + FName + u" defined.", Success);
  return true;
}

// --- To variable, log, refresh ---

bool TZBFileSetToVariableAction::DoFileSetOperation(IZBFileSet& set) {
  String separator;
  // The custom text counts only when the default is off and the type is spOther. Otherwise
  // SeparatorChar is never expanded, so leaving it blank cannot fail the action; when it does
  // count, a blank one does.
  const bool ownSeparatorText = !UseDefaultSeparator && SeparatorType == spOther;
  if (ownSeparatorText && !TryExpandExpression(u"Separator", SeparatorChar, separator, true)) return false;
  if (ZBVariable.empty()) {
    SendMessage(u"Error: Variable not set", Error);
    return false;
  }
  SendMessage(u"Setting variable: " + ZBVariable, Information);
  String text;
  // Quote and separator each fall back to the set's own choice independently, which gives the
  // overloads below. With both defaults off, spOther and ";" as the text, the call is
  // GetFileListAsString(QuoteType, ";").
  if (UseDefaultQuote && UseDefaultSeparator)
    text = set.GetFileListAsString();
  else if (UseDefaultQuote)
    text = ownSeparatorText ? set.GetFileListAsString(separator) : set.GetFileListAsString(SeparatorType);
  else if (UseDefaultSeparator)
    text = set.GetFileListAsString(QuoteType);
  else
    text = ownSeparatorText ? set.GetFileListAsString(QuoteType, separator)
                            : set.GetFileListAsString(QuoteType, SeparatorType);
  SetVariable(ZBVariable, Variant(text));
  SendMessage(u"Success", Success);
  return true;
}

// Joins the whole list into one message, without the batching of the define action. An empty set
// still succeeds, with "Logged 0 files".
bool TZBFileSetLogFilesAction::DoFileSetOperation(IZBFileSet& set) {
  TStringList& files = set.GetFileList();
  String text;
  for (int i = 0; i < files.Count(); ++i) {
    if (i) text += u"\r\n";
    text += files[i];
  }
  SendMessage(text, Information);
  SendMessage(u"Logged " + IntToStr(files.Count()) + u" files", Success);
  return true;
}

// Evaluates the acquired set again in place, so actions that use the same set afterwards see the
// new list. Exceptions are caught here to give a message of its own instead of the general one in
// the base Execute.
bool TZBFileSetRefreshAction::DoFileSetOperation(IZBFileSet& set) {
  try {
    RefreshFileSetFor(set, CallbacksOf(*this));
  } catch (const std::exception& e) {
    SendMessage(u"Failed to refresh FileSet: " + ExceptionMessage(e), Error);
    return false;
  }
  SendMessage(u"Files found: " + IntToStr(set.GetCount()), Information);
  SendMessage(u"FileSet " + FileSetName + u" refreshed", Success);
  return true;
}

// --- Delete ---

bool TZBFileSetDeleteAction::PurgeFolder(const std::string& folder, int& count, std::string& error) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    error = std::strerror(errno);
    return false;
  }
  // Names are collected and the handle closed before anything is deleted or entered. The listing
  // is thus not disturbed by the removals, and deep trees do not hold one open handle per level.
  std::vector<std::string> entries;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // Following ".." would carry the purge up into the parent folder.
    if (name != "." && name != "..") entries.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : entries) {
    const std::string path = folder + "/" + name;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
      error = std::strerror(errno);
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      SendMessage(u"Recursing directory [" + FromUTF8(path) + u"]", Information);
      // Empties the subfolder only; removing the folder itself is left to the caller at each
      // level, as rmdir works only on an empty one. The first failure unwinds all levels with its
      // text in error, while count keeps what was deleted before it.
      if (!PurgeFolder(path, count, error)) return false;
      SendMessage(u"Removing directory [" + FromUTF8(path) + u"]", Information);
      if (::rmdir(path.c_str()) != 0) {
        SendMessage(FromUTF8(std::strerror(errno)) + u" : Retrying...", Warning);
        // One retry after a second, which blocks the running thread; a second failure ends the
        // purge. The top folder, removed in DoFileSetOperation, gets a single attempt.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        if (::rmdir(path.c_str()) != 0) {
          error = std::strerror(errno);
          return false;
        }
      }
    } else {
      // Files and links alike: a link to a folder outside the set is removed, never entered.
      // Unlinking needs no write permission on the file itself, so read-only files go too.
      if (::unlink(path.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
      }
      ++count;
      if (LogEachFileDelete) SendMessage(u"Deleted: " + FromUTF8(path), Information);
    }
  }
  return true;
}

// Deletes the listed entries in order, and nothing is restored on failure. Take three files with
// the second one read-only: with IgnoreDeleteFailures on, the action logs the failure, deletes the
// other two and succeeds with "Deleted 2 files."; with it off, it stops after the first and fails.
bool TZBFileSetDeleteAction::DoFileSetOperation(IZBFileSet& set) {
  StartMessageGroup(u"Files deleted", gtMessages, Information);
  bool result = true;
  int count = 0;
  try {
    TStringList& files = set.GetFileList();
    for (int i = 0; i < files.Count(); ++i) {
      const String name = files[i];
      const std::string path = ToUTF8(name);
      struct stat st{};
      bool ok;
      std::string error;
      // lstat looks at the entry itself, so a link to a folder is not a folder here and only the
      // link is removed. A real folder is deleted only with PurgeFolders on; otherwise it counts
      // as a failed delete.
      const bool isDir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      if (PurgeFolders && isDir) {
        ok = PurgeFolder(path, count, error);
        if (ok && ::rmdir(path.c_str()) != 0) {
          ok = false;
          error = std::strerror(errno);
        }
      } else {
        // A file listed directly keeps the rule of read-only files: without a write permission
        // bit it stays (checked on the mode, so it holds for root too).
        const bool exists = ::lstat(path.c_str(), &st) == 0;
        // Any one write bit is enough: mode 0444 has none and is kept, while 0464 has the group
        // bit and may be deleted. Links are exempt, as their own mode says nothing about the
        // target.
        const bool readOnly = exists && !S_ISLNK(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
        errno = 0;
        // The tests run left to right, so unlink is reached only for an existing entry that is
        // neither a folder nor read-only.
        ok = exists && !isDir && !readOnly && ::unlink(path.c_str()) == 0;
        if (!ok) error = isDir ? std::strerror(EISDIR) : readOnly ? std::strerror(EACCES) : std::strerror(errno);
        if (ok) {
          // Counts files and links only, as PurgeFolder does; removed folders are not part of the
          // total.
          ++count;
          if (LogEachFileDelete) SendMessage(u"Deleted: " + name, Information);
        }
      }
      if (!ok) {
        const String line = u"Delete failed (" + FromUTF8(error) + u") : " + name;
        if (!IgnoreDeleteFailures) {
          SendMessage(line, Error);
          result = false;
          break;
        }
        SendMessage(line, Information);
      }
    }
    if (result) SendMessage(u"Deleted " + IntToStr(count) + u" files.", Success);
  } catch (...) {
    // Closes the group before the exception travels on to the base Execute, so the failure
    // messages logged there fall outside it.
    EndMessageGroup(Error);
    throw;
  }
  EndMessageGroup(result ? Information : Error);
  return result;
}

void TZBFileSetDeleteAction::GetPropertyAlias(TStringList& list) {
  TFileSetBaseAction::GetPropertyAlias(list);
  for (const char16_t* line : {u"IgnoreDeleteFailures=Ignore delete failures",
                               u"LogEachFileDelete=Log each file deleted", u"FileSetName=FileSet name"})
    list.Add(line);
}

void TZBFileSetDeleteAction::GetPropertyHelp(TStringList& list) {
  TFileSetBaseAction::GetPropertyHelp(list);
  list.Add(u"IgnoreDeleteFailures=Do not fail the action or stop deleting files if a file fails to be deleted");
  list.Add(u"LogEachFileDelete=Write the filename to the log for each file as it's being deleted");
  list.Add(u"FileSetName=The name of the FileSet to use");
}

// --- Metadata and registration ---

TASKELO_DEFINE_META(TZBFileSetDefineAction, TZBAction) {
  meta.ClassAttr<ChildBlockAttribute>(u"fileset", u"the file set it defines (its patterns and filters)");
  meta.ClassAttr<SerializeAs>(u"action.fileset.define");
  meta.ClassAttr<ActionNameAttribute>(u"FileSet define");
  // Goes through the setter, so assigning the property also applies the unique-name rule and
  // registers the set again.
  meta.Property(u"FileSetName", &TZBFileSetDefineAction::GetFileSetName, &TZBFileSetDefineAction::SetFileSetName);
  meta.Property(u"FailIfNoFiles", &TZBFileSetDefineAction::FailIfNoFiles).Default(false);
  meta.Property(u"BaseDirectory", &TZBFileSetDefineAction::GetBaseDirectory, &TZBFileSetDefineAction::SetBaseDirectory)
      .Stored(false);
  meta.Property(u"IncludeDateSizeInLog", &TZBFileSetDefineAction::IncludeDateSizeInLog).Default(true);
}

TASKELO_DEFINE_META(TZBFileSetToVariableAction, TFileSetBaseAction) {
  meta.ClassAttr<SerializeAs>(u"action.fileset.tovariable");
  meta.ClassAttr<ActionNameAttribute>(u"FileSet to Variable");
  meta.Property(u"ZBVariable", &TZBFileSetToVariableAction::ZBVariable).TypeName(u"TVariableName");
  meta.Property(u"QuoteType", &TZBFileSetToVariableAction::QuoteType);
  meta.Property(u"UseDefaultQuote", &TZBFileSetToVariableAction::UseDefaultQuote);
  meta.Property(u"SeparatorType", &TZBFileSetToVariableAction::SeparatorType);
  meta.Property(u"SeparatorChar", &TZBFileSetToVariableAction::SeparatorChar);
  meta.Property(u"UseDefaultSeparator", &TZBFileSetToVariableAction::UseDefaultSeparator);
}

TASKELO_DEFINE_META(TZBFileSetLogFilesAction, TFileSetBaseAction) {
  meta.ClassAttr<SerializeAs>(u"action.fileset.logfiles");
  meta.ClassAttr<ActionNameAttribute>(u"FileSet log files");
}

TASKELO_DEFINE_META(TZBFileSetRefreshAction, TFileSetBaseAction) {
  meta.ClassAttr<SerializeAs>(u"action.fileset.refresh");
  meta.ClassAttr<ActionNameAttribute>(u"FileSet Refresh");
}

TASKELO_DEFINE_META(TZBFileSetDeleteAction, TFileSetBaseAction) {
  meta.ClassAttr<SerializeAs>(u"action.fileset.deletefiles");
  meta.ClassAttr<ActionNameAttribute>(u"FileSet Delete Files");
  meta.Property(u"IgnoreDeleteFailures", &TZBFileSetDeleteAction::IgnoreDeleteFailures).Default(false);
  meta.Property(u"LogEachFileDelete", &TZBFileSetDeleteAction::LogEachFileDelete).Default(false);
  meta.Property(u"PurgeFolders", &TZBFileSetDeleteAction::PurgeFolders).Default(false);
}

// The static initializer runs once, so repeated calls add a single registration. The inner lambda
// is only handed over here; when run, it makes the classes known to serialization and then lists
// them under "File Sets".
void RegisterFileSetActions() {
  static const bool added = [] {
    AddCoreActionRegistration(u"FileSetActions", [] {
      TSerializationRegistry::RegisterClass<TZBFileSetDefineAction>();
      TSerializationRegistry::RegisterClass<TZBFileSetToVariableAction>();
      TSerializationRegistry::RegisterClass<TZBFileSetLogFilesAction>();
      TSerializationRegistry::RegisterClass<TZBFileSetRefreshAction>();
      TSerializationRegistry::RegisterClass<TZBFileSetDeleteAction>();
      auto service = ActionService();
      service->RegisterAction(u"File Sets", &TZBFileSetDefineAction::MetaClass(), u"FILESET");
      service->RegisterAction(u"File Sets", &TZBFileSetToVariableAction::MetaClass(), u"FILESETTOVAR");
      service->RegisterAction(u"File Sets", &TZBFileSetLogFilesAction::MetaClass(), u"FILESETLOG");
      service->RegisterAction(u"File Sets", &TZBFileSetRefreshAction::MetaClass(), u"FILESETREFRESH");
      service->RegisterAction(u"File Sets", &TZBFileSetDeleteAction::MetaClass(), u"FILESETDELETE");
    });
    return true;
  }();
  (void)added;
}

}  // namespace taskelo
