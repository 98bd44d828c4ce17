#include "core/project/project_info.h"

#include <tuple>

#include "core/base/exceptions.h"
#include "core/base/secrets/file_mutex.h"
#include "core/base/secrets/ini_file.h"
#include "core/base/secrets/secret_registry.h"
#include "core/base/io/path.h"
#include "core/foundation/xml/xml_utils.h"
#include "core/base/variant.h"
#include "core/variables/variables_interfaces.h"
#include "platform/xml/xml_dom.h"

namespace taskelo {

namespace {

const char16_t* const kProjectInfoExt = u".qxpInf";

// The forms of a value kept as cipher text (its enciphered="..." attribute): with a check of what
// was enciphered (written now), and without one (written by earlier versions).
const char16_t* const kCheckedForm = u"checked";
const char16_t* const kUncheckedForm = u"true";

// What an unchecked value must be to be taken: well-formed text (the decipherment checked the
// encoding) without control characters other than tab and line ends, which a damaged cipher
// text gives far more often than a stored value holds.
bool IsPlainText(StringView s) {
  for (char16_t c : s)
    if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0x7F) return false;
  return true;
}

// Why a stored value is not taken, or empty when `value` holds what was stored.
String ReadStoredValue(TCryptoAlgorithm algorithm, const String& stored, const std::optional<String>& form,
                       bool isPassword, String& value) {
  if (!form && !isPassword) {
    value = stored;
    return String();
  }
  const bool checked = form && SameText(*form, kCheckedForm);
  if (form && !checked && !SameText(*form, kUncheckedForm))
    return u"its form enciphered=\"" + MessageValue(*form) + u"\" is not one this version reads";
  if (checked ? TCryptoUtils::TryDecryptCheckedString(algorithm, stored, value)
              : TCryptoUtils::TryDecryptString(algorithm, stored, value) && IsPlainText(value))
    return String();
  // Refused: the cipher text is decoded once more, only to say why.
  value.clear();
  std::string bytes;
  if (!TryBase64DecodeStrict(stored, bytes)) return u"its cipher text is not valid Base64";
  return checked ? u"it does not decipher to what was written" : u"it does not decipher to well-formed text";
}

// Whitespace the XML reader drops when it is a node's only text.
bool IsBlankText(StringView s) {
  for (char16_t c : s)
    if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') return false;
  return true;
}

// An element holding `text`. Text made only of blanks is marked xml:space="preserve":
// without it the reader would drop the text and give back an empty value.
TXMLNode AppendTextElement(TXMLDocument& doc, TXMLNode parent, StringView name, StringView text) {
  TXMLNode e = parent.AppendChild(doc.CreateElement(name));
  if (!text.empty()) {
    if (IsBlankText(text)) e.SetAttribute(u"xml:space", u"preserve");
    e.AppendChild(doc.CreateTextNode(text));
  }
  return e;
}

TXMLNode AppendCDataElement(TXMLDocument& doc, TXMLNode parent, StringView name, StringView escaped) {
  TXMLNode e = parent.AppendChild(doc.CreateElement(name));
  e.AppendChild(doc.CreateCDATASection(escaped));
  return e;
}

// The value of an element written as one CDATA section. An element without children reads
// as an empty value (an empty section may leave no node behind); any other first child means
// the element holds no value.
bool TryReadCData(const TXMLNode& element, String& value) {
  const TXMLNode first = element.FirstChild();
  if (!first) {
    value.clear();
    return true;
  }
  if (first.NodeType() != ntCData) return false;
  value = UnEscapeForXML(first.NodeValue());
  return true;
}

String ElementText(const TXMLNode& root, StringView xpath) {
  const TXMLNode n = root.SelectSingleNode(xpath);
  return n ? n.Text() : String();
}

}  // namespace

