/*
 * Reads the process environment under one shared lock and hands out copies, so callers hold no
 * pointers into it.
 */
#include "core/base/io/process_environment.h"

#include <cstdlib>

extern char** environ;

namespace taskelo {

std::mutex& ProcessEnvironmentLock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::string> ProcessEnvironmentCopy() {
  std::vector<std::string> entries;
  std::lock_guard<std::mutex> guard(ProcessEnvironmentLock());
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return entries;
}

std::string ProcessEnvironmentValue(const char* name) {
  std::lock_guard<std::mutex> guard(ProcessEnvironmentLock());
  const char* value = std::getenv(name);
  // Copied before the guard lets go, since a later setenv may invalidate getenv's pointer.
  return value ? std::string(value) : std::string();
}

}  // namespace taskelo
