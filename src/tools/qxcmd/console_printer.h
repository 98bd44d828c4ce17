// The console runner's output: one write per line to stdout, and the printer that turns a run's
// messages into lines, each where it belongs in time and in nesting.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_types.h"
#include "core/base/strings.h"
#include "core/foundation/messaging/dispatchers.h"
#include "core/foundation/messaging/messaging.h"
#include "tools/qxcmd/console_output.h"

namespace taskelo {

class IMessageChannel;
class IMessageDispatcher;

// Writes one line straight to the real standard output (console_output.h), after flushing what
// stdio still holds for it: a terminal, pipe or file has the line at once, and an _exit loses
// nothing already printed. Lines from several threads never interleave.
void Out(const String& line);
// The same to standard error, for the runner's own errors (the run's lines go to Out).
void Err(const String& line);
// The run's last line ("Return code: ..."): nothing that others write goes out after it.
void OutLast(const String& line);

// Prints a run as it goes. An action list opens with "Action list [name]" and closes with its
// result; an action prints its line when it starts, its messages below it, and its status when
// it is done: a container (a group, an If, a loop pass, a call) after its children, a plain
// action right after it ends. Each line is indented by its nesting, up to a limit beyond which
// the depth is given as a number. Only what is still open is remembered, so the memory it needs
// follows the nesting depth (and the parallel branches), never the number of actions run.
class TConsolePrinter {
 public:
  using TLineWriter = std::function<void(const String&)>;

  // writer: where the lines go, one call per line. None: stdout, the lines of each batch of
  // messages in one write (under Out's lock, so they never interleave with other lines).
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
  // A list's or an action's key: its ID and its instance number, which name it together as the
  // ID followed by the number. Empty: no list or action (the run's own level).
  struct TKey {
    String ID;
    std::int32_t Instance = 0;
    bool Empty = true;
    void Assign(const String& id, std::int32_t instance) {
      ID.assign(id);  // reuses the storage, so keys change hands without allocating
      Instance = instance;
      Empty = false;
    }
    void Clear() { Empty = true; }
    void Assign(const TKey& other) {
      if (other.Empty) Clear();
      else Assign(other.ID, other.Instance);
    }
  };
  struct TOpenAction {
    TKey Key;
    std::string Name;  // UTF-8, as it is printed
    int Depth = 0;
    bool Ended = false;
    bool Result = false;
    bool HadError = false;
    TZBActionStatus Status = bsReady;
  };
  struct TOpenList {
    TKey Key;
    int Depth = 0;
    bool Started = false;  // false: known only from its actions (no start message)
    TKey Strand;           // the parallel branch it runs in; empty: the run's own thread
    // The open actions of this list's run, outermost first: the first Open slots. Slots beyond
    // keep their storage for the next actions.
    std::vector<TOpenAction> Actions;
    std::size_t Open = 0;
    TOpenAction& Top() { return Actions[Open - 1]; }
  };
  // The target the dispatcher delivers to: told when a batch is delivered, so that the lines
  // gathered from it go out in one write.
  class TTarget : public TMessageHandlerTarget, public IMessageBatchTarget {
   public:
    std::function<void()> OnBatch;
    void Dispatch(void* message) override;
    void BatchDelivered() override { OnBatch(); }
  };

  // Starts a line at the depth's indent; EndLine hands it on.
  void BeginLine(int depth);
  void Append(StringView text);
  void Append(std::string_view utf8) { FLine.append(utf8); }
  void EndLine();
  // The line's owner and branch become the ones last seen.
  void Owned(const TOpenList* list, const String& id, std::int32_t instance);
  void OwnedBy(const TOpenList* list, const TKey& owner);
  // "Level: text", the text's further lines aligned under its first.
  void MessageLines(int depth, TStatusTag tag, const String& text);
  // Writes what is gathered (stdout only); the caller holds FLock.
  void WriteOut();

  const char* StatusName(const TOpenAction& action) const;
  TOpenList* FindList(const String& id, std::int32_t instance);
  TOpenList& NewList(const String& id, std::int32_t instance);
  TOpenList& ListFor(const String& listID, std::int32_t listInstance, const String& parentID,
                     std::int32_t parentInstance);
  TOpenAction* FindAction(const String& id, std::int32_t instance, TOpenList** list = nullptr);
  // Prints the end line of the list's innermost open action and forgets it.
  void CloseTop(TOpenList& list);
  void Forget(TOpenList* list);
  void ForgetListIfDone(const String& id, std::int32_t instance);

  std::mutex FLock;
  // All guarded by FLock (a std::mutex, which the analysis cannot name). The open lists, each
  // with its open actions; few (the nesting depth and the parallel branches), so they are
  // searched in turn. Closed lists are kept in FSpare for reuse.
  std::vector<std::unique_ptr<TOpenList>> FLists;
  std::vector<std::unique_ptr<TOpenList>> FSpare;
  String FLastFailed;
  // Whose line came last, so that a parallel branch taking over the console first names the
  // action whose messages follow.
  TKey FLastStrand;
  TKey FLastOwner;
  std::string FLine;  // the line being built (UTF-8)
  std::string FOut;   // lines gathered for stdout

  TLineWriter FWriter;  // empty: stdout
  std::atomic<bool> FStopRequested{false};
  std::atomic<int> FErrorLines{0};

  std::mutex FFlushLock;
  std::condition_variable FFlushed;
  String FFlushSeen;  // guarded by FFlushLock: the last flush marker handled

  TTarget FTarget;
  std::shared_ptr<IMessageDispatcher> FDispatcher;
};

}  // namespace taskelo
