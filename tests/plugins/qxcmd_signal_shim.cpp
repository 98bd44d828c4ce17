// Preloaded into qxcmd by the stop tests (LD_PRELOAD): while the libraries set themselves up, it
// sends qxcmd the signal named in QXCMD_TEST_SIGNAL ("2:0" is SIGINT at once, "15:50" SIGTERM
// 50 ms later), as a user's Ctrl+C or a build server's stop may come at any moment of the start.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

[[gnu::constructor]] void SendTheSignal() {
  const char* spec = std::getenv("QXCMD_TEST_SIGNAL");
  if (!spec) return;
  char* rest = nullptr;
  const int signal = static_cast<int>(std::strtol(spec, &rest, 10));
  const int delay = rest && *rest == ':' ? static_cast<int>(std::strtol(rest + 1, nullptr, 10)) : 0;
  if (signal <= 0) return;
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
