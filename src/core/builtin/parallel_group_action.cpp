#include "core/builtin/parallel_group_action.h"

#include <chrono>

#include "core/actions/root_action.h"
#include "core/base/scope_exit.h"
#include "core/engine/stepper.h"
#include "core/engine/stepping_interfaces.h"
#include "core/engine/target_runner.h"
#include "core/engine/target_state.h"
#include "core/foundation/metadata/class_info.h"
#include "core/project/project_interfaces.h"
#include "core/project/target.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

TASKELO_DEFINE_META(TZBParallelGroupAction, TGroupAction) {
  meta.ClassAttr<SerializeAs>(u"action.group.parallel");
  meta.ClassAttr<ActionNameAttribute>(u"ASync Action Group", u"Parallel Thread Multiple");
  meta.Property(u"DisableAsync", &TZBParallelGroupAction::FDisableAsync).Default(false);
  meta.Property(u"ThreadStartDelay", &TZBParallelGroupAction::GetThreadStartDelay,
                &TZBParallelGroupAction::SetThreadStartDelay)
      .Stored(false);
  meta.Property(u"ThreadStartDelayMs", &TZBParallelGroupAction::FThreadStartDelayMs).Default(0u);
  meta.Property(u"LimitThreads", &TZBParallelGroupAction::FLimitThreads).Default(false);
  meta.Property(u"MaxThreads", &TZBParallelGroupAction::GetMaxThreads, &TZBParallelGroupAction::SetMaxThreads)
      .Default(0);
}

TZBParallelGroupAction::TZBParallelGroupAction() {
  FLocalVariables->SetName(u"Async Group");
  SetCanTerminate(true);
}

TZBParallelGroupAction::~TZBParallelGroupAction() {
  // Execute joins every thread it started before it returns; nothing is left running here.
}

String TZBParallelGroupAction::GetFormattedDescription() const {
  String suffix;
  if (FDisableAsync) {
    suffix = u"[Async Disabled]";
  } else {
    String parts;
    if (FLimitThreads) parts = u"Thread Limit: " + IntToStr(FMaxThreads);
    if (FThreadStartDelayMs != 0)
      parts += (parts.empty() ? u"" : u", ") + String(u"Delay Start: ") + UIntToStr(FThreadStartDelayMs) + u"ms";
    if (!parts.empty()) suffix = u"[" + parts + u"]";
  }
  return GetActionName() + u" " + suffix;
}

void TZBParallelGroupAction::ResetBuildStatus() {
  TGroupAction::ResetBuildStatus();
  FAsyncStarted.store(false);
}

void TZBParallelGroupAction::StopSignalled() {
  TGroupAction::StopSignalled();
  std::lock_guard<std::mutex> g(FLock);
  FStopRequested.store(true);
  FChanged.notify_all();
}

std::vector<IStepperTargetPtr> TZBParallelGroupAction::RunningBranchTargets() {
  std::vector<IStepperTargetPtr> targets;
  std::lock_guard<std::mutex> g(FLock);
  for (const auto& item : FItems) {
    if (!item->Started || item->Finished) continue;
    // The top of the branch's stack: a list the branch calls (at any depth, an included project's
    // too) runs there while the branch's own runner waits in the calling action.
    IStepperTargetPtr top = item->Stepper ? item->Stepper->PeekTarget() : nullptr;
    targets.push_back(top ? top : item->Runner);
  }
  return targets;
}

void TZBParallelGroupAction::TerminateAction() {
  TGroupAction::TerminateAction();
  {
    std::lock_guard<std::mutex> g(FLock);
    FStopRequested.store(true);
    FChanged.notify_all();
  }
  // Outside the lock: ending a program takes a moment, and the branches take the lock as they end.
  for (const IStepperTargetPtr& target : RunningBranchTargets()) target->InteruptWithTerminateAction();
}

String TZBParallelGroupAction::GetErrors() const {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!FMergedErrors.empty()) return FMergedErrors;
  }
  return TGroupAction::GetErrors();
}

String TZBParallelGroupAction::GetErrorActionDescription() {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!FMergedDescriptions.empty()) return FMergedDescriptions;
  }
  return TGroupAction::GetErrorActionDescription();
}

