// A plug-in for the loader's tests: counts its entry calls, adds a system variable and registers
// a class of its own.
#include "taskelo/plugin.h"

namespace {
class TTestPluginThing : public taskelo::TSerializableObject {
  TASKELO_META_CLASS(TTestPluginThing, taskelo::TSerializableObject)
  taskelo::String Note;
};
}  // namespace

TASKELO_DEFINE_META(TTestPluginThing, taskelo::TSerializableObject) {
  meta.ClassAttr<taskelo::SerializeAs>(u"testplugin.thing");
  meta.Property(u"Note", &TTestPluginThing::Note);
}

extern "C" {
int g_initializeCalls = 0;
int g_registerCalls = 0;
bool g_registerSawIDE = false;

void Initialize() { ++g_initializeCalls; }

void ZBRegister(taskelo::IPackageLoadContext* context) {
  ++g_registerCalls;
  g_registerSawIDE = context->GetIsIDE();
  taskelo::TSerializationRegistry::RegisterClass<TTestPluginThing>();
  if (!context->IsSystemVariableDefined(u"TestPluginLoaded"))
    context->AddSystemVariable(u"TestPluginLoaded", u"yes", u"set by the test plug-in");
}
}
