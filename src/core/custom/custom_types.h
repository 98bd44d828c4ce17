// The definition model of action packages: properties, events, scripts, property pages, the
// action definition, the options page, property-set types and the package itself, with their
// ".pkg" XML elements and the ".pkg"/".pkgx" load and save operations. The classes implement the
// interfaces of custom_interfaces.h and core/foundation/services/custom_action_defs.h; readers,
// writers, the custom action services and the actions reach them through those interfaces.
//
// What stays true:
// - Definitions are passive data; they never run package code. Names are looked up ignoring
//   ASCII case; add operations make a name unique by appending 1, 2, ...; validation appends
//   plain-English lines instead of raising.
// - A load that fails leaves no half-registered state anywhere: a package only reads into its
//   own lists, and the services register it only after a successful read.
// - Package files are refused beyond kMaxPackageSize bytes; the XML layer refuses DTDs and
//   entities, so deciphered garbage or a hostile file is a parse error, never an expansion.
// - Definitions are not locked: the runtime reads them from run threads while nobody edits
//   them; a host that edits a loaded package does so while none of its actions runs.
#pragma once

#include "core/base/export.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/custom/custom_interfaces.h"
#include "core/custom/def_list.h"
#include "core/base/date_time.h"
#include "core/base/interface.h"
#include "core/base/string_list.h"
#include "core/base/variant.h"
#include "core/base/weak_reference.h"
#include "core/serialization/serialization_common.h"
#include "platform/xml/xml_dom.h"

namespace taskelo {
TASKELO_API_BEGIN

class TStream;

inline constexpr std::int64_t kMaxPackageSize = 32 * 1024 * 1024;

// The syntax check scripts run through during validation; the scripting layer installs it.
// Without one every script is acceptable. The text is the script as it runs: the wrapper's
// header (headerLines lines) before the author's script (bodyLines lines), then its footer; an
// error is named on the author's own line. Answers true when acceptable; else appends a line.
using TCheckScriptTextFunc = std::function<bool(const String& name, const String& text, const String& language,
                                                int headerLines, int bodyLines, TStringList& messages)>;
void SetCheckScriptTextFunc(TCheckScriptTextFunc func);
// Checks script wrapped between header and footer (each on lines of their own).
bool CheckScriptText(const String& name, const String& header, const String& script, const String& footer,
                     const String& language, TStringList& messages);
// The text around a script of a language (function or procedure header naming its parameters,
// and the footer); the scripting layer installs it. Without one both are empty.
using TScriptWrapFunc = std::function<void(const String& language, const String& name, const String& prefix,
                                           TZBScriptType type, const TStringList& params, String& header,
                                           String& footer)>;
void SetScriptWrapFunc(TScriptWrapFunc func);

class TZBUserActionPropertyDef : public TInterfacedObject, public virtual IZBUserActionPropertyDef {
 public:
  String GetPropertyDescription() const override { return FPropertyDescription; }
  void SetPropertyDescription(const String& value) override { FPropertyDescription = value; }
  String GetDefaultValue() const override { return FDefaultValue; }
  void SetDefaultValue(const String& value) override { FDefaultValue = value; }
  String GetName() const override { return FName; }
  void SetName(const String& value) override { FName = value; }
  TZBUserActionPropertyType GetPropertyType() const override { return FPropertyType; }
  void SetPropertyType(TZBUserActionPropertyType value) override { FPropertyType = value; }
  TZBUserActionPropertySubType GetSubType() const override { return FSubType; }
  void SetSubType(TZBUserActionPropertySubType value) override { FSubType = value; }
  TZBStringPropertySubtype GetStringPropertySubtype() const override { return FStringPropertySubtype; }
  void SetStringPropertySubtype(TZBStringPropertySubtype value) override { FStringPropertySubtype = value; }
  bool GetIsHidden() const override { return FIsHidden; }
  void SetIsHidden(bool value) override { FIsHidden = value; }
  bool GetIsReadOnly() const override { return FIsReadOnly; }
  void SetIsReadOnly(bool value) override { FIsReadOnly = value; }
  String GetAlias() const override { return FAlias; }
  void SetAlias(const String& value) override { FAlias = value; }
  String GetCategory() const override { return FCategory; }
  void SetCategory(const String& value) override { FCategory = value; }
  bool GetRequired() const override { return FRequired; }
  void SetRequired(bool value) override { FRequired = value; }
  bool GetEncrypted() const override { return FEncrypted; }
  void SetEncrypted(bool value) override { FEncrypted = value; }
  String GetFileFilter() const override { return FFileFilter; }
  void SetFileFilter(const String& value) override { FFileFilter = value; }
  void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) const override;
  String GetXML() const override;
  void ReadFromXML(const TXMLNode& element) override;
  void Validate(TStringList& messages) const override;

