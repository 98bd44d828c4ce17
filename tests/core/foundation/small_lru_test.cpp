/*
 * Checks a table of three entries that drops the least recently used one when another is added.
 * Lookup runs a predicate over the entries, and a hit counts as a use, so a mere Find changes
 * which entry goes next.
 */
#include "core/base/small_lru.h"

#include <gtest/gtest.h>

#include <string>

namespace taskelo {
namespace {

struct TEntry {
  std::string key;
  int value;
};

using TLru = TSmallLru<TEntry, 3>;

TEntry* FindKey(TLru& lru, const std::string& key) {
  return lru.Find([&](const TEntry& e) { return e.key == key; });
}

TEST(SmallLruTest, AFullTableDropsTheLeastRecentlyUsed) {
  TLru lru;
  lru.Add({"a", 1});
  lru.Add({"b", 2});
  lru.Add({"c", 3});
  EXPECT_TRUE(lru.Full());
  ASSERT_NE(FindKey(lru, "a"), nullptr);  // a is now the most recent: b is the oldest
  EXPECT_EQ(lru.Oldest().key, "b");
  // The order of use is b, c, a at this point, so adding d pushes out b.
  EXPECT_EQ(lru.Add({"d", 4}).value, 4);
  EXPECT_EQ(lru.Size(), 3u);
  EXPECT_EQ(FindKey(lru, "b"), nullptr);
  for (const char* kept : {"a", "c", "d"}) {
    TEntry* e = FindKey(lru, kept);
    ASSERT_NE(e, nullptr) << kept;
    EXPECT_EQ(e->key, kept);
  }
}

TEST(SmallLruTest, FindAnswersTheEntryItselfOrNull) {
  TLru lru;
  EXPECT_EQ(FindKey(lru, "a"), nullptr);
  lru.Add({"a", 1});
  // Find hands out a pointer to the stored entry, so this write is seen by the next lookup.
  FindKey(lru, "a")->value = 7;
  EXPECT_EQ(FindKey(lru, "a")->value, 7);
}

TEST(SmallLruTest, DropsTheNewestTheOldestOrAll) {
  TLru lru;
  lru.Add({"a", 1});
  lru.Add({"b", 2});
  lru.Add({"c", 3});
  ASSERT_NE(FindKey(lru, "a"), nullptr);
  lru.DropNewest();  // a, just found
  EXPECT_EQ(FindKey(lru, "a"), nullptr);
  lru.DropOldest();  // b
  EXPECT_EQ(FindKey(lru, "b"), nullptr);
  EXPECT_EQ(lru.Size(), 1u);
  EXPECT_NE(FindKey(lru, "c"), nullptr);
  lru.Clear();
  EXPECT_EQ(lru.Size(), 0u);
  EXPECT_FALSE(lru.Full());
}

}  // namespace
}  // namespace taskelo
