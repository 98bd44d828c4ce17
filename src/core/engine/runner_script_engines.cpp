#include "core/engine/runner_script_engines.h"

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

IZBRunnerScriptEnginesPtr RunnerScriptEngines() {
  std::lock_guard<std::mutex> g(EnginesLock());
  return EnginesSlot();
}

}  // namespace taskelo
