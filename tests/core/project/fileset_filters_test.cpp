// The five filters, the filter list's script members and the registry.
#include <gtest/gtest.h>


#include "core/base/date_time.h"
#include "core/base/exceptions.h"
#include "core/init/core_init.h"
#include "core/foundation/services/ioc.h"
#include "core/base/io/encoding.h"
#include "core/base/text/regular_expression.h"
#include "core/project/fileset_filters.h"
#include "core/project/fileset_objects.h"
#include "core/project/fileset_patterns.h"
#include "fileset_test_support.h"

namespace taskelo {
namespace {

using test::FakeAction;
using test::TempTree;

// Builds a search record in memory, so filters can be tested without a file on disk. The name is
// always f.txt, which the path tests rely on, and the time fields are left for the caller to set.
TSearchRec Rec(int attr, std::int64_t size = 0) {
  TSearchRec r;
  r.Name = u"f.txt";
  r.Attr = attr;
  r.Size = size;
  return r;
}

// A capital letter demands the attribute, a small one forbids it and a dot ignores it. With "r.H."
// a hidden file passes, but one that is hidden and read-only fails. Empty text sets no condition.
TEST(FileSetFilterAttribs, TruthTable) {
  struct Case {
    const char16_t* attribs;
    int attr;
    bool keeps;
  } cases[] = {
      {u"..H.", faHidden, true},
      {u"..H.", 0, false},
      {u"..h.", faHidden, false},
      {u"..h.", faReadOnly, true},
      {u"....", faHidden | faReadOnly, true},
      {u"", faHidden, true},
      {u"R...", faReadOnly, true},
      {u"R...", 0, false},
      {u"r.H.", faHidden, true},
      {u"r.H.", faHidden | faReadOnly, false},
      {u".S..", 0, false},  // never set on Linux
      {u"...a", 0, true},   // never set on Linux
  };
  for (const Case& c : cases) {
    TZBFileSetFilterAttribs f;
    f.SetAttribs(c.attribs);
    EXPECT_EQ(f.TestMatch(Rec(c.attr), u"/x/"), c.keeps) << ToUTF8(c.attribs) << " " << c.attr;
  }
  TZBFileSetFilterAttribs f;
  // Letters may come in any order: each goes to its fixed place in the order R, S, H, A, and
  // unknown ones are dropped, so "xaZs" reads back as ".s.a".
  f.SetAttribs(u"rH");
  EXPECT_EQ(f.GetAttribs(), u"r.H.");
  f.SetAttribs(u"xaZs");
  EXPECT_EQ(f.GetAttribs(), u".s.a");
}

TEST(FileSetFilterSize, Table) {
  // Sizes are compared as exact byte counts, not rounded to the unit: 1536 bytes is neither equal
  // to 1 KB (1024) nor rounded up to 2 KB (2048), so it counts as less than 2 KB. More and less
  // are strict, so 100 bytes is not less than 100. The 5 GB row needs more than 32 bits.
  struct Case {
    std::uint32_t size;
    TSizeCompare by;
    TFileSizeUnits units;
    std::int64_t bytes;
    bool keeps;
  } cases[] = {
      {1, scMore, fsuKBs, 1025, true},  {1, scMore, fsuKBs, 1024, false}, {1, scEqual, fsuKBs, 1024, true},
      {1, scEqual, fsuKBs, 1536, false}, {2, scLess, fsuKBs, 1536, true}, {100, scLess, fsuBytes, 100, false},
      {1, scEqual, fsuMBs, 1 << 20, true}, {1, scMore, fsuGBs, 5LL << 30, true},
  };
  for (const Case& c : cases) {
    TZBFileSetFilterSize f;
    f.SetSize(c.size);
    f.SetCompareBy(c.by);
    f.SetUnits(c.units);
    EXPECT_EQ(f.TestMatch(Rec(0, c.bytes), u"/"), c.keeps) << c.bytes;
  }
}

TEST(FileSetFilterDate, GranularityAndDirections) {
  const TDateTime ref = EncodeDateTime(2024, 5, 10, 12, 0, 0, 0);
  // A TDateTime counts days, so one second is 1/86400 of a unit.
  const TDateTime sec = 1.0 / 86400;
  // Granularity is a tolerance in seconds that widens every comparison. With 60, a file 60 seconds
  // from the reference still counts as equal but one 62 seconds away does not, and "before"
  // accepts a file up to 60 seconds later than the reference.
  struct Case {
    TFilterWhen when;
    std::uint32_t granularity;
    double offsetSeconds;
    bool keeps;
  } cases[] = {
      {swEqual, 60, 0, true},    {swEqual, 60, 60, true},   {swEqual, 60, -60, true},
      {swEqual, 60, 62, false},  {swEqual, 60, -62, false}, {swEqual, 0, 0, true},
      {swBefore, 0, -2, true},   {swBefore, 0, 2, false},   {swBefore, 60, 60, true},
      {swAfter, 0, 2, true},     {swAfter, 0, -2, false},   {swAfter, 60, -60, true},
  };
  for (const Case& c : cases) {
    TZBFileSetFilterDate f;
    f.SetTheDateTime(ref);
    f.SetWhen(c.when);
    f.SetGranularity(c.granularity);
    // Selects the last write time, the one date the record below fills in.
    f.SetFileDateAttrib(daModified);
    TSearchRec r = Rec(0);
    r.LastWriteTime = ref + c.offsetSeconds * sec;
    EXPECT_EQ(f.TestMatch(r, u"/"), c.keeps) << static_cast<int>(c.when) << " " << c.offsetSeconds;
  }
}

TEST(FileSetFilterDate, DatesAfter2044CompareCorrectly) {
  TZBFileSetFilterDate f;
  // The file dates used here are 2030 and 2060, one on each side of the reference, so a comparison
  // that went wrong for late dates would give the opposite answers.
  f.SetTheDateTime(EncodeDateTime(2050, 1, 1, 0, 0, 0, 0));
  f.SetFileDateAttrib(daModified);
  TSearchRec r = Rec(0);
  r.LastWriteTime = EncodeDateTime(2030, 1, 1, 0, 0, 0, 0);
  f.SetWhen(swBefore);
  EXPECT_TRUE(f.TestMatch(r, u"/"));
  f.SetWhen(swAfter);
  EXPECT_FALSE(f.TestMatch(r, u"/"));
  r.LastWriteTime = EncodeDateTime(2060, 1, 1, 0, 0, 0, 0);
  EXPECT_TRUE(f.TestMatch(r, u"/"));
}

TEST(FileSetFilterDate, PreparationFromTextVariableAndErrors) {
  auto action = std::make_shared<FakeAction>();
  TZBFileSetFilterDate f;
  // The spaces at both ends are trimmed before conversion, and the logged message shows the
  // trimmed text.
  f.SetTheDateTimeAsStr(u" 2024-05-10 12:00:00 ");
  ASSERT_TRUE(f.Prepare(action));
  EXPECT_DOUBLE_EQ(f.ExpandedDateTime(), EncodeDateTime(2024, 5, 10, 12, 0, 0, 0));
  EXPECT_EQ(action->messages.back().first, u"Date filter using date: 2024-05-10 12:00:00");

  // One reference to a date-typed variable is used without converting text.
  action->vars[u"When"] = Variant::FromDate(EncodeDate(2001, 2, 3));
  for (const char16_t* text : {u"%When%", u"$(When)"}) {
    action->messages.clear();
    f.SetTheDateTimeAsStr(text);
    ASSERT_TRUE(f.Prepare(action)) << ToUTF8(text);
    EXPECT_DOUBLE_EQ(f.ExpandedDateTime(), EncodeDate(2001, 2, 3));
    // Converting text logs a message, as the first case showed, so an empty list proves that the
    // variable's date was taken directly.
    EXPECT_TRUE(action->messages.empty());
  }

  // Empty text is no error: preparation succeeds and the date is zero.
  f.SetTheDateTimeAsStr(u"");
  EXPECT_TRUE(f.Prepare(action));
  EXPECT_EQ(f.ExpandedDateTime(), 0);

  // Bad text makes Prepare return false and log an error, without throwing.
  f.SetTheDateTimeAsStr(u"not a date");
  EXPECT_FALSE(f.Prepare(action));
  EXPECT_EQ(action->messages.back().first,
            u"Error converting string to date/time: 'not a date' is not a valid date and time");
  EXPECT_EQ(action->messages.back().second, Error);
}

// Shows what a failed Prepare does to the whole scan: RefreshFileSet turns it into an exception
// and the set stays empty, although a.txt is in the folder.
TEST(FileSetFilterDate, BadDateTextFailsTheRefresh) {
  InitCore();
  TempTree t;
  t.File("a.txt");
  TZBFileSetObject fs;
  fs.SetBaseDirectory(t.Base());
  fs.GetPatternList()->AddFileSetPattern()->SetItem(u"*.*");
  // Lookup ignores case: the kind is listed as "Date/Time".
  auto f = TCoreFileSets::FilterRegistry()->CreateFilter(u"date/time");
  ASSERT_TRUE(f);
  // The registry returns a general filter, so the date setter has to be reached through the
  // filter's own interface.
  std::dynamic_pointer_cast<IZBFileSetFilterDate>(f)->SetTheDateTimeAsStr(u"31/31/31");
  fs.GetFilterList()->AddFileSetFilter(f);
  auto action = std::make_shared<FakeAction>();
  try {
    fs.RefreshFileSet(action);
    // Reached only if the refresh does not throw. The catch block is used so that the message can
    // be checked too.
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Failed to prepare FileSet.");
  }
  EXPECT_EQ(fs.GetCount(), 0);
}

TEST(FileSetFilterContains, FindsTextAcrossChunkBorders) {
  TempTree t;
  t.File("plain.txt", "0123456789HELLO world 0123456789");
  // The explicit lengths are needed because the data contains zero bytes, at which a plain C
  // string would end. The first two bytes are the UTF-16 little-endian mark, and the next 14 hold
  // the seven characters "abHelLo".
  t.File("bom16.txt", std::string("\xFF\xFE", 2) + std::string("a\0b\0H\0e\0l\0L\0o\0", 14));
  t.File("utf8.txt", "xx\xC3\xA9t\xC3\xA9 ok");  // "xxété ok"
  struct Case {
    const char* file;
    const char16_t* text;
    bool caseSensitive;
    bool found;
  } cases[] = {
      {"plain.txt", u"HELLO", true, true},  {"plain.txt", u"hello", false, true}, {"plain.txt", u"hello", true, false},
      {"plain.txt", u"9HELLO w", true, true}, {"plain.txt", u"absent", false, false},
      {"bom16.txt", u"hello", false, true}, {"bom16.txt", u"HelLo", true, true},
      {"utf8.txt", u"\u00e9t\u00e9", true, true},
  };
  // The small sizes put borders inside the searched text. HELLO lies at offsets 10 to 14 of
  // plain.txt, so a border at 11 cuts it after the H, and a border at 16 cuts off the last
  // character of "9HELLO w". The odd sizes also split a two-byte character in the UTF-16 file:
  // offset 9 is the second byte of its "e". With 4096 each file fits in one chunk.
  for (std::size_t chunk : {std::size_t(8), std::size_t(9), std::size_t(11), std::size_t(4096)}) {
    for (const Case& c : cases) {
      EXPECT_EQ(TZBFileSetFilterContains::FileContains(t.Full(c.file), c.text, c.caseSensitive, chunk), c.found)
          << c.file << " " << ToUTF8(c.text) << " chunk " << chunk;
    }
  }
}

TEST(FileSetFilterContains, FoldersAreRejectedAndUnreadableFilesFail) {
  TZBFileSetFilterContains f;
  TSearchRec dir = Rec(faDirectory);
  dir.Name = u"sub";
  EXPECT_TRUE(f.TestMatch(dir, u"/no/such/"));  // an empty text accepts without reading
  f.SetCompareText(u"x");
  // Called again because the text has changed. No action is needed when the text has no variables
  // to expand.
  ASSERT_TRUE(f.Prepare(nullptr));
  // The path does not exist, so a result without an exception shows that a folder is rejected
  // before any attempt to open it.
  EXPECT_FALSE(f.TestMatch(dir, u"/no/such/"));
  TSearchRec missing = Rec(0);
  // A file that can't be opened raises an error instead of counting as no match.
  EXPECT_THROW(f.TestMatch(missing, u"/no/such/"), EStreamError);
}

TEST(FileSetFilterContains, InARefreshFoldersDoNotFailTheScan) {
  InitCore();
  TempTree t;
  t.File("yes.txt", "needle");
  t.File("no.txt", "hay");
  // Lies beside the files so that the scan also meets a folder, which must neither stop the
  // refresh nor appear in the result.
  t.Dir("folder");
  TZBFileSetObject fs;
  fs.SetBaseDirectory(t.Base());
  fs.GetPatternList()->AddFileSetPattern()->SetItem(u"*.*");
  auto f = std::make_shared<TZBFileSetFilterContains>();
  // The variable is expanded to NEEDLE during the refresh. It still finds "needle", since the
  // comparison ignores case unless told otherwise.
  f->SetCompareText(u"%N%");
  fs.GetFilterList()->AddFileSetFilter(f);
  auto action = std::make_shared<FakeAction>();
  action->vars[u"N"] = Variant(String(u"NEEDLE"));
  fs.RefreshFileSet(action);
  ASSERT_EQ(fs.GetCount(), 1);
  EXPECT_EQ(fs.GetFileName(0), t.Full("yes.txt"));
}

TEST(FileSetFilterPathContains, TextAndExpressions) {
  // The text is matched against folder and name joined, here "/p/src/f.txt", which is why "src/f"
  // is found. An expression may match anywhere in the path unless it is anchored, and empty text
  // accepts everything, even as a case-sensitive expression.
  struct Case {
    const char16_t* text;
    bool regex;
    bool caseSensitive;
    bool keeps;
  } cases[] = {
      {u"SRC/", false, false, true}, {u"SRC/", false, true, false}, {u"src/f", false, true, true},
      {u"s.c/F\\.TXT$", true, false, true}, {u"s.c/F\\.TXT$", true, true, false}, {u"", true, true, true},
      {u"^/p/", true, true, true},
  };
  for (const Case& c : cases) {
    TZBFileSetFilterPathContains f;
    f.SetCompareText(c.text);
    f.SetIsRegexp(c.regex);
    f.SetCaseSensitive(c.caseSensitive);
    ASSERT_TRUE(f.Prepare(nullptr));
    EXPECT_EQ(f.TestMatch(Rec(0), u"/p/src/"), c.keeps) << ToUTF8(c.text);
  }
  TZBFileSetFilterPathContains bad;
  bad.SetCompareText(u"(unclosed");
  bad.SetIsRegexp(true);
  // A malformed expression throws from Prepare, unlike the date filter, which returns false for
  // bad text.
  EXPECT_THROW(bad.Prepare(nullptr), ERegularExpressionError);
}

TEST(FileSetFilterRegistry, KindsListAndScriptMembers) {
  InitCore();
  auto registry = TCoreFileSets::FilterRegistry();
  TStringList names;
  registry->GetFilterTypeNames(names);
  EXPECT_EQ(names.ToVector(), (std::vector<String>{u"Contains", u"Path Contains", u"Attributes", u"Date/Time", u"Size"}));
  // Registering a kind again must not list it twice. The same name list is reused below, so a
  // count of 5 also shows that GetFilterTypeNames replaces the old contents instead of adding to
  // them.
  registry->RegisterFilter(TZBFileSetFilterSize::MetaClass());
  registry->GetFilterTypeNames(names);
  EXPECT_EQ(names.Count(), 5);
  EXPECT_EQ(registry->CreateFilter(u"nope"), nullptr);
  auto contains = registry->CreateFilter(u"contains");
  ASSERT_TRUE(contains);
  EXPECT_EQ(contains->GetFilterInfo(), u"Select files that contain a particular text string");
  EXPECT_TRUE(contains->TestMatch(Rec(faDirectory), u"/nowhere/"));  // empty text: everything

  TZBFileSetFilterList list;
  Variant size = list.ScriptAddFilter(u"Size");
  ASSERT_TRUE(Supports<IZBFileSetFilterSize>(size.AsObject()));
  // An unknown kind gives the script an empty value and adds nothing, so the count stays at 1.
  EXPECT_TRUE(list.ScriptAddFilter(u"Unknown").IsEmpty());
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.ScriptIndexOf(size), 0);
  // A value that holds no object is simply not found.
  EXPECT_EQ(list.ScriptIndexOf(Variant(String(u"x"))), -1);
  // Positions past the end are harmless: the getters return an empty value or null, and the delete
  // below changes nothing.
  EXPECT_TRUE(list.ScriptGetFilter(1).IsEmpty());
  EXPECT_EQ(list.GetFileSetFilter(5), nullptr);
  list.ScriptDelete(3);
  EXPECT_EQ(list.GetCount(), 1);
  list.ScriptClear();
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(FileSetMasks, WildcardAndMaskTables) {
  // The two matchers differ. TWildcard lets "*.*" match a name without a dot and does not know
  // bracket sets, while MatchesMask needs a real dot and supports ranges and "!" for negation.
  // Both ignore case, and "?" stands for exactly one character, so "a?c" rejects "ac".
  struct Case {
    const char16_t* mask;
    const char16_t* name;
    bool wildcard;
    bool mask_;
  } cases[] = {
      {u"*.*", u"noext", true, false}, {u"*.*", u"a.b", true, true},     {u"*", u"x", true, true},
      {u"*.TXT", u"a.txt", true, true}, {u"a?c", u"abc", true, true},     {u"a?c", u"ac", false, false},
      {u"[ab]*", u"b1", false, true},   {u"[a-c]x", u"Bx", false, true}, {u"[!a-c]x", u"dx", false, true},
      {u"[!a-c]x", u"ax", false, false}, {u"*a*b*", u"xaxxbx", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TWildcard(c.mask).Matches(c.name), c.wildcard) << ToUTF8(c.mask) << " " << ToUTF8(c.name);
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.mask_) << ToUTF8(c.mask) << " " << ToUTF8(c.name);
  }
  try {
    // The set is never closed, so the constructor throws. The 3 in the message is the place of the
    // opening bracket, counted from one.
    TMask m(u"ab[cd");
    ADD_FAILURE();
  } catch (const EMaskException& e) {
    EXPECT_EQ(e.Message(), u"'ab[cd' is an invalid mask at (3)");
  }
}

}  // namespace
}  // namespace taskelo
