/*
 * Keeps the process-wide hooks in one object behind a single reader-writer lock: installing a hook
 * takes the lock exclusively, using one takes it shared. ActionScriptObject and
 * NewActionBreakPoint copy the function under the lock and call it after release, so a hook may
 * itself install or use hooks without a deadlock. The console flag stands apart as an atomic and
 * needs no lock.
 */
#include "core/actions/action_hooks.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace taskelo {

namespace {

struct THooks {
  std::shared_mutex lock;
  TScriptObjectFunc script_object;        // guarded by lock
  TBreakPointFactory break_point_factory;  // guarded by lock
  TSetProjectModifiedProc set_modified;   // guarded by lock
};

THooks& Hooks() {
  static THooks* hooks = new THooks();  // never destroyed: run threads may outlive static teardown
  return *hooks;
}

std::atomic<bool> g_console_host{false};

}  // namespace

void SetActionScriptObjectFunc(TScriptObjectFunc func) {
  std::unique_lock<std::shared_mutex> g(Hooks().lock);
  Hooks().script_object = std::move(func);
}

Variant ActionScriptObject(const IInterfacePtr& obj) {
  TScriptObjectFunc f;
  {
    std::shared_lock<std::shared_mutex> g(Hooks().lock);
    f = Hooks().script_object;
  }
  return f ? f(obj) : Variant(obj);
}

void SetActionBreakPointFactory(TBreakPointFactory factory) {
  std::unique_lock<std::shared_mutex> g(Hooks().lock);
  Hooks().break_point_factory = std::move(factory);
}

IActionBreakPointPtr NewActionBreakPoint() {
  TBreakPointFactory f;
  {
    std::shared_lock<std::shared_mutex> g(Hooks().lock);
    f = Hooks().break_point_factory;
  }
  return f ? f() : nullptr;
}

void SetSetProjectModifiedProc(TSetProjectModifiedProc proc) {
  std::unique_lock<std::shared_mutex> g(Hooks().lock);
  Hooks().set_modified = std::move(proc);
}

TSetProjectModifiedProc SetProjectModifiedProc() {
  std::shared_lock<std::shared_mutex> g(Hooks().lock);
  // Returns a copy that is empty when nothing was installed; calling an empty std::function
  // throws, so test it first.
  return Hooks().set_modified;
}

void SetIsConsoleHost(bool value) noexcept { g_console_host.store(value); }
bool IsConsoleHost() noexcept { return g_console_host.load(); }

}  // namespace taskelo
