// The run messages the target runner posts on the application instance's action channel: which
// operation posts which record, and what goes into each field. The runner never waits for a
// message to be handled.
#include "core/actions/action.h"
#include "core/engine/run_message_fields.h"
#include "core/engine/target_runner.h"
#include "core/foundation/metadata/class_info.h"
#include "core/foundation/metadata/meta_object.h"
#include <algorithm>
#include <utility>
#include "core/base/scope_exit.h"
#include "core/foundation/messaging/channel.h"
#include "core/foundation/messaging/channel_proxy.h"
#include "core/foundation/messaging/messages.h"
#include "core/foundation/messaging/messaging.h"
#include "core/project/project_interfaces.h"

namespace taskelo {

// Splits a reference into the 38 characters of the ID and the number after it. Both outputs are
// cleared first, so a caller sees no leftovers when the answer is false.
bool TryParseParentReference(const String& text, String& parentID, std::int32_t& parentInstance) {
  parentID.clear();
  parentInstance = 0;
  // An empty text means that there is no parent, which is a valid answer and not a parse failure.
  if (text.empty()) return true;
  // "{GUID}" is 38 characters; the instance follows it.
  if (text.size() < 38 || text[0] != u'{' || text[37] != u'}') return false;
  parentID = text.substr(0, 38);
  // An ID followed by 12 gives instance 12. With nothing or no number after the brace the instance
  // is 0 and the reference is still accepted.
  parentInstance = StrToIntDef(StringView(text).substr(38), 0);
  return true;
}

// The custom ID is asked for first, so an action that has both interfaces is reported under its
// own ID and not under its class name. An action with neither gives an empty name.
String ActionTypeName(const IZBActionPtr& action) {
  // Asked for every record of an action: the casts take no reference.
  if (auto* custom = InterfaceCast<IZBCustomUserAction>(action.get())) return custom->GetCustomActionID();
  if (auto* meta = InterfaceCast<IMetaObject>(action.get())) return meta->GetMetaClass().ClassName();
  return String();
}

// What the records say about a list. The name and the parent fields are filled only when ListFacts
// is asked for them; an empty ParentID means that the list has no parent.
struct TTargetRunner::TListFacts {
  String CurrentID, TargetID, Name;
  int Instance = 0;
  bool Pseudo = false;
  String ParentID;
  std::int32_t ParentInstance = 0;
};

namespace {

// The parent's run count tells which of its runs the child belongs to, for example 3 in the third
// run of a loop body's parent; 0 stands for no parent.
int ParentInstance(const IZBActionPtr& action) {
  IZBActionPtr parent = action->GetParent();
  return parent ? parent->GetRunCount() : 0;
}

// The log title, expanded when the action asks for it; the plain title when expansion fails.
String LogTitle(const IZBActionPtr& action, bool safe, const String* description = nullptr) {
  // Our actions expand their title once per run, for every message of the run.
  if (auto* own = InterfaceCast<TZBAction>(action.get()))
    return description ? own->RunLogTitle(*description) : own->RunLogTitle();
  // Only actions that are not a TZBAction come this far. Their title is expanded anew on each
  // call, and the safe argument matters for them alone.
  String title = action->GetActionLogTitle();
  if (!action->GetExpandActionLogTitle()) return title;
  try {
    return safe ? action->SafeExpandExpression(title, true) : action->ExpandExpression(title, true);
  } catch (...) {
    // A title that cannot be expanded must not cost the record, so the failure ends here and the
    // text goes out as written.
    return title;
  }
}

using TListFacts = TTargetRunner::TListFacts;

// An action's records carry only the list's IDs and run instance: withList = false spares them
// reading the list's name and parent, several times per action.
TListFacts ListFacts(const std::shared_ptr<ITarget>& target, bool withList = true) {
  // Without a list the facts stay empty and the instance 0, so a message can still be posted.
  TListFacts f;
  if (!target) return f;
  f.CurrentID = target->GetObjectID();
  f.TargetID = target->GetTargetID();
  f.Instance = target->GetRunInstance();
  f.Pseudo = target->GetIsPseudoActionList();
  if (!withList) return f;
  f.Name = target->GetListName();
  // A reference that cannot be parsed is reported as no parent; the message itself still goes out.
  if (!TryParseParentReference(target->GetParentInstanceID(), f.ParentID, f.ParentInstance)) {
    f.ParentID.clear();
    f.ParentInstance = 0;
  }
  return f;
}

}  // namespace

// On the run thread the IDs are the list's for the whole run of it: asked of the list once.
const TTargetRunner::TActionListFacts& TTargetRunner::ActionListFacts(const std::shared_ptr<ITarget>& target) {
  const auto read = [&](TActionListFacts& f) {
    TListFacts l = ListFacts(target, false);
    f.CurrentID = std::move(l.CurrentID);
    f.TargetID = std::move(l.TargetID);
    f.Instance = l.Instance;
    f.Pseudo = l.Pseudo;
  };
  // The cached facts belong to the run thread and are read without a lock. Other threads, and
  // calls without a list, get an object of their own thread, whose contents last until the next
  // such call there.
  if (!target || !OnRunThread()) {
    thread_local TActionListFacts other;
    read(other);
    return other;
  }
  const int instance = target->GetRunInstance();
  // Both the list and its run instance must match: when SendTargetStartMessage raises the instance
  // from 3 to 4, the next record reads the facts again. The stored pointer is only compared here,
  // never followed.
  if (FFactsTarget != target.get() || FListFacts.Instance != instance) {
    read(FListFacts);
    FListFacts.Instance = instance;
    FFactsTarget = target.get();
  }
  return FListFacts;
}

// The answer is a reference to storage that a later call for another action overwrites, so callers
// copy what they need before doing anything that could post another message.
const TTargetRunner::TActionFacts& TTargetRunner::ActionFacts(const IZBActionPtr& action) {
  if (!OnRunThread()) {
    // Another thread's message: its own answer, kept only for the length of its record.
    thread_local TActionFacts other;
    other = {ActionTypeName(action), action->GetParentActionID(), ParentInstance(action)};
    return other;
  }
  const int run = action->GetRunCount();
  // The run count is part of the key because an action in a loop keeps its address while its
  // parent's run changes: going from run 1 to run 2 reads the facts again.
  if (FActionFactsAction != action.get() || FActionFactsRun != run) {
    FActionFacts = {ActionTypeName(action), action->GetParentActionID(), ParentInstance(action)};
    FActionFactsAction = action.get();
    FActionFactsRun = run;
  }
  return FActionFacts;
}

// One allocation per record: the record is built in its wrapper, which goes straight to our own
// channel's posting side (no posting helper copied per record); another channel implementation
// gets it through its queue.
template <typename R, typename... A>
void TTargetRunner::PostNewRecord(A&&... args) {
  // Keeps the channel alive on other threads after the lock is released, since channel itself is a
  // plain pointer and the configured channel may be replaced meanwhile.
  std::shared_ptr<IMessageChannel> held;
  IMessageChannel* channel;
  IMessageChannelPost* post;
  TKeldraMessageChannel* ours = nullptr;  // takes the record over
  // The run thread uses its own set of pointers without a lock; other threads take the configured
  // channel and its posting side together under FConfigLock, so that the two match.
  if (OnRunThread()) {
    channel = FRunChannel.get();
    post = FRunPost;
    ours = FRunBatch;
  } else {
    std::lock_guard<std::mutex> g(FConfigLock);
    held = FMessageChannel;
    channel = held.get();
    post = FMessagePost;
  }
  // Without a channel the record is dropped silently; posting is never a reason for the run to
  // fail.
  if (!channel) return;
  if (post) {
    IMessagePtr message = std::make_shared<TKDMessageWrapper<R>>(std::in_place, std::forward<A>(args)...);
    // Here ours and post are the same object, as SetRunPost sets them together. The direct call
    // hands the wrapper over instead of passing it as a shared message.
    if (ours)
      ours->TakeMessages(&message, 1);
    else
      post->PostMessage(message);
  } else {
    channel->GetQueue().Send(R(std::forward<A>(args)...));
  }
}

// Both pointers must change together. For a null or another channel implementation the cast gives
// null; records then take the general path and TRecordHold holds nothing.
void TTargetRunner::SetRunPost(IMessageChannelPost* post) {
  FRunPost = post;
  FRunBatch = dynamic_cast<TKeldraMessageChannel*>(post);
}

// Only for our own channel, which takes several records at once, and only on the run thread.
TTargetRunner::TRecordHold::TRecordHold(const TTargetRunner& runner) {
  // Only a hold that was really taken is remembered, so Release never gives back one that Hold
  // refused.
  if (runner.OnRunThread() && runner.FRunBatch && runner.FRunBatch->Hold()) FChannel = runner.FRunBatch;
}

TTargetRunner::TRecordHold::~TRecordHold() {
  // Released explicitly on every normal way out; here only when unwinding, where a failure to
  // post cannot be raised.
  try {
    // After an explicit Release the pointer is already null and this call does nothing.
    Release();
  } catch (...) {
  }
}

void TTargetRunner::TRecordHold::Release() {
  // The pointer is cleared before the channel is called. If that call throws, the destructor finds
  // null and does not release the same hold twice.
  if (TKeldraMessageChannel* channel = std::exchange(FChannel, nullptr)) channel->Release();
}

void TTargetRunner::SendTargetStartMessage() {
  auto target = GetTarget();
  // A pseudo list has no start record, and SendTargetEndMessage applies the same test, so the two
  // stay paired.
  if (!target || target->GetIsPseudoActionList()) return;
  // Raised before the facts are read, so that the start record already carries the number of the
  // new run. For an asynchronous run the instance is not touched here.
  if (!FIsAsync.load()) target->IncRunInstance();
  TListFacts f = ListFacts(target);
  PostNewRecord<TCoreActionListStartMessage>(std::move(f.CurrentID), std::move(f.TargetID), f.Instance,
                                             std::move(f.Name), std::move(f.ParentID), f.ParentInstance,
                                             FIsAsync.load());
}

void TTargetRunner::SendTargetEndMessage() {
  // Closes the actions still on the call stack first, so their children-done records come before
  // the end of the list. It stands above the return because a pseudo list has open actions to
  // close as well.
  UpdateCallStack(nullptr);
  auto target = GetTarget();
  if (!target || target->GetIsPseudoActionList()) return;
  TListFacts f = ListFacts(target);
  // A stop brings its own result, which overrides the run's: stopped with true is reported as true
  // even if FRunResult is false.
  bool result = FState->GetBuildStopped() ? FState->GetBuildStoppedResult() : FRunResult.load();
  PostNewRecord<TCoreActionListEndMessage>(std::move(f.CurrentID), std::move(f.TargetID), f.Instance, std::move(f.Name),
                                           FIsAsync.load(), result);
}

void TTargetRunner::SendTargetMessage(const String& text, TStatusTag tag) {
  // Unlike the start and end records, this one is also posted for a pseudo list, and without a
  // list it goes out with empty IDs.
  TListFacts f = ListFacts(GetTarget());
  const int instance = f.Instance;
  TCoreTargetStatusMessage m(std::move(f.CurrentID), std::move(f.TargetID), std::move(f.ParentID), f.ParentInstance,
                             std::move(f.Name), FIsAsync.load(), tag, text);
  // The list's run instance, so that a receiver can tell which run of the list says it.
  m.TargetInstance = instance;
  PostNewRecord<TCoreTargetStatusMessage>(std::move(m));
}

void TTargetRunner::SendActionStartMessage(const IZBActionPtr& action) {
  auto target = GetTarget();
  const TActionListFacts& f = ActionListFacts(target);
  const TActionFacts& facts = ActionFacts(action);
  // Copies, because they are moved into the record while the cached facts must stay whole for the
  // later records of the same run of the action.
  String typeName = facts.TypeName;
  String parentID = facts.ParentID;
  const int parentInstance = facts.ParentInstance;
  // In a pseudo list an action without a parent ID takes the object ID of its actual parent. In an
  // ordinary list the field stays empty.
  if (parentID.empty() && f.Pseudo)
    if (IZBActionPtr parent = action->GetParent()) parentID = parent->GetObjectID();
  // The title is most often the description: formatted once for both.
  String description = action->GetDescription();
  // The description is passed along for the title to reuse; it must still be intact here, so it is
  // moved only in the call below.
  String title = LogTitle(action, true, &description);
  PostNewRecord<TCoreActionStartMessage>(
      action->GetObjectID(), action->GetRunCount(), action->GetImageIndex(), std::move(typeName),
      action->InternalGetActionName(), std::move(description), std::move(title), action->GetOriginalActionID(),
      action->GetActionStatus(), action->GetHideActionFromLog(), std::move(parentID), parentInstance,
      f.CurrentID, f.TargetID, f.Instance, FIsAsync.load(), action->GetIgnoreFailure());
}

void TTargetRunner::SendActionEndMessage(const IZBActionPtr& action, bool result) {
  auto target = GetTarget();
  // The list and the action are required here, unlike in the senders that return quietly on a null
  // action.
  TASKELO_ASSERT(target != nullptr, u"ActionList is nil in SendEndActionMessage");
  TASKELO_ASSERT(action != nullptr, u"AAction is nil in SendEndActionMessage");
  const TActionListFacts& f = ActionListFacts(target);
  // Only a Catch that ran to completion reports a handled exception; one that was skipped or
  // failed gives msNone, as does every other type of action.
  TCoreEndActionMessageSubType sub =
      action->GetActionType() == atCatchAction && action->GetActionStatus() == bsCompleted ? msExceptionHandled
                                                                                            : msNone;
  const TActionFacts& facts = ActionFacts(action);
  String parentID = facts.ParentID;
  const int parentInstance = facts.ParentInstance;
  PostNewRecord<TCoreActionEndMessage>(action->GetObjectID(), action->GetRunCount(), LogTitle(action, false),
                                       action->GetOriginalActionID(), action->GetActionStatus(), result, sub,
                                       std::move(parentID), parentInstance, f.CurrentID,
                                       f.TargetID, f.Instance, action->GetHideActionFromLog());
}

// A null action posts nothing, while a missing list only leaves the list fields empty. The record
// names the list by its ID and run instance and carries no target ID.
void TTargetRunner::SendActionGroupEndMessage(const IZBActionPtr& action, bool actionResult) {
  if (!action) return;
  const TActionListFacts& f = ActionListFacts(GetTarget());
  const TActionFacts& facts = ActionFacts(action);
  String parentID = facts.ParentID;
  const int parentInstance = facts.ParentInstance;
  PostNewRecord<TCoreActionEndGroupMessage>(action->GetObjectID(), action->GetRunCount(), action->GetOriginalActionID(),
                                            action->GetActionStatus(), actionResult, std::move(parentID),
                                            parentInstance, f.CurrentID, f.Instance);
}

// UpdateCallStack calls this as it takes an action off its stack, with a result that is false only
// for bsError. An action whose error was ignored is therefore reported as true.
void TTargetRunner::SendActionChildrenDoneMessage(const IZBActionPtr& action, bool result) {
  auto target = GetTarget();
  TASKELO_ASSERT(target != nullptr, u"ActionList is nil in SendActionChildrenDoneMessage");
  TASKELO_ASSERT(action != nullptr, u"AAction is nil in SendActionChildrenDoneMessage");
  const TActionListFacts& f = ActionListFacts(target);
  const TActionFacts& facts = ActionFacts(action);
  String parentID = facts.ParentID;
  const int parentInstance = facts.ParentInstance;
  // The subtype and the Information tag are fixed, whatever the result. Failures below the action
  // show in the result, the status and the child error flag.
  PostNewRecord<TCoreActionChildrenDoneMessage>(
      action->GetObjectID(), action->GetRunCount(), result, action->GetActionStatus(), action->GetOriginalActionID(),
      f.CurrentID, f.TargetID, f.Instance, LogTitle(action, false), std::move(parentID),
      parentInstance, msNone, Information, action->GetHasChildErrors());
}

void TTargetRunner::SendActionBreakPointMessage(const IZBActionPtr& action) {
  if (!action) return;
  // The status changes before the record is posted, so a receiver that looks at the action finds
  // it in bsBreak. The matching end sender only posts.
  action->SetActionStatus(bsBreak);
  auto target = GetTarget();
  String targetID = target ? target->GetTargetID() : String();
  PostNewRecord<TCoreActionBreakPointMessage>(action->GetOriginalActionID(), targetID);
}

void TTargetRunner::SendActionEndBreakPointMessage(const IZBActionPtr& action) {
  if (!action) return;
  auto target = GetTarget();
  String targetID = target ? target->GetTargetID() : String();
  PostNewRecord<TCoreActionEndBreakPointMessage>(action->GetOriginalActionID(), targetID);
}

void TTargetRunner::SendMessage(const IZBActionPtr& action, const String& text, TStatusTag tag) {
  // An action that suppresses status messages loses only these texts; its start and end records do
  // not ask for this setting. The test comes before the facts are read, so a suppressed message
  // costs little.
  if (!action || action->GetSuppressStatusMessages()) return;
  const TActionListFacts& f = ActionListFacts(GetTarget());
  String typeName = ActionFacts(action).TypeName;
  PostNewRecord<TCoreActionStatusMessage>(action->GetObjectID(), action->GetRunCount(), std::move(typeName),
                                          f.CurrentID, f.TargetID, f.Instance, tag, text,
                                          action->GetHideActionFromLog(), action->GetIgnoreFailure());
}

void TTargetRunner::SendProgress(const IZBActionPtr& action, const String& statusText, int progress) {
  if (!action) return;
  // Receivers can rely on 0 to 100: a reported 130 is sent as 100 and a -5 as 0.
  progress = std::clamp(progress, 0, 100);
  auto target = GetTarget();
  String targetID = target ? target->GetTargetID() : String();
  PostNewRecord<TCoreActionProgressMessage>(action->GetObjectID(), action->GetOriginalActionID(), targetID, statusText,
                                            progress, Information);
}

void TTargetRunner::SendActionPausingMessage(const IZBActionPtr& action) {
  // The state is updated before the record goes out, so skipping the pause is already on offer
  // when a receiver learns of it. Without an action the interval sent is 0.
  FState->SetCurrentActionCanSkipPause(true);
  FState->SendStateUpdate();
  std::uint32_t ms = action ? action->GetPauseInterval() : 0;
  PostNewRecord<TCoreActionPausingMessage>(ms);
}

void TTargetRunner::SendActionContinuingMessage(const IZBActionPtr& /*action*/) {
  PostNewRecord<TCoreActionContinuingMessage>(0);
}

void TTargetRunner::SendSetActionLogTitleMessage(const IZBActionPtr& action, const String& title) {
  if (!action) return;
  const TActionListFacts& f = ActionListFacts(GetTarget());
  // The run count and the list's instance tie the title to one run of the action. The text is sent
  // as given, without expansion.
  PostNewRecord<TCoreActionSetLogTitleMessage>(action->GetObjectID(), action->GetRunCount(), f.CurrentID, f.Instance,
                                               title);
}

void TTargetRunner::SendStartMessageGroup(const IZBActionPtr& action, const String& groupName,
                                          TMessageGroupType groupType, TStatusTag tag) {
  {
    // The name is pushed even without an action, so that each end call pops the level its start
    // call opened. The lock covers only the stack and is released before posting.
    std::lock_guard<std::mutex> g(FGroupLock);
    FGroupMsgStack.push_back(groupName);
  }
  if (!action) return;
  const TActionListFacts& f = ActionListFacts(GetTarget());
  PostNewRecord<TCoreActionStartMessageGroupMessage>(action->GetObjectID(), action->GetRunCount(), f.CurrentID,
                                                     f.Instance, groupType, groupName, tag,
                                                     action->GetHideActionFromLog());
}

void TTargetRunner::SendEndMessageGroup(const IZBActionPtr& action, TStatusTag tag) {
  String name;
  {
    std::lock_guard<std::mutex> g(FGroupLock);
    // Groups close from the inside out: after starting A and then B, the first end names B and the
    // second A. An end with no open group is still posted, with an empty name.
    if (!FGroupMsgStack.empty()) {
      name = FGroupMsgStack.back();
      FGroupMsgStack.pop_back();
    }
  }
  if (!action) return;
  const TActionListFacts& f = ActionListFacts(GetTarget());
  PostNewRecord<TCoreActionEndMessageGroupMessage>(action->GetObjectID(), name, action->GetRunCount(), f.CurrentID,
                                                   f.Instance, tag, action->GetHideActionFromLog());
}

void TTargetRunner::SendMetricInt(const IZBActionPtr& action, const String& category, const String& metric, int value,
                                  bool singleton) {
  if (!action) return;
  // The mtInt type tells the receiver to read the integer; the text and the last number are
  // fillers. Metric records carry the action and its run count, but nothing about the list.
  PostNewRecord<TCoreMetricsDataMessage>(action->GetObjectID(), action->GetRunCount(), category, metric, mtInt,
                                         singleton, String(), value, 0);
}

void TTargetRunner::SendMetricString(const IZBActionPtr& action, const String& category, const String& metric,
                                     const String& value, bool singleton) {
  if (!action) return;
  // The counterpart for texts: mtString marks the text as the value, and both numbers are 0.
  PostNewRecord<TCoreMetricsDataMessage>(action->GetObjectID(), action->GetRunCount(), category, metric, mtString,
                                         singleton, value, 0, 0);
}

void TTargetRunner::SendSetLogTitleMessage(const String& title) { PostNewRecord<TCoreBuildSetLogTitleMessage>(title); }

void TTargetRunner::SendExportLogMessage() {
  // Names the action the walk is about to go to, as set at this moment; the ID is empty when there
  // is none.
  IZBActionPtr next = GetNextAction();
  String id = next ? next->GetObjectID() : String();
  PostNewRecord<TCoreBuildExportLogMessage>(id);
}

void TTargetRunner::SendBuildPausingMessage(const IZBActionPtr& action) {
  // The record for the whole build comes before the one for the action. With a null action only
  // this first record is posted and no status changes.
  PostNewRecord<TCoreBuildPauseMessage>(0);
  SendActionBreakPointMessage(action);
}

void TTargetRunner::SendBuildContinuingMessage(const IZBActionPtr& action) {
  // Same order as when pausing: the build first, then the action, which is passed over when null.
  PostNewRecord<TCoreBuildContinueMessage>(0);
  SendActionEndBreakPointMessage(action);
}

}  // namespace taskelo
