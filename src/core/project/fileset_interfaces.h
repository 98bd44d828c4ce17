// File sets: the interfaces, enumerations and shared entry record of file sets, their include
// and exclude patterns, their filters and the filter registry, the file-set list and design
// service, and the start-up registration of the script constants.
#pragma once

#include <cstdint>
#include <memory>

#include "core/project/project_object_interfaces.h"
#include "core/base/core_types.h"
#include "core/base/export.h"
#include "core/base/interface.h"
#include "core/base/string_list.h"
#include "core/base/type_info.h"
#include "platform/fs/dir_search.h"

namespace taskelo {
TASKELO_API_BEGIN

class IZBActionInternal;
class TMetaClass;

TASKELO_SCOPED_ENUM(TFileSetQuoteType, std::uint8_t, qtDouble, qtSingle, qtNone);
TASKELO_ENUM(TFileSetSepType, std::uint8_t, spCRLF, spCR, spLF, spComma, spSpace, spTab, spColon, spSemiColon,
             spOther, spNone);
TASKELO_ENUM(TFileSetSorting, std::uint8_t, fsNone, fsNameNatural, fsNameASCII, fsSize, fsDate);
TASKELO_ENUM(TFilterWhen, std::uint8_t, swBefore, swAfter, swEqual);
TASKELO_ENUM(TFileDateAttrib, std::uint8_t, daCreated, daModified, daAccessed);
TASKELO_ENUM(TSizeCompare, std::uint8_t, scLess, scMore, scEqual);
TASKELO_ENUM(TFileSizeUnits, std::uint8_t, fsuBytes, fsuKBs, fsuMBs, fsuGBs);

// The category file sets have in a project's object list.
inline constexpr const char16_t* cFileSetCategory = u"FileSetObject";

// What a file set keeps of each listed entry.
struct TFileRec {
  std::int32_t Time = 0;         // last write, packed DOS form (local)
  std::int64_t Size = 0;         // bytes
  std::int64_t OriginalOrder = 0;  // entries already listed when this one was added
  TDateTime LastWriteTime = 0;   // last write, local: the date sort compares this
};

// Quote character and separator text of the text output.
String FileSetQuoteText(TFileSetQuoteType quote);
String FileSetSeparatorText(TFileSetSepType separator);

class IZBFileSetPattern : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBFileSetPattern)
  TASKELO_INTERFACE_GUID("{379FB370-81CD-4DC3-950E-F5D7AC2F2F95}")
  virtual bool GetRecurse() = 0;
  virtual void SetRecurse(bool value) = 0;
  virtual String GetItem() = 0;
  virtual void SetItem(const String& value) = 0;
  virtual String GetComment() = 0;
  virtual void SetComment(const String& value) = 0;
  virtual String GetExpandedItem() = 0;
  virtual IInterfacePtr GetDispatch() = 0;
  virtual bool Prepare(const std::shared_ptr<IZBActionInternal>& action, bool isInclude) = 0;
  virtual bool GetDirectoriesOnly() = 0;
  virtual void SetDirectoriesOnly(bool value) = 0;
  virtual TIncludedAttributes GetIncludedAttributes() = 0;
  virtual void SetIncludedAttributes(TIncludedAttributes value) = 0;
};
using IZBFileSetPatternPtr = std::shared_ptr<IZBFileSetPattern>;

class IZBFileSetPatternList : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBFileSetPatternList)
  TASKELO_INTERFACE_GUID("{211EFDD4-1844-4F5F-840E-0AF58BBD4293}")
  virtual int GetCount() = 0;
  // Raises EListError "List index out of bounds (<index>)" outside the list.
  virtual IZBFileSetPatternPtr GetFileSetPattern(int index) = 0;
  virtual void Clear() = 0;
  virtual IZBFileSetPatternPtr AddFileSetPattern() = 0;
  virtual String GetName() = 0;
  virtual void SetName(const String& value) = 0;
  virtual IInterfacePtr GetDispatch() = 0;
};
using IZBFileSetPatternListPtr = std::shared_ptr<IZBFileSetPatternList>;

class IZBFileSetFilter : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBFileSetFilter)
  TASKELO_INTERFACE_GUID("{E86084C3-4EEC-4894-B3A4-7523570023B0}")
  // True to keep the entry; directory ends with the separator.
  virtual bool TestMatch(const TSearchRec& searchRecord, const String& directory) = 0;
  virtual String GetTypeName_() = 0;
  virtual String GetFilterInfo() = 0;
  virtual bool Prepare(const std::shared_ptr<IZBActionInternal>& action) = 0;
  virtual IInterfacePtr GetDispatch() = 0;
};
using IZBFileSetFilterPtr = std::shared_ptr<IZBFileSetFilter>;

