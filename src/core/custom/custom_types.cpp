/*
 * Implements the in-memory model of an action package and its conversion to and from XML. Loading
 * turns bytes into a document and lets each definition read its own element; saving walks the same
 * tree the other way, starting in WriteDocument. Shared property pages have to be read before the
 * actions, because actions refer to them through proxies that are replaced by the real pages.
 * Validation collects messages instead of raising, and script checks go through two process-wide
 * callbacks that a host installs. Registration with the IoC container comes last and must run
 * before packages are resolved from it.
 */
#include "core/custom/custom_types.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "core/actions/action_script.h"
#include "core/base/string_list.h"
#include "core/custom/custom_environment.h"
#include "core/foundation/services/ioc.h"
#include "core/base/secrets/crypto.h"
#include "core/base/io/files.h"
#include "core/base/io/path.h"
#include "core/base/io/streams.h"
#include "core/base/text/string_utils.h"
#include "core/foundation/xml/xml_utils.h"
#include "platform/com/property_store.h"

namespace taskelo {

namespace {

using TDoc = std::shared_ptr<TXMLDocument>;

// Guards both installable callbacks, the syntax checker and the script wrapper. Users copy the
// callback under the lock and call it after the lock is released, so a callback may itself install
// another one without blocking on this non-recursive mutex.
std::mutex gCheckLock;
TCheckScriptTextFunc& CheckFunc() {
  static TCheckScriptTextFunc f;
  return f;
}

// Esc and Unesc are a pair: an attribute or CDATA text written through the one must be read
// through the other. Values such as the action's id, progid and language are stored raw on both
// sides, so changing just one side would alter the text on a round trip.
String Esc(const String& s) { return EscapeForXML(s, true, false); }
String Unesc(const String& s) { return UnEscapeForXML(s); }

// The text of a child element whose first child is a CDATA section; empty otherwise.
bool ReadCData(const TXMLNode& element, StringView name, String& out, bool escaped = true) {
  // On failure the output argument is left untouched. Callers such as
  // TZBUserActionDef::ReadFromXML rely on this to keep the value they already hold when the
  // element is missing.
  TXMLNode child = element.FirstChildElement(name);
  if (!child) return false;
  TXMLNode first = child.FirstChild();
  // Ordinary text does not count: an element whose first child is a text node is treated like a
  // missing one.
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
  // Empty text writes no element at all. CDataText gives back an empty string for a missing
  // element, so the value still survives a round trip. The escaped flag must match the one used
  // for reading; the bitmap passes false on both sides.
  if (text.empty()) return;
  TXMLNode child = parent.AppendChild(doc->CreateElement(name));
  child.AppendChild(doc->CreateCDATASection(escaped ? Esc(text) : text));
}

TXMLNode AppendTo(const TDoc& doc, TXMLNode parent, TXMLNode element) {
  // A null parent makes the element the root of the document. Callers carry on with the returned
  // node, since that is the one attached to the tree, and add their children to it.
  if (parent) return parent.AppendChild(element);
  return doc->AsNode().AppendChild(element);
}

// An element written alone into a new document (no declaration), as XML text.
template <class TWrite>
String ElementXml(TWrite write) {
  // The callback has to append its element to the document itself, normally by passing a null
  // parent to WriteToXML. The first element found there is the one turned into text.
  auto doc = TXMLDocument::Create();
  write(doc);
  return doc->AsNode().FirstChildElement().Xml();
}

// For each item in order: a line duplicate + name for every later item of exactly the same name
// (letter case counts, unlike the finds), then the item's own check.
template <class T, class TNameOf, class TCheck>
void ValidateItems(const TDefList<T, TNameOf>& list, const String& duplicate, TStringList& messages, TCheck check) {
  // Each pair of equal names gives one line, so three items called A give three lines: two while
  // the first is compared with the later ones and one for the second. The messages of an item's
  // own check follow its duplicate lines.
  const TNameOf nameOf{};
  for (int i = 0; i < list.Count(); ++i) {
    const auto item = list.Get(i);
    const String name = nameOf(*item);
    for (int j = i + 1; j < list.Count(); ++j)
      if (nameOf(*list.Get(j)) == name) messages.Add(duplicate + name);
    check(*item);
  }
}

TScriptWrapFunc& WrapFunc() {
  static TScriptWrapFunc f;
  return f;
}

void WrapScript(const String& language, const String& name, const String& prefix, TZBScriptType type,
                const TStringList& params, String& header, String& footer) {
  // Both outputs are emptied before anything else, so a standalone script, or a missing wrap
  // callback, leaves an empty header and footer rather than text from an earlier call.
  header.clear();
  footer.clear();
  if (type == TZBScriptType::stStandalone) return;
  // The callback is copied under the lock and run outside it, so a slow wrapper does not hold up
  // other threads that want to read or replace the callbacks.
  TScriptWrapFunc f;
  {
    std::lock_guard<std::mutex> g(gCheckLock);
    f = WrapFunc();
  }
  if (f) f(language, name, prefix, type, params, header, footer);
}

// Gives the line-comment mark that CreateDefaultScripts puts before its placeholder text. A
// language not named here, an empty one included, gets the number sign, which also serves
// PowerShell.
String CommentToken(const String& language) {
  if (SameText(language, u"JavaScript") || SameText(language, u"JScript")) return u"//";
  if (SameText(language, u"VBScript")) return u"'";
  return u"#";
}

// Reads the "property" children of a "properties" child into the list.
void ReadPropertyList(const TXMLNode& element, TZBPropertyList& list) {
  // Definitions are appended just as they are read, so a repeated name gets into the list and is
  // reported later by validation. An exception from one property ends the reading of the whole
  // list.
  if (TXMLNode props = element.FirstChildElement(u"properties"))
    for (const auto& pe : props.ChildElements(u"property")) {
      auto p = std::make_shared<TZBUserActionPropertyDef>();
      p->ReadFromXML(pe);
      list.Add(p);
    }
}
void WritePropertyList(const TDoc& doc, TXMLNode element, const TZBPropertyList& list) {
  // The properties element is created even for an empty list. A caller that wants no element in
  // that case has to test the list first, as the options writer does.
  TXMLNode props = element.AppendChild(doc->CreateElement(u"properties"));
  for (const auto& p : list) p->WriteToXML(doc, props);
}

}  // namespace

// An empty function removes the checker. Scripts validated while none is installed count as valid
// and are not checked again until their text changes, so a host should install its checker before
// the first validation.
void SetCheckScriptTextFunc(TCheckScriptTextFunc func) {
  std::lock_guard<std::mutex> g(gCheckLock);
  CheckFunc() = std::move(func);
}

// Installs the function that supplies the text around a script body. Until one is set, scripts are
// checked without any header or footer.
void SetScriptWrapFunc(TScriptWrapFunc func) {
  std::lock_guard<std::mutex> g(gCheckLock);
  WrapFunc() = std::move(func);
}

bool CheckScriptText(const String& name, const String& header, const String& script, const String& footer,
                     const String& language, TStringList& messages) {
  // With no checker installed the answer is true and no message is added. Otherwise the three
  // parts are joined by line breaks, and the line counts of header and script go along so that the
  // checker can work out which part a line belongs to.
  TCheckScriptTextFunc f;
  {
    std::lock_guard<std::mutex> g(gCheckLock);
    f = CheckFunc();
  }
  if (!f) return true;
  return f(name, header + u"\r\n" + script + u"\r\n" + footer, language, LinesTaken(header), LinesTaken(script),
           messages);
}

// ---- property ----

void TZBUserActionPropertyDef::WriteToXML(const TDoc& doc, TXMLNode parent) const {
  // Flags that are false and the default string subtype are left out of the element. ReadFromXML
  // gives false for a missing flag, which keeps the file short without losing information.
  TXMLNode e = doc->CreateElement(u"property");
  e.SetAttribute(u"name", Esc(FName));
  e.SetAttribute(u"type", ZBUserPropertyTypeNames[static_cast<int>(FPropertyType)]);
  if (FRequired) e.SetAttribute(u"required", u"true");
  if (FEncrypted) e.SetAttribute(u"encrypted", u"true");
  bool isString = FPropertyType == TZBUserActionPropertyType::ptString;
  // The subtype has a meaning for string properties alone and is stored as its number, so
  // renumbering that enumeration would change how stored packages are read.
  if (isString && FStringPropertySubtype != stDefault)
    e.SetAttribute(u"stringsubtype", IntToStr(static_cast<int>(FStringPropertySubtype)));
  if (FIsHidden) e.SetAttribute(u"ishidden", u"true");
  if (FIsReadOnly) e.SetAttribute(u"isdesigntimereadonly", u"true");
  e = AppendTo(doc, parent, e);
  // The filter is written just for file-path strings. One that is still set after the subtype or
  // type has changed is therefore dropped on saving.
  if (isString && FStringPropertySubtype == stFilePath) WriteCData(doc, e, u"filefilter", FFileFilter);
  WriteCData(doc, e, u"description", FPropertyDescription);
  WriteCData(doc, e, u"defaultvalue", FDefaultValue);
  WriteCData(doc, e, u"category", FCategory);
  WriteCData(doc, e, u"alias", FAlias);
}

void TZBUserActionPropertyDef::ReadFromXML(const TXMLNode& e) {
  // The order of reading matters: the type decides whether a subtype is read, the subtype decides
  // whether a file filter is read, and the final check needs both the type and the default value.
  FName = Unesc(e.GetAttribute(u"name"));
  // A missing type attribute keeps the type the object already has, while an unknown keyword
  // raises an exception.
  if (e.HasAttribute(u"type")) FPropertyType = ZBUserPropertyStringToType(e.GetAttribute(u"type"));
  FRequired = PackageTextToBool(e.GetAttribute(u"required"), false);
  FEncrypted = PackageTextToBool(e.GetAttribute(u"encrypted"), false);
  if (FPropertyType == TZBUserActionPropertyType::ptString) {
    // Text that is not a number counts as 0. Values outside 0 to 3, such as 7, become stDefault,
    // so the cast never produces a value beyond that range.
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
  // A default its type cannot hold refuses the package: every action, option group or property
  // set made from it would lack the property.
  try {
    // The converted value is thrown away; the call serves just to find out whether the conversion
    // raises.
    ConvertPropertyValue(FPropertyType, Variant(FDefaultValue), FName);
  } catch (const EConvertError& e2) {
    throw EConvertError(u"line " + IntToStr(e.LineNumber()) + u": the default " + e2.Message());
  }
}

String TZBUserActionPropertyDef::GetXML() const {
  return ElementXml([&](const TDoc& doc) { WriteToXML(doc, TXMLNode()); });
}

void TZBUserActionPropertyDef::Validate(TStringList& messages) const {
  // A blank name gives one message and skips the test for spaces.
  if (FName.empty())
    messages.Add(u"Property name is blank");
  else if (FName.find(u' ') != String::npos)
    messages.Add(u"Property names cannot contain spaces");
  // Uses the same conversion as ReadFromXML but reports a failure as a message. An unsuitable
  // default thus shows up during editing, before a saved package would be refused on loading.
  try {
    ConvertPropertyValue(FPropertyType, Variant(FDefaultValue), FName);
  } catch (const EConvertError& e) {
    messages.Add(u"The default " + e.Message());
  }
}

// ---- parameters and scripts ----

void TZBUserActionScriptParamDef::WriteToXML(const TDoc& doc, TXMLNode parent) const {
  TXMLNode pe = AppendTo(doc, parent, doc->CreateElement(u"parameter"));
  pe.SetAttribute(u"name", Esc(FName));
  // The direction is used as an index into the keyword table, so the table must keep the order of
  // the enumeration.
  pe.SetAttribute(u"type", ZBEventParamTypeNames[FParamType]);
}

IZBUserActionScriptParamDefPtr TZBUserActionScriptParamDef::Clone() const {
  return std::make_shared<TZBUserActionScriptParamDef>(*this);
}

IZBUserActionScriptParamsDefPtr TZBUserActionScriptParamsDef::Clone() const {
  auto r = std::make_shared<TZBUserActionScriptParamsDef>();
  // Parameters are held through shared pointers, so each one is cloned. Copying just the list
  // would let a change to the copy show up in the original.
  for (const auto& p : FParams) r->FParams.Add(p->Clone());
  return r;
}
// Adding a known name is no error here: the existing parameter takes the new direction and is
// returned. Setting up the same script twice therefore does not double its parameters. The events'
// AddParameter is stricter and raises an exception for a name in use.
IZBUserActionScriptParamDefPtr TZBUserActionScriptParamsDef::AddParam(const String& name, TZBEventParamType type) {
  if (auto p = FindParam(name)) {
    p->SetParamType(type);
    return p;
  }
  auto p = std::make_shared<TZBUserActionScriptParamDef>(name, type);
  FParams.Add(p);
  return p;
}

IZBUserScriptDefPtr TZBUserScriptDef::Clone() const {
  auto r = std::make_shared<TZBUserScriptDef>(*this);
  // The copy constructor copies the pointer to the parameter list, so at this point both scripts
  // share one list. This line gives the copy its own.
  r->FParams = FParams->Clone();
  return r;
}
void TZBUserScriptDef::SetScript(const String& text) {
  // Any call ends the default state, even one with the same text, because it stands before the
  // early return. The validity flag is kept for unchanged text, which avoids checking the same
  // script again.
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
  // An empty script leaves its element without a scriptcode child and is read back as empty text.
  WriteCData(doc, e, u"scriptcode", FScript);
}
void TZBUserScriptDef::ReadFromXML(const TXMLNode& e) {
  FName = e.GetAttribute(u"name");
  // A missing type keeps the current one. Text that is not a number raises in StrToInt, and a
  // number outside 0 to 2 is refused before the cast, with the script's name in the message.
  if (e.HasAttribute(u"scripttype")) {
    int t = StrToInt(e.GetAttribute(u"scripttype"));
    if (t < 0 || t > 2) throw EConvertError(u"Invalid script type " + IntToStr(t) + u" of script " + FName);
    FScriptType = static_cast<TZBScriptType>(t);
  }
  FScript = CDataText(e, u"scriptcode");
  // The text was assigned directly and not through SetScript, so the flag has to be reset here, or
  // the new text would escape the next validation.
  FScriptIsValid = false;
}

namespace {
void WrapUserScript(const TZBUserScriptDef& script, const String& language, const String& prefix, String& header,
                    String& footer) {
  // The wrapper receives parameter names in list order but not their directions. That order comes
  // from SetUpScriptParams or the page constructors, so reordering the names there changes what
  // the wrapper is given.
  TStringList names;
  const auto& params = script.GetParams();
  for (int i = 0; i < params->GetCount(); ++i) names.Add(params->GetParam(i)->GetName());
  WrapScript(language, script.GetName(), prefix, script.GetScriptType(), names, header, footer);
}
}  // namespace

String TZBUserScriptDef::GetScriptHeader(const String& language, const String& methodPrefix) const {
  // The wrapper makes both parts in one call, and the one not asked for is discarded. The method
  // prefix matters for the header here; GetScriptFooter and Validate pass an empty one.
  String header, footer;
  WrapUserScript(*this, language, methodPrefix, header, footer);
  return header;
}
String TZBUserScriptDef::GetScriptFooter(const String& language) const {
  String header, footer;
  WrapUserScript(*this, language, u"", header, footer);
  return footer;
}
void TZBUserScriptDef::Validate(TStringList& messages, const String& language) {
  // A script that passed is skipped until its text changes. One that failed keeps the flag false,
  // so each further validation checks it again and reports its messages again.
  if (FScriptIsValid) return;
  String header, footer;
  WrapUserScript(*this, language, u"", header, footer);
  FScriptIsValid = CheckScriptText(FName, header, FScript, footer, language, messages);
}

// ---- events ----

IZBUserActionScriptParamDefPtr TZBUserActionEventDef::NewParameter(const String& name,
                                                                   TZBEventParamType direction) const {
  // The name is checked before anything is created, so a refused name leaves the event as it was.
  // Adding and inserting both come through here and so follow the same rule.
  FParameters.RequireNewName(name, u"Parameter");
  return std::make_shared<TZBUserActionScriptParamDef>(name, direction);
}
IZBUserActionScriptParamDefPtr TZBUserActionEventDef::AddParameter(const String& name, TZBEventParamType direction) {
  auto p = NewParameter(name, direction);
  FParameters.Add(p);
  return p;
}
IZBUserActionScriptParamDefPtr TZBUserActionEventDef::InsertParameter(const IZBUserActionScriptParamDefPtr& before,
                                                                      const String& name,
                                                                      TZBEventParamType direction) {
  auto p = NewParameter(name, direction);
  FParameters.InsertBefore(before, p);
  return p;
}
void TZBUserActionEventDef::MoveParameter(const IZBUserActionScriptParamDefPtr& parameter, int index) {
  // Both are checked before the list changes: a refused move never loses the parameter.
  const int from = FParameters.IndexOf(parameter);
  // An unknown parameter gives a negative index, which this check refuses.
  FParameters.Check(from);
  FParameters.Check(index);
  // The target index is the position after the move. With A, B, C, moving A to 2 first leaves B, C
  // and then inserts at 2, giving B, C, A.
  FParameters.Delete(from);
  FParameters.Insert(index, parameter);
}
void TZBUserActionEventDef::WriteToXML(const TDoc& doc, TXMLNode parent) const {
  TXMLNode e = doc->CreateElement(u"event");
  e.SetAttribute(u"name", Esc(FName));
  e = AppendTo(doc, parent, e);
  WriteCData(doc, e, u"description", FEventDescription);
  for (const auto& p : FParameters) p->WriteToXML(doc, e);
}
String TZBUserActionEventDef::GetXML() const {
  return ElementXml([&](const TDoc& doc) { WriteToXML(doc, TXMLNode()); });
}
void TZBUserActionEventDef::ReadFromXML(const TXMLNode& e) {
  FName = Unesc(e.GetAttribute(u"name"));
  FEventDescription = CDataText(e, u"description");
  for (const auto& pe : e.ChildElements(u"parameter")) {
    // A parameter element lacking its name or type is passed over silently. A complete one goes
    // through AddParameter, so a repeated name or an unknown direction raises and ends the
    // reading.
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

// ---- control events ----

void TZBUserActionControlEventDef::SetScript(const String& value) {
  // Setting the same text again keeps an earlier successful check; different text has to be
  // checked anew.
  if (value == FScript) return;
  FScript = value;
  FScriptIsValid = false;
}
String TZBUserActionControlEventDef::GetScriptHeader(const String& language, const String& methodPrefix) const {
  String header, footer;
  // A control event handler is wrapped as a procedure whatever its event. The header takes the
  // prefix from the caller, while the footer and the validation use the control name as prefix.
  WrapScript(language, FName, methodPrefix, TZBScriptType::stProcedure, FParameters, header, footer);
  return header;
}
String TZBUserActionControlEventDef::GetScriptFooter(const String& language) const {
  String header, footer;
  WrapScript(language, FName, FControlName, TZBScriptType::stProcedure, FParameters, header, footer);
  return footer;
}
void TZBUserActionControlEventDef::WriteToXML(const TDoc& doc, TXMLNode parent) const {
  TXMLNode c = AppendTo(doc, parent, doc->CreateElement(u"controlevent"));
  c.SetAttribute(u"name", FName);
  c.SetAttribute(u"controlname", FControlName);
  // The parameter list is packed into one attribute as comma text, and ReadFromXML unpacks it with
  // the matching call.
  c.SetAttribute(u"parameters", FParameters.CommaText());
  WriteCData(doc, c, u"scriptcode", FScript);
}
void TZBUserActionControlEventDef::ReadFromXML(const TXMLNode& c) {
  FName = c.GetAttribute(u"name");
  FControlName = c.GetAttribute(u"controlname");
  FParameters.SetCommaText(c.GetAttribute(u"parameters"));
  FScript = CDataText(c, u"scriptcode");
  FScriptIsValid = false;
}
void TZBUserActionControlEventDef::Validate(TStringList& msgs, const String& scriptLanguage) {
  if (FScriptIsValid) return;
  // The comparison is exact, so a language spelled with other letter case goes on to the checker.
  // The flag is set as well, which makes later calls return at once until the script changes.
  if (scriptLanguage == u"PowerShell") {
    FScriptIsValid = true;
    return;
  }
  String header, footer;
  WrapScript(scriptLanguage, FName, FControlName, TZBScriptType::stProcedure, FParameters, header, footer);
  // The checker is given the control name and event name joined as the script's name, so Button1
  // with OnClick is reported as Button1OnClick. This tells apart handlers of the same event on
  // different controls.
  FScriptIsValid =
      CheckScriptText(FControlName + FName, header, FScript, footer, scriptLanguage, msgs);
}

// ---- property pages ----

TZBUserActionPropertyPageDef::TZBUserActionPropertyPageDef()
    : TZBUserActionPropertyPageDef({u"Action", u"Page", u"Properties"}) {}

// Builds the three page scripts with the same input parameters, whose names and order depend on
// the kind of page. An action's own page puts Action first, while pages with their own language
// start with Page and Properties.
TZBUserActionPropertyPageDef::TZBUserActionPropertyPageDef(std::initializer_list<const char16_t*> scriptParams) {
  auto make = [&](const char16_t* name, TZBScriptType type) {
    auto s = std::make_shared<TZBUserScriptDef>(name);
    s->SetScriptType(type);
    for (const char16_t* p : scriptParams) s->GetParams()->AddParam(p, ptIn);
    return s;
  };
  // ReadFromXML finds the stored texts by these exact names, so renaming one here would leave the
  // matching script of existing packages unread.
  FReadDataScript = make(u"ReadData", TZBScriptType::stProcedure);
  FWriteDataScript = make(u"WriteData", TZBScriptType::stProcedure);
  FValidateScript = make(u"Validate", TZBScriptType::stFunction);
}

void TZBUserActionPropertyPageDef::SetControlsXMLSource(const String& text) {
  // The text is parsed just to test it, and the parsed document is then dropped. The assignment
  // comes after the test, so refused text leaves the previous controls in place.
  auto doc = TXMLDocument::Create();
  if (!doc->LoadXML(text) || !doc->AsNode().FirstChildElement())
    throw EXMLError(u"Property page " + FName + u": the controls are not well-formed XML: " +
                    doc->ParseError().Reason);
  FControlsXMLSource = text;
}

// Lets a derived page add attributes to its element while the shared code writes the rest. The
// plain page has none to add.
void TZBUserActionPropertyPageDef::WriteAttributes(TXMLNode&) const {}

void TZBUserActionPropertyPageDef::WriteToXML(const TDoc& doc, TXMLNode parent) const {
  TXMLNode e = doc->CreateElement(u"propertypage");
  e.SetAttribute(u"name", Esc(FName));
  WriteAttributes(e);
  // The controls are parsed again and imported with all their children, because a node belongs to
  // the document that created it. When no usable text is held, an empty controls element takes its
  // place, since ReadFromXML refuses a page without one.
  auto controls = TXMLDocument::Create();
  if (controls->LoadXML(FControlsXMLSource) && controls->AsNode().FirstChildElement())
    e.AppendChild(doc->ImportNode(controls->AsNode().FirstChildElement(), true));
  else
    e.AppendChild(doc->CreateElement(u"controls"));
  e = AppendTo(doc, parent, e);
  // The element for control events is left out when there are none, whereas the three scripts are
  // always written, even without text.
  if (!FControlEvents.Empty()) {
    TXMLNode ces = e.AppendChild(doc->CreateElement(u"controlevents"));
    for (const auto& ce : FControlEvents) ce->WriteToXML(doc, ces);
  }
  TXMLNode scripts = e.AppendChild(doc->CreateElement(u"scripts"));
  for (const auto& s : {FReadDataScript, FWriteDataScript, FValidateScript}) s->WriteToXML(doc, scripts);
}

void TZBUserActionPropertyPageDef::ReadFromXML(const TXMLNode& e) {
  FName = Unesc(e.GetAttribute(u"name"));
  TXMLNode controls = e.FirstChildElement(u"controls");
  if (!controls) throw Exception(u"Property page " + FName + u" has no controls element");
  // The controls are kept as XML text and not interpreted here, so their content passes through
  // loading and saving without this class knowing its structure.
  FControlsXMLSource = controls.Xml();
  auto events = e.SelectNodes(u"controlevents/controlevent");
  if (!events.empty()) {
    FControlEvents.Clear();
    for (const auto& c : events) {
      auto ce = std::make_shared<TZBUserActionControlEventDef>();
      ce->ReadFromXML(c);
      FControlEvents.Add(ce);
    }
  }
  TXMLNode scripts = e.FirstChildElement(u"scripts");
  // Each of the three scripts gets a value. One that the element does not contain is set to empty
  // text and does not keep its old one. If a name occurs twice, the first one counts.
  for (const auto& s : {FReadDataScript, FWriteDataScript, FValidateScript}) {
    String text;
    if (scripts)
      for (const auto& se : scripts.ChildElements(u"script"))
        if (se.GetAttribute(u"name") == s->GetName()) {
          text = CDataText(se, u"scriptcode");
          break;
        }
    s->SetScript(text);
  }
}

std::shared_ptr<TXMLDocument> TZBUserActionPropertyPageDef::GetXMLDocument() const {
  auto doc = GetEmptyXMLDoc();
  WriteToXML(doc, TXMLNode());
  return doc;
}

String TZBUserActionPropertyPageDef::GetXML() const { return GetXMLDocument()->Xml(); }

// The given language is used for the scripts and the control events alike. Pages with a language
// of their own override this method and put theirs in its place.
void TZBUserActionPropertyPageDef::Validate(TStringList& messages, const String& language) {
  if (Trim(FName).empty()) messages.Add(u"Property Page name is blank");
  for (const auto& s : {FReadDataScript, FWriteDataScript, FValidateScript}) s->Validate(messages, language);
  for (const auto& ce : FControlEvents) ce->Validate(messages, language);
}

IZBUserActionControlEventDefPtr TZBUserActionPropertyPageDef::AddControlEvent(const String& controlName,
                                                                              const String& eventName,
                                                                              const String& parameters) {
  auto ce = std::make_shared<TZBUserActionControlEventDef>();
  ce->SetControlName(controlName);
  ce->SetName(eventName);
  // The comma text is split into the event's own list through the reference that GetParameters
  // returns.
  ce->GetParameters().SetCommaText(parameters);
  FControlEvents.Add(ce);
  return ce;
}

void TZBUserActionPropertyPageDef::RenameControls(const TStringList& renames) {
  // The lines are applied one after another to all events, so their order counts: with A=B
  // followed by B=C, a control named A ends up as C. The controls XML itself is not changed here.
  for (int i = 0; i < renames.Count(); ++i) {
    const String from = renames.Names(i), to = renames.ValueFromIndex(i);
    for (const auto& ce : FControlEvents)
      if (ce->GetControlName() == from) ce->SetControlName(to);
  }
}

TXMLNode TZBUserActionPropertyPageDef::GetControlsNode(const TDoc& doc) const {
  // A null document or one without a root element gives a null node, so callers can test the
  // result without checking the document first.
  TXMLNode root = doc ? doc->AsNode().FirstChildElement() : TXMLNode();
  return root ? root.FirstChildElement(u"controls") : TXMLNode();
}

TZBUserActionPropertyPageWithScriptDef::TZBUserActionPropertyPageWithScriptDef()
    : TZBUserActionPropertyPageWithScriptDef({u"Page", u"Properties"}) {}
TZBUserActionPropertyPageWithScriptDef::TZBUserActionPropertyPageWithScriptDef(
    std::initializer_list<const char16_t*> scriptParams)
    : TZBUserActionPropertyPageDef(scriptParams) {}

void TZBUserActionPropertyPageWithScriptDef::WriteAttributes(TXMLNode& element) const {
  element.SetAttribute(u"language", FScriptLanguage);
}
void TZBUserActionPropertyPageWithScriptDef::ReadFromXML(const TXMLNode& element) {
  // The language lives in an attribute of the page element; the base class reads everything else
  // and raises if the controls are missing.
  FScriptLanguage = element.GetAttribute(u"language");
  TZBUserActionPropertyPageDef::ReadFromXML(element);
}
// The language passed in is ignored, so the result is the same whether the page is validated
// through an action or by the package.
void TZBUserActionPropertyPageWithScriptDef::Validate(TStringList& messages, const String&) {
  TZBUserActionPropertyPageDef::Validate(messages, FScriptLanguage);
}

// Action comes after Page and Properties, so the first two parameters keep the positions they have
// in other pages with their own language.
TZBUserSharedPropertyPage::TZBUserSharedPropertyPage()
    : TZBUserActionPropertyPageWithScriptDef({u"Page", u"Properties", u"Action"}) {}

void TZBUserActionPropertyPageProxyDef::WriteToXML(const TDoc& doc, TXMLNode parent) const {
  // A proxy stores just its name and the marker attribute. The content belongs to the shared page,
  // which the package writes once in its own list of pages.
  TXMLNode e = doc->CreateElement(u"propertypage");
  e.SetAttribute(u"name", Esc(FName));
  e.SetAttribute(u"sharedpageproxy", u"True");
  AppendTo(doc, parent, e);
}
String TZBUserActionPropertyPageProxyDef::GetXML() const {
  auto doc = GetEmptyXMLDoc();
  WriteToXML(doc, TXMLNode());
  return doc->Xml();
}
void TZBUserActionPropertyPageProxyDef::ReadFromXML(const TXMLNode& element) {
  // Just the name is needed to find the shared page later, so unlike a real page a proxy may lack
  // the controls element.
  FName = Unesc(element.GetAttribute(u"name"));
}

// ---- property lists ----

IZBUserActionPropertyDefPtr AddPropertyTo(TZBPropertyList& list, const String& name, TZBUserActionPropertyType type,
                                          bool required) {
  // The type and flag are set before the list gets the property. AddUnique then takes care of the
  // name, so a name in use leads to another one and not to an exception, in contrast to
  // InsertPropertyInto.
  auto p = std::make_shared<TZBUserActionPropertyDef>();
  p->SetPropertyType(type);
  p->SetRequired(required);
  return list.AddUnique(p, name);
}
IZBUserActionPropertyDefPtr InsertPropertyInto(TZBPropertyList& list, const IZBUserActionPropertyDefPtr& before,
                                               const String& name, TZBUserActionPropertyType type, bool required) {
  // The check runs before the property is created, so a refused name changes nothing.
  list.RequireNewName(name, u"Property");
  auto p = std::make_shared<TZBUserActionPropertyDef>();
  p->SetName(name);
  p->SetPropertyType(type);
  p->SetRequired(required);
  list.InsertBefore(before, p);
  return p;
}

// ---- action ----

TZBUserActionDef::TZBUserActionDef(String fileName) : FFileName(std::move(fileName)) { CreateDefaultScripts(); }

void TZBUserActionDef::SetActionImplType(TZBUserActionImplType value) {
  if (value == FActionImplType) return;
  FActionImplType = value;
  // Changing back to a script kind does not bring the scripts back by itself. CreateDefaultScripts
  // or SetBaseType has to be called afterwards.
  if (value == atComObject || value == atDotNet) FScripts.Clear();
}

void TZBUserActionDef::SetBaseType(TZBUserActionBaseType value) {
  // Setting the same base again keeps edited scripts. With an empty list it does rebuild them, for
  // example after the action went from script to .NET and back.
  if (value == FBaseType && !FScripts.Empty()) return;
  // The base is stored first because CreateDefaultScripts uses it to choose both the scripts and
  // their parameters.
  FBaseType = value;
  CreateDefaultScripts();
}

String TZBUserActionDef::GetUIScriptLanguage() const {
  // A script action has one language for everything. Object and .NET actions fall back to the
  // script language while no page language is set, and the remaining kind returns the page
  // language even if it is empty.
  if (FActionImplType == atScript) return FScriptLanguage;
  if ((FActionImplType == atComObject || FActionImplType == atDotNet) && FUIScriptLanguage.empty())
    return FScriptLanguage;
  return FUIScriptLanguage;
}
void TZBUserActionDef::SetUIScriptLanguage(const String& value) {
  // Mirrors the getter: for a script action the page language and the script language are the same
  // field, so this also changes the language of the action's scripts.
  if (FActionImplType == atScript)
    FScriptLanguage = value;
  else
    FUIScriptLanguage = value;
}

IZBUserActionEventDefPtr TZBUserActionDef::AddEvent(const String& name) {
  return FEvents.AddUnique(std::make_shared<TZBUserActionEventDef>(), name);
}
IZBUserActionEventDefPtr TZBUserActionDef::InsertEvent(const IZBUserActionEventDefPtr& before, const String& name) {
  // An inserted event must bring a free name, whereas AddEvent picks a unique one. The check comes
  // first so that a refusal leaves the list alone.
  FEvents.RequireNewName(name, u"Event");
  auto e = std::make_shared<TZBUserActionEventDef>();
  e->SetName(name);
  FEvents.InsertBefore(before, e);
  return e;
}
IZBUserActionPropertyPageDefPtr TZBUserActionDef::AddPropertyPage(const String& name) {
  return FPropertyPages.AddUnique(std::make_shared<TZBUserActionPropertyPageDef>(), name);
}
IZBUserPropPageWithScriptDefPtr TZBUserActionDef::AddSharedPageProxy(const String& name) {
  return FPropertyPages.AddUnique(std::make_shared<TZBUserActionPropertyPageProxyDef>(), name);
}
void TZBUserActionDef::ResolveSharedPageProxies(const IZBUserActionPackageDef& package) {
  // A proxy without a shared page of its name stays a proxy: the list never holds an empty slot.
  for (int i = 0; i < FPropertyPages.Count(); ++i) {
    // The shared page takes over the proxy's position in the list. Actions using the same page
    // then hold the same object, so an edit made through one of them is seen by all.
    auto page = FPropertyPages.Get(i);
    if (page->IsProxy())
      if (auto shared = package.FindPropertyPage(page->GetName())) FPropertyPages.Replace(i, shared);
  }
}

IZBUserScriptDefPtr TZBUserActionDef::FindScript(const String& name, bool copy) const {
  auto s = FScripts.Find(name);
  // A missing script gives null with or without the copy flag. Without it the caller gets the
  // action's own script, and changes to it change the action.
  return s && copy ? s->Clone() : s;
}
String TZBUserActionDef::GetCommonScript() const {
  String r;
  // The texts are joined without a separator, so a script that does not end in a line break runs
  // straight into the next one.
  for (const auto& s : FScripts)
    if (s->GetScriptType() == TZBScriptType::stStandalone) r += s->GetScript();
  return r;
}

namespace {
struct TDefaultScript {
  const char16_t* name;
  TZBScriptType type;
};
// The order here becomes the order of the scripts in the action and in the saved file. A name
// added here also needs a branch in SetUpScriptParams, or the script gets no parameters.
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
  // Standard and decision actions share one set through the default branch.
  switch (base) {
    case ExecuteProgramAction: return program;
    case IteratorAction: return iterator;
    default: return standard;
  }
}
}  // namespace

void TZBUserActionDef::CreateDefaultScripts() {
  // Everything is thrown away first, edited texts included. Callers that want to keep texts must
  // put them back afterwards, as ReadFromXML does with those stored in the file.
  FScripts.Clear();
  String token = CommentToken(FScriptLanguage);
  if (FActionImplType == atScript || FActionImplType == atRuntimeScript)
    for (const auto& d : DefaultScripts(FBaseType)) AddDefaultScript(d.name, d.type);
  // The standalone script is added for each kind of action, also for those that get no event
  // scripts, and comes last in the list. Its text is a comment in the chosen language; for
  // VBScript it starts with an apostrophe.
  auto common = std::make_shared<TZBUserScriptDef>(u"CommonScript");
  common->SetScriptType(TZBScriptType::stStandalone);
  common->SetScript(token + (FScriptLanguage == u"PowerShell"
                                 ? u"Any script in here is available to the other script events for this action, "
                                   u"however not the UI events!"
                                 : u"Any script in here is available to the other script events for this action"));
  FScripts.Add(common);
}

void TZBUserActionDef::AddDefaultScript(const String& name, TZBScriptType type) {
  auto s = std::make_shared<TZBUserScriptDef>(name);
  String text;
  try {
    // There may be no provider, or it may raise for a combination it does not know. Either way the
    // script is still created, with empty text, so the action has its full set.
    if (auto provider = ZBDefaultActionScriptProvider())
      text = provider->GetDefaultScript(FScriptLanguage, ZBUserActionBaseTypeIdents[FBaseType], name);
  } catch (const Exception&) {
    text.clear();
  }
  // The text has to be set before MarkDefault, because SetScript clears the default state.
  s->SetScript(text);
  s->SetScriptType(type);
  s->MarkDefault();
  FScripts.Add(s);
  SetUpScriptParams(*s);
}

void TZBUserActionDef::SetUpScriptParams(TZBUserScriptDef& script) const {
  // Parameters are added to what the script already has, and AddParam merges names it knows. A
  // name that matches no branch leaves the script without new parameters, which is the normal case
  // for a package's own extra scripts.
  const auto& params = script.GetParams();
  auto add = [&](std::initializer_list<const char16_t*> names) {
    for (const char16_t* n : names) params->AddParam(n, ptIn);
  };
  const String n = script.GetName();
  auto is = [&](std::initializer_list<const char16_t*> names) {
    for (const char16_t* x : names)
      if (SameText(n, x)) return true;
    return false;
  };
  // The same script name can mean different things for different bases: OnExecute gets Context in
  // a standard action but nothing in an iterator action. FBaseType must therefore be final before
  // this runs.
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
        // The first two are inputs. The five switches after them are in-out parameters, the
        // direction for values a script may hand back changed.
        add({u"Context", u"CommandLine"});
        for (const char16_t* x : {u"RedirectStdOut", u"RedirectStdErr", u"LiveCapture", u"HideWindow",
                                  u"WaitForCompletion"})
          params->AddParam(x, ptInOut);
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
// Supplies the text shown for a property without a default value. The text kinds have nothing
// sensible to show and give an empty string.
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
  // Without a format the action's name is the description.
  if (FDescriptionFormat.empty()) return FActionName;
  String r = StringReplace(FDescriptionFormat, u"{Action Name}", FActionName, rfReplaceAll | rfIgnoreCase);
  // Properties are replaced one after another in list order. With "Copy {Source} to {Count}", a
  // default of a.txt for Source and an integer Count without default, the result is "Copy a.txt to
  // 0". Since each pass works on the text so far, a default containing the token of a later
  // property is expanded too.
  for (const auto& p : FProperties) {
    std::size_t brace = r.find(u'{');
    // Once no opening brace is left, no further token can match, so the remaining properties are
    // skipped.
    if (brace == String::npos) break;
    String token = u"{" + p->GetName() + u"}";
    String lower = LowerCase(r);
    if (lower.find(LowerCase(token), brace) == String::npos) continue;
    String value = p->GetDefaultValue().empty() ? EmptyTextOf(p->GetPropertyType()) : p->GetDefaultValue();
    r = StringReplace(r, token, value, rfReplaceAll | rfIgnoreCase);
  }
  // Line breaks become spaces last, so those brought in by default values are covered as well.
  return StringReplace(r, u"\r\n", u" ", rfReplaceAll);
}

void TZBUserActionDef::Validate(TStringList& messages) {
  if (Trim(FActionName).empty()) messages.Add(u"Action name is blank");
  if (FActionID.empty()) messages.Add(u"Action ID is blank");
  ValidateItems(FProperties, u"Duplicate property name: ", messages,
                [&](const IZBUserActionPropertyDef& p) { p.Validate(messages); });
  ValidateItems(FEvents, u"Duplicate event name: ", messages,
                [&](const IZBUserActionEventDef& e) { e.Validate(messages); });
  // A .NET action may take its pages from a factory class or from the package, but not from both.
  if (FActionImplType == atDotNet && !FPropertyPageFactory.empty() && !FPropertyPages.Empty())
    messages.Add(
        u"Property pages cannot be loaded from both a Property Page Factory Class and also from Plandrel.");
  // The description format: every {name} must name a property; {? ... ?} parts are conditions.
  const String& f = FDescriptionFormat;
  std::size_t pos = 0;
  while (pos < f.size()) {
    std::size_t open = f.find(u'{', pos);
    if (open == String::npos) break;
    // Just the opening brace is stepped over, not the whole condition, so names inside it are
    // still checked. In "{?{Count}?}" the scan goes on at the question mark, finds the inner brace
    // and looks up Count.
    if (open + 1 < f.size() && f[open + 1] == u'?') {
      pos = open + 1;
      continue;
    }
    std::size_t close = f.find(u'}', open + 1);
    // With no closing brace after this point no later name could be complete either, so the scan
    // ends after one message.
    if (close == String::npos) {
      messages.Add(u"Unterminated property name in Format string : " + f.substr(open + 1));
      break;
    }
    String name = f.substr(open + 1, close - open - 1);
    pos = close + 1;
    if (SameText(name, u"Action Name")) continue;
    if (!FindProperty(name)) messages.Add(u"Property not found from format string : " + name);
  }
  // Page scripts are checked in the page language and the action's own scripts in the script
  // language; the two can differ for kinds other than atScript.
  const String uiLanguage = GetUIScriptLanguage();
  ValidateItems(FPropertyPages, u"Duplicate property page name: ", messages,
                [&](IZBUserActionPropertyPageDef& p) { p.Validate(messages, uiLanguage); });
  for (const auto& s : FScripts) s->Validate(messages, FScriptLanguage);
}

void TZBUserActionDef::NewActionID() { FActionID = NewGUIDString(); }

void TZBUserActionDef::WriteToXML(const TDoc& doc, TXMLNode parent) {
  // Writing changes the object here, which is why this method is not const.
  if (FActionImplType == atComObject || FActionImplType == atDotNet) FScriptLanguage = FUIScriptLanguage;
  TXMLNode e = doc->CreateElement(u"action");
  e.SetAttribute(u"name", Esc(FActionName));
  e.SetAttribute(u"category", Esc(FCategory));
  e.SetAttribute(u"id", FActionID);
  e.SetAttribute(u"serialize-as", FSerializeAs);
  e.SetAttribute(u"progid", FProgID);
  // The enabled state is stored as a number, and PackageTextToBool takes anything but 0 as true.
  e.SetAttribute(u"typeenabled", FEnabled ? u"-1" : u"0");
  e.SetAttribute(u"searchkeywords", Esc(FSearchKeyWords));
  // Code page 1 is the reader's default and is left out.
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
  // The elements for properties, events and pages are written even when empty; the one for scripts
  // just when there are some.
  WritePropertyList(doc, e, FProperties);
  TXMLNode events = e.AppendChild(doc->CreateElement(u"events"));
  for (const auto& ev : FEvents) ev->WriteToXML(doc, events);
  TXMLNode pages = e.AppendChild(doc->CreateElement(u"propertypages"));
  for (const auto& p : FPropertyPages) {
    // A page with a script language of its own is a shared page of the package standing where
    // the action's proxy was (the reader resolves proxies). It is written as that proxy again:
    // the package writes the page itself, and a loaded package saved again keeps the link.
    if (!p->IsProxy() && Supports<IZBUserPropPageWithScriptDef>(p)) {
      TZBUserActionPropertyPageProxyDef proxy;
      proxy.SetName(p->GetName());
      proxy.WriteToXML(doc, pages);
    } else {
      p->WriteToXML(doc, pages);
    }
  }
  if (!FScripts.Empty()) {
    TXMLNode scripts = e.AppendChild(doc->CreateElement(u"scripts"));
    for (const auto& s : FScripts) s->WriteToXML(doc, scripts);
  }
}

void TZBUserActionDef::ReadFromXML(const TXMLNode& e) {
  FActionName = Unesc(e.GetAttribute(u"name"));
  // A missing category becomes Custom, but one that is present and empty stays empty.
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
  // An action without a stored format gets one that FormatDescription turns into the plain action
  // name.
  FDescriptionFormat = e.HasAttribute(u"descriptionformat") ? e.GetAttribute(u"descriptionformat")
                                                            : String(u"{Action Name}");
  // A missing kind keeps the current one, while a missing base means a standard action. Unknown
  // keywords raise for both.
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
  // Description and icon keep their present values when their elements are missing. The icon text
  // is read raw, just as it is written.
  if (ReadCData(e, u"description", text)) FActionDescription = text;
  if (ReadCData(e, u"bitmap", text, false)) FIconString = text;
  ReadPropertyList(e, FProperties);
  if (TXMLNode events = e.FirstChildElement(u"events"))
    for (const auto& ee : events.ChildElements(u"event")) {
      auto ev = std::make_shared<TZBUserActionEventDef>();
      ev->ReadFromXML(ee);
      FEvents.Add(ev);
    }
  if (TXMLNode pages = e.FirstChildElement(u"propertypages"))
    for (const auto& pe : pages.ChildElements(u"propertypage")) {
      IZBUserActionPropertyPageDefPtr p;
      // The presence of the attribute decides, whatever its value. The proxy made here is replaced
      // later, when the package resolves its shared pages.
      if (pe.HasAttribute(u"sharedpageproxy"))
        p = std::make_shared<TZBUserActionPropertyPageProxyDef>();
      else
        p = std::make_shared<TZBUserActionPropertyPageDef>();
      p->ReadFromXML(pe);
      FPropertyPages.Add(p);
    }
  // Kind, base and language have to be known by now, because they decide which defaults are made.
  // The stored scripts are then laid over them, so a script missing from the file still exists
  // with its default text.
  CreateDefaultScripts();
  if (TXMLNode scripts = e.FirstChildElement(u"scripts"))
    for (const auto& se : scripts.ChildElements(u"script")) {
      auto s = std::make_shared<TZBUserScriptDef>();
      s->ReadFromXML(se);
      // The defaults are matched by their exact name: a differently cased one is a script of its own.
      auto existing = std::find_if(FScripts.begin(), FScripts.end(),
                                   [&](const auto& x) { return x->GetName() == s->GetName(); });
      if (existing != FScripts.end()) {
        (*existing)->SetScript(s->GetScript());
      } else {
        // A script that is no default gets its parameters by name, since the file stores just
        // name, type and text.
        FScripts.Add(s);
        SetUpScriptParams(*s);
      }
    }
}

String TZBUserActionDef::GetXML() {
  return ElementXml([&](const TDoc& doc) { WriteToXML(doc, TXMLNode()); });
}

// ---- options ----

TZBUserOptionsDef::TZBUserOptionsDef() : FOptionGUID(NewGUIDString()) {}

void TZBUserOptionsDef::NewOptionGUID() { FOptionGUID = NewGUIDString(); }

IZBUserPropPageWithScriptDefPtr TZBUserOptionsDef::AddOptionPage(const String& name) {
  return FOptionPages.AddUnique(std::make_shared<TZBUserActionPropertyPageWithScriptDef>(), name);
}

void TZBUserOptionsDef::WriteToXML(const TDoc& doc, TXMLNode parent) const {
  // Unlike the other definitions, options cannot stand alone as the root of a document.
  if (!parent) throw EArgumentNilException(u"The options element needs a parent element");
  TXMLNode e = parent.AppendChild(doc->CreateElement(u"options"));
  e.SetAttribute(u"title", FOptionTitle);
  e.SetAttribute(u"guid", FOptionGUID);
  e.SetAttribute(u"category", FCategory);
  e.SetAttribute(u"optionkeyname", FOptionsKeyName);
  e.SetAttribute(u"framehelptopic", IntToStr(static_cast<std::int64_t>(FOptionsFrameHelpTopic)));
  e.SetAttribute(u"optionslocation", FOptionsLocation == olUser ? u"USER" : u"MACHINE");
  e.SetAttribute(u"searchkeywords", Esc(FSearchKeyWords));
  WriteCData(doc, e, u"bitmap", FIconString, false);
  // Empty lists leave no element behind; the reader finds nothing there and adds nothing.
  if (!FProperties.Empty()) WritePropertyList(doc, e, FProperties);
  if (!FOptionPages.Empty()) {
    TXMLNode pages = e.AppendChild(doc->CreateElement(u"optionpages"));
    for (const auto& p : FOptionPages) p->WriteToXML(doc, pages);
  }
}

void TZBUserOptionsDef::ReadFromXML(const TXMLNode& e) {
  // A null element leaves the options unchanged.
  if (!e) return;
  FOptionTitle = e.GetAttribute(u"title");
  FOptionGUID = e.GetAttribute(u"guid");
  FCategory = e.GetAttribute(u"category");
  FOptionsKeyName = e.GetAttribute(u"optionkeyname");
  if (e.HasAttribute(u"framehelptopic"))
    FOptionsFrameHelpTopic = static_cast<std::uint32_t>(StrToInt(e.GetAttribute(u"framehelptopic")));
  // Just the exact text USER selects the user location; anything else, a missing attribute
  // included, means the machine.
  FOptionsLocation = e.GetAttribute(u"optionslocation") == u"USER" ? olUser : olMachine;
  FSearchKeyWords = Unesc(e.GetAttribute(u"searchkeywords"));
  String text;
  if (ReadCData(e, u"bitmap", text, false)) FIconString = text;
  ReadPropertyList(e, FProperties);
  for (const auto& pe : e.SelectNodes(u"optionpages/propertypage")) {
    auto p = std::make_shared<TZBUserActionPropertyPageWithScriptDef>();
    p->ReadFromXML(pe);
    FOptionPages.Add(p);
  }
}

void TZBUserOptionsDef::Validate(TStringList& messages) {
  ValidateItems(FOptionPages, u"Duplicate option page name: ", messages,
                [&](IZBUserPropPageWithScriptDef& p) { p.ValidatePage(messages); });
  ValidateItems(FProperties, u"Duplicate option property name: ", messages,
                [&](const IZBUserActionPropertyDef& p) { p.Validate(messages); });
  // Title, category and key name are required just when there are option pages, so a package
  // without options does not fail over blank fields.
  if (!FOptionPages.Empty()) {
    if (Trim(FOptionTitle).empty()) messages.Add(u"Options title is blank");
    if (Trim(FCategory).empty()) messages.Add(u"Options category is blank");
    if (Trim(FOptionsKeyName).empty()) messages.Add(u"Options Key Name is blank");
  }
}

// ---- property sets ----

TZBUserPropertySetDef::TZBUserPropertySetDef(String fileName) : FGUID(NewGUIDString()), FFileName(std::move(fileName)) {}

void TZBUserPropertySetDef::NewGUID() { FGUID = NewGUIDString(); }

String TZBUserPropertySetDef::GetRegisteredTypeName() const {
  // Case, spaces and dots are dropped from the type name, so "My.Data Set" becomes
  // "propertyset.mydataset". Type names that differ in nothing else lead to the same registered
  // name.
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
  WritePropertyList(doc, e, FProperties);
}

void TZBUserPropertySetDef::ReadFromXML(const TXMLNode& e) {
  FTypeName = Unesc(e.GetAttribute(u"typename"));
  FGUID = e.GetAttribute(u"id");
  String text;
  // A set without a description element keeps the description it already has.
  if (ReadCData(e, u"description", text)) FDescription = text;
  ReadPropertyList(e, FProperties);
}

String TZBUserPropertySetDef::GetXML() const {
  return ElementXml([&](const TDoc& doc) { WriteToXML(doc, TXMLNode()); });
}

void TZBUserPropertySetDef::Validate(TStringList& messages) const {
  if (Trim(FTypeName).empty()) messages.Add(u"Action name is blank");
  if (FGUID.empty()) messages.Add(u"PropertySet ID is blank");
  ValidateItems(FProperties, u"Duplicate property name: ", messages,
                [&](const IZBUserActionPropertyDef& p) { p.Validate(messages); });
}

// ---- package ----

TZBUserActionPackageDef::TZBUserActionPackageDef() : FOptions(std::make_shared<TZBUserOptionsDef>()) {}

IZBUserActionDefPtr TZBUserActionPackageDef::FindActionByID(const String& typeID) const {
  return FActions.FindBy(typeID, [](const IZBUserActionDef& a) { return a.GetActionID(); });
}
IZBUserPropertySetDefPtr TZBUserActionPackageDef::FindPropertySetByID(const String& typeID) const {
  return FPropertySets.FindBy(typeID, [](const IZBUserPropertySetDef& s) { return s.GetGUID(); });
}
IZBUserActionDefPtr TZBUserActionPackageDef::AddAction(const String& name) {
  auto a = std::make_shared<TZBUserActionDef>(FFileName);
  a->NewActionID();
  a->SetAuthor(FAuthor);
  a->SetCopyright(FCopyright);
  return FActions.AddUnique(a, name, &TZBUserActionDef::SetActionName);
}
IZBUserPropertySetDefPtr TZBUserActionPackageDef::AddPropertySet(const String& name) {
  return FPropertySets.AddUnique(std::make_shared<TZBUserPropertySetDef>(FFileName), name,
                                 &TZBUserPropertySetDef::SetTypeName);
}
void TZBUserActionPackageDef::RemovePropertyPage(const IZBUserPropPageWithScriptDefPtr& page) {
  const int index = FPropertyPages.IndexOf(page);
  if (index < 0) throw Exception(u"Unable to delete shared property page");
  FPropertyPages.Delete(index);
}
IZBUserPropPageWithScriptDefPtr TZBUserActionPackageDef::AddPropertyPage(const String& name) {
  return FPropertyPages.AddUnique(std::make_shared<TZBUserActionPropertyPageWithScriptDef>(), name);
}

String TZBUserActionPackageDef::GetCommonScript(const String& language) const {
  // Languages are stored in lower case, so looking up VBScript finds the key vbscript. The file
  // also contains the lower-case form.
  String key = LowerCase(language);
  for (const auto& [k, v] : FCommonScripts)
    if (k == key) return v;
  return {};
}
void TZBUserActionPackageDef::SetCommonScript(const String& language, const String& text) {
  String key = LowerCase(language);
  auto it = std::find_if(FCommonScripts.begin(), FCommonScripts.end(), [&](const auto& kv) { return kv.first == key; });
  // An empty text removes the entry, so no language in the list has an empty script. New languages
  // go to the end, which keeps the order in the file stable.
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
  ValidateItems(FPropertyPages, u"Duplicate shared property page name: ", messages,
                [&](IZBUserPropPageWithScriptDef& p) { p.ValidatePage(messages); });
  // Collects the lower-case names met so far, so names differing just in letter case count as
  // equal. The first action with a name passes, and each later one is reported.
  std::vector<String> seen;
  for (const auto& a : FActions) {
    const String n = a->GetActionName();
    const String serializeAs = a->GetSerializeAs();
    if (!serializeAs.empty()) {
      String s = LowerCase(serializeAs);
      if (std::find(seen.begin(), seen.end(), s) != seen.end())
        messages.Add(n + u": Serialize as is not unique : " + serializeAs);
      else
        seen.push_back(s);
    } else {
      messages.Add(n + u": Serialize A cannot be empty");
    }
    // Each action reports into a list of its own, so its name can be put in front of every line
    // before it joins the package's messages.
    TStringList own;
    a->Validate(own);
    for (int i = 0; i < own.Count(); ++i) messages.Add(n + u": " + own[i]);
  }
}

bool TZBUserActionPackageDef::IsValid() {
  // Runs the full validation and drops the messages; a single message of any kind makes the
  // package invalid.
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
    // Saving changes the package in memory: versions go up and new IDs are given before the action
    // is written, so file and object agree. This also happens when the target is a stream.
    if (a->GetAutoIncVer()) a->SetActionVersion(a->GetActionVersion() + 1);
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
  // A package without a version counts as version 3, and unreadable version text counts as 0. With
  // a package version of 80, a file marked 81 is refused and one marked 80 is accepted. The check
  // comes before any field is changed.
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
  // These two elements fill the same table as CommonScript. That one is read afterwards, so its
  // entry for the same language wins.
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
  // Shared pages have to be in place before the actions are read, because each action looks up its
  // proxies in this list.
  if (TXMLNode pages = root.FirstChildElement(u"propertypages"))
    for (const auto& pe : pages.ChildElements(u"propertypage")) {
      auto p = std::make_shared<TZBUserSharedPropertyPage>();
      p->ReadFromXML(pe);
      FPropertyPages.Add(p);
    }
  for (const auto& ae : root.ChildElements(u"action")) {
    auto a = std::make_shared<TZBUserActionDef>(FFileName);
    a->ReadFromXML(ae);
    // The test comes after the action has been read completely, so a content error in a disabled
    // action still stops the loading.
    if (!includeDisabled && !a->GetEnabled()) continue;
    a->ResolveSharedPageProxies(*this);
    FActions.Add(a);
  }
  for (const auto& se : root.ChildElements(u"propertyset")) {
    auto s = std::make_shared<TZBUserPropertySetDef>(FFileName);
    s->ReadFromXML(se);
    FPropertySets.Add(s);
  }
  if (TXMLNode opts = root.FirstChildElement(u"options")) FOptions->ReadFromXML(opts);
  // Reached just when everything before it succeeded, so a refused package does not change the
  // time.
  FLastLoaded = Now();
  return true;
}

bool TZBUserActionPackageDef::ParseBytes(const std::string& bytes, std::shared_ptr<TXMLDocument>& doc,
                                         String& error) {
  // Applies to the text about to be parsed. For an enciphered file that is the deciphered content,
  // whose size was not covered by the check made while reading the file.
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
    // The size is tested before the buffer is made, so an oversized file does not cause a large
    // allocation.
    if (size > kMaxPackageSize) {
      error = u"Action package is larger than " + IntToStr(kMaxPackageSize) + u" bytes: " + fileName;
      return false;
    }
    out.resize(static_cast<std::size_t>(size));
    // A short read counts as an error, since cut-off bytes would otherwise show up as a confusing
    // parse error. An empty file passes here and is left to the parser.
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
  // Reads from the start wherever the stream stands, so the caller need not rewind it.
  stream.SetPosition(0);
  char buf[8192];
  for (;;) {
    std::int64_t n = stream.Read(buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Stops as soon as the limit is passed. The result is then too large by at most one buffer,
    // which is enough for ParseBytes to refuse it.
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

bool TZBUserActionPackageDef::ReadFileDocument(const String& fileName, bool decipher, String& error,
                                               bool includeDisabled, bool checkVersion) {
  std::string bytes;
  std::shared_ptr<TXMLDocument> doc;
  // The parts run in order and the first failure ends the chain with its own error text.
  // Deciphering happens just when the bytes were read.
  if (!ReadAllBytes(fileName, bytes, error) || !ParseBytes(decipher ? DecipherPackageBytes(bytes) : bytes, doc, error))
    return false;
  if (!ReadDocument(doc, error, includeDisabled, checkVersion)) return false;
  FFileName = fileName;
  FFileDateTime = TFileInfo::GetFileDateTime(fileName);
  // This is the size of the file as stored, taken before any deciphering.
  FFileSize = static_cast<std::int64_t>(bytes.size());
  return true;
}

bool TZBUserActionPackageDef::LoadFromXMLFile(const String& fileName, String& error, bool includeDisabled,
                                              bool checkVersion) {
  error.clear();
  // A missing file counts as success and leaves the package as it is.
  if (!FileExists(fileName)) return true;
  return ReadFileDocument(fileName, false, error, includeDisabled, checkVersion);
}

bool TZBUserActionPackageDef::LoadFromFile(const String& fileName, String& error) {
  error.clear();
  FFileName.clear();
  // The extension, in any letter case, decides whether the file is deciphered. Both ways leave out
  // disabled actions and check the version.
  if (LowerCase(ExtractFileExt(fileName)) != u".pkgx") return LoadFromXMLFile(fileName, error, false, true);
  return ReadFileDocument(fileName, true, error, false, true);
}

bool TZBUserActionPackageDef::LoadFromStream(TStream& stream, const String& password, String& error) {
  // Loading without a name leaves the file name empty, and GetIsEncrypted answers true for such a
  // package.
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
  // The document is complete before the target is touched, so an exception while building it
  // leaves the existing file alone. The new file name is taken over after saving.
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

IZBUserActionPackageDefPtr TCustomActionPackageDef::NewActionPackageDef(const String& name) {
  // Needs the registrations made by RegisterCustomActionDefTypes, so that function has to run
  // first.
  auto package = TCoreIoC::Resolve<IZBUserActionPackageDef>();
  package->SetName(name);
  return package;
}

void ExportActionPackage(IZBUserActionPackageDef& package, const String& password, const String& fileName, bool) {
  // Tested before the package is written out, which also means before the automatic version
  // numbers go up.
  if (FileExists(fileName) && access(ToUTF8(fileName).c_str(), W_OK) != 0)
    throw Exception(u"Cannot overwrite read only file!");
  // The XML is first written to memory and enciphered from there, so a failure in SaveToStream
  // raises before the target file is opened.
  TMemoryStream xml;
  if (!package.SaveToStream(xml, password))
    throw Exception(u"Error exporting action package - unable to save to xml stream");
  // Writing left the position at the end, so it is set back for the encryption to read from the
  // beginning.
  xml.SetPosition(0);
  WriteFileAtomic(fileName, [&](TStream& out) { TCryptoUtils::EncryptStream(xml, out, kActionPackagePassword); });
}

void RegisterCustomActionDefTypes() {
  // Each interface is tied to its implementing class here. Code that resolves one of them, such as
  // NewActionPackageDef, depends on this having run.
  TCoreIoCRegister::RegisterType<IZBUserActionPropertyPageDef, TZBUserActionPropertyPageDef>(false);
  TCoreIoCRegister::RegisterType<IZBUserPropPageWithScriptDef, TZBUserActionPropertyPageWithScriptDef>(false);
  TCoreIoCRegister::RegisterType<IZBUserActionPropertyPageProxyDef, TZBUserActionPropertyPageProxyDef>(false);
  TCoreIoCRegister::RegisterType<IZBUserSharedPropertyPage, TZBUserSharedPropertyPage>(false);
  TCoreIoCRegister::RegisterType<IZBUserActionControlEventDef, TZBUserActionControlEventDef>(false);
  TCoreIoCRegister::RegisterType<IZBUserActionPropertyDef, TZBUserActionPropertyDef>(false);
  TCoreIoCRegister::RegisterType<IZBUserActionEventDef, TZBUserActionEventDef>(false);
  TCoreIoCRegister::RegisterType<IZBUserActionScriptParamDef, TZBUserActionScriptParamDef>(false);
  TCoreIoCRegister::RegisterType<IZBUserActionScriptParamsDef, TZBUserActionScriptParamsDef>(false);
  TCoreIoCRegister::RegisterType<IZBUserScriptDef, TZBUserScriptDef>(false);
  TCoreIoCRegister::RegisterType<IZBUserActionDef, TZBUserActionDef>(false);
  TCoreIoCRegister::RegisterType<IZBUserOptionsDef, TZBUserOptionsDef>(false);
  TCoreIoCRegister::RegisterType<IZBUserPropertySetDef, TZBUserPropertySetDef>(false);
  TCoreIoCRegister::RegisterType<IZBUserActionPackageDef, TZBUserActionPackageDef>(false);
  // The objects custom code is handed for a program's environment and for an action's mail.
  TCoreIoCRegister::RegisterType<ICustomEnvironmentBlock, TCustomEnvironmentBlock>(false);
  // The environment block is registered under two interfaces, so it can be resolved through either
  // of them.
  TCoreIoCRegister::RegisterType<ICustomEnvironmentBlockPrivate, TCustomEnvironmentBlock>(false);
  TCoreIoCRegister::RegisterType<ICustomActionMessage, TZBCustomActionMessageImpl>(false);
}

}  // namespace taskelo
