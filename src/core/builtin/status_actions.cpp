#include "core/builtin/status_actions.h"

#include "core/actions/action_service.h"
#include "core/actions/host_hooks.h"
#include "core/foundation/metadata/class_info.h"
#include "core/foundation/services/project_interface.h"
#include "core/base/io/path.h"
#include "core/project/project_file_formats.h"
#include "core/project/project_interfaces.h"
#include "core/serialization/serialization_registry.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

namespace taskelo {

bool TZBSetBuildStatusMessage::Execute() {
  String text;
  if (!TryExpandExpression(u"Status Message", StatusMessage, text, false)) return false;
  if (auto hook = BuildStatusHookEx()) {
    hook(text, SetColour, TheColour, SetBold, IsBold);
    SendMessage(u"Set status message to " + text, Information);
  }
  SendMetricString(u"Build_Info", u"Build_Status", text, true);
  return true;
}

bool TZBSetEstimatedProgressTotalAction::Execute() {
  String text;
  if (!TryExpandExpression(u"Estimated Progress Total", EstimatedProgressTotal, text, true)) return false;
  int total;
  if (!TryStrToInt(text, total)) {
    SendMessage(u"Unable to convert new progress to integer: " + text, Error);
    return false;
  }
  if (total < 1) {
    SendMessage(u"The new progress total must be greater than zero", Error);
    return false;
  }
  if (auto hook = EstimatedProgressTotalHook()) {
    hook(total);
    SendMessage(u"Set estimated progress total to " + IntToStr(total), Information);
  }
  return true;
}

namespace {

// The project files Save Project wrote in this process, each as it was right after the write: a
// save beside an earlier version's file may replace only such a file, still unchanged (the same
// file, size and times), so an edit made to it since, or a file of that name that the run did
// not write, is never lost.
struct TWrittenFile {
  dev_t Device;
  ino_t Inode;
  off_t Size;
  timespec Modified;
  timespec Changed;
  bool operator==(const TWrittenFile& o) const {
    return Device == o.Device && Inode == o.Inode && Size == o.Size && Modified.tv_sec == o.Modified.tv_sec &&
           Modified.tv_nsec == o.Modified.tv_nsec && Changed.tv_sec == o.Changed.tv_sec &&
           Changed.tv_nsec == o.Changed.tv_nsec;
  }
};

std::mutex g_savedLock;
std::map<String, TWrittenFile> g_saved;  // by path, guarded by g_savedLock

TWrittenFile WrittenFileOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

void RememberSavedFile(const String& path) {
  struct stat info {};
  std::lock_guard<std::mutex> g(g_savedLock);
  if (::lstat(ToUTF8(path).c_str(), &info) == 0) g_saved.insert_or_assign(path, WrittenFileOf(info));
  else g_saved.erase(path);
}

// Empty when the project read from `original` may be saved beside it as `path`: nothing of that
// name is there, or it is the file a save of this run wrote, unchanged since. (A folder of that
// name is left to the write, which cannot replace it and says why.)
String SaveBesideRefusal(const String& original, const String& path) {
  struct stat info {};
  if (path == original || ::lstat(ToUTF8(path).c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return String();
  {
    std::lock_guard<std::mutex> g(g_savedLock);
    const auto it = g_saved.find(path);
    if (it != g_saved.end() && it->second == WrittenFileOf(info)) return String();
  }
  return u"Cannot save the project read from " + original + u" beside it as " + path + u": " + path +
         u" exists already and this run did not write it, so it may hold changes of its own. Run " + path +
         u" instead, or save the project under another name (Save Project with a new name). Nothing was written.";
}

}  // namespace

bool TZBSaveProjectAction::Execute() {
  IZBProjectPtr project = Supports<IZBProject>(GetProject());
  // A run works on a view of the project; the user's project is the one to save.
  while (auto proxy = Supports<IZBProjectProxy>(project)) {
    IZBProjectPtr root = proxy->RootProject();
    if (!root || root == project) break;
    project = root;
  }
  if (!project) throw EFailAction(u"The action belongs to no project.");
  String path;
  if (SaveAs) {
    if (!TryExpandExpression(u"Project Save Path", TargetPath, path, true)) return false;
    // The readers take an extension in any letter case, and so does the save.
    const String ext = LowerCase(ExtractFileExt(path));
    if (ext != u".qxp5" && ext != u".qxz5") {
      const String error = ProjectSaveNameError(path, u".qxp5 or .qxz5");
      SendMessage(error.empty() ? String(u"Error : The project file extension must be either .qxp5 or .qxz5") : error,
                  Error);
      return false;
    }
  } else {
    // A file of an earlier version stays as it is: the project is saved beside it in the current
    // form, which its old name would not read back.
    path = ProjectSavePath(project->GetFileName());
    // The save beside never replaces a file the run did not write (the user's own, edited).
    if (const String refusal = SaveBesideRefusal(project->GetFileName(), path); !refusal.empty()) {
      SendMessage(refusal, Error);
      return false;
    }
    if (path != project->GetFileName())
      SendMessage(u"The project was read from " + project->GetFileName() +
                      u", a file of an earlier version, which stays as it was: it is saved as " + path,
                  Information);
  }
  bool written;
  try {
    written = TProjectWriterFactory::CreateWriter(path)->WriteToFile(project, path, GetDefaultFileEncoding());
    if (written) RememberSavedFile(path);
    if (written && !SaveAs) project->SaveProjectInfo();
  } catch (const std::exception& e) {
    SendMessage(u"An error occured saving the project file to " + path + u":", Error);
    SendMessage(ExceptionMessage(e), Error);
    return false;
  }
  if (!written) {
    SendMessage(u"An error occured saving the project file to " + path, Error);
    return false;
  }
  SendMessage(u"Saved project file to " + path, Success);
  return true;
}

TASKELO_DEFINE_META(TZBSetBuildStatusMessage, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"action.setstatus");
  meta.ClassAttr<ActionNameAttribute>(u"Set Run Status Message");
  meta.Property(u"StatusMessage", &TZBSetBuildStatusMessage::StatusMessage);
  meta.Property(u"SetBold", &TZBSetBuildStatusMessage::SetBold).Default(false);
  meta.Property(u"IsBold", &TZBSetBuildStatusMessage::IsBold).Default(false);
  meta.Property(u"SetColour", &TZBSetBuildStatusMessage::SetColour).Default(false);
  meta.Property(u"TheColour", &TZBSetBuildStatusMessage::TheColour).Default(0u);
}

TASKELO_DEFINE_META(TZBSetEstimatedProgressTotalAction, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"action.setprogress");
  meta.ClassAttr<ActionNameAttribute>(u"Set Estimated Progress Total (Deprecated)");
  meta.Property(u"EstimatedProgressTotal", &TZBSetEstimatedProgressTotalAction::EstimatedProgressTotal)
      .Default(Variant(u"100"));
}

TASKELO_DEFINE_META(TZBSaveProjectAction, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"action.saveproject");
  meta.ClassAttr<ActionNameAttribute>(u"Save Taskelo Project");
  meta.Property(u"SaveAs", &TZBSaveProjectAction::SaveAs).Default(false);
  meta.Property(u"TargetPath", &TZBSaveProjectAction::TargetPath);
}

void RegisterStatusActions() {
  static const bool added = [] {
    AddCoreActionRegistration(u"StatusActions", [] {
      TSerializationRegistry::RegisterClass<TZBSetEstimatedProgressTotalAction>();
      TSerializationRegistry::RegisterClass<TZBSetBuildStatusMessage>();
      TSerializationRegistry::RegisterClass<TZBSaveProjectAction>();
      auto service = ActionService();
      service->RegisterAction(u"Taskelo IDE", &TZBSetEstimatedProgressTotalAction::MetaClass(), u"TOTALPROGRESSACTION");
      service->RegisterAction(u"Taskelo IDE", &TZBSetBuildStatusMessage::MetaClass(), u"BUILDMESSAGEACTION");
      service->RegisterAction(u"Taskelo IDE", &TZBSaveProjectAction::MetaClass(), u"SAVEPROJECT");
    });
    return true;
  }();
  (void)added;
}

}  // namespace taskelo
