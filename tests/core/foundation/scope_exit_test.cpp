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

}  // namespace
}  // namespace taskelo
