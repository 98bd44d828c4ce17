/*
 * Keeps one process-wide slot for each host callback, both behind one mutex. Readers get a copy,
 * so a hook is called after the lock is released and may itself read or set hooks without
 * deadlock.
 */
#include "core/builtin/host_hooks.h"

#include <mutex>

namespace taskelo {

namespace {
std::mutex g_lock;
TSetEstimatedProgressTotalMethod g_progress;  // guarded by g_lock
TSetBuildStatusMethodEx g_status;             // guarded by g_lock
}  // namespace

void SetEstimatedProgressTotalHook(TSetEstimatedProgressTotalMethod method) {
  std::lock_guard lock(g_lock);
  g_progress = std::move(method);
}

TSetEstimatedProgressTotalMethod EstimatedProgressTotalHook() {
  std::lock_guard lock(g_lock);
  return g_progress;
}

void SetBuildStatusHookEx(TSetBuildStatusMethodEx method) {
  std::lock_guard lock(g_lock);
  g_status = std::move(method);
}

TSetBuildStatusMethodEx BuildStatusHookEx() {
  std::lock_guard lock(g_lock);
  return g_status;
}

}  // namespace taskelo
