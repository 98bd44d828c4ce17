#include "core/base/scope_exit.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace taskelo {
namespace {

TEST(ScopeExitTest, RunsWhenTheScopeEndsNormallyOrByException) {
  int runs = 0;
  { const auto done = ScopeExit([&]() noexcept { ++runs; }); }
  EXPECT_EQ(runs, 1);
  try {
    const auto done = ScopeExit([&]() noexcept { ++runs; });
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(runs, 2);
}

TEST(ScopeExitTest, ReleaseCancelsAndAMovedGuardRunsOnce) {
  int runs = 0;
  {
    auto undo = ScopeExit([&]() noexcept { ++runs; });
    undo.Release();
  }
  EXPECT_EQ(runs, 0);
  {
    auto first = ScopeExit([&]() noexcept { ++runs; });
    auto second = std::move(first);
  }
  EXPECT_EQ(runs, 1);
}

TEST(FinallyTest, ACleanUpErrorReachesTheCallerOnlyWhenNoOtherErrorIsLeaving) {
  int runs = 0;
  auto failingCleanUp = [&] {
    ++runs;
    throw std::logic_error("clean-up");
  };
  // The scope ends normally: the clean-up's error is the caller's.
  EXPECT_THROW({ const auto end = Finally(failingCleanUp); }, std::logic_error);
  // The scope is left by an error: that error goes on, the clean-up's is dropped.
  try {
    const auto end = Finally(failingCleanUp);
    throw std::runtime_error("work");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "work");
  }
  EXPECT_EQ(runs, 2);
}

TEST(FinallyTest, InsideADestructorDuringUnwindingItsOwnScopeStillCounts) {
  // A scope that runs while another exception unwinds the stack ends normally for itself.
  struct TProbe {
    bool& raised;
    ~TProbe() {
      try {
        const auto end = Finally([] { throw std::logic_error("clean-up"); });
      } catch (const std::logic_error&) {
        raised = true;
      }
    }
  };
  bool raised = false;
  try {
    TProbe probe{raised};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(raised);
}

}  // namespace
}  // namespace taskelo
