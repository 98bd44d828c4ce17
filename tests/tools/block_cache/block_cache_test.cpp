// qxcmd's operator new and delete, linked into this test alone: every allocation of the test
// (gtest's included) goes through them. Each live block is filled with a pattern of its own and
// checked before it is freed, so two live blocks that overlap, or a block handed out twice, fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "tools/qxcmd/block_cache.h"

namespace {

struct TBlock {
  unsigned char* Data;
  std::size_t Size;
  unsigned char Mark;
};

TBlock Make(std::size_t size, unsigned char mark) {
  auto* data = static_cast<unsigned char*>(::operator new(size));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % alignof(std::max_align_t), 0u);
  std::memset(data, mark, size);
  return {data, size, mark};
}

// Checks the block's pattern, then frees it, sized or not.
bool CheckAndFree(const TBlock& b, bool sized) {
  const bool intact = std::all_of(b.Data, b.Data + b.Size, [&](unsigned char c) { return c == b.Mark; });
  if (sized)
    ::operator delete(b.Data, b.Size);
  else
    ::operator delete(b.Data);
  return intact;
}

class BlockCache : public testing::Test {
 protected:
  static void SetUpTestSuite() { qxcmd::CutBlocksFromRuns(); }
};

TEST_F(BlockCache, EverySizeComesBackIntactWhateverTheOrderOfFrees) {
  std::mt19937 random(7);
  for (int round = 0; round < 3; ++round) {
    std::vector<TBlock> live;
    for (std::size_t size = 0; size <= 1100; ++size)
      for (int copy = 0; copy < 3; ++copy) live.push_back(Make(size, static_cast<unsigned char>(random())));
    std::shuffle(live.begin(), live.end(), random);
    int broken = 0;
    for (std::size_t i = 0; i < live.size(); ++i) broken += !CheckAndFree(live[i], i % 2 == 0);
    EXPECT_EQ(broken, 0);
  }
}

// Blocks made on one thread and freed on another, by threads that come and go while the blocks
// they made live on; more is freed on the consumer than a thread's cache keeps.
TEST_F(BlockCache, BlocksCrossThreadsThatEndWhileTheirBlocksLiveOn) {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<TBlock> queue;
  bool done = false;
  std::atomic<int> broken{0};
  std::thread consumer([&] {
    std::mt19937 random(11);
    std::vector<TBlock> mine;
    for (;;) {
      std::unique_lock<std::mutex> g(lock);
      ready.wait(g, [&] { return done || !queue.empty(); });
      if (queue.empty()) break;
      TBlock b = queue.front();
      queue.pop_front();
      g.unlock();
      broken += !CheckAndFree(b, random() % 2 == 0);
      // The consumer also makes blocks of its own from what came back to it.
      if (random() % 4 == 0) mine.push_back(Make(random() % 1024, static_cast<unsigned char>(random())));
      if (mine.size() > 500) {
        for (const TBlock& m : mine) broken += !CheckAndFree(m, true);
        mine.clear();
      }
    }
    for (const TBlock& m : mine) broken += !CheckAndFree(m, false);
  });
  for (int wave = 0; wave < 8; ++wave) {
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
      producers.emplace_back([&, seed = wave * 10 + t] {
        std::mt19937 random(seed);
        for (int i = 0; i < 4000; ++i) {
          TBlock b = Make(random() % 1100, static_cast<unsigned char>(random()));
          std::lock_guard<std::mutex> g(lock);
          queue.push_back(b);
          ready.notify_one();
        }
      });
    for (auto& p : producers) p.join();
  }
  {
    std::lock_guard<std::mutex> g(lock);
    done = true;
    ready.notify_one();
  }
  consumer.join();
  EXPECT_EQ(broken.load(), 0);
}

}  // namespace
