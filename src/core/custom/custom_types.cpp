#include "core/custom/custom_types.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "core/actions/action_script.h"
#include "core/foundation/services/ioc.h"
#include "core/base/secrets/crypto.h"
#include "core/base/io/files.h"
#include "core/base/io/path.h"
#include "core/base/io/streams.h"
#include "core/base/text/string_utils.h"
#include "core/foundation/xml/xml_utils.h"

namespace taskelo {

namespace {

using TDoc = std::shared_ptr<TXMLDocument>;

std::mutex gCheckLock;
TCheckScriptTextFunc& CheckFunc() {
  static TCheckScriptTextFunc f;
  return f;
}

String Esc(const String& s) { return EscapeForXML(s, true, false); }
String Unesc(const String& s) { return UnEscapeForXML(s); }

// The text of a child element whose first child is a CDATA section; empty otherwise.
bool ReadCData(const TXMLNode& element, StringView name, String& out, bool escaped = true) {
  TXMLNode child = element.FirstChildElement(name);
  if (!child) return false;
  TXMLNode first = child.FirstChild();
  if (!first || first.NodeType() != ntCData) return false;
  out = escaped ? Unesc(first.NodeValue()) : first.NodeValue();
  return true;
}
String CDataText(const TXMLNode& element, StringView name, bool escaped = true) {
  String s;
  ReadCData(element, name, s, escaped);
  return s;
}

void WriteCData(const TDoc& doc, TXMLNode parent, StringView name, const String& text, bool escaped = true) {
  if (text.empty()) return;
  TXMLNode child = parent.AppendChild(doc->CreateElement(name));
  child.AppendChild(doc->CreateCDATASection(escaped ? Esc(text) : text));
}

TXMLNode AppendTo(const TDoc& doc, TXMLNode parent, TXMLNode element) {
  if (parent) return parent.AppendChild(element);
  return doc->AsNode().AppendChild(element);
}

int StrictInt(const String& text) {
  int n = 0;
  if (!TryStrToInt(text, n)) throw EConvertError(u"'" + text + u"' is not a valid integer value");
  return n;
}

// Definitions keep their children in lists keyed by a name field (ASCII case ignored). A new
// child whose name is taken gets the first free name with 1, 2, ... appended.
template <class T>
std::shared_ptr<T> FindByName(const std::vector<std::shared_ptr<T>>& list, const String& name, String T::*field) {
  for (const auto& item : list)
    if (SameText((*item).*field, name)) return item;
  return nullptr;
}
template <class T>
std::shared_ptr<T> AddUnique(std::vector<std::shared_ptr<T>>& list, std::shared_ptr<T> item, const String& name,
                             String T::*field) {
  String unique = name;
  for (int i = 1; FindByName(list, unique, field); ++i) unique = name + IntToStr(i);
  (*item).*field = unique;
  list.push_back(item);
  return item;
}

TScriptWrapFunc& WrapFunc() {
  static TScriptWrapFunc f;
  return f;
}

void WrapScript(const String& language, const String& name, const String& prefix, TZBScriptType type,
                const TStringList& params, String& header, String& footer) {
  header.clear();
  footer.clear();
  if (type == TZBScriptType::stStandalone) return;
  TScriptWrapFunc f;
  {
    std::lock_guard<std::mutex> g(gCheckLock);
    f = WrapFunc();
  }
  if (f) f(language, name, prefix, type, params, header, footer);
}

String CommentToken(const String& language) {
  if (SameText(language, u"JavaScript") || SameText(language, u"JScript")) return u"//";
  if (SameText(language, u"VBScript")) return u"'";
  return u"#";
}

}  // namespace

void SetCheckScriptTextFunc(TCheckScriptTextFunc func) {
  std::lock_guard<std::mutex> g(gCheckLock);
  CheckFunc() = std::move(func);
}

void SetScriptWrapFunc(TScriptWrapFunc func) {
  std::lock_guard<std::mutex> g(gCheckLock);
  WrapFunc() = std::move(func);
}

bool CheckScriptText(const String& name, const String& text, const String& language, TStringList& messages) {
  if (text.empty()) return true;
  TCheckScriptTextFunc f;
  {
    std::lock_guard<std::mutex> g(gCheckLock);
    f = CheckFunc();
  }
  if (!f) return true;
  return f(name, text, language, messages);
}

// ---- property ----

void TZBUserActionPropertyDef::WriteToXML(const TDoc& doc, TXMLNode parent) const {
  TXMLNode e = doc->CreateElement(u"property");
  e.SetAttribute(u"name", Esc(FName));
  e.SetAttribute(u"type", ZBUserPropertyTypeNames[static_cast<int>(FPropertyType)]);
  if (FRequired) e.SetAttribute(u"required", u"true");
  if (FEncrypted) e.SetAttribute(u"encrypted", u"true");
  bool isString = FPropertyType == TZBUserActionPropertyType::ptString;
  if (isString && FStringPropertySubtype != stDefault)
    e.SetAttribute(u"stringsubtype", IntToStr(static_cast<int>(FStringPropertySubtype)));
  if (FIsHidden) e.SetAttribute(u"ishidden", u"true");
  if (FIsReadOnly) e.SetAttribute(u"isdesigntimereadonly", u"true");
  e = AppendTo(doc, parent, e);
  if (isString && FStringPropertySubtype == stFilePath) WriteCData(doc, e, u"filefilter", FFileFilter);
  WriteCData(doc, e, u"description", FPropertyDescription);
  WriteCData(doc, e, u"defaultvalue", FDefaultValue);
  WriteCData(doc, e, u"category", FCategory);
  WriteCData(doc, e, u"alias", FAlias);
}

void TZBUserActionPropertyDef::ReadFromXML(const TXMLNode& e) {
  FName = Unesc(e.GetAttribute(u"name"));
  if (e.HasAttribute(u"type")) FPropertyType = ZBUserPropertyStringToType(e.GetAttribute(u"type"));
  FRequired = PackageTextToBool(e.GetAttribute(u"required"), false);
  FEncrypted = PackageTextToBool(e.GetAttribute(u"encrypted"), false);
  if (FPropertyType == TZBUserActionPropertyType::ptString) {
    int st = StrToIntDef(e.GetAttribute(u"stringsubtype"), 0);
    FStringPropertySubtype = (st >= 0 && st <= 3) ? static_cast<TZBStringPropertySubtype>(st) : stDefault;
  }
  FIsHidden = PackageTextToBool(e.GetAttribute(u"ishidden"), false);
  FIsReadOnly = PackageTextToBool(e.GetAttribute(u"isdesigntimereadonly"), false);
  if (FStringPropertySubtype == stFilePath) FFileFilter = CDataText(e, u"filefilter");
  FPropertyDescription = CDataText(e, u"description");
  FDefaultValue = CDataText(e, u"defaultvalue");
  FCategory = CDataText(e, u"category");
  FAlias = CDataText(e, u"alias");
}

String TZBUserActionPropertyDef::GetXML() const {
  auto doc = TXMLDocument::Create();
  WriteToXML(doc, TXMLNode());
  return doc->AsNode().FirstChild().Xml();
}

void TZBUserActionPropertyDef::Validate(TStringList& messages) const {
  if (FName.empty())
    messages.Add(u"Property name is blank");
  else if (FName.find(u' ') != String::npos)
    messages.Add(u"Property names cannot contain spaces");
}

// ---- parameters and scripts ----

std::shared_ptr<TZBUserActionScriptParamsDef> TZBUserActionScriptParamsDef::Clone() const {
  auto r = std::make_shared<TZBUserActionScriptParamsDef>();
  for (const auto& p : FParams) r->FParams.push_back(p->Clone());
  return r;
}
TZBUserActionScriptParamDefPtr TZBUserActionScriptParamsDef::GetParam(int index) const {
  return index >= 0 && index < GetCount() ? FParams[index] : nullptr;
}
TZBUserActionScriptParamDefPtr TZBUserActionScriptParamsDef::FindParam(const String& name) const {
  return FindByName<TZBUserActionScriptParamDef>(FParams, name, &TZBUserActionScriptParamDef::FName);
}
TZBUserActionScriptParamDefPtr TZBUserActionScriptParamsDef::AddParam(const String& name, TZBEventParamType type) {
  if (auto p = FindParam(name)) {
    p->FParamType = type;
    return p;
  }
  FParams.push_back(std::make_shared<TZBUserActionScriptParamDef>(name, type));
  return FParams.back();
}
void TZBUserActionScriptParamsDef::RemoveParamByName(const String& name) {
  auto it = std::find_if(FParams.begin(), FParams.end(), [&](const auto& p) { return SameText(p->FName, name); });
  if (it != FParams.end()) FParams.erase(it);
}

std::shared_ptr<TZBUserScriptDef> TZBUserScriptDef::Clone() const {
  auto r = std::make_shared<TZBUserScriptDef>(*this);
  r->FParams = FParams->Clone();
  return r;
}
void TZBUserScriptDef::SetScript(const String& text) {
  FIsDefault = false;
  if (text == FScript) return;
  FScript = text;
  FScriptIsValid = false;
}
void TZBUserScriptDef::WriteToXML(const TDoc& doc, TXMLNode parent) const {
  TXMLNode e = doc->CreateElement(u"script");
  e.SetAttribute(u"name", FName);
  e.SetAttribute(u"scripttype", IntToStr(static_cast<int>(FScriptType)));
  e = AppendTo(doc, parent, e);
  WriteCData(doc, e, u"scriptcode", FScript);
}
void TZBUserScriptDef::ReadFromXML(const TXMLNode& e) {
  FName = e.GetAttribute(u"name");
  if (e.HasAttribute(u"scripttype")) {
    int t = StrictInt(e.GetAttribute(u"scripttype"));
    if (t < 0 || t > 2) throw EConvertError(u"Invalid script type " + IntToStr(t) + u" of script " + FName);
    FScriptType = static_cast<TZBScriptType>(t);
  }
  FScript = CDataText(e, u"scriptcode");
  FScriptIsValid = false;
}
void TZBUserScriptDef::Validate(TStringList& messages, const String& language) {
  if (FScriptIsValid) return;
  TStringList names;
  for (const auto& p : FParams->FParams) names.Add(p->FName);
  String header, footer;
  WrapScript(language, FName, u"", FScriptType, names, header, footer);
  FScriptIsValid = CheckScriptText(FName, header + u"\r\n" + FScript + u"\r\n" + footer, language, messages);
}

// ---- events ----

TZBUserActionScriptParamDefPtr TZBUserActionEventDef::FindParameter(const String& name) const {
  return FindByName<TZBUserActionScriptParamDef>(FParameters, name, &TZBUserActionScriptParamDef::FName);
}
TZBUserActionScriptParamDefPtr TZBUserActionEventDef::AddParameter(const String& name, TZBEventParamType type) {
  if (FindParameter(name)) throw Exception(u"Parameter : " + name + u" - already exists!");
  FParameters.push_back(std::make_shared<TZBUserActionScriptParamDef>(name, type));
  return FParameters.back();
}
void TZBUserActionEventDef::WriteToXML(const TDoc& doc, TXMLNode parent) const {
  TXMLNode e = doc->CreateElement(u"event");
  e.SetAttribute(u"name", Esc(FName));
  e = AppendTo(doc, parent, e);
  WriteCData(doc, e, u"description", FEventDescription);
  for (const auto& p : FParameters) {
    TXMLNode pe = e.AppendChild(doc->CreateElement(u"parameter"));
    pe.SetAttribute(u"name", Esc(p->FName));
    pe.SetAttribute(u"type", ZBEventParamTypeNames[p->FParamType]);
  }
}
void TZBUserActionEventDef::ReadFromXML(const TXMLNode& e) {
  FName = Unesc(e.GetAttribute(u"name"));
  FEventDescription = CDataText(e, u"description");
  for (const auto& pe : e.ChildElements(u"parameter")) {
    if (!pe.HasAttribute(u"name") || !pe.HasAttribute(u"type")) continue;
    AddParameter(pe.GetAttribute(u"name"), ZBUserEventStringToType(pe.GetAttribute(u"type")));
  }
}
void TZBUserActionEventDef::Validate(TStringList& messages) const {
  if (FName.empty())
    messages.Add(u"Event name is blank");
  else if (FName.find(u' ') != String::npos)
    messages.Add(u"Event names cannot contain spaces");
}

// ---- property pages ----

TZBUserActionPropertyPageDef::TZBUserActionPropertyPageDef(TPageKind kind) : FKind(kind) {
  if (kind == TPageKind::pkProxy) return;
  if (kind != TPageKind::pkOwn) FScriptLanguage = u"JavaScript";
  auto make = [&](const char16_t* name, TZBScriptType type) {
    auto s = std::make_shared<TZBUserScriptDef>(name);
    s->FScriptType = type;
    if (kind == TPageKind::pkOwn) s->FParams->AddParam(u"Action", ptIn);
    s->FParams->AddParam(u"Page", ptIn);
    s->FParams->AddParam(u"Properties", ptIn);
    if (kind == TPageKind::pkShared) s->FParams->AddParam(u"Action", ptIn);
    return s;
  };
  FReadDataScript = make(u"ReadData", TZBScriptType::stProcedure);
  FWriteDataScript = make(u"WriteData", TZBScriptType::stProcedure);
  FValidateScript = make(u"Validate", TZBScriptType::stFunction);
}

String TZBUserActionPropertyPageDef::GetScriptLanguage() const {
  return FKind == TPageKind::pkProxy ? String(u"VBScript") : FScriptLanguage;
}

void TZBUserActionPropertyPageDef::SetControlsXMLSource(const String& text) {
  if (FKind == TPageKind::pkProxy) return;
  auto doc = TXMLDocument::Create();
  if (!doc->LoadXML(text) || !doc->AsNode().FirstChildElement())
    throw EXMLError(u"Property page " + FName + u": the controls are not well-formed XML: " +
                    doc->ParseError().Reason);
  FControlsXMLSource = text;
}

void TZBUserActionPropertyPageDef::WriteToXML(const TDoc& doc, TXMLNode parent) const {
  TXMLNode e = doc->CreateElement(u"propertypage");
  e.SetAttribute(u"name", Esc(FName));
  if (FKind == TPageKind::pkProxy) {
    e.SetAttribute(u"sharedpageproxy", u"True");
    AppendTo(doc, parent, e);
    return;
  }
  if (FKind != TPageKind::pkOwn) e.SetAttribute(u"language", FScriptLanguage);
  auto controls = TXMLDocument::Create();
  if (controls->LoadXML(FControlsXMLSource) && controls->AsNode().FirstChildElement())
    e.AppendChild(doc->ImportNode(controls->AsNode().FirstChildElement(), true));
  else
    e.AppendChild(doc->CreateElement(u"controls"));
  e = AppendTo(doc, parent, e);
  if (!FControlEvents.empty()) {
    TXMLNode ces = e.AppendChild(doc->CreateElement(u"controlevents"));
    for (const auto& ce : FControlEvents) {
      TXMLNode c = ces.AppendChild(doc->CreateElement(u"controlevent"));
      c.SetAttribute(u"name", ce.FName);
      c.SetAttribute(u"controlname", ce.FControlName);
      c.SetAttribute(u"parameters", ce.FParameters);
      WriteCData(doc, c, u"scriptcode", ce.FScript);
    }
  }
  TXMLNode scripts = e.AppendChild(doc->CreateElement(u"scripts"));
  for (const auto& s : {FReadDataScript, FWriteDataScript, FValidateScript}) s->WriteToXML(doc, scripts);
}

void TZBUserActionPropertyPageDef::ReadFromXML(const TXMLNode& e) {
  FName = Unesc(e.GetAttribute(u"name"));
  if (FKind == TPageKind::pkProxy) return;
  if (FKind != TPageKind::pkOwn) FScriptLanguage = e.GetAttribute(u"language");
  TXMLNode controls = e.FirstChildElement(u"controls");
  if (!controls) throw Exception(u"Property page " + FName + u" has no controls element");
  FControlsXMLSource = controls.Xml();
  auto events = e.SelectNodes(u"controlevents/controlevent");
  if (!events.empty()) {
    FControlEvents.clear();
    for (const auto& c : events) {
      TZBUserActionControlEventDef ce;
      ce.FName = c.GetAttribute(u"name");
      ce.FControlName = c.GetAttribute(u"controlname");
      ce.FParameters = c.GetAttribute(u"parameters");
      ce.FScript = CDataText(c, u"scriptcode");
      FControlEvents.push_back(ce);
    }
  }
  TXMLNode scripts = e.FirstChildElement(u"scripts");
  for (const auto& s : {FReadDataScript, FWriteDataScript, FValidateScript}) {
    String text;
    if (scripts)
      for (const auto& se : scripts.ChildElements(u"script"))
        if (se.GetAttribute(u"name") == s->FName) {
          text = CDataText(se, u"scriptcode");
          break;
        }
    s->SetScript(text);
  }
}

String TZBUserActionPropertyPageDef::GetXML() const {
  auto doc = GetEmptyXMLDoc();
  WriteToXML(doc, TXMLNode());
  return doc->Xml();
}

void TZBUserActionPropertyPageDef::Validate(TStringList& messages, const String& language) {
  if (FKind == TPageKind::pkProxy) return;
  String lang = FKind == TPageKind::pkOwn ? language : FScriptLanguage;
  if (Trim(FName).empty()) messages.Add(u"Property Page name is blank");
  for (const auto& s : {FReadDataScript, FWriteDataScript, FValidateScript}) s->Validate(messages, lang);
  for (auto& ce : FControlEvents) {
    if (ce.FScriptIsValid) continue;
    if (lang == u"PowerShell") {
      ce.FScriptIsValid = true;
      continue;
    }
    TStringList names;
    names.SetCommaText(ce.FParameters);
    String header, footer;
    WrapScript(lang, ce.FName, ce.FControlName, TZBScriptType::stProcedure, names, header, footer);
    ce.FScriptIsValid = CheckScriptText(ce.FControlName + ce.FName, header + u"\r\n" + ce.FScript + u"\r\n" + footer,
                                        lang, messages);
  }
}

// ---- property lists ----

TZBUserActionPropertyDefPtr TZBPropertyListOwner::GetPropertyDef(int index) const {
  return index >= 0 && index < GetPropertyCount() ? FProperties[index] : nullptr;
}
TZBUserActionPropertyDefPtr TZBPropertyListOwner::FindPropertyDef(const String& name) const {
  return FindByName<TZBUserActionPropertyDef>(FProperties, name, &TZBUserActionPropertyDef::FName);
}
TZBUserActionPropertyDefPtr TZBPropertyListOwner::AddProperty(const String& name, TZBUserActionPropertyType type,
                                                              bool required) {
  auto p = std::make_shared<TZBUserActionPropertyDef>();
  p->FPropertyType = type;
  p->FRequired = required;
  return AddUnique<TZBUserActionPropertyDef>(FProperties, p, name, &TZBUserActionPropertyDef::FName);
}
TZBUserActionPropertyDefPtr TZBPropertyListOwner::InsertProperty(const TZBUserActionPropertyDefPtr& before,
                                                                 const String& name,
                                                                 TZBUserActionPropertyType type, bool required) {
  if (FindPropertyDef(name)) throw Exception(u"Property : " + name + u" - already exists!");
  auto p = std::make_shared<TZBUserActionPropertyDef>();
  p->FName = name;
  p->FPropertyType = type;
  p->FRequired = required;
  auto it = std::find(FProperties.begin(), FProperties.end(), before);
  FProperties.insert(it, p);
  return p;
}
void TZBPropertyListOwner::DeleteProperty(int index) {
  if (index >= 0 && index < GetPropertyCount()) FProperties.erase(FProperties.begin() + index);
}

// ---- action ----

TZBUserActionDef::TZBUserActionDef(String fileName) : FFileName(std::move(fileName)) { CreateDefaultScripts(); }

void TZBUserActionDef::SetActionImplType(TZBUserActionImplType value) {
  if (value == FActionImplType) return;
  FActionImplType = value;
  if (value == atComObject || value == atDotNet) FScripts.clear();
}

void TZBUserActionDef::SetBaseType(TZBUserActionBaseType value) {
  if (value == FBaseType && !FScripts.empty()) return;
  FBaseType = value;
  CreateDefaultScripts();
}

String TZBUserActionDef::GetUIScriptLanguage() const {
  if (FActionImplType == atScript) return FScriptLanguage;
  if ((FActionImplType == atComObject || FActionImplType == atDotNet) && FUIScriptLanguage.empty())
    return FScriptLanguage;
  return FUIScriptLanguage;
}
void TZBUserActionDef::SetUIScriptLanguage(const String& value) {
  if (FActionImplType == atScript)
    FScriptLanguage = value;
  else
    FUIScriptLanguage = value;
}

TZBUserActionEventDefPtr TZBUserActionDef::FindEvent(const String& name) const {
  return FindByName<TZBUserActionEventDef>(FEvents, name, &TZBUserActionEventDef::FName);
}
TZBUserActionEventDefPtr TZBUserActionDef::AddEvent(const String& name) {
  return AddUnique<TZBUserActionEventDef>(FEvents, std::make_shared<TZBUserActionEventDef>(), name, &TZBUserActionEventDef::FName);
}
TZBUserActionPropertyPageDefPtr TZBUserActionDef::FindPropertyPage(const String& name) const {
  return FindByName<TZBUserActionPropertyPageDef>(FPropertyPages, name, &TZBUserActionPropertyPageDef::FName);
}
TZBUserActionPropertyPageDefPtr TZBUserActionDef::AddPropertyPage(const String& name) {
  return AddUnique<TZBUserActionPropertyPageDef>(FPropertyPages, std::make_shared<TZBUserActionPropertyPageDef>(TPageKind::pkOwn), name, &TZBUserActionPropertyPageDef::FName);
}
TZBUserActionPropertyPageDefPtr TZBUserActionDef::AddSharedPageProxy(const String& name) {
  return AddUnique<TZBUserActionPropertyPageDef>(FPropertyPages, std::make_shared<TZBUserActionPropertyPageDef>(TPageKind::pkProxy), name, &TZBUserActionPropertyPageDef::FName);
}
void TZBUserActionDef::ResolveSharedPageProxies(const TZBUserActionPackageDef& package) {
  // A proxy without a shared page of its name stays a proxy: the list never holds an empty slot.
  for (auto& p : FPropertyPages)
    if (p->IsProxy())
      if (auto shared = package.FindPropertyPage(p->FName)) p = shared;
}

TZBUserScriptDefPtr TZBUserActionDef::FindScript(const String& name, bool copy) const {
  for (const auto& s : FScripts)
    if (SameText(s->FName, name)) return copy ? s->Clone() : s;
  return nullptr;
}
TZBUserScriptDefPtr TZBUserActionDef::GetScript(int index) const {
  return index >= 0 && index < GetScriptCount() ? FScripts[index] : nullptr;
}
String TZBUserActionDef::GetCommonScript() const {
  String r;
  for (const auto& s : FScripts)
    if (s->FScriptType == TZBScriptType::stStandalone) r += s->FScript;
  return r;
}

namespace {
struct TDefaultScript {
  const char16_t* name;
  TZBScriptType type;
};
const std::vector<TDefaultScript>& DefaultScripts(TZBUserActionBaseType base) {
  static const std::vector<TDefaultScript> standard = {{u"OnExecute", TZBScriptType::stFunction},
                                                       {u"OnValidate", TZBScriptType::stFunction},
                                                       {u"OnLoaded", TZBScriptType::stProcedure},
                                                       {u"OnPropertiesChanged", TZBScriptType::stProcedure},
                                                       {u"OnRenameVariables", TZBScriptType::stProcedure}};
  static const std::vector<TDefaultScript> program = {
      {u"OnValidate", TZBScriptType::stFunction},         {u"GetExecutablePath", TZBScriptType::stFunction}, {u"GetStartDir", TZBScriptType::stFunction},
      {u"GetEnvironmentBlock", TZBScriptType::stFunction}, {u"GetCommandLine", TZBScriptType::stFunction},    {u"BeforeExecute", TZBScriptType::stFunction},
      {u"OnInterpretResult", TZBScriptType::stFunction},  {u"OnSuccess", TZBScriptType::stFunction},         {u"OnFailure", TZBScriptType::stFunction},
      {u"OnStdOut", TZBScriptType::stProcedure},          {u"OnStdErr", TZBScriptType::stProcedure},         {u"OnLoaded", TZBScriptType::stProcedure},
      {u"OnPropertiesChanged", TZBScriptType::stProcedure}, {u"OnRenameVariables", TZBScriptType::stProcedure}};
  static const std::vector<TDefaultScript> iterator = {
      {u"OnValidate", TZBScriptType::stFunction},        {u"OnInitialiseIterator", TZBScriptType::stFunction},
      {u"OnGetCurrentValue", TZBScriptType::stFunction}, {u"IsVariableCompulsory", TZBScriptType::stFunction},
      {u"OnLoaded", TZBScriptType::stProcedure},         {u"OnPropertiesChanged", TZBScriptType::stProcedure},
      {u"OnRenameVariables", TZBScriptType::stProcedure}};
  switch (base) {
    case ExecuteProgramAction: return program;
    case IteratorAction: return iterator;
    default: return standard;
  }
}
}  // namespace

void TZBUserActionDef::CreateDefaultScripts() {
  FScripts.clear();
  String token = CommentToken(FScriptLanguage);
  if (FActionImplType == atScript || FActionImplType == atRuntimeScript)
    for (const auto& d : DefaultScripts(FBaseType)) AddDefaultScript(d.name, d.type);
  auto common = std::make_shared<TZBUserScriptDef>(u"CommonScript");
  common->FScriptType = TZBScriptType::stStandalone;
  common->FScript = token + (FScriptLanguage == u"PowerShell"
                                 ? u"Any script in here is available to the other script events for this action, "
                                   u"however not the UI events!"
                                 : u"Any script in here is available to the other script events for this action");
  FScripts.push_back(common);
}

void TZBUserActionDef::AddDefaultScript(const String& name, TZBScriptType type) {
  auto s = std::make_shared<TZBUserScriptDef>(name);
  String text;
  try {
    if (auto provider = ZBDefaultActionScriptProvider())
      text = provider->GetDefaultScript(FScriptLanguage, ZBUserActionBaseTypeIdents[FBaseType], name);
  } catch (const Exception&) {
    text.clear();
  }
  s->FScript = text;
  s->FScriptType = type;
  s->FIsDefault = true;
  FScripts.push_back(s);
  SetUpScriptParams(*s);
}

void TZBUserActionDef::SetUpScriptParams(TZBUserScriptDef& script) const {
  auto add = [&](std::initializer_list<const char16_t*> names) {
    for (const char16_t* n : names) script.FParams->AddParam(n, ptIn);
  };
  const String& n = script.FName;
  auto is = [&](std::initializer_list<const char16_t*> names) {
    for (const char16_t* x : names)
      if (SameText(n, x)) return true;
    return false;
  };
  switch (FBaseType) {
    case StandardAction:
    case DecisionAction:
      if (is({u"OnExecute", u"OnValidate", u"OnLoaded", u"OnPropertiesChanged"})) add({u"Context"});
      else if (is({u"OnRenameVariables"})) add({u"Properties", u"List"});
      break;
    case ExecuteProgramAction:
      if (is({u"OnValidate", u"GetExecutablePath", u"GetStartDir", u"OnLoaded", u"OnPropertiesChanged"}))
        add({u"Context"});
      else if (is({u"GetCommandLine"})) add({u"Context", u"CommandLine"});
      else if (is({u"GetEnvironmentBlock"})) add({u"Context", u"EnvironmentBlock"});
      else if (is({u"BeforeExecute"})) {
        add({u"Context", u"CommandLine"});
        for (const char16_t* x : {u"RedirectStdOut", u"RedirectStdErr", u"LiveCapture", u"HideWindow",
                                  u"WaitForCompletion"})
          script.FParams->AddParam(x, ptInOut);
      } else if (is({u"OnInterpretResult", u"OnSuccess", u"OnFailure"})) add({u"Context", u"iRes"});
      else if (is({u"OnStdOut", u"OnStdErr"})) add({u"Context", u"Data"});
      else if (is({u"OnRenameVariables"})) add({u"Properties", u"List"});
      break;
    case IteratorAction:
      if (is({u"OnInitialiseIterator"})) add({u"Context", u"IteratorList"});
      else if (is({u"OnGetCurrentValue"})) add({u"Context", u"IteratorList", u"CurrentIteration"});
      else if (is({u"OnValidate", u"IsVariableCompulsory", u"OnLoaded", u"OnPropertiesChanged"})) add({u"Context"});
      else if (is({u"OnRenameVariables"})) add({u"Properties", u"List"});
      break;
  }
}

namespace {
String EmptyTextOf(TZBUserActionPropertyType t) {
  switch (t) {
    case TZBUserActionPropertyType::ptInteger: return u"0";
    case TZBUserActionPropertyType::ptBoolean: return u"False";
    case TZBUserActionPropertyType::ptDateTime: return DateTimeToStr(0);
    case TZBUserActionPropertyType::ptDouble: return u"0.0";
    default: return {};
  }
}
}  // namespace

String TZBUserActionDef::FormatDescription() const {
  if (FDescriptionFormat.empty()) return FActionName;
  String r = StringReplace(FDescriptionFormat, u"{Action Name}", FActionName, rfReplaceAll | rfIgnoreCase);
  for (const auto& p : FProperties) {
    std::size_t brace = r.find(u'{');
    if (brace == String::npos) break;
    String token = u"{" + p->FName + u"}";
    String lower = LowerCase(r);
    if (lower.find(LowerCase(token), brace) == String::npos) continue;
    String value = p->FDefaultValue.empty() ? EmptyTextOf(p->FPropertyType) : p->FDefaultValue;
    r = StringReplace(r, token, value, rfReplaceAll | rfIgnoreCase);
  }
  return StringReplace(r, u"\r\n", u" ", rfReplaceAll);
}

void TZBUserActionDef::Validate(TStringList& messages) {
  if (Trim(FActionName).empty()) messages.Add(u"Action name is blank");
  if (FActionID.empty()) messages.Add(u"Action ID is blank");
  for (std::size_t i = 0; i < FProperties.size(); ++i) {
    for (std::size_t j = i + 1; j < FProperties.size(); ++j)
      if (FProperties[j]->FName == FProperties[i]->FName)
        messages.Add(u"Duplicate property name: " + FProperties[i]->FName);
    FProperties[i]->Validate(messages);
  }
  for (std::size_t i = 0; i < FEvents.size(); ++i) {
    for (std::size_t j = i + 1; j < FEvents.size(); ++j)
      if (FEvents[j]->FName == FEvents[i]->FName) messages.Add(u"Duplicate event name: " + FEvents[i]->FName);
    FEvents[i]->Validate(messages);
  }
  if (FActionImplType == atDotNet && !FPropertyPageFactory.empty() && !FPropertyPages.empty())
    messages.Add(
        u"Property pages cannot be loaded from both a Property Page Factory Class and also from Plandrel.");
  // The description format: every {name} must name a property; {? ... ?} parts are conditions.
  const String& f = FDescriptionFormat;
  std::size_t pos = 0;
  while (pos < f.size()) {
    std::size_t open = f.find(u'{', pos);
    if (open == String::npos) break;
    if (open + 1 < f.size() && f[open + 1] == u'?') {
      pos = open + 1;
      continue;
    }
    std::size_t close = f.find(u'}', open + 1);
    if (close == String::npos) {
      messages.Add(u"Unterminated property name in Format string : " + f.substr(open + 1));
      break;
    }
    String name = f.substr(open + 1, close - open - 1);
    pos = close + 1;
    if (SameText(name, u"Action Name")) continue;
    if (!FindPropertyDef(name)) messages.Add(u"Property not found from format string : " + name);
  }
  for (std::size_t i = 0; i < FPropertyPages.size(); ++i) {
    for (std::size_t j = i + 1; j < FPropertyPages.size(); ++j)
      if (FPropertyPages[j]->FName == FPropertyPages[i]->FName)
        messages.Add(u"Duplicate property page name: " + FPropertyPages[i]->FName);
    FPropertyPages[i]->Validate(messages, GetUIScriptLanguage());
  }
  for (const auto& s : FScripts) s->Validate(messages, FScriptLanguage);
}

void TZBUserActionDef::NewActionID() { FActionID = NewGUIDString(); }

void TZBUserActionDef::WriteToXML(const TDoc& doc, TXMLNode parent) {
  if (FActionImplType == atComObject || FActionImplType == atDotNet) FScriptLanguage = FUIScriptLanguage;
  TXMLNode e = doc->CreateElement(u"action");
  e.SetAttribute(u"name", Esc(FActionName));
  e.SetAttribute(u"category", Esc(FCategory));
  e.SetAttribute(u"id", FActionID);
  e.SetAttribute(u"serialize-as", FSerializeAs);
  e.SetAttribute(u"progid", FProgID);
  e.SetAttribute(u"typeenabled", FEnabled ? u"-1" : u"0");
  e.SetAttribute(u"searchkeywords", Esc(FSearchKeyWords));
  if (FCodePage != 1) e.SetAttribute(u"codepage", IntToStr(static_cast<std::int64_t>(FCodePage)));
  if (!FPropertyPageFactory.empty()) e.SetAttribute(u"propertypagefactory", FPropertyPageFactory);
  if (!FAssembly.empty()) e.SetAttribute(u"assembly", FAssembly);
  e.SetAttribute(u"descriptionformat", FDescriptionFormat);
  e.SetAttribute(u"type", ZBUserActionTypeNames[FActionImplType]);
  e.SetAttribute(u"base", ZBUserActionBaseTypeNames[FBaseType]);
  e.SetAttribute(u"version", IntToStr(FActionVersion));
  e.SetAttribute(u"author", Esc(FAuthor));
  e.SetAttribute(u"copyright", Esc(FCopyright));
  e.SetAttribute(u"autoincver", FAutoIncVer ? u"True" : u"False");
  e.SetAttribute(u"language", FScriptLanguage);
  e.SetAttribute(u"uilanguage", FUIScriptLanguage);
  e.SetAttribute(u"quickhelpfilename", Esc(FQuickHelpFilename));
  e.SetAttribute(u"helptopicid", IntToStr(FHelpTopicID));
  e = AppendTo(doc, parent, e);
  WriteCData(doc, e, u"description", FActionDescription);
  WriteCData(doc, e, u"bitmap", FIconString, false);
  TXMLNode props = e.AppendChild(doc->CreateElement(u"properties"));
  for (const auto& p : FProperties) p->WriteToXML(doc, props);
  TXMLNode events = e.AppendChild(doc->CreateElement(u"events"));
  for (const auto& ev : FEvents) ev->WriteToXML(doc, events);
  TXMLNode pages = e.AppendChild(doc->CreateElement(u"propertypages"));
  for (const auto& p : FPropertyPages) p->WriteToXML(doc, pages);
  if (!FScripts.empty()) {
    TXMLNode scripts = e.AppendChild(doc->CreateElement(u"scripts"));
    for (const auto& s : FScripts) s->WriteToXML(doc, scripts);
  }
}

void TZBUserActionDef::ReadFromXML(const TXMLNode& e) {
  FActionName = Unesc(e.GetAttribute(u"name"));
  FCategory = e.HasAttribute(u"category") ? Unesc(e.GetAttribute(u"category")) : String(u"Custom");
  FActionID = e.GetAttribute(u"id");
  FSerializeAs = e.GetAttribute(u"serialize-as");
  FProgID = e.GetAttribute(u"progid");
  FEnabled = PackageTextToBool(e.GetAttribute(u"typeenabled"), true);
  FSearchKeyWords = Unesc(e.GetAttribute(u"searchkeywords"));
  FCodePage = static_cast<std::uint32_t>(StrToIntDef(Unesc(e.GetAttribute(u"codepage")), 1));
  if (!e.HasAttribute(u"codepage")) FCodePage = 1;
  FPropertyPageFactory = e.GetAttribute(u"propertypagefactory");
  FAssembly = e.GetAttribute(u"assembly");
  FDescriptionFormat = e.HasAttribute(u"descriptionformat") ? e.GetAttribute(u"descriptionformat")
                                                            : String(u"{Action Name}");
  if (e.HasAttribute(u"type")) FActionImplType = ZBUserActionStringToType(e.GetAttribute(u"type"));
  FBaseType = e.HasAttribute(u"base") ? ZBUserActionStringToBaseType(e.GetAttribute(u"base")) : StandardAction;
  FActionVersion = StrToIntDef(e.GetAttribute(u"version"), 0);
  FAuthor = Unesc(e.GetAttribute(u"author"));
  FCopyright = Unesc(e.GetAttribute(u"copyright"));
  FAutoIncVer = PackageTextToBool(e.GetAttribute(u"autoincver"), false);
  FScriptLanguage = e.GetAttribute(u"language");
  FUIScriptLanguage = e.GetAttribute(u"uilanguage");
  FQuickHelpFilename = Unesc(e.GetAttribute(u"quickhelpfilename"));
  FHelpTopicID = StrToIntDef(e.GetAttribute(u"helptopicid"), 0);
  String text;
  if (ReadCData(e, u"description", text)) FActionDescription = text;
  if (ReadCData(e, u"bitmap", text, false)) FIconString = text;
  if (TXMLNode props = e.FirstChildElement(u"properties"))
    for (const auto& pe : props.ChildElements(u"property")) {
      auto p = std::make_shared<TZBUserActionPropertyDef>();
      p->ReadFromXML(pe);
      FProperties.push_back(p);
    }
  if (TXMLNode events = e.FirstChildElement(u"events"))
    for (const auto& ee : events.ChildElements(u"event")) {
      auto ev = std::make_shared<TZBUserActionEventDef>();
      ev->ReadFromXML(ee);
      FEvents.push_back(ev);
    }
  if (TXMLNode pages = e.FirstChildElement(u"propertypages"))
    for (const auto& pe : pages.ChildElements(u"propertypage")) {
      auto p = std::make_shared<TZBUserActionPropertyPageDef>(pe.HasAttribute(u"sharedpageproxy") ? TPageKind::pkProxy
                                                                                                  : TPageKind::pkOwn);
      p->ReadFromXML(pe);
      FPropertyPages.push_back(p);
    }
  CreateDefaultScripts();
  if (TXMLNode scripts = e.FirstChildElement(u"scripts"))
    for (const auto& se : scripts.ChildElements(u"script")) {
      auto s = std::make_shared<TZBUserScriptDef>();
      s->ReadFromXML(se);
      auto existing = std::find_if(FScripts.begin(), FScripts.end(), [&](const auto& x) { return x->FName == s->FName; });
      if (existing != FScripts.end()) {
        (*existing)->SetScript(s->FScript);
      } else {
        FScripts.push_back(s);
        SetUpScriptParams(*s);
      }
    }
}

String TZBUserActionDef::GetXML() {
  auto doc = TXMLDocument::Create();
  WriteToXML(doc, TXMLNode());
  return doc->AsNode().FirstChildElement().Xml();
}

// ---- options ----

TZBUserOptionsDef::TZBUserOptionsDef() : FOptionGUID(NewGUIDString()) {}

TZBUserActionPropertyPageDefPtr TZBUserOptionsDef::AddOptionPage(const String& name) {
  return AddUnique<TZBUserActionPropertyPageDef>(FOptionPages, std::make_shared<TZBUserActionPropertyPageDef>(TPageKind::pkWithScript), name, &TZBUserActionPropertyPageDef::FName);
}

void TZBUserOptionsDef::WriteToXML(const TDoc& doc, TXMLNode parent) const {
  TXMLNode e = parent.AppendChild(doc->CreateElement(u"options"));
  e.SetAttribute(u"title", FOptionTitle);
  e.SetAttribute(u"guid", FOptionGUID);
  e.SetAttribute(u"category", FCategory);
  e.SetAttribute(u"optionkeyname", FOptionsKeyName);
  e.SetAttribute(u"framehelptopic", IntToStr(static_cast<std::int64_t>(FOptionsFrameHelpTopic)));
  e.SetAttribute(u"optionslocation", FOptionsLocation == olUser ? u"USER" : u"MACHINE");
  e.SetAttribute(u"searchkeywords", Esc(FSearchKeyWords));
  WriteCData(doc, e, u"bitmap", FIconString, false);
  if (!FProperties.empty()) {
    TXMLNode props = e.AppendChild(doc->CreateElement(u"properties"));
    for (const auto& p : FProperties) p->WriteToXML(doc, props);
  }
  if (!FOptionPages.empty()) {
    TXMLNode pages = e.AppendChild(doc->CreateElement(u"optionpages"));
    for (const auto& p : FOptionPages) p->WriteToXML(doc, pages);
  }
}

void TZBUserOptionsDef::ReadFromXML(const TXMLNode& e) {
  if (!e) return;
  FOptionTitle = e.GetAttribute(u"title");
  FOptionGUID = e.GetAttribute(u"guid");
  FCategory = e.GetAttribute(u"category");
  FOptionsKeyName = e.GetAttribute(u"optionkeyname");
  if (e.HasAttribute(u"framehelptopic"))
    FOptionsFrameHelpTopic = static_cast<std::uint32_t>(StrictInt(e.GetAttribute(u"framehelptopic")));
  FOptionsLocation = e.GetAttribute(u"optionslocation") == u"USER" ? olUser : olMachine;
  FSearchKeyWords = Unesc(e.GetAttribute(u"searchkeywords"));
  String text;
  if (ReadCData(e, u"bitmap", text, false)) FIconString = text;
  if (TXMLNode props = e.FirstChildElement(u"properties"))
    for (const auto& pe : props.ChildElements(u"property")) {
      auto p = std::make_shared<TZBUserActionPropertyDef>();
      p->ReadFromXML(pe);
      FProperties.push_back(p);
    }
  for (const auto& pe : e.SelectNodes(u"optionpages/propertypage")) {
    auto p = std::make_shared<TZBUserActionPropertyPageDef>(TPageKind::pkWithScript);
    p->ReadFromXML(pe);
    FOptionPages.push_back(p);
  }
}

void TZBUserOptionsDef::Validate(TStringList& messages) {
  for (std::size_t i = 0; i < FOptionPages.size(); ++i) {
    for (std::size_t j = i + 1; j < FOptionPages.size(); ++j)
      if (FOptionPages[j]->FName == FOptionPages[i]->FName)
        messages.Add(u"Duplicate option page name: " + FOptionPages[i]->FName);
    FOptionPages[i]->Validate(messages, FOptionPages[i]->FScriptLanguage);
  }
  for (std::size_t i = 0; i < FProperties.size(); ++i) {
    for (std::size_t j = i + 1; j < FProperties.size(); ++j)
      if (FProperties[j]->FName == FProperties[i]->FName)
        messages.Add(u"Duplicate option property name: " + FProperties[i]->FName);
    FProperties[i]->Validate(messages);
  }
  if (!FOptionPages.empty()) {
    if (Trim(FOptionTitle).empty()) messages.Add(u"Options title is blank");
    if (Trim(FCategory).empty()) messages.Add(u"Options category is blank");
    if (Trim(FOptionsKeyName).empty()) messages.Add(u"Options Key Name is blank");
  }
}

// ---- property sets ----

TZBUserPropertySetDef::TZBUserPropertySetDef(String fileName) : FGUID(NewGUIDString()), FFileName(std::move(fileName)) {}

IZBUserPropertySetDef::TPropertyDef TZBUserPropertySetDef::GetPropertyDef(int index) {
  TPropertyDef d;
  if (auto p = TZBPropertyListOwner::GetPropertyDef(index)) {
    d.Name = p->FName;
    d.TypeCode = static_cast<int>(p->FPropertyType);
    d.DefaultValue = p->FDefaultValue;
  }
  return d;
}

String TZBUserPropertySetDef::GetRegisteredTypeName() const {
  String r;
  for (char16_t c : LowerCase(FTypeName))
    if (c != u' ' && c != u'.') r += c;
  return u"propertyset." + r;
}

void TZBUserPropertySetDef::WriteToXML(const TDoc& doc, TXMLNode parent) const {
  TXMLNode e = doc->CreateElement(u"propertyset");
  e.SetAttribute(u"typename", Esc(FTypeName));
  e.SetAttribute(u"id", FGUID);
  e = AppendTo(doc, parent, e);
  WriteCData(doc, e, u"description", FDescription);
  TXMLNode props = e.AppendChild(doc->CreateElement(u"properties"));
  for (const auto& p : FProperties) p->WriteToXML(doc, props);
}

void TZBUserPropertySetDef::ReadFromXML(const TXMLNode& e) {
  FTypeName = Unesc(e.GetAttribute(u"typename"));
  FGUID = e.GetAttribute(u"id");
  String text;
  if (ReadCData(e, u"description", text)) FDescription = text;
  if (TXMLNode props = e.FirstChildElement(u"properties"))
    for (const auto& pe : props.ChildElements(u"property")) {
      auto p = std::make_shared<TZBUserActionPropertyDef>();
      p->ReadFromXML(pe);
      FProperties.push_back(p);
    }
}

void TZBUserPropertySetDef::Validate(TStringList& messages) const {
  if (Trim(FTypeName).empty()) messages.Add(u"Action name is blank");
  if (FGUID.empty()) messages.Add(u"PropertySet ID is blank");
  for (std::size_t i = 0; i < FProperties.size(); ++i) {
    for (std::size_t j = i + 1; j < FProperties.size(); ++j)
      if (FProperties[j]->FName == FProperties[i]->FName)
        messages.Add(u"Duplicate property name: " + FProperties[i]->FName);
    FProperties[i]->Validate(messages);
  }
}

// ---- package ----

TZBUserActionPackageDef::TZBUserActionPackageDef() : FOptions(std::make_shared<TZBUserOptionsDef>()) {}

TZBUserActionDefPtr TZBUserActionPackageDef::GetAction(int index) const {
  if (index < 0 || index >= GetActionCount()) throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
  return FActions[index];
}
TZBUserActionDefPtr TZBUserActionPackageDef::FindAction(const String& name) const {
  return FindByName<TZBUserActionDef>(FActions, name, &TZBUserActionDef::FActionName);
}
TZBUserActionDefPtr TZBUserActionPackageDef::FindActionByID(const String& typeID) const {
  return FindByName<TZBUserActionDef>(FActions, typeID, &TZBUserActionDef::FActionID);
}
TZBUserActionDefPtr TZBUserActionPackageDef::AddAction(const String& name) {
  auto a = std::make_shared<TZBUserActionDef>(FFileName);
  a->FActionID = NewGUIDString();
  a->FAuthor = FAuthor;
  a->FCopyright = FCopyright;
  return AddUnique<TZBUserActionDef>(FActions, a, name, &TZBUserActionDef::FActionName);
}
TZBUserPropertySetDefPtr TZBUserActionPackageDef::FindPropertySet(const String& typeName) const {
  return FindByName<TZBUserPropertySetDef>(FPropertySets, typeName, &TZBUserPropertySetDef::FTypeName);
}
TZBUserPropertySetDefPtr TZBUserActionPackageDef::AddPropertySet(const String& name) {
  return AddUnique<TZBUserPropertySetDef>(FPropertySets, std::make_shared<TZBUserPropertySetDef>(FFileName), name, &TZBUserPropertySetDef::FTypeName);
}
TZBUserActionPropertyPageDefPtr TZBUserActionPackageDef::FindPropertyPage(const String& name) const {
  return FindByName<TZBUserActionPropertyPageDef>(FPropertyPages, name, &TZBUserActionPropertyPageDef::FName);
}
TZBUserActionPropertyPageDefPtr TZBUserActionPackageDef::AddPropertyPage(const String& name) {
  return AddUnique<TZBUserActionPropertyPageDef>(FPropertyPages, std::make_shared<TZBUserActionPropertyPageDef>(TPageKind::pkWithScript), name, &TZBUserActionPropertyPageDef::FName);
}

String TZBUserActionPackageDef::GetCommonScript(const String& language) const {
  String key = LowerCase(language);
  for (const auto& [k, v] : FCommonScripts)
    if (k == key) return v;
  return {};
}
void TZBUserActionPackageDef::SetCommonScript(const String& language, const String& text) {
  String key = LowerCase(language);
  auto it = std::find_if(FCommonScripts.begin(), FCommonScripts.end(), [&](const auto& kv) { return kv.first == key; });
  if (text.empty()) {
    if (it != FCommonScripts.end()) FCommonScripts.erase(it);
  } else if (it != FCommonScripts.end()) {
    it->second = text;
  } else {
    FCommonScripts.emplace_back(key, text);
  }
}

bool TZBUserActionPackageDef::GetIsEncrypted() const {
  return FFileName.empty() || SameText(ExtractFileExt(FFileName), u".pkgx");
}

void TZBUserActionPackageDef::Validate(TStringList& messages) {
  if (FName.empty()) messages.Add(u"Package name is blank");
  FOptions->Validate(messages);
  for (std::size_t i = 0; i < FPropertyPages.size(); ++i) {
    for (std::size_t j = i + 1; j < FPropertyPages.size(); ++j)
      if (FPropertyPages[j]->FName == FPropertyPages[i]->FName)
        messages.Add(u"Duplicate shared property page name: " + FPropertyPages[i]->FName);
    FPropertyPages[i]->Validate(messages, FPropertyPages[i]->FScriptLanguage);
  }
  std::vector<String> seen;
  for (const auto& a : FActions) {
    const String& n = a->FActionName;
    if (!a->FSerializeAs.empty()) {
      String s = LowerCase(a->FSerializeAs);
      if (std::find(seen.begin(), seen.end(), s) != seen.end())
        messages.Add(n + u": Serialize as is not unique : " + a->FSerializeAs);
      else
        seen.push_back(s);
    } else {
      messages.Add(n + u": Serialize A cannot be empty");
    }
    TStringList own;
    a->Validate(own);
    for (int i = 0; i < own.Count(); ++i) messages.Add(n + u": " + own[i]);
  }
}

bool TZBUserActionPackageDef::IsValid() {
  TStringList m;
  Validate(m);
  return m.Count() == 0;
}

std::shared_ptr<TXMLDocument> TZBUserActionPackageDef::WriteDocument(bool newIDs) {
  auto doc = GetEmptyXMLDoc();
  TXMLNode root = doc->CreateElement(u"zbactionpackage");
  root.SetAttribute(u"name", Esc(FName));
  root.SetAttribute(u"author", Esc(FAuthor));
  root.SetAttribute(u"copyright", Esc(FCopyright));
  root.SetAttribute(u"zbversion", IntToStr(FPackageVersion));
  root = doc->AsNode().AppendChild(root);
  WriteCData(doc, root, u"description", FDescription);
  if (!FCommonScripts.empty()) {
    TXMLNode cs = root.AppendChild(doc->CreateElement(u"CommonScript"));
    for (const auto& [lang, text] : FCommonScripts) {
      TXMLNode s = cs.AppendChild(doc->CreateElement(u"Script"));
      s.SetAttribute(u"Language", lang);
      s.AppendChild(doc->CreateCDATASection(Esc(text)));
    }
  }
  WriteCData(doc, root, u"AssociatedBPL", FAssociatedBPL);
  TXMLNode pages = root.AppendChild(doc->CreateElement(u"propertypages"));
  for (const auto& p : FPropertyPages) p->WriteToXML(doc, pages);
  for (const auto& a : FActions) {
    if (a->FAutoIncVer) ++a->FActionVersion;
    if (newIDs) a->NewActionID();
    a->WriteToXML(doc, root);
  }
  for (const auto& s : FPropertySets) s->WriteToXML(doc, root);
  FOptions->WriteToXML(doc, root);
  int level = 0;
  PrettyFormatXML(root, 2, level);
  return doc;
}

bool TZBUserActionPackageDef::ReadDocument(const std::shared_ptr<TXMLDocument>& doc, String& error,
                                           bool includeDisabled, bool checkVersion) {
  TXMLNode root = doc->AsNode().FirstChildElement();
  if (!root || !root.HasAttribute(u"name")) {
    error = u"Missing action package name attribute";
    return false;
  }
  int version = 3;
  if (root.HasAttribute(u"zbversion")) version = StrToIntDef(root.GetAttribute(u"zbversion"), 0);
  if (checkVersion && FPackageVersion < version) {
    error = u"Invalid Action Package Version: " + IntToStr(version);
    return false;
  }
  FName = Unesc(root.GetAttribute(u"name"));
  FAuthor = Unesc(root.GetAttribute(u"author"));
  FCopyright = Unesc(root.GetAttribute(u"copyright"));
  String text;
  if (ReadCData(root, u"description", text)) FDescription = text;
  if (ReadCData(root, u"CommonVBScript", text)) SetCommonScript(u"VBScript", text);
  if (ReadCData(root, u"CommonJScript", text)) SetCommonScript(u"JavaScript", text);
  if (TXMLNode cs = root.FirstChildElement(u"CommonScript")) {
    for (TXMLNode n = cs.FirstChild(); n && n.NodeType() == ntElement; n = n.NextSibling()) {
      if (!n.HasAttribute(u"Language")) continue;
      TXMLNode first = n.FirstChild();
      String code = first && first.NodeType() == ntCData ? Unesc(first.NodeValue()) : String();
      SetCommonScript(n.GetAttribute(u"Language"), code);
    }
  }
  if (ReadCData(root, u"AssociatedBPL", text)) FAssociatedBPL = text;
  if (TXMLNode pages = root.FirstChildElement(u"propertypages"))
    for (const auto& pe : pages.ChildElements(u"propertypage")) {
      auto p = std::make_shared<TZBUserActionPropertyPageDef>(TPageKind::pkShared);
      p->ReadFromXML(pe);
      FPropertyPages.push_back(p);
    }
  for (const auto& ae : root.ChildElements(u"action")) {
    auto a = std::make_shared<TZBUserActionDef>(FFileName);
    a->ReadFromXML(ae);
    if (!includeDisabled && !a->FEnabled) continue;
    a->ResolveSharedPageProxies(*this);
    FActions.push_back(a);
  }
  for (const auto& se : root.ChildElements(u"propertyset")) {
    auto s = std::make_shared<TZBUserPropertySetDef>(FFileName);
    s->ReadFromXML(se);
    FPropertySets.push_back(s);
  }
  if (TXMLNode opts = root.FirstChildElement(u"options")) FOptions->ReadFromXML(opts);
  FLastLoaded = Now();
  return true;
}

bool TZBUserActionPackageDef::ParseBytes(const std::string& bytes, std::shared_ptr<TXMLDocument>& doc,
                                         String& error) {
  if (static_cast<std::int64_t>(bytes.size()) > kMaxPackageSize) {
    error = u"Action package is larger than " + IntToStr(kMaxPackageSize) + u" bytes";
    return false;
  }
  doc = TXMLDocument::Create();
  if (!doc->LoadFromBytes(bytes)) {
    const auto& pe = doc->ParseError();
    error = pe.Reason + u" (line " + IntToStr(pe.Line) + u", column " + IntToStr(pe.LinePos) + u")";
    return false;
  }
  return true;
}

namespace {
bool ReadAllBytes(const String& fileName, std::string& out, String& error) {
  try {
    TFileStream f(fileName, fmOpenRead);
    std::int64_t size = f.GetSize();
    if (size > kMaxPackageSize) {
      error = u"Action package is larger than " + IntToStr(kMaxPackageSize) + u" bytes: " + fileName;
      return false;
    }
    out.resize(static_cast<std::size_t>(size));
    if (size > 0 && f.Read(out.data(), size) != size) {
      error = u"Could not read " + fileName;
      return false;
    }
    return true;
  } catch (const Exception& e) {
    error = e.Message();
    return false;
  }
}
std::string StreamBytes(TStream& stream) {
  std::string out;
  stream.SetPosition(0);
  char buf[8192];
  for (;;) {
    std::int64_t n = stream.Read(buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (static_cast<std::int64_t>(out.size()) > kMaxPackageSize) break;
  }
  return out;
}
}  // namespace

std::string EncipherPackageBytes(const std::string& plain) {
  TBytesStream in(TBytes(plain.begin(), plain.end()));
  TMemoryStream out;
  TCryptoUtils::EncryptStream(in, out, kActionPackagePassword);
  return std::string(out.Bytes().begin(), out.Bytes().end());
}
std::string DecipherPackageBytes(const std::string& cipher) {
  TBytesStream in(TBytes(cipher.begin(), cipher.end()));
  TMemoryStream out;
  TCryptoUtils::DecryptStream(in, out, kActionPackagePassword);
  return std::string(out.Bytes().begin(), out.Bytes().end());
}

bool TZBUserActionPackageDef::LoadFromXMLFile(const String& fileName, String& error, bool includeDisabled,
                                              bool checkVersion) {
  error.clear();
  if (!FileExists(fileName)) return true;
  std::string bytes;
  std::shared_ptr<TXMLDocument> doc;
  if (!ReadAllBytes(fileName, bytes, error) || !ParseBytes(bytes, doc, error)) return false;
  if (!ReadDocument(doc, error, includeDisabled, checkVersion)) return false;
  FFileName = fileName;
  FFileDateTime = TFileInfo::GetFileDateTime(fileName);
  FFileSize = static_cast<std::int64_t>(bytes.size());
  return true;
}

bool TZBUserActionPackageDef::LoadFromFile(const String& fileName, String& error) {
  error.clear();
  FFileName.clear();
  if (LowerCase(ExtractFileExt(fileName)) != u".pkgx") return LoadFromXMLFile(fileName, error, false, true);
  std::string bytes;
  std::shared_ptr<TXMLDocument> doc;
  if (!ReadAllBytes(fileName, bytes, error) || !ParseBytes(DecipherPackageBytes(bytes), doc, error)) return false;
  if (!ReadDocument(doc, error, false, true)) return false;
  FFileName = fileName;
  FFileDateTime = TFileInfo::GetFileDateTime(fileName);
  FFileSize = static_cast<std::int64_t>(bytes.size());
  return true;
}

bool TZBUserActionPackageDef::LoadFromStream(TStream& stream, const String& password, String& error) {
  return LoadFromNamedStream({}, stream, password, error);
}

bool TZBUserActionPackageDef::LoadFromNamedStream(const String& fileName, TStream& stream, const String& password,
                                                  String& error) {
  error.clear();
  std::shared_ptr<TXMLDocument> doc;
  if (!ParseBytes(StreamBytes(stream), doc, error)) return false;
  if (!ReadDocument(doc, error, false, true)) return false;
  TXMLNode root = doc->AsNode().FirstChildElement();
  if (root.HasAttribute(u"Password") && root.GetAttribute(u"Password") != password) {
    error = u"Incorrect password";
    return false;
  }
  FFileName = fileName;
  return true;
}

void TZBUserActionPackageDef::SaveToFile(const String& fileName, bool newIDs) {
  auto doc = WriteDocument(newIDs);
  doc->Save(fileName);
  FFileName = fileName;
}

bool TZBUserActionPackageDef::SaveToStream(TStream& stream, const String& password) {
  auto doc = WriteDocument(false);
  TXMLNode root = doc->AsNode().FirstChildElement();
  if (!password.empty()) root.SetAttribute(u"Password", password);
  doc->SaveToStream(stream);
  root.RemoveAttribute(u"Password");
  return true;
}

void ExportActionPackage(TZBUserActionPackageDef& package, const String& password, const String& fileName, bool) {
  if (FileExists(fileName) && access(ToUTF8(fileName).c_str(), W_OK) != 0)
    throw Exception(u"Cannot overwrite read only file!");
  TMemoryStream xml;
  if (!package.SaveToStream(xml, password))
    throw Exception(u"Error exporting action package - unable to save to xml stream");
  xml.SetPosition(0);
  WriteFileAtomic(fileName, [&](TStream& out) { TCryptoUtils::EncryptStream(xml, out, kActionPackagePassword); });
}

void RegisterCustomActionDefTypes() {
  TCoreIoCRegister::RegisterType<IZBUserActionDef, TZBUserActionDef>(false);
  TCoreIoCRegister::RegisterType<IZBUserOptionsDef, TZBUserOptionsDef>(false);
  TCoreIoCRegister::RegisterType<IZBUserPropertySetDef, TZBUserPropertySetDef>(false);
  TCoreIoCRegister::RegisterType<IZBUserActionPackageDef, TZBUserActionPackageDef>(false);
}

}  // namespace taskelo
