// What travels on the bus and the process-wide back-pressure.
//
// A posted record is copied once into a TKDMessageWrapper and shared, as IMessage, by every
// dispatcher it reaches; it is freed when the last one lets go.
//
// TMessagingControl counts the messages waiting in all dispatcher queues of the process. When
// the count reaches 100 the gate closes, and a thread that posts next waits until the count
// has fallen to 50 (or until the time-out passes, which opens the gate for everyone). The main
// thread and dispatcher worker threads never wait: the main thread drives user-interface
// delivery, and a handler that posts must not wait on its own queue.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/base/interface.h"
#include "core/base/export.h"

namespace taskelo {
TASKELO_API_BEGIN

class IMessage : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IMessage)
  TASKELO_INTERFACE_GUID("{8E3E653D-D9B7-4B2B-81FA-9E6A035B3D4B}")
  // The wrapped record; its first field is the record's number.
  virtual void* MessagePtr() = 0;
};

using IMessagePtr = std::shared_ptr<IMessage>;

// Holds one copy of a record (one instance class per record type).
template <typename T>
class TKDMessageWrapper final : public IMessage {
 public:
  explicit TKDMessageWrapper(const T& record) : FMsgData(record) {}
  explicit TKDMessageWrapper(T&& record) : FMsgData(std::move(record)) {}
  // Builds the record in place from its constructor's arguments.
  template <typename... A>
  explicit TKDMessageWrapper(std::in_place_t, A&&... args) : FMsgData(std::forward<A>(args)...) {}
  void* MessagePtr() override { return &FMsgData; }
  const T& Data() const noexcept { return FMsgData; }

 private:
  T FMsgData;
};

class TMessagingControl {
 public:
  static constexpr std::int32_t cCloseDepth = 100;
  static constexpr std::int32_t cOpenDepth = 50;
  static constexpr std::uint32_t cDefaultPushbackTimeoutMs = 600000;

  static void IncrementGlobalQueueDepth() noexcept;
  // Puts count messages on at once; the gate closes if the count reaches 100 on the way up.
  static void IncrementGlobalQueueDepth(std::int32_t count) noexcept;
  static void DecrementGlobalQueueDepth() noexcept { DecrementGlobalQueueDepth(1); }
  // Takes count messages off at once; the gate opens if the count passes 50 on the way down.
  static void DecrementGlobalQueueDepth(std::int32_t count) noexcept;
  // Waits while the gate is closed, unless the caller is exempt (see above).
  static void PushbackIfNeeded();
  static std::int32_t GetGlobalQueueDepth() noexcept;

  static bool IsGateOpen() noexcept;
  // Marks the calling thread as one that never waits at the gate (dispatcher workers).
  static void SetCurrentThreadExempt(bool exempt) noexcept;
  // The longest wait at the gate; tests shorten it.
  static void SetPushbackTimeout(std::uint32_t ms) noexcept;
  // The number of threads waiting at the gate now.
  static std::int32_t WaitingSenders() noexcept;
  // How many times a sender has waited at the closed gate since the process started (the
  // back-pressure stalls a benchmark reports).
  static std::uint64_t PushbackCount() noexcept;
};

TASKELO_API_END
}  // namespace taskelo
