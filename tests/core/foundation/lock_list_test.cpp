/*
 * Checks locks that are found by name regardless of case, can be taken repeatedly by one thread,
 * and keep a record only while in use. Tests hold a name, let a second thread try it, and watch a
 * flag or NameCount.
 */
#include "core/foundation/messaging/lock_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace taskelo {
namespace {

TEST(LockList, NamesDifferingOnlyInCaseAreOneLock) {
  TZBLockList list;
  list.Lock(u"a");
  std::atomic<bool> entered{false};
  std::thread other([&] {
    list.Lock(u"A");
    entered = true;
    list.Unlock(u"A");
  });
  // Gives the other thread time to reach Lock. A slow start cannot fail the test, since the flag
  // stays false either way.
  Sleep(30);
  EXPECT_FALSE(entered);
  EXPECT_EQ(list.NameCount(), 1);
  // Must precede the join, or the two threads would wait for each other.
  list.Unlock(u"a");
  other.join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(list.NameCount(), 0);
}

TEST(LockList, SameThreadLocksTwiceAndHoldsUntilSecondUnlock) {
  TZBLockList list;
  list.Lock(u"res");
  list.Lock(u"RES");
  std::atomic<bool> entered{false};
  std::thread other([&] {
    list.Lock(u"res");
    entered = true;
    list.Unlock(u"res");
  });
  // Takes the hold from two to one, so the other thread still waits.
  list.Unlock(u"res");
  Sleep(30);
  EXPECT_FALSE(entered);
  list.Unlock(u"res");
  other.join();
  EXPECT_TRUE(entered);
}

TEST(LockList, RecordGoesWithLastUnlockAndUnknownUnlockIsIgnored) {
  TZBLockList list;
  list.Unlock(u"never");
  list.Lock(u"x");
  EXPECT_EQ(list.NameCount(), 1);
  list.Unlock(u"x");
  EXPECT_EQ(list.NameCount(), 0);
  list.Lock(u"x");  // a new record
  EXPECT_EQ(list.NameCount(), 1);
  list.Unlock(u"x");
  EXPECT_EQ(list.NameCount(), 0);
}

TEST(LockList, UnlockByThreadNotHoldingRaisesAndLeavesLockIntact) {
  TZBLockList list;
  list.Lock(u"held");
  std::atomic<bool> raised{false};
  std::thread other([&] {
    try {
      list.Unlock(u"HELD");
    } catch (const EZBLockListException& e) {
      // The message quotes the name as this caller spelled it, not as it was locked.
      raised = e.Message().find(u"\"HELD\"") != String::npos;
    }
  });
  other.join();
  EXPECT_TRUE(raised);
  EXPECT_EQ(list.NameCount(), 1);
  list.Unlock(u"held");
  EXPECT_EQ(list.NameCount(), 0);
}

TEST(LockList, ContendedNamesSerialiseTheirHolders) {
  auto list = LockList();
  ASSERT_EQ(list, LockList());
  int counter = 0;  // guarded by the named lock alone
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Even threads use one spelling and odd threads the other, so all four contend for one lock:
      // 4 x 500 = 2000.
      const String name = t % 2 ? u"Counter" : u"cOUNTER";
      for (int i = 0; i < 500; ++i) {
        list->Lock(name);
        ++counter;
        list->Unlock(name);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 2000);
}

}  // namespace
}  // namespace taskelo
