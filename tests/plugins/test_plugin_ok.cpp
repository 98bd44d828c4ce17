// A plug-in for the loader's tests: counts its entry calls and adds a system variable.
#include "taskelo/plugin.h"

extern "C" {
int g_initializeCalls = 0;
int g_registerCalls = 0;
bool g_registerSawIDE = false;

void Initialize() { ++g_initializeCalls; }

void ZBRegister(taskelo::IPackageLoadContext* context) {
  ++g_registerCalls;
  g_registerSawIDE = context->GetIsIDE();
  if (!context->IsSystemVariableDefined(u"TestPluginLoaded"))
    context->AddSystemVariable(u"TestPluginLoaded", u"yes", u"set by the test plug-in");
}
}
