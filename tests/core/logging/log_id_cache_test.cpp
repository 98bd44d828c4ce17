// The writer's LogID cache: an ID is found by any spelling of the same GUID (letter case,
// braces), other IDs by their exact text; only an entry's last instance is kept; thousands of
// entries (the table grows) stay found; Clear forgets them all.
#include <gtest/gtest.h>

#include "core/logging/archive_db.h"

namespace taskelo {
namespace {

String Guid(int n) {
  String digits = IntToStr(n);
  while (digits.size() < 12) digits = u"0" + digits;
  return u"{8B1C7E20-4F3A-4C6D-8E9B-" + digits + u"}";
}

TEST(LogIdCache, FindsEveryIDByItsStoredForm) {
  const struct {
    const char16_t* Added;
    const char16_t* Asked;
    bool Found;
  } cases[] = {
      {u"{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}", u"{8b1c7e20-4f3a-4c6d-8e9b-2a5d1f0c3e11}", true},
      {u"8b1c7e20-4f3a-4c6d-8e9b-2a5d1f0c3e11", u"{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}", true},
      {u"{8b1c7e20-4f3a-4c6d-8e9b-2a5d1f0c3e11}", u"8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11", true},
      {u"{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11]", u"{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11]", true},
      {u"{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}", u"{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E12}", false},
      {u"List1", u"List1", true},
      {u"List1", u"list1", false},
      {u"{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E1G}", u"{8b1c7e20-4f3a-4c6d-8e9b-2a5d1f0c3e1g}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUTF8(c.Added) + " / " + ToUTF8(c.Asked));
    TLogIdCache cache;
    cache.Add(TLogIDRef(c.Added), 2, 77);
    EXPECT_EQ(cache.TestCache(TLogIDRef(c.Asked), 2), c.Found ? 77 : -1);
    EXPECT_EQ(cache.TestCache(TLogIDRef(c.Added), 1), -1);  // another instance
    // What the row holds for the ID is NormaliseLogID's text.
    std::string stored;
    TLogIDRef(c.Added).AppendStored(stored);
    EXPECT_EQ(FromUTF8(stored), NormaliseLogID(c.Added));
  }
}

TEST(LogIdCache, KeepsTheLastInstanceOfThousandsOfIDsUntilCleared) {
  constexpr int cIds = 5000;
  std::vector<String> ids;
  for (int i = 0; i < cIds; ++i) ids.push_back(i % 10 == 0 ? u"Text " + IntToStr(i) : Guid(i));
  TLogIdCache cache;
  for (int i = 0; i < cIds; ++i) cache.Add(TLogIDRef(ids[i]), 1, i);
  for (int i = 0; i < cIds; i += 2) cache.Add(TLogIDRef(ids[i]), 2, cIds + i);
  for (int i = 0; i < cIds; ++i) {
    EXPECT_EQ(cache.TestCache(TLogIDRef(ids[i]), i % 2 ? 1 : 2), i % 2 ? i : cIds + i) << i;
    EXPECT_EQ(cache.TestCache(TLogIDRef(ids[i]), i % 2 ? 2 : 1), -1) << i;
  }
  cache.Clear();
  for (int i = 0; i < cIds; ++i) EXPECT_EQ(cache.TestCache(TLogIDRef(ids[i]), i % 2 ? 1 : 2), -1) << i;
  cache.Add(TLogIDRef(ids[3]), 1, 9);
  EXPECT_EQ(cache.TestCache(TLogIDRef(ids[3]), 1), 9);
}

}  // namespace
}  // namespace taskelo
