/*
 * Gives tests actions with predictable outcomes and a context that records what they send. Each
 * Execute calls Count first, which bumps the counter and runs the test's hook, and then returns
 * true, returns false, throws or waits. Messages and other notifications go into two lists behind
 * one mutex, and readers get copies, so a test can look while actions still run.
 * RegisterTestActions has to run before the serialization registry knows these classes.
 */
#include "support/actions/test_actions.h"

#include "core/actions/action_service.h"
#include "core/foundation/metadata/class_info.h"
#include "core/serialization/serialization_registry.h"

namespace taskelo::test_support {

void TTestActionBase::Count() {
  // Counted before the hook runs, so the hook sees Executions() with the current attempt included.
  FExecutions.fetch_add(1);
  if (OnExecute) OnExecute(*this);
}

void TTestActionBase::StartAction(const IZBActionContextPtr& context) {
  if (OnStart) OnStart(*this);
  TZBAction::StartAction(context);
}

bool TTestActionBase::WaitForTerminate(std::uint32_t limit) {
  // Sleep answers true when the full time passed and false when it was cut short, hence the
  // negation.
  return !Sleep(limit);
}

bool TTestSucceedAction::Execute() {
  Count();
  return true;
}

bool TTestFailAction::Execute() {
  Count();
  SendMessage(u"Test action failed", Error);
  return false;
}

bool TTestRaiseAction::Execute() {
  Count();
  // The two throws let a test tell a deliberate action failure from an exception the action did
  // not plan.
  if (RaiseUnexpected) throw Exception(u"Unexpected failure");
  throw EFailAction(u"Test action raised");
}

bool TTestWaitForTerminateAction::Execute() {
  Count();
  SetCanTerminate(true);
  // Set only after termination is allowed, so a test that sees Waiting as true can terminate at
  // once.
  Waiting.store(true);
  bool interrupted = WaitForTerminate(WaitLimit);
  Waiting.store(false);
  SetCanTerminate(false);
  // Thrown only after both flags are reset, so the action can be run again. If the limit passes
  // undisturbed, it succeeds.
  if (interrupted) throw EFailAction(u"Terminated");
  return true;
}

bool TTestScriptedAction::Execute() {
  // Read before Count raises it, so the first attempt is number 0 and picks the first letter.
  int attempt = Executions();
  Count();
  // With Script "FFS", attempts 0, 1 and 2 give F, F and S, and attempt 5 is capped at index 2, S
  // again. An empty script is handled first because size() - 1 would wrap around. Script is read
  // after Count, so an OnExecute hook can still change this attempt's letter.
  char16_t step = Script.empty() ? u'S' : Script[std::min<std::size_t>(static_cast<std::size_t>(attempt), Script.size() - 1)];
  switch (step) {
    case u'F':
      SendMessage(u"Test action failed", Error);
      return false;
    case u'R': throw EFailAction(u"Test action raised");
    case u'X': throw Exception(u"Unexpected failure");
    // Keeps the same flag order as TTestWaitForTerminateAction, for the same reasons.
    case u'W': {
      SetCanTerminate(true);
      Waiting.store(true);
      bool interrupted = WaitForTerminate(WaitLimit);
      Waiting.store(false);
      SetCanTerminate(false);
      if (interrupted) throw EFailAction(u"Terminated");
      return true;
    }
    // Takes 'S' and also any letter not listed above, so a mistyped script letter counts as
    // success.
    default: return true;
  }
}

// Has no serialized name and is left out of RegisterTestActions, as it only serves as a base.
TASKELO_DEFINE_META(TTestActionBase, TZBAction) { (void)meta; }
TASKELO_DEFINE_META(TTestSucceedAction, TTestActionBase) {
  meta.ClassAttr<SerializeAs>(u"test.succeed");
  meta.ClassAttr<ActionNameAttribute>(u"Test Succeed", u"test pass");
  meta.Property(u"Text", &TTestSucceedAction::FText);
}
TASKELO_DEFINE_META(TTestFailAction, TTestActionBase) {
  meta.ClassAttr<SerializeAs>(u"test.fail");
  meta.ClassAttr<ActionNameAttribute>(u"Test Fail");
}
TASKELO_DEFINE_META(TTestRaiseAction, TTestActionBase) {
  meta.ClassAttr<SerializeAs>(u"test.raise");
  meta.ClassAttr<ActionNameAttribute>(u"Test Raise");
}
TASKELO_DEFINE_META(TTestWaitForTerminateAction, TTestActionBase) {
  meta.ClassAttr<SerializeAs>(u"test.waitforterminate");
  meta.ClassAttr<ActionNameAttribute>(u"Test Wait For Terminate");
}
TASKELO_DEFINE_META(TTestScriptedAction, TTestActionBase) {
  meta.ClassAttr<SerializeAs>(u"test.scripted");
  meta.ClassAttr<ActionNameAttribute>(u"Test Scripted");
  // Only Script is published; WaitLimit has to be set on the object directly.
  meta.Property(u"Script", &TTestScriptedAction::Script);
}

void RegisterTestActions() {
  RegisterActionClasses();
  TSerializationRegistry::RegisterClasses<TTestSucceedAction, TTestFailAction, TTestRaiseAction,
                                          TTestWaitForTerminateAction, TTestScriptedAction>();
}

// --- Context ---

void TTestActionContext::AddEvent(const String& e) {
  std::lock_guard<std::mutex> g(FLock);
  FEvents.push_back(e);
}

std::vector<TTestMessage> TTestActionContext::Messages() const {
  // The copy is made under the lock, so the caller can walk it while other threads keep sending.
  std::lock_guard<std::mutex> g(FLock);
  return FMessages;
}

std::vector<String> TTestActionContext::Lines() const {
  std::vector<String> out;
  // Goes through Messages() instead of locking here: FLock is not recursive, so holding it across
  // that call would deadlock. A text "hi" sent with Error becomes "Error: hi".
  for (const auto& m : Messages()) out.push_back(TypeInfoOf<TStatusTag>().GetEnumName(m.Tag) + u": " + m.Text);
  return out;
}

std::vector<String> TTestActionContext::Events() const {
  std::lock_guard<std::mutex> g(FLock);
  return FEvents;
}

void TTestActionContext::Clear() {
  std::lock_guard<std::mutex> g(FLock);
  FMessages.clear();
  FEvents.clear();
}

void TTestActionContext::SendProgress(const IZBActionPtr&, const String& statusText, int progress) {
  AddEvent(u"progress " + IntToStr(progress) + u" " + statusText);
}

void TTestActionContext::SendMessage(const IZBActionPtr&, const String& text, TStatusTag tag) {
  std::lock_guard<std::mutex> g(FLock);
  // Messages are kept apart from events, so the order between a message and an event is not
  // recorded.
  FMessages.push_back({text, tag});
}

void TTestActionContext::SendMetricInt(const IZBActionPtr&, const String& category, const String& metric, int value,
                                       bool) {
  // Category "Tests", metric "Passed" and value 5 give "metric Tests.Passed=5", the same text the
  // string variant gives for "5". The flag is not recorded.
  AddEvent(u"metric " + category + u"." + metric + u"=" + IntToStr(value));
}

void TTestActionContext::SendMetricString(const IZBActionPtr&, const String& category, const String& metric,
                                          const String& value, bool) {
  AddEvent(u"metric " + category + u"." + metric + u"=" + value);
}

void TTestActionContext::SendActionPausingMessage(const IZBActionPtr& action) {
  AddEvent(u"pausing");
  // Runs after AddEvent has released the lock, so the hook can call Events() and will find
  // "pausing" there.
  if (OnPausing) OnPausing(action);
}

void TTestActionContext::SendActionContinuingMessage(const IZBActionPtr&) { AddEvent(u"continuing"); }
void TTestActionContext::SendSetLogTitleMessage(const String& title) { AddEvent(u"log title " + title); }
void TTestActionContext::SendSetActionLogTitleMessage(const IZBActionPtr&, const String& title) {
  AddEvent(u"action log title " + title);
}

void TTestActionContext::SendStartMessageGroup(const IZBActionPtr&, const String& groupName, TMessageGroupType,
                                               TStatusTag tag) {
  // The group type is dropped; only the name and the tag's name are recorded.
  AddEvent(u"group " + groupName + u" " + TypeInfoOf<TStatusTag>().GetEnumName(tag));
}

void TTestActionContext::SendEndMessageGroup(const IZBActionPtr&, TStatusTag tag) {
  AddEvent(u"end group " + TypeInfoOf<TStatusTag>().GetEnumName(tag));
}

bool TTestActionContext::ExecuteScript(const IZBActionPtr& action, const String& scriptName, Variant& scriptResult) {
  AddEvent(u"script " + scriptName);
  // The call is recorded whether or not a hook is set. Without one, scriptResult stays as the
  // caller passed it.
  return ExecuteScriptHook ? ExecuteScriptHook(action, scriptName, scriptResult) : true;
}

}  // namespace taskelo::test_support
