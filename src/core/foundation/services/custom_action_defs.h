// The definitions of an action package that the lower layers read: a property, a script with its
// parameters, the package's options page and its property-set types. The custom-action layer
// implements them (it reads them from package files, edits, validates and writes them, see
// core/custom/custom_types.h); the options framework (custom option groups), the project model
// (custom property sets) and the script engines (a package action's script events) only read
// them. Hosts that author packages edit them through these same operations.
//
// The list rules every definition keeps: index arguments count from 0 and a getter by index
// answers null outside the list; a find compares names ignoring ASCII case and answers the first
// match or null; AddProperty makes the name unique (Path, Path1, Path2 ...); InsertProperty
// raises "Property : <name> - already exists!" for a name in use and places the new property
// before the given one (at the end when that one is not in the list); a delete by index ignores
// an index outside the list; Exchange raises EListError when either item is not in the list.
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/interface.h"
#include "core/base/strings.h"
#include "core/base/variant.h"
#include "platform/com/property_store.h"

namespace taskelo {

class TStringList;
class TXMLDocument;
class TXMLNode;
class IZBUserPropPageWithScriptDef;  // a property page with a script language (the custom layer's)
using IZBUserPropPageWithScriptDefPtr = std::shared_ptr<IZBUserPropPageWithScriptDef>;

// Where the values of a package's options page are stored.
enum TZBOptionsSaveLocation : std::uint8_t { olMachine, olUser };
// The editor of a string property: plain, a file path, a folder path, a variable name.
enum TZBStringPropertySubtype : std::uint8_t { stDefault, stFilePath, stFolderPath, stZBVariable };
// A property of an action or of an options page (kept in memory only).
enum TZBUserActionPropertySubType : std::uint8_t { stNormal, stOption };
// The direction of a script parameter: passed in, or passed in and read back.
enum TZBEventParamType : std::uint8_t { ptIn, ptInOut };
// How a script is called: a function (its result counts), a procedure, or text that stands
// alone (a common script, run as it is).
enum class TZBScriptType : std::uint8_t { stFunction, stProcedure, stStandalone };

// A parameter of a script or of an event: its name, its direction and a value that a run
// carries (the definition itself only copies it).
class IZBUserActionScriptParamDef : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBUserActionScriptParamDef)
  TASKELO_INTERFACE_GUID("{1DD3A9FC-FEF9-40F6-9834-1E8AE43A8CAA}")
  // A new parameter of the same name and direction with a copy of the value.
  virtual std::shared_ptr<IZBUserActionScriptParamDef> Clone() const = 0;
  virtual String GetName() const = 0;
  virtual void SetName(const String& value) = 0;
  virtual Variant GetValue() const = 0;
  virtual void SetValue(const Variant& value) = 0;
  virtual TZBEventParamType GetParamType() const = 0;
  virtual void SetParamType(TZBEventParamType value) = 0;
  // The "parameter" element of an event, appended to parent.
  virtual void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) const = 0;
  // The implementing object.
  virtual IInterfacePtr AsObject() = 0;
};
using IZBUserActionScriptParamDefPtr = std::shared_ptr<IZBUserActionScriptParamDef>;

// The parameter list of a script, in order; names are unique (compared ignoring ASCII case).
class IZBUserActionScriptParamsDef : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBUserActionScriptParamsDef)
  TASKELO_INTERFACE_GUID("{224729D1-0D63-4EB6-A3EB-65D5DE414203}")
  // A new list of copies of the parameters, in order.
  virtual std::shared_ptr<IZBUserActionScriptParamsDef> Clone() const = 0;
  virtual int GetCount() const = 0;
  virtual IZBUserActionScriptParamDefPtr GetParam(int index) const = 0;
  virtual IZBUserActionScriptParamDefPtr FindParam(const String& name) const = 0;
  // An existing parameter of that name only takes the new direction; otherwise one is appended.
  virtual IZBUserActionScriptParamDefPtr AddParam(const String& name, TZBEventParamType direction) = 0;
  virtual void RemoveParam(const IZBUserActionScriptParamDefPtr& param) = 0;
  // The first parameter of that name, when there is one.
  virtual void RemoveParamByName(const String& name) = 0;
};
using IZBUserActionScriptParamsDefPtr = std::shared_ptr<IZBUserActionScriptParamsDef>;

