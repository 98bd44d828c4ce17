#include "core/scripting/host/script_host_engine.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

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
}  // namespace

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
