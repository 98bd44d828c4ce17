// The enumerations shared by every action-package definition, with their package-file keywords,
// the keyword conversions the package reader uses, and the interfaces of the definitions above
// the property, script, options and property-set ones (core/foundation/services/custom_action_defs.h):
// events, control events, property pages, the action and the package.
//
// Every definition keeps the list rules of custom_action_defs.h. Names of properties, events and
// pages are unique within an action when they are made through the add operations (compared
// ignoring ASCII case); the Add...Def operations append what they are given as it is, and
// validation reports names repeated with the same letter case.
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/export.h"
#include "core/base/date_time.h"
#include "core/base/exceptions.h"
#include "core/base/strings.h"
#include "core/foundation/services/custom_action_defs.h"

namespace taskelo {
TASKELO_API_BEGIN

class TStream;

enum TZBUserActionImplType : std::uint8_t { atScript, atComObject, atDotNet, atRuntimeScript };
enum TZBUserActionBaseType : std::uint8_t { StandardAction, ExecuteProgramAction, IteratorAction, DecisionAction };

// The keywords the writer uses.
extern const char16_t* const ZBUserActionTypeNames[4];      // "Script", "ComObject", "DotNet", "PowerShell"
extern const char16_t* const ZBUserActionBaseTypeNames[4];  // "Standard Action" ...
extern const char16_t* const ZBUserPropertyTypeNames[6];    // "string" ...
extern const char16_t* const ZBEventParamTypeNames[2];      // "in", "inout"
// The identifiers of the base kinds ("StandardAction" ...), the default-script keys.
extern const char16_t* const ZBUserActionBaseTypeIdents[4];

// Each upper-cases its argument and compares it exactly; an unknown text raises
// "Unknown ZBUserActionType : <text>" (and likewise for the others).
TZBUserActionImplType ZBUserActionStringToType(const String& text);
TZBUserActionBaseType ZBUserActionStringToBaseType(const String& text);
TZBUserActionPropertyType ZBUserPropertyStringToType(const String& text);
TZBEventParamType ZBUserEventStringToType(const String& text);

// The package-file Boolean text: a number is true unless 0, "True"/"False" in any case, else
// the default.
bool PackageTextToBool(const String& text, bool defaultValue);

// The fixed password of enciphered ".pkgx" packages.
extern const char16_t* const kActionPackagePassword;

// A script event that an action raises towards its own scripts, with its parameters.
class IZBUserActionEventDef : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBUserActionEventDef)
  TASKELO_INTERFACE_GUID("{09055884-D20D-4119-A063-A47AC1BCFD48}")
  virtual String GetName() const = 0;
  virtual void SetName(const String& value) = 0;
  virtual String GetEventDescription() const = 0;
  virtual void SetEventDescription(const String& value) = 0;
  virtual int GetParameterCount() const = 0;
  virtual IZBUserActionScriptParamDefPtr GetParameter(int index) const = 0;
  virtual IZBUserActionScriptParamDefPtr FindParameter(const String& name) const = 0;
  // AddParameter and InsertParameter raise "Parameter : <name> - already exists!" for a name in
  // use (ignoring case); InsertParameter places the new one before the given one, or at the end.
  virtual IZBUserActionScriptParamDefPtr AddParameter(const String& name, TZBEventParamType direction) = 0;
  virtual IZBUserActionScriptParamDefPtr InsertParameter(const IZBUserActionScriptParamDefPtr& before,
                                                         const String& name, TZBEventParamType direction) = 0;
  // Moves the parameter to the index (0 .. count - 1). Raises EListError, changing nothing,
  // when the parameter is not the event's or the index is outside the list.
  virtual void MoveParameter(const IZBUserActionScriptParamDefPtr& parameter, int index) = 0;
  virtual void DeleteParameter(int index) = 0;
  virtual void RemoveParameter(const IZBUserActionScriptParamDefPtr& parameter) = 0;
  virtual int IndexOfParameter(const IZBUserActionScriptParamDefPtr& parameter) const = 0;
  virtual void ClearParameters() = 0;
  // The "event" element, appended to parent (a null parent: the document's root).
  virtual void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) const = 0;
  virtual String GetXML() const = 0;
  virtual void ReadFromXML(const TXMLNode& element) = 0;
  // "Event name is blank", "Event names cannot contain spaces".
  virtual void Validate(TStringList& messages) const = 0;
};
using IZBUserActionEventDefPtr = std::shared_ptr<IZBUserActionEventDef>;

