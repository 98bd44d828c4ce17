// The console runner's output: one write per line to stdout, and the printer that turns a run's
// messages into status lines indented by the nesting they ran in.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/base/strings.h"
#include "core/foundation/messaging/messaging.h"

namespace taskelo {

class IMessageChannel;
class IMessageDispatcher;

// One write per line into stdout's buffer (a terminal gets each line at once, a file or pipe
// whole buffers); lines from several threads never interleave.
void Out(const String& line);

// Prints the run's messages, indenting each action by its depth in the groups it runs in.
class TConsolePrinter {
 public:
  TConsolePrinter();

  void Attach(const std::shared_ptr<IMessageChannel>& channel);

  // Waits until every posted message has been printed, then detaches.
  void Drain();

 private:
  static String Indent(int depth) { return String(static_cast<std::size_t>(depth < 0 ? 0 : depth) * 2, u' '); }
  int DepthOf(const String& parentInstance) {
    auto it = FActionDepth.find(parentInstance);
    return it == FActionDepth.end() ? 0 : it->second + 1;
  }

  std::mutex FLock;
  // By instance ID: one entry per action run, looked up for every message.
  std::unordered_map<String, int> FActionDepth;    // guarded by FLock
  std::unordered_map<String, String> FActionName;  // guarded by FLock
  std::unordered_map<String, int> FListDepth;      // guarded by FLock
  TMessageHandlerTarget FTarget;
  std::shared_ptr<IMessageDispatcher> FDispatcher;
};

}  // namespace taskelo
