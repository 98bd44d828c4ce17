// Preloaded into qxcmd by the stop tests (LD_PRELOAD): while the libraries set themselves up, it
// sends qxcmd the signal named in QXCMD_TEST_SIGNAL ("2:0" is SIGINT at once, "15:50" SIGTERM
// 50 ms later), as a user's Ctrl+C or a build server's stop may come at any moment of the start.
// Named as a loader audit module (LD_AUDIT), it comes earlier still: the loader asks it for its
// interface version before it maps any library of the program, and then it sends the signal of
// QXCMD_TEST_AUDIT_SIGNAL, at once or after holding the loader up for the milliseconds given.
#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// "signal:milliseconds" of the variable; false when it is not set.
bool ReadSpec(const char* variable, int& signal, int& delay) {
  const char* spec = std::getenv(variable);
  if (!spec) return false;
  char* rest = nullptr;
  signal = static_cast<int>(std::strtol(spec, &rest, 10));
  delay = rest && *rest == ':' ? static_cast<int>(std::strtol(rest + 1, nullptr, 10)) : 0;
  return signal > 0;
}

[[gnu::constructor]] void SendTheSignal() {
  int signal = 0, delay = 0;
  if (!ReadSpec("QXCMD_TEST_SIGNAL", signal, delay)) return;
  const pid_t self = getpid();
  if (delay <= 0) {
    kill(self, signal);
    return;
  }
  std::thread([self, signal, delay] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    kill(self, signal);
  }).detach();
}

}  // namespace

extern "C" unsigned int la_version(unsigned int version) {
  int signal = 0, delay = 0;
  if (ReadSpec("QXCMD_TEST_AUDIT_SIGNAL", signal, delay)) {
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    kill(getpid(), signal);
  }
  return version < LAV_CURRENT ? version : LAV_CURRENT;
}
