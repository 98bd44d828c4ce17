/*
 * Answers session and user questions from the environment, the host name, the user database and
 * the effective uid.
 */
#include "core/base/io/windows_utils.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/base/io/process_environment.h"
#include "core/base/sync.h"

namespace taskelo {

bool TWindowsUtils::IsRemoteSession() {
  return !ProcessEnvironmentValue("SSH_CONNECTION").empty() || !ProcessEnvironmentValue("SSH_CLIENT").empty();
}

String TWindowsUtils::MachineName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return String();
  return FromUTF8(buf);
}

String TWindowsUtils::WindowsUserID() {
  struct passwd pw{};
  struct passwd* res = nullptr;
  char buf[4096];
  // The record's strings point into buf, so the name is converted before buf goes away. A user
  // without a record leaves res null and falls through to USER.
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name) return FromUTF8(res->pw_name);
  return FromUTF8(ProcessEnvironmentValue("USER"));
}

bool TWindowsUtils::IsAdministrator() noexcept { return geteuid() == 0; }

bool TWindowsUtils::IsElevated() noexcept {
  // Keeps the first answer, so it can differ from IsAdministrator after the effective uid changes.
  static const bool elevated = geteuid() == 0;
  return elevated;
}

std::uint32_t TWindowsUtils::GetTickCount() noexcept { return static_cast<std::uint32_t>(MonotonicMs()); }

}  // namespace taskelo
