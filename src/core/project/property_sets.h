// Property sets over class metadata, and the four built-in version sets.
//
// TZBPropertySetObject turns the published properties of a subclass (its class metadata, the
// same table serialization reads) into the named properties of the set: in alphabetical order,
// minus the excluded names (a list others may add to) and the hidden names (left out of the
// lists but still readable and writable). Values are read and written as text by the metadata's
// text rules.
//
// The built-in sets hold version numbers and version-information texts of Windows files and of
// .NET assemblies. Each constructor ends with a reset, so a new set holds its defaults.
//
// Thread safety: a set's users serialise changes through the project object list's per-object
// lock; the set still guards its values with its own re-entrant lock on every text access, reset
// and rename, so an unlocked reader never sees a torn value.
#pragma once

#include <memory>
#include <mutex>

#include "core/base/string_list.h"
#include "core/foundation/services/version_info.h"
#include "core/project/property_set_interfaces.h"
#include "core/serialization/serialization_common.h"
#include "platform/com/dispatch.h"

namespace taskelo {

class IStringsObject;
class TMetaProperty;

// How a property set finds its script object: the scripting layer installs a provider that
// wraps an object for scripts by its class metadata. Without one, GetObject gives Empty.
using TPropertySetDispatchProvider = IDispatchPtr (*)(const IInterfacePtr& object);
void SetPropertySetDispatchProvider(TPropertySetDispatchProvider provider);

// Also what the version-information writer reads of a set (IVersionPropertySet: type name,
// property list, values as text), so a Windows set fills a version resource.
class TZBPropertySetObject : public TSerializableObject,
                             public virtual IPropertySet,
                             public virtual IPropertySetPrivate,
                             public virtual IVersionPropertySet {
  TASKELO_META_CLASS(TZBPropertySetObject, TSerializableObject)

  TZBPropertySetObject();

  // IProjectObject
  String Get_Category() override;
  String Get_Name() override { return GetName(); }
  void Set_Name(const String& value) override { SetName(value); }
  void Reset() override;

  // IPropertySet
  String TypeName() override { return InternalGetTypeName(); }
  String GetPropertyAsString(const String& name, bool raiseExceptions) override;
  bool HasProperty(const String& name) override;
  void SetPropertyAsString(const String& name, const String& value, bool raiseExceptions) override;
  Variant GetObject() override;
  String GetPropertyList() override { return GetObjectPropertyList(); }
  bool CanAcceptValue(const String& name, const String& value, String& typeName) override;
  String ToString() override;
  std::shared_ptr<IStringsObject> Get_ExcludedProperties() override { return FExcludedProperties; }
  std::shared_ptr<IStringsObject> Get_GetMemberNames() override;
  String GetPropertyAlias(const String& name) override { return name; }
  String GetPropertyListEx(bool excludeOptions) override;

  // IPropertySetPrivate
  std::shared_ptr<IPropertyStore> GetPropertyStore() override { return nullptr; }

  virtual String GetObjectPropertyList();
  virtual IDispatchPtr GetDispatchObject();
  virtual bool InternalCanAcceptValue(const String& name, const String& value, String& typeName);
  virtual String InternalGetTypeName() { return GetTypeName(); }
  virtual bool InternalHasProperty(const String& name);
  virtual String InternalGetPropertyAsString(const String& name, bool raiseExceptions);
  virtual void InternalSetPropertyAsString(const String& name, const String& value, bool raiseExceptions);
  virtual void InternalReset() {}
  // Removes further names from a property list when option exclusion is asked for.
  virtual void ExcludeOptions(TStringList& list) { (void)list; }
  // The display name of the set's type.
  String GetTypeName() override = 0;

  // Adds name to the hidden names unless it is there.
  void HideProperty(const String& name);
  String GetName() const;
  void SetName(const String& value);

  // The script faces of the interface operations.
  String GetPropertyAsStringForScripting(const String& name, bool raiseExceptions);
  void SetPropertyAsStringForScripting(const String& name, const String& value, bool raiseExceptions);
  bool HasPropertyForScripting(const String& name);
  String TypeNameForScripting();

 protected:
  // The published, non-excluded property of that name; null otherwise.
  const TMetaProperty* FindOfferedProperty(const String& name);
  bool IsExcluded(const String& name) const;
  // The published names in alphabetical order, minus excluded and hidden ones.
  TStringList OfferedNames();

  // Re-entrant: a setter may read other properties of the set.
  mutable std::recursive_mutex FLock;

 private:
  String FName;  // guarded by FLock
  // The list is handed out live; its own users serialise changes to it.
  const std::shared_ptr<IStringsObject> FExcludedProperties;
  TStringList FHiddenProperties;  // guarded by FLock
};

// Version numbers of a Windows file.
class TZBWin32VersionNumberPropertySetObject : public TZBPropertySetObject {
  TASKELO_META_CLASS(TZBWin32VersionNumberPropertySetObject, TZBPropertySetObject)