class IZBFileSetFilterContains : public virtual IZBFileSetFilter {
 public:
  TASKELO_INTERFACE(IZBFileSetFilterContains)
  TASKELO_INTERFACE_GUID("{067C72F3-DE9F-4AEB-B7CD-9C771DFB9526}")
  virtual String GetCompareText() = 0;
  virtual void SetCompareText(const String& value) = 0;
  virtual bool GetCaseSensitive() = 0;
  virtual void SetCaseSensitive(bool value) = 0;
};

class IZBFileSetFilterPathContains : public virtual IZBFileSetFilter {
 public:
  TASKELO_INTERFACE(IZBFileSetFilterPathContains)
  TASKELO_INTERFACE_GUID("{ADDB9F94-48AD-4498-8B6D-06704A19E649}")
  virtual String GetCompareText() = 0;
  virtual void SetCompareText(const String& value) = 0;
  virtual bool GetCaseSensitive() = 0;
  virtual void SetCaseSensitive(bool value) = 0;
  virtual bool GetIsRegExp() = 0;
  virtual void SetIsRegexp(bool value) = 0;
};

class IZBFileSetFilterAttribs : public virtual IZBFileSetFilter {
 public:
  TASKELO_INTERFACE(IZBFileSetFilterAttribs)
  TASKELO_INTERFACE_GUID("{E68F6904-1819-47EB-8529-671AB20CD634}")
  virtual String GetAttribs() = 0;
  virtual void SetAttribs(const String& value) = 0;
};

class IZBFileSetFilterDate : public virtual IZBFileSetFilter {
 public:
  TASKELO_INTERFACE(IZBFileSetFilterDate)
  TASKELO_INTERFACE_GUID("{95FB3E48-A592-4124-846C-0C394422F2E3}")
  virtual TDateTime GetTheDateTime() = 0;
  virtual void SetTheDateTime(TDateTime value) = 0;
  virtual TFilterWhen GetWhen() = 0;
  virtual void SetWhen(TFilterWhen value) = 0;
  virtual std::uint32_t GetGranularity() = 0;
  virtual void SetGranularity(std::uint32_t value) = 0;
  virtual String GetTheDateTimeAsStr() = 0;
  virtual void SetTheDateTimeAsStr(const String& value) = 0;
  virtual TFileDateAttrib GetFileDateAttrib() = 0;
  virtual void SetFileDateAttrib(TFileDateAttrib value) = 0;
};

class IZBFileSetFilterSize : public virtual IZBFileSetFilter {
 public:
  TASKELO_INTERFACE(IZBFileSetFilterSize)
  TASKELO_INTERFACE_GUID("{A3382534-1764-45DF-90B4-5B594425BB76}")
  virtual TSizeCompare GetCompareBy() = 0;
  virtual std::uint32_t GetSize() = 0;
  virtual TFileSizeUnits GetUnits() = 0;
  virtual void SetCompareBy(TSizeCompare value) = 0;
  virtual void SetSize(std::uint32_t value) = 0;
  virtual void SetUnits(TFileSizeUnits value) = 0;
};

class IZBFileSetFilterList : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBFileSetFilterList)
  TASKELO_INTERFACE_GUID("{20531302-847A-40DD-BBCC-C29B995720A3}")
  virtual IZBFileSetFilterPtr AddFileSetFilter(const IZBFileSetFilterPtr& filter) = 0;
  virtual int GetCount() = 0;
  virtual void Clear() = 0;
  // Null outside the list.
  virtual IZBFileSetFilterPtr GetFileSetFilter(int index) = 0;
  virtual IInterfacePtr GetDispatch() = 0;
};
using IZBFileSetFilterListPtr = std::shared_ptr<IZBFileSetFilterList>;

class IZBFileSetFilterRegistry : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBFileSetFilterRegistry)
  TASKELO_INTERFACE_GUID("{3E3E365E-EF5D-4C38-94E2-020C6993C510}")
  // Replaces list's contents with the type names in registration order.
  virtual void GetFilterTypeNames(TStringList& list) = 0;
  // Null for an unknown type name (ASCII case ignored).
  virtual IZBFileSetFilterPtr CreateFilter(const String& typeName) = 0;
  virtual const TMetaClass* GetFilterFrameClass(const String& typeName) = 0;
  // Keyed by the class's type name; a name already present is ignored.
  virtual void RegisterFilter(const TMetaClass& filterClass) = 0;
  virtual void RegisterFilterFrame(const TMetaClass& filterClass, const TMetaClass& frameClass) = 0;
};
using IZBFileSetFilterRegistryPtr = std::shared_ptr<IZBFileSetFilterRegistry>;

// The editor frames of filters; nothing here implements it.
class IZBFileSetFilterFrame : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBFileSetFilterFrame)
  TASKELO_INTERFACE_GUID("{CEB712A2-5FBE-4DB8-B74F-92FE9362DE51}")
};