// Everything read from a side file, gathered before any field changes.
struct TZBProjectInfo::TLoadedData {
  std::vector<String> watches;
  String collapsedNodes;
  std::vector<std::tuple<String, String, String>> actionValues;    // id, name, value
  std::vector<std::tuple<String, String, String>> propertyValues;  // set, name, value
  std::vector<std::tuple<String, String, std::optional<String>>> variables;  // name, value, cipher form
  String author;
  bool hasNotes = false;
  String notes;
  TDateTime lastBuildRun = 0;
  TDateTime lastBuildStart = 0;
  bool lastBuildState = true;
};

TZBProjectInfo::TZBProjectInfo() = default;

TZBProjectInfo::TZBProjectInfo(const String& AProjectFilename) { SetProjectFilename(AProjectFilename); }

TZBProjectInfo::~TZBProjectInfo() = default;

void TZBProjectInfo::Touch() {
  FModified = true;
  ++FChangeCount;
}

// --- Values per action and per property set ---

void TZBProjectInfo::PersistValue(TStringList& keys, const String& key, const String& name, const String& value) {
  const int i = keys.IndexOf(key);
  TValueList list;
  if (i < 0) {
    list = std::make_shared<TStringList>();
    keys.AddObject(key, list);
  } else {
    list = keys.GetObjectAs<TStringList>(i);
  }
  const int j = list->IndexOfName(name);
  if (j < 0) list->Add(name + u"=" + value);
  else list->Put(j, name + u"=" + value);
}

String TZBProjectInfo::RetrieveValue(const TStringList& keys, const String& key, const String& name) {
  const int i = keys.IndexOf(key);
  if (i < 0) return String();
  const auto list = keys.GetObjectAs<TStringList>(i);
  const int j = list->IndexOfName(name);
  return j < 0 ? String() : list->ValueFromIndex(j);
}

void TZBProjectInfo::ClearKey(TStringList& keys, const String& key) {
  const int i = keys.IndexOf(key);
  if (i >= 0) keys.Delete(i);
}

void TZBProjectInfo::ActionPersistValue(const String& AActionID, const String& AValueName, const String& AValue) {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  PersistValue(FActionPersist, AActionID, AValueName, AValue);
  Touch();
}

String TZBProjectInfo::ActionRetrieveValue(const String& AActionID, const String& AValueName) const {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  return RetrieveValue(FActionPersist, AActionID, AValueName);
}

void TZBProjectInfo::ActionClearPersistValues(const String& AActionID) {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  ClearKey(FActionPersist, AActionID);
  Touch();
}

void TZBProjectInfo::PropertySetPersistValue(const String& APropSetName, const String& AValueName,
                                             const String& AValue) {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  PersistValue(FPropertySets, APropSetName, AValueName, AValue);
  Touch();
}

String TZBProjectInfo::PropertySetRetrieveValue(const String& APropSetName, const String& AValueName) const {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  return RetrieveValue(FPropertySets, APropSetName, AValueName);
}

void TZBProjectInfo::PropertySetClearValues(const String& APropSetName) {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  ClearKey(FPropertySets, APropSetName);
  Touch();
}

bool TZBProjectInfo::PropertySetSectionExists(const String& APropSetName) const {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  return FPropertySets.IndexOf(APropSetName) >= 0;
}

void TZBProjectInfo::PropertySetGetNames(const String& APropSetName, TStringList& ANamesSL) const {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  ANamesSL.Clear();
  const int i = FPropertySets.IndexOf(APropSetName);
  if (i < 0) return;
  const auto list = FPropertySets.GetObjectAs<TStringList>(i);
  for (int j = 0; j < list->Count(); ++j) ANamesSL.Add(list->Names(j));
}

// --- Editor lists ---

void TZBProjectInfo::GetWatchesList(TStringList& AList) const {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  AList.Clear();
  for (int i = 0; i < FWatches.Count(); ++i) AList.Add(FWatches[i]);
}

