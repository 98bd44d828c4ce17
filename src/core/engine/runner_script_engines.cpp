/*
 * Keeps one process-wide pool of script engines behind a mutex, and the number of engines taken in
 * a separate atomic, so that asking whether one is busy takes no lock.
 */
#include "core/engine/runner_script_engines.h"

#include <atomic>
#include <mutex>

namespace taskelo {

namespace {
std::mutex& EnginesLock() {
  static std::mutex lock;
  return lock;
}
IZBRunnerScriptEnginesPtr& EnginesSlot() {
  static IZBRunnerScriptEnginesPtr engines;  // guarded by EnginesLock()
  return engines;
}
}  // namespace

void SetRunnerScriptEngines(IZBRunnerScriptEnginesPtr engines) {
  std::lock_guard<std::mutex> g(EnginesLock());
  EnginesSlot() = std::move(engines);
}

namespace {
std::atomic<int> g_busy_engines{0};
}  // namespace

void NoteRunnerScriptEnginesBusy(int delta) noexcept { g_busy_engines.fetch_add(delta, std::memory_order_acq_rel); }

bool AnyRunnerScriptEngineBusy() noexcept { return g_busy_engines.load(std::memory_order_acquire) > 0; }

// The caller gets its own shared reference, so a pool replaced meanwhile stays alive while in use.
IZBRunnerScriptEnginesPtr RunnerScriptEngines() {
  std::lock_guard<std::mutex> g(EnginesLock());
  return EnginesSlot();
}

}  // namespace taskelo
