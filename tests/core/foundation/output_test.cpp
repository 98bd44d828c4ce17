/*
 * Replaces the process-wide output hook to see what WriteOutput hands over, then puts the old one
 * back so that later tests print normally.
 */
#include "core/base/output.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace taskelo {
namespace {

std::vector<std::pair<TOutputKind, std::string>>& Captured() {
  static std::vector<std::pair<TOutputKind, std::string>> lines;
  return lines;
}

void Capture(TOutputKind kind, std::string_view text) { Captured().emplace_back(kind, std::string(text)); }

void Throwing(TOutputKind, std::string_view) { throw std::runtime_error("hook failed"); }

TEST(OutputTest, AReplacedHookReceivesTheTextAsUtf8AndCanBeRestored) {
  // The list is static and outlives a test, so leftovers are removed first.
  Captured().clear();
  const TOutputHook previous = SetOutputHook(&Capture);
  WriteOutput(TOutputKind::okOut, u"Gr\u00fc\u00dfe\n");
  WriteOutput(TOutputKind::okError, std::string_view("plain\n"));
  // Restores the old hook before the fatal assertion below can leave the test.
  EXPECT_EQ(SetOutputHook(previous), &Capture);
  ASSERT_EQ(Captured().size(), 2u);
  EXPECT_EQ(Captured()[0].first, TOutputKind::okOut);
  // The literal is split because a hex escape would otherwise take the "e" as another digit.
  EXPECT_EQ(Captured()[0].second, "Gr\xc3\xbc\xc3\x9f" "e\n");
  EXPECT_EQ(Captured()[1].first, TOutputKind::okError);
  EXPECT_EQ(Captured()[1].second, "plain\n");
}

TEST(OutputTest, TheDefaultWritesToStdoutAndAThrowingHookIsContained) {
  testing::internal::CaptureStdout();
  WriteOutput(TOutputKind::okOut, u"to the console\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "to the console\n");
  const TOutputHook previous = SetOutputHook(&Throwing);
  EXPECT_NO_THROW(WriteOutput(TOutputKind::okOut, u"lost\n"));
  SetOutputHook(previous);
}

}  // namespace
}  // namespace taskelo
