#include <gtest/gtest.h>

#include "core/foundation/services/ioc.h"
#include "core/variables/anti_recursion_stack.h"
#include "core/variables/variable_anti_recursion.h"
#include "variables_test_support.h"

namespace taskelo {
namespace {

TEST(VariableAntiRecursion, RefusesANameAlreadyOnTheStack) {
  TVariableAntiRecursion s;
  EXPECT_TRUE(s.TryPushVariable(u"project.a"));
  EXPECT_TRUE(s.TryPushVariable(u"project.b"));
  EXPECT_FALSE(s.TryPushVariable(u"project.a"));  // anywhere on the stack, not only the top
  // The refused push left the stack as it was: b is still on top, then a.
  EXPECT_TRUE(s.TryPopVariable(u"project.b"));
  EXPECT_TRUE(s.TryPopVariable(u"project.a"));
  EXPECT_FALSE(s.TryPopVariable(u"project.a"));
}

TEST(VariableAntiRecursion, PopsOnlyTheTopAndComparesExactly) {
  TVariableAntiRecursion s;
  ASSERT_TRUE(s.TryPushVariable(u"a"));
  ASSERT_TRUE(s.TryPushVariable(u"b"));
  EXPECT_FALSE(s.TryPopVariable(u"a"));  // not on top
  EXPECT_FALSE(s.TryPopVariable(u"B"));  // exact comparison
  EXPECT_TRUE(s.TryPushVariable(u"A"));  // another letter case is another name
  EXPECT_TRUE(s.TryPopVariable(u"A"));
  EXPECT_TRUE(s.TryPopVariable(u"b"));
  EXPECT_TRUE(s.TryPopVariable(u"a"));
}

TEST(VariableAntiRecursion, PushWithinADepthChecksTheDepthFirst) {
  using TPush = IVariableAntiRecursion::TPush;
  TVariableAntiRecursion s;
  EXPECT_EQ(s.TryPushVariableWithin(u"a", 2), TPush::Pushed);
  EXPECT_EQ(s.TryPushVariableWithin(u"a", 2), TPush::OnStack);
  EXPECT_EQ(s.TryPushVariableWithin(u"b", 2), TPush::Pushed);
  EXPECT_EQ(s.TryPushVariableWithin(u"a", 2), TPush::TooDeep);  // full: the depth answers first
  EXPECT_EQ(s.TryPushVariableWithin(u"c", 2), TPush::TooDeep);
  EXPECT_EQ(s.GetDepth(), 2);
  EXPECT_TRUE(s.TryPopVariable(u"b"));
}

TEST(ZBAntiRecursionStack, PushRefusesCaseVariantsAndPopAnswersTopFirst) {
  test_support::EnsureCoreInitialized();
  IZBAntiRecursionStackPtr s = TAntiRecursionStack::CreateStack();
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s, TAntiRecursionStack::CreateStack());  // not a singleton
  EXPECT_TRUE(s->TryPush(u"Alpha"));
  EXPECT_FALSE(s->TryPush(u"ALPHA"));
  EXPECT_TRUE(s->TryPush(u"Beta"));
  EXPECT_EQ(s->Pop(), u"Beta");
  EXPECT_EQ(s->Pop(), u"Alpha");
  EXPECT_EQ(s->Pop(), u"");  // empty stack
  EXPECT_TRUE(s->TryPush(u"x"));
  s->Clear();
  EXPECT_EQ(s->Pop(), u"");
}

}  // namespace
}  // namespace taskelo
