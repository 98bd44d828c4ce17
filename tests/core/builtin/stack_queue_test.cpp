// Stacks and queues: order, the item actions, a waiting pop fed by another thread, the iterator.
#include <gtest/gtest.h>

#include <thread>

#include "builtin_fixture.h"
#include "core/builtin/stack_queue_actions.h"
#include "core/base/string_list.h"

namespace taskelo {
namespace {

using namespace test_support;

// Makes a pop believe it runs in an async group. A pop's WaitTime counts just in such a context;
// under the plain context an empty list fails the pop at once.
class TAsyncContext : public TTestActionContext {
 public:
  bool GetIsAsync() override { return true; }
};

// Builds an action tree in which the list Q already exists, with helpers that create item actions
// bound to it by name. The list belongs to the define action, so it can also be reached directly
// through List.
struct TListTree : TBuiltinTree {
  std::shared_ptr<TZBListDefineAction> define = std::make_shared<TZBListDefineAction>();
  explicit TListTree(bool stack = false) {
    Add(define);
    define->SetListName(u"Q");
    define->SetIsStack(stack);
    // The define action has to run here, since the list that Push and Pop look up by name is the
    // result of that run.
    EXPECT_TRUE(Run(define));
  }
  IZBListPtr List() { return define->GetListObject(); }
  template <typename T>
  std::shared_ptr<T> Item() {
    // Each call makes a new action, already in the tree and pointed at Q, so settings from one
    // step do not leak into the next.
    auto a = std::make_shared<T>();
    a->ListName = u"Q";
    Add(a);
    return a;
  }
  bool Push(const String& item) {
    auto a = Item<TZBListPushAction>();
    a->Item = item;
    return Run(a);
  }
  // The test must have added OUT first. A failed run yields "<failed>" instead of the old content
  // of OUT, so a stale value cannot pass for a popped one.
  String Pop() {
    auto a = Item<TZBListPopAction>();
    a->SaveToVariable = u"OUT";
    return Run(a) ? Value(u"OUT").AsString() : String(u"<failed>");
  }
};

// With a, b, c pushed, a queue pops a and then peeks b, while a stack pops c and then peeks b. Two
// items remain in both cases, because a peek removes nothing.
TEST(StackQueue, OrderTable) {
  struct Case {
    bool stack;
    const char16_t* pop;
    const char16_t* peek;
  } cases[] = {{false, u"a", u"b"}, {true, u"c", u"b"}};
  for (const auto& c : cases) {
    TListTree t(c.stack);
    t.AddVariable(u"OUT", u"");
    for (const char16_t* item : {u"a", u"b", u"c"}) EXPECT_TRUE(t.Push(item));
    EXPECT_EQ(t.Pop(), c.pop);
    auto peek = t.Item<TZBListPeekAction>();
    peek->SaveToVariable = u"OUT";
    EXPECT_TRUE(t.Run(peek));
    EXPECT_EQ(t.Value(u"OUT").AsString(), c.peek);
    EXPECT_EQ(t.List()->GetCount(), 2);
  }
}

TEST(StackQueue, ItemActions) {
  TListTree t;
  t.AddVariable(u"OUT", u"");
  auto multi = t.Item<TZBListPushAction>();
  // The text has three lines, the middle one blank. The log counts 3 items, while the list ends up
  // holding x and y.
  multi->Item = u"x\r\n\r\ny";
  multi->AddMultipleItems = true;
  EXPECT_TRUE(t.Run(multi));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Information: Pushed: 3 items"));
  EXPECT_EQ(t.List()->GetListItems()->GetText(), u"x\r\ny\r\n");

  auto insert = t.Item<TZBListInsertAction>();
  insert->Item = u"first";
  // Index 0 is the front of the queue, so the next pop returns "first" and leaves x and y. Index 9
  // then lies past the end, and the same action fails.
  insert->Index = u"0";
  EXPECT_TRUE(t.Run(insert));
  EXPECT_EQ(t.Pop(), u"first");
  insert->Index = u"9";
  EXPECT_FALSE(t.Run(insert));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: Queue operation failed:"));

  auto contains = t.Item<TZBListContainsAction>();
  // The list holds "x", so finding "X" shows that the comparison ignores case. The answer is also
  // stored in OUT as a boolean.
  contains->ContainsValue = u"X";
  contains->FailIfCondition = lcFailIfNotContains;
  contains->SaveToVariable = u"OUT";
  EXPECT_TRUE(t.Run(contains));
  EXPECT_TRUE(t.Value(u"OUT").AsBoolean());

  auto clear = t.Item<TZBListClearAction>();
  EXPECT_TRUE(t.Run(clear));
  // The check below compares the whole log, so earlier lines must go first. An empty queue makes
  // this action return false with an Information line and no error.
  t.ctx->Clear();
  auto empty = t.Item<TZBListIsEmptyAction>();
  EXPECT_FALSE(t.Run(empty));
  EXPECT_EQ(t.ctx->Lines(), (std::vector<String>{u"Information: Queue is empty"}));

  auto pop = t.Item<TZBListPopAction>();
  pop->WaitTime = 30;  // outside an async group the wait does not apply
  EXPECT_FALSE(t.Run(pop));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: No items in the list."));

}

// The list is empty when the pop starts, so it can succeed just by waiting until the producer
// pushes after 100 ms.
TEST(StackQueue, AWaitingPopReceivesFromAProducerThread) {
  TListTree t;
  t.AddVariable(u"OUT", u"");
  // The context is swapped after the constructor has defined Q, and before the pop runs, because
  // the pop asks it whether waiting applies.
  t.ctx = std::make_shared<TAsyncContext>();
  auto pop = t.Item<TZBListPopAction>();
  pop->WaitTime = 30;
  pop->SaveToVariable = u"OUT";
  IZBListPtr list = t.List();
  // The thread gets its own copy of the list pointer and does not touch the tree while the main
  // thread is running an action in it.
  std::thread producer([list] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    list->Push(u"late");
  });
  EXPECT_TRUE(t.Run(pop));
  producer.join();
  EXPECT_EQ(t.Value(u"OUT").AsString(), u"late");
}

// StopSignalled, called from another thread, ends the wait early and makes the pop fail. OUT still
// reads "kept", so a failed pop leaves its target variable untouched.
TEST(StackQueue, AStoppedWaitFails) {
  TListTree t;
  t.AddVariable(u"OUT", u"kept");
  t.ctx = std::make_shared<TAsyncContext>();
  auto pop = t.Item<TZBListPopAction>();
  pop->WaitTime = 30;
  pop->SaveToVariable = u"OUT";
  std::thread stopper([pop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pop->StopSignalled();
  });
  EXPECT_FALSE(t.Run(pop));
  stopper.join();
  EXPECT_EQ(t.Value(u"OUT").AsString(), u"kept");
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: Pop operation failed"));
}

// Each Run of the iterator is one turn of the loop: it takes the next item off the list and puts
// it in ITEM. State is kept between runs, so the end of a loop can be told from a loop that had no
// turns.
TEST(StackQueue, IteratorTakesEveryItemAndAMissingListFails) {
  TListTree t;
  t.AddVariable(u"ITEM", u"");
  for (const char16_t* item : {u"a", u"b", u"c"}) t.Push(item);
  auto it = std::make_shared<TStackQueueIteratorAction>();
  it->ListName = u"Q";
  it->ZBVariable = u"ITEM";
  it->FailIfNoIterations = true;
  t.Add(it);
  String seen;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(t.Run(it));
    seen += t.Value(u"ITEM").AsString();
  }
  EXPECT_EQ(seen, u"abc");
  EXPECT_TRUE(t.Run(it));  // empty after three items taken: done, no failure
  // Reset forgets the three turns already made. Without it, the next run would again count as the
  // normal end of the earlier loop, and FailIfNoIterations would not apply.
  it->Reset();
  EXPECT_FALSE(t.Run(it));  // a fresh loop over an empty list
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: No iterations done and Fail if no Iterations is set."));

  // A missing list is an error in its own right; FailIfNoIterations is not set on this action.
  auto missing = std::make_shared<TStackQueueIteratorAction>();
  missing->ListName = u"NOPE";
  missing->ZBVariable = u"ITEM";
  EXPECT_FALSE(t.Run(missing));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: Stack/Queue not found: NOPE"));
}

}  // namespace
}  // namespace taskelo