// A script of an action (an event's handler or a common script) or of a property page. A
// successful syntax check is remembered until the text changes or is read again.
class IZBUserScriptDef : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBUserScriptDef)
  TASKELO_INTERFACE_GUID("{27B29D09-AD29-4F19-9EA8-48744064116E}")
  // Name, text, a copy of the parameters, script type and validity.
  virtual std::shared_ptr<IZBUserScriptDef> Clone() const = 0;
  virtual String GetName() const = 0;
  virtual void SetName(const String& value) = 0;
  virtual String GetScript() const = 0;
  // Another text than the current one is checked again at the next validation.
  virtual void SetScript(const String& text) = 0;
  // The "script" element, appended to parent.
  virtual void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) const = 0;
  // Raises EConvertError for a "scripttype" that is no integer.
  virtual void ReadFromXML(const TXMLNode& element) = 0;
  // The syntax check in the language, with the header and footer around the text; a failure
  // appends "<name> script error at line <l>, char <c>: <message>".
  virtual void Validate(TStringList& messages, const String& language) = 0;
  virtual IZBUserActionScriptParamsDefPtr GetParams() const = 0;
  virtual TZBScriptType GetScriptType() const = 0;
  virtual void SetScriptType(TZBScriptType value) = 0;
  // The function or procedure header naming the parameters, and the footer, of the language's
  // engine; empty for a standalone script or a language without an engine.
  virtual String GetScriptHeader(const String& language, const String& methodPrefix) const = 0;
  virtual String GetScriptFooter(const String& language) const = 0;
};
using IZBUserScriptDefPtr = std::shared_ptr<IZBUserScriptDef>;

// One property of a custom action, options page or property-set type.
class IZBUserActionPropertyDef : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBUserActionPropertyDef)
  TASKELO_INTERFACE_GUID("{BEA92246-A2FA-42A7-86B8-15D8F89B8D42}")
  virtual String GetPropertyDescription() const = 0;
  virtual void SetPropertyDescription(const String& value) = 0;
  virtual String GetDefaultValue() const = 0;
  virtual void SetDefaultValue(const String& value) = 0;
  virtual String GetName() const = 0;
  virtual void SetName(const String& value) = 0;
  virtual TZBUserActionPropertyType GetPropertyType() const = 0;
  virtual void SetPropertyType(TZBUserActionPropertyType value) = 0;
  virtual TZBUserActionPropertySubType GetSubType() const = 0;
  virtual void SetSubType(TZBUserActionPropertySubType value) = 0;
  virtual TZBStringPropertySubtype GetStringPropertySubtype() const = 0;
  virtual void SetStringPropertySubtype(TZBStringPropertySubtype value) = 0;
  virtual bool GetIsHidden() const = 0;
  virtual void SetIsHidden(bool value) = 0;
  // Read-only at design time.
  virtual bool GetIsReadOnly() const = 0;
  virtual void SetIsReadOnly(bool value) = 0;
  virtual String GetAlias() const = 0;
  virtual void SetAlias(const String& value) = 0;
  virtual String GetCategory() const = 0;
  virtual void SetCategory(const String& value) = 0;
  virtual bool GetRequired() const = 0;
  virtual void SetRequired(bool value) = 0;
  // The value is stored enciphered.
  virtual bool GetEncrypted() const = 0;
  virtual void SetEncrypted(bool value) = 0;
  // The file dialog's filter of a file-path property.
  virtual String GetFileFilter() const = 0;
  virtual void SetFileFilter(const String& value) = 0;
  // The "property" element, appended to parent (a null parent: the document's root).
  virtual void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) const = 0;
  // The "property" element alone as XML text.
  virtual String GetXML() const = 0;
  // Raises "Unknown ZBUserActionPropertyType : <text>" for an unknown "type".
  virtual void ReadFromXML(const TXMLNode& element) = 0;
  // "Property name is blank", "Property names cannot contain spaces".
  virtual void Validate(TStringList& messages) const = 0;
};
using IZBUserActionPropertyDefPtr = std::shared_ptr<IZBUserActionPropertyDef>;

