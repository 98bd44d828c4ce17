/*
 * Checks the string list: splitting and joining text, searching, sorted insertion, name=value
 * entries, quoted comma text and objects attached to entries. One list type serves them all, and
 * its settings for case, sorting and duplicates decide how the same Add or IndexOf call behaves.
 * The last test covers the list that holds interfaces and keeps them alive for as long as their
 * entries exist.
 */
#include "core/base/string_list.h"

#include <gtest/gtest.h>

#include "core/base/exceptions.h"
#include "core/foundation/services/interfaced_string_list.h"

namespace taskelo {
namespace {

TEST(StringList, TextJoinsWithCrLfAndSplitsOnAnyBreak) {
  TStringList list;
  // CR LF counts as one break, and the final break ends "d" instead of opening a fifth line. Text
  // then writes CR LF after every line, the last included.
  list.SetText(u"a\r\nb\nc\rd\r\n");
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Text(), u"a\r\nb\r\nc\r\nd\r\n");
  list.SetText(u"x\r\n\r\ny");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list[1], u"");
  list.SetText(u"");
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Text(), u"");
}

TEST(StringList, SplitAtLineBreaksEndsALineAtEveryBreak) {
  EXPECT_EQ(SplitAtLineBreaks(u""), (std::vector<String>{u""}));
  // SplitAtLineBreaks keeps the empty piece after a final break, while SplitLines drops it.
  EXPECT_EQ(SplitAtLineBreaks(u"a\r\nb\rc\n"), (std::vector<String>{u"a", u"b", u"c", u""}));
  EXPECT_EQ(SplitLines(u"a\r\nb\rc\n"), (std::vector<String>{u"a", u"b", u"c"}));
}

TEST(StringList, CaseInsensitiveByDefault) {
  TStringList list{u"Alpha", u"Ärger"};
  EXPECT_EQ(list.IndexOf(u"ALPHA"), 0);
  EXPECT_EQ(list.IndexOf(u"äRGER"), 1);
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf(u"ALPHA"), -1);
}

TEST(StringList, SortedAddHonoursDuplicates) {
  TStringList list;
  list.SetSorted(true);
  // "apple" equals "Apple" when case is ignored, so the fourth Add leaves the list at three
  // entries and the first spelling stays.
  for (const char16_t* s : {u"pear", u"Apple", u"fig", u"apple"}) list.Add(s);
  EXPECT_EQ(list.ToVector(), (std::vector<String>{u"Apple", u"fig", u"pear"}));  // dupIgnore
  int index = -1;
  EXPECT_TRUE(list.Find(u"FIG", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find(u"grape", index));
  // After a failed Find the index is the place to insert: "grape" belongs between fig at 1 and
  // pear at 2.
  EXPECT_EQ(index, 2);
  // A position chosen by the caller could break the sort order, so Insert is refused on a sorted
  // list.
  EXPECT_THROW(list.Insert(0, u"x"), EStringListError);

  list.SetDuplicates(dupError);
  try {
    list.Add(u"PEAR");
    FAIL();
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message(), u"String list does not allow duplicates");
  }
  list.SetDuplicates(dupAccept);
  list.Add(u"pear");
  EXPECT_EQ(list.Count(), 4);
}

TEST(StringList, NamesAndValues) {
  TStringList list{u"a=1", u"B=two=2", u"plain"};
  // Names match without regard to case, and the value starts after the first "=", so later ones
  // belong to it.
  EXPECT_EQ(list.Values(u"b"), u"two=2");
  EXPECT_EQ(list.Names(1), u"B");
  EXPECT_EQ(list.ValueFromIndex(1), u"two=2");
  EXPECT_EQ(list.Names(2), u"");
  EXPECT_EQ(list.IndexOfName(u"A"), 0);
  list.SetValue(u"c", u"3");
  EXPECT_EQ(list[3], u"c=3");
  list.SetValue(u"A", u"9");
  // Setting an existing name rewrites the whole entry, including the caller's spelling of the
  // name.
  EXPECT_EQ(list[0], u"A=9");
  list.SetValue(u"a", u"");  // an empty value removes the entry
  EXPECT_EQ(list.IndexOfName(u"a"), -1);
}

TEST(StringList, CommaTextQuotesAndReads) {
  TStringList list{u"a", u"b c", u"d\"e", u""};
  // Entries with a blank or a quote are quoted and inner quotes doubled. The empty last entry
  // leaves only its comma.
  EXPECT_EQ(list.CommaText(), u"a,\"b c\",\"d\"\"e\",");
  TStringList back;
  back.SetCommaText(list.CommaText());
  EXPECT_EQ(back.ToVector(), list.ToVector());
  back.SetCommaText(u"x y, \"q,r\"");  // blanks separate outside quotes
  EXPECT_EQ(back.ToVector(), (std::vector<String>{u"x", u"y", u"q,r"}));
  TStringList one{u""};
  EXPECT_EQ(one.CommaText(), u"\"\"");
}

TEST(StringList, NulSeparatesLikeOtherControlCharacters) {
  TStringList list;
  // The length is given because the literal would otherwise end at its first NUL.
  list.SetCommaText(String(u"a\0b", 3));
  EXPECT_EQ(list.ToVector(), (std::vector<String>{u"a", u"b"}));
  list.SetDelimitedText(String(u"\0\0x,\0", 5));
  EXPECT_EQ(list.ToVector(), (std::vector<String>{u"x", u""}));
}

TEST(StringList, IndexRulesAndObjects) {
  TStringList list{u"a", u"b"};
  // Delete ignores an index outside the list, while Get raises for one.
  list.Delete(-1);
  list.Delete(list.Count());
  EXPECT_EQ(list.Count(), 2);
  try {
    (void)list.Get(2);
    FAIL();
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message(), u"List index out of bounds (2)");
  }
  auto obj = std::make_shared<int>(7);
  list.PutObject(1, obj);
  // The object moves together with its string.
  list.Move(1, 0);
  EXPECT_EQ(*list.GetObjectAs<int>(0), 7);
  EXPECT_EQ(list.IndexOfObject(obj), 0);
  list.Exchange(0, 1);
  EXPECT_EQ(list[0], u"a");
}

class Thing : public TInterfacedObject {};

TEST(InterfacedStringList, EntriesReleaseTheirInterfaces) {
  auto list = std::make_shared<TInterfacedStringList>();
  auto a = std::make_shared<Thing>();
  auto b = std::make_shared<Thing>();
  std::weak_ptr<Thing> watch = a;
  list->AddObject(u"a", a);
  list->AddObject(u"b", b);
  list->Add(u"plain");
  EXPECT_EQ(list->IndexOfObject(b), 1);
  EXPECT_EQ(list->GetObject(2), nullptr);
  list->Delete(-1);
  list->Delete(list->GetCount());
  list->Remove(std::make_shared<Thing>());  // not in the list: nothing happens
  EXPECT_EQ(list->GetCount(), 3);
  // From here on the list holds the only strong reference to the first Thing.
  a.reset();
  EXPECT_FALSE(watch.expired());
  list->Remove(list->GetObject(0));
  // GetObject's temporary reference ended with the previous statement, so the Thing is gone by
  // now.
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(list->GetString(0), u"b");
}

}  // namespace
}  // namespace taskelo
