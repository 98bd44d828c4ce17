// Plug-ins that fail, built three times: BAD_PLUGIN_RAISES (ZBRegister raises an exception class
// of the plug-in's own), BAD_PLUGIN_THROWS_FOREIGN (Initialize throws a std::exception) and
// BAD_PLUGIN_NO_ENTRY (no ZBRegister). The console runner must report each and go on.
#include <stdexcept>

#include "taskelo/plugin.h"

#if defined(BAD_PLUGIN_RAISES)
namespace {
using taskelo::Exception;
TASKELO_DECLARE_EXCEPTION(EGreeterBroken, Exception);
}  // namespace
#endif

extern "C" {

void Initialize() {
#if defined(BAD_PLUGIN_THROWS_FOREIGN)
  throw std::runtime_error("the plug-in's initialisation broke");
#endif
}

#if !defined(BAD_PLUGIN_NO_ENTRY)
void ZBRegister(taskelo::IPackageLoadContext*) {
#if defined(BAD_PLUGIN_RAISES)
  throw EGreeterBroken(u"the greeter refuses to register");
#endif
}
#endif
}