 private:
  String FDefaultValue, FName;
  TZBUserActionPropertyType FPropertyType = TZBUserActionPropertyType::ptString;
  TZBUserActionPropertySubType FSubType = stNormal;
  TZBStringPropertySubtype FStringPropertySubtype = stDefault;
  bool FRequired = false, FEncrypted = false;
  String FPropertyDescription, FCategory, FAlias;
  bool FIsHidden = false, FIsReadOnly = false;
  String FFileFilter;
};

// A parameter of an event or a script: its name, direction and a value carried at run time.
class TZBUserActionScriptParamDef : public TInterfacedObject, public virtual IZBUserActionScriptParamDef {
 public:
  explicit TZBUserActionScriptParamDef(String name = {}, TZBEventParamType type = ptIn)
      : FName(std::move(name)), FParamType(type) {}
  IZBUserActionScriptParamDefPtr Clone() const override;
  String GetName() const override { return FName; }
  void SetName(const String& value) override { FName = value; }
  Variant GetValue() const override { return FValue; }
  void SetValue(const Variant& value) override { FValue = value; }
  TZBEventParamType GetParamType() const override { return FParamType; }
  void SetParamType(TZBEventParamType value) override { FParamType = value; }
  void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) const override;
  IInterfacePtr AsObject() override { return SharedThis<IInterface>(); }

 private:
  String FName;
  TZBEventParamType FParamType;
  Variant FValue;
};

class TZBUserActionScriptParamsDef : public TInterfacedObject, public virtual IZBUserActionScriptParamsDef {
 public:
  IZBUserActionScriptParamsDefPtr Clone() const override;
  int GetCount() const override { return FParams.Count(); }
  IZBUserActionScriptParamDefPtr GetParam(int index) const override { return FParams.Get(index); }
  IZBUserActionScriptParamDefPtr FindParam(const String& name) const override { return FParams.Find(name); }
  IZBUserActionScriptParamDefPtr AddParam(const String& name, TZBEventParamType direction) override;
  void RemoveParam(const IZBUserActionScriptParamDefPtr& param) override { FParams.Remove(param); }
  void RemoveParamByName(const String& name) override { FParams.Remove(FParams.Find(name)); }

 private:
  TDefList<IZBUserActionScriptParamDef> FParams;
};

class TZBUserScriptDef : public TInterfacedObject, public virtual IZBUserScriptDef {
 public:
  TZBUserScriptDef() = default;
  explicit TZBUserScriptDef(String name) : FName(std::move(name)) {}
  IZBUserScriptDefPtr Clone() const override;
  String GetName() const override { return FName; }
  void SetName(const String& value) override { FName = value; }
  String GetScript() const override { return FScript; }
  void SetScript(const String& text) override;
  void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) const override;
  void ReadFromXML(const TXMLNode& element) override;
  void Validate(TStringList& messages, const String& language) override;
  IZBUserActionScriptParamsDefPtr GetParams() const override { return FParams; }
  TZBScriptType GetScriptType() const override { return FScriptType; }
  void SetScriptType(TZBScriptType value) override { FScriptType = value; }
  String GetScriptHeader(const String& language, const String& methodPrefix) const override;
  String GetScriptFooter(const String& language) const override;
  // Whether the text is the default the definition was made with (no package or author gave
  // this script); SetScript clears it.
  bool GetIsDefault() const { return FIsDefault; }
  void MarkDefault() { FIsDefault = true; }

 private:
  String FScript, FName;
  IZBUserActionScriptParamsDefPtr FParams = std::make_shared<TZBUserActionScriptParamsDef>();
  TZBScriptType FScriptType = TZBScriptType::stFunction;
  bool FScriptIsValid = false;
  bool FIsDefault = false;
};
using TZBUserScriptDefPtr = std::shared_ptr<TZBUserScriptDef>;

