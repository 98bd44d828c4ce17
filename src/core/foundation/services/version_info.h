// Version information: reading the version resource of a PE file (our own reader of the PE
// resource section, no platform calls), holding version information in memory
// (TVersionInfoContainer, filled by setters or from a version property set) and writing it as a
// VERSIONINFO resource script that build actions compile into a program.
//
// The reader trusts nothing in the file: every offset and size is checked against the file, the
// resource directory is walked a fixed three levels deep and every block's length must fit its
// parent, so a truncated or hostile file gives "no version information", never a crash or an
// endless walk. ELF files and files without a version resource have none.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/base/core_types.h"
#include "core/base/string_list.h"
#include "core/base/weak_reference.h"

namespace taskelo {

// What GetVersion reports problems to: the action that asked for the version (the action
// framework's actions implement it).
class IVersionInfoReporter : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IVersionInfoReporter)
  virtual void SendMessage(const String& text, TStatusTag tag) = 0;
};
using IVersionInfoReporterPtr = std::shared_ptr<IVersionInfoReporter>;

// What LoadFromPropertySet reads of a version property set (the property sets implement it).
class IVersionPropertySet : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IVersionPropertySet)
  // "Win32 Version Numbers" or "Win32 Version Info" for the sets this reads.
  virtual String GetTypeName() = 0;
  // The property names as comma text.
  virtual String GetPropertyList() = 0;
  virtual String GetPropertyAsString(const String& name, bool raiseExceptions) = 0;
};
using IVersionPropertySetPtr = std::shared_ptr<IVersionPropertySet>;

// The result of reading a file's version resource.
struct TVersionRec {
  String FileName;      // without folder
  String FullFileName;  // as passed in
  String FileVersion;   // "%d.%d.%d.%d" of the fixed part
  String Signature;     // 8 hexadecimal digits
  std::uint16_t MajorVersion = 0, MinorVersion = 0, ReleaseVersion = 0, BuildVersion = 0;
  String CompanyName, FileDescription, InternalName, LegalCopyright, LegalTrademarks, OriginalFilename, ProductName,
      ProductVersion, Comments;
  bool Loaded = false;
};

// The parsed version resource of one file.
class TVersionResource {
 public:
  // False when the file cannot be read, is not a PE file, or holds no well-formed version
  // resource.
  bool LoadFromFile(const String& fileName);
  // The same for the bytes of a whole PE file.
  bool LoadFromBytes(const std::vector<std::uint8_t>& file);
  // The same for the bytes of a version resource itself (the VS_VERSIONINFO block).
  bool LoadVersionBlock(const std::vector<std::uint8_t>& block);

  bool HasFixedInfo() const noexcept { return FHasFixed; }
  std::uint32_t Signature() const noexcept { return FFixed[0]; }
  std::uint32_t FileVersionMS() const noexcept { return FFixed[2]; }
  std::uint32_t FileVersionLS() const noexcept { return FFixed[3]; }
  // The translations: language in the low word, code page in the high word.
  const std::vector<std::uint32_t>& Translations() const noexcept { return FTranslations; }
  // The string of that name in the string table named like "040904E4" (letter case ignored);
  // false when there is none.
  bool TryGetString(const String& table, const String& name, String& value) const;

 private:
  struct TStringTable {
    String Name;
    std::vector<std::pair<String, String>> Values;
  };
  bool FHasFixed = false;
  std::uint32_t FFixed[13] = {};
  std::vector<std::uint32_t> FTranslations;
  std::vector<TStringTable> FTables;
};

// Version information as the generator and the property sets see it.
class IWritableVersionInformation : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IWritableVersionInformation)
  TASKELO_INTERFACE_GUID("{0C4789F0-1C88-4B5A-B0A6-68AD73CA11A4}")
  virtual void SetMajorVersion(int value) = 0;
  virtual void SetMinorVersion(int value) = 0;
  virtual void SetReleaseVersion(int value) = 0;
  virtual void SetBuildVersion(int value) = 0;
  virtual void SetProductVersion(const String& value) = 0;
  virtual void SetIsDebugFlag(bool value) = 0;
  virtual void SetIsPrivateFlag(bool value) = 0;
  virtual void SetIsPreReleaseFlag(bool value) = 0;
  virtual void SetIsSpecialFlag(bool value) = 0;
  virtual void SetIsDLLFileType(bool value) = 0;
  virtual void SetIsDriverFileType(bool value) = 0;
  virtual void SetIsVXDFileType(bool value) = 0;
  virtual void SetFileSubType(std::uint32_t value) = 0;
  virtual void SetLocale(int value) = 0;
  virtual void SetCodePage(int value) = 0;
  virtual void SetVersionInfoKeys(const String& value) = 0;
  virtual void SetIncludeCompileDate(bool value) = 0;
  virtual void SetLinkFileAndProductVersion(bool value) = 0;
  virtual void SetAutoUpdateFileVersionString(bool value) = 0;
  virtual void SetAutoUpdateProductVersionString(bool value) = 0;
  virtual void SetAutoIncBuild(bool value) = 0;
  virtual void SetIncludeVerInfo(bool value) = 0;
  virtual void SetProductVersionString(const String& value) = 0;
  virtual void SetFileVersionString(const String& value) = 0;
  virtual void SetVersionInfoKey(const String& name, const String& value) = 0;
  virtual void RemoveVersionInfoKey(const String& name) = 0;
};