// A script run when a named control of a property page raises a named event.
class IZBUserActionControlEventDef : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBUserActionControlEventDef)
  TASKELO_INTERFACE_GUID("{8B07FE4A-0F0B-4C6C-BFE2-ADCBA69EE2D4}")
  virtual String GetControlName() const = 0;
  virtual String GetName() const = 0;
  virtual void SetControlName(const String& value) = 0;
  virtual void SetName(const String& value) = 0;
  // The parameter names of the event (stored as comma text); the event's own list.
  virtual TStringList& GetParameters() = 0;
  virtual String GetScript() const = 0;
  // Another text than the current one is checked again at the next validation.
  virtual void SetScript(const String& value) = 0;
  virtual String GetScriptHeader(const String& language, const String& methodPrefix) const = 0;
  virtual String GetScriptFooter(const String& language) const = 0;
  virtual void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) const = 0;
  virtual void ReadFromXML(const TXMLNode& element) = 0;
  // A syntax check of the script in the language (none for "PowerShell"), once per text.
  virtual void Validate(TStringList& msgs, const String& scriptLanguage) = 0;
};
using IZBUserActionControlEventDefPtr = std::shared_ptr<IZBUserActionControlEventDef>;

// A property page: its controls (opaque XML of the design environment), the three page scripts
// "ReadData", "WriteData" and "Validate", and control events. An action's own page, a page with
// a script language of its own (shared and option pages), or a proxy that stands for a shared
// page of the package until the action's proxies are resolved.
class IZBUserActionPropertyPageDef : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBUserActionPropertyPageDef)
  TASKELO_INTERFACE_GUID("{D2280747-1958-4127-A028-7FC0729A146E}")
  virtual String GetName() const = 0;
  virtual void SetName(const String& value) = 0;
  // The "propertypage" element, appended to parent (a null parent: the document's root).
  virtual void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) const = 0;
  // A document with its declaration holding the page element as its root, as text.
  virtual String GetXML() const = 0;
  // Raises "Property page <name> has no controls element" when "controls" is missing.
  virtual void ReadFromXML(const TXMLNode& element) = 0;
  // A new document holding the page element as its root (null for a proxy).
  virtual std::shared_ptr<TXMLDocument> GetXMLDocument() const = 0;
  // "Property Page name is blank", then the scripts' and control events' syntax checks.
  virtual void Validate(TStringList& messages, const String& language) = 0;
  // A new control event (parameter names as comma text), appended.
  virtual IZBUserActionControlEventDefPtr AddControlEvent(const String& controlName, const String& eventName,
                                                          const String& parameters) = 0;
  virtual IZBUserScriptDefPtr GetReadDataScript() const = 0;
  virtual IZBUserScriptDefPtr GetWriteDataScript() const = 0;
  virtual IZBUserScriptDefPtr GetValidateScript() const = 0;
  virtual int GetControlEventCount() const = 0;
  virtual void RemoveControlEvent(const IZBUserActionControlEventDefPtr& event) = 0;
  virtual void DeleteControlEvent(int index) = 0;
  virtual IZBUserActionControlEventDefPtr GetControlEvent(int index) const = 0;
  // The first control event of that event name (ignoring case).
  virtual IZBUserActionControlEventDefPtr FindControlEvent(const String& eventName) const = 0;
  // Lines old=new: each control event whose control name is exactly old gets new.
  virtual void RenameControls(const TStringList& renames) = 0;
  virtual bool IsProxy() const = 0;
  // The "controls" child of the document's root element; a null node when there is none.
  virtual TXMLNode GetControlsNode(const std::shared_ptr<TXMLDocument>& doc) const = 0;
  // Raises EXMLError when the text is not one well-formed element, so a page never holds
  // controls it could not write back.
  virtual void SetControlsXMLSource(const String& text) = 0;
};
using IZBUserActionPropertyPageDefPtr = std::shared_ptr<IZBUserActionPropertyPageDef>;

class IZBUserPropPageWithScriptDef : public virtual IZBUserActionPropertyPageDef {
 public:
  TASKELO_INTERFACE(IZBUserPropPageWithScriptDef)
  TASKELO_INTERFACE_GUID("{40240200-2E00-41D8-8A38-636BD68B95D7}")
  virtual String GetScriptLanguage() const = 0;
  virtual void SetScriptLanguage(const String& value) = 0;
  // Validate with the page's own script language.
  virtual void ValidatePage(TStringList& messages) = 0;
};

// Marks a proxy of a shared page.
class IZBUserActionPropertyPageProxyDef : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBUserActionPropertyPageProxyDef)
  TASKELO_INTERFACE_GUID("{B4AA967D-892E-4C37-9744-77ED35076AA1}")
};