void TZBProjectInfo::SetWatchesList(const TStringList& AList) {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  FWatches.Clear();
  for (int i = 0; i < AList.Count(); ++i) FWatches.Add(AList[i]);
  Touch();
}

void TZBProjectInfo::GetCollapsedNodeStates(TStringList& AList) const {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  AList.SetCommaText(FCollapsedNodes);
}

void TZBProjectInfo::SetCollapsedNodeStates(const TStringList& AList) {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  FCollapsedNodes = AList.CommaText();
  Touch();
}

// --- Persistent variables ---

void TZBProjectInfo::SetVariableLocked(const String& name, const String& value,
                                       const std::optional<String>& cipherForm) {
  if (cipherForm) FCipherForms.insert_or_assign(name, *cipherForm);
  else FCipherForms.erase(name);
  const auto it = FPersistentVariableIndex.find(name);
  if (it != FPersistentVariableIndex.end()) {
    FPersistentVariables[it->second].second = value;
  } else {
    FPersistentVariableIndex.emplace(name, FPersistentVariables.size());
    FPersistentVariables.emplace_back(name, value);
  }
  Touch();
}

void TZBProjectInfo::SetPersistentVariableValue(const String& name, const String& value) {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  SetVariableLocked(name, value);
}

String TZBProjectInfo::GetPersistentVariableValue(const String& name) const {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  const auto it = FPersistentVariableIndex.find(name);
  return it == FPersistentVariableIndex.end() ? String() : FPersistentVariables[it->second].second;
}

bool TZBProjectInfo::PersistentVariableExists(const String& name) const {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  return FPersistentVariableIndex.find(name) != FPersistentVariableIndex.end();
}

void TZBProjectInfo::ClearPersistentVariables() {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  FPersistentVariables.clear();
  FPersistentVariableIndex.clear();
  FCipherForms.clear();
}

void TZBProjectInfo::StorePersistentVariables(TCryptoAlgorithm cryptoAlgorithm, const IVariableNameSpacePtr& ns,
                                              bool clearFirst) {
  TASKELO_ASSERT(ns != nullptr, u"No variable namespace given for the persistent variables");
  // Read the namespace first, without our lock: a variable that fails to read leaves the
  // stored values as they were.
  std::vector<std::tuple<String, String, std::optional<String>>> values;
  for (const IVariablePtr& v : ns->Variables()) {
    if (!v->GetIsPersistent() || !v->CanConvertToString()) continue;
    // The plain value, not the display text: a format string would otherwise be stored and
    // applied again on every load, and a password's display text is its default.
    String value = VarToStr(v->GetAsVariant());
    // A password's value is never kept in clear, also inside another variable's value (a text
    // built from it, a parameter that carried it in). Cipher text carries a check, so a damaged
    // value is found when it is read back.
    std::optional<String> form;
    if (v->GetIsPassword() || TSecretRegistry::Occurs(value)) {
      value = TCryptoUtils::EncryptCheckedString(cryptoAlgorithm, value);
      form = kCheckedForm;
    }
    values.emplace_back(v->GetName(), std::move(value), std::move(form));
  }
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  if (clearFirst) {
    FPersistentVariables.clear();
    FPersistentVariableIndex.clear();
    FCipherForms.clear();
  }
  for (const auto& [name, value, form] : values) SetVariableLocked(name, value, form);
}

void TZBProjectInfo::SavePersistentVariables(TCryptoAlgorithm cryptoAlgorithm, const IVariableNameSpacePtr& ns) {
  StorePersistentVariables(cryptoAlgorithm, ns, true);
}

void TZBProjectInfo::UpdatePersistentVariables(TCryptoAlgorithm cryptoAlgorithm, const IVariableNameSpacePtr& ns) {
  StorePersistentVariables(cryptoAlgorithm, ns, false);
}

