// An event takes a descriptor only when it is first set or waited on, so many idle events (a few
// per loaded action) do not exhaust the process's open-file limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "core/base/sync.h"

namespace taskelo {
namespace {

std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(EventDescriptors, IdleEventsHoldNoneAndASetEventWorks) {
  const std::size_t before = OpenDescriptors();
  std::vector<std::unique_ptr<TEvent>> events;
  for (int i = 0; i < 500; ++i) events.push_back(std::make_unique<TEvent>(true, false));
  for (auto& e : events) {
    EXPECT_FALSE(e->IsSet());
    e->ResetEvent();
  }
  EXPECT_LT(OpenDescriptors(), before + 10);
  events[0]->SetEvent();
  EXPECT_TRUE(events[0]->IsSet());
  EXPECT_EQ(events[0]->WaitFor(0), wrSignaled);
  EXPECT_EQ(events[1]->WaitFor(0), wrTimeout);
  TEvent initiallySet(false, true);
  EXPECT_TRUE(initiallySet.TryConsume());
  EXPECT_FALSE(initiallySet.TryConsume());
}

}  // namespace
}  // namespace taskelo
