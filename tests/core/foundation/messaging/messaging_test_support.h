// A recording target and helpers for the message bus tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/foundation/messaging/channel.h"
#include "core/foundation/messaging/dispatchers.h"
#include "core/foundation/messaging/messages.h"
#include "core/base/threads.h"

namespace taskelo::testing_support {

// Records the sequence number (the pausing record's Milliseconds), the delivering thread and the
// global depth seen at each delivery. OnMessage, when set, runs first.
class TRecordingTarget : public IMessageTarget {
 public:
  struct Delivery {
    std::uint32_t id;
    std::uint32_t seq;
    std::thread::id thread;
    std::int32_t depth;
  };

  std::function<void(void*)> OnMessage;

  void Dispatch(void* message) override {
    if (OnMessage) OnMessage(message);
    const std::uint32_t id = MessageIDOf(message);
    const std::uint32_t seq =
        id == TCoreActionPausingMessage::ID ? static_cast<TCoreActionPausingMessage*>(message)->Milliseconds : 0;
    std::lock_guard guard(mutex_);
    deliveries_.push_back({id, seq, std::this_thread::get_id(), TMessagingControl::GetGlobalQueueDepth()});
    cond_.notify_all();
  }

  // Generous safety limit only; a healthy run returns at once.
  bool WaitForCount(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, std::chrono::seconds(30), [&] { return deliveries_.size() >= n; });
  }

  std::vector<Delivery> Deliveries() {
    std::lock_guard guard(mutex_);
    return deliveries_;
  }
  std::size_t Count() {
    std::lock_guard guard(mutex_);
    return deliveries_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<Delivery> deliveries_;
};

// A one-shot latch a handler can block on.
class TLatch {
 public:
  void Open() {
    std::lock_guard guard(mutex_);
    open_ = true;
    cond_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    cond_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool open_ = false;
};

inline void SendSeq(const std::shared_ptr<IMessageChannel>& channel, std::uint32_t seq) {
  channel->GetQueue().Send(TCoreActionPausingMessage(seq));
}

// Polls cond (sleeping 1 ms between looks) until it holds; false after a generous limit.
inline bool Eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 30000; ++i) {
    if (cond()) return true;
    Sleep(1);
  }
  return cond();
}

// Checks that a test leaves the process-wide count as it found it.
class MessagingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TMessagingControl::GetGlobalQueueDepth(), 0); }
  void TearDown() override {
    TMessagingControl::SetPushbackTimeout(0);
    while (CheckSynchronize()) {
    }
    EXPECT_EQ(TMessagingControl::GetGlobalQueueDepth(), 0);
    EXPECT_TRUE(TMessagingControl::IsGateOpen());
  }
};

}  // namespace taskelo::testing_support
