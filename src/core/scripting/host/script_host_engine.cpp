#include "core/scripting/host/script_host_engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "platform/process/child_process.h"

namespace taskelo {

namespace {
std::atomic<std::size_t> g_heap_limit{kDefaultScriptHeapLimit};

struct TEngines {
  std::mutex lock;
  std::unordered_map<String, TScriptHostEngineFactory, TextHash, TextEqual> factories;  // guarded by lock
};
TEngines& Engines() {
  static TEngines e;
  return e;
}

// The stop event of the script running on this thread (TScriptStopScope).
thread_local TEvent* g_script_stop = nullptr;
}  // namespace

TScriptStopScope::TScriptStopScope(TEvent* stop) : FPrevious(g_script_stop) { g_script_stop = stop; }
TScriptStopScope::~TScriptStopScope() { g_script_stop = FPrevious; }

TEvent* CurrentScriptStop() { return g_script_stop; }

bool ScriptSleep(double seconds) {
  TEvent* stop = g_script_stop;
  if (!(seconds > 0)) return !(stop && stop->IsSet());
  // Waits of up to a day at a time: a longer sleep is a series of them.
  constexpr double kChunk = 86400.0;
  for (double left = seconds; left > 0; left -= kChunk) {
    const auto ms = static_cast<std::uint32_t>(std::ceil(std::min(left, kChunk) * 1000.0));
    if (!stop) {
      Sleep(ms);
      continue;
    }
    if (stop->WaitFor(ms) == wrSignaled) return false;
  }
  return !(stop && stop->IsSet());
}

bool ScriptShellCommand(const std::string& command, int& status) {
  TEvent* stop = g_script_stop;
  status = -1;
  if (stop && stop->IsSet()) return false;
  TSpawnParams params;
  params.program = "/bin/sh";
  params.argv = {"sh", "-c", command};
  params.stdIn = params.stdOut = params.stdErr = kInheritHandle;
  std::unique_ptr<TChildProcess> child;
  try {
    child = TChildProcess::Spawn(params);
  } catch (const ESpawnError&) {
    return true;
  }
  const int handles[2] = {child->Handle(), stop ? stop->Handle() : -1};
  TEvent* const events[2] = {nullptr, stop};
  const std::size_t count = stop ? 2 : 1;
  if (WaitForMultipleHandles(std::span<const int>(handles, count), INFINITE,
                             std::span<TEvent* const>(events, count)) == 1) {
    child->Kill(STILL_ACTIVE);
    child->WaitForExit(INFINITE);
    return false;
  }
  child->WaitForExit(INFINITE);
  std::uint32_t ignored = 0;
  if (child->TryGetExitCode(ignored)) status = child->WaitStatus();
  return true;
}

void SetScriptHeapLimit(std::size_t bytes) { g_heap_limit.store(bytes); }
std::size_t GetScriptHeapLimit() { return g_heap_limit.load(); }

void RegisterScriptHostEngine(const String& language, TScriptHostEngineFactory factory) {
  std::lock_guard<std::mutex> g(Engines().lock);
  Engines().factories[language] = std::move(factory);
}

std::unique_ptr<IScriptHostEngine> CreateScriptHostEngine(const String& language) {
  TScriptHostEngineFactory f;
  {
    std::lock_guard<std::mutex> g(Engines().lock);
    auto it = Engines().factories.find(language);
    if (it == Engines().factories.end()) return nullptr;
    f = it->second;
  }
  return f();
}

}  // namespace taskelo
