// File sets on a temporary folder tree: patterns, excludes, hidden folders, kinds of entry,
// sorting, text output, the stop signal, preparation failures and link loops.
#include <gtest/gtest.h>


#include "core/base/exceptions.h"
#include "core/init/core_init.h"
#include "core/foundation/services/ioc.h"
#include "core/base/io/file_date.h"
#include "core/project/fileset_filters.h"
#include "core/project/fileset_objects.h"
#include "core/project/fileset_patterns.h"
#include "fileset_test_support.h"

namespace taskelo {
namespace {

using test::FakeAction;
using test::TempTree;

// The defaults equal those of a newly added pattern, so a case that gives only an item tests a
// pattern's default behaviour.
struct Include {
  const char16_t* item;
  bool recurse = false;
  TIncludedAttributes kinds = FilesAndDirectories;
};

class FileSetTest : public ::testing::Test {
 protected:
  // The names are chosen to tell the matching rules apart: src and obj exist both at the top and
  // under lib, and there is a hidden file at the top as well as a hidden folder. The tree belongs
  // to the fixture, so files one test adds do not reach another.
  void SetUp() override {
    InitCore();
    for (const char* f : {"a.txt", "d.bak", ".hf.txt", "sub/b.txt", "sub/c.bak", "src/x.txt", "src/deep/z.txt",
                          "lib/src/y.txt", "obj/o.txt", "lib/obj/o2.txt", ".hidden/h.txt"})
      tree.File(f);
  }

  std::shared_ptr<TZBFileSetObject> Make(std::initializer_list<Include> includes,
                                         std::initializer_list<const char16_t*> excludes = {}) {
    // The set is configured but not refreshed, so a test can still change settings, or expect the
    // refresh itself to fail.
    auto fs = std::make_shared<TZBFileSetObject>();
    fs->SetBaseDirectory(tree.Base());
    for (const Include& inc : includes) {
      auto p = fs->GetPatternList()->AddFileSetPattern();
      p->SetItem(inc.item);
      p->SetRecurse(inc.recurse);
      p->SetIncludedAttributes(inc.kinds);
    }
    for (const char16_t* ex : excludes) fs->GetExcludePatternList()->AddFileSetPattern()->SetItem(ex);
    return fs;
  }

  // The listed entries relative to the base folder.
  std::vector<std::string> Listed(const std::shared_ptr<TZBFileSetObject>& fs) {
    std::vector<std::string> out;
    const std::string base = tree.Path("");  // ends with the separator
    for (int i = 0; i < fs->GetCount(); ++i) {
      std::string p = ToUTF8(fs->GetFileName(i));
      // Searching backwards from position 0 is a prefix test. A path outside the base folder is
      // kept whole, so it shows up as a mismatch instead of being cut to something plausible.
      out.push_back(p.rfind(base, 0) == 0 ? p.substr(base.size()) : p);
    }
    return out;
  }

  std::vector<std::string> Run(std::initializer_list<Include> includes,
                               std::initializer_list<const char16_t*> excludes = {}) {
    auto fs = Make(includes, excludes);
    fs->RefreshFileSet(action);
    return Listed(fs);
  }

