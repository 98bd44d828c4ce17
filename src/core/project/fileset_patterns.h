// Include and exclude patterns of a file set, and how a pattern's text splits into an anchored
// directory, a directory fragment and a mask.
#pragma once

#include <vector>

#include "core/base/variant.h"
#include "core/project/fileset_interfaces.h"
#include "core/serialization/serialization_common.h"

namespace taskelo {

// A pattern item after splitting. Both "\" and "/" separate on input; the parts use "/".
// anchored: "/src" (relative to the base, empty when not anchored); fragment: "/src/" (empty
// when the item has no directory part or is anchored); mask: "*.txt".
struct TFileSetPatternParts {
  String Anchored;
  String Fragment;
  String Mask;
};

// Items ending with a separator give the mask "*.*" for include patterns and the empty mask
// for exclude patterns; an include item without a mask gets "*.*".
TFileSetPatternParts SplitPatternItem(StringView item, bool isInclude);

class TZBFileSetPattern : public TSerializableObject, public virtual IZBFileSetPattern {
  TASKELO_META_CLASS(TZBFileSetPattern, TSerializableObject)

  bool GetRecurse() override { return FRecurse; }
  void SetRecurse(bool value) override { FRecurse = value; }
  String GetItem() override { return FItem; }
  void SetItem(const String& value) override { FItem = value; }
  String GetComment() override { return FComment; }
  void SetComment(const String& value) override { FComment = value; }
  String GetExpandedItem() override { return FExpandedItem; }
  IInterfacePtr GetDispatch() override;
  bool Prepare(const std::shared_ptr<IZBActionInternal>& action, bool isInclude) override;
  bool GetDirectoriesOnly() override { return FIncludedAttributes == DirectoriesOnly; }
  void SetDirectoriesOnly(bool value) override { FIncludedAttributes = value ? DirectoriesOnly : FilesOnly; }
  TIncludedAttributes GetIncludedAttributes() override { return FIncludedAttributes; }
  void SetIncludedAttributes(TIncludedAttributes value) override { FIncludedAttributes = value; }

  // The label expansion failures are reported under.
  String PrepareLabel(bool isInclude) const;

 private:
  String FItem;
  String FComment;
  String FExpandedItem;
  bool FRecurse = false;
  TIncludedAttributes FIncludedAttributes = FilesAndDirectories;
};

class TZBFileSetPatternList : public TSerializableObject, public virtual IZBFileSetPatternList {
  TASKELO_META_CLASS(TZBFileSetPatternList, TSerializableObject)

  int GetCount() override { return static_cast<int>(FList.size()); }
  IZBFileSetPatternPtr GetFileSetPattern(int index) override;
  void Clear() override { FList.clear(); }
  IZBFileSetPatternPtr AddFileSetPattern() override;
  String GetName() override { return FName; }
  void SetName(const String& value) override { FName = value; }
  IInterfacePtr GetDispatch() override;

  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const ISerializablePtr& child) override;

  // Script members.
  Variant ScriptAddPattern();
  void ScriptClear() { Clear(); }
  void ScriptDelete(int index);
  int ScriptIndexOf(const Variant& pattern);
  Variant ScriptGetPattern(int index);

 private:
  std::vector<IZBFileSetPatternPtr> FList;
  String FName;
};

// Load time: both classes with the serialization and service registries (repeat calls do
// nothing).
void RegisterFileSetPatternTypes();
// Start-up step "FileSets.Patterns.RegisterScriptFunctions": the list's script members are
// declared in its class metadata; nothing else to do.
void RegisterFileSetPatternScriptFunctions();

}  // namespace taskelo
