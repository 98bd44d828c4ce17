// A host that loads the example plug-in from the path given and checks what it registered: the
// plug-in loader reports no error, and an action of its type can be made by the name projects
// store it under and describes itself. Exit 0 when it does.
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
  return action->GetFormattedDescription() == u"Say hello to world" ? 0 : 1;
}
