#include "tools/qxcmd/console_printer.h"

#include <chrono>
#include <cstdio>

#include "core/base/interface.h"
#include "core/foundation/messaging/messages.h"
#include "core/foundation/messaging/messaging_internal.h"

namespace taskelo {

namespace {
std::mutex g_outLock;
}  // namespace

void Out(const String& line) {
  std::string text = ToUTF8(line);
  text += '\n';
  std::lock_guard<std::mutex> g(g_outLock);
  std::fwrite(text.data(), 1, text.size(), stdout);
}

namespace {

// Flush markers travel as export-log records whose ID no action can have.
const String cFlushMarkerPrefix = u"console-printer-flush:";

const char16_t* LevelName(TStatusTag tag) {
  switch (tag) {
  case Information: return u"Info";
  case Success: return u"Success";
  case Warning: return u"Warning";
  case Error: return u"Error";
  default: return u"Debug";
  }
}

// The lines of a message: output of a program arrives as several lines in one message.
std::vector<String> SplitLines(const String& text) {
  std::vector<String> lines;
  String line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

// "Level: text", the text's further lines aligned under its first.
std::vector<String> MessageLines(TStatusTag tag, const String& text) {
  const String prefix = String(LevelName(tag)) + u": ";
  std::vector<String> lines = SplitLines(text);
  // A text that names its level already (a list's "Error: ...") is not given it twice.
  const bool named = lines[0].compare(0, prefix.size(), prefix) == 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == 0)
      lines[i] = named ? lines[i] : prefix + lines[i];
    else if (!lines[i].empty())
      lines[i] = String(named ? 0 : prefix.size(), u' ') + lines[i];
  }
  return lines;
}

}  // namespace

