// The definition model of action packages: properties, events, scripts, property pages, the
// action definition, the options page, property-set types and the package itself, with their
// ".pkg" XML elements and the ".pkg"/".pkgx" load and save operations.
//
// What stays true:
// - Definitions are passive data; they never run package code. Names are looked up ignoring
//   ASCII case; add operations make a name unique by appending 1, 2, ...; validation appends
//   plain-English lines instead of raising.
// - A load that fails leaves no half-registered state anywhere: a package only reads into its
//   own lists, and the services register it only after a successful read.
// - Package files are refused beyond kMaxPackageSize bytes; the XML layer refuses DTDs and
//   entities, so deciphered garbage or a hostile file is a parse error, never an expansion.
#pragma once

#include "core/base/export.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/custom/custom_interfaces.h"
#include "core/base/date_time.h"
#include "core/base/interface.h"
#include "core/base/string_list.h"
#include "core/base/variant.h"
#include "core/base/weak_reference.h"
#include "core/project/property_set_interfaces.h"
#include "platform/xml/xml_dom.h"

namespace taskelo {
TASKELO_API_BEGIN

class TStream;

inline constexpr std::int64_t kMaxPackageSize = 32 * 1024 * 1024;

// The syntax check scripts run through during validation; the scripting layer installs it.
// Without one every script is acceptable. Answers true when acceptable; else appends a line.
using TCheckScriptTextFunc =
    std::function<bool(const String& name, const String& text, const String& language, TStringList& messages)>;
void SetCheckScriptTextFunc(TCheckScriptTextFunc func);
bool CheckScriptText(const String& name, const String& text, const String& language, TStringList& messages);
// The text around a script of a language (function or procedure header naming its parameters,
// and the footer); the scripting layer installs it. Without one both are empty.
using TScriptWrapFunc = std::function<void(const String& language, const String& name, const String& prefix,
                                           TZBScriptType type, const TStringList& params, String& header,
                                           String& footer)>;
void SetScriptWrapFunc(TScriptWrapFunc func);

class TZBUserActionPropertyDef : public TInterfacedObject, public virtual IZBUserActionPropertyDef {
 public:
  TASKELO_INTERFACE_GUID("{BEA92246-A2FA-42A7-86B8-15D8F89B8D42}")
  String GetName() const override { return FName; }
  String GetDefaultValue() const override { return FDefaultValue; }
  TZBUserActionPropertyType GetPropertyType() const override { return FPropertyType; }
  bool GetEncrypted() const override { return FEncrypted; }

  void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) const;
  void ReadFromXML(const TXMLNode& element);
  String GetXML() const;
  void Validate(TStringList& messages) const;

  String FDefaultValue, FName;
  TZBUserActionPropertyType FPropertyType = TZBUserActionPropertyType::ptString;
  TZBUserActionPropertySubType FSubType = stNormal;
  TZBStringPropertySubtype FStringPropertySubtype = stDefault;
  bool FRequired = false, FEncrypted = false;
  String FPropertyDescription, FCategory, FAlias;
  bool FIsHidden = false, FIsReadOnly = false;
  String FFileFilter;
};
using TZBUserActionPropertyDefPtr = std::shared_ptr<TZBUserActionPropertyDef>;

class TZBUserActionScriptParamDef {
 public:
  TZBUserActionScriptParamDef(String name, TZBEventParamType type) : FName(std::move(name)), FParamType(type) {}
  std::shared_ptr<TZBUserActionScriptParamDef> Clone() const { return std::make_shared<TZBUserActionScriptParamDef>(*this); }
  String FName;
  TZBEventParamType FParamType;
  Variant FValue;
};
using TZBUserActionScriptParamDefPtr = std::shared_ptr<TZBUserActionScriptParamDef>;

class TZBUserActionScriptParamsDef {
 public:
  std::shared_ptr<TZBUserActionScriptParamsDef> Clone() const;
  int GetCount() const { return static_cast<int>(FParams.size()); }
  TZBUserActionScriptParamDefPtr GetParam(int index) const;
  TZBUserActionScriptParamDefPtr FindParam(const String& name) const;
  // An existing parameter of that name only takes the new direction.
  TZBUserActionScriptParamDefPtr AddParam(const String& name, TZBEventParamType type);
  void RemoveParamByName(const String& name);
  std::vector<TZBUserActionScriptParamDefPtr> FParams;
};

