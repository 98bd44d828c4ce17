// The console runner's output: one write per line to stdout, and the printer that turns a run's
// messages into lines, each where it belongs in time and in nesting.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/base/core_types.h"
#include "core/base/strings.h"
#include "core/foundation/messaging/messaging.h"

namespace taskelo {

class IMessageChannel;
class IMessageDispatcher;

// One write per line into stdout's buffer (a terminal gets each line at once, a file or pipe
// whole buffers); lines from several threads never interleave.
void Out(const String& line);

// Prints a run as it goes. An action list opens with "Action list [name]" and closes with its
// result; an action prints its line when it starts, its messages below it, and its status when
// it is done: a container (a group, an If, a loop pass, a call) after its children, a plain
// action right after it ends. Each line is indented by its nesting, up to a limit beyond which
// the depth is given as a number. Only what is still open is remembered, so the memory it needs
// follows the nesting depth (and the parallel branches), never the number of actions run.
class TConsolePrinter {
 public:
  using TLineWriter = std::function<void(const String&)>;

  // writer: where the lines go; stdout (Out) when none is given.
  explicit TConsolePrinter(TLineWriter writer = nullptr);
  ~TConsolePrinter();
  TConsolePrinter(const TConsolePrinter&) = delete;
  TConsolePrinter& operator=(const TConsolePrinter&) = delete;

  void Attach(const std::shared_ptr<IMessageChannel>& channel);

  // Waits until every message posted so far has been printed (at most a minute).
  void Flush();
  // Flushes, then detaches.
  void Drain();

  // The run is being stopped: actions and lists that end without success now were stopped.
  void SetStopRequested() { FStopRequested.store(true); }
  // How many Error lines the run printed, and the last action that failed (empty when none).
  int ErrorLines() const { return FErrorLines.load(); }
  String LastFailedAction();
  // Lists and actions remembered as open.
  std::size_t OpenEntries();

  // Deeper lines are indented as far as this, then carry their depth as a number.
  static constexpr int cMaxIndentDepth = 12;

 private:
  struct TOpenAction {
    String InstanceID;
    String Name;
    int Depth = 0;
    bool Ended = false;
    bool Result = false;
    bool HadError = false;
    TZBActionStatus Status = bsReady;
  };
  struct TOpenList {
    String Name;
    int Depth = 0;
    bool Started = false;              // false: known only from its actions (no start message)
    String Strand;                     // the parallel branch it runs in; empty: the run's own thread
    std::vector<TOpenAction> Actions;  // the open actions of this list's run, outermost first
  };

  static String Indent(int depth);
  // A line of the list (or of one of its actions: owner, its instance ID).
  void Write(const TOpenList* list, const String& owner, int depth, const String& text);
  String StatusName(const TOpenAction& action) const;
  TOpenList& ListFor(const String& listInstanceID, const String& parentInstanceID);
  TOpenAction* FindAction(const String& instanceID, TOpenList** list = nullptr);
  // Prints the end line of the list's innermost open action and forgets it.
  void CloseTop(TOpenList& list);
  void ForgetListIfDone(const String& listInstanceID);

  std::mutex FLock;
  // Both guarded by FLock (a std::mutex, which the analysis cannot name).
  std::unordered_map<String, TOpenList> FLists;  // by list instance ID
  // Every open action by instance ID, with its depth: whether an action is open at all is
  // answered without walking the lists.
  std::unordered_map<String, int> FActionDepth;
  String FLastFailed;  // guarded by FLock
  // Guarded by FLock: whose line came last, so that a parallel branch taking over the console
  // first names the action whose messages follow.
  String FLastStrand;
  String FLastOwner;

  TLineWriter FWriter;
  std::atomic<bool> FStopRequested{false};
  std::atomic<int> FErrorLines{0};

  std::mutex FFlushLock;
  std::condition_variable FFlushed;
  String FFlushSeen;  // guarded by FFlushLock: the last flush marker handled

  TMessageHandlerTarget FTarget;
  std::shared_ptr<IMessageDispatcher> FDispatcher;
};

}  // namespace taskelo
