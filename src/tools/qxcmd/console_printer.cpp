#include "tools/qxcmd/console_printer.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstring>

#include "core/base/interface.h"
#include "core/base/secrets/secret_registry.h"
#include "core/foundation/messaging/messages.h"
#include "core/foundation/messaging/messaging_internal.h"

namespace taskelo {

namespace {
// Lines from outside the run's records (an error that ended the run, ...) may quote a secret
// too: masked here as the records are on their channel.
std::string MaskedLine(const String& line) {
  String masked;
  std::string text = ToUTF8(TSecretRegistry::Mask(line, masked));
  text += '\n';
  return text;
}
}  // namespace

void Out(const String& line) { ConsoleWrite(STDOUT_FILENO, MaskedLine(line)); }
void Err(const String& line) { ConsoleWrite(STDERR_FILENO, MaskedLine(line)); }
void OutLast(const String& line) { ConsoleWriteLast(MaskedLine(line)); }

namespace {

// Flush markers travel as export-log records whose ID no action can have.
const String cFlushMarkerPrefix = u"console-printer-flush:";

// Gathered output is written out at the latest when it grows this large.
constexpr std::size_t cOutLimit = 64 * 1024;

void WriteStdout(std::string_view text) { ConsoleWrite(STDOUT_FILENO, text); }

std::u16string_view LevelPrefix(TStatusTag tag) {
  switch (tag) {
  case Information: return u"Info: ";
  case Success: return u"Success: ";
  case Warning: return u"Warning: ";
  case Error: return u"Error: ";
  default: return u"Debug: ";
  }
}

bool EqualUnits(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

// Whether two keys name the same list or action: the same ID followed by the same number.
bool SameKey(std::u16string_view idA, std::int32_t instanceA, std::u16string_view idB, std::int32_t instanceB) {
  if (instanceA == instanceB) return EqualUnits(idA, idB);
  if (idA.size() == idB.size()) return false;  // the IDs or the numbers differ, in the same places
  // IDs of different lengths can still join to the same name ("A1" 2 and "A" 12).
  char digitsA[12], digitsB[12];
  const char* endA = std::to_chars(digitsA, digitsA + sizeof digitsA, instanceA).ptr;
  const char* endB = std::to_chars(digitsB, digitsB + sizeof digitsB, instanceB).ptr;
  const std::size_t lengthA = idA.size() + static_cast<std::size_t>(endA - digitsA);
  if (lengthA != idB.size() + static_cast<std::size_t>(endB - digitsB)) return false;
  const auto at = [](std::u16string_view id, const char* digits, std::size_t i) -> char16_t {
    return i < id.size() ? id[i] : static_cast<char16_t>(digits[i - id.size()]);
  };
  for (std::size_t i = 0; i < lengthA; ++i)
    if (at(idA, digitsA, i) != at(idB, digitsB, i)) return false;
  return true;
}

// Whether the list's name (its ID followed by its number) starts with the text.
bool KeyStartsWith(std::u16string_view id, std::int32_t instance, std::u16string_view text) {
  if (text.size() <= id.size()) return id.substr(0, text.size()) == text;
  if (text.substr(0, id.size()) != id) return false;
  char digits[12];
  const char* end = std::to_chars(digits, digits + sizeof digits, instance).ptr;
  const std::u16string_view rest = text.substr(id.size());
  if (rest.size() > static_cast<std::size_t>(end - digits)) return false;
  for (std::size_t i = 0; i < rest.size(); ++i)
    if (rest[i] != static_cast<char16_t>(digits[i])) return false;
  return true;
}

}  // namespace

void TConsolePrinter::TTarget::Dispatch(void* message) {
  try {
    TMessageHandlerTarget::Dispatch(message);
  } catch (...) {
    OnBatch();  // what was printed before the failure goes out before its report
    throw;
  }
}

TConsolePrinter::TConsolePrinter(TLineWriter writer) : FWriter(std::move(writer)) {
  FTarget.OnBatch = [this] {
    std::lock_guard<std::mutex> g(FLock);
    WriteOut();
  };
  FTarget.SetHandler<TCoreActionListStartMessage>([this](TCoreActionListStartMessage& m) {
    std::lock_guard<std::mutex> g(FLock);
    // A called list opens under the action that calls it.
    TOpenList* caller = nullptr;
    const TOpenAction* parent =
        m.ParentActionID.empty() ? nullptr : FindAction(m.ParentActionID, m.ParentActionInstance, &caller);
    const int depth = parent ? parent->Depth + 1 : 0;
    TOpenList* list = FindList(m.TargetCurrentID, m.ActionListInstance);
    if (!list) list = &NewList(m.TargetCurrentID, m.ActionListInstance);
    list->Depth = depth;
    list->Started = true;
    // A list called from a branch runs in that branch.
    if (m.IsAsync)
      list->Strand.Assign(m.TargetCurrentID, m.ActionListInstance);
    else if (caller)
      list->Strand.Assign(caller->Strand);
    else
      list->Strand.Clear();
    OwnedBy(list, list->Key);
    BeginLine(depth);
    Append(std::string_view("Action list ["));
    Append(m.ActionListName);
    Append(std::string_view("]"));
    EndLine();
  });
  FTarget.SetHandler<TCoreActionListEndMessage>([this](TCoreActionListEndMessage& m) {
    std::lock_guard<std::mutex> g(FLock);
    TOpenList* list = FindList(m.TargetCurrentID, m.ActionListInstance);
    const char* outcome = m.ActionListResult ? "completed" : FStopRequested.load() ? "stopped" : "failed";
    int depth = 0;
    if (list) {
      while (list->Open > 0) CloseTop(*list);
      depth = list->Depth;
    }
    Owned(list, m.TargetCurrentID, m.ActionListInstance);
    BeginLine(depth);
    Append(std::string_view("Action list ["));
    Append(m.ActionListName);
    Append(std::string_view("] "));
    Append(std::string_view(outcome));
    EndLine();
    if (list) Forget(list);
  });
  FTarget.SetHandler<TCoreTargetStatusMessage>([this](TCoreTargetStatusMessage& m) {
    std::lock_guard<std::mutex> g(FLock);
    TOpenList* list = FindList(m.TargetCurrentID, m.TargetInstance);
    if (!list) {
      // A sender that leaves the instance out: the innermost run of that list.
      for (auto& l : FLists)
        if (KeyStartsWith(l->Key.ID, l->Key.Instance, m.TargetCurrentID) && (!list || l->Depth > list->Depth))
          list = l.get();
    }
    // A list not open (yet) speaks at the run's own level.
    const int depth = list ? list->Depth + 1 : 0;
    if (m.Status == Error) ++FErrorLines;
    if (list)
      OwnedBy(list, list->Key);
    else
      OwnedBy(nullptr, TKey());
    MessageLines(depth, m.Status, m.MessageText);
  });
  FTarget.SetHandler<TCoreActionStartMessage>([this](TCoreActionStartMessage& m) {
    std::lock_guard<std::mutex> g(FLock);
    const String& parentID = m.ParentActionID;
    const std::int32_t parentInstance = m.ParentActionInstance;
    TOpenList& list = ListFor(m.TargetCurrentID, m.TargetInstance, parentID, parentInstance);
    // What ended before this action and does not hold it is done.
    while (list.Open > 0 && list.Top().Ended && !SameKey(list.Top().Key.ID, list.Top().Key.Instance, parentID, parentInstance))
      CloseTop(list);
    int depth = list.Depth + 1;
    for (std::size_t i = list.Open; i-- > 0;)
      if (SameKey(list.Actions[i].Key.ID, list.Actions[i].Key.Instance, parentID, parentInstance)) {
        depth = list.Actions[i].Depth + 1;
        break;
      }
    if (list.Open == list.Actions.size()) list.Actions.emplace_back();
    TOpenAction& action = list.Actions[list.Open++];
    action.Key.Assign(m.ActionID, m.ActionInstance);
    action.Name.clear();
    // The title the archive keeps for the action (expanded once, for both); its type's name
    // when it has none.
    AppendUTF8(action.Name, m.ActionLogTitle.empty() ? m.ActionName : m.ActionLogTitle);
    action.Depth = depth;
    action.Ended = false;
    action.Result = false;
    action.HadError = false;
    action.Status = bsReady;
    OwnedBy(&list, action.Key);
    BeginLine(depth);
    Append(std::string_view(action.Name));
    EndLine();
  });
  FTarget.SetHandler<TCoreActionStatusMessage>([this](TCoreActionStatusMessage& m) {
    std::lock_guard<std::mutex> g(FLock);
    int depth = 1;
    TOpenList* list = nullptr;
    TOpenAction* action = m.ActionID.empty() ? nullptr : FindAction(m.ActionID, m.ActionInstance, &list);
    if (action) {
      depth = action->Depth + 1;
      // Another branch had the console: say again whose messages these are.
      const bool sameStrand = list->Strand.Empty ? FLastStrand.Empty
                                                 : !FLastStrand.Empty && SameKey(list->Strand.ID, list->Strand.Instance,
                                                                                 FLastStrand.ID, FLastStrand.Instance);
      const bool sameOwner =
          !FLastOwner.Empty && SameKey(FLastOwner.ID, FLastOwner.Instance, action->Key.ID, action->Key.Instance);
      if (!sameStrand && !sameOwner) {
        OwnedBy(list, action->Key);
        BeginLine(action->Depth);
        Append(std::string_view(action->Name));
        Append(std::string_view(" (continued)"));
        EndLine();
      }
    } else if ((list = FindList(m.TargetCurrentID, m.ActionListInstance))) {
      depth = list->Depth + 1;
    }
    if (m.Status == Error) {
      ++FErrorLines;
      if (action) action->HadError = true;
    }
    Owned(list, m.ActionID, m.ActionInstance);
    MessageLines(depth, m.Status, m.MessageText);
  });
  FTarget.SetHandler<TCoreActionEndMessage>([this](TCoreActionEndMessage& m) {
    std::lock_guard<std::mutex> g(FLock);
    TOpenList* list = nullptr;
    if (!FindAction(m.ActionID, m.ActionInstance, &list)) return;
    // Anything still open inside it is done now.
    while (!SameKey(list->Top().Key.ID, list->Top().Key.Instance, m.ActionID, m.ActionInstance)) CloseTop(*list);
    TOpenAction& ended = list->Top();
    ended.Ended = true;
    ended.Status = m.ActionStatus;
    ended.Result = m.ActionResult;
  });
  FTarget.SetHandler<TCoreActionSetLogTitleMessage>([this](TCoreActionSetLogTitleMessage& m) {
    // An action that retitles itself ends under its new title, as the archive keeps it.
    std::lock_guard<std::mutex> g(FLock);
    if (m.LogTitle.empty()) return;
    if (TOpenAction* action = FindAction(m.ActionID, m.ActionInstance)) {
      action->Name.clear();
      AppendUTF8(action->Name, m.LogTitle);
    }
  });
  FTarget.SetHandler<TCoreActionChildrenDoneMessage>([this](TCoreActionChildrenDoneMessage& m) {
    std::lock_guard<std::mutex> g(FLock);
    TOpenList* list = nullptr;
    // The walk also closes actions it only reached (a stop came first): those never started.
    if (!FindAction(m.ActionID, m.ActionInstance, &list)) return;
    while (!SameKey(list->Top().Key.ID, list->Top().Key.Instance, m.ActionID, m.ActionInstance)) CloseTop(*list);
    TOpenAction& done = list->Top();
    if (!done.Ended) {
      done.Ended = true;
      done.Status = m.ActionStatus;
      done.Result = m.ActionResult;
    }
    CloseTop(*list);
    ForgetListIfDone(m.TargetCurrentID, m.ActionListInstance);
  });
  FTarget.SetHandler<TCoreBuildExportLogMessage>([this](TCoreBuildExportLogMessage& m) {
    if (m.CallingActionID.compare(0, cFlushMarkerPrefix.size(), cFlushMarkerPrefix) != 0) return;
    {
      std::lock_guard<std::mutex> g(FLock);
      WriteOut();
    }
    {
      std::lock_guard<std::mutex> g(FFlushLock);
      FFlushSeen = m.CallingActionID;
    }
    FFlushed.notify_all();
  });
}

TConsolePrinter::~TConsolePrinter() {
  if (!FDispatcher) return;
  FDispatcher->SetTarget(nullptr);  // waits for a delivery in progress
  FDispatcher->SetChannel(nullptr);
  std::lock_guard<std::mutex> g(FLock);
  WriteOut();
}

void TConsolePrinter::BeginLine(int depth) {
  FLine.clear();
  if (depth < 0) depth = 0;
  if (depth <= cMaxIndentDepth) {
    FLine.append(static_cast<std::size_t>(depth) * 2, ' ');
    return;
  }
  FLine.append(static_cast<std::size_t>(cMaxIndentDepth) * 2, ' ');
  char digits[12];
  const char* end = std::to_chars(digits, digits + sizeof digits, depth).ptr;
  FLine += '[';
  FLine.append(digits, static_cast<std::size_t>(end - digits));
  FLine.append("] ");
}

void TConsolePrinter::Append(StringView text) { AppendUTF8(FLine, text); }

void TConsolePrinter::EndLine() {
  if (FWriter) {
    FWriter(FromUTF8(FLine));
    return;
  }
  FOut.append(FLine);
  FOut += '\n';
  if (FOut.size() >= cOutLimit) WriteOut();
}

void TConsolePrinter::WriteOut() {
  if (FOut.empty()) return;
  WriteStdout(FOut);
  FOut.clear();
}

void TConsolePrinter::Owned(const TOpenList* list, const String& id, std::int32_t instance) {
  if (list)
    FLastStrand.Assign(list->Strand);
  else
    FLastStrand.Clear();
  FLastOwner.Assign(id, instance);
}

void TConsolePrinter::OwnedBy(const TOpenList* list, const TKey& owner) {
  if (list)
    FLastStrand.Assign(list->Strand);
  else
    FLastStrand.Clear();
  FLastOwner.Assign(owner);
}

void TConsolePrinter::MessageLines(int depth, TStatusTag tag, const String& text) {
  const std::u16string_view prefix = LevelPrefix(tag);
  const StringView all(text);
  // Output of a program arrives as several lines in one message, ended by CR, LF or CR LF.
  std::size_t first = 0;
  while (first + 8 <= all.size()) {
    bool control = false;  // a CR or LF, or another control character, among the next eight
    for (std::size_t k = 0; k < 8; ++k) control |= all[first + k] <= u'\r';
    if (control) break;
    first += 8;
  }
  while (first < all.size() && all[first] != u'\r' && all[first] != u'\n') ++first;
  if (first == all.size()) {
    // One line, as nearly every message is.
    BeginLine(depth);
    if (!EqualUnits(all.substr(0, prefix.size()), prefix)) Append(prefix);
    Append(all);
    EndLine();
    return;
  }
  // A text that names its level already (a list's "Error: ...") is not given it twice.
  const bool named = all.substr(0, first).substr(0, prefix.size()) == prefix;
  std::size_t begin = 0;
  bool any = false;
  const auto line = [&](StringView content) {
    BeginLine(depth);
    if (!any) {
      if (!named) Append(prefix);
      Append(content);
    } else if (!content.empty()) {
      if (!named) FLine.append(prefix.size(), ' ');
      Append(content);
    }
    EndLine();
    any = true;
  };
  for (std::size_t i = 0; i < all.size(); ++i) {
    const char16_t c = all[i];
    if (c != u'\r' && c != u'\n') continue;
    line(all.substr(begin, i - begin));
    if (c == u'\r' && i + 1 < all.size() && all[i + 1] == u'\n') ++i;
    begin = i + 1;
  }
  if (begin < all.size() || !any) line(all.substr(begin));
}

const char* TConsolePrinter::StatusName(const TOpenAction& action) const {
  const bool stopping = FStopRequested.load();
  switch (action.Status) {
  case bsCompleted: return "Completed";
  case bsSkipped:
  case bsCompletedSkipped: return "Skipped";
  case bsErrorIgnored: return "Failed (ignored)";
  case bsError: return stopping ? "Stopped" : "Failed";
  default:
    // Still ready (or running) at its end: it could not run (its condition failed, which it
    // reported, and which fails the run even when the action ignores its own failures), it ran
    // without saying so, or it never got to run.
    if (action.HadError) return "Failed";
    if (action.Result) return "Completed";
    return stopping ? "Stopped" : "Not run";
  }
}

TConsolePrinter::TOpenList* TConsolePrinter::FindList(const String& id, std::int32_t instance) {
  for (auto& list : FLists)
    if (SameKey(list->Key.ID, list->Key.Instance, id, instance)) return list.get();
  return nullptr;
}

TConsolePrinter::TOpenList& TConsolePrinter::NewList(const String& id, std::int32_t instance) {
  std::unique_ptr<TOpenList> list;
  if (FSpare.empty()) {
    list = std::make_unique<TOpenList>();
  } else {
    list = std::move(FSpare.back());
    FSpare.pop_back();
  }
  list->Key.Assign(id, instance);
  list->Depth = 0;
  list->Started = false;
  list->Strand.Clear();
  list->Open = 0;
  FLists.push_back(std::move(list));
  return *FLists.back();
}

TConsolePrinter::TOpenList& TConsolePrinter::ListFor(const String& listID, std::int32_t listInstance,
                                                     const String& parentID, std::int32_t parentInstance) {
  if (TOpenList* list = FindList(listID, listInstance)) return *list;
  // Actions of a list that announced no start: placed under their parent action when it is open.
  TOpenList* caller = nullptr;
  const TOpenAction* parent = FindAction(parentID, parentInstance, &caller);
  const int depth = parent ? parent->Depth : 0;
  TOpenList& list = NewList(listID, listInstance);
  list.Depth = depth;
  if (caller) list.Strand.Assign(caller->Strand);
  return list;
}

TConsolePrinter::TOpenAction* TConsolePrinter::FindAction(const String& id, std::int32_t instance, TOpenList** list) {
  for (auto& open : FLists)
    for (std::size_t i = open->Open; i-- > 0;) {
      TOpenAction& action = open->Actions[i];
      if (SameKey(action.Key.ID, action.Key.Instance, id, instance)) {
        if (list) *list = open.get();
        return &action;
      }
    }
  return nullptr;
}

void TConsolePrinter::CloseTop(TOpenList& list) {
  TOpenAction& action = list.Top();
  const std::string_view status = StatusName(action);
  OwnedBy(&list, action.Key);
  BeginLine(action.Depth);
  Append(std::string_view(action.Name));
  Append(std::string_view(" ... "));
  Append(status);
  EndLine();
  if (status == "Failed") FLastFailed = FromUTF8(action.Name);
  --list.Open;
}

void TConsolePrinter::Forget(TOpenList* list) {
  for (auto it = FLists.begin(); it != FLists.end(); ++it)
    if (it->get() == list) {
      FSpare.push_back(std::move(*it));
      FLists.erase(it);
      return;
    }
}

void TConsolePrinter::ForgetListIfDone(const String& id, std::int32_t instance) {
  TOpenList* list = FindList(id, instance);
  if (list && !list->Started && list->Open == 0) Forget(list);
}

String TConsolePrinter::LastFailedAction() {
  std::lock_guard<std::mutex> g(FLock);
  return FLastFailed;
}

std::size_t TConsolePrinter::OpenEntries() {
  std::lock_guard<std::mutex> g(FLock);
  std::size_t n = FLists.size();
  for (const auto& list : FLists) n += list->Open;
  return n;
}

void TConsolePrinter::Attach(const std::shared_ptr<IMessageChannel>& channel) {
  FDispatcher = TMessageDispatcherFactory::CreateDispatcher();
  FDispatcher->SetTarget(&FTarget);
  FDispatcher->SetEnabled(true);
  FDispatcher->SetChannel(channel);
}

void TConsolePrinter::Flush() {
  auto channel = FDispatcher ? FDispatcher->GetChannel() : nullptr;
  if (!channel) return;
  // Records reach the printer in posting order: once the marker is handled, so is all before it.
  const String marker = cFlushMarkerPrefix + NewGUIDString();
  channel->GetQueue().Send(TCoreBuildExportLogMessage(marker));
  std::unique_lock<std::mutex> g(FFlushLock);
  FFlushed.wait_for(g, std::chrono::minutes(1), [&] { return FFlushSeen == marker; });
}

void TConsolePrinter::Drain() {
  Flush();
  if (!FDispatcher) return;
  FDispatcher->SetTarget(nullptr);
  FDispatcher->SetChannel(nullptr);
  std::lock_guard<std::mutex> g(FLock);
  WriteOut();  // a flush that timed out leaves lines behind
}

}  // namespace taskelo