std::vector<String> TZBProjectInfo::LoadPersistentVariables(TCryptoAlgorithm cryptoAlgorithm,
                                                            const IVariableNameSpacePtr& ns) {
  TASKELO_ASSERT(ns != nullptr, u"No variable namespace given for the persistent variables");
  const String file = GetProjectInfoFilename();
  std::vector<String> warnings;
  String failures, unread;
  for (const IVariablePtr& v : ns->Variables()) {
    if (v->GetVariableScope() != vtProject || !v->GetIsPersistent() || v->GetIsProxy()) continue;
    const String name = v->GetName();
    String stored;
    std::optional<String> form;
    {
      std::lock_guard<std::recursive_mutex> guard(FMutex);
      const auto it = FPersistentVariableIndex.find(name);
      if (it == FPersistentVariableIndex.end()) continue;
      stored = FPersistentVariables[it->second].second;
      if (const auto f = FCipherForms.find(name); f != FCipherForms.end()) form = f->second;
    }
    // A value that does not come back as it was written is never taken as another value: the
    // variable keeps its default and the run goes on.
    String value;
    if (const String why = ReadStoredValue(cryptoAlgorithm, stored, form, v->GetIsPassword(), value); !why.empty()) {
      warnings.push_back(u"the persistent variable \"" + name + u"\" stored in " + file + u" cannot be read back (" +
                         why + u"); the variable keeps its default value");
      unread += u"\r\n" + name + u": " + why;
      continue;
    }
    try {
      // Its value held a password's: it is masked again from the first read.
      if (form && !v->GetIsPassword()) TSecretRegistry::Add(value);
      v->SetAsVariant(Variant(value));
    } catch (const std::exception& e) {
      failures += u"\r\n" + name + u": " + ExceptionMessage(e);
    }
  }
  if (!failures.empty())
    throw Exception(u"Unable to load the persistent variables stored in " + file + failures + unread);
  return warnings;
}

// --- Project properties ---

void TZBProjectInfo::ApplyProjectProperties(const String& AProjectAuthor, const String& AProjectNotes,
                                            TDateTime ALastBuildStart, TDateTime ALastBuildRun, bool ALastBuildState,
                                            const String& /*ALastBuildID: not kept*/) {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  FProjectAuthor = AProjectAuthor;
  FProjectNotes = AProjectNotes;
  FLastBuildStart = ALastBuildStart;
  FLastBuildRun = ALastBuildRun;
  FLastBuildState = ALastBuildState;
  Touch();
}

TDateTime TZBProjectInfo::GetLastBuildRun() const {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  return FLastBuildRun;
}

TDateTime TZBProjectInfo::GetLastBuildStart() const {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  return FLastBuildStart;
}

bool TZBProjectInfo::GetLastBuildState() const {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  return FLastBuildState;
}

String TZBProjectInfo::GetProjectAuthor() const {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  return FProjectAuthor;
}

String TZBProjectInfo::GetProjectNotes() const {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  return FProjectNotes;
}

void TZBProjectInfo::SetProjectFilename(const String& AFilename) {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  FProjectInfoFilename = AFilename.empty() ? String() : ChangeFileExt(AFilename, kProjectInfoExt);
}

String TZBProjectInfo::GetProjectInfoFilename() const {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  return FProjectInfoFilename;
}

bool TZBProjectInfo::GetModified() const {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  return FModified;
}

// --- Save ---