  TempTree tree;
  std::shared_ptr<FakeAction> action = std::make_shared<FakeAction>();
};

using Names = std::vector<std::string>;

// A leading separator ties the folder part to the base folder; without one it matches at any
// depth. So src\*.txt finds lib/src/y.txt even without recursion, while \src\*.txt does not.
// Recursion then adds what lies below the matched folder, here src/deep/z.txt. Either slash works,
// outer blanks and case are ignored, and a trailing separator takes the folder's whole content.
TEST_F(FileSetTest, PatternTable) {
  struct Case {
    Include include;
    Names expected;
  } cases[] = {
      {{u"*.txt"}, {".hf.txt", "a.txt"}},
      {{u"*.txt", true},
       {".hf.txt", "a.txt", "lib/obj/o2.txt", "lib/src/y.txt", "obj/o.txt", "src/x.txt", "src/deep/z.txt",
        "sub/b.txt"}},
      {{u"src\\*.txt"}, {"lib/src/y.txt", "src/x.txt"}},
      {{u"src/*.txt"}, {"lib/src/y.txt", "src/x.txt"}},
      {{u"src\\*.txt", true}, {"lib/src/y.txt", "src/x.txt", "src/deep/z.txt"}},
      {{u"\\src\\*.txt"}, {"src/x.txt"}},
      {{u"/src/*.txt"}, {"src/x.txt"}},
      {{u"\\src\\*.txt", true}, {"src/x.txt", "src/deep/z.txt"}},
      {{u"  *.BAK  ", true, FilesOnly}, {"d.bak", "sub/c.bak"}},
      {{u"sub\\"}, {"sub/b.txt", "sub/c.bak"}},
  };
  // The lists are compared element by element, so the order of the entries is part of the
  // expectation. A folder's own files come before those of its subfolders: src/x.txt precedes
  // src/deep/z.txt.
  for (const Case& c : cases) EXPECT_EQ(Run({c.include}), c.expected) << ToUTF8(c.include.item);
}

TEST_F(FileSetTest, ExcludeTable) {
  struct Case {
    const char16_t* exclude;
    Names expected;
  } cases[] = {
      {u"obj\\", {".hf.txt", "a.txt", "d.bak", "lib/src/y.txt", "src/x.txt", "src/deep/z.txt", "sub/b.txt", "sub/c.bak"}},
      {u"\\obj\\", {".hf.txt", "a.txt", "d.bak", "lib/obj/o2.txt", "lib/src/y.txt", "src/x.txt", "src/deep/z.txt",
                    "sub/b.txt", "sub/c.bak"}},
      {u"/obj/", {".hf.txt", "a.txt", "d.bak", "lib/obj/o2.txt", "lib/src/y.txt", "src/x.txt", "src/deep/z.txt",
                  "sub/b.txt", "sub/c.bak"}},
      {u"*.bak", {".hf.txt", "a.txt", "lib/obj/o2.txt", "lib/src/y.txt", "obj/o.txt", "src/x.txt", "src/deep/z.txt",
                  "sub/b.txt"}},
      {u"\\sub\\*.bak", {".hf.txt", "a.txt", "d.bak", "lib/obj/o2.txt", "lib/src/y.txt", "obj/o.txt", "src/x.txt",
                         "src/deep/z.txt", "sub/b.txt"}},
      {u"src\\*.txt", {".hf.txt", "a.txt", "d.bak", "lib/obj/o2.txt", "obj/o.txt", "sub/b.txt", "sub/c.bak"}},
      {u"[ab]*", {".hf.txt", "d.bak", "lib/obj/o2.txt", "lib/src/y.txt", "obj/o.txt", "src/x.txt", "src/deep/z.txt",
                  "sub/c.bak"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Run({{u"*.*", true, FilesOnly}}, {c.exclude}), c.expected) << ToUTF8(c.exclude);
}

TEST_F(FileSetTest, AnEntryMatchedTwiceIsListedOnceAtItsFirstPosition) {
  // a.txt matches the first and the second pattern but appears once, where the first pattern put
  // it. d.bak follows because its pattern comes last.
  EXPECT_EQ(Run({{u"*.txt"}, {u"a.*"}, {u"*.bak"}}), (Names{".hf.txt", "a.txt", "d.bak"}));
}

// The setting governs walking into hidden folders, not listing hidden entries: other tests get
// .hf.txt without it. Changing it on an existing set takes effect at the next refresh.
TEST_F(FileSetTest, HiddenFoldersAreWalkedOnlyWhenAsked) {
  auto fs = Make({{u"h.txt", true}});
  fs->RefreshFileSet(action);
  EXPECT_EQ(Listed(fs), Names{});
  fs->SetRecurseHiddenSystem(true);
  fs->RefreshFileSet(action);
  EXPECT_EQ(Listed(fs), Names{".hidden/h.txt"});
}

TEST_F(FileSetTest, FoldersOnlyListsFolderPathsWithoutSeparator) {
  // The folder .hidden is itself listed although its content would not be walked.
  EXPECT_EQ(Run({{u"*.*", false, DirectoriesOnly}}), (Names{".hidden", "lib", "obj", "src", "sub"}));
  // A new pattern lists folders as well as files.
  EXPECT_EQ(Run({{u"*.*"}}), (Names{".hf.txt", ".hidden", "a.txt", "d.bak", "lib", "obj", "src", "sub"}));
}

// Sizes and dates are set so that the orders differ. f10 has 10 bytes and the oldest date, F1 has
// 1 byte and the newest, and f2 lies between them on both counts. By size the ascending order is
// thus F1, f2, f10, and by date it is f10, f2, F1.
TEST_F(FileSetTest, SortKinds) {
  TempTree t;
  t.File("f10.txt", "1234567890");
  t.File("F1.txt", "1");
  t.File("f2.txt", "12345");
  auto when = [](int day) { return EncodeDateTime(2030, 1, day, 12, 0, 0, 0); };
  SetFileTimes(t.Full("f10.txt"), ftModified, when(1));
  SetFileTimes(t.Full("F1.txt"), ftModified, when(3));
  SetFileTimes(t.Full("f2.txt"), ftModified, when(2));
  struct Case {
    TFileSetSorting by;
    bool ascending;
    Names expected;
  } cases[] = {
      {fsNone, false, {"F1.txt", "f10.txt", "f2.txt"}},
      {fsNameNatural, true, {"F1.txt", "f2.txt", "f10.txt"}},
      {fsNameNatural, false, {"f10.txt", "f2.txt", "F1.txt"}},
      {fsNameASCII, true, {"F1.txt", "f10.txt", "f2.txt"}},
      {fsSize, true, {"F1.txt", "f2.txt", "f10.txt"}},
      {fsSize, false, {"f10.txt", "f2.txt", "F1.txt"}},
      {fsDate, true, {"f10.txt", "f2.txt", "F1.txt"}},
  };
  for (const Case& c : cases) {
    auto fs = std::make_shared<TZBFileSetObject>();
    fs->SetBaseDirectory(t.Base());
    fs->GetPatternList()->AddFileSetPattern()->SetItem(u"*.txt");
    fs->SetSortBy(c.by);
    fs->SetSortAscending(c.ascending);
    fs->RefreshFileSet(action);
    Names got;
    for (int i = 0; i < fs->GetCount(); ++i)
      got.push_back(std::filesystem::path(ToUTF8(fs->GetFileName(i))).filename().string());
    EXPECT_EQ(got, c.expected) << static_cast<int>(c.by) << " " << c.ascending;
    // The total is 10 + 1 + 5 = 16 bytes, whatever the order.
    EXPECT_EQ(fs->GetTotalSize(), 16);
  }
}

TEST_F(FileSetTest, DateSortHoldsBeyondThePackedDateRange) {
  TempTree t;
  t.File("late.txt");
  t.File("early.txt");
  SetFileTimes(t.Full("late.txt"), ftModified, EncodeDateTime(2050, 6, 1, 0, 0, 0, 0));
  SetFileTimes(t.Full("early.txt"), ftModified, EncodeDateTime(2040, 6, 1, 0, 0, 0, 0));
  auto fs = std::make_shared<TZBFileSetObject>();
  fs->SetBaseDirectory(t.Base());
  fs->GetPatternList()->AddFileSetPattern()->SetItem(u"*.txt");
  // Ascending by date means oldest first, so the file from 2040 must precede the one from 2050.
  fs->SetSortBy(fsDate);
  fs->SetSortAscending(true);
  fs->RefreshFileSet(action);
  ASSERT_EQ(fs->GetCount(), 2);
  EXPECT_TRUE(EndsStr(u"early.txt", fs->GetFileName(0)));
}

// The names are added by hand, so text output is tested without a refresh. Quotes wrap each name
// and the separator stands only between names, with none at the end. Both spNone and spOther join
// the names with nothing between them.
TEST_F(FileSetTest, QuoteAndSeparatorTable) {
  using enum TFileSetQuoteType;
  auto fs = std::make_shared<TZBFileSetObject>();
  EXPECT_EQ(fs->GetFileListAsString(qtSingle, String(u";")), u"");
  fs->GetFileList().Add(u"a");
  fs->GetFileList().Add(u"b");
  struct Case {
    TFileSetQuoteType quote;
    TFileSetSepType sep;
    const char16_t* expected;
  } cases[] = {
      {qtDouble, spComma, u"\"a\",\"b\""}, {qtSingle, spSemiColon, u"'a';'b'"}, {qtNone, spNone, u"ab"},
      {qtNone, spOther, u"ab"},           {qtNone, spCRLF, u"a\r\nb"},        {qtNone, spCR, u"a\rb"},
      {qtNone, spLF, u"a\nb"},            {qtNone, spSpace, u"a b"},          {qtNone, spTab, u"a\tb"},
      {qtNone, spColon, u"a:b"},
  };
  for (const Case& c : cases) EXPECT_EQ(fs->GetFileListAsString(c.quote, c.sep), c.expected);
  EXPECT_EQ(fs->GetFileListAsString(qtSingle, String(u";")), u"'a';'b'");
  EXPECT_EQ(fs->GetFileListAsString(), u"\"a\",\"b\"");  // the defaults: double quotes, comma
  // GetFileName answers a bad index with empty text while GetFile throws. Index 2 is the first one
  // past the two entries.
  EXPECT_EQ(fs->GetFileName(-1), u"");
  EXPECT_EQ(fs->GetFileName(2), u"");
  EXPECT_THROW(fs->GetFile(-1), EListError);
  EXPECT_EQ(fs->GetFile(1), u"b");
}

// The 40 extra files make the full walk much longer than the limit of 20. The full count comes
// from a separate action, since the limit is set on the fixture's action. Only bounds are checked:
// some entries, but fewer than all.
TEST_F(FileSetTest, StopSignalLeavesAPartialList) {
  for (int i = 0; i < 40; ++i) tree.File("many/f" + std::to_string(i) + ".txt");
  auto fs = Make({{u"*.txt", true}});
  auto full = std::make_shared<FakeAction>();
  fs->RefreshFileSet(full);
  const int all = fs->GetCount();
  action->stopAfter = 20;
  fs->RefreshFileSet(action);
  EXPECT_GT(fs->GetCount(), 0);
  EXPECT_LT(fs->GetCount(), all);
}

// A successful refresh comes first, so the zero counts below show that a failed preparation
// discards old results. The exception carries one general text; the actual cause is the last
// message logged to the action.
TEST_F(FileSetTest, PrepareFailureRaisesAndLeavesTheListEmpty) {
  auto fs = Make({{u"*.txt"}});
  fs->RefreshFileSet(action);
  ASSERT_GT(fs->GetCount(), 0);
  struct Case {
    const char16_t* base;
    const char16_t* item;
    const char16_t* message;
  } cases[] = {
      {u"%EMPTY%", u"*.txt", u"BaseDirectory is empty"},
      {u"%NOPE%", u"*.txt", u"Error expanding BaseDirectory : unknown variable NOPE"},
      {nullptr, u"%EMPTY%", u"Include pattern \"%EMPTY%\" is empty"},
  };
  action->vars[u"EMPTY"] = Variant(String());
  for (const Case& c : cases) {
    // Both values are set anew for each case, so no fault carries over from the case before. A
    // null base stands for the valid temporary folder, which leaves the include pattern as the
    // only fault.
    fs->SetBaseDirectory(c.base ? String(c.base) : tree.Base());
    fs->GetPatternList()->GetFileSetPattern(0)->SetItem(c.item);
    // Old messages must go first, or the check of the last one could match text from an earlier
    // refresh.
    action->messages.clear();
    try {
      fs->RefreshFileSet(action);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"Failed to prepare FileSet.");
    }
    EXPECT_EQ(fs->GetCount(), 0);
    ASSERT_FALSE(action->messages.empty());
    EXPECT_EQ(action->messages.back().first, c.message);
  }
}

// An exclude pattern with a comment is named by that comment in the error, not by its item text.
TEST_F(FileSetTest, ExcludeLabelNamesTheComment) {
  auto fs = Make({{u"*.txt"}}, {u"%NOPE%"});
  fs->GetExcludePatternList()->GetFileSetPattern(0)->SetComment(u"skip junk");
  EXPECT_THROW(fs->RefreshFileSet(action), Exception);
  EXPECT_EQ(action->messages.back().first, u"Error expanding Exclude pattern \"skip junk\" : unknown variable NOPE");
}

// A trailing backslash on the base folder is accepted and kept as given in both the message and
// the expanded value. The anchored item ends in a plain file name, which works as a mask matching
// just that file.
TEST_F(FileSetTest, BaseFolderMessageAndBackslashBase) {
  auto fs = Make({{u"\\sub\\b.txt"}});
  String base = tree.Base() + u"\\";
  fs->SetBaseDirectory(base);
  fs->RefreshFileSet(action);
  EXPECT_EQ(Listed(fs), Names{"sub/b.txt"});
  EXPECT_EQ(action->messages.front().first, u"Fileset Base directory is : " + base);
  EXPECT_EQ(fs->GetExpandedBaseDirectory(), base);
}

// A base folder that does not exist is no preparation failure: the refresh succeeds with an empty
// list. Only an empty or unexpandable folder setting raises an error.
TEST_F(FileSetTest, MissingBaseFolderFindsNothing) {
  auto fs = Make({{u"*.*", true}});
  fs->SetBaseDirectory(tree.Base() + u"/no-such-folder");
  fs->RefreshFileSet(action);
  EXPECT_EQ(fs->GetCount(), 0);
}

// The mask error reaches the caller with its own type and text, not as the general preparation
// failure, so callers must be ready for both.
TEST_F(FileSetTest, MalformedExcludeMaskFailsTheRefresh) {
  auto fs = Make({{u"*.txt"}}, {u"[ab"});
  try {
    fs->RefreshFileSet(action);
    ADD_FAILURE() << "no error";
  } catch (const EMaskException& e) {
    EXPECT_EQ(e.Message(), u"'[ab' is an invalid mask at (1)");
  }
}

// One link leads back to the root and the other to its own folder, so paths such as a/up/a/up
// could grow without end. The count of 1 also shows that the file is not listed again under the
// paths that run through the links.
TEST_F(FileSetTest, SymlinkLoopTerminates) {
  TempTree t;
  t.File("a/file.txt");
  ASSERT_EQ(::symlink(t.Path().c_str(), t.Path("a/up").c_str()), 0);
  ASSERT_EQ(::symlink(t.Path("a").c_str(), t.Path("a/self").c_str()), 0);
  auto fs = std::make_shared<TZBFileSetObject>();
  fs->SetBaseDirectory(t.Base());
  auto p = fs->GetPatternList()->AddFileSetPattern();
  p->SetItem(u"*.txt");
  p->SetRecurse(true);
  fs->RefreshFileSet(action);
  EXPECT_EQ(fs->GetCount(), 1);
}

// Refresh takes no action and so has nothing to expand %M% with; it uses the a.* expanded by the
// earlier call. The disk is still walked afresh, which is why the new a.md appears. Reset then
// empties the results.
TEST_F(FileSetTest, RefreshAloneReusesTheLastPreparation) {
  action->vars[u"M"] = Variant(String(u"a.*"));
  auto fs = Make({{u"%M%"}});
  fs->RefreshFileSet(action);
  EXPECT_EQ(Listed(fs), Names{"a.txt"});
  tree.File("a.md");
  fs->Refresh();
  EXPECT_EQ(Listed(fs), (Names{"a.md", "a.txt"}));
  fs->Reset();
  EXPECT_EQ(fs->GetCount(), 0);
}

// Property names ignore case and enum values come back as their identifiers. The second argument
// decides what an unknown name does: false gives empty text, true throws.
TEST_F(FileSetTest, PropertiesAsText) {
  auto fs = Make({{u"*.txt"}});
  fs->Set_Name(u"Sources");
  EXPECT_EQ(fs->Get_Category(), u"FileSetObject");
  EXPECT_EQ(fs->GetPropertyAsString(u"name", false), u"Sources");
  EXPECT_EQ(fs->GetPropertyAsString(u"OutputSeparator", false), u"spComma");
  EXPECT_TRUE(fs->HasProperty(u"SortBy"));
  EXPECT_FALSE(fs->HasProperty(u"Nope"));
  EXPECT_EQ(fs->GetPropertyAsString(u"Nope", false), u"");
  try {
    fs->GetPropertyAsString(u"Nope", true);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Object does not have a property named : Nope");
  }
}

TEST(FileSetPatternSplit, Table) {
  struct Case {
    const char16_t* item;
    bool include;
    const char16_t *anchored, *fragment, *mask;
  } cases[] = {
      {u"*.pas", true, u"", u"", u"*.pas"},
      {u"src\\*.pas", true, u"", u"/src/", u"*.pas"},
      {u"\\src\\*.pas", true, u"/src", u"", u"*.pas"},
      {u"/src/deep/*.pas", true, u"/src/deep", u"", u"*.pas"},
      {u"obj\\", false, u"", u"/obj/", u""},
      {u"obj\\", true, u"", u"/obj/", u"*.*"},
      {u"", true, u"", u"", u"*.*"},
      {u"", false, u"", u"", u""},
      {u"C:\\src\\*.pas", true, u"", u"/C:/src/", u"*.pas"},
  };
  for (const Case& c : cases) {
    TFileSetPatternParts p = SplitPatternItem(c.item, c.include);
    EXPECT_EQ(p.Anchored, c.anchored) << ToUTF8(c.item);
    EXPECT_EQ(p.Fragment, c.fragment) << ToUTF8(c.item);
    EXPECT_EQ(p.Mask, c.mask) << ToUTF8(c.item);
  }
}

// The script members tolerate bad input where the typed one throws: deleting at -1 or 1 changes
// nothing, and reading past the end gives an empty variant, whereas GetFileSetPattern(1) raises an
// error.
TEST(FileSetPatternList, ScriptMembersAndDefaults) {
  TZBFileSetPatternList list;
  Variant added = list.ScriptAddPattern();
  auto p = Supports<IZBFileSetPattern>(added.AsObject());
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->GetRecurse());
  EXPECT_EQ(p->GetIncludedAttributes(), FilesAndDirectories);
  // Clearing DirectoriesOnly does not restore the default of files and folders; it narrows the
  // pattern to files.
  p->SetDirectoriesOnly(false);
  EXPECT_EQ(p->GetIncludedAttributes(), FilesOnly);
  EXPECT_EQ(list.ScriptIndexOf(added), 0);
  // A variant that holds a number and not a pattern is reported as not found instead of raising an
  // error.
  EXPECT_EQ(list.ScriptIndexOf(Variant(1)), -1);
  list.ScriptDelete(-1);
  list.ScriptDelete(1);
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_TRUE(list.ScriptGetPattern(1).IsEmpty());
  EXPECT_THROW(list.GetFileSetPattern(1), EListError);
  list.ScriptDelete(0);
  EXPECT_EQ(list.GetCount(), 0);
}

}  // namespace
}  // namespace taskelo