void TZBParallelGroupAction::AddError(const String& description, const String& errors) {
  // Appended in place: a copy of the whole text for each branch made a stop of many branches cost
  // their square.
  if (!FMergedErrors.empty()) FMergedErrors += u"\r\n\r\n";
  FMergedErrors += errors;
  if (!FMergedDescriptions.empty()) FMergedDescriptions += u"\r\n\n\n";
  FMergedDescriptions += description;
}

void TZBParallelGroupAction::GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) {
  TGroupAction::GetNextActionSource(state, next);
  if (FRunAsync) next = naDelegateToParent;
}

bool TZBParallelGroupAction::ChecksPass() {
  bool ok = true;
  for (int i = 0; i < GetChildActionCount(); ++i) {
    IZBActionPtr c = GetChildAction(i);
    switch (c->GetActionType()) {
      case atTryAction:
      case atCatchAction:
      case atFinallyAction:
      case atEndAction:
      case atElseAction:
      case atExitActionListAction:
        SendMessage(u"Action : " + c->GetDescription() + u" - cannot be an immediate child of an async group!", Error);
        ok = false;
        break;
      default: break;
    }
  }
  if (!ok) return false;
  std::function<IZBActionPtr(const IZBActionPtr&)> banned = [&](const IZBActionPtr& a) -> IZBActionPtr {
    for (int i = 0; i < a->GetChildActionCount(); ++i) {
      IZBActionPtr c = a->GetChildAction(i);
      if (!c->CanRunUnderAsync()) return c;
      if (IZBActionPtr deeper = banned(c)) return deeper;
    }
    return nullptr;
  };
  if (IZBActionPtr bad = banned(Self())) {
    SendMessage(u"Action : " + bad->GetDescription() + u" - cannot run under async groups!", Error);
    SendMessage(u"Unsupported actions found under ASync action group.", Error);
    return false;
  }
  return true;
}

