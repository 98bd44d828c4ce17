// A file set written in the text project language and read back: settings,
// patterns in their lists, filters with their settings.
#include <gtest/gtest.h>

#include "core/foundation/metadata/class_info.h"
#include "core/init/core_init.h"
#include "core/foundation/metadata/rtti.h"
#include "core/base/io/encoding.h"
#include "core/base/io/streams.h"
#include "core/project/fileset_filters.h"
#include "core/project/fileset_objects.h"
#include "core/project/fileset_patterns.h"
#include "project_test_root.h"
#include "support/class_meta_checks.h"

namespace taskelo {

namespace {

// One populated set is written and read back through three formats, and each copy is compared with
// the same literal values. The source objects are built once and shared by the passes, so a writer
// that altered them would make a later pass fail.
TEST(FileSetSerialization, RoundTrip) {
  InitCore();
  auto fs = std::make_shared<TZBFileSetObject>();
  fs->Set_Name(u"Sources");
  fs->SetBaseDirectory(u"%PROJECTDIR%\\src");
  fs->SetSortBy(fsNameNatural);
  fs->SetOutputSeparator(spSemiColon);
  fs->SetRecurseHiddenSystem(true);
  auto inc = fs->GetPatternList()->AddFileSetPattern();
  inc->SetItem(u"*.cpp");
  inc->SetRecurse(true);
  inc->SetIncludedAttributes(FilesOnly);
  fs->GetExcludePatternList()->AddFileSetPattern()->SetItem(u"obj\\");
  auto size = std::make_shared<TZBFileSetFilterSize>();
  size->SetSize(4);
  size->SetUnits(fsuKBs);
  size->SetCompareBy(scMore);
  fs->GetFilterList()->AddFileSetFilter(size);
  // The entry goes straight into the result list, which a refresh normally fills. The count of 0
  // expected after reading shows that results are not written, only settings.
  fs->GetFileList().Add(u"not persisted");

  // The helpers take a root object, so the set is hung below one and fetched again as its first
  // child.
  auto project = std::make_shared<TProjTestRoot>();
  project->FChildren.push_back(fs);
  using RoundTrip = ISerializablePtr (*)(const ISerializablePtr &, String *);
  // The three helpers share one signature: they take the root, return the root that was read back,
  // and hand out the written text through the pointer.
  for (RoundTrip roundTrip :
       {&test_support::RoundTripText, &test_support::RoundTripXML,
        &test_support::RoundTripKDXML}) {
    String text;
    auto back = std::dynamic_pointer_cast<TZBFileSetObject>(
        test_support::FirstChild(roundTrip(project, &text)));
    // The cast gives null when nothing came back or the child has another class. The assertion
    // then leaves the whole test, prints the written text and skips the remaining formats.
    ASSERT_TRUE(back) << ToUTF8(text);
    EXPECT_EQ(back->Get_Name(), u"Sources");
    EXPECT_EQ(back->GetBaseDirectory(), u"%PROJECTDIR%\\src");
    EXPECT_EQ(back->GetSortBy(), fsNameNatural);
    EXPECT_EQ(back->GetOutputSeparator(), spSemiColon);
    EXPECT_TRUE(back->GetRecurseHiddenSystem());
    EXPECT_EQ(back->GetCount(), 0);
    // This has to be an assertion, because asking for pattern 0 of an empty list throws.
    ASSERT_EQ(back->GetPatternList()->GetCount(), 1);
    EXPECT_EQ(back->GetPatternList()->GetName(), u"PATTERNLIST");
    EXPECT_EQ(back->GetPatternList()->GetFileSetPattern(0)->GetItem(),
              u"*.cpp");
    EXPECT_TRUE(back->GetPatternList()->GetFileSetPattern(0)->GetRecurse());
    EXPECT_EQ(
        back->GetPatternList()->GetFileSetPattern(0)->GetIncludedAttributes(),
        FilesOnly);
    ASSERT_EQ(back->GetExcludePatternList()->GetCount(), 1);
    EXPECT_EQ(back->GetExcludePatternList()->GetFileSetPattern(0)->GetItem(),
              u"obj\\");
    ASSERT_EQ(back->GetFilterList()->GetCount(), 1);
    // Casting to the size interface proves that the filter kept its concrete kind, not just its
    // place in the list.
    auto sizeBack = std::dynamic_pointer_cast<IZBFileSetFilterSize>(
        back->GetFilterList()->GetFileSetFilter(0));
    ASSERT_TRUE(sizeBack);
    EXPECT_EQ(sizeBack->GetSize(), 4u);
    EXPECT_EQ(sizeBack->GetUnits(), fsuKBs);
    EXPECT_EQ(sizeBack->GetCompareBy(), scMore);
  }
}

// The DirectoriesOnly text property is a second view of the included attributes. It can express
// only two of the three values: False gives FilesOnly and True gives DirectoriesOnly.
TEST(FileSetSerialization, OlderPatternFormAndListNames) {
  TZBFileSetPattern pattern;
  TValueUtils::SetPropAsString(pattern, u"DirectoriesOnly", u"False");
  EXPECT_EQ(pattern.GetIncludedAttributes(), FilesOnly);
  TValueUtils::SetPropAsString(pattern, u"DirectoriesOnly", u"True");
  EXPECT_EQ(pattern.GetIncludedAttributes(), DirectoriesOnly);
  EXPECT_EQ(TValueUtils::GetPropAsString(pattern, u"DirectoriesOnly"), u"True");

  // A pattern list named anything but PATTERNLIST (any case) becomes the
  // exclude list.
  TZBFileSetObject fs;
  auto include = std::make_shared<TZBFileSetPatternList>();
  include->SetName(u"patternList");
  auto exclude = std::make_shared<TZBFileSetPatternList>();
  exclude->SetName(u"whatever");
  // The exclude list is added first on purpose, so a rule based on order of arrival would swap the
  // two.
  fs.AddChildObject(exclude);
  fs.AddChildObject(include);
  // The comparison is by pointer: the set must hold the very lists that were added, not copies of
  // their contents.
  EXPECT_EQ(fs.GetPatternList(), include);
  EXPECT_EQ(fs.GetExcludePatternList(), exclude);
}

// An empty mismatch result means a class's declared defaults agree with a newly made instance. The
// check does not abort the loop, so one run reports each class that disagrees, by name.
TEST(FileSetSerialization, DefaultsMatchFreshInstances) {
  InitCore();
  for (const TMetaClass *cls :
       {&TZBFileSetObject::MetaClass(), &TZBFileSetPattern::MetaClass(),
        &TZBFileSetPatternList::MetaClass(), &TZBFileSetFilterList::MetaClass(),
        &TZBFileSetFilterContains::MetaClass(),
        &TZBFileSetFilterPathContains::MetaClass(),
        &TZBFileSetFilterAttribs::MetaClass(),
        &TZBFileSetFilterDate::MetaClass(), &TZBFileSetFilterSize::MetaClass()})
    EXPECT_TRUE(test_support::DefaultMismatches(*cls).empty())
        << ToUTF8(cls->ClassName());
}

} // namespace
} // namespace taskelo
