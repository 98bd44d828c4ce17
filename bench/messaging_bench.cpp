// Message bus throughput: records posted on a channel and delivered by one threaded dispatcher,
// from one sender and from four, with the allocations each post costs. Senders are plain worker
// threads, so back-pressure holds them when the dispatcher falls behind, as it does in a run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "core/foundation/messaging/dispatchers.h"
#include "core/foundation/messaging/messages.h"
#include "core/base/threads.h"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

__attribute__((noinline)) void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace taskelo {
namespace {

class TCountingTarget : public IMessageTarget {
 public:
  std::atomic<std::uint64_t> Delivered{0};
  void Dispatch(void* message) override {
    benchmark::DoNotOptimize(MessageIDOf(message));
    Delivered.fetch_add(1, std::memory_order_release);
  }
};

struct TBus {
  std::shared_ptr<IMessageChannel> Channel = TMessageChannelFactory::CreateChannel();
  TCountingTarget Target;
  std::shared_ptr<IMessageDispatcher> Dispatcher = TMessageDispatcherFactory::CreateDispatcher();
  std::atomic<std::uint64_t> Posted{0};
  TBus() {
    Dispatcher->SetTarget(&Target);
    Dispatcher->SetChannel(Channel);
  }
};

TBus& Bus() {
  static TBus* bus = [] {
    // The benchmark's threads stand for engine threads, which back-pressure may hold: make
    // another (finished) thread the host's main thread.
    std::thread([] { SetMainThread(); }).join();
    return new TBus;
  }();
  return *bus;
}

// Waits until everything posted so far has been delivered.
void Drain(TBus& bus) {
  const std::uint64_t target = bus.Posted.load(std::memory_order_acquire);
  while (bus.Target.Delivered.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

template <typename MakeAndSend>
void RunPosts(benchmark::State& state, MakeAndSend send) {
  TBus& bus = Bus();
  const TChannelHelper queue = bus.Channel->GetQueue();
  if (state.thread_index() == 0) Drain(bus);
  const std::uint64_t allocBefore = g_allocations.load(std::memory_order_relaxed);
  std::uint64_t n = 0;
  for (auto _ : state) {
    send(queue, n);
    ++n;
  }
  bus.Posted.fetch_add(n, std::memory_order_acq_rel);
  Drain(bus);
  const std::uint64_t allocs = g_allocations.load(std::memory_order_relaxed) - allocBefore;
  state.SetItemsProcessed(static_cast<std::int64_t>(n));
  if (state.thread_index() == 0)
    state.counters["allocs/msg"] =
        benchmark::Counter(static_cast<double>(allocs) / static_cast<double>(n ? n * state.threads() : 1));
}

// A record without texts, moved into its wrapper: the post itself.
void BM_PostAndDeliver_Small(benchmark::State& state) {
  RunPosts(state, [](const TChannelHelper& q, std::uint64_t n) {
    q.Send(TCoreActionPausingMessage(static_cast<std::uint32_t>(n)));
  });
}
BENCHMARK(BM_PostAndDeliver_Small)->Threads(1)->Threads(4)->UseRealTime();

// A typical log line (GUID identifiers, a short text), built by the sender and moved in.
void BM_PostAndDeliver_StatusLine(benchmark::State& state) {
  const String action = u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
  const String target = u"{7A1B2C3D-8B86-D011-B42D-00C04FC964FF}";
  RunPosts(state, [&](const TChannelHelper& q, std::uint64_t n) {
    q.Send(TCoreActionStatusMessage(action, static_cast<std::int32_t>(n), u"TRunProgram", target, target, 1,
                                    Information, u"Program finished with exit code 0", false, false));
  });
}
BENCHMARK(BM_PostAndDeliver_StatusLine)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

// For reference: building a record alone (its time stamp included), without posting it.
void BM_BuildRecordOnly(benchmark::State& state) {
  std::uint32_t n = 0;
  for (auto _ : state) {
    TCoreActionPausingMessage record(n++);
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildRecordOnly);

}  // namespace
}  // namespace taskelo