class TZBUserScriptDef {
 public:
  TZBUserScriptDef() = default;
  explicit TZBUserScriptDef(String name) : FName(std::move(name)) {}
  std::shared_ptr<TZBUserScriptDef> Clone() const;
  void SetScript(const String& text);
  void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) const;
  // Raises EConvertError for a "scripttype" that is no integer.
  void ReadFromXML(const TXMLNode& element);
  void Validate(TStringList& messages, const String& language);

  String FScript, FName;
  std::shared_ptr<TZBUserActionScriptParamsDef> FParams = std::make_shared<TZBUserActionScriptParamsDef>();
  TZBScriptType FScriptType = TZBScriptType::stFunction;
  bool FScriptIsValid = false;
  // The text is the default the definition was made with: no package or author gave this
  // script (SetScript clears it).
  bool FIsDefault = false;
};
using TZBUserScriptDefPtr = std::shared_ptr<TZBUserScriptDef>;

class TZBUserActionEventDef {
 public:
  // Raise "Parameter : <name> - already exists!" for a name in use (ignoring case).
  TZBUserActionScriptParamDefPtr AddParameter(const String& name, TZBEventParamType type);
  TZBUserActionScriptParamDefPtr FindParameter(const String& name) const;
  void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) const;
  void ReadFromXML(const TXMLNode& element);
  void Validate(TStringList& messages) const;
  std::vector<TZBUserActionScriptParamDefPtr> FParameters;
  String FName, FEventDescription;
};
using TZBUserActionEventDefPtr = std::shared_ptr<TZBUserActionEventDef>;

// A property page: an action's own page, a page with a script language of its own (options
// pages), a shared page of the package, or a proxy standing for a shared page until the
// action's proxies are resolved. The controls are kept as opaque XML text.
enum class TPageKind : std::uint8_t { pkOwn, pkWithScript, pkShared, pkProxy };

struct TZBUserActionControlEventDef {
  String FName, FControlName, FParameters /* comma text */, FScript;
  bool FScriptIsValid = false;
};

class TZBUserActionPropertyPageDef {
 public:
  explicit TZBUserActionPropertyPageDef(TPageKind kind);
  TPageKind Kind() const { return FKind; }
  bool IsProxy() const { return FKind == TPageKind::pkProxy; }
  String GetScriptLanguage() const;
  // Raises EXMLError when the text is not one well-formed element, so a page never holds
  // controls it could not write back.
  void SetControlsXMLSource(const String& text);
  void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) const;
  // Raises "Property page <name> has no controls element" when "controls" is missing.
  void ReadFromXML(const TXMLNode& element);
  String GetXML() const;
  void Validate(TStringList& messages, const String& language);

  String FName, FControlsXMLSource = u"<controls/>", FScriptLanguage;
  TZBUserScriptDefPtr FReadDataScript, FWriteDataScript, FValidateScript;
  std::vector<TZBUserActionControlEventDef> FControlEvents;

 private:
  TPageKind FKind;
};
using TZBUserActionPropertyPageDefPtr = std::shared_ptr<TZBUserActionPropertyPageDef>;

// The list rules shared by every definition that holds properties.
class TZBPropertyListOwner {
 public:
  int GetPropertyCount() const { return static_cast<int>(FProperties.size()); }
  TZBUserActionPropertyDefPtr GetPropertyDef(int index) const;
  TZBUserActionPropertyDefPtr FindPropertyDef(const String& name) const;
  // Makes the name unique (Path, Path1, Path2 ...).
  TZBUserActionPropertyDefPtr AddProperty(const String& name, TZBUserActionPropertyType type, bool required);
  // Raises "Property : <name> - already exists!".
  TZBUserActionPropertyDefPtr InsertProperty(const TZBUserActionPropertyDefPtr& before, const String& name,
                                             TZBUserActionPropertyType type, bool required);
  void DeleteProperty(int index);
  std::vector<TZBUserActionPropertyDefPtr> FProperties;
};

class TZBUserActionPackageDef;

class IZBUserActionDef : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBUserActionDef)
  TASKELO_INTERFACE_GUID("{7A4E9C3E-4BF3-4107-85AC-C43DDE23BE57}")
};

class TZBUserActionDef : public TInterfacedObject, public virtual IZBUserActionDef, public TZBPropertyListOwner {
 public:
  explicit TZBUserActionDef(String fileName = {});

