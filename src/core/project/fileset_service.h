// The file-set service that custom-action code and scripts use to reach a project's file
// sets: the service, a list of wrappers and the wrapper of one file set, each a late-bound
// script object with fixed dispatch ids.
//
// It works over a project's object list and object service (the project and a run's proxy
// each make one); a proxy's service also sees the root project's file sets.
#pragma once

#include <memory>
#include <vector>

#include "core/base/weak_reference.h"
#include "core/project/fileset_interfaces.h"
#include "core/project/project_object_interfaces.h"
#include "platform/com/dispatch.h"

namespace taskelo {

// One file set as custom actions and scripts see it.
class IFileSet : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IFileSet)
  virtual void Refresh() = 0;
  virtual String ExpandedBaseDirectory() = 0;
  virtual String GetFileListEx(int quote, int separator) = 0;
  virtual std::int64_t GetTotalSize() = 0;
  virtual String GetFileList() = 0;
  virtual int Get_OutputSeparatorType() = 0;
  virtual void Set_OutputSeparatorType(int value) = 0;
  virtual int Get_OutputQuoteType() = 0;
  virtual void Set_OutputQuoteType(int value) = 0;
  virtual String Name() = 0;
  virtual int Count() = 0;
  virtual String FileName(int index) = 0;
};
using IFileSetPtr = std::shared_ptr<IFileSet>;

class IFileSetList : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IFileSetList)
  virtual int Get_Count() = 0;
  virtual IFileSetPtr FindFileSetByName(const String& name) = 0;
  virtual IFileSetPtr FileSets(int index) = 0;
};
using IFileSetListPtr = std::shared_ptr<IFileSetList>;

class IFileSetService : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IFileSetService)
  virtual IFileSetListPtr GetFileSetList() = 0;
  virtual IFileSetPtr GetFileSetByName(const String& name) = 0;
  virtual IFileSetPtr GetFileSetByIndex(int index) = 0;
  virtual int GetFileSetIndex(const String& name) = 0;
  virtual IFileSetPtr AquireFileSetByName(const String& name) = 0;
  virtual IFileSetPtr AquireFileSetByIndex(int index) = 0;
  virtual void ReleaseFileSet(const IFileSetPtr& fileSet) = 0;
};
using IFileSetServicePtr = std::shared_ptr<IFileSetService>;

// The script faces say which members are methods (Refresh, and those that take arguments:
// GetFileListEx, FileName, Item, File) and which properties (Count, Name, the getters without
// arguments, AllFiles, whose arguments are optional), so a script reads a property as a value and
// may hand a method around (see IDispatchMemberInfo).
//
// The wrapper also answers the members of the set's expression spelling, with the expression's
// arguments and messages: File(index[, quote]), AllFiles([quote[, separator]]), IsEmpty and
// File<N> (the entry with the set's output quoting). "Item"(index) is the entry, unquoted, and
// raises outside the set, so scripts loop over a set as over any collection (Count and Item,
// obj[i], Python's len and for). The default value is the set as text, one entry a line, as the
// bare name gives it in an expression.
class TZBFileSetWrapperImpl : public TInterfacedObject, public virtual IFileSet, public virtual IDispatchMemberInfo {
 public:
  explicit TZBFileSetWrapperImpl(IZBFileSetPtr fileSet) : FFileSet(std::move(fileSet)) {}
  const IZBFileSetPtr& WrappedFileSet() const noexcept { return FFileSet; }

  void Refresh() override { FFileSet->Refresh(); }
  String ExpandedBaseDirectory() override { return FFileSet->GetExpandedBaseDirectory(); }
  // Ordinals outside the enumerations raise EArgumentOutOfRangeException.
  String GetFileListEx(int quote, int separator) override;
  std::int64_t GetTotalSize() override { return FFileSet->GetTotalSize(); }
  String GetFileList() override { return FFileSet->GetFileListAsString(); }
  int Get_OutputSeparatorType() override { return static_cast<int>(FFileSet->GetOutputSeparator()); }
  void Set_OutputSeparatorType(int value) override;
  int Get_OutputQuoteType() override { return static_cast<int>(FFileSet->GetOutputQuoting()); }
  void Set_OutputQuoteType(int value) override;
  String Name() override { return FFileSet->Get_Name(); }
  int Count() override { return FFileSet->GetCount(); }
  String FileName(int index) override { return FFileSet->GetFileName(index); }

  // "Refresh" 201 ... "FileName" 210, "IsEmpty" 211, "Item" 212, "File" 213, "AllFiles" 214, and
  // "File<N>" 1000 + N.
  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;
  TDispMemberKind GetMemberKind(int dispID) override;

 private:
  IZBFileSetPtr FFileSet;
};

class TZBFileSetListImpl : public TInterfacedObject, public virtual IFileSetList, public virtual IDispatchMemberInfo {
 public:
  void Add(const IFileSetPtr& fileSet) { FList.push_back(fileSet); }
  int Get_Count() override { return static_cast<int>(FList.size()); }
  IFileSetPtr FindFileSetByName(const String& name) override;
  IFileSetPtr FileSets(int index) override;
  // "Count" 201, "FindFileSetByName" 202, "FileSets" 203.
  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;
  TDispMemberKind GetMemberKind(int dispID) override;

 private:
  std::vector<IFileSetPtr> FList;
};

// The working list is the own object list's file sets, then the root project's (a run's
// proxy has a root project; a project's own service has none).
class TZBFileSetServiceImpl : public TInterfacedObject, public virtual IFileSetService {
 public:
  // Raises "[IProjectObjectService] passed to TWeakReference was nil" for a null service.
  TZBFileSetServiceImpl(IZBProjectObjectListPrvIntfPtr ownList, const IProjectObjectServicePtr& objectService,
                        IZBProjectObjectOwnerPtr rootProject = nullptr);

  IFileSetListPtr GetFileSetList() override;
  IFileSetPtr GetFileSetByName(const String& name) override;
  IFileSetPtr GetFileSetByIndex(int index) override;
  int GetFileSetIndex(const String& name) override;
  IFileSetPtr AquireFileSetByName(const String& name) override;
  IFileSetPtr AquireFileSetByIndex(int index) override;
  void ReleaseFileSet(const IFileSetPtr& fileSet) override;
  const IZBProjectObjectOwnerPtr& RootProject() const noexcept { return FRootProject; }
  // The root project's object service; null without a root project.
  IProjectObjectServicePtr RootObjectSvc() const;

  // "GetFileSetList" 200, "GetFileSetByName" 201, "GetFileSetByIndex" 202, "GetFileSetIndex" 203.
  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;

 private:
  std::vector<IZBFileSetPtr> WorkingList();
  IFileSetPtr Acquire(const IFileSetPtr& found);

  const IZBProjectObjectListPrvIntfPtr FProjObjList;
  const std::weak_ptr<IProjectObjectService> FProjectObjSvc;  // the project may go first
  const IZBProjectObjectOwnerPtr FRootProject;                // null for a project's own service
};

}  // namespace taskelo