class TZBUserActionEventDef : public TInterfacedObject, public virtual IZBUserActionEventDef {
 public:
  String GetName() const override { return FName; }
  void SetName(const String& value) override { FName = value; }
  String GetEventDescription() const override { return FEventDescription; }
  void SetEventDescription(const String& value) override { FEventDescription = value; }
  int GetParameterCount() const override { return FParameters.Count(); }
  IZBUserActionScriptParamDefPtr GetParameter(int index) const override { return FParameters.Get(index); }
  IZBUserActionScriptParamDefPtr FindParameter(const String& name) const override { return FParameters.Find(name); }
  IZBUserActionScriptParamDefPtr AddParameter(const String& name, TZBEventParamType direction) override;
  IZBUserActionScriptParamDefPtr InsertParameter(const IZBUserActionScriptParamDefPtr& before, const String& name,
                                                 TZBEventParamType direction) override;
  void MoveParameter(const IZBUserActionScriptParamDefPtr& parameter, int index) override;
  void DeleteParameter(int index) override { FParameters.Delete(index); }
  void RemoveParameter(const IZBUserActionScriptParamDefPtr& parameter) override { FParameters.Remove(parameter); }
  int IndexOfParameter(const IZBUserActionScriptParamDefPtr& parameter) const override {
    return FParameters.IndexOf(parameter);
  }
  void ClearParameters() override { FParameters.Clear(); }
  void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) const override;
  String GetXML() const override;
  void ReadFromXML(const TXMLNode& element) override;
  void Validate(TStringList& messages) const override;

 private:
  IZBUserActionScriptParamDefPtr NewParameter(const String& name, TZBEventParamType direction) const;

  TDefList<IZBUserActionScriptParamDef> FParameters;
  String FName, FEventDescription;
};

class TZBUserActionControlEventDef : public TInterfacedObject, public virtual IZBUserActionControlEventDef {
 public:
  String GetControlName() const override { return FControlName; }
  String GetName() const override { return FName; }
  void SetControlName(const String& value) override { FControlName = value; }
  void SetName(const String& value) override { FName = value; }
  TStringList& GetParameters() override { return FParameters; }
  String GetScript() const override { return FScript; }
  void SetScript(const String& value) override;
  String GetScriptHeader(const String& language, const String& methodPrefix) const override;
  String GetScriptFooter(const String& language) const override;
  void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) const override;
  void ReadFromXML(const TXMLNode& element) override;
  void Validate(TStringList& msgs, const String& scriptLanguage) override;

 private:
  String FName, FControlName;
  TStringList FParameters;
  String FScript;
  bool FScriptIsValid = false;
};

// An action's own property page. The controls are kept as opaque XML text.
class TZBUserActionPropertyPageDef : public TInterfacedObject, public virtual IZBUserActionPropertyPageDef {
 public:
  // Page scripts with the parameters Action, Page and Properties.
  TZBUserActionPropertyPageDef();

  String GetName() const override { return FName; }
  void SetName(const String& value) override { FName = value; }
  void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) const override;
  String GetXML() const override;
  void ReadFromXML(const TXMLNode& element) override;
  std::shared_ptr<TXMLDocument> GetXMLDocument() const override;
  void Validate(TStringList& messages, const String& language) override;
  IZBUserActionControlEventDefPtr AddControlEvent(const String& controlName, const String& eventName,
                                                  const String& parameters) override;
  IZBUserScriptDefPtr GetReadDataScript() const override { return FReadDataScript; }
  IZBUserScriptDefPtr GetWriteDataScript() const override { return FWriteDataScript; }
  IZBUserScriptDefPtr GetValidateScript() const override { return FValidateScript; }
  int GetControlEventCount() const override { return FControlEvents.Count(); }
  void RemoveControlEvent(const IZBUserActionControlEventDefPtr& event) override { FControlEvents.Remove(event); }
  void DeleteControlEvent(int index) override { FControlEvents.Delete(index); }
  IZBUserActionControlEventDefPtr GetControlEvent(int index) const override { return FControlEvents.Get(index); }
  IZBUserActionControlEventDefPtr FindControlEvent(const String& eventName) const override {
    return FControlEvents.Find(eventName);
  }
  void RenameControls(const TStringList& renames) override;
  bool IsProxy() const override { return false; }
  TXMLNode GetControlsNode(const std::shared_ptr<TXMLDocument>& doc) const override;
  void SetControlsXMLSource(const String& text) override;

 protected:
  // Page scripts with these parameters, in order.
  explicit TZBUserActionPropertyPageDef(std::initializer_list<const char16_t*> scriptParams);
  // The page element's attributes beyond its name; an own page has none.
  virtual void WriteAttributes(TXMLNode& element) const;

 private:
  String FName;
  TDefList<IZBUserActionControlEventDef> FControlEvents;
  TZBUserScriptDefPtr FReadDataScript, FWriteDataScript, FValidateScript;
  String FControlsXMLSource = u"<controls/>";
};

