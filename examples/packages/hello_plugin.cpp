// An example plug-in: a shared library linked against libtaskelo that the plug-in loader opens
// with dlopen. It adds one system variable, "HelloPluginVersion", when it registers.
#include "taskelo/plugin.h"

extern "C" {

void Initialize() {}

void ZBRegister(taskelo::IPackageLoadContext* context) {
  if (!context->IsSystemVariableDefined(u"HelloPluginVersion"))
    context->AddSystemVariable(u"HelloPluginVersion", u"1.0", u"set by the example plug-in");
}

}
