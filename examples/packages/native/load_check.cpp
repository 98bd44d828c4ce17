// A host that loads the example plug-in from the path given and checks what it registered: the
// plug-in loader reports no error, and an action of its type can be made by the name projects
// store it under, describes itself and has its script event with the event's parameter. Exit 0
// when it does.
#include <cstdio>

#include "taskelo/host.h"
#include "taskelo/plugin.h"

int main(int argc, char** argv) {
  using namespace taskelo;
  if (argc < 2) return 2;
  InitCore();
  String error;
  CorePackageLoaderService()->SetErrorCallback([&](TPackageErrorReason, const String& name, const String& text) {
    error += name + u": " + text;
    return true;
  });
  CorePackageLoaderService()->LoadPackages(false, false, nullptr, FromUTF8(argv[1]));
  if (!error.empty()) {
    std::printf("%s\n", ToUTF8(error).c_str());
    return 1;
  }
  const TMetaClass* cls = TSerializationRegistry::FindClass(u"action.example.sayhello");
  auto action = cls ? std::dynamic_pointer_cast<TZBAction>(cls->CreateInstance()) : nullptr;
  if (!action) {
    std::printf("the plug-in's action type is not registered\n");
    return 1;
  }
  std::printf("%s\n", ToUTF8(action->GetFormattedDescription()).c_str());
  if (action->GetFormattedDescription() != u"Say hello to world") return 1;
  IZBActionScriptPtr event = action->GetScriptByName(u"OnGreet");
  if (!event || !event->GetParams()->GetParamByName(u"Greeting")) {
    std::printf("the action has no event OnGreet with the parameter Greeting\n");
    return 1;
  }
  action->AddScript(u"OnGreet")->SetScript(u"Greeting = Greeting + '!';");
  return action->GetScriptByName(u"OnGreet")->GetScript() == u"Greeting = Greeting + '!';" ? 0 : 1;
}
