// The token built by the source factory unless another class is registered.
#pragma once

#include <atomic>

#include "core/foundation/messaging/cancellation_token.h"

namespace taskelo {

class TCancellationToken : public TCancellationTokenBase, public virtual ICancellationTokenManage {
 public:
  TCancellationToken() = default;
  // Sets the event first so that anyone still polling the handle is released.
  ~TCancellationToken() override;

  int GetHandle() override { return FEvent.Handle(); }
  bool IsCancelled() override { return FIsCancelled.load(std::memory_order_acquire); }
  TWaitResult WaitFor(std::uint32_t milliseconds) override { return FEvent.WaitFor(milliseconds); }
  void Cancel() override;
  void Reset() override;

 private:
  TEvent FEvent{true, false};
  std::atomic<bool> FIsCancelled{false};
};

}  // namespace taskelo
