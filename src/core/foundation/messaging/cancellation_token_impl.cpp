/*
 * Cancel and Reset change the flag and the event in opposite orders, so neither by itself leaves
 * the event set while the flag is clear.
 */
#include "core/foundation/messaging/cancellation_token_impl.h"

namespace taskelo {

TCancellationToken::~TCancellationToken() {
  try {
    FEvent.SetEvent();
  } catch (...) {
  }
}

void TCancellationToken::Cancel() {
  FIsCancelled.store(true, std::memory_order_release);
  FEvent.SetEvent();
}

void TCancellationToken::Reset() {
  FEvent.ResetEvent();
  FIsCancelled.store(false, std::memory_order_release);
}

}  // namespace taskelo