// A page with a script language of its own: the package's shared pages and the option pages.
class TZBUserActionPropertyPageWithScriptDef : public TZBUserActionPropertyPageDef,
                                               public virtual IZBUserPropPageWithScriptDef {
 public:
  // Page scripts with the parameters Page and Properties; the language is JavaScript.
  TZBUserActionPropertyPageWithScriptDef();
  String GetScriptLanguage() const override { return FScriptLanguage; }
  void SetScriptLanguage(const String& value) override { FScriptLanguage = value; }
  void ValidatePage(TStringList& messages) override { Validate(messages, FScriptLanguage); }
  void ReadFromXML(const TXMLNode& element) override;
  // Validates with the page's own language whatever language is given.
  void Validate(TStringList& messages, const String& language) override;

 protected:
  explicit TZBUserActionPropertyPageWithScriptDef(std::initializer_list<const char16_t*> scriptParams);
  void WriteAttributes(TXMLNode& element) const override;

 private:
  String FScriptLanguage = u"JavaScript";
};

// A shared page read from a package: page scripts with the parameters Page, Properties, Action.
class TZBUserSharedPropertyPage : public TZBUserActionPropertyPageWithScriptDef,
                                  public virtual IZBUserSharedPropertyPage {
 public:
  TZBUserSharedPropertyPage();
};

// A named placeholder for a shared page of the package, replaced by it when the action's proxies
// are resolved. It has no controls, scripts or control events: getters of them answer null and
// changes do nothing; its script language is "VBScript".
class TZBUserActionPropertyPageProxyDef : public TInterfacedObject,
                                          public virtual IZBUserActionPropertyPageProxyDef,
                                          public virtual IZBUserPropPageWithScriptDef {
 public:
  String GetName() const override { return FName; }
  void SetName(const String& value) override { FName = value; }
  void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) const override;
  String GetXML() const override;
  void ReadFromXML(const TXMLNode& element) override;
  std::shared_ptr<TXMLDocument> GetXMLDocument() const override { return nullptr; }
  void Validate(TStringList&, const String&) override {}
  IZBUserActionControlEventDefPtr AddControlEvent(const String&, const String&, const String&) override {
    return nullptr;
  }
  IZBUserScriptDefPtr GetReadDataScript() const override { return nullptr; }
  IZBUserScriptDefPtr GetWriteDataScript() const override { return nullptr; }
  IZBUserScriptDefPtr GetValidateScript() const override { return nullptr; }
  int GetControlEventCount() const override { return 0; }
  void RemoveControlEvent(const IZBUserActionControlEventDefPtr&) override {}
  void DeleteControlEvent(int) override {}
  IZBUserActionControlEventDefPtr GetControlEvent(int) const override { return nullptr; }
  IZBUserActionControlEventDefPtr FindControlEvent(const String&) const override { return nullptr; }
  void RenameControls(const TStringList&) override {}
  bool IsProxy() const override { return true; }
  TXMLNode GetControlsNode(const std::shared_ptr<TXMLDocument>&) const override { return TXMLNode(); }
  void SetControlsXMLSource(const String&) override {}
  String GetScriptLanguage() const override { return u"VBScript"; }
  void SetScriptLanguage(const String&) override {}
  void ValidatePage(TStringList&) override {}

 private:
  String FName;
};

using TZBPropertyList = TDefList<IZBUserActionPropertyDef>;
// A new property under a unique name (Path, Path1, Path2 ...), appended.
IZBUserActionPropertyDefPtr AddPropertyTo(TZBPropertyList& list, const String& name, TZBUserActionPropertyType type,
                                          bool required);
// A new property before the given one; raises "Property : <name> - already exists!".
IZBUserActionPropertyDefPtr InsertPropertyInto(TZBPropertyList& list, const IZBUserActionPropertyDefPtr& before,
                                               const String& name, TZBUserActionPropertyType type, bool required);

// The property list operations of actions, options pages and property-set types.
template <class TInterface>
class TZBPropertyListOwner : public virtual TInterface {
 public:
  int GetPropertyCount() const override { return FProperties.Count(); }
  void RemoveProperty(const IZBUserActionPropertyDefPtr& property) override { FProperties.Remove(property); }
  void DeleteProperty(int index) override { FProperties.Delete(index); }
  IZBUserActionPropertyDefPtr GetProperty(int index) const override { return FProperties.Get(index); }
  IZBUserActionPropertyDefPtr FindProperty(const String& name) const override { return FProperties.Find(name); }
  IZBUserActionPropertyDefPtr AddProperty(const String& name, TZBUserActionPropertyType type,
                                          bool required) override {
    return AddPropertyTo(FProperties, name, type, required);
  }
  void AddPropertyDef(const IZBUserActionPropertyDefPtr& property) override { FProperties.Add(property); }
  IZBUserActionPropertyDefPtr InsertProperty(const IZBUserActionPropertyDefPtr& before, const String& name,
                                             TZBUserActionPropertyType type, bool required) override {
    return InsertPropertyInto(FProperties, before, name, type, required);
  }
  int IndexOfProperty(const IZBUserActionPropertyDefPtr& property) const override {
    return FProperties.IndexOf(property);
  }

