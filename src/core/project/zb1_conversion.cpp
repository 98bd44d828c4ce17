/*
 * Converts in two stages: ordered text replacements turn the old vocabulary into the legacy one,
 * then the parsed result is taken apart and its pieces are copied into a newly built document. The
 * first root action goes into the main target, the second into the failure target, and each
 * projectvariable element becomes a variable object. The small Add helpers create an element,
 * append it to its parent and return it, so the tree grows from the top down.
 */
#include "core/project/zb1_conversion.h"

#include "core/base/format.h"
#include "core/base/interface.h"
#include "core/base/text/string_utils.h"
#include "core/project/application.h"
#include "platform/xml/xml_dom.h"

namespace taskelo {

const char16_t* const cZB1SchemaDeclaration = u"xmlns:keldra=\"http://schemas.keldra.example/stavor/1\"";

namespace {

// A null multiValue leaves the attribute out altogether, which differs from passing "0". An empty
// value gives an element without a text child.
TXMLNode AddProperty(TXMLDocument& doc, TXMLNode& parent, const char16_t* multiValue, const String& name,
                     const String& type, const String& value) {
  TXMLNode p = doc.CreateElement(u"Property");
  if (multiValue) p.SetAttribute(u"MultiValue", multiValue);
  p.SetAttribute(u"name", name);
  p.SetAttribute(u"type", type);
  if (!value.empty()) p.AppendChild(doc.CreateTextNode(value));
  parent.AppendChild(p);
  return p;
}

TXMLNode AddObject(TXMLDocument& doc, TXMLNode& parent, const String& cls, const String& id) {
  TXMLNode o = doc.CreateElement(u"Object");
  o.SetAttribute(u"Class", cls);
  o.SetAttribute(u"XMLID", id);
  parent.AppendChild(o);
  return o;
}

TXMLNode AddTarget(TXMLDocument& doc, TXMLNode& parent, const String& id, bool failure, const String& name,
                   const TXMLNode& rootAction) {
  TXMLNode t = AddObject(doc, parent, u"TTarget", id);
  AddProperty(doc, t, nullptr, u"IsFailure", u"Boolean", failure ? u"True" : u"False");
  AddProperty(doc, t, nullptr, u"IsMain", u"Boolean", failure ? u"False" : u"True");
  AddProperty(doc, t, u"0", u"ListID", u"String", NewGUIDString());
  AddProperty(doc, t, u"0", u"Name", u"String", name);
  // The action belongs to the source document, so a deep copy is imported and the source tree
  // stays as it is.
  t.AppendChild(doc.ImportNode(rootAction, true));
  return t;
}

}  // namespace

String ConvertZB1Project(const String& text) {
  // Tested on the untouched text, since the replacements below remove the declaration.
  if (text.find(cZB1SchemaDeclaration) == String::npos) throw Exception(u"Not a stavor 1 project file");
  const TReplaceFlags all = static_cast<TReplaceFlags>(rfReplaceAll | rfIgnoreCase);
  // The order matters, as each pair works on the result of the one before. Case is ignored, so
  // TKDDotNetBuildAction contains "tBuildAction" and would become TKDDotNeTZBAction; it is parked
  // as TZBXX meanwhile. The two longer keldra: names precede the bare prefix, or PropertyType
  // would remain instead of type. SetLogTitle precedes SetRunTitle, whose replacement contains it
  // and would otherwise end up as Action.Action.SetLogTitle.
  const std::pair<String, String> replacements[] = {
      {u"<?xml version=\"1.0\"?>", u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>"},
      {String(u" ") + cZB1SchemaDeclaration, String()},
      {u"\"TExportFormat\">XML<", u"\"TExportFormat\">efXML<"},
      {u"\"TExportFormat\">HTML<", u"\"TExportFormat\">efHTML<"},
      {u"\"TExportFormat\">Text<", u"\"TExportFormat\">efText<"},
      {u"keldra:PropertyType", u"type"},
      {u"keldra:PropertyName", u"name"},
      {u"keldra:", String()},
      {u"TKDDotNetBuildAction", u"TZBXX"},
      {u"TBuildAction", u"TZBAction"},
      {u"TZBXX", u"TKDDotNetBuildAction"},
      {u"ExpandExpression", u"Action.ExpandExpression"},
      {u"SetLogTitle", u"Action.SetLogTitle"},
      {u"SetRunTitle", u"Action.SetLogTitle"},
      {u"ExportLogFile", u"'- ExportLogFile not available in ZB2"},
      {u"ExportLogRunFile", u"'- ExportLogRunFile not available in ZB2"},
  };
  String converted = text;
  for (const auto& [from, to] : replacements) converted = StringReplace(converted, from, to, all);

  // The text is already decoded: its declared Latin-1 does not apply to it.
  auto source = TXMLDocument::Create();
  if (!source->LoadXML(converted)) return String();
  // New IDs are set before the import, because the deep copies take over the attributes as they
  // stand at that moment.
  for (TXMLNode& o : source->AsNode().SelectNodes(u"//Object")) o.SetAttribute(u"XMLID", NewGUIDString());
  // Matches direct children of KDXML only, so nested actions are not taken for roots. The class
  // name is the one the replacements produced from TBuildAction.
  const std::vector<TXMLNode> roots = source->AsNode().SelectNodes(u"//KDXML/Object[@Class='TZBAction']");
  if (roots.empty()) return String();

  auto doc = TXMLDocument::Create();
  TXMLNode kdxml = doc->CreateElement(u"KDXML");
  doc->AsNode().AppendChild(kdxml);
  TXMLNode project = AddObject(*doc, kdxml, u"TZBProject", NewGUIDString());
  AddProperty(*doc, project, u"0", u"Name", u"String", u"Imported ZB1 Project");
  AddProperty(*doc, project, u"0", u"ProjectID", u"String", String());
  TXMLNode targets = AddObject(*doc, project, u"TTargetCollection", NewGUIDString());
  AddTarget(*doc, targets, NewGUIDString(), false, u"Main", roots[0]);
  // Without a second root there is no failure target; roots after the second are not carried over.
  if (roots.size() >= 2) AddTarget(*doc, targets, u"999996", true, u"OnFailure", roots[1]);
  TXMLNode variables = AddObject(*doc, project, u"TZBVariablesCollection", NewGUIDString());
  int i = 0;
  for (const TXMLNode& v : source->AsNode().SelectNodes(u"//KDXML/projectvariable")) {
    // The IDs count down from 999994, so three variables get 999994, 999993 and 999992 and stay
    // clear of the failure target's 999996.
    TXMLNode var = AddObject(*doc, variables, u"TZBVariable", IntToStr(999994 - i));
    AddProperty(*doc, var, u"0", u"DefaultValue", u"String", v.GetAttribute(u"defaultvalue"));
    AddProperty(*doc, var, nullptr, u"IsMacro", u"Boolean", u"False");
    // Only the exact text "0" gives False; any other value gives True.
    AddProperty(*doc, var, nullptr, u"MakeEnv", u"Boolean", v.GetAttribute(u"makeenv") == u"0" ? u"False" : u"True");
    AddProperty(*doc, var, u"0", u"Name", u"String", v.GetAttribute(u"name"));
    AddProperty(*doc, var, u"0", u"VariableType", u"TVariableScope", u"vtProject");
    ++i;
  }
  return u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>" + kdxml.Xml();
}

// The qualified name is needed: a plain ConvertZB1Project would find this member first and call
// itself without end.
String TZBApplication::ConvertZB1Project(const String& text) { return taskelo::ConvertZB1Project(text); }

}  // namespace taskelo
