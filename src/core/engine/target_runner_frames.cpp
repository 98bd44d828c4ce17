// The target runner's side of the try/catch/finally frames: pushing and starting blocks before
// an action runs, and the jumps after a failure, a stop, the leaving of the list or of a loop.
#include "core/engine/target_runner.h"
#include "core/engine/target_root.h"
#include "core/project/project_interfaces.h"

namespace taskelo {

namespace {

// Whether action lies in the subtree below container.
bool IsInside(const IZBActionPtr& container, const IZBActionPtr& action) {
  // A null on either side counts as not inside. The walk starts at the parent, so a container is
  // not inside itself: asking with the same action twice gives false unless a parent chain leads
  // back to it.
  if (!container || !action) return false;
  for (IZBActionPtr p = action->GetParent(); p; p = p->GetParent())
    if (p == container) return true;
  return false;
}

}  // namespace

// The frame is looked up before anything is pushed, so a Catch, Finally or End meets the frame of
// the innermost open Try.
void TTargetRunner::UpdateExceptionStack(const IZBActionPtr& action) {
  IZBExceptionFramePtr top = FExceptionBlockStack->Peek();
  switch (action->GetActionType()) {
    case atTryAction:
      // A retried Try keeps its frame.
      if (action->GetRetryCount() == 0) {
        // HandleAction_RaiseException raises the retry count before it returns the Try, so a
        // second pass arrives here with 1 or more and must not push a second frame for the same
        // block.
        FExceptionBlockStack->PushTry(action);
        FExceptionOccurred.store(false);
      }
      break;
    case atCatchAction:
      if (top) {
        top->StartBlock(action);
        // The Catch starts as a successful run. With the failure still flagged, the End after it
        // would take the failure branch of StepAction_End and jump outward again.
        FRunResult.store(true);
        FExceptionOccurred.store(false);
      } else {
        // A Catch with no open Try has no frame to start its block in, so the run is marked as
        // fatally failed. Finally and End do the same.
        FFatalActionError.store(true);
      }
      break;
    case atFinallyAction:
      if (top) {
        // The stop is lifted while the Finally block runs. The frame remembers it, and
        // StepAction_End puts it back from GetStopOccurred when the frame is popped.
        FState->SetBuildStopped(false);
        FState->SetBuildStoppedResult(true);
        top->StartBlock(action);
      } else {
        FFatalActionError.store(true);
      }
      break;
    case atEndAction:
      if (FExceptionBlockStack->Depth() == 0) {
        FFatalActionError.store(true);
      } else if (auto end = Supports<IZBEndAction>(action)) {
        // The End can only add an exception or a stop and only lower the result: a true run result
        // with an End that says false becomes false, and an End that says true cannot repair a
        // false one. StepAction_End then branches on these flags.
        FExceptionOccurred.store(FExceptionOccurred.load() || end->GetException());
        FState->SetBuildStopped(FState->GetBuildStopped() || end->GetStopBuild());
        FRunResult.store(FRunResult.load() && end->GetRunResult());
      }
      break;
    default: break;
  }
}

// An action that jumps from its End has finished that block, so its own frame goes first and the
// enclosing frame is asked instead. For other actions, or null, the top frame stays and handles
// the jump.
void TTargetRunner::PopFrameOfEnd(const IZBActionPtr& action) {
  if (action && action->GetActionType() == atEndAction) FExceptionBlockStack->Pop();
}

// Finds where the walk goes on after a failure: back to the Try for a retry, to the action a frame
// names, or null when no frame takes it. The error texts are read before the children are reset.
IZBActionPtr TTargetRunner::HandleAction_RaiseException(const IZBActionPtr& action) {
  FExceptionOccurred.store(true);
  IZBActionPtr current = CurrentAction();
  String desc = current ? current->GetErrorActionDescription() : String();
  String errors = current ? current->GetErrors() : String();
  IZBActionPtr next;
  if (FExceptionBlockStack->Depth() > 0) {
    PopFrameOfEnd(action);
    if (IZBExceptionFramePtr top = FExceptionBlockStack->Peek()) {
      IZBActionPtr tryAction = top->GetTryAction();
      tryAction->ResetChildrenAtRuntime(false);
      // With two attempts allowed the count goes 0 to 1 and 1 to 2, then 2 < 2 fails and the
      // frames are asked, so the block runs at most three times. Only this innermost Try is
      // retried, not the ones reached by the loop below.
      if (static_cast<std::uint32_t>(tryAction->GetRetryCount()) < tryAction->GetMaxRetryAttempts()) {
        tryAction->SetRetryCount(tryAction->GetRetryCount() + 1);
        return tryAction;
      }
      // Frames are asked from the inside out. One that names no action is finished and popped; the
      // one that names the next action stays, since its remaining blocks still need it.
      while (!next) {
        top = FExceptionBlockStack->Peek();
        if (!top) break;
        next = top->HandleException(desc, errors);
        FExceptionOccurred.store(top->ExceptionOccurred());
        if (!next) FExceptionBlockStack->Pop();
      }
    }
  }
  if (!next)
    if (IZBActionPtr root = RootAction()) root->ResetChildrenAtRuntime(false);
  return next;
}

// Works like the unwinding after a failure, but without retries, and the whole list is reset even
// when a frame takes the stop.
IZBActionPtr TTargetRunner::HandleAction_StopBuild(const IZBActionPtr& action, bool runResult) {
  if (IZBActionPtr root = RootAction()) root->ResetChildrenAtRuntime(false);
  IZBActionPtr next;
  if (FExceptionBlockStack->Depth() > 0) {
    PopFrameOfEnd(action);
    while (!next) {
      IZBExceptionFramePtr top = FExceptionBlockStack->Peek();
      if (!top) break;
      next = top->HandleStopBuild(runResult);
      // The flag follows the frame just asked, which knows whether the stop still holds while the
      // block it named is running.
      FState->SetBuildStopped(top->GetStopOccurred());
      if (!next) FExceptionBlockStack->Pop();
    }
  }
  return next;
}

IZBActionPtr TTargetRunner::HandleAction_ExitActionList(const IZBActionPtr& action) {
  if (IZBActionPtr root = RootAction()) root->ResetChildrenAtRuntime(false);
  IZBActionPtr next;
  if (FExceptionBlockStack->Depth() > 0) {
    PopFrameOfEnd(action);
    while (!next) {
      IZBExceptionFramePtr top = FExceptionBlockStack->Peek();
      if (!top) break;
      next = top->HandleAction_ExitActionList();
      if (!next) FExceptionBlockStack->Pop();
    }
  }
  return next;
}

// The order matters: UnwindTryBlock tests frames against FLoopAction, so that is set first, and
// FLoopNextAction is kept for the Ends passed on the way out. The loop's children are reset only
// when the next action is known.
IZBActionPtr TTargetRunner::HandleExitLoop() {
  IZBActionPtr current = CurrentAction();
  auto exitLoop = Supports<IZBExitLoopAction>(current);
  if (!exitLoop) throw Exception(u"HandleExitLoopFromTryBlock called on non Exit Loop Action");
  FLoopAction = exitLoop->GetLoopAction();
  TASKELO_ASSERT(FLoopAction != nullptr, u"Assertion failure");
  FLoopNextAction = current->GetNextAction(SelfContext(), current);
  IZBActionPtr next = UnwindTryBlock(FLoopNextAction);
  FLoopAction->ResetChildrenAtRuntime(true);
  return next;
}

IZBActionPtr TTargetRunner::UnwindTryBlock(IZBActionPtr target) {
  IZBExceptionFramePtr top = FExceptionBlockStack->Peek();
  // Only a Try inside the loop is left by the exit. A Try around the loop keeps its frame, because
  // the walk is still within it.
  if (target && top && IsInside(FLoopAction, top->GetTryAction())) {
    IZBActionPtr next;
    if (IsInside(top->GetTryAction(), target)) {
      next = top->GetCatchAction() ? top->GetCatchAction()
                                   : (top->GetFinallyAction() ? top->GetFinallyAction() : top->GetEndAction());
    } else if (top->GetCatchAction() && IsInside(top->GetCatchAction(), target)) {
      next = top->GetFinallyAction() ? top->GetFinallyAction() : top->GetEndAction();
    } else if (top->GetFinallyAction() && IsInside(top->GetFinallyAction(), target)) {
      next = top->GetEndAction();
    }
    if (!next) next = target;
    FExceptionOccurred.store(top->ExceptionOccurred());
    FExceptionBlockStack->Pop();
    return next;  // FExitingLoop stays set: the next End passed goes on unwinding
  }
  // No frame of the loop is left, so the exit is over. If the flag stayed set, the next ordinary
  // End would jump again instead of popping its frame.
  FLoopNextAction.reset();
  FExitingLoop = false;
  return target;
}

// Decides what follows an End: the ordinary walk, a further step of leaving the loop or the list,
// a stop or a failure. The depth is read first because the handlers pop frames.
void TTargetRunner::StepAction_End(const IZBActionPtr& action, bool& handled, bool& result) {
  const int depth = FExceptionBlockStack->Depth();
  if (result && !FState->GetBuildStopped() && !FExceptionOccurred.load()) {
    if (!FExitActionList && !FExitingLoop) {
      // The finished frame hands back what it still holds, so a failure or stop it has not settled
      // reaches the enclosing frame. Here handled is left alone and the ordinary walk goes on.
      if (IZBExceptionFramePtr frame = FExceptionBlockStack->Pop()) {
        FExceptionOccurred.store(frame->ExceptionOccurred());
        FState->SetBuildStopped(frame->GetStopOccurred());
      }
    } else if (!FExitActionList) {
      SetNextAction(UnwindTryBlock(FLoopNextAction));
      handled = true;
    } else {
      if (depth > 0) {
        SetNextAction(HandleAction_ExitActionList(action));
        result = GetNextAction() ? true : FRunResult.load();
      } else {
        result = FRunResult.load();
      }
      handled = true;
    }
  } else if (FState->GetBuildStopped()) {
    if (depth > 0) {
      SetNextAction(HandleAction_StopBuild(action, FRunResult.load()));
      // HandleAction_StopBuild has just set the stop flag from a frame; the End's own values are
      // written after it and therefore win.
      if (auto end = Supports<IZBEndAction>(action)) {
        FState->SetBuildStopped(end->GetStopBuild());
        FState->SetBuildStoppedResult(end->GetRunResult());
      }
      action->SetActionStatus(bsCompleted);
      // The depth is asked again because frames may have been popped: while one is left the walk
      // goes on with true, otherwise the result of the stop counts.
      result = FExceptionBlockStack->Depth() > 0 ? true : FState->GetBuildStoppedResult();
    } else {
      result = FRunResult.load();
    }
    handled = true;
  } else if (FExceptionOccurred.load()) {
    FRunResult.store(false);
    if (depth > 0) {
      SetNextAction(HandleAction_RaiseException(action));
      result = GetNextAction() != nullptr;
    } else {
      result = false;
    }
    handled = true;
  }
}

void TTargetRunner::StepAction_StopBuild(const IZBActionPtr& action, bool& handled, bool& result) {
  if (action->GetActionStatus() == bsSkipped) return;
  FRunResult.store(result);
  SetNextAction(HandleAction_StopBuild(action, result));
  // A frame that takes the stop turns the result to true, so that its block is not entered as a
  // failure; FRunResult keeps the original one.
  if (GetNextAction()) result = true;
  handled = true;
}

void TTargetRunner::StepAction_ExitTarget(const IZBActionPtr& action, bool& handled) {
  if (action->GetActionStatus() == bsSkipped) return;  // the ordinary walk goes on after it
  SetNextAction(HandleAction_ExitActionList(action));
  handled = true;
}

void TTargetRunner::StepAction_RunTarget(const IZBActionPtr& action, bool stoppedBefore, bool& handled,
                                         bool& result) {
  // Only a change of the flag during the action counts, so a stop that was already set before it
  // started is not handled a second time.
  if (FState->GetBuildStopped() == stoppedBefore) return;
  SetNextAction(HandleAction_StopBuild(action, FState->GetBuildStoppedResult()));
  if (GetNextAction()) result = true;
  handled = true;
}

void TTargetRunner::StepAction_IncludeProject(const IZBActionPtr& action, bool stoppedBefore, bool& handled,
                                              bool& result) {
  if (FState->GetBuildStopped() == stoppedBefore) return;
  // An ignored failure swallows the stop: the flag and its result are put back and the ordinary
  // walk goes on.
  if (FState->GetBuildStopped() && action->GetIgnoreFailure()) {
    FState->SetBuildStopped(false);
    FState->SetBuildStoppedResult(true);
    handled = false;
  } else {
    SetNextAction(HandleAction_StopBuild(action, FState->GetBuildStoppedResult()));
    handled = true;
  }
  result = true;
}

void TTargetRunner::StepAction_ExitLoop(const IZBActionPtr& action, bool& handled, bool& result) {
  if (!result || FExceptionOccurred.load() || FState->GetBuildStopped()) return;
  // An Exit Loop that failed (there is no loop around it) and ignores its failure leaves no loop:
  // the walk goes on after it as after any ignored failure.
  if (action->GetActionStatus() == bsErrorIgnored) return;
  // Set before the call, since UnwindTryBlock clears it at once when no Try inside the loop is
  // open. Set afterwards, it would outlive the exit.
  FExitingLoop = true;
  SetNextAction(HandleExitLoop());
  handled = true;
}

}  // namespace taskelo
