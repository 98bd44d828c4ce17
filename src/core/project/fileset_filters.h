// The five file-set filters (Contains, Path Contains, Attributes, Date/Time, Size), the filter
// list and the registry that creates filters by type name.
#pragma once

#include <mutex>
#include <vector>

#include "core/base/variant.h"
#include "core/project/fileset_interfaces.h"
#include "core/serialization/serialization_common.h"

namespace taskelo {

// Declaring the name is enough here because the header only holds a std::shared_ptr to it; code
// that creates or calls the expression needs the full type.
class IRegularExpression;

// Abstract root of the filters.
class TZBFileSetFilter : public TSerializableObject {
  TASKELO_META_CLASS(TZBFileSetFilter, TSerializableObject)
};

// Implements the filter interface; each kind supplies its test, description and preparation.
class TZBFileSetFilterBase : public TZBFileSetFilter, public virtual IZBFileSetFilter {
  TASKELO_META_CLASS(TZBFileSetFilterBase, TZBFileSetFilter)
  IInterfacePtr GetDispatch() override { return SharedThis<IInterface>(); }
};

// The text as entered and the expanded text are separate members, and the setters write only the
// first. FileContains is static and gets the file, text and case rule as arguments, so it can
// search without a filter object; by default it reads 1 << 18 = 262144 bytes at a time.
class TZBFileSetFilterContains : public TZBFileSetFilterBase, public virtual IZBFileSetFilterContains {
  TASKELO_META_CLASS(TZBFileSetFilterContains, TZBFileSetFilterBase)
  static String ClassTypeName() { return u"Contains"; }
  // The name comes from a static function, so it can be had from the class without an instance,
  // while callers holding only the interface get the same text here.
  String GetTypeName_() override { return ClassTypeName(); }
  String GetFilterInfo() override { return u"Select files that contain a particular text string"; }
  bool Prepare(const std::shared_ptr<IZBActionInternal>& action) override;
  // Reads the file in chunks and stops at the first match; folders never match. A file that
  // cannot be read raises.
  bool TestMatch(const TSearchRec& searchRecord, const String& directory) override;
  String GetCompareText() override { return FCompareText; }
  // Stores the value exactly as given. FExpandedText is not touched, so text already expanded does
  // not follow a later change.
  void SetCompareText(const String& value) override { FCompareText = value; }
  bool GetCaseSensitive() override { return FCaseSensitive; }
  void SetCaseSensitive(bool value) override { FCaseSensitive = value; }

  // The search itself, for any file: chunkBytes is the read size (tests use small ones).
  static bool FileContains(const String& fileName, const String& text, bool caseSensitive,
                           std::size_t chunkBytes = 1 << 18);

 private:
  String FCompareText;
  bool FCaseSensitive = false;
  String FExpandedText;
};

// Keeps the entered settings apart from the forms derived from them, so that expansion and
// compilation need not be repeated for each entry tested.
class TZBFileSetFilterPathContains : public TZBFileSetFilterBase, public virtual IZBFileSetFilterPathContains {
  TASKELO_META_CLASS(TZBFileSetFilterPathContains, TZBFileSetFilterBase)
  static String ClassTypeName() { return u"Path Contains"; }
  String GetTypeName_() override { return ClassTypeName(); }
  String GetFilterInfo() override { return u"Select files where the path contains a particular text string"; }
  // Expands the text and compiles the expression once; a bad expression raises.
  bool Prepare(const std::shared_ptr<IZBActionInternal>& action) override;
  // The directory already ends with the separator, so adding one before the entry's name would
  // double it in the path.
  bool TestMatch(const TSearchRec& searchRecord, const String& directory) override;
  String GetCompareText() override { return FCompareText; }
  void SetCompareText(const String& value) override { FCompareText = value; }
  bool GetCaseSensitive() override { return FCaseSensitive; }
  void SetCaseSensitive(bool value) override { FCaseSensitive = value; }
  bool GetIsRegExp() override { return FIsRegExp; }
  // Only records the choice. Compilation belongs to Prepare, so a bad expression is accepted here
  // and raises there; switching the flag afterwards does not build or drop FRegex.
  void SetIsRegexp(bool value) override { FIsRegExp = value; }

