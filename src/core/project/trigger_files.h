// The trigger files: which files of the repository changed to start this run, as the CI server
// reports them, read from a trigger XML file or from the build context loaded in the process.
// One list per process.
#pragma once

#include "core/base/export.h"

#include <memory>
#include <mutex>
#include <vector>

#include "core/base/weak_reference.h"
#include "platform/com/dispatch.h"

namespace taskelo {
TASKELO_API_BEGIN

class IMeridoxContext;

class IZBTriggerFileInfo : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IZBTriggerFileInfo)
  TASKELO_INTERFACE_GUID("{88324592-295C-4BE6-A0A1-135CFED8CDDF}")
  virtual String GetFileName() = 0;
  virtual String GetVersion() = 0;
  virtual String GetUserName() = 0;
  virtual String GetComment() = 0;
  virtual String GetAction() = 0;
  // file name|action|user name|comment
  virtual String ToString() = 0;
  // One FileModificationItem element without line breaks.
  virtual String ToXMLString() = 0;
};
using IZBTriggerFileInfoPtr = std::shared_ptr<IZBTriggerFileInfo>;

class IZBTriggerFiles : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IZBTriggerFiles)
  TASKELO_INTERFACE_GUID("{FE4FDE2F-1D60-4175-A6A4-DDF4ED3B71F2}")
  virtual int GetCount() = 0;
  // False when the file is missing (the list keeps its entries) or is not well-formed XML (the
  // list is then empty).
  virtual bool LoadFromFile(const String& fileName) = 0;
  // Why the last LoadFromFile returned false (the parser's reason with line and column); empty
  // after one that succeeded.
  virtual String GetLoadError() = 0;
  // False when the context has no change sets to read (the list keeps its entries).
  virtual bool LoadFromMeridoxContext(const std::shared_ptr<IMeridoxContext>& context) = 0;
  // Null outside the list.
  virtual IZBTriggerFileInfoPtr GetItem(int index) = 0;
  virtual void Add(const String& fileName, const String& version, const String& userName, const String& action,
                   const String& comment) = 0;
  virtual String ToString() = 0;
  virtual String GetFileName() = 0;
  virtual String GetTriggerName() = 0;
};
using IZBTriggerFilesPtr = std::shared_ptr<IZBTriggerFiles>;

// The script faces say what their members are: the list's "Item", which takes the index, is a
// method, the others (ToString included: it takes nothing) are properties, so a script reads
// ZBTriggerFiles.Count as a number, may still call ZBTriggerFiles.Count(), and may hand
// ZBTriggerFiles.Item around as a function.
class TZBTriggerFileInfo : public TInterfacedObject,
                           public virtual IZBTriggerFileInfo,
                           public virtual IDispatchMemberInfo {
 public:
  TZBTriggerFileInfo(String fileName, String version, String userName, String action, String comment);
  String GetFileName() override { return FFileName; }
  String GetVersion() override { return FVersion; }
  String GetUserName() override { return FUserName; }
  String GetComment() override { return FComment; }
  String GetAction() override { return FAction; }
  String ToString() override;
  String ToXMLString() override;
  // Script members: "ToString" 100, "FileName" 101, "Version" 102, "UserName" 103,
  // "Comment" 104, "Action" 105.
  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;
  TDispMemberKind GetMemberKind(int dispID) override;

 private:
  // Set once by the constructor.
  const String FFileName, FVersion, FUserName, FComment, FAction;
};

// The list. Loads and additions replace or extend the entries under the list's lock, so a
// reader on another thread sees either the old or the new entries.
class TZBTriggerFiles : public TInterfacedObject, public virtual IZBTriggerFiles, public virtual IDispatchMemberInfo {
 public:
  int GetCount() override;
  bool LoadFromFile(const String& fileName) override;
  String GetLoadError() override;
  bool LoadFromMeridoxContext(const std::shared_ptr<IMeridoxContext>& context) override;
  IZBTriggerFileInfoPtr GetItem(int index) override;
  void Add(const String& fileName, const String& version, const String& userName, const String& action,
           const String& comment) override;
  String ToString() override;
  String GetFileName() override;
  String GetTriggerName() override;
  // Script members: "Item" 100, "Count" 101, "ToString" 102, "FileName" 103, "TriggerName" 104.
  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;
  TDispMemberKind GetMemberKind(int dispID) override;

 private:
  std::mutex FLock;
  std::vector<IZBTriggerFileInfoPtr> FItems;  // guarded by FLock
  String FFileName;                           // guarded by FLock
  String FTriggerName;                        // guarded by FLock
  String FLoadError;                          // guarded by FLock
};

// The process-wide list, created on first use (thread-safe).
TASKELO_API IZBTriggerFilesPtr TriggerFiles();
// Drops the process-wide list; the next TriggerFiles() makes a new, empty one.
void ShutDownTriggerFiles();

TASKELO_API_END
}  // namespace taskelo
