/*
 * Keeps one process-wide slot per host callback. A setter moves the new callable into its slot and
 * a getter returns a copy, both under the same mutex, so a reader gets either the old callable or
 * the new one, never a half-written one. The caller invokes its copy after the lock is released,
 * so a running callback may itself set or read hooks.
 */
#include "core/actions/host_hooks.h"

#include <mutex>

namespace taskelo {

namespace {
std::mutex g_lock;
TSetEstimatedProgressTotalMethod g_progress;  // guarded by g_lock
TSetBuildStatusMethodEx g_status;             // guarded by g_lock
TSetTextMethod g_caption, g_copy, g_buildStatus;  // guarded by g_lock
TGetTextMethod g_paste;                        // guarded by g_lock
TSaveProjectMethod g_save;                     // guarded by g_lock

// The replaced callable is destroyed while the lock is held, so nothing it captured may touch a
// hook in its destructor: the mutex is not recursive.
template <typename T>
void Put(T& slot, T value) {
  std::lock_guard lock(g_lock);
  slot = std::move(value);
}
// The copy can still be called after a later Put, so whatever a hook captures must outlive its
// replacement.
template <typename T>
T Get(const T& slot) {
  std::lock_guard lock(g_lock);
  return slot;
}
}  // namespace

void SetCaptionHook(TSetTextMethod method) { Put(g_caption, std::move(method)); }
TSetTextMethod CaptionHook() { return Get(g_caption); }
void SetCopyToClipBoardHook(TSetTextMethod method) { Put(g_copy, std::move(method)); }
TSetTextMethod CopyToClipBoardHook() { return Get(g_copy); }
void SetGetClipBoardTextHook(TGetTextMethod method) { Put(g_paste, std::move(method)); }
TGetTextMethod GetClipBoardTextHook() { return Get(g_paste); }
void SetSaveProjectFromScriptHook(TSaveProjectMethod method) { Put(g_save, std::move(method)); }
TSaveProjectMethod SaveProjectFromScriptHook() { return Get(g_save); }
void SetBuildStatusHook(TSetTextMethod method) { Put(g_buildStatus, std::move(method)); }
TSetTextMethod BuildStatusHook() { return Get(g_buildStatus); }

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