class IVersionInformation : public virtual IWritableVersionInformation {
 public:
  TASKELO_INTERFACE(IVersionInformation)
  TASKELO_INTERFACE_GUID("{A0273CA9-5EC4-44FA-8526-AFA3D2961380}")
  virtual bool GetAutoIncBuild() = 0;
  virtual bool GetIncludeVerInfo() = 0;
  virtual String GetCompileDate() = 0;
  virtual int GetMajorVersion() = 0;
  virtual int GetMinorVersion() = 0;
  virtual int GetReleaseVersion() = 0;
  virtual int GetBuildVersion() = 0;
  virtual String GetProductVersion() = 0;
  virtual String GetFileVersion() = 0;
  virtual String GetProductVersionString() = 0;
  virtual String GetFileVersionString() = 0;
  virtual bool GetIsDebugFlag() = 0;
  virtual bool GetIsPrivateFlag() = 0;
  virtual bool GetIsPreReleaseFlag() = 0;
  virtual bool GetIsSpecialFlag() = 0;
  virtual bool GetIsDLLFileType() = 0;
  virtual bool GetIsDriverFileType() = 0;
  virtual bool GetIsVXDFileType() = 0;
  virtual std::uint32_t GetFileSubType() = 0;
  virtual int GetLocale() = 0;
  virtual int GetCodePage() = 0;
  virtual String GetVersionInfoKeys() = 0;
  virtual bool GetIncludeCompileDate() = 0;
  virtual bool GetLinkFileAndProductVersion() = 0;
  virtual bool GetAutoUpdateFileVersionString() = 0;
  virtual bool GetAutoUpdateProductVersionString() = 0;
  // Expands a value through the container's expansion method; false without one.
  virtual bool TryExpandExpression(const String& propName, const String& value, String& newValue,
                                   bool failIfBlank) = 0;
};
using IVersionInformationPtr = std::shared_ptr<IVersionInformation>;

// (property name, value, out new value, fail if blank) -> success.
using TVersionExpandProc = std::function<bool(const String& propName, const String& value, String& newValue,
                                              bool failIfBlank)>;

// Holds version information; its creator owns it.
class TVersionInfoContainer : public TNonReferenceCountedObject, public virtual IVersionInformation {
 public:
  explicit TVersionInfoContainer(TVersionExpandProc expandProc = nullptr) : FExpandProc(std::move(expandProc)) {}

  void SetMajorVersion(int value) override { FMajorVer = value; }
  void SetMinorVersion(int value) override { FMinorVer = value; }
  void SetReleaseVersion(int value) override { FReleaseVer = value; }
  void SetBuildVersion(int value) override { FBuildVer = value; }
  void SetProductVersion(const String& value) override { FProductVersion = value; }
  void SetIsDebugFlag(bool value) override { FIsDebug = value; }
  void SetIsPrivateFlag(bool value) override { FIsPrivate = value; }
  void SetIsPreReleaseFlag(bool value) override { FIsPreRelease = value; }
  void SetIsSpecialFlag(bool value) override { FIsSpecial = value; }
  // A file type set true clears the other two.
  void SetIsDLLFileType(bool value) override;
  void SetIsDriverFileType(bool value) override;
  void SetIsVXDFileType(bool value) override;
  void SetFileSubType(std::uint32_t value) override { FFileSubType = value; }
  void SetLocale(int value) override { FLocale = value; }
  void SetCodePage(int value) override { FCodePage = value; }
  void SetVersionInfoKeys(const String& value) override { FVersionInfoKeys.SetText(value); }
  void SetIncludeCompileDate(bool value) override { FIncludeCompileDate = value; }
  void SetLinkFileAndProductVersion(bool value) override { FLinkFileAndProductVersion = value; }
  void SetAutoUpdateFileVersionString(bool value) override { FAutoUpdateFileVersionString = value; }
  void SetAutoUpdateProductVersionString(bool value) override { FAutoUpdateProductVersionString = value; }
  void SetAutoIncBuild(bool value) override { FAutoIncBuild = value; }
  void SetIncludeVerInfo(bool value) override { FIncludeVersionInfo = value; }
  void SetProductVersionString(const String& value) override { SetVersionInfoKey(u"ProductVersion", value); }
  void SetFileVersionString(const String& value) override { SetVersionInfoKey(u"FileVersion", value); }
  // An empty value removes the line.
  void SetVersionInfoKey(const String& name, const String& value) override { FVersionInfoKeys.SetValue(name, value); }
  void RemoveVersionInfoKey(const String& name) override;

