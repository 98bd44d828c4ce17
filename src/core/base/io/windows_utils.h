// Questions about the session and the user, answered for Linux: no Windows version (IsVista
// and IsWin64 are false), administrator means effective uid 0, a remote session is an SSH
// login, and the millisecond tick is a monotonic 32-bit counter that wraps like the platform's.
#pragma once

#include <cstdint>

#include "core/base/strings.h"

namespace taskelo {

class TWindowsUtils {
 public:
  static bool IsVista() noexcept { return false; }
  // SSH_CONNECTION or SSH_CLIENT is set.
  static bool IsRemoteSession();
  // The full host name.
  static String MachineName();
  // The effective user's login name ($USER when the user database has none).
  static String WindowsUserID();
  static bool IsAdministrator() noexcept;
  // No power-users group here: false.
  static bool IsPowerUser() noexcept { return false; }
  static bool IsAdminOrPowerUser() noexcept { return IsAdministrator() || IsPowerUser(); }
  // Computed once: the effective uid is 0.
  static bool IsElevated() noexcept;
  static bool IsWin64() noexcept { return false; }
  // Milliseconds since lastTick, modulo 2^32, so a counter that wrapped past zero still gives
  // the true difference.
  static std::uint32_t GetElapsedTime(std::uint32_t lastTick) noexcept { return ElapsedTicks(lastTick, GetTickCount()); }
  static std::uint32_t ElapsedTicks(std::uint32_t lastTick, std::uint32_t now) noexcept { return now - lastTick; }
  // A monotonic millisecond counter, truncated to 32 bits.
  static std::uint32_t GetTickCount() noexcept;
};

}  // namespace taskelo