 private:
  String FCompareText;
  bool FCaseSensitive = false;
  bool FIsRegExp = false;
  String FExpandedText;
  String FFoldedText;
  // Null until an expression is assigned. The shared pointer keeps its deleter from creation,
  // which is why the type may stay incomplete in this header.
  std::shared_ptr<IRegularExpression> FRegex;
};

class TZBFileSetFilterAttribs : public TZBFileSetFilterBase, public virtual IZBFileSetFilterAttribs {
  TASKELO_META_CLASS(TZBFileSetFilterAttribs, TZBFileSetFilterBase)
  static String ClassTypeName() { return u"Attributes"; }
  String GetTypeName_() override { return ClassTypeName(); }
  String GetFilterInfo() override { return u"Select files that match certain attributes"; }
  // The letters are used as set, with nothing to expand, so the action is ignored and preparation
  // always succeeds.
  bool Prepare(const std::shared_ptr<IZBActionInternal>&) override { return true; }
  bool TestMatch(const TSearchRec& searchRecord, const String& directory) override;
  String GetAttribs() override { return FAttribs; }
  // Places each R/r, S/s, H/h, A/a of value at its own position of "....".
  void SetAttribs(const String& value) override;

 private:
  // Holds the normalized letters, not the caller's input. Since each letter has a fixed position,
  // the order given does not matter: "AR" and "RA" produce the same four-character text.
  String FAttribs;
};

// The date can be held both as a value and as text. The two setters are independent: setting one
// neither converts nor clears the other, so a caller reading both may see different dates.
class TZBFileSetFilterDate : public TZBFileSetFilterBase, public virtual IZBFileSetFilterDate {
  TASKELO_META_CLASS(TZBFileSetFilterDate, TZBFileSetFilterBase)
  static String ClassTypeName() { return u"Date/Time"; }
  String GetTypeName_() override { return ClassTypeName(); }
  String GetFilterInfo() override { return u"Select files that match a certain date/time"; }
  bool Prepare(const std::shared_ptr<IZBActionInternal>& action) override;
  bool TestMatch(const TSearchRec& searchRecord, const String& directory) override;
  TDateTime GetTheDateTime() override { return FTheDateTime; }
  void SetTheDateTime(TDateTime value) override { FTheDateTime = value; }
  TFilterWhen GetWhen() override { return FWhen; }
  void SetWhen(TFilterWhen value) override { FWhen = value; }
  std::uint32_t GetGranularity() override { return FGranularity; }
  void SetGranularity(std::uint32_t value) override { FGranularity = value; }
  String GetTheDateTimeAsStr() override { return FTheDateTimeAsStr; }
  // The text is kept unparsed, so an invalid date causes no error at this point.
  void SetTheDateTimeAsStr(const String& value) override { FTheDateTimeAsStr = value; }
  TFileDateAttrib GetFileDateAttrib() override { return FFileDateAttrib; }
  void SetFileDateAttrib(TFileDateAttrib value) override { FFileDateAttrib = value; }
  // Available on the class but not through IZBFileSetFilterDate. No setter updates it, so it does
  // not follow a later change of date or text.
  TDateTime ExpandedDateTime() const noexcept { return FExpandedDateTime; }

 private:
  TDateTime FTheDateTime = 0;
  String FTheDateTimeAsStr;
  TFilterWhen FWhen = swBefore;
  std::uint32_t FGranularity = 0;
  TFileDateAttrib FFileDateAttrib = daCreated;
  TDateTime FExpandedDateTime = 0;
};

// The number and its unit are stored separately, so a limit can exceed what 32 bits hold in bytes.
// For example, 5 with fsuGBs is at least 5,000,000,000 bytes, above the 32-bit maximum of
// 4,294,967,295; byte arithmetic on it must be 64-bit.
class TZBFileSetFilterSize : public TZBFileSetFilterBase, public virtual IZBFileSetFilterSize {
  TASKELO_META_CLASS(TZBFileSetFilterSize, TZBFileSetFilterBase)
  static String ClassTypeName() { return u"Size"; }
  String GetTypeName_() override { return ClassTypeName(); }
  String GetFilterInfo() override { return u"Select files that are of a certain size"; }
  bool Prepare(const std::shared_ptr<IZBActionInternal>&) override { return true; }
  bool TestMatch(const TSearchRec& searchRecord, const String& directory) override;
  TSizeCompare GetCompareBy() override { return FCompareBy; }
  std::uint32_t GetSize() override { return FSize; }
  TFileSizeUnits GetUnits() override { return FUnits; }
  void SetCompareBy(TSizeCompare value) override { FCompareBy = value; }
  void SetSize(std::uint32_t value) override { FSize = value; }
  void SetUnits(TFileSizeUnits value) override { FUnits = value; }