  bool GetAutoIncBuild() override { return FAutoIncBuild; }
  bool GetIncludeVerInfo() override { return FIncludeVersionInfo; }
  String GetCompileDate() override;
  int GetMajorVersion() override { return FMajorVer; }
  int GetMinorVersion() override { return FMinorVer; }
  int GetReleaseVersion() override { return FReleaseVer; }
  int GetBuildVersion() override { return FBuildVer; }
  String GetProductVersion() override;
  String GetFileVersion() override;
  String GetProductVersionString() override;
  String GetFileVersionString() override;
  bool GetIsDebugFlag() override { return FIsDebug; }
  bool GetIsPrivateFlag() override { return FIsPrivate; }
  bool GetIsPreReleaseFlag() override { return FIsPreRelease; }
  bool GetIsSpecialFlag() override { return FIsSpecial; }
  bool GetIsDLLFileType() override { return FIsDLL; }
  bool GetIsDriverFileType() override { return FIsDRV; }
  bool GetIsVXDFileType() override { return FIsVXD; }
  std::uint32_t GetFileSubType() override { return FFileSubType; }
  int GetLocale() override { return FLocale; }
  int GetCodePage() override { return FCodePage; }
  String GetVersionInfoKeys() override { return FVersionInfoKeys.Text(); }
  bool GetIncludeCompileDate() override { return FIncludeCompileDate; }
  bool GetLinkFileAndProductVersion() override { return FLinkFileAndProductVersion; }
  bool GetAutoUpdateFileVersionString() override { return FAutoUpdateFileVersionString; }
  bool GetAutoUpdateProductVersionString() override { return FAutoUpdateProductVersionString; }
  bool TryExpandExpression(const String& propName, const String& value, String& newValue, bool failIfBlank) override;

  // The keys as name=value lines.
  const TStringList& VersionInfoKeys() const noexcept { return FVersionInfoKeys; }

 private:
  TVersionExpandProc FExpandProc;
  bool FAutoIncBuild = true;
  int FMajorVer = 0, FMinorVer = 0, FReleaseVer = 0, FBuildVer = 0;
  String FProductVersion;
  bool FIsDebug = false, FIsPreRelease = false, FIsSpecial = false, FIsPrivate = false;
  bool FIsDLL = false, FIsDRV = false, FIsVXD = false;
  std::uint32_t FFileSubType = 0;
  int FLocale = 1033;
  int FCodePage = 1252;
  TStringList FVersionInfoKeys;
  bool FIncludeCompileDate = false;
  bool FLinkFileAndProductVersion = true;
  bool FAutoUpdateFileVersionString = true;
  bool FAutoUpdateProductVersionString = false;
  bool FIncludeVersionInfo = true;
};

// (file version in/out, product version in/out, handled out).
using TVersionInfoRCCallback = std::function<void(String& fileVersion, String& productVersion, bool& handled)>;

class TVersionInfo {
 public:
  TVersionInfo() = delete;
  // The version of the file (empty name: the running executable). Problems go to the reporter
  // (may be nil) at the given level; never raises for a missing or broken version block.
  static TVersionRec GetVersion(const String& fileName, const IVersionInfoReporterPtr& action, TStatusTag tag);
  // The string of that name in the first translation; empty when not found.
  static String GetCustomValue(const String& fileName, const String& valueName);
  // "0x" + two hexadecimal digits of the flags + "L"; empty for an object without the interface.
  static String GetFileFlagString(IInterface* info);
  // Reads a "Win32 Version Numbers" or "Win32 Version Info" property set into info.
  static void LoadFromPropertySet(const IVersionPropertySetPtr& propertySet, IVersionInformation& info);
  // Appends the VERSIONINFO script to lines; false when an expansion fails or the callback
  // handled the versions (the lines written so far stay).
  static bool GenerateVersionInfoRC(IVersionInformation& info, TStringList& lines, const String& moduleName,
                                    bool withHeader, const TVersionInfoRCCallback& callback);
};

}  // namespace taskelo