  String GetFileName() const { return FFileName; }
  void SetActionImplType(TZBUserActionImplType value);
  void SetBaseType(TZBUserActionBaseType value);
  String GetUIScriptLanguage() const;
  void SetUIScriptLanguage(const String& value);

  TZBUserActionEventDefPtr FindEvent(const String& name) const;
  TZBUserActionEventDefPtr AddEvent(const String& name);
  TZBUserActionPropertyPageDefPtr FindPropertyPage(const String& name) const;
  TZBUserActionPropertyPageDefPtr AddPropertyPage(const String& name);
  TZBUserActionPropertyPageDefPtr AddSharedPageProxy(const String& name);
  void ResolveSharedPageProxies(const TZBUserActionPackageDef& package);

  TZBUserScriptDefPtr FindScript(const String& name, bool copy = false) const;
  int GetScriptCount() const { return static_cast<int>(FScripts.size()); }
  TZBUserScriptDefPtr GetScript(int index) const;
  String GetCommonScript() const;
  void CreateDefaultScripts();
  void AddDefaultScript(const String& name, TZBScriptType type);
  void SetUpScriptParams(TZBUserScriptDef& script) const;

  String FormatDescription() const;
  void Validate(TStringList& messages);
  void NewActionID();

  void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent);
  void ReadFromXML(const TXMLNode& element);
  String GetXML();

  String FSerializeAs;
  std::uint32_t FCodePage = 1;
  std::vector<TZBUserActionEventDefPtr> FEvents;
  std::vector<TZBUserActionPropertyPageDefPtr> FPropertyPages;
  std::vector<TZBUserScriptDefPtr> FScripts;
  TZBUserActionImplType FActionImplType = atDotNet;
  TZBUserActionBaseType FBaseType = StandardAction;
  String FActionName, FActionID;
  int FActionVersion = 0;
  String FActionDescription, FFileName, FProgID, FIconString, FAuthor, FCopyright, FAssembly, FCategory;
  bool FAutoIncVer = false;
  String FQuickHelpFilename;
  int FHelpTopicID = 0;
  String FPropertyPageFactory, FDescriptionFormat = u"{Action Name}";
  bool FEnabled = true;
  String FSearchKeyWords, FScriptLanguage = u"JavaScript", FUIScriptLanguage;
};
using TZBUserActionDefPtr = std::shared_ptr<TZBUserActionDef>;

class TZBUserOptionsDef : public TInterfacedObject, public virtual IZBUserOptionsDef, public TZBPropertyListOwner {
 public:
  TASKELO_INTERFACE_GUID("{F547345A-A2A4-4FB0-854C-8381553F125F}")
  TZBUserOptionsDef();
  int GetPropertyCount() const override { return TZBPropertyListOwner::GetPropertyCount(); }
  IZBUserActionPropertyDefPtr GetProperty(int index) const override { return GetPropertyDef(index); }
  IZBUserActionPropertyDefPtr FindProperty(const String& name) const override { return FindPropertyDef(name); }
  String GetOptionGUID() const override { return FOptionGUID; }
  String GetOptionTitle() const override { return FOptionTitle; }
  String GetCategory() const override { return FCategory; }
  TZBOptionsSaveLocation GetOptionsLocation() const override { return FOptionsLocation; }

  TZBUserActionPropertyPageDefPtr AddOptionPage(const String& name);
  void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) const;
  void ReadFromXML(const TXMLNode& element);
  void Validate(TStringList& messages);

  std::vector<TZBUserActionPropertyPageDefPtr> FOptionPages;
  String FOptionGUID, FOptionTitle = u"Options Title", FCategory, FIconString, FOptionsKeyName;
  TZBOptionsSaveLocation FOptionsLocation = olMachine;
  std::uint32_t FOptionsFrameHelpTopic = 0;
  String FSearchKeyWords;
};
using TZBUserOptionsDefPtr = std::shared_ptr<TZBUserOptionsDef>;

class TZBUserPropertySetDef : public TInterfacedObject, public virtual IZBUserPropertySetDef, public TZBPropertyListOwner {
 public:
  explicit TZBUserPropertySetDef(String fileName = {});
  int GetPropertyDefCount() override { return GetPropertyCount(); }
  TPropertyDef GetPropertyDef(int index) override;
  String GetTypeName() override { return FTypeName; }
  String GetSerializeName() override { return GetRegisteredTypeName(); }
  // "propertyset." + the lower-cased type name without blanks and full stops.
  String GetRegisteredTypeName() const;
  void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) const;
  void ReadFromXML(const TXMLNode& element);
  void Validate(TStringList& messages) const;

  String FGUID, FTypeName = u"New Property Set - Rename Me!", FDescription, FFileName;
};
using TZBUserPropertySetDefPtr = std::shared_ptr<TZBUserPropertySetDef>;