 protected:
  TZBPropertyList FProperties;
};

class TZBUserActionDef : public TInterfacedObject,
                         public TZBPropertyListOwner<IZBUserActionDef>,
                         public virtual ISerializeAs {
 public:
  // A script-less .NET standard action whose one script is the common script.
  explicit TZBUserActionDef(String fileName = {});

  String GetFileName() const override { return FFileName; }
  String GetActionName() const override { return FActionName; }
  void SetActionName(const String& value) override { FActionName = value; }
  String GetProgID() const override { return FProgID; }
  void SetProgID(const String& value) override { FProgID = value; }
  String GetAssembly() const override { return FAssembly; }
  void SetAssembly(const String& value) override { FAssembly = value; }
  String GetCategory() const override { return FCategory; }
  void SetCategory(const String& value) override { FCategory = value; }
  String GetSerializeAs() const override { return FSerializeAs; }
  void SetSerializeAs(const String& value) override { FSerializeAs = value; }
  std::uint32_t GetCodePage() const override { return FCodePage; }
  void SetCodePage(std::uint32_t value) override { FCodePage = value; }
  String GetIconString() const override { return FIconString; }
  void SetIconString(const String& value) override { FIconString = value; }
  String GetQuickHelpFilename() const override { return FQuickHelpFilename; }
  void SetQuickHelpFilename(const String& value) override { FQuickHelpFilename = value; }
  int GetHelpTopicID() const override { return FHelpTopicID; }
  void SetHelpTopicID(int value) override { FHelpTopicID = value; }
  String GetSearchKeyWords() const override { return FSearchKeyWords; }
  void SetSearchKeyWords(const String& value) override { FSearchKeyWords = value; }
  String GetActionDescription() const override { return FActionDescription; }
  void SetActionDescription(const String& value) override { FActionDescription = value; }
  String GetActionID() const override { return FActionID; }
  void SetActionID(const String& value) override { FActionID = value; }
  TZBUserActionImplType GetActionImplType() const override { return FActionImplType; }
  void SetActionImplType(TZBUserActionImplType value) override;
  TZBUserActionBaseType GetBaseType() const override { return FBaseType; }
  void SetBaseType(TZBUserActionBaseType value) override;
  int GetActionVersion() const override { return FActionVersion; }
  void SetActionVersion(int value) override { FActionVersion = value; }

  String GetDescriptionFormat() const override { return FDescriptionFormat; }
  void SetDescriptionFormat(const String& value) override { FDescriptionFormat = value; }
  String FormatDescription() const override;

  int GetEventCount() const override { return FEvents.Count(); }
  void RemoveEvent(const IZBUserActionEventDefPtr& event) override { FEvents.Remove(event); }
  void DeleteEvent(int index) override { FEvents.Delete(index); }
  IZBUserActionEventDefPtr GetEvent(int index) const override { return FEvents.Get(index); }
  IZBUserActionEventDefPtr FindEvent(const String& name) const override { return FEvents.Find(name); }
  IZBUserActionEventDefPtr AddEvent(const String& name) override;
  void AddEventDef(const IZBUserActionEventDefPtr& event) override { FEvents.Add(event); }
  IZBUserActionEventDefPtr InsertEvent(const IZBUserActionEventDefPtr& before, const String& name) override;
  int IndexOfEvent(const IZBUserActionEventDefPtr& event) const override { return FEvents.IndexOf(event); }

  int GetPropertyPageCount() const override { return FPropertyPages.Count(); }
  void RemovePropertyPage(const IZBUserActionPropertyPageDefPtr& page) override { FPropertyPages.Remove(page); }
  void DeletePropertyPage(int index) override { FPropertyPages.Delete(index); }
  IZBUserActionPropertyPageDefPtr GetPropertyPage(int index) const override { return FPropertyPages.Get(index); }
  IZBUserActionPropertyPageDefPtr FindPropertyPage(const String& name) const override {
    return FPropertyPages.Find(name);
  }
  String GetPropertyPageFactory() const override { return FPropertyPageFactory; }
  void SetPropertyPageFactory(const String& value) override { FPropertyPageFactory = value; }
  IZBUserActionPropertyPageDefPtr AddPropertyPage(const String& name) override;
  IZBUserPropPageWithScriptDefPtr AddSharedPageProxy(const String& name) override;
  void ResolveSharedPageProxies(const IZBUserActionPackageDef& package) override;
  void AddPropertyPageDef(const IZBUserActionPropertyPageDefPtr& page) override { FPropertyPages.Add(page); }

  void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) override;
  void ReadFromXML(const TXMLNode& element) override;
  String GetXML() override;
  void Validate(TStringList& messages) override;

  IZBUserScriptDefPtr GetScript(int index) const override { return FScripts.Get(index); }
  IZBUserScriptDefPtr FindScript(const String& name, bool copy = false) const override;
  int GetScriptCount() const override { return FScripts.Count(); }
  String GetCommonScript() const override;
  void CreateDefaultScripts() override;
  String GetAuthor() const override { return FAuthor; }
  String GetCopyright() const override { return FCopyright; }
  void SetAuthor(const String& value) override { FAuthor = value; }
  void SetCopyright(const String& value) override { FCopyright = value; }
  String GetScriptLanguage() const override { return FScriptLanguage; }
  void SetScriptLanguage(const String& value) override { FScriptLanguage = value; }
  String GetUIScriptLanguage() const override;
  void SetUIScriptLanguage(const String& value) override;
  void SetAutoIncVer(bool value) override { FAutoIncVer = value; }
  bool GetAutoIncVer() const override { return FAutoIncVer; }
  void NewActionID() override;
  void ExchangeProperties(const IZBUserActionPropertyDefPtr& a, const IZBUserActionPropertyDefPtr& b) override {
    FProperties.Exchange(a, b);
  }
  void ExchangeEvents(const IZBUserActionEventDefPtr& a, const IZBUserActionEventDefPtr& b) override {
    FEvents.Exchange(a, b);
  }
  void ExchangePropertyPages(const IZBUserActionPropertyPageDefPtr& a,
                             const IZBUserActionPropertyPageDefPtr& b) override {
    FPropertyPages.Exchange(a, b);
  }
  bool GetEnabled() const override { return FEnabled; }
  void SetEnabled(bool value) override { FEnabled = value; }

  // Appends one default script: its text from the default script provider, its parameters.
  void AddDefaultScript(const String& name, TZBScriptType type);
  // Adds the parameters the runtime passes to a script of that name for the base kind.
  void SetUpScriptParams(TZBUserScriptDef& script) const;

 private:
  String FSerializeAs;
  std::uint32_t FCodePage = 1;
  TDefList<IZBUserActionEventDef> FEvents;
  TDefList<IZBUserActionPropertyPageDef> FPropertyPages;
  TDefList<TZBUserScriptDef> FScripts;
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

