// Try, Catch, Finally and End actions are siblings in the action tree; nothing links them at run
// time. The target runner keeps one exception frame per Try block entered and not yet left. A
// frame knows the block's four actions and which of its blocks executes now, and answers where
// the walk continues after a failure, a stop or the leaving of the list.
#pragma once

#include <memory>
#include <vector>

#include "core/actions/action_interfaces.h"
#include "core/base/export.h"

namespace taskelo {
TASKELO_API_BEGIN

TASKELO_ENUM(TZBExceptionBlockType, std::uint8_t, ebNone, ebTry, ebCatch, ebFinally);

class IZBExceptionFrame : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBExceptionFrame)
  TASKELO_INTERFACE_GUID("{94A0B381-A583-4F9F-869D-7049B08E7156}")
  virtual IZBActionPtr GetTryAction() = 0;
  virtual void SetTryAction(const IZBActionPtr& value) = 0;
  virtual IZBActionPtr GetCatchAction() = 0;
  virtual IZBActionPtr GetFinallyAction() = 0;
  virtual IZBActionPtr GetEndAction() = 0;
  virtual bool GetStopOccurred() = 0;
  virtual TZBExceptionBlockType GetCurrentBlock() = 0;
  virtual IZBActionPtr HandleAction_ExitActionList() = 0;
  virtual IZBActionPtr HandleException(const String& errorActionDesc, const String& errorMsg) = 0;
  virtual IZBActionPtr HandleStopBuild(bool runResult) = 0;
  virtual bool ExceptionOccurred() = 0;
  virtual void StartBlock(const IZBActionPtr& value) = 0;
};
using IZBExceptionFramePtr = std::shared_ptr<IZBExceptionFrame>;

class IZBActionExceptionBlockStack : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBActionExceptionBlockStack)
  TASKELO_INTERFACE_GUID("{C698C48C-F39D-4E0A-BAF3-940F2D2108DB}")
  virtual void PushTry(const IZBActionPtr& action) = 0;
  virtual IZBExceptionFramePtr Pop() = 0;
  virtual IZBExceptionFramePtr Peek() = 0;
  virtual int Depth() = 0;
  virtual void Clear() = 0;
};
using IZBActionExceptionBlockStackPtr = std::shared_ptr<IZBActionExceptionBlockStack>;

class TZBExceptionFrame : public virtual IZBExceptionFrame {
 public:
  // A nil Try is an assertion failure.
  explicit TZBExceptionFrame(const IZBActionPtr& tryAction);
  IZBActionPtr GetTryAction() override { return FTryAction; }
  void SetTryAction(const IZBActionPtr& value) override;
  IZBActionPtr GetCatchAction() override { return FCatchAction; }
  IZBActionPtr GetFinallyAction() override { return FFinallyAction; }
  IZBActionPtr GetEndAction() override { return FEndAction; }
  bool GetStopOccurred() override { return FStopOccurred; }
  TZBExceptionBlockType GetCurrentBlock() override { return FCurrentBlock; }
  IZBActionPtr HandleAction_ExitActionList() override;
  IZBActionPtr HandleException(const String& errorActionDesc, const String& errorMsg) override;
  IZBActionPtr HandleStopBuild(bool runResult) override;
  bool ExceptionOccurred() override { return FExceptionOccurred; }
  // A Try, Catch or Finally; any other action raises "Invalid action passed to
  // TZBExceptionFrame.StartBlock".
  void StartBlock(const IZBActionPtr& value) override;

 private:
  // The End learns of a failure that no Catch of this frame handles.
  void TellEndOfFailure(const String& errorActionDesc, const String& errorMsg);

  // Touched only by the runner's own thread.
  IZBActionPtr FTryAction;
  IZBActionPtr FCatchAction;
  IZBActionPtr FFinallyAction;
  IZBActionPtr FEndAction;
  TZBExceptionBlockType FCurrentBlock = ebNone;
  bool FExceptionOccurred = false;
  bool FStopOccurred = false;
};

// Index 0 of the list is the top (innermost frame).
class TZBActionExceptionBlockStack : public virtual IZBActionExceptionBlockStack {
 public:
  void PushTry(const IZBActionPtr& action) override;
  IZBExceptionFramePtr Pop() override;
  IZBExceptionFramePtr Peek() override;
  int Depth() override { return static_cast<int>(FStack.size()); }
  void Clear() override { FStack.clear(); }

 private:
  std::vector<IZBExceptionFramePtr> FStack;  // back() is the top
};

TASKELO_API_END
}  // namespace taskelo
