// What the action framework needs from layers above it or not yet joined to it, as hooks the
// composition root (or the owning subsystem) installs once at start-up:
//
// - the scripting service's wrapper that shows an object to scripts; without one a script
//   parameter holds the object itself;
// - the breakpoint class of the engine; without one CreateBreakPoint makes none;
// - marking the project of an application instance as modified;
// - whether the host is the console runner (no progress reports there).
//
// Hooks are read by run threads: each is copied out under a shared lock.
#pragma once

#include <functional>
#include <memory>

#include "core/actions/action_interfaces.h"

namespace taskelo {

using TScriptObjectFunc = std::function<Variant(const IInterfacePtr& obj)>;
void SetActionScriptObjectFunc(TScriptObjectFunc func);
// The object as a script sees it.
Variant ActionScriptObject(const IInterfacePtr& obj);

using TBreakPointFactory = std::function<IActionBreakPointPtr()>;
void SetActionBreakPointFactory(TBreakPointFactory factory);
// A new breakpoint, or null when no factory is installed.
IActionBreakPointPtr NewActionBreakPoint();

using TSetProjectModifiedProc = std::function<void(const std::shared_ptr<IZBApplicationInstance>& instance)>;
void SetSetProjectModifiedProc(TSetProjectModifiedProc proc);
TSetProjectModifiedProc SetProjectModifiedProc();

// The console runner says so at start-up.
void SetIsConsoleHost(bool value) noexcept;
bool IsConsoleHost() noexcept;

}  // namespace taskelo