class TZBUserOptionsDef : public TInterfacedObject, public TZBPropertyListOwner<IZBUserOptionsDef> {
 public:
  // With a new GUID and the title "Options Title".
  TZBUserOptionsDef();
  String GetSearchKeyWords() const override { return FSearchKeyWords; }
  void SetSearchKeyWords(const String& value) override { FSearchKeyWords = value; }
  int GetOptionPageCount() const override { return FOptionPages.Count(); }
  void RemoveOptionPage(const IZBUserPropPageWithScriptDefPtr& page) override { FOptionPages.Remove(page); }
  void DeleteOptionPage(int index) override { FOptionPages.Delete(index); }
  IZBUserPropPageWithScriptDefPtr GetOptionPage(int index) const override { return FOptionPages.Get(index); }
  IZBUserPropPageWithScriptDefPtr FindOptionPage(const String& name) const override {
    return FOptionPages.Find(name);
  }
  IZBUserPropPageWithScriptDefPtr AddOptionPage(const String& name) override;
  void AddOptionPageDef(const IZBUserPropPageWithScriptDefPtr& page) override { FOptionPages.Add(page); }
  void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) const override;
  void ReadFromXML(const TXMLNode& element) override;
  void Validate(TStringList& messages) override;
  void ExchangeProperties(const IZBUserActionPropertyDefPtr& a, const IZBUserActionPropertyDefPtr& b) override {
    FProperties.Exchange(a, b);
  }
  void ExchangeOptionPages(const IZBUserPropPageWithScriptDefPtr& a,
                           const IZBUserPropPageWithScriptDefPtr& b) override {
    FOptionPages.Exchange(a, b);
  }
  String GetOptionGUID() const override { return FOptionGUID; }
  String GetOptionTitle() const override { return FOptionTitle; }
  void SetOptionGUID(const String& value) override { FOptionGUID = value; }
  void SetOptionTitle(const String& value) override { FOptionTitle = value; }
  String GetCategory() const override { return FCategory; }
  void SetCategory(const String& value) override { FCategory = value; }
  String GetOptionsKeyName() const override { return FOptionsKeyName; }
  void SetOptionsKeyName(const String& value) override { FOptionsKeyName = value; }
  TZBOptionsSaveLocation GetOptionsLocation() const override { return FOptionsLocation; }
  void SetOptionsLocation(TZBOptionsSaveLocation value) override { FOptionsLocation = value; }
  String GetIconString() const override { return FIconString; }
  void SetIconString(const String& value) override { FIconString = value; }
  std::uint32_t GetOptionsFrameHelpTopic() const override { return FOptionsFrameHelpTopic; }
  void SetOptionsFrameHelpTopic(std::uint32_t value) override { FOptionsFrameHelpTopic = value; }
  void NewOptionGUID() override;

 private:
  TDefList<IZBUserPropPageWithScriptDef> FOptionPages;
  String FOptionGUID, FOptionTitle = u"Options Title", FCategory, FIconString, FOptionsKeyName;
  TZBOptionsSaveLocation FOptionsLocation = olMachine;
  std::uint32_t FOptionsFrameHelpTopic = 0;
  String FSearchKeyWords;
};