// A package's options page: its properties, the pages that edit them, its title, category and
// where its values live. A package has exactly one.
class IZBUserOptionsDef : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBUserOptionsDef)
  TASKELO_INTERFACE_GUID("{F547345A-A2A4-4FB0-854C-8381553F125F}")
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
  virtual String GetSearchKeyWords() const = 0;
  virtual void SetSearchKeyWords(const String& value) = 0;
  virtual int GetOptionPageCount() const = 0;
  virtual void RemoveOptionPage(const IZBUserPropPageWithScriptDefPtr& page) = 0;
  virtual void DeleteOptionPage(int index) = 0;
  virtual IZBUserPropPageWithScriptDefPtr GetOptionPage(int index) const = 0;
  virtual IZBUserPropPageWithScriptDefPtr FindOptionPage(const String& name) const = 0;
  // A new page with a script language of its own, under a unique name, appended.
  virtual IZBUserPropPageWithScriptDefPtr AddOptionPage(const String& name) = 0;
  virtual void AddOptionPageDef(const IZBUserPropPageWithScriptDefPtr& page) = 0;
  // Appends the "options" element to parent; raises EArgumentException for a null parent.
  virtual void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) const = 0;
  // Reads an "options" element; a null element changes nothing.
  virtual void ReadFromXML(const TXMLNode& element) = 0;
  virtual void Validate(TStringList& messages) = 0;
  virtual void ExchangeProperties(const IZBUserActionPropertyDefPtr& a, const IZBUserActionPropertyDefPtr& b) = 0;
  virtual void ExchangeOptionPages(const IZBUserPropPageWithScriptDefPtr& a,
                                   const IZBUserPropPageWithScriptDefPtr& b) = 0;
  virtual String GetOptionGUID() const = 0;
  virtual String GetOptionTitle() const = 0;
  virtual void SetOptionGUID(const String& value) = 0;
  virtual void SetOptionTitle(const String& value) = 0;
  virtual String GetCategory() const = 0;
  virtual void SetCategory(const String& value) = 0;
  // The section the values are stored under.
  virtual String GetOptionsKeyName() const = 0;
  virtual void SetOptionsKeyName(const String& value) = 0;
  virtual TZBOptionsSaveLocation GetOptionsLocation() const = 0;
  virtual void SetOptionsLocation(TZBOptionsSaveLocation value) = 0;
  virtual String GetIconString() const = 0;
  virtual void SetIconString(const String& value) = 0;
  virtual std::uint32_t GetOptionsFrameHelpTopic() const = 0;
  virtual void SetOptionsFrameHelpTopic(std::uint32_t value) = 0;
  // A new GUID text as the page's identity.
  virtual void NewOptionGUID() = 0;
};
using IZBUserOptionsDefPtr = std::shared_ptr<IZBUserOptionsDef>;

// A property-set type of a package: a named record of typed values that projects create.
class IZBUserPropertySetDef : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBUserPropertySetDef)
  TASKELO_INTERFACE_GUID("{C9628ACF-08FA-4C83-A59F-346D5A8A86A9}")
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
  // The type ID (a GUID text in braces).
  virtual String GetGUID() const = 0;
  virtual void SetGUID(const String& value) = 0;
  virtual void NewGUID() = 0;
  virtual String GetTypeName() const = 0;
  virtual void SetTypeName(const String& value) = 0;
  // The package file that defined the type.
  virtual String GetFileName() const = 0;
  virtual String GetDescription() const = 0;
  virtual void SetDescription(const String& value) = 0;
  // "propertyset." + the lower-cased type name without blanks and full stops: the name the type
  // is registered and stored under.
  virtual String GetRegisteredTypeName() const = 0;
  // The "propertyset" element, appended to parent (a null parent: the document's root).
  virtual void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) const = 0;
  virtual void ReadFromXML(const TXMLNode& element) = 0;
  // The "propertyset" element alone as XML text.
  virtual String GetXML() const = 0;
  virtual void Validate(TStringList& messages) const = 0;
  virtual void ClearProperties() = 0;
};
using IZBUserPropertySetDefPtr = std::shared_ptr<IZBUserPropertySetDef>;

}  // namespace taskelo
