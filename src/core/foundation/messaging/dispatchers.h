// Dispatchers: a queue of messages and a worker thread that delivers them to a target.
//
// A threaded dispatcher delivers on its worker thread, one message at a time in queue order,
// taking batches of at most 20; a handler's failure goes to the channel's HandleError and
// delivery goes on. A user-interface dispatcher hands each batch of at most 20 to the main
// thread and delivers there when the host pumps (CheckSynchronize), pausing 1 ms between
// batches; failures there are swallowed.
//
// The queue, target, enabled flag and channel link live in a state object shared by the
// dispatcher, its worker and the batches waiting on the main thread, so that none of them
// depends on the dispatcher outliving it: the last reference may go on the worker thread
// itself (the worker then frees itself when it returns) and a batch delivered after the
// dispatcher is gone is dropped. Every queued message is on the global count exactly until it
// is taken off the queue, by delivery, a drop, disabling or destruction.
//
// A message a threaded worker was the last to hold is not freed there: the next post to that
// dispatcher takes it and frees it on the posting thread (where records are made), or, when
// posts stop, the worker frees it after a short while.
#pragma once

#include <memory>

#include "core/foundation/messaging/messaging.h"
#include "core/base/threads.h"
#include "core/base/weak_reference.h"

namespace taskelo {

struct TDispatcherState;
class TMessageDispatcherThread;

// A target that also wants to know when what it was handed may go out derives from this as
// well: the dispatcher calls BatchDelivered on the delivering thread, still holding the target
// (so SetTarget waits for it too), once its worker has caught up with the queue, and while it
// has not, every few batches. A target that gathers output while it handles messages writes it
// out there, a few times for a long run of messages instead of once per message, and at once
// when the messages stop. Like any target, it is cleared (SetTarget) before it goes; a plain
// target is never touched after its last message.
class IMessageBatchTarget {
 public:
  virtual ~IMessageBatchTarget() = default;
  virtual void BatchDelivered() = 0;
};

using TMessageDispatcherThreadClass = TMessageDispatcherThread* (*)(std::shared_ptr<TDispatcherState> state);

class TMessageDispatcherBase : public TInterfacedObject,
                               public virtual IMessageDispatcher,
                               public virtual IMessageDispatcherPost {
 public:
  TMessageDispatcherBase();
  ~TMessageDispatcherBase() override;

  void SetChannel(const std::shared_ptr<IMessageChannel>& channel) override;
  std::shared_ptr<IMessageChannel> GetChannel() override;
  // Waits for a delivery in progress on another thread (pumping the main-thread queue meanwhile
  // when called on the main thread), so the old target is not called after this returns.
  void SetTarget(IMessageTarget* target) override;
  IMessageTarget* GetTarget() override;
  bool GetEnabled() override;
  void SetEnabled(bool value) override;

  // Takes up to n messages from the head of the queue into out and off the global count;
  // returns how many.
  int DequeueAtMost(int n, IMessagePtr* out);
  int QueueCount();
  // True when the target set last said it does nothing with records of this number (see
  // IMessageTarget::Handles); without a target, or for a number it was not asked about, false.
  bool Ignores(std::uint32_t id) const noexcept;

 protected:
  const std::shared_ptr<TDispatcherState> FState;
};

class TThreadedMessageDispatcher : public TMessageDispatcherBase {
 public:
  // A dispatcher of class D with its worker running.
  template <typename D>
  static std::shared_ptr<D> New() {
    auto dispatcher = std::make_shared<D>();
    dispatcher->StartThread();
    return dispatcher;
  }

  TThreadedMessageDispatcher() = default;
  // Stops the worker (or, on the worker itself, lets it free itself) and drops what is queued.
  ~TThreadedMessageDispatcher() override;

  void PostMessage(const IMessagePtr& message) override;
  // Queues the messages in their order in one step (one hand-off for all of them), taking them
  // over: the caller's pointers are left empty.
  void TakeMessages(IMessagePtr* messages, std::size_t count);
  virtual TMessageDispatcherThreadClass GetThreadClass();

  void StartThread();

 private:
  TMessageDispatcherThread* FThread = nullptr;  // owned, unless handed to itself on destruction
};

class TUIMessageDispatcher : public TThreadedMessageDispatcher {
 public:
  TMessageDispatcherThreadClass GetThreadClass() override;
};

class TMessageDispatcherThread : public TThread {
 public:
  explicit TMessageDispatcherThread(std::shared_ptr<TDispatcherState> state, String name = u"MessageDispatcher");
  ~TMessageDispatcherThread() override;

 protected:
  void Execute() override;
  // Hands the exception being handled to the channel's HandleError.
  void ReportFailure();
  const std::shared_ptr<TDispatcherState> FState;

 private:
  // Tells a batch target that what it was handed may go out (see IMessageBatchTarget).
  void NoticeBatches();
};

class TMessageDispatcherUIThread : public TMessageDispatcherThread {
 public:
  explicit TMessageDispatcherUIThread(std::shared_ptr<TDispatcherState> state)
      : TMessageDispatcherThread(std::move(state), u"UIDispatcher") {}

 protected:
  void Execute() override;
};

}  // namespace taskelo