TConsolePrinter::TConsolePrinter(TLineWriter writer) : FWriter(writer ? std::move(writer) : TLineWriter(Out)) {
  FTarget.SetHandler<TCoreActionListStartMessage>([this](TCoreActionListStartMessage& m) {
    std::lock_guard<std::mutex> g(FLock);
    // A called list opens under the action that calls it.
    TOpenList* caller = nullptr;
    const TOpenAction* parent = m.ParentActionID.empty() ? nullptr : FindAction(m.ParentActionInstanceID(), &caller);
    const int depth = parent ? parent->Depth + 1 : 0;
    const String key = m.ActionListInstanceID();
    TOpenList& list = FLists[key];
    list.Name = m.ActionListName;
    list.Depth = depth;
    list.Started = true;
    // A list called from a branch runs in that branch.
    list.Strand = m.IsAsync ? key : caller ? caller->Strand : String();
    Write(&list, key, depth, u"Action list [" + m.ActionListName + u"]");
  });
  FTarget.SetHandler<TCoreActionListEndMessage>([this](TCoreActionListEndMessage& m) {
    std::lock_guard<std::mutex> g(FLock);
    const String key = m.ActionListInstanceID();
    auto it = FLists.find(key);
    const char16_t* outcome = m.ActionListResult ? u"completed" : FStopRequested.load() ? u"stopped" : u"failed";
    const String line = u"Action list [" + m.ActionListName + u"] " + outcome;
    if (it == FLists.end()) {
      Write(nullptr, key, 0, line);
      return;
    }
    while (!it->second.Actions.empty()) CloseTop(it->second);
    Write(&it->second, key, it->second.Depth, line);
    FLists.erase(it);
  });
  FTarget.SetHandler<TCoreTargetStatusMessage>([this](TCoreTargetStatusMessage& m) {
    std::lock_guard<std::mutex> g(FLock);
    auto it = FLists.find(m.ActionListInstanceID());
    if (it == FLists.end()) {
      // A sender that leaves the instance out: the innermost run of that list.
      for (auto l = FLists.begin(); l != FLists.end(); ++l)
        if (l->first.compare(0, m.TargetCurrentID.size(), m.TargetCurrentID) == 0 &&
            (it == FLists.end() || l->second.Depth > it->second.Depth))
          it = l;
    }
    // A list not open (yet) speaks at the run's own level.
    const TOpenList* list = it == FLists.end() ? nullptr : &it->second;
    const int depth = list ? list->Depth + 1 : 0;
    if (m.Status == Error) ++FErrorLines;
    const String owner = list ? it->first : String();
    for (const String& line : MessageLines(m.Status, m.MessageText)) Write(list, owner, depth, line);
  });
  FTarget.SetHandler<TCoreActionStartMessage>([this](TCoreActionStartMessage& m) {
    std::lock_guard<std::mutex> g(FLock);
    const String parentID = m.ParentActionInstanceID();
    TOpenList& list = ListFor(m.ActionListInstanceID(), parentID);
    // What ended before this action and does not hold it is done.
    while (!list.Actions.empty() && list.Actions.back().Ended && list.Actions.back().InstanceID != parentID)
      CloseTop(list);
    int depth = list.Depth + 1;
    for (auto a = list.Actions.rbegin(); a != list.Actions.rend(); ++a)
      if (a->InstanceID == parentID) {
        depth = a->Depth + 1;
        break;
      }
    TOpenAction action;
    action.InstanceID = m.ActionInstanceID();
    action.Name = m.ActionDescription.empty() ? m.ActionName : m.ActionDescription;
    action.Depth = depth;
    Write(&list, action.InstanceID, depth, action.Name);
    FActionDepth[action.InstanceID] = depth;
    list.Actions.push_back(std::move(action));
  });
  FTarget.SetHandler<TCoreActionStatusMessage>([this](TCoreActionStatusMessage& m) {
    std::lock_guard<std::mutex> g(FLock);
    int depth = 1;
    TOpenList* list = nullptr;
    TOpenAction* action = m.ActionID.empty() ? nullptr : FindAction(m.ActionInstanceID(), &list);
    if (action) {
      depth = action->Depth + 1;
      // Another branch had the console: say again whose messages these are.
      if (list->Strand != FLastStrand && FLastOwner != action->InstanceID)
        Write(list, action->InstanceID, action->Depth, action->Name + u" (continued)");
    } else if (auto it = FLists.find(m.ActionListInstanceID()); it != FLists.end()) {
      list = &it->second;
      depth = list->Depth + 1;
    }
    if (m.Status == Error) {
      ++FErrorLines;
      if (action) action->HadError = true;
    }
    const String owner = action ? action->InstanceID : m.ActionInstanceID();
    for (const String& line : MessageLines(m.Status, m.MessageText)) Write(list, owner, depth, line);
  });
  FTarget.SetHandler<TCoreActionEndMessage>([this](TCoreActionEndMessage& m) {
    std::lock_guard<std::mutex> g(FLock);
    TOpenList* list = nullptr;
    const String id = m.ActionInstanceID();
    TOpenAction* action = FindAction(id, &list);
    if (!action) return;
    // Anything still open inside it is done now.
    while (list->Actions.back().InstanceID != id) CloseTop(*list);
    TOpenAction& ended = list->Actions.back();
    ended.Ended = true;
    ended.Status = m.ActionStatus;
    ended.Result = m.ActionResult;
  });
  FTarget.SetHandler<TCoreActionChildrenDoneMessage>([this](TCoreActionChildrenDoneMessage& m) {
    std::lock_guard<std::mutex> g(FLock);
    TOpenList* list = nullptr;
    const String id = m.ActionInstanceID();
    // The walk also closes actions it only reached (a stop came first): those never started.
    if (!FindAction(id, &list)) return;
    while (list->Actions.back().InstanceID != id) CloseTop(*list);
    TOpenAction& done = list->Actions.back();
    if (!done.Ended) {
      done.Ended = true;
      done.Status = m.ActionStatus;
      done.Result = m.ActionResult;
    }
    CloseTop(*list);
    ForgetListIfDone(m.ActionListInstanceID());
  });
  FTarget.SetHandler<TCoreBuildExportLogMessage>([this](TCoreBuildExportLogMessage& m) {
    if (m.CallingActionID.compare(0, cFlushMarkerPrefix.size(), cFlushMarkerPrefix) != 0) return;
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
}

String TConsolePrinter::Indent(int depth) {
  if (depth < 0) depth = 0;
  if (depth <= cMaxIndentDepth) return String(static_cast<std::size_t>(depth) * 2, u' ');
  return String(static_cast<std::size_t>(cMaxIndentDepth) * 2, u' ') + u"[" + IntToStr(depth) + u"] ";
}

void TConsolePrinter::Write(const TOpenList* list, const String& owner, int depth, const String& text) {
  FLastStrand = list ? list->Strand : String();
  FLastOwner = owner;
  FWriter(Indent(depth) + text);
}

String TConsolePrinter::StatusName(const TOpenAction& action) const {
  const bool stopping = FStopRequested.load();
  switch (action.Status) {
  case bsCompleted: return u"Completed";
  case bsSkipped:
  case bsCompletedSkipped: return u"Skipped";
  case bsErrorIgnored: return u"Failed (ignored)";
  case bsError: return stopping ? u"Stopped" : u"Failed";
  default:
    // Still ready (or running) at its end: it could not run (its condition failed, which it
    // reported, and which fails the run even when the action ignores its own failures), it ran
    // without saying so, or it never got to run.
    if (action.HadError) return u"Failed";
    if (action.Result) return u"Completed";
    return stopping ? u"Stopped" : u"Not run";
  }
}

TConsolePrinter::TOpenList& TConsolePrinter::ListFor(const String& listInstanceID, const String& parentInstanceID) {
  auto it = FLists.find(listInstanceID);
  if (it != FLists.end()) return it->second;
  // Actions of a list that announced no start: placed under their parent action when it is open.
  TOpenList* caller = nullptr;
  const TOpenAction* parent = FindAction(parentInstanceID, &caller);
  TOpenList& list = FLists[listInstanceID];
  list.Depth = parent ? parent->Depth : 0;
  if (caller) list.Strand = caller->Strand;
  return list;
}

TConsolePrinter::TOpenAction* TConsolePrinter::FindAction(const String& instanceID, TOpenList** list) {
  if (FActionDepth.find(instanceID) == FActionDepth.end()) return nullptr;
  for (auto& [key, open] : FLists)
    for (auto a = open.Actions.rbegin(); a != open.Actions.rend(); ++a)
      if (a->InstanceID == instanceID) {
        if (list) *list = &open;
        return &*a;
      }
  return nullptr;
}

void TConsolePrinter::CloseTop(TOpenList& list) {
  TOpenAction& action = list.Actions.back();
  const String status = StatusName(action);
  Write(&list, action.InstanceID, action.Depth, action.Name + u" ... " + status);
  if (status == u"Failed") FLastFailed = action.Name;
  FActionDepth.erase(action.InstanceID);
  list.Actions.pop_back();
}

void TConsolePrinter::ForgetListIfDone(const String& listInstanceID) {
  auto it = FLists.find(listInstanceID);
  if (it != FLists.end() && !it->second.Started && it->second.Actions.empty()) FLists.erase(it);
}

String TConsolePrinter::LastFailedAction() {
  std::lock_guard<std::mutex> g(FLock);
  return FLastFailed;
}

std::size_t TConsolePrinter::OpenEntries() {
  std::lock_guard<std::mutex> g(FLock);
  std::size_t n = FLists.size() + FActionDepth.size();
  for (const auto& [key, list] : FLists) n += list.Actions.size();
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
}

}  // namespace taskelo