// A file set. It also answers the four operations every project object has (category, name,
// reset).
class IZBFileSet : public virtual IProjectObject {
 public:
  TASKELO_INTERFACE(IZBFileSet)
  TASKELO_INTERFACE_GUID("{1ACC003D-B8E2-49F0-B0A4-CB9959D12C71}")
  virtual String Get_Category() = 0;
  virtual String Get_Name() = 0;
  virtual void Set_Name(const String& value) = 0;
  virtual void Reset() = 0;

  virtual IInterfacePtr GetObject() = 0;
  virtual String GetPropertyAsString(const String& name, bool raiseException) = 0;
  virtual bool HasProperty(const String& name) = 0;
  virtual void RefreshFileSet(const std::shared_ptr<IZBActionInternal>& action) = 0;
  virtual void Refresh() = 0;
  virtual TStringList& GetFileList() = 0;
  virtual IZBFileSetPatternListPtr GetPatternList() = 0;
  virtual void SetPatternList(const IZBFileSetPatternListPtr& value) = 0;
  virtual IZBFileSetPatternListPtr GetExcludePatternList() = 0;
  virtual void SetExcludePatternList(const IZBFileSetPatternListPtr& value) = 0;
  virtual IZBFileSetFilterListPtr GetFilterList() = 0;
  virtual void SetFilterList(const IZBFileSetFilterListPtr& value) = 0;
  virtual String GetBaseDirectory() = 0;
  virtual void SetBaseDirectory(const String& value) = 0;
  virtual String GetExpandedBaseDirectory() = 0;
  virtual TFileSetQuoteType GetOutputQuoting() = 0;
  virtual TFileSetSepType GetOutputSeparator() = 0;
  virtual void SetOutputQuoting(TFileSetQuoteType value) = 0;
  virtual void SetOutputSeparator(TFileSetSepType value) = 0;
  virtual String GetFileListAsString() = 0;
  virtual String GetFileListAsString(TFileSetQuoteType quote) = 0;
  virtual String GetFileListAsString(TFileSetSepType separator) = 0;
  virtual String GetFileListAsString(TFileSetQuoteType quote, TFileSetSepType separator) = 0;
  virtual String GetFileListAsString(TFileSetQuoteType quote, const String& separator) = 0;
  virtual String GetFileListAsString(const String& separator) = 0;
  virtual std::int64_t GetTotalSize() = 0;
  virtual bool GetRecurseHiddenSystem() = 0;
  virtual void SetRecurseHiddenSystem(bool value) = 0;
  virtual int GetCount() = 0;
  // The empty text outside the list.
  virtual String GetFileName(int index) = 0;
  virtual bool GetSortAscending() = 0;
  virtual TFileSetSorting GetSortBy() = 0;
  virtual void SetSortAscending(bool value) = 0;
  virtual void SetSortBy(TFileSetSorting value) = 0;
};
using IZBFileSetPtr = std::shared_ptr<IZBFileSet>;

class IZBFileSetListPrivate : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBFileSetListPrivate)
  TASKELO_INTERFACE_GUID("{3C9A2348-D94B-457A-8747-56FD8C39774C}")
  virtual void AddFileSet(const IZBFileSetPtr& fileSet) = 0;
};

class IZBFileSetList : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBFileSetList)
  TASKELO_INTERFACE_GUID("{3B26313A-44FF-4FBD-9C62-54728E1CED2A}")
  virtual int GetCount() = 0;
  // Raises EListError outside the list.
  virtual IZBFileSetPtr GetFileSet(int index) = 0;
  // Null when no file set has the name (ASCII case ignored).
  virtual IZBFileSetPtr FindFileSet(const String& name) = 0;
};
using IZBFileSetListPtr = std::shared_ptr<IZBFileSetList>;

class IZBFileSetDesignServices : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBFileSetDesignServices)
  TASKELO_INTERFACE_GUID("{3273D979-1CB2-453B-94C6-F119A6E898EE}")
  virtual IZBFileSetListPtr GetFileSetList() = 0;
};

// The registered file-set singletons.
class TCoreFileSets {
 public:
  static std::shared_ptr<IZBFileSetDesignServices> DesignService();
  static IZBFileSetFilterRegistryPtr FilterRegistry();
};

// Which properties of a file set expression and script editors offer.
class TFileSetCodeCompletion {
 public:
  static bool IsFileSetClass(const TMetaClass& cls);
  static bool ShowInCodeCompletion(const String& propertyName);
};

// The integer constants scripts see for the file-set enumerations, in registration order.
const std::vector<std::pair<String, int>>& FileSetScriptConstants();

// Registers IZBFileSet, IZBFileSetList and IZBFileSetDesignServices with the service registry
// and the file set with the serialization registry (load time).
void RegisterFileSetTypes();
// Start-up: shows the file set's GetFile to scripts as "File" and registers the constants.
void RegisterFileSetScriptFunctions();

TASKELO_API_END
}  // namespace taskelo