class IZBUserActionPackageDef : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBUserActionPackageDef)
  TASKELO_INTERFACE_GUID("{09D29D20-AC25-4EA7-A9AF-FC7CE28391CE}")
};

class TZBUserActionPackageDef : public TInterfacedObject, public virtual IZBUserActionPackageDef {
 public:
  TZBUserActionPackageDef();

  int GetActionCount() const { return static_cast<int>(FActions.size()); }
  // Raises EListError outside the list.
  TZBUserActionDefPtr GetAction(int index) const;
  TZBUserActionDefPtr FindAction(const String& name) const;
  TZBUserActionDefPtr FindActionByID(const String& typeID) const;
  TZBUserActionDefPtr AddAction(const String& name);
  TZBUserPropertySetDefPtr FindPropertySet(const String& typeName) const;
  TZBUserPropertySetDefPtr AddPropertySet(const String& name);
  TZBUserActionPropertyPageDefPtr FindPropertyPage(const String& name) const;
  TZBUserActionPropertyPageDefPtr AddPropertyPage(const String& name);
  const TZBUserOptionsDefPtr& GetOptions() const { return FOptions; }

  String GetCommonScript(const String& language) const;
  void SetCommonScript(const String& language, const String& text);
  int GetCommonScriptCount() const { return static_cast<int>(FCommonScripts.size()); }
  bool GetIsEncrypted() const;
  TDateTime GetLastLoaded() const { return FLastLoaded; }

  void Validate(TStringList& messages);
  bool IsValid();

  // Each answers success; a failure gives the reason in error. Content errors the reader
  // raises (unknown keywords, duplicate parameters, a page without controls) pass through.
  bool LoadFromXMLFile(const String& fileName, String& error, bool includeDisabled, bool checkVersion);
  bool LoadFromFile(const String& fileName, String& error);
  bool LoadFromStream(TStream& stream, const String& password, String& error);
  bool LoadFromNamedStream(const String& fileName, TStream& stream, const String& password, String& error);
  // Written to a temporary file and renamed over the target.
  void SaveToFile(const String& fileName, bool newIDs);
  bool SaveToStream(TStream& stream, const String& password);

  std::shared_ptr<TXMLDocument> WriteDocument(bool newIDs);
  bool ReadDocument(const std::shared_ptr<TXMLDocument>& doc, String& error, bool includeDisabled, bool checkVersion);

  std::vector<std::pair<String, String>> FCommonScripts;  // lower-cased language, text
  std::vector<TZBUserActionDefPtr> FActions;
  std::vector<TZBUserActionPropertyPageDefPtr> FPropertyPages;
  std::vector<TZBUserPropertySetDefPtr> FPropertySets;
  TZBUserOptionsDefPtr FOptions;
  String FName, FDescription, FFileName;
  bool FModified = false;
  String FAuthor, FCopyright;
  TDateTime FLastLoaded = 0;
  // The file's last-write time when it was read (0 for streams): a reload compares it, so an
  // edit within the clock's resolution of the load is not missed.
  TDateTime FFileDateTime = 0;
  // The size of what was read (-1 for streams): a rewrite within the file system's timestamp
  // granularity keeps the time but rarely the size.
  std::int64_t FFileSize = -1;
  String FAssociatedBPL;
  int FPackageVersion = 80;

 private:
  bool ParseBytes(const std::string& bytes, std::shared_ptr<TXMLDocument>& doc, String& error);
};
using TZBUserActionPackageDefPtr = std::shared_ptr<TZBUserActionPackageDef>;

// Writes the package enciphered as ".pkgx": into a temporary file beside the target, renamed
// over it only when complete. Raises "Cannot overwrite read only file!" for a read-only target.
void ExportActionPackage(TZBUserActionPackageDef& package, const String& password, const String& fileName, bool flag);

// Enciphers or deciphers package bytes with the fixed package password.
std::string EncipherPackageBytes(const std::string& plain);
std::string DecipherPackageBytes(const std::string& cipher);

// Registers the definition classes with the service registry (once).
void RegisterCustomActionDefTypes();

TASKELO_API_END
}  // namespace taskelo
