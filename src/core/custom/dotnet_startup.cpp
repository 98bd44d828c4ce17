#include "core/custom/dotnet_startup.h"

#include <mutex>

#include "core/custom/dotnet_custom_action.h"
#include "core/scripting/dotnet/clr_host.h"
#include "core/scripting/dotnet/dotnet_framework.h"
#include "core/scripting/python_script_engine.h"

namespace taskelo {

void ZBRegisterDotNet(bool flag) {
#if TASKELO_HAVE_MONO
  static std::once_flag options;
  std::call_once(options, [flag] { RegisterCLROptions(flag); });
  if (!DotNetFrameWorkInfoService()->GetFrameWorkByVersion(u"v4.0"))
    throw Exception(u"Unable to load the CLR for .NET Framework version v4.0 - Taskelo requires at least version 2.0 "
                    u"of the .NET framework.");
  if (!DotNetAvailable())
    throw Exception(u"Unable to start the .NET CLR - Taskelo requires at least version 2.0 of the .NET framework.");
  static std::once_flag actions;
  std::call_once(actions, [] { RegisterDotNetCustomAction(); });
#else
  (void)flag;  // this build has no .NET support: nothing to switch on
#endif
}

namespace {
// ZBRegister lives below this layer; it reaches the .NET step through this hook.
const bool g_hooked = (SetZBRegisterDotNetStep(&ZBRegisterDotNet), true);
}  // namespace

}  // namespace taskelo
