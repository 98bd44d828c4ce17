/*
 * Keeps a duplicate-free list of class addresses and one optional callback behind a single mutex.
 * Registering a class and installing a callback both copy what they need under the lock and make
 * the calls after releasing it, so a callback may itself register classes here.
 */
#include "core/foundation/services/global_script_wrappers.h"

#include <algorithm>
#include <mutex>

namespace taskelo {

namespace {

std::mutex g_lock;
std::vector<const TMetaClass*> g_classes;                  // guarded by g_lock
std::function<void(const TMetaClass&)> g_registrar;        // guarded by g_lock

}  // namespace

void RegisterGlobalScriptWrapper(const TMetaClass& wrapperClass) {
  std::function<void(const TMetaClass&)> registrar;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // Classes are told apart by address alone; a repeat returns before the registrar is copied, so
    // it causes no second call.
    if (std::find(g_classes.begin(), g_classes.end(), &wrapperClass) != g_classes.end()) return;
    g_classes.push_back(&wrapperClass);
    registrar = g_registrar;
  }
  if (registrar) registrar(wrapperClass);
}

void SetGlobalScriptWrapperRegistrar(std::function<void(const TMetaClass&)> registrar) {
  std::vector<const TMetaClass*> pending;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_registrar = registrar;
    pending = g_classes;
  }
  if (registrar)
    for (const TMetaClass* cls : pending) registrar(*cls);
}

std::vector<const TMetaClass*> RegisteredGlobalScriptWrappers() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_classes;
}

}  // namespace taskelo
