/*
 * Finds where a run continues when a step in a Try, Catch or Finally block fails, stops or exits
 * the list. PushTry makes a frame that locates the sibling blocks of its Try once; StartBlock then
 * records which block is running, and the Handle methods choose the next action from that record.
 * The End action is told of a failure or stop in advance, so the outcome is kept while Finally
 * runs.
 */
#include "core/engine/action_exception_stack.h"

#include "core/base/exceptions.h"

namespace taskelo {

namespace {

// The nearest following sibling that is enabled and not a comment.
IZBActionPtr CountingSibling(const IZBActionPtr& action) {
  for (IZBActionPtr s = action->GetNextSibling(); s; s = s->GetNextSibling())
    if (s->GetEnabled() && s->GetActionType() != atCommentAction) return s;
  return nullptr;
}

}  // namespace

TZBExceptionFrame::TZBExceptionFrame(const IZBActionPtr& tryAction) { SetTryAction(tryAction); }

void TZBExceptionFrame::SetTryAction(const IZBActionPtr& value) {
  TASKELO_ASSERT(value != nullptr, u"Assertion failure");
  FTryAction = value;
  FCatchAction.reset();
  FFinallyAction.reset();
  FEndAction.reset();
  FExceptionOccurred = false;
  FStopOccurred = false;
  FCurrentBlock = ebNone;

  // The blocks are siblings in the order Try, Catch, Finally, End, and either Catch or Finally may
  // be absent, but not both. Try, Catch, End leaves FFinallyAction null; Try followed straight by
  // End leaves all three pointers null.
  IZBActionPtr s = CountingSibling(value);
  if (!s) return;
  if (s->GetActionType() == atCatchAction) {
    FCatchAction = s;
  } else if (s->GetActionType() == atFinallyAction) {
    FFinallyAction = s;
  } else {
    return;  // no Catch, Finally or End
  }
  if (FCatchAction) {
    // Clears what an earlier run of the same Try may have left, for example in a loop.
    if (auto c = Supports<IZBCatchAction>(FCatchAction)) c->SetException(false);
    s = CountingSibling(FCatchAction);
    if (s && s->GetActionType() == atFinallyAction) {
      FFinallyAction = s;
    } else if (s && s->GetActionType() == atEndAction) {
      FEndAction = s;
    }
  }
  if (FFinallyAction) {
    s = CountingSibling(FFinallyAction);
    if (s && s->GetActionType() == atEndAction) FEndAction = s;
  }
  if (FEndAction)
    if (auto e = Supports<IZBEndAction>(FEndAction)) e->SetException(false);
}

void TZBExceptionFrame::StartBlock(const IZBActionPtr& value) {
  TASKELO_ASSERT(value != nullptr, u"Assertion failure");
  switch (value->GetActionType()) {
    case atTryAction:
      FCurrentBlock = ebTry;
      FExceptionOccurred = false;
      FStopOccurred = false;
      break;
    case atCatchAction:
      FCurrentBlock = ebCatch;
      FExceptionOccurred = false;
      FStopOccurred = false;
      break;
    // Unlike the other two blocks, Finally keeps the flags, so what happened before it can still
    // be read from the frame.
    case atFinallyAction: FCurrentBlock = ebFinally; break;
    default: throw Exception(u"Invalid action passed to TZBExceptionFrame.StartBlock");
  }
}

void TZBExceptionFrame::TellEndOfFailure(const String& errorActionDesc, const String& errorMsg) {
  if (auto e = Supports<IZBEndAction>(FEndAction)) {
    e->StoreErrors(errorMsg, errorActionDesc);
    e->SetException(true);
    e->SetRunResult(false);
  }
}

// Returns the action to continue with, or null when there is none. A failure in Try goes to Catch,
// else Finally, else End; one in Catch goes to Finally or End; one in Finally leaves only End.
IZBActionPtr TZBExceptionFrame::HandleException(const String& errorActionDesc, const String& errorMsg) {
  FExceptionOccurred = true;
  switch (FCurrentBlock) {
    case ebTry:
      if (FCatchAction) {
        if (auto c = Supports<IZBCatchAction>(FCatchAction)) {
          c->SetErrors(errorMsg, errorActionDesc);
          c->SetException(true);
        }
        FExceptionOccurred = false;  // the Catch handles it
        return FCatchAction;
      }
      TellEndOfFailure(errorActionDesc, errorMsg);
      return FFinallyAction ? FFinallyAction : FEndAction;
    case ebCatch:
      TellEndOfFailure(errorActionDesc, errorMsg);
      return FFinallyAction ? FFinallyAction : FEndAction;
    case ebFinally:
      TellEndOfFailure(errorActionDesc, errorMsg);
      return FEndAction;
    case ebNone: break;
  }
  return nullptr;
}

// A stop is not a failure: Catch is passed over even from within Try, and End receives the run
// result.
IZBActionPtr TZBExceptionFrame::HandleStopBuild(bool runResult) {
  FStopOccurred = true;
  auto tellEnd = [&] {
    if (auto e = Supports<IZBEndAction>(FEndAction)) {
      e->SetStopBuild(true);
      e->SetRunResult(runResult);
    }
  };
  switch (FCurrentBlock) {
    case ebTry:
    case ebCatch:
      tellEnd();
      return FFinallyAction ? FFinallyAction : FEndAction;
    case ebFinally: tellEnd(); return FEndAction;
    case ebNone: break;
  }
  return nullptr;
}

// Changes neither the flags nor the End action; it only picks the block to pass through next.
IZBActionPtr TZBExceptionFrame::HandleAction_ExitActionList() {
  switch (FCurrentBlock) {
    case ebTry:
    case ebCatch: return FFinallyAction ? FFinallyAction : FEndAction;
    case ebFinally: return FEndAction;
    case ebNone: break;
  }
  return nullptr;
}

void TZBActionExceptionBlockStack::PushTry(const IZBActionPtr& action) {
  auto frame = std::make_shared<TZBExceptionFrame>(action);
  FStack.push_back(frame);
  // A new frame is in no block yet; without this call the Handle methods would return null.
  frame->StartBlock(action);
}

IZBExceptionFramePtr TZBActionExceptionBlockStack::Pop() {
  if (FStack.empty()) return nullptr;
  IZBExceptionFramePtr top = FStack.back();
  FStack.pop_back();
  return top;
}

IZBExceptionFramePtr TZBActionExceptionBlockStack::Peek() { return FStack.empty() ? nullptr : FStack.back(); }

}  // namespace taskelo
