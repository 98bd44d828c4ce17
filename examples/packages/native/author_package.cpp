// A host that authors an action package through the definition interfaces, as a package editor
// does: a new package, a script action with properties (one inserted, two exchanged, one removed
// again), an event with a parameter and the action's OnExecute script; validated, saved to the
// path given and read back. Exit 0 when the package reads back as edited; the console runner can
// then run its action ("action.check.authored").
#include <cstdio>

#include "taskelo/host.h"
#include "taskelo/plugin.h"

namespace {

int Fail(const taskelo::String& why) {
  std::printf("author_package: %s\n", taskelo::ToUTF8(why).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace taskelo;
  using PT = TZBUserActionPropertyType;
  if (argc < 2) return 2;
  InitCore();
  const String file = FromUTF8(argv[1]);

  IZBUserActionPackageDefPtr package = TCustomActionPackageDef::NewActionPackageDef(u"Authored");
  IZBUserActionDefPtr action = package->AddAction(u"Authored Greet");
  action->SetActionID(u"{0C5E7A31-52D4-4F0B-8E1A-6B3D2F9C4A03}");
  action->SetSerializeAs(u"action.check.authored");
  action->SetCategory(u"Check");
  action->SetActionImplType(atScript);
  action->CreateDefaultScripts();
  IZBUserActionPropertyDefPtr name = action->AddProperty(u"Name", PT::ptString, true);
  name->SetDefaultValue(u"world");
  IZBUserActionPropertyDefPtr times = action->InsertProperty(name, u"Times", PT::ptInteger, false);
  times->SetDefaultValue(u"1");
  action->ExchangeProperties(name, times);
  action->RemoveProperty(action->AddProperty(u"name", PT::ptString, false));  // made as "name1"
  try {
    action->InsertProperty(nullptr, u"NAME", PT::ptString, false);
    return Fail(u"a second property Name was accepted");
  } catch (const Exception& e) {
    if (e.Message() != u"Property : NAME - already exists!") return Fail(e.Message());
  }
  action->AddEvent(u"OnGreeted")->AddParameter(u"Text", ptIn);
  action->FindScript(u"OnExecute")
      ->SetScript(u"for (var i = 0; i < Context.Properties.Times; i++)\r\n"
                  u"  Context.SendMessage('Authored hello, ' + Context.Properties.Name);\r\nreturn true;");
  TStringList problems;
  package->Validate(problems);
  if (problems.Count() > 0) return Fail(problems.Text());
  package->SaveToFile(file, false);

  IZBUserActionPackageDefPtr back = TCustomActionPackageDef::NewActionPackageDef(u"");
  String error;
  if (!back->LoadFromFile(file, error)) return Fail(error);
  IZBUserActionDefPtr read = back->FindAction(u"AUTHORED GREET");
  if (!read || read->GetPropertyCount() != 2) return Fail(u"the action or its properties did not read back");
  if (read->GetProperty(0)->GetName() != u"Name" || read->GetProperty(1)->GetName() != u"Times" ||
      !read->GetProperty(0)->GetRequired() || read->FindEvent(u"ongreeted")->GetParameterCount() != 1)
    return Fail(u"the edits did not read back as made");
  std::printf("authored %s\n", argv[1]);
  return 0;
}