// Marks a shared page read from a package.
class IZBUserSharedPropertyPage : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBUserSharedPropertyPage)
  TASKELO_INTERFACE_GUID("{F58C6D65-E430-47F6-8693-4CCD7FD9024A}")
};

class IZBUserActionPackageDef;

// One action type of a package: its name, type ID, how it is implemented and which kind of
// built-in action it behaves as, its properties, events, property pages and scripts.
class IZBUserActionDef : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBUserActionDef)
  TASKELO_INTERFACE_GUID("{7A4E9C3E-4BF3-4107-85AC-C43DDE23BE57}")
  // The package file that defined it.
  virtual String GetFileName() const = 0;
  virtual String GetActionName() const = 0;
  virtual void SetActionName(const String& value) = 0;
  // The class of an object-implemented action.
  virtual String GetProgID() const = 0;
  virtual void SetProgID(const String& value) = 0;
  // The assembly of a .NET-implemented action.
  virtual String GetAssembly() const = 0;
  virtual void SetAssembly(const String& value) = 0;
  virtual String GetCategory() const = 0;
  virtual void SetCategory(const String& value) = 0;
  // The name projects store actions of this type under.
  virtual String GetSerializeAs() const = 0;
  virtual void SetSerializeAs(const String& value) = 0;
  virtual std::uint32_t GetCodePage() const = 0;
  virtual void SetCodePage(std::uint32_t value) = 0;
  virtual String GetIconString() const = 0;
  virtual void SetIconString(const String& value) = 0;
  virtual String GetQuickHelpFilename() const = 0;
  virtual void SetQuickHelpFilename(const String& value) = 0;
  virtual int GetHelpTopicID() const = 0;
  virtual void SetHelpTopicID(int value) = 0;
  virtual String GetSearchKeyWords() const = 0;
  virtual void SetSearchKeyWords(const String& value) = 0;
  virtual String GetActionDescription() const = 0;
  virtual void SetActionDescription(const String& value) = 0;
  // The action type ID (a GUID text in braces).
  virtual String GetActionID() const = 0;
  virtual void SetActionID(const String& value) = 0;
  virtual TZBUserActionImplType GetActionImplType() const = 0;
  // Another kind than the current one; object and .NET kinds keep no scripts.
  virtual void SetActionImplType(TZBUserActionImplType value) = 0;
  virtual TZBUserActionBaseType GetBaseType() const = 0;
  // Another base (or any base while there is no script) rebuilds the default scripts.
  virtual void SetBaseType(TZBUserActionBaseType value) = 0;
  virtual int GetActionVersion() const = 0;
  virtual void SetActionVersion(int value) = 0;

  virtual int GetPropertyCount() const = 0;
  virtual void RemoveProperty(const IZBUserActionPropertyDefPtr& property) = 0;
  virtual void DeleteProperty(int index) = 0;
  virtual IZBUserActionPropertyDefPtr GetProperty(int index) const = 0;
  virtual IZBUserActionPropertyDefPtr FindProperty(const String& name) const = 0;
  virtual IZBUserActionPropertyDefPtr AddProperty(const String& name, TZBUserActionPropertyType type,
                                                  bool required) = 0;
  virtual void AddPropertyDef(const IZBUserActionPropertyDefPtr& property) = 0;
  virtual IZBUserActionPropertyDefPtr InsertProperty(const IZBUserActionPropertyDefPtr& before, const String& name,
                                                     TZBUserActionPropertyType type, bool required) = 0;
  virtual int IndexOfProperty(const IZBUserActionPropertyDefPtr& property) const = 0;

  virtual String GetDescriptionFormat() const = 0;
  virtual void SetDescriptionFormat(const String& value) = 0;
  // The one-line description from the format with the properties' default values; conditional
  // parts ("{?...?}") are left for the actions to evaluate.
  virtual String FormatDescription() const = 0;

  virtual int GetEventCount() const = 0;
  virtual void RemoveEvent(const IZBUserActionEventDefPtr& event) = 0;
  virtual void DeleteEvent(int index) = 0;
  virtual IZBUserActionEventDefPtr GetEvent(int index) const = 0;
  virtual IZBUserActionEventDefPtr FindEvent(const String& name) const = 0;
  // Makes the name unique.
  virtual IZBUserActionEventDefPtr AddEvent(const String& name) = 0;
  virtual void AddEventDef(const IZBUserActionEventDefPtr& event) = 0;
  // Raises "Event : <name> - already exists!" for a name in use.
  virtual IZBUserActionEventDefPtr InsertEvent(const IZBUserActionEventDefPtr& before, const String& name) = 0;
  virtual int IndexOfEvent(const IZBUserActionEventDefPtr& event) const = 0;

  virtual int GetPropertyPageCount() const = 0;
  virtual void RemovePropertyPage(const IZBUserActionPropertyPageDefPtr& page) = 0;
  virtual void DeletePropertyPage(int index) = 0;
  virtual IZBUserActionPropertyPageDefPtr GetPropertyPage(int index) const = 0;
  virtual IZBUserActionPropertyPageDefPtr FindPropertyPage(const String& name) const = 0;
  // The class of a .NET action's property page factory.
  virtual String GetPropertyPageFactory() const = 0;
  virtual void SetPropertyPageFactory(const String& value) = 0;
  // A new own page under a unique name, appended.
  virtual IZBUserActionPropertyPageDefPtr AddPropertyPage(const String& name) = 0;
  // A new proxy of the package's shared page of that name, under a unique name, appended.
  virtual IZBUserPropPageWithScriptDefPtr AddSharedPageProxy(const String& name) = 0;
  // Puts the package's shared page of its name in place of each proxy; a proxy without one stays.
  virtual void ResolveSharedPageProxies(const IZBUserActionPackageDef& package) = 0;
  virtual void AddPropertyPageDef(const IZBUserActionPropertyPageDefPtr& page) = 0;

  // The "action" element, appended to parent (a null parent: the document's root). Writing
  // copies the UI script language into the script language of object and .NET actions.
  virtual void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) = 0;
  // Reads an "action" element: the reader's keyword and integer errors pass through.
  virtual void ReadFromXML(const TXMLNode& element) = 0;
  // The "action" element alone as XML text.
  virtual String GetXML() = 0;
  // Appends the definition's problems as lines; never raises for content.
  virtual void Validate(TStringList& messages) = 0;

  virtual IZBUserScriptDefPtr GetScript(int index) const = 0;
  // The first script of that name (ignoring case); with copy, a copy of it.
  virtual IZBUserScriptDefPtr FindScript(const String& name, bool copy = false) const = 0;
  virtual int GetScriptCount() const = 0;
  // The texts of the standalone scripts, in list order.
  virtual String GetCommonScript() const = 0;
  // Replaces the scripts by the default ones of the kind, base and language.
  virtual void CreateDefaultScripts() = 0;
  virtual String GetAuthor() const = 0;
  virtual String GetCopyright() const = 0;
  virtual void SetAuthor(const String& value) = 0;
  virtual void SetCopyright(const String& value) = 0;
  virtual String GetScriptLanguage() const = 0;
  virtual void SetScriptLanguage(const String& value) = 0;
  // The language of the property-page scripts.
  virtual String GetUIScriptLanguage() const = 0;
  virtual void SetUIScriptLanguage(const String& value) = 0;
  // Raise the version by one on every save.
  virtual void SetAutoIncVer(bool value) = 0;
  virtual bool GetAutoIncVer() const = 0;
  virtual void NewActionID() = 0;
  virtual void ExchangeProperties(const IZBUserActionPropertyDefPtr& a, const IZBUserActionPropertyDefPtr& b) = 0;
  virtual void ExchangeEvents(const IZBUserActionEventDefPtr& a, const IZBUserActionEventDefPtr& b) = 0;
  virtual void ExchangePropertyPages(const IZBUserActionPropertyPageDefPtr& a,
                                     const IZBUserActionPropertyPageDefPtr& b) = 0;
  // A disabled type is left out when its package is loaded.
  virtual bool GetEnabled() const = 0;
  virtual void SetEnabled(bool value) = 0;
};
using IZBUserActionDefPtr = std::shared_ptr<IZBUserActionDef>;

