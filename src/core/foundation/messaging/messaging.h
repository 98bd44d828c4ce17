// The run-event message bus.
//
// A sender posts a record on a message channel (channel->GetQueue().Send(record)); the channel
// hands the one shared copy to each subscribed, enabled dispatcher; each dispatcher queues it
// and delivers it in posting order, on its own worker thread or, for a user-interface
// dispatcher, on the main thread when the host pumps it, to its target, which picks a handler
// by the record's number.
//
// Ownership: a channel holds its dispatchers; a dispatcher holds its channel weakly and its
// target not at all (the target's owner clears it before the target goes; SetTarget waits for
// a delivery in progress, so after it returns the old target is no longer called).
//
// Subscriber: create a dispatcher, SetTarget, SetEnabled(true), SetChannel (which subscribes).
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "core/base/exceptions.h"
#include "core/base/interface.h"
#include "core/foundation/messaging/messaging_internal.h"
#include "core/base/strings.h"
#include "core/base/export.h"

namespace taskelo {
TASKELO_API_BEGIN

class IMessageDispatcher;

using TOnErrorMethod = std::function<void(const String& error)>;
using TPostMessageProc = std::function<void(const IMessagePtr& message)>;

// The posting side of a channel.
struct TChannelHelper {
  TPostMessageProc FPostMessageProc;

  TChannelHelper() = default;
  // Raises EAssertionFailed "proc cannot be nil!" for an empty procedure.
  explicit TChannelHelper(TPostMessageProc proc);
  static TChannelHelper Create(TPostMessageProc proc) { return TChannelHelper(std::move(proc)); }

  // Copies (or moves) the record into one new wrapper and posts it. Pass an rvalue to spare
  // the copy of its texts.
  template <typename T>
  void Send(T&& record) const {
    using R = std::remove_cvref_t<T>;
    if (!FPostMessageProc) FailNoProc();
    IMessagePtr message = std::make_shared<TKDMessageWrapper<R>>(std::forward<T>(record));
    FPostMessageProc(message);
  }

 private:
  [[noreturn]] static void FailNoProc();
};

class IMessageChannel : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IMessageChannel)
  TASKELO_INTERFACE_GUID("{1C1C844F-A48B-4546-8E5B-C0B056F6343A}")
  virtual bool GetEnabled() = 0;
  virtual void SetEnabled(bool value) = 0;
  virtual String GetOwnerID() = 0;
  virtual void SetOwnerID(const String& value) = 0;
  virtual TOnErrorMethod GetOnError() = 0;
  virtual void SetOnError(TOnErrorMethod value) = 0;
  virtual bool GetIncludeParentID() = 0;
  virtual void SetIncludeParentID(bool value) = 0;
  virtual TChannelHelper GetQueue() = 0;
  virtual void Subscribe(const std::shared_ptr<IMessageDispatcher>& dispatcher) = 0;
  virtual void UnSubscribe(const std::shared_ptr<IMessageDispatcher>& dispatcher) = 0;
  // Passes the text to OnError when one is set.
  virtual void HandleError(const String& error) = 0;
};

class IMessageChannelPost : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IMessageChannelPost)
  TASKELO_INTERFACE_GUID("{63A6480D-67E5-42C3-853B-2E6843715BC4}")
  virtual void PostMessage(const IMessagePtr& message) = 0;
};

// What a dispatcher delivers to: the record at MessagePtr, whose first field is its number.
// A target with no handler for a number ignores the record.
class IMessageTarget {
 public:
  virtual ~IMessageTarget() = default;
  virtual void Dispatch(void* message) = 0;
  // Whether a record of this number does anything here. Asked when the target is set (a target
  // does not change its answers afterwards), so that a sender may leave out a record that no
  // subscriber reads; a target that cannot tell takes every record.
  virtual bool Handles(std::uint32_t /*id*/) const { return true; }
};

// A target with one handler per record number.
class TMessageHandlerTarget : public IMessageTarget {
 public:
  template <typename T>
  void SetHandler(std::function<void(T&)> handler) {
    FHandlers[T::ID] = [h = std::move(handler)](void* message) { h(*static_cast<T*>(message)); };
  }
  void Dispatch(void* message) override;
  bool Handles(std::uint32_t id) const override { return FHandlers.count(id) != 0; }

 private:
  // Filled before the target is handed to a dispatcher; read-only afterwards.
  std::unordered_map<std::uint32_t, std::function<void(void*)>> FHandlers;
};

class IMessageDispatcher : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IMessageDispatcher)
  TASKELO_INTERFACE_GUID("{20D6B29C-242C-4BF5-BE2D-7CD755927BC5}")
  // Unsubscribes from the current channel (if still alive) and subscribes to the new one.
  virtual void SetChannel(const std::shared_ptr<IMessageChannel>& channel) = 0;
  // The channel while it is alive, else empty.
  virtual std::shared_ptr<IMessageChannel> GetChannel() = 0;
  virtual void SetTarget(IMessageTarget* target) = 0;
  virtual IMessageTarget* GetTarget() = 0;
  virtual bool GetEnabled() = 0;
  // Disabling drops the messages still queued (and takes them off the global count).
  virtual void SetEnabled(bool value) = 0;
};

class IMessageDispatcherPost : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IMessageDispatcherPost)
  TASKELO_INTERFACE_GUID("{58C8F6CF-C9B5-4EBB-9972-06B4902A43E2}")
  virtual void PostMessage(const IMessagePtr& message) = 0;
};

class TMessageChannelFactory {
 public:
  static std::shared_ptr<IMessageChannel> CreateChannel();
};

class TMessageDispatcherFactory {
 public:
  // Both start the dispatcher's worker thread.
  static std::shared_ptr<IMessageDispatcher> CreateDispatcher();
  static std::shared_ptr<IMessageDispatcher> CreateUIDispatcher();
};

TASKELO_API_END
}  // namespace taskelo