std::shared_ptr<TXMLDocument> TZBProjectInfo::BuildDocument() const {
  auto doc = TXMLDocument::Create();
  TXMLNode root = doc->AsNode().AppendChild(doc->CreateElement(u"project"));

  TXMLNode watches = root.AppendChild(doc->CreateElement(u"watches"));
  for (int i = 0; i < FWatches.Count(); ++i) AppendTextElement(*doc, watches, u"watch", FWatches[i]);

  AppendTextElement(*doc, root, u"collapsedNodes", FCollapsedNodes);

  const auto writeKeys = [&](const TStringList& keys, StringView listName, StringView itemName,
                             StringView keyAttribute) {
    TXMLNode list = root.AppendChild(doc->CreateElement(listName));
    for (int i = 0; i < keys.Count(); ++i) {
      TXMLNode item = list.AppendChild(doc->CreateElement(itemName));
      item.SetAttribute(keyAttribute, keys[i]);
      const auto values = keys.GetObjectAs<TStringList>(i);
      for (int j = 0; j < values->Count(); ++j)
        AppendTextElement(*doc, item, values->Names(j), values->ValueFromIndex(j));
    }
  };
  writeKeys(FActionPersist, u"actions", u"action", u"id");
  writeKeys(FPropertySets, u"propertysets", u"propertyset", u"name");

  TXMLNode variables = root.AppendChild(doc->CreateElement(u"variables"));
  for (const auto& [name, value] : FPersistentVariables) {
    TXMLNode element = AppendCDataElement(*doc, variables, name, EscapeForXML(value, true, false));
    if (const auto form = FCipherForms.find(name); form != FCipherForms.end())
      element.SetAttribute(u"enciphered", form->second);
  }

  TXMLNode properties = root.AppendChild(doc->CreateElement(u"properties"));
  AppendTextElement(*doc, properties, u"Author", FProjectAuthor);
  AppendCDataElement(*doc, properties, u"Notes", EscapeForXML(FProjectNotes, false, false));
  AppendTextElement(*doc, properties, u"LastBuildRun", FormatDateTime(u"hh:mm:ss", FLastBuildRun));
  AppendTextElement(*doc, properties, u"LastBuildStart", DateTimeToStr(FLastBuildStart));
  AppendTextElement(*doc, properties, u"LastBuildState", BoolToStr(FLastBuildState));

  int level = 0;
  PrettyFormatXML(root, 2, level);
  return doc;
}

void TZBProjectInfo::Save() {
  String path;
  std::shared_ptr<TXMLDocument> doc;
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(FMutex);
    if (FProjectInfoFilename.empty()) return;
    path = FProjectInfoFilename;
    doc = BuildDocument();
    generation = FChangeCount;
  }
  TFileMutex lock;
  lock.Acquire(path);  // a time-out raises here, before the file is touched
  try {
    doc->Save(path);
  } catch (const std::exception& e) {
    throw Exception(u"Error saving project info file : " + path + u"\r\n" + ExceptionMessage(e));
  }
  lock.Release();
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  // A change made while the file was written is not in it: the object stays modified.
  if (FChangeCount == generation) FModified = false;
}

// --- Load ---

