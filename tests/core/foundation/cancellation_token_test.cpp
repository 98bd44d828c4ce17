/*
 * Exercises cancellation through a source, which changes the state, and the token it hands out,
 * which reports that state to the same thread or to others. The factory's registered token class
 * is shared by later Create() calls, so the test that replaces it has to put the default back.
 */
#include "core/foundation/messaging/cancellation_token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/foundation/messaging/cancellation_token_impl.h"

namespace taskelo {
namespace {

TEST(CancellationToken, WaitReportsTimeoutUntilCancelledAndAgainAfterReset) {
  auto source = TCancellationTokenSourceFactory::Create();
  auto token = source->Token();
  EXPECT_FALSE(token->IsCancelled());
  EXPECT_EQ(token->WaitFor(0), wrTimeout);
  source->Cancel();
  EXPECT_TRUE(token->IsCancelled());
  EXPECT_EQ(token->WaitFor(0), wrSignaled);
  EXPECT_EQ(token->WaitFor(0), wrSignaled);  // manual reset: stays signalled
  source->Reset();
  EXPECT_FALSE(token->IsCancelled());
  EXPECT_EQ(token->WaitFor(0), wrTimeout);
}

TEST(CancellationToken, CancelWakesWaitersOnOtherThreadsAndTheHandleIsPollable) {
  auto source = TCancellationTokenSourceFactory::Create();
  auto token = source->Token();
  std::atomic<int> sawFlag{0};
  TEvent other;
  std::thread waiter([&] {
    // This wait may begin before or after Cancel(); both orders must pass, since the signal stays
    // set until Reset().
    if (token->WaitFor(INFINITE) == wrSignaled && token->IsCancelled()) ++sawFlag;
  });
  std::thread poller([&] {
    // Nothing signals other, so a result of 1 can only be the index of the token's handle.
    const int handles[2] = {other.Handle(), token->GetHandle()};
    if (WaitForMultipleHandles(handles, INFINITE) == 1 && token->IsCancelled()) ++sawFlag;
  });
  source->Cancel();
  waiter.join();
  poller.join();
  EXPECT_EQ(sawFlag, 2);
}

// Has the waiting interface but lacks ICancellationTokenManage, so it gets past the factory's
// first check and fails the second.
class TTokenWithoutManage : public TCancellationTokenBase, public virtual ICancellationToken {
 public:
  int GetHandle() override { return -1; }
  bool IsCancelled() override { return false; }
  TWaitResult WaitFor(std::uint32_t) override { return wrTimeout; }
};

class TNotAToken : public TCancellationTokenBase {};

TEST(CancellationToken, FactoryRejectsClassesLackingTheTokenInterfaces) {
  // Runs even when an unexpected exception ends the test early, so later tests do not inherit a
  // rejected token class.
  struct Restore {
    ~Restore() { TCancellationTokenSourceFactory::RegisterTokenClass(nullptr); }
  } restore;
  const struct {
    TCancellationTokenClass cls;
    const char16_t* message;
  } cases[] = {
      {&CancellationTokenClassOf<TNotAToken>,
       u"Registered Token class does not implement required interface ICancellationToken"},
      {&CancellationTokenClassOf<TTokenWithoutManage>,
       u"Registered Token class does not implement required interface ICancellationTokenManage"},
  };
  for (const auto& c : cases) {
    TCancellationTokenSourceFactory::RegisterTokenClass(c.cls);
    try {
      TCancellationTokenSourceFactory::Create();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), String(c.message));
    }
  }
  TCancellationTokenSourceFactory::RegisterTokenClass(nullptr);
  EXPECT_TRUE(Supports<ICancellationTokenManage>(TCancellationTokenSourceFactory::Create()->Token()));
}

}  // namespace
}  // namespace taskelo
