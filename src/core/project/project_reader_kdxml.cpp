// The legacy project reader: projects of versions 1 to 4, stored as KDXML documents.
#include "core/foundation/services/ioc.h"
#include "core/base/strings.h"
#include "core/base/io/streams.h"
#include "core/project/project_file_formats.h"
#include "core/serialization/kdxml/kdxml_serializer.h"
#include "platform/xml/xml_dom.h"

namespace taskelo {

namespace {

// The project's object element: the top-level "Object" whose class is "TZBProject".
TXMLNode ProjectElement(TXMLDocument& document) {
  // Looks at direct children of the document element only, so an object nested deeper is not taken
  // for the project. Returns an empty node when there is none, which the caller has to test.
  TXMLNode root = document.DocumentElement();
  if (!root) return {};
  for (const TXMLNode& e : root.ChildElements(u"Object"))
    if (e.GetAttribute(u"Class") == u"TZBProject") return e;
  return {};
}

// Writes the script in the form of a stored object, so the reader that runs afterwards can load it
// like one. The CDATA section lets script code hold characters such as < and & as they are.
void AppendGlobalScript(TXMLDocument& document, TXMLNode& project, const String& script, const String& language) {
  TXMLNode obj = document.CreateElement(u"Object");
  obj.SetAttribute(u"Class", u"TZBProjectGlobalScript");
  TXMLNode text = document.CreateElement(u"Property");
  text.SetAttribute(u"MultiValue", u"1");
  text.SetAttribute(u"name", u"Script");
  text.SetAttribute(u"type", u"string");
  text.AppendChild(document.CreateCDATASection(script));
  obj.AppendChild(text);
  TXMLNode lang = document.CreateElement(u"Property");
  lang.SetAttribute(u"name", u"ScriptLanguage");
  lang.SetAttribute(u"type", u"string");
  lang.AppendChild(document.CreateTextNode(language));
  obj.AppendChild(lang);
  project.AppendChild(obj);
}

}  // namespace

void TKDXMLProjectReader::RenameVariableScopes(TXMLDocument& document) {
  // The leading // matches at any depth and in any class of object, so every property of that name
  // in the document is renamed.
  for (TXMLNode& p : document.AsNode().SelectNodes(u"//Property[@name='VariableType']")) {
    p.SetAttribute(u"name", u"VariableScope");
    p.SetAttribute(u"type", u"TZBVariableScope");
  }
}

// Turns each of the two script properties into a child object of its own. One that is empty, or
// whose first node is neither text nor CDATA, is dropped without making an object.
void TKDXMLProjectReader::MoveGlobalScripts(TXMLDocument& document) {
  TXMLNode project = ProjectElement(document);
  if (!project) return;
  const std::pair<const char16_t*, const char16_t*> scripts[] = {{u"GlobalJScript", u"JavaScript"},
                                                                 {u"GlobalVBScript", u"VBScript"}};
  for (const auto& [name, language] : scripts) {
    // The match is only noted in the loop; the tree is changed after it, so the child elements are
    // not altered while they are being walked.
    TXMLNode found;
    for (const TXMLNode& p : project.ChildElements(u"Property"))
      if (p.GetAttribute(u"name") == name) {
        found = p;
        break;
      }
    if (!found) continue;
    if (found.HasChildNodes()) {
      TXMLNode first = found.FirstChild();
      if (first.NodeType() == ntText || first.NodeType() == ntCData)
        AppendGlobalScript(document, project, first.NodeValue(), language);
    }
    project.RemoveChild(found);
  }
}

void TKDXMLProjectReader::LoadFromFile(const String& fileName, IZBProjectPtr& project) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream, project);
}

void TKDXMLProjectReader::LoadFromStream(TStream& stream, IZBProjectPtr& project) {
  // Cleared first, so that when a later step throws the caller is left with null and not with an
  // earlier project.
  project = nullptr;
  // FProjectVersion has to be set before this call, as nothing here works it out from the stream.
  if (FProjectVersion < qx1 || FProjectVersion > qx4)
    throw Exception(u"Cannot load QX5 project using TKDXMLProjectReader");
  auto document = TXMLDocument::Create();
  stream.SetPosition(0);
  if (!document->LoadFromStream(stream)) {
    const TXMLParseError& e = document->ParseError();
    throw Exception(u"Error loading project : " + e.Reason + u"\r\nLine : " + IntToStr(e.Line) + u"\r\nChar : " +
                    IntToStr(e.LinePos));
  }
  // The steps build on each other: a qx2 document gets both changes, a qx3 one only the renaming,
  // a qx4 one neither. They work on the XML, so they have to come before the reader turns it into
  // objects.
  if (FProjectVersion <= qx3) {
    RenameVariableScopes(*document);
    if (FProjectVersion <= qx2) MoveGlobalScripts(*document);
  }
  TKDXMLReader reader;
  reader.LoadFromXMLDoc(document);
  ISerializablePtr obj;
  reader.ReadRootObject(nullptr, nullptr, obj);
  auto loaded = Supports<IZBProject>(obj);
  if (!loaded) throw Exception(u"The file holds no project");
  project = UpgradeTo8(loaded);
}