void TZBProjectInfo::Load(bool AttemptToUpgrade) {
  const String path = GetProjectInfoFilename();
  if (path.empty()) return;
  if (!FileExists(path)) {
    if (AttemptToUpgrade) {
      ImportZBV(ChangeFileExt(path, u".zbv"));
      ImportZBD(ChangeFileExt(path, u".zbd"));
    }
    return;
  }

  auto doc = TXMLDocument::Create();
  bool parsed = false;
  {
    TFileMutex lock;
    lock.Acquire(path);
    parsed = doc->Load(path);
  }
  const String prefix = u"Error loading project information file (" + path + u"): ";
  if (!parsed) {
    const TXMLParseError& error = doc->ParseError();
    String reason = Trim(error.Reason);
    if (error.Line > 0) reason += u" (line " + IntToStr(error.Line) + u", column " + IntToStr(error.LinePos) + u")";
    throw Exception(prefix + reason);
  }
  const TXMLNode root = doc->DocumentElement();
  if (!root || root.NodeName() != u"project")
    throw Exception(prefix + u"the document element is not \"project\"");

  TLoadedData data;
  for (const TXMLNode& w : root.SelectNodes(u"/project/watches/watch")) data.watches.push_back(w.Text());
  data.collapsedNodes = ElementText(root, u"/project/collapsedNodes");
  for (const TXMLNode& a : root.SelectNodes(u"/project/actions/action")) {
    const String id = a.GetAttribute(u"id");
    for (const TXMLNode& v : a.ChildElements()) data.actionValues.emplace_back(id, v.NodeName(), v.Text());
  }
  for (const TXMLNode& p : root.SelectNodes(u"/project/propertysets/propertyset")) {
    const String name = p.GetAttribute(u"name");
    for (const TXMLNode& v : p.ChildElements()) data.propertyValues.emplace_back(name, v.NodeName(), v.Text());
  }
  if (const TXMLNode vars = root.SelectSingleNode(u"/project/variables")) {
    for (const TXMLNode& v : vars.ChildElements()) {
      String value;
      if (!TryReadCData(v, value)) continue;
      // The form is kept as read, also one this version does not know: such a value is not
      // taken (LoadPersistentVariables says so) but is written back as it was.
      String form;
      data.variables.emplace_back(v.NodeName(), value,
                                  v.TryGetAttribute(u"enciphered", form) ? std::optional<String>(form) : std::nullopt);
    }
  }
  data.author = ElementText(root, u"/project/properties/Author");
  if (const TXMLNode notes = root.SelectSingleNode(u"/project/properties/Notes"))
    data.hasNotes = TryReadCData(notes, data.notes);
  TDateTime when = 0;
  if (TryStrToDateTime(Trim(ElementText(root, u"/project/properties/LastBuildRun")), when)) data.lastBuildRun = when;
  when = 0;
  if (TryStrToDateTime(Trim(ElementText(root, u"/project/properties/LastBuildStart")), when))
    data.lastBuildStart = when;
  bool state = true;
  if (TryStrToBool(Trim(ElementText(root, u"/project/properties/LastBuildState")), state)) data.lastBuildState = state;

  std::lock_guard<std::recursive_mutex> guard(FMutex);
  FWatches.Clear();
  for (const String& w : data.watches) FWatches.Add(w);
  FCollapsedNodes = data.collapsedNodes;
  for (const auto& [id, name, value] : data.actionValues) PersistValue(FActionPersist, id, name, value);
  for (const auto& [set, name, value] : data.propertyValues) PersistValue(FPropertySets, set, name, value);
  for (const auto& [name, value, form] : data.variables) SetVariableLocked(name, value, form);
  FProjectAuthor = data.author;
  if (data.hasNotes) FProjectNotes = data.notes;
  FLastBuildRun = data.lastBuildRun;
  FLastBuildStart = data.lastBuildStart;
  FLastBuildState = data.lastBuildState;
  ++FChangeCount;
  FModified = false;
}

void TZBProjectInfo::ImportZBV(const String& fileName) {
  if (!FileExists(fileName)) return;
  auto doc = TXMLDocument::Create();
  if (!doc->Load(fileName)) return;
  // The variables are the children of the document element (a declaration may precede it).
  const TXMLNode root = doc->DocumentElement();
  if (!root) return;
  for (const TXMLNode& v : root.ChildElements()) {
    String value;
    if (TryReadCData(v, value)) SetPersistentVariableValue(v.NodeName(), value);
  }
}

void TZBProjectInfo::ImportZBD(const String& fileName) {
  // A damaged older file must not stop the project from loading: what was read stays.
  try {
    if (!FileExists(fileName)) return;
    TKeldraIniFile ini(fileName);
    TStringList sections;
    ini.ReadSections(sections);
    for (int i = 0; i < sections.Count(); ++i) {
      const String section = sections[i];
      TStringList lines;
      ini.ReadSectionValues(section, lines);
      const bool isAction = StartsStr(u"{", section);
      for (int j = 0; j < lines.Count(); ++j) {
        if (isAction) ActionPersistValue(section, lines.Names(j), lines.ValueFromIndex(j));
        else PropertySetPersistValue(section, lines.Names(j), lines.ValueFromIndex(j));
      }
    }
  } catch (const std::exception&) {
  }
}

}  // namespace taskelo