class TZBUserPropertySetDef : public TInterfacedObject, public TZBPropertyListOwner<IZBUserPropertySetDef> {
 public:
  // With a new GUID and the type name "New Property Set - Rename Me!".
  explicit TZBUserPropertySetDef(String fileName = {});
  String GetGUID() const override { return FGUID; }
  void SetGUID(const String& value) override { FGUID = value; }
  void NewGUID() override;
  String GetTypeName() const override { return FTypeName; }
  void SetTypeName(const String& value) override { FTypeName = value; }
  String GetFileName() const override { return FFileName; }
  String GetDescription() const override { return FDescription; }
  void SetDescription(const String& value) override { FDescription = value; }
  String GetRegisteredTypeName() const override;
  void WriteToXML(const std::shared_ptr<TXMLDocument>& doc, TXMLNode parent) const override;
  void ReadFromXML(const TXMLNode& element) override;
  String GetXML() const override;
  void Validate(TStringList& messages) const override;
  void ClearProperties() override { FProperties.Clear(); }

 private:
  String FGUID, FTypeName = u"New Property Set - Rename Me!", FDescription, FFileName;
};

class TZBUserActionPackageDef : public TInterfacedObject, public virtual IZBUserActionPackageDef {
 public:
  // Empty, with a new options page.
  TZBUserActionPackageDef();

  int GetActionCount() const override { return FActions.Count(); }
  IZBUserActionDefPtr GetAction(int index) const override { return FActions.At(index); }
  IZBUserActionDefPtr FindAction(const String& name) const override { return FActions.Find(name); }
  IZBUserActionDefPtr FindActionByID(const String& typeID) const override;
  IZBUserActionDefPtr AddAction(const String& name) override;
  void RemoveAction(const IZBUserActionDefPtr& action) override { FActions.DeleteAt(FActions.IndexOf(action)); }
  void DeleteAction(int index) override { FActions.DeleteAt(index); }
  int GetPropertySetCount() const override { return FPropertySets.Count(); }
  IZBUserPropertySetDefPtr GetPropertySet(int index) const override { return FPropertySets.At(index); }
  IZBUserPropertySetDefPtr FindPropertySet(const String& typeName) const override {
    return FPropertySets.Find(typeName);
  }
  IZBUserPropertySetDefPtr FindPropertySetByID(const String& typeID) const override;
  IZBUserPropertySetDefPtr AddPropertySet(const String& name) override;
  void RemovePropertySet(const IZBUserPropertySetDefPtr& set) override {
    FPropertySets.DeleteAt(FPropertySets.IndexOf(set));
  }
  void DeletePropertySet(int index) override { FPropertySets.DeleteAt(index); }
  int GetPropertyPageCount() const override { return FPropertyPages.Count(); }
  void RemovePropertyPage(const IZBUserPropPageWithScriptDefPtr& page) override;
  void DeletePropertyPage(int index) override { FPropertyPages.Delete(index); }
  IZBUserPropPageWithScriptDefPtr GetPropertyPage(int index) const override { return FPropertyPages.Get(index); }
  IZBUserPropPageWithScriptDefPtr FindPropertyPage(const String& name) const override {
    return FPropertyPages.Find(name);
  }
  IZBUserPropPageWithScriptDefPtr AddPropertyPage(const String& name) override;
  void AddPropertyPageDef(const IZBUserPropPageWithScriptDefPtr& page) override { FPropertyPages.Add(page); }
  IZBUserOptionsDefPtr GetOptions() const override { return FOptions; }
  int GetPackageVersion() const override { return FPackageVersion; }
  void SetPackageVersion(int value) override { FPackageVersion = value; }
  String GetDescription() const override { return FDescription; }
  String GetName() const override { return FName; }
  void SetDescription(const String& value) override { FDescription = value; }
  void SetName(const String& value) override { FName = value; }
  String GetFileName() const override { return FFileName; }
  void SetFileName(const String& value) override { FFileName = value; }
  bool GetModified() const override { return FModified; }
  void SetModified(bool value) override { FModified = value; }
  void Validate(TStringList& messages) override;
  bool IsValid() override;
  String GetAuthor() const override { return FAuthor; }
  String GetCopyright() const override { return FCopyright; }
  void SetAuthor(const String& value) override { FAuthor = value; }
  void SetCopyright(const String& value) override { FCopyright = value; }
  void ExchangeActions(const IZBUserActionDefPtr& a, const IZBUserActionDefPtr& b) override {
    FActions.Exchange(a, b);
  }
  String GetCommonScript(const String& language) const override;
  void SetCommonScript(const String& language, const String& text) override;
  TDateTime GetLastLoaded() const override { return FLastLoaded; }
  void SaveToFile(const String& fileName, bool newIDs) override;
  bool SaveToStream(TStream& stream, const String& password) override;
  bool LoadFromXMLFile(const String& fileName, String& error, bool includeDisabled, bool checkVersion) override;
  bool LoadFromFile(const String& fileName, String& error) override;
  bool LoadFromStream(TStream& stream, const String& password, String& error) override;
  bool LoadFromNamedStream(const String& fileName, TStream& stream, const String& password,
                           String& error) override;
  bool GetIsEncrypted() const override;
  int GetCommonScriptCount() const override { return static_cast<int>(FCommonScripts.size()); }
  String GetAssociatedBPL() const override { return FAssociatedBPL; }
  void SetAssociatedBPL(const String& value) override { FAssociatedBPL = value; }

