/*
 * Holds the ordered parameter list and the script object behind an action's script events, and
 * looks up default script texts in an XML file. Parameters are handed out as shared pointers, so a
 * caller who gets one from the list edits the very object the list holds. Breakpoints are a plain
 * vector of line numbers in insertion order, which the store property turns into comma-separated
 * text and back for the metadata block. The default text provider loads its document in its
 * constructor, and one shared instance is made under a mutex on first use.
 */
#include "core/actions/action_script.h"

#include <algorithm>
#include <mutex>

#include "core/foundation/metadata/class_info.h"
#include "core/base/exceptions.h"
#include "core/base/io/path.h"
#include "platform/xml/xml_dom.h"

namespace taskelo {

// --- Parameters ---

IZBActionScriptParameterPtr TScriptParams::GetParam(int index) const {
  // Negative values must be turned away here: the cast below would make -1 a huge index, and
  // operator[] does no range check.
  if (index < 0 || index >= GetCount()) return nullptr;
  return FParams[static_cast<std::size_t>(index)];
}

IZBActionScriptParameterPtr TScriptParams::GetParamByName(const String& name) const {
  for (const auto& p : FParams)
    if (SameText(p->GetName(), name)) return p;
  return nullptr;
}

IZBActionScriptParameterPtr TScriptParams::Add() {
  auto p = std::make_shared<TScriptParam>();
  FParams.push_back(p);
  return p;
}

// Names are not checked for duplicates; GetParamByName scans from the front, so the earlier of two
// equal names hides the later.
IZBActionScriptParameterPtr TScriptParams::AddParam(const String& name, TScriptParamType paramType) {
  auto p = Add();
  p->SetName(name);
  p->SetParamType(paramType);
  return p;
}

// An index out of range is ignored. Later parameters move down by one, and a removed parameter
// lives on while someone still holds its pointer.
void TScriptParams::Delete(int index) {
  if (index < 0 || index >= GetCount()) return;
  FParams.erase(FParams.begin() + index);
}

// --- Script object ---

TBuildScript::TBuildScript() : FScriptLanguage(u"JavaScript"), FParams(std::make_shared<TScriptParams>()) {}

void TBuildScript::SetScript(const String& value) {
  // The size test keeps the unsigned subtraction from wrapping on short texts. "a\r\n\r\n" is
  // stored as "a\r\n", and a lone final "\n" stays.
  if (value.size() >= 2 && value.compare(value.size() - 2, 2, u"\r\n") == 0)
    FScript = value.substr(0, value.size() - 2);
  else
    FScript = value;
}

// Positions follow insertion, not line order: adding 10, 5 and 10 again returns 0, 1 and 0.
int TBuildScript::AddBreakPoint(int line) {
  auto it = std::find(FBreakPoints.begin(), FBreakPoints.end(), line);
  if (it != FBreakPoints.end()) return static_cast<int>(it - FBreakPoints.begin());
  FBreakPoints.push_back(line);
  return static_cast<int>(FBreakPoints.size()) - 1;
}

void TBuildScript::RemoveBreakPoint(int line) {
  auto it = std::find(FBreakPoints.begin(), FBreakPoints.end(), line);
  if (it != FBreakPoints.end()) FBreakPoints.erase(it);
}

int TBuildScript::GetBreakPoint(int index) const {
  if (index < 0 || index >= GetBreakPointCount()) throw EListError(Format(u"List index out of bounds (%d)", {index}));
  return FBreakPoints[static_cast<std::size_t>(index)];
}

String TBuildScript::GetBreakPointsStore() const {
  String out;
  for (std::size_t i = 0; i < FBreakPoints.size(); ++i) {
    if (i) out += u',';
    out += IntToStr(FBreakPoints[i]);
  }
  return out;
}

void TBuildScript::SetBreakPointsStore(const String& value) {
  FBreakPoints.clear();
  std::size_t start = 0;
  // The <= allows a last pass on an empty piece, so "3,,x,8" gives 3 and 8, and "3," gives just 3.
  while (start <= value.size()) {
    std::size_t comma = value.find(u',', start);
    String piece = value.substr(start, comma == String::npos ? String::npos : comma - start);
    int line = 0;
    if (!piece.empty() && TryStrToInt(piece, line)) FBreakPoints.push_back(line);
    if (comma == String::npos) break;
    start = comma + 1;
  }
}

TASKELO_DEFINE_META(TBuildScript, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"tbuildscript");
  meta.Property(u"Name", &TBuildScript::GetName, &TBuildScript::SetName);
  meta.Property(u"Script", &TBuildScript::GetScript, &TBuildScript::SetScript).TypeName(u"TScriptProperty");
  meta.Property(u"ScriptLanguage", &TBuildScript::GetScriptLanguage, &TBuildScript::SetScriptLanguage);
  meta.Property(u"BreakPointsStore", &TBuildScript::GetBreakPointsStore, &TBuildScript::SetBreakPointsStore);
}

IZBActionScriptPtr CreateScriptObject() { return std::make_shared<TBuildScript>(); }

// --- Default script texts ---

namespace {

class TDefaultActionScriptProvider : public TInterfacedObject, public virtual IZBDefaultActionScriptProvider {
 public:
  explicit TDefaultActionScriptProvider(const String& fileName) : FDocument(TXMLDocument::Create()) {
    // The XML layer refuses DTDs (no entities) and never reaches the network.
    if (!FDocument->Load(fileName))
      throw Exception(u"Error loading DefaultActionScripts.xml : " + FDocument->ParseError().Reason);
  }

  // Walks the elements and compares attribute values in code: names never become part of a
  // query, so a quote or bracket in a package name cannot change what is selected.
  String GetDefaultScript(const String& language, const String& actionType, const String& scriptName) override {
    TXMLNode root = FDocument->DocumentElement();
    if (!root || root.NodeName() != u"defaultscripts") return String();
    for (const TXMLNode& scripts : root.ChildElements(u"scripts")) {
      if (scripts.GetAttribute(u"language") != language) continue;
      for (const TXMLNode& action : scripts.ChildElements(u"action")) {
        if (action.GetAttribute(u"type") != actionType) continue;
        for (const TXMLNode& script : action.ChildElements(u"script")) {
          if (script.GetAttribute(u"name") != scriptName) continue;
          for (const TXMLNode& child : script.ChildNodes())
            if (child.NodeType() == ntCData) return child.NodeValue();
          // The first script element with matching attributes ends the search, even if a later one
          // of the same name has CDATA.
          return String();
        }
      }
    }
    return String();
  }

 private:
  std::shared_ptr<TXMLDocument> FDocument;
};

std::mutex g_provider_lock;
IZBDefaultActionScriptProviderPtr g_provider;  // guarded by g_provider_lock

}  // namespace

IZBDefaultActionScriptProviderPtr CreateDefaultActionScriptProvider(const String& fileName) {
  return std::make_shared<TDefaultActionScriptProvider>(fileName);
}

IZBDefaultActionScriptProviderPtr ZBDefaultActionScriptProvider() {
  std::lock_guard<std::mutex> guard(g_provider_lock);
  // Loading under the lock keeps two first callers from both building a provider. If the
  // constructor throws, the assignment never happens and the pointer stays null.
  if (!g_provider) g_provider = CreateDefaultActionScriptProvider(TPathUtils::GetAppPath() + u"DefaultActionScripts.xml");
  return g_provider;
}

}  // namespace taskelo