  TZBWin32VersionNumberPropertySetObject();
  static String ClassTypeName() { return u"Win32 Version Numbers"; }
  String GetTypeName() override { return ClassTypeName(); }
  void InternalReset() override;
  // MajorVersion.MinorVersion.ReleaseVersion.BuildVersion in decimal.
  String ToString() override;
  // Removes LinkProductVersion, AutoUpdateFileVersionString and AutoUpdateProductVersionString.
  void ExcludeOptions(TStringList& list) override;

  int FMajorVersion = 0;
  int FMinorVersion = 0;
  int FReleaseVersion = 0;
  int FBuildVersion = 0;
  bool FLinkProductVersion = true;
  bool FAutoUpdateFileVersionString = true;
  bool FAutoUpdateProductVersionString = true;
};

// Version numbers and version-information texts of a Windows file.
class TZBWin32VersionInfoPropertySet : public TZBWin32VersionNumberPropertySetObject {
  TASKELO_META_CLASS(TZBWin32VersionInfoPropertySet, TZBWin32VersionNumberPropertySetObject)

  TZBWin32VersionInfoPropertySet();
  static String ClassTypeName() { return u"Win32 Version Info"; }
  String GetTypeName() override { return ClassTypeName(); }
  void InternalReset() override;
  // FileTypeDLL -> DLL, FileFlagDebug -> DebugBuild, FileFlagSpecial -> SpecialBuild,
  // FileFlagPrivate -> PrivateBuild, FileFlagPreRelease -> PreReleaseBuild (any letter case).
  String GetPropertyAlias(const String& name) override;

  // The four numbers joined by dots while LinkProductVersion is true, else the stored text.
  String GetProductVersion() const;
  void SetProductVersion(const String& value) { FProductVersion = value; }

  String FProductVersion, FCompanyName, FFileDescription, FInternalName, FLegalCopyright, FLegalTrademarks,
      FOriginalFilename, FProductName, FCompileDate, FFileVersionString, FProductVersionString, FSpecialBuildDetails;
  bool FFileFlagDebug = false, FFileFlagSpecial = false, FFileFlagPrivate = false, FFileFlagPreRelease = false;
  bool FFileTypeDRV = false, FFileTypeDLL = false, FFileTypeVXD = false;
  std::uint32_t FFileSubType = 0;
  bool FIncludeCompileDate = true;
};

// Assembly and file version numbers of a .NET assembly. While LinkFileVersion is true, setting
// an assembly number sets the matching file number too.
class TZBDotNetVersionNumberPropertySetObject : public TZBPropertySetObject {
  TASKELO_META_CLASS(TZBDotNetVersionNumberPropertySetObject, TZBPropertySetObject)

  TZBDotNetVersionNumberPropertySetObject();
  static String ClassTypeName() { return u".Net Assembly Numbers"; }
  String GetTypeName() override { return ClassTypeName(); }
  void InternalReset() override;
  // MajorVersion.MinorVersion.BuildVersion.RevisionVersion in decimal.
  String ToString() override;

  void SetMajorVersion(int value);
  void SetMinorVersion(int value);
  void SetBuildVersion(int value);
  void SetRevisionVersion(int value);

  int FMajorVersion = 0, FMinorVersion = 0, FBuildVersion = 0, FRevisionVersion = 0;
  int FFileMajorVersion = 0, FFileMinorVersion = 0, FFileBuildVersion = 0, FFileRevisionVersion = 0;
  bool FLinkFileVersion = true;
};

// .NET version numbers and the assembly's information texts.
class TZBDotNetVersionInfoPropertySetObject : public TZBDotNetVersionNumberPropertySetObject {
  TASKELO_META_CLASS(TZBDotNetVersionInfoPropertySetObject, TZBDotNetVersionNumberPropertySetObject)

  TZBDotNetVersionInfoPropertySetObject();
  static String ClassTypeName() { return u".Net Assembly Info"; }
  String GetTypeName() override { return ClassTypeName(); }
  void InternalReset() override;

  String FTitle, FDescription, FCompany, FProduct, FCopyright, FTrademark, FInformationalVersion;
};

}  // namespace taskelo
