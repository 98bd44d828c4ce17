/*
 * Holds one process-wide editor hook behind a mutex; callers get a copy, so running the hook does
 * not hold the lock.
 */
#include "core/foundation/design/zoom_edit_private.h"

#include <mutex>

namespace taskelo {

namespace {

// Built on first use, so initialisers elsewhere can install a hook.
std::mutex& HookLock() {
  static std::mutex lock;
  return lock;
}

TEditTextFieldFunc& HookSlot() {
  static TEditTextFieldFunc func;
  return func;
}

}  // namespace

void SetEditTextFieldFunc(TEditTextFieldFunc func) {
  std::lock_guard<std::mutex> guard(HookLock());
  HookSlot() = std::move(func);
}

TEditTextFieldFunc EditTextFieldFunc() {
  std::lock_guard<std::mutex> guard(HookLock());
  return HookSlot();
}

}  // namespace taskelo
