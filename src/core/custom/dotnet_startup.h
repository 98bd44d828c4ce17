// Switching .NET support on: the CLR option group, the check that the Mono framework is there,
// and the .NET custom action class. ZBRegister (python_script_engine.h) runs it after switching
// Python on. The runtime itself is not started here: it starts when the first .NET action or
// assembly needs it, so a process that never uses .NET never loads it.
#pragma once

namespace taskelo {

// Raises "Unable to load the CLR for .NET Framework version v4.0 - ..." when the framework is not
// installed and "Unable to start the .NET CLR - ..." when the runtime library is missing; the
// option group is registered either way. Later calls repeat the checks and register nothing new.
void ZBRegisterDotNet(bool flag = false);

}  // namespace taskelo