// An action package: its actions, shared property pages, property-set types, options page,
// common scripts per language and the plug-in library to load with it; loaded from and saved to
// ".pkg" (XML) and ".pkgx" (enciphered) files and streams.
//
// Unlike the other definitions, GetAction, DeleteAction, RemoveAction, GetPropertySet,
// DeletePropertySet and RemovePropertySet raise EListError for an index outside the list (or an
// item not in it); the shared-page operations follow the usual rules.
class IZBUserActionPackageDef : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBUserActionPackageDef)
  TASKELO_INTERFACE_GUID("{09D29D20-AC25-4EA7-A9AF-FC7CE28391CE}")
  virtual int GetActionCount() const = 0;
  virtual IZBUserActionDefPtr GetAction(int index) const = 0;
  virtual IZBUserActionDefPtr FindAction(const String& name) const = 0;
  virtual IZBUserActionDefPtr FindActionByID(const String& typeID) const = 0;
  // A new action under a unique name, with a new type ID and the package's author and copyright.
  virtual IZBUserActionDefPtr AddAction(const String& name) = 0;
  virtual void RemoveAction(const IZBUserActionDefPtr& action) = 0;
  virtual void DeleteAction(int index) = 0;
  virtual int GetPropertySetCount() const = 0;
  virtual IZBUserPropertySetDefPtr GetPropertySet(int index) const = 0;
  virtual IZBUserPropertySetDefPtr FindPropertySet(const String& typeName) const = 0;
  virtual IZBUserPropertySetDefPtr FindPropertySetByID(const String& typeID) const = 0;
  // A new property-set type under a unique type name.
  virtual IZBUserPropertySetDefPtr AddPropertySet(const String& name) = 0;
  virtual void RemovePropertySet(const IZBUserPropertySetDefPtr& set) = 0;
  virtual void DeletePropertySet(int index) = 0;
  virtual int GetPropertyPageCount() const = 0;
  // Raises "Unable to delete shared property page" when the page is not the package's.
  virtual void RemovePropertyPage(const IZBUserPropPageWithScriptDefPtr& page) = 0;
  virtual void DeletePropertyPage(int index) = 0;
  virtual IZBUserPropPageWithScriptDefPtr GetPropertyPage(int index) const = 0;
  virtual IZBUserPropPageWithScriptDefPtr FindPropertyPage(const String& name) const = 0;
  // A new shared page under a unique name, appended.
  virtual IZBUserPropPageWithScriptDefPtr AddPropertyPage(const String& name) = 0;
  virtual void AddPropertyPageDef(const IZBUserPropPageWithScriptDefPtr& page) = 0;
  virtual IZBUserOptionsDefPtr GetOptions() const = 0;
  // The format version written, and the highest one read (80).
  virtual int GetPackageVersion() const = 0;
  virtual void SetPackageVersion(int value) = 0;
  virtual String GetDescription() const = 0;
  virtual String GetName() const = 0;
  virtual void SetDescription(const String& value) = 0;
  virtual void SetName(const String& value) = 0;
  virtual String GetFileName() const = 0;
  virtual void SetFileName(const String& value) = 0;
  // Edited since loading: kept for hosts, never stored.
  virtual bool GetModified() const = 0;
  virtual void SetModified(bool value) = 0;
  virtual void Validate(TStringList& messages) = 0;
  virtual bool IsValid() = 0;
  virtual String GetAuthor() const = 0;
  virtual String GetCopyright() const = 0;
  virtual void SetAuthor(const String& value) = 0;
  virtual void SetCopyright(const String& value) = 0;
  virtual void ExchangeActions(const IZBUserActionDefPtr& a, const IZBUserActionDefPtr& b) = 0;
  // The common script of a language (ignoring its case); an empty text removes it.
  virtual String GetCommonScript(const String& language) const = 0;
  virtual void SetCommonScript(const String& language, const String& text) = 0;
  // Local time of the last successful read.
  virtual TDateTime GetLastLoaded() const = 0;
  // Written to a temporary file and renamed over the target; newIDs gives every action a new
  // type ID first.
  virtual void SaveToFile(const String& fileName, bool newIDs) = 0;
  virtual bool SaveToStream(TStream& stream, const String& password) = 0;
  // Each answers success; a failure gives the reason in error. Content errors the reader
  // raises (unknown keywords, duplicate parameters, a page without controls) pass through.
  virtual bool LoadFromXMLFile(const String& fileName, String& error, bool includeDisabled, bool checkVersion) = 0;
  virtual bool LoadFromFile(const String& fileName, String& error) = 0;
  virtual bool LoadFromStream(TStream& stream, const String& password, String& error) = 0;
  virtual bool LoadFromNamedStream(const String& fileName, TStream& stream, const String& password,
                                   String& error) = 0;
  // True without a file name, else for a ".pkgx" file (ignoring case).
  virtual bool GetIsEncrypted() const = 0;
  virtual int GetCommonScriptCount() const = 0;
  // The plug-in library to load with the package.
  virtual String GetAssociatedBPL() const = 0;
  virtual void SetAssociatedBPL(const String& value) = 0;
};
using IZBUserActionPackageDefPtr = std::shared_ptr<IZBUserActionPackageDef>;

TASKELO_API_END
}  // namespace taskelo