 private:
  std::uint32_t FSize = 0;
  TSizeCompare FCompareBy = scLess;
  TFileSizeUnits FUnits = fsuBytes;
};

// Serves three kinds of caller from one vector: the file-set interface, serialization through the
// child methods, and scripts through the Variant-based members.
class TZBFileSetFilterList : public TSerializableObject, public virtual IZBFileSetFilterList {
  TASKELO_META_CLASS(TZBFileSetFilterList, TSerializableObject)
  IZBFileSetFilterPtr AddFileSetFilter(const IZBFileSetFilterPtr& filter) override;
  // The vector's unsigned size is narrowed to int to match the signed indexes used by the
  // interface and the script members.
  int GetCount() override { return static_cast<int>(FList.size()); }
  void Clear() override { FList.clear(); }
  // Callers must check the result for null before using it; the pattern list differs, as its
  // indexed getter raises instead.
  IZBFileSetFilterPtr GetFileSetFilter(int index) override;
  IInterfacePtr GetDispatch() override { return SharedThis<IInterface>(); }

  void GetChildren(const TSerializeChildProc& proc) override;
  // A child arrives as ISerializablePtr while FList holds filter pointers, so it must be obtained
  // as a filter before it can be stored.
  void AddChildObject(const ISerializablePtr& child) override;

  // Script members.
  Variant ScriptAddFilter(const String& typeName);
  void ScriptClear() { Clear(); }
  // Removing a vector element moves the later ones down: after deleting 1 from three filters, the
  // former 2 is at 1. Loops that delete several should run from the end.
  void ScriptDelete(int index);
  int ScriptIndexOf(const Variant& filter);
  Variant ScriptGetFilter(int index);

 private:
  // Ownership is shared. Clearing the list drops its references, but a filter still held elsewhere
  // stays alive.
  std::vector<IZBFileSetFilterPtr> FList;
};

// Maps type names to filter classes and, separately, to editor frame classes. Vectors rather than
// a map keep registration order, which GetFilterTypeNames must report.
class TZBFileSetFilterRegistry : public TInterfacedObject, public virtual IZBFileSetFilterRegistry {
 public:
  void GetFilterTypeNames(TStringList& list) override;
  IZBFileSetFilterPtr CreateFilter(const String& typeName) override;
  const TMetaClass* GetFilterFrameClass(const String& typeName) override;
  void RegisterFilter(const TMetaClass& filterClass) override;
  void RegisterFilterFrame(const TMetaClass& filterClass, const TMetaClass& frameClass) override;

 private:
  // The metadata is not owned: registration takes a reference and only a pointer is kept, so the
  // class object must outlive the registry.
  struct Entry {
    String name;
    const TMetaClass* cls;
  };
  // Being static, it cannot take FLock itself; callers must hold the lock while passing either
  // list.
  static int IndexIn(const std::vector<Entry>& list, const String& name);
  // One lock covers both lists. std::mutex is not recursive, so code holding it must not call
  // another registry method that locks it.
  std::mutex FLock;
  std::vector<Entry> FClasses;  // guarded by FLock
  std::vector<Entry> FFrames;   // guarded by FLock
};

// Service and serialization registration (start-up step "FileSets.Filters.RegisterTypes").
void RegisterFileSetFilterTypes();
// The five kinds in the registry (start-up step "FileSets.Filters.RegisterFilterTypes").
void RegisterFileSetFilterKinds();
// Start-up step "FileSets.Filters.RegisterScriptFunctions": the list's script members are
// declared in its class metadata; nothing else to do.
void RegisterFileSetFilterScriptFunctions();

}  // namespace taskelo
