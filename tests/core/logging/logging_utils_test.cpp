/*
 * Feeds fixed inputs to the helpers that clean file names, SQL text and log IDs, then checks that
 * the statistics list owns what it is given. The text tests compare each result with an exact
 * expected string, so a change to any cleaning rule shows up as a changed row. The list tests
 * follow one object through a weak pointer to see when it is released.
 */
#include <gtest/gtest.h>

#include "core/logging/log_database.h"
#include "core/logging/logging_interfaces.h"
#include "core/logging/logging_utils.h"

namespace taskelo {
namespace {

// One input with the result expected from each of three functions: old_rule from SanitiseTextOld,
// text from SanitiseText and log_name from SanitiseLogFileName.
struct TNameCase {
  const char16_t* input;
  const char16_t* old_rule;
  const char16_t* text;
  const char16_t* log_name;
};

TEST(LoggingUtils, SanitisesFileNames) {
  // Both text rules drop the last extension, and only the log name puts it back. The old rule also
  // replaces spaces and hyphens: "a-b c.log4" gives "a_b_c" under it but "a-b c" under the newer
  // one. In "a.b.log5" the inner dot is part of the name, so it becomes an underscore.
  const TNameCase cases[] = {
      {u"C:\\logs\\my project (2).log5", u"C:\\logs\\my_project__2_", u"C:\\logs\\my project _2_",
       u"C:\\logs\\my project _2_.log5"},
      {u"/home/u/a-b c.log4", u"/home/u/a_b_c", u"/home/u/a-b c", u"/home/u/a-b c.log4"},
      // No extension: none is added; accented letters are outside the kept set.
      {u"/x/caf\u00e9 log", u"/x/caf__log", u"/x/caf_ log", u"/x/caf_ log"},
      // A dot in a folder name is no extension; the folder part is never cleaned.
      {u"/my.dir (1)/run", u"/my.dir (1)/run", u"/my.dir (1)/run", u"/my.dir (1)/run"},
      {u"a.b.log5", u"a_b", u"a_b", u"a_b.log5"},
  };
  for (const auto& c : cases) {
    // Names the row in the output if one of the three checks below fails.
    SCOPED_TRACE(ToUTF8(c.input));
    EXPECT_EQ(SanitiseTextOld(c.input), c.old_rule);
    EXPECT_EQ(SanitiseText(c.input), c.text);
    EXPECT_EQ(SanitiseLogFileName(c.input), c.log_name);
  }
}

TEST(LoggingUtils, SafeSQLStringBlanksQuotesAndLineBreaks) {
  EXPECT_EQ(SafeSQLString(u"it's"), u"it s");
  EXPECT_EQ(SafeSQLString(u"say \"hi\""), u"say  hi ");
  // The pair of line-break characters becomes one space, not two.
  EXPECT_EQ(SafeSQLString(u"one\r\ntwo"), u"one two");
  EXPECT_EQ(SafeSQLString(u"one\ntwo"), u"one\ntwo");  // a lone line feed stays
  EXPECT_EQ(SafeSQLString(u"a\rb"), u"a\rb");
}

TEST(LoggingUtils, RecognisesArchiveExtensions) {
  EXPECT_TRUE(IsZBLogArchiveDB(u"/p/x.LOG5"));
  EXPECT_TRUE(IsZBLogArchiveDB(u"x.log4"));
  EXPECT_FALSE(IsZBLogArchiveDB(u"x.log"));
  EXPECT_FALSE(IsZBLogArchiveDB(u"x.log55"));
  EXPECT_FALSE(IsZBLogArchiveDB(u"/dir.log5/x"));
  EXPECT_FALSE(IsZBLogArchiveDB(u""));
}

// IDs are stored as upper-case braced GUID text whatever form the sender used; text that is no
// GUID is stored as given.
TEST(LoggingUtils, NormalisesLogIDs) {
  // The row ending in G has a character that is no hex digit, and the row with a plus lacks a
  // hyphen, so both come back unchanged.
  const struct {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}", u"{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}"},
      {u"{8b1c7e20-4f3a-4c6d-8e9b-2a5d1f0c3e11}", u"{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}"},
      {u"8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11", u"{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}"},
      {u"{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E1G}", u"{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E1G}"},
      {u"{8B1C7E20+4F3A-4C6D-8E9B-2A5D1F0C3E11}", u"{8B1C7E20+4F3A-4C6D-8E9B-2A5D1F0C3E11}"},
      {u"List1", u"List1"},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormaliseLogID(c.in), String(c.out)) << ToUTF8(c.in);
}

TEST(StatsList, OwnsItsObjects) {
  std::weak_ptr<TStatsObj> watch;
  {
    TStatsList list;
    auto obj = std::make_shared<TStatsObj>(u"Monday", 3, 1);
    // Taken before the move below, which leaves obj empty and the list with the only strong
    // reference.
    watch = obj;
    EXPECT_EQ(list.AddStatsObject(std::move(obj)), 0);
    list.AddStatsObject(std::make_shared<TStatsObj>(u"Tuesday", 0, 2));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Get(1), u"Tuesday");
    // A plain pointer that takes no share in ownership, so it must not be used after the list is
    // gone.
    TStatsObj* borrowed = list.StatObjects(0);
    EXPECT_EQ(borrowed->Item, u"Monday");
    EXPECT_EQ(borrowed->Success, 3);
    EXPECT_EQ(borrowed->Fail, 1);
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());  // freed with the list
}

TEST(StatsList, RefusesNoObject) {
  TStatsList list;
  EXPECT_THROW(list.AddStatsObject(nullptr), EArgumentNilException);
}

}  // namespace
}  // namespace taskelo
