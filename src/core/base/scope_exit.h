// ScopeExit: runs an action when the scope ends, by return or by exception, so that clean-up is
// written once beside what it undoes instead of in a catch block that rethrows and again on the
// normal path. The action must not throw (it runs in a destructor); Release() cancels it.
//
//   FBusy = true;
//   auto idle = ScopeExit([&]() noexcept { FBusy = false; });
//
// Finally: the same for a clean-up that may raise (it calls out to listeners, scripts or
// plug-ins). Its error reaches the caller when the scope ends normally; when the scope is left by
// an exception, that exception goes on and the clean-up's own error is dropped.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

namespace taskelo {

template <class TAction>
class [[nodiscard]] TScopeExit {
 public:
  explicit TScopeExit(TAction action) noexcept(std::is_nothrow_move_constructible_v<TAction>)
      : FAction(std::move(action)) {}
  TScopeExit(TScopeExit&& other) noexcept(std::is_nothrow_move_constructible_v<TAction>)
      : FAction(std::move(other.FAction)), FActive(std::exchange(other.FActive, false)) {}
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;
  TScopeExit& operator=(TScopeExit&&) = delete;
  ~TScopeExit() {
    if (FActive) FAction();
  }

  // The action will not run.
  void Release() noexcept { FActive = false; }

 private:
  TAction FAction;
  bool FActive = true;
};

template <class TAction>
[[nodiscard]] TScopeExit<std::decay_t<TAction>> ScopeExit(TAction&& action) {
  return TScopeExit<std::decay_t<TAction>>(std::forward<TAction>(action));
}

template <class TAction>
class [[nodiscard]] TFinally {
 public:
  explicit TFinally(TAction action) noexcept(std::is_nothrow_move_constructible_v<TAction>)
      : FAction(std::move(action)), FUncaught(std::uncaught_exceptions()) {}
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;
  ~TFinally() noexcept(false) {
    if (std::uncaught_exceptions() == FUncaught) {
      FAction();
      return;
    }
    try {
      FAction();
    } catch (...) {
    }
  }

 private:
  TAction FAction;
  int FUncaught;
};

template <class TAction>
[[nodiscard]] TFinally<std::decay_t<TAction>> Finally(TAction&& action) {
  return TFinally<std::decay_t<TAction>>(std::forward<TAction>(action));
}

}  // namespace taskelo
