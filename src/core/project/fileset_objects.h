// The file set: a named project object that lists the files and folders below a base folder
// that match its include patterns, match none of its exclude patterns and pass its filters.
//
// A scan gives the same list in the same order for the same tree: each folder is read once
// and its names are taken in DirectoryNameLess order. The walk keeps an explicit stack (no
// recursion) and never enters a folder that is already open on the way down (a symbolic-link
// loop). Paths use "/" on output; pattern items and base folders may use "\" or "/".
//
// A file set takes no lock: callers that share one between threads acquire it through the
// project object list.
#pragma once

#include <vector>

#include "core/base/string_list.h"
#include "core/base/variant.h"
#include "core/project/fileset_interfaces.h"
#include "core/serialization/serialization_common.h"

namespace taskelo {

class TZBFileSetObject : public TSerializableObject, public virtual IZBFileSet {
  TASKELO_META_CLASS(TZBFileSetObject, TSerializableObject)

  TZBFileSetObject();
  ~TZBFileSetObject() override;

  String Get_Category() override { return cFileSetCategory; }
  String Get_Name() override { return FName; }
  void Set_Name(const String& value) override { FName = value; }
  void Reset() override;

  IInterfacePtr GetObject() override { return SharedThis<IInterface>(); }
  String GetPropertyAsString(const String& name, bool raiseException) override;
  bool HasProperty(const String& name) override;
  // Raises "Failed to prepare FileSet." when the base folder, a pattern or a filter fails to
  // prepare (the list then stays empty).
  void RefreshFileSet(const std::shared_ptr<IZBActionInternal>& action) override;
  void Refresh() override;
  TStringList& GetFileList() override { return FFileList; }
  IZBFileSetPatternListPtr GetPatternList() override { return FPatternList; }
  void SetPatternList(const IZBFileSetPatternListPtr& value) override { FPatternList = value; }
  IZBFileSetPatternListPtr GetExcludePatternList() override { return FExcludePatternList; }
  void SetExcludePatternList(const IZBFileSetPatternListPtr& value) override { FExcludePatternList = value; }
  IZBFileSetFilterListPtr GetFilterList() override { return FFilterList; }
  void SetFilterList(const IZBFileSetFilterListPtr& value) override { FFilterList = value; }
  String GetBaseDirectory() override { return FBaseDirectory; }
  void SetBaseDirectory(const String& value) override { FBaseDirectory = value; }
  String GetExpandedBaseDirectory() override { return FExpandedBaseDirectory; }
  TFileSetQuoteType GetOutputQuoting() override { return FOutputQuoting; }
  TFileSetSepType GetOutputSeparator() override { return FOutputSeparator; }
  void SetOutputQuoting(TFileSetQuoteType value) override { FOutputQuoting = value; }
  void SetOutputSeparator(TFileSetSepType value) override { FOutputSeparator = value; }
  String GetFileListAsString() override;
  String GetFileListAsString(TFileSetQuoteType quote) override;
  String GetFileListAsString(TFileSetSepType separator) override;
  String GetFileListAsString(TFileSetQuoteType quote, TFileSetSepType separator) override;
  String GetFileListAsString(TFileSetQuoteType quote, const String& separator) override;
  String GetFileListAsString(const String& separator) override;
  std::int64_t GetTotalSize() override { return FTotalSize; }
  bool GetRecurseHiddenSystem() override { return FRecurseHiddenSystem; }
  void SetRecurseHiddenSystem(bool value) override { FRecurseHiddenSystem = value; }
  int GetCount() override { return FFileList.Count(); }
  String GetFileName(int index) override;
  bool GetSortAscending() override { return FSortAscending; }
  TFileSetSorting GetSortBy() override { return FSortBy; }
  void SetSortAscending(bool value) override { FSortAscending = value; }
  void SetSortBy(TFileSetSorting value) override { FSortBy = value; }

  // The entry at index; raises EListError outside the list (scripts call it "File").
  String GetFile(int index);
  IInterfacePtr GetAsIDispatch() { return SharedThis<IInterface>(); }
  void SetName(const String& value) { FName = value; }
  // The entry record of the entry at index (null outside the list).
  std::shared_ptr<TFileRec> GetFileRec(int index) const;

  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const ISerializablePtr& child) override;

 private:
  struct ScanState;
  bool Prepare();
  void Sort();
  bool StopSignalled() const;
  void ProcessInclude(ScanState& state, const IZBFileSetPatternPtr& pattern);

  String FName;
  String FBaseDirectory;
  TStringList FFileList;
  IZBFileSetPatternListPtr FPatternList;
  IZBFileSetPatternListPtr FExcludePatternList;
  IZBFileSetFilterListPtr FFilterList;
  TFileSetQuoteType FOutputQuoting = TFileSetQuoteType::qtDouble;
  TFileSetSepType FOutputSeparator = spComma;
  String FExpandedBaseDirectory;
  bool FRecurseHiddenSystem = false;
  TFileSetSorting FSortBy = fsNone;
  bool FSortAscending = false;
  std::int64_t FTotalSize = 0;
  // Set only while RefreshFileSet runs.
  std::shared_ptr<IZBActionInternal> FAction;
};

}  // namespace taskelo
