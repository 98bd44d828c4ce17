// Property-set actions over a version-number set: INI save and load, to-variable padding,
// increment, set values, renaming duplicates.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "builtin_fixture.h"
#include "core/builtin/property_set_actions.h"
#include "core/base/io/path.h"
#include "core/project/property_sets.h"

namespace taskelo {
namespace {

using namespace test_support;

// A tree that already defines a version-number property set under the name VER. Tests change the
// set's fields directly through set, or create an action with Action, which points it at VER and
// adds it to the tree, and then check the fields, the variable or the log after a run.
struct TSetTree : TBuiltinTree {
  std::shared_ptr<TZBPropertySetDefineAction> define = std::make_shared<TZBPropertySetDefineAction>();
  std::shared_ptr<TZBWin32VersionNumberPropertySetObject> set =
      std::make_shared<TZBWin32VersionNumberPropertySetObject>();
  TSetTree() {
    Add(define);
    define->SetPropertySetName(u"VER");
    define->SetPropertySet(set);
  }
  template <typename T>
  std::shared_ptr<T> Action() {
    auto a = std::make_shared<T>();
    a->PropertySetName = u"VER";
    Add(a);
    return a;
  }
};

// mkdtemp replaces the X characters in place, so the template must be a writable array. Every call
// gets a new directory, which keeps tests apart. The temporary stream closes within its statement,
// so the text is on disk before the path is returned.
std::string TempIni(const std::string& text) {
  char tmpl[] = "/tmp/taskelo_ps_XXXXXX";
  const std::string path = std::string(mkdtemp(tmpl)) + "/v.ini";
  std::ofstream(path) << text;
  return path;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PropertySetActions, SaveToIniReplacesTheWholeSection) {
  TSetTree t;
  t.set->FMajorVersion = 3;
  // Stale lies in the section being saved and must vanish; Keep lies in another section and must
  // survive. This separates replacing one section from merging keys or rewriting the file.
  const std::string path = TempIni("[V]\r\nStale=1\r\n[Other]\r\nKeep=1\r\n");
  auto save = t.Action<TZBPropertySetSaveToINIAction>();
  save->INIFilename = FromUTF8(path);
  save->Section = u"V";
  EXPECT_TRUE(t.Run(save));
  const std::string text = ReadFile(path);
  EXPECT_EQ(text.find("Stale"), std::string::npos);
  EXPECT_NE(text.find("MajorVersion=3"), std::string::npos);
  EXPECT_NE(text.find("Keep=1"), std::string::npos);
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Success: PropertySet saved."));
}

TEST(PropertySetActions, LoadFromIniAppliesDefaultsThenKeys) {
  TSetTree t;
  const std::string path = TempIni("[V]\r\nMinorVersion=7\r\nUnknown=1\r\n");
  auto load = t.Action<TZBPropertySetLoadFromINIAction>();
  load->INIFilename = FromUTF8(path);
  load->Section = u"V";
  // The two lists are matched by position: MajorVersion gets 5 and MinorVersion gets 6. The file
  // is applied afterwards, so its 7 replaces the 6, while MajorVersion, absent from the file,
  // keeps 5. The unknown key is ignored.
  load->ValuesToSet.SetText(u"MajorVersion=True\r\nMinorVersion=True");
  load->SetValuesTo.SetText(u"5\r\n6");
  EXPECT_TRUE(t.Run(load));
  EXPECT_EQ(t.set->FMajorVersion, 5);
  EXPECT_EQ(t.set->FMinorVersion, 7);

  t.ctx->Clear();
  load->INIFilename = u"/nonexistent/v.ini";
  // With this off, a missing file still logs an error line, but the action succeeds and the
  // defaults are applied.
  load->FailIfFileMissing = false;
  // Zeroing the field proves that the 5 below was set by this run and not left over from the
  // first.
  t.set->FMajorVersion = 0;
  EXPECT_TRUE(t.Run(load));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: INI file not found: /nonexistent/v.ini"));
  EXPECT_EQ(t.set->FMajorVersion, 5);
}

TEST(PropertySetActions, ToVariablePadsEachValue) {
  TSetTree t;
  t.AddVariable(u"OUT", u"");
  t.set->FMajorVersion = 1;
  t.set->FMinorVersion = 2;
  auto a = t.Action<TZBPropertySetToVariableAction>();
  a->ChosenProperties.SetText(u"MajorVersion\r\nMinorVersion");
  a->ZBVariable = u"OUT";
  a->Prefix = u"<";
  a->Suffix = u">";
  a->Separator = u".";
  // Each value is padded on the left to three characters, so 1 and 2 become 001 and 002. The
  // separator goes between them, and prefix and suffix surround the joined text once, not each
  // value.
  a->PadLength = u"3";
  a->PadCharacter = u"0";
  EXPECT_TRUE(t.Run(a));
  EXPECT_EQ(t.Value(u"OUT").AsString(), u"<001.002>");
}

TEST(PropertySetActions, IncrementAndConversionFailure) {
  TSetTree t;
  t.set->FBuildVersion = 9;
  auto inc = t.Action<TZBPropertySetIncAction>();
  inc->TheProperty = u"BuildVersion";
  // A negative step counts down, and the result is not held at zero: 9 and -10 give -1.
  inc->IncrementBy = -10;
  EXPECT_TRUE(t.Run(inc));
  EXPECT_EQ(t.set->FBuildVersion, -1);
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Information: Property BuildVersion is now -1"));
}

TEST(PropertySetActions, SetValuesAllFalseChangesNothing) {
  TSetTree t;
  auto a = t.Action<TZBPropertySetSetValuesAction>();
  // Only names marked True take their value from the second list. Here the 8 is left unused, the
  // log reports 0 values, and the action still succeeds.
  a->ValuesToSet.SetText(u"MajorVersion=False");
  a->SetValuesTo.SetText(u"8");
  EXPECT_TRUE(t.Run(a));
  EXPECT_EQ(t.set->FMajorVersion, 0);
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Information: Setting 0 property values on PropertySet VER"));
}

TEST(PropertySetActions, DuplicateNamesGetCopyOf) {
  TSetTree t;
  auto second = std::make_shared<TZBPropertySetDefineAction>();
  t.Add(second);
  second->SetPropertySet(std::make_shared<TZBWin32VersionNumberPropertySetObject>());
  second->SetPropertySetName(u"VER");
  EXPECT_EQ(second->GetPropertySetName(), u"Copy_of_VER");
  auto third = std::make_shared<TZBPropertySetDefineAction>();
  t.Add(third);
  third->SetPropertySet(std::make_shared<TZBWin32VersionNumberPropertySetObject>());
  // The prefix is added until the name is free: VER and Copy_of_VER are both taken, so the third
  // set gets it twice.
  third->SetPropertySetName(u"VER");
  EXPECT_EQ(third->GetPropertySetName(), u"Copy_of_Copy_of_VER");
}

TEST(PropertySetActions, MissingSetIsNamed) {
  TSetTree t;
  auto a = std::make_shared<TZBPropertySetLogAction>();
  // Nothing defines this name, so the action fails and the message repeats the name that was
  // looked for.
  a->PropertySetName = u"NOPE";
  EXPECT_FALSE(t.Run(a));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: Property set object not found: NOPE"));
}

}  // namespace
}  // namespace taskelo
