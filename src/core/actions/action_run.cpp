// The run cycle of one action: StartAction, DoExecute (status, log-title check, property
// logging, retries with their pause and OnRetry script, output monitors, log capture, the pause
// after the action) and EndAction, with stop, terminate and skip-pause requests that arrive
// from other threads.
//
// Stop and terminate each set an atomic flag first and a manual-reset event second, and both
// stay set until the next StartAction. A wait that begins after a request therefore returns at
// once, and a request that lands during a wait wakes it: no request is lost, whatever the
// timing. The pause event is auto-reset; it is reset by the processing thread before each
// pause and only skip-pause sets it.
#include <cstdint>

#include "core/actions/action.h"
#include "core/actions/action_hooks.h"
#include "core/actions/action_script.h"
#include "core/base/scope_exit.h"
#include "core/foundation/metadata/class_info.h"
#include "core/foundation/services/core_utils.h"
#include "core/foundation/metadata/rtti.h"
#include "core/base/string_list.h"
#include "core/base/text/string_builder.h"

namespace taskelo {

namespace {

const String kReportRequest =
    u"Please report this error to Taskelo support, together with the log of this run and the steps that led to it.";

constexpr std::size_t kMaxLoggedPropertyLength = 50;

}  // namespace

IZBActionContextPtr TZBAction::GetActionContext() const {
  std::lock_guard<std::mutex> g(FContextLock);
  return FContext;
}

void TZBAction::SetContext(const IZBActionContextPtr& context) {
  IZBActionContextPtr old;
  {
    std::lock_guard<std::mutex> g(FContextLock);
    old = std::move(FContext);
    FContext = context;
  }
  // old is released outside the lock: its destructor may call back into the action.
}

String TZBAction::CurrentActionListID() const {
  const TMiscState* misc = MiscIfMade();
  return misc ? misc->CurrentActionListID : String();
}

TZBAction::TRunEvents& TZBAction::Events() const { return MadeOnFirstUse(FEvents); }

void TZBAction::StartAction(const IZBActionContextPtr& context) {
  TASKELO_ASSERT(context != nullptr, u"StartAction needs a run context");
  SetContext(context);
  // A new start forgets the requests made to the previous one.
  FStopSignalled.store(false);
  FTerminated.store(false);
  // Events never made are not set: nothing to reset.
  if (TRunEvents* events = FEvents.load(std::memory_order_acquire)) {
    events->Stop.ResetEvent();
    events->Termination.ResetEvent();
  }
  SetActionStatus(bsReady);
  SetRunCount(GetRunCount() + 1);
  for (const auto& monitor : FOutputMonitors) monitor->Reset();
}

void TZBAction::EndAction(bool /*actionResult*/) {
  {
    std::lock_guard<std::recursive_mutex> g(FMessageLock);
    FLogCapture.reset();
  }
  SetContext(nullptr);
}

void TZBAction::LogUnexpectedError(const String& firstLine, const String& message) {
  SendMessage(firstLine, Error);
  SendMessage(message, Error);
  SendMessage(kReportRequest, Error);
  String trace = GetStackTrace(false, false, false);
  if (!trace.empty()) SendMessage(trace, Error);
}

bool TZBAction::DoExecute() {
  bool result = false;
  if (FStopSignalled.load()) return false;

  IZBActionContextPtr context = GetActionContext();
  if (!context) throw Exception(u"FContext is nil in DoExecute");
  TMiscState& misc = Misc();
  misc.CurrentActionListID = context->GetCurrentActionListID();
  SetActionStatus(bsRunning);

  // The message-group stack starts empty (what ResetStatusStack does, here under the same lock).
  {
    std::lock_guard<std::recursive_mutex> g(FMessageLock);
    FStatusStack.clear();
  }

  if (!FLogToVariable.empty() && !FSuppressStatusMessages && IsVariableDefined(FLogToVariable)) {
    std::lock_guard<std::recursive_mutex> g(FMessageLock);
    FLogCapture = CreateStringBuilder();
  }

  // The log title must expand; a failure is worth a warning but does not stop the action.
  if (FExpandActionLogTitle) {
    // The run's one expansion, unless the start message made it already (then one lock).
    String error;
    bool prepared;
    {
      std::lock_guard<std::mutex> g(misc.Lock);
      prepared = misc.RunLogTitleRun == GetRunCount();
      if (prepared) error = misc.RunLogTitleError;
    }
    if (!prepared) {
      PrepareRunLogTitle();
      std::lock_guard<std::mutex> g(misc.Lock);
      error = misc.RunLogTitleError;
    }
    if (!error.empty()) SendMessage(u"Expanding log title failed : " + error, Warning);
  }

  if (FLogActionProperties) LogActionPropertiesToLog();

  try {
    // A Try keeps its count across the engine's re-runs of its block, so that the retries end;
    // it is reset when the Try is entered afresh (its run-time reset).
    if (GetActionType() != atTryAction) FRetryCount.store(0);
    result = InternalExecute();
    if (!result && GetActionType() != atTryAction && !FTerminated.load()) {
      while (!result && !FStopSignalled.load() && !FTerminated.load() && RetryDecision()) {
        std::uint32_t retry = FRetryCount.fetch_add(1) + 1;
        SendMessage(u"Retrying action (" + UIntToStr(retry) + u" of " + UIntToStr(FMaxRetryAttempts) + u")...",
                    Warning);
        // The wait between attempts ends early on a stop or terminate; neither is then retried.
        if (!Sleep(FRetryPauseInterval)) break;
        for (const auto& monitor : FOutputMonitors) monitor->Reset();
        result = InternalExecute();
      }
    }

    IZBStringBuilderPtr capture;
    {
      std::lock_guard<std::recursive_mutex> g(FMessageLock);
      capture = std::move(FLogCapture);
      FLogCapture.reset();
    }
    if (!FLogToVariable.empty() && capture && !FSuppressStatusMessages) {
      try {
        SetVariable(FLogToVariable, Variant(capture->AsString()));
      } catch (const std::exception& e) {
        SendMessage(u"Log to Variable failed : " + ExceptionMessage(e), Error);
        result = false;
      }
    }

    if (FStopSignalled.load()) result = false;

    if (result) {
      TZBActionStatus status = GetActionStatus();
      if (status != bsSkipped && status != bsCompletedSkipped) SetActionStatus(bsCompleted);
    } else {
      SetActionStatus(FIgnoreFailure ? bsErrorIgnored : bsError);
    }

    if (GetActionStatus() != bsError && FPauseInterval > 0) PauseAfterRun(result);
  } catch (const std::exception& e) {
    LogUnexpectedError(u"An Unhandled Exception occured in Action : " + GetDescription(), ExceptionMessage(e));
    SetActionStatus(bsError);
    // A failed action never reports success, whatever the result was when the error came.
    result = false;
  }
  return result;
}

bool TZBAction::InternalExecute() {
  // The termination event is not reset here: a terminate that came before this attempt still
  // counts, so the attempt sees it at once.
  bool result = false;
  {
    std::lock_guard<std::recursive_mutex> g(FMessageLock);
    FErrors.clear();
  }
  try {
    try {
      BeforeActionExecute();
      result = Execute();
    } catch (...) {
      AfterExecute(false);
      throw;
    }
    AfterExecute(result);
  } catch (const EFailAction& e) {
    SendMessage(e.Message(), Error);
    result = false;
  }
  for (const auto& monitor : FOutputMonitors) result = monitor->GetResult(result, Self());
  return result;
}

bool TZBAction::RetryDecision() {
  if (FRetryCount.load() >= FMaxRetryAttempts) return false;
  if (!ScriptHasText(u"OnRetry")) return true;
  IZBActionScriptPtr script = GetScriptByName(u"OnRetry");
  auto params = script->GetParams();
  auto set = [&](const String& name, const Variant& value) {
    if (auto p = params->GetParamByName(name)) p->SetValue(value);
  };
  set(u"Action", ActionScriptObject(Self()));
  set(u"CurrentRetry", Variant(static_cast<std::int32_t>(FRetryCount.load() + 1)));
  set(u"AllowRetry", Variant(true));
  // The parameter would otherwise keep the action alive through its own script.
  TScriptObjectParamsRelease release(params, {u"Action"});
  Variant scriptResult;
  bool ran;
  try {
    ran = ExecuteScript(u"OnRetry", scriptResult);
  } catch (const std::exception& e) {
    throw Exception(u"Could not execute OnRetry script : " + ExceptionMessage(e));
  }
  if (!ran) throw Exception(u"OnRetry script failed to compile.");
  auto allow = params->GetParamByName(u"AllowRetry");
  return allow ? allow->GetValue().AsBoolean() : true;
}

void TZBAction::LogActionPropertiesToLog() {
  StartMessageGroup(u"Action Properties", gtActionProperties, Information);
  try {
    TStringList hidden;
    GetHiddenProperties(hidden);
    for (const TMetaProperty* prop : GetMetaClass().Properties()) {
      if (!prop->IsPublished() || !prop->IsReadable() || !prop->IsWritable()) continue;
      if (hidden.IndexOf(prop->Name()) >= 0) continue;
      if (!prop->IsStored(*this)) continue;
      String value = prop->GetAsText(*this);
      if (value.size() > kMaxLoggedPropertyLength) value = value.substr(0, kMaxLoggedPropertyLength) + u"...";
      for (char16_t& c : value)
        if (c == u'\r' || c == u'\n') c = u' ';
      SendMessage(prop->Name() + u" = " + value, Information);
    }
  } catch (const std::exception& e) {
    SendMessage(u"Error logging action properties: " + ExceptionMessage(e), Error);
  }
  EndMessageGroup(Information);
}

void TZBAction::PauseAfterRun(bool& result) {
  TRunEvents& runEvents = Events();
  runEvents.Pause.ResetEvent();
  FPausingAfterRun.store(true);
  IZBActionPtr self = Self();
  IZBActionContextPtr context = GetActionContext();
  {
    const auto resume = Finally([&] {
      FPausingAfterRun.store(false);
      if (context) context->SendActionContinuingMessage(self);
    });
    if (context) context->SendActionPausingMessage(self);
    // Skip, stop and terminate all end the pause; the latter two stay set, so one that came
    // just before the wait is seen too.
    TEvent* events[] = {&runEvents.Pause, &runEvents.Stop, &runEvents.Termination};
    (void)WaitForAnyEvent(events, FPauseInterval);
  }
  if (FTerminated.load()) {
    SendMessage(u"Action Terminated.", Error);
    SetActionStatus(bsError);
    result = false;
  }
}

bool TZBAction::Sleep(std::uint32_t milliseconds) {
  TRunEvents& runEvents = Events();
  TEvent* events[] = {&runEvents.Stop, &runEvents.Termination};
  return WaitForAnyEvent(events, milliseconds) < 0;
}

TZBAction::TStopWakeGuard TZBAction::WakeOnStop(std::function<void()> wake) const {
  TRunEvents& runEvents = Events();
  std::lock_guard<std::mutex> g(runEvents.WakeLock);
  runEvents.Wake = std::move(wake);
  return TStopWakeGuard(*this);
}

TZBAction::TStopWakeGuard::~TStopWakeGuard() {
  TRunEvents& runEvents = FAction.Events();
  std::function<void()> wake;
  std::lock_guard<std::mutex> g(runEvents.WakeLock);
  wake.swap(runEvents.Wake);
}

void TZBAction::WakeStopWaiter() const {
  TRunEvents& runEvents = Events();
  std::lock_guard<std::mutex> g(runEvents.WakeLock);
  if (runEvents.Wake) runEvents.Wake();
}

void TZBAction::TerminateAction() {
  // A host may ask again while the action winds up (a script inside a long native call ends only
  // when the call returns): the action says it is terminating once.
  const bool already = FTerminated.exchange(true);
  Events().Termination.SetEvent();
  WakeStopWaiter();
  if (!already) SendMessage(u"Terminating...", Error);
}

void TZBAction::StopSignalled() {
  FStopSignalled.store(true);
  Events().Stop.SetEvent();
  WakeStopWaiter();
  SendMessage(u"Stop signalled.", Error);
}

void TZBAction::SkipPause() {
  if (FPausingAfterRun.load()) Events().Pause.SetEvent();
}

}  // namespace taskelo