bool TZBParallelGroupAction::Execute() {
  bool result = true;
  FStopped.store(false);
  FStopRequested.store(IsStopSignalled());
  {
    std::lock_guard<std::mutex> g(FLock);
    FMergedErrors.clear();
    FMergedDescriptions.clear();
  }
  const bool disable = FDisableAsync;
  const bool limit = FLimitThreads;
  const int maxThreads = FMaxThreads;
  const std::uint32_t delay = FThreadStartDelayMs;
  FRunAsync = false;

  if (!ChecksPass()) return false;
  IZBActionContextPtr context = GetActionContext();
  IStepperPtr stepper = context ? context->GetStepper() : nullptr;
  const bool steppingInto = stepper && stepper->GetStepMode() == TSteppingMode::SteppingInto;
  if (steppingInto || disable) {
    SendMessage(u"Async disabled - running child actions sequentially", Information);
    return true;
  }
  FRunAsync = true;
  SendMessage(u"Running child actions asynchronously", Information);
  if (limit) SendMessage(u"Thread Limit: " + IntToStr(maxThreads), Information);
  if (delay != 0) SendMessage(u"Delay Start: " + UIntToStr(delay) + u"ms", Information);
  FAsyncStarted.store(true);

  // Every child keeps its place: the list is rebuilt in this order afterwards.
  std::vector<IZBActionPtr> order;
  for (int i = 0; i < GetChildActionCount(); ++i) order.push_back(GetChildAction(i));

  // Whatever happens below, every child ends up under the group again, in its old place.
  const auto restore = ScopeExit([this, &order]() noexcept {
    try {
      for (const IZBActionPtr& child : order) {
        if (child->GetParent().get() != static_cast<IZBAction*>(this)) child->SetParent(Self());
        RemoveChildAction(child);
        AddChildAction(child);
      }
      for (const IZBActionPtr& child : order)
        if (auto o = Supports<IOwnsVariableNamespace>(child)) o->UpdateNamespaceParent();
    } catch (...) {
    }
  });

  const String listID = context ? context->GetCurrentActionListID() : String();
  std::shared_ptr<ITarget> running = context ? context->GetCurrentActionList() : nullptr;
  IVariableNameSpacePtr ns = GetVariableNameSpace();
  {
    std::lock_guard<std::mutex> g(FLock);
    FItems.clear();
    FRunning = 0;
    for (const IZBActionPtr& child : order) {
      if (!child->GetEnabled() || child->GetActionType() == atCommentAction) continue;
      auto item = std::make_unique<TThreadItem>();
      item->Child = child;
      auto target = std::make_shared<TTarget>();
      if (!listID.empty()) target->SetTargetID(listID);
      if (running) target->SetRunInstance(running->GetRunInstance());
      // A branch is named after its group and run by it: its log and console lines go under it.
      target->SetListName(GetDescription());
      target->SetParentInstanceID(GetInstanceID());
      auto root = std::make_shared<TRootAction>();
      root->SetObjectID(GetObjectID());
      root->SetRunCount(GetRunCount());
      target->AddChildObject(root);
      child->SetParent(root);
      root->SetVariableNameSpace(ns);
      auto chain = context ? context->GetDependencyChain() : nullptr;
      auto branchStepper = stepper ? std::make_shared<TStepper>(stepper->GetCancellationToken()) : nullptr;
      auto runner = chain ? std::make_shared<TTargetRunner>(context->GetApplicationInstance(), branchStepper,
                                                            context->GetRunningList(), chain, ns)
                          : std::make_shared<TTargetRunner>(ns);
      runner->SetApplication(context ? context->GetApplicationInstance() : nullptr);
      if (context) runner->SetProject(context->GetProject());
      runner->SetDebugger(branchStepper);
      runner->SetIsAsync(true);
      runner->SetCallDepth(context ? context->GetCallDepth() : 0);
      runner->SetTarget(target);
      item->Target = target;
      item->Runner = runner;
      item->Stepper = branchStepper;
      FItems.push_back(std::move(item));
    }
  }

  const int total = static_cast<int>(FItems.size());
  const int atOnce = limit ? std::max(maxThreads, 1) : total;
  auto start = [&](TThreadItem& item) {
    item.Started = true;
    ++FRunning;
    item.Thread = std::thread([this, &item] {
      try {
        // On the branch's own stack, as a run's list is on the run's: a list it calls that
        // ends stopped or terminated hands that to the branch as it returns.
        if (item.Stepper)
          item.Stepper->ProcessCommands(item.Runner, TSteppingMode::None, nullptr);
        else
          item.Runner->ProcessCommands(nullptr, TSteppingMode::None, nullptr);
      } catch (...) {
        // The runner reports its own failures; an escaped error only ends this child.
      }
      std::lock_guard<std::mutex> g(FLock);
      item.Finished = true;
      --FRunning;
      FChanged.notify_all();
    });
  };

  int next = 0;
  {
    std::unique_lock<std::mutex> g(FLock);
    while (!FStopRequested.load() && (next < total || FRunning > 0)) {
      if (next < total && FRunning < atOnce) {
        start(*FItems[next++]);
        if (delay != 0 && next < total) {
          // The start delay is waited on the same event, so a stop cuts it short.
          FChanged.wait_for(g, std::chrono::milliseconds(delay), [&] { return FStopRequested.load(); });
        }
        continue;
      }
      // Every change this waits for (a child's end, a stop) is told under the lock.
      FChanged.wait(g, [&] {
        return FStopRequested.load() || (next < total ? FRunning < atOnce : FRunning == 0);
      });
    }
    if (FStopRequested.load()) {
      // Asked again every 100 ms while any runs: a child that was just starting its next action
      // when the first request came would otherwise miss it. Each child's end is told at once.
      while (FRunning > 0) {
        for (const auto& item : FItems)
          if (item->Started && !item->Finished) item->Runner->InteruptWithStop();
        FChanged.wait_for(g, std::chrono::milliseconds(100), [&] { return FRunning == 0; });
      }
    }
  }

  // Every started thread has ended: join them, take the children back and merge the outcome.
  for (const auto& item : FItems)
    if (item->Thread.joinable()) item->Thread.join();
  std::lock_guard<std::mutex> g(FLock);
  for (const auto& item : FItems) {
    if (!item->Started) {
      result = false;  // stopped before it could run
      continue;
    }
    auto state = item->Runner->GetStepState();
    const bool ok = item->Runner->GetRunResult() && state->GetRunResult();
    result = result && ok;
    if (!ok) AddError(item->Runner->GetErrorActionDescription(), item->Runner->GetErrors());
    if (state->GetBuildStopped()) {
      FStopped.store(true);
      result = result && state->GetBuildStoppedResult();
    }
  }
  FItems.clear();
  return result && !IsTerminated() && !FStopRequested.load();
}

}  // namespace taskelo