// Wraps "Main" and "OnFailure" in a new start list: try, run Main; catch, run OnFailure and stop
// the build; end. The two lists stay and are called by their IDs. The project is changed in place
// and the same pointer is returned.
IZBProjectPtr TKDXMLProjectReader::UpgradeTo8(const IZBProjectPtr& project) {
  const ITargetCollectionPtr lists = project->GetActionLists();
  ITargetPtr mainList = lists->GetListByName(u"Main");
  // A "Default" list makes way for the one the upgrade makes of "Main". Without "Main" there is
  // nothing to make: the file is already in the current shape (as the KDXML writer leaves a
  // current project), and its "Default" stays the start list.
  if (auto existing = lists->GetListByName(u"Default")) {
    if (mainList)
      existing->SetListName(u"Default_");
    else
      existing->SetIsMain(true);
  }
  // The branches that make "Main" itself the start list set this flag again; in the full upgrade
  // the new list takes it over.
  if (mainList) mainList->SetIsMain(false);
  ITargetPtr failureList = lists->GetListByName(u"OnFailure");
  auto childCount = [](const ITargetPtr& t) {
    auto root = t->GetRootAction();
    return root ? root->GetChildActionCount() : 0;
  };
  // With no failure actions to run there is nothing to catch for, so "Main" is renamed instead of
  // wrapped. A failure list without a root action counts as empty too.
  if (mainList && failureList && childCount(failureList) == 0) {
    lists->RemoveActionList(failureList);
    mainList->SetListName(u"Default");
    mainList->SetIsMain(true);
    return project;
  }
  // A file without one of the pair has nothing to wrap: its lists stay as they are, and the
  // main list (or, without one, a new empty "Default") becomes the start list.
  if (!mainList || !failureList) {
    if (mainList) {
      mainList->SetListName(u"Default");
      mainList->SetIsMain(true);
    } else if (!lists->GetListByName(u"Default")) {
      // Reached with neither "Main" nor "Default" in the file; an existing "Default" was already
      // made the start list above.
      auto t = TCoreIoC::Resolve<ITarget>();
      t->SetIsMain(true);
      t->SetListName(u"Default");
      lists->Insert(t, 0);
    }
    return project;
  }
  const TActionHooks& hooks = ActionHooks();
  // All five are tested before the new list is inserted, so a missing one cannot leave a
  // half-built "Default" in the project.
  if (!hooks.NewTryAction || !hooks.NewCatchAction || !hooks.NewEndBlockAction || !hooks.NewStopBuildAction ||
      !hooks.NewRunActionListAction)
    throw Exception(u"Cannot upgrade the project: the built-in actions are not registered");
  auto target = TCoreIoC::Resolve<ITarget>();
  target->SetIsMain(true);
  target->SetListName(u"Default");
  lists->Insert(target, 0);
  const IActionNodePtr root = target->GetRootAction();
  if (!root) throw Exception(u"Cannot upgrade the project: action lists have no root action");
  const auto projectObject = Supports<ISerializable>(project);
  // Ties a new action to the project and its parent. The calls below follow the order of the
  // finished block: try, catch and end under the root, with the inner actions made right after
  // their parent.
  auto make = [&](const IActionNodePtr& action, const IActionNodePtr& parent) {
    action->SetRootObject(projectObject);
    action->SetParent(parent);
    return action;
  };
  auto tryAction = make(hooks.NewTryAction(), root);
  make(hooks.NewRunActionListAction(mainList->GetTargetID()), tryAction);
  auto catchAction = make(hooks.NewCatchAction(), root);
  auto runFailure = make(hooks.NewRunActionListAction(failureList->GetTargetID()), catchAction);
  auto failureRoot = failureList->GetRootAction();
  // The earlier count took children of any kind, so a list whose children cannot be executed still
  // gets here. Its call is kept but switched off.
  if (!failureRoot || !failureRoot->GetFirstExcutableChildAction()) runFailure->SetEnabled(false);
  // Comes after the failure list in the catch block, so an error caught from "Main" still ends the
  // build once that list has run.
  make(hooks.NewStopBuildAction(), catchAction);
  make(hooks.NewEndBlockAction(), root);
  return project;
}

}  // namespace taskelo