  // The package's document (the root element and what it holds), and reading one.
  std::shared_ptr<TXMLDocument> WriteDocument(bool newIDs);
  bool ReadDocument(const std::shared_ptr<TXMLDocument>& doc, String& error, bool includeDisabled, bool checkVersion);
  // The file's last-write time when it was read (0 for streams): a reload compares it, so an
  // edit within the clock's resolution of the load is not missed.
  TDateTime GetFileDateTime() const { return FFileDateTime; }
  // The size of what was read (-1 for streams): a rewrite within the file system's timestamp
  // granularity keeps the time but rarely the size.
  std::int64_t GetFileSize() const { return FFileSize; }

 private:
  bool ParseBytes(const std::string& bytes, std::shared_ptr<TXMLDocument>& doc, String& error);
  bool ReadFileDocument(const String& fileName, bool decipher, String& error, bool includeDisabled,
                        bool checkVersion);

  std::vector<std::pair<String, String>> FCommonScripts;  // lower-cased language, text
  struct TActionName {
    String operator()(const IZBUserActionDef& action) const { return action.GetActionName(); }
  };
  struct TTypeName {
    String operator()(const IZBUserPropertySetDef& set) const { return set.GetTypeName(); }
  };
  TDefList<IZBUserActionDef, TActionName> FActions;
  TDefList<IZBUserPropPageWithScriptDef> FPropertyPages;
  TDefList<IZBUserPropertySetDef, TTypeName> FPropertySets;
  IZBUserOptionsDefPtr FOptions;
  String FName, FDescription, FFileName;
  bool FModified = false;
  String FAuthor, FCopyright;
  TDateTime FLastLoaded = 0;
  TDateTime FFileDateTime = 0;
  std::int64_t FFileSize = -1;
  String FAssociatedBPL;
  int FPackageVersion = 80;
};
using TZBUserActionPackageDefPtr = std::shared_ptr<TZBUserActionPackageDef>;

// For hosts that author packages: a new, empty package from the service registry with that name.
class TCustomActionPackageDef {
 public:
  static IZBUserActionPackageDefPtr NewActionPackageDef(const String& name);
};

// Writes the package enciphered as ".pkgx": into a temporary file beside the target, renamed
// over it only when complete. Raises "Cannot overwrite read only file!" for a read-only target.
// password: stored in the package (empty: none); flag: kept for the callers that pass it, changes
// nothing.
void ExportActionPackage(IZBUserActionPackageDef& package, const String& password, const String& fileName, bool flag);

// Enciphers or deciphers package bytes with the fixed package password.
std::string EncipherPackageBytes(const std::string& plain);
std::string DecipherPackageBytes(const std::string& cipher);

// Registers the definition classes, the environment block and the action message with the
// service registry (once).
void RegisterCustomActionDefTypes();

TASKELO_API_END
}  // namespace taskelo
