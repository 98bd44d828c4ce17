#include "tools/qxcmd/console_printer.h"

#include <chrono>
#include <cstdio>
#include <thread>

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

const char16_t* LevelName(TStatusTag tag) {
  switch (tag) {
  case Information: return u"Info";
  case Success: return u"Success";
  case Warning: return u"Warning";
  case Error: return u"Error";
  default: return u"Debug";
  }
}

const char16_t* StatusName(TZBActionStatus status, bool result) {
  switch (status) {
  case bsSkipped: return u"Skipped";
  case bsCompleted: return u"Completed";
  case bsCompletedSkipped: return u"Completed";
  case bsError: return u"Failed";
  case bsErrorIgnored: return u"Failed (ignored)";
  default: return result ? u"Completed" : u"Failed";
  }
}

}  // namespace

TConsolePrinter::TConsolePrinter() {
  FTarget.SetHandler<TCoreActionListStartMessage>([this](TCoreActionListStartMessage& m) {
    std::lock_guard<std::mutex> g(FLock);
    int depth = DepthOf(m.ParentActionInstanceID());
    FListDepth[m.TargetCurrentID] = depth;
    Out(Indent(depth) + u"Action list [" + m.ActionListName + u"]");
  });
  FTarget.SetHandler<TCoreActionListEndMessage>([this](TCoreActionListEndMessage& m) {
    std::lock_guard<std::mutex> g(FLock);
    Out(Indent(FListDepth[m.TargetCurrentID]) + u"Action list [" + m.ActionListName + u"] " +
        (m.ActionListResult ? u"completed" : u"failed"));
  });
  FTarget.SetHandler<TCoreActionStartMessage>([this](TCoreActionStartMessage& m) {
    std::lock_guard<std::mutex> g(FLock);
    auto parent = FActionDepth.find(m.ParentActionInstanceID());
    int depth = parent != FActionDepth.end() ? parent->second + 1 : FListDepth[m.TargetCurrentID] + 1;
    String id = m.ActionInstanceID();
    FActionDepth[id] = depth;
    FActionName[std::move(id)] = m.ActionDescription.empty() ? m.ActionName : m.ActionDescription;
  });
  FTarget.SetHandler<TCoreActionStatusMessage>([this](TCoreActionStatusMessage& m) {
    std::lock_guard<std::mutex> g(FLock);
    int depth = m.ActionID.empty() ? FListDepth[m.TargetCurrentID] + 1 : FActionDepth[m.ActionInstanceID()] + 1;
    Out(Indent(depth) + LevelName(m.Status) + u": " + m.MessageText);
  });
  FTarget.SetHandler<TCoreActionEndMessage>([this](TCoreActionEndMessage& m) {
    std::lock_guard<std::mutex> g(FLock);
    String id = m.ActionInstanceID();
    auto name = FActionName.find(id);
    Out(Indent(FActionDepth[id]) + (name == FActionName.end() ? String() : name->second) + u" ... " +
        StatusName(m.ActionStatus, m.ActionResult));
    // The name is printed once; the depth stays for messages that arrive after the end.
    if (name != FActionName.end()) FActionName.erase(name);
  });
}

void TConsolePrinter::Attach(const std::shared_ptr<IMessageChannel>& channel) {
  FDispatcher = TMessageDispatcherFactory::CreateDispatcher();
  FDispatcher->SetTarget(&FTarget);
  FDispatcher->SetEnabled(true);
  FDispatcher->SetChannel(channel);
}

void TConsolePrinter::Drain() {
  while (TMessagingControl::GetGlobalQueueDepth() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (FDispatcher) FDispatcher->SetTarget(nullptr);
}

}  // namespace taskelo
