/*
 * Keeps one process-wide registrar, null until set, which each later set replaces.
 */
#include "core/project/project_hooks.h"

#include <mutex>

namespace taskelo {

namespace {
std::mutex g_hooks_lock;
IZBScriptRegistrarPtr g_registrar;                 // guarded by g_hooks_lock
}  // namespace

void SetScriptRegistrar(IZBScriptRegistrarPtr registrar) {
  std::lock_guard lock(g_hooks_lock);
  g_registrar = std::move(registrar);
}

IZBScriptRegistrarPtr ScriptRegistrar() {
  std::lock_guard lock(g_hooks_lock);
  // Copied under the lock, so the caller's registrar outlives a concurrent replacement.
  return g_registrar;
}

}  // namespace taskelo
