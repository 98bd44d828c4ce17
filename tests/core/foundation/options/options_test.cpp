/*
 * Drives the options service the way a host program does: groups are registered, the list built
 * from those registrations loads each group from the user or machine INI file, and a save writes
 * the values back. Registrations, the built list, the cached settings files and the cipher choice
 * are shared by the whole process, so the fixture resets them around each test. A test that edits
 * a file by hand after loading has to call Reload before the edit shows. Small option groups and a
 * made-up package definition provoke the failures that the ordinary groups do not.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "../product_home.h"
#include "core/foundation/metadata/class_info.h"
#include "core/foundation/services/core_utils.h"
#include "core/custom/custom_types.h"
#include "core/foundation/services/custom_action_defs.h"
#include "core/base/exceptions.h"
#include "core/foundation/services/global_script_wrappers.h"
#include "core/foundation/services/ioc.h"
#include "core/foundation/options/options_crypto.h"
#include "core/foundation/options/options_custom.h"
#include "core/foundation/options/options_def.h"
#include "core/foundation/options/options_general.h"

namespace taskelo {

// A machine-wide group, and a user group whose load or save fails on demand.
class TTestMachineOptions : public TZBOptionsObject {
  TASKELO_META_CLASS(TTestMachineOptions, TZBOptionsObject)
 public:
  const TZBOptionsObjectClass& GetClass() const override { return TZBOptionsObjectClass::Of<TTestMachineOptions>(); }
  static String GetName() { return u"Machine Test"; }
  static String GetCategory() { return u"Tests"; }
  // The key names the INI section, [MachineTest], while GetName gives the display name "Machine
  // Test" that lookups and failure messages use.
  String GetOptionKey() const override { return u"MachineTest"; }
  void SaveOptions(const IZBOptionsWriterPtr& w) override {
    TZBOptionsObject::SaveOptions(w);
    w->WriteInteger(u"Level", Level);
  }
  void LoadOptions(const IZBOptionsReaderPtr& r) override {
    TZBOptionsObject::LoadOptions(r);
    // The reading default 5 differs from the constructed 0, so a test that sees 5 knows that the
    // load really ran.
    Level = r->ReadInteger(u"Level", 5);
  }
  int Level = 0;
};
TASKELO_DEFINE_META(TTestMachineOptions, TZBOptionsObject) { (void)meta; }

class TTestFragileOptions : public TZBOptionsObject {
  TASKELO_META_CLASS(TTestFragileOptions, TZBOptionsObject)
 public:
  const TZBOptionsObjectClass& GetClass() const override { return TZBOptionsObjectClass::Of<TTestFragileOptions>(); }
  static String GetName() { return u"Fragile"; }
  static String GetCategory() { return u"Tests"; }
  String GetOptionKey() const override { return u"Fragile"; }
  // TTestMachineOptions has no such override and is written to the machine file; this one sends
  // the group to the user file instead.
  TZBOptionType GetOptionType() const override { return ktUser; }
  void SaveOptions(const IZBOptionsWriterPtr& w) override {
    TZBOptionsObject::SaveOptions(w);
    // Raised before the value reaches the writer, so "fail" is never handed over for storing.
    if (Value == u"fail") throw Exception(u"cannot save");
    w->WriteString(u"Value", Value);
  }
  void LoadOptions(const IZBOptionsReaderPtr& r) override {
    TZBOptionsObject::LoadOptions(r);
    Value = r->ReadString(u"Value", u"default");
    // Value already holds "boom" when this raises, so a caller that only caught the exception
    // would leave the bad value in the group. The load has to put the defaults back.
    if (Value == u"boom") throw EConvertError(u"bad value");
  }
  String Value;
};
TASKELO_DEFINE_META(TTestFragileOptions, TZBOptionsObject) { (void)meta; }

namespace {

using PT = TZBUserActionPropertyType;

// Turns a missing exception into a text of its own, so a comparison with the expected message
// fails readably. Only Exception and its descendants are caught; anything else passes through to
// the test framework.
template <typename F>
String MessageOf(F f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return u"<no exception>";
}

class OptionsTest : public product_test::ProductHome {
 protected:
  void SetUp() override {
    ProductHome::SetUp();
    Fresh();
    // The algorithm is static and Fresh does not touch it. Without this line a test that switched
    // to AES256 would change how later tests encipher.
    TZBOptionsObject::SetCryptoAlgorithm(TCryptoAlgorithm::Blowfish);
  }
  void TearDown() override {
    Fresh();
    // The installed lookup holds the definition of the finished test by shared pointer, and would
    // go on answering for it in later tests.
    SetUserOptionsDefLookup(nullptr);
    SetOptionStringExpandFactory(nullptr);
    TZBOptionsObject::SetCryptoAlgorithm(TCryptoAlgorithm::Blowfish);
    ProductHome::TearDown();
  }
  // A new options service with no registrations, as in a new process.
  static void Fresh() {
    // Dropping the list alone keeps the registrations, as Reload relies on; they go only when the
    // service singleton is released below.
    ResetRegisteredOptionsList();
    RegisterOptionsServiceTypes();
    TCoreIoC::ReleaseSingleton<IOptionsService>();
  }
  // As a new process would: the settings files are read again.
  static void Reload() {
    // Both steps are needed. With the files still cached, the rebuilt groups would load the old
    // contents; with the list still alive, the loaded groups would keep their old values.
    // Registrations survive, so the caller need not register again.
    ResetRegisteredOptionsList();
    TZBOptionsStore::FreeSharedFiles();
  }
  // A package's options page, as the custom-action layer defines it.
  IZBUserOptionsDefPtr InstallCustomDef() {
    IZBUserOptionsDefPtr def = std::make_shared<TZBUserOptionsDef>();
    def->SetOptionGUID(u"{5E0C2B4A-0000-4000-8000-000000000001}");
    def->SetOptionTitle(u"Deploy Settings");
    def->SetCategory(u"Deploy Package");
    def->SetOptionsLocation(olUser);
    def->AddProperty(u"Server", PT::ptString, false)->SetDefaultValue(u"build01");
    def->AddProperty(u"Notes", PT::ptStrings, false);
    def->AddProperty(u"Retries", PT::ptInteger, false)->SetDefaultValue(u"3");
    def->AddProperty(u"Enabled", PT::ptBoolean, false)->SetDefaultValue(u"False");
    def->AddProperty(u"Password", PT::ptString, false)->SetEncrypted(true);
    // The service asks with a lower-case GUID, so the definition's own is lowered before
    // comparing: the "5E0C2B4A" above is matched as "5e0c2b4a". An unknown GUID gives null, which
    // registration reports as an error.
    SetUserOptionsDefLookup([def](const String& guid) -> IZBUserOptionsDefPtr {
      return guid == LowerCase(def->GetOptionGUID()) ? def : nullptr;
    });
    return def;
  }
  // Looks the group up anew on each call, because Reload replaces the group objects and a store
  // fetched earlier belongs to the old one. Gives null if the group is absent or is not a custom
  // one.
  static IPropertyStorePtr CustomStore() {
    auto group = Supports<IZBCustomOptionsObject>(OptionsService()->LookupOptionsObject(u"Deploy Package", u"Deploy Settings"));
    return group ? group->GetPropertyStore() : nullptr;
  }
  // Returns the raw text from the header up to the next line that begins with a bracket, keeping
  // the line break before it. For "[A]\nx=1\n[B]" the break is found at 7, so 8 characters come
  // back: "[A]\nx=1\n". A bracket inside a value does not end the section. The raw text lets tests
  // check line endings and blank lines too.
  std::string Section(const std::string& file, const std::string& name) {
    const std::string text = Slurp(file);
    const auto at = text.find("[" + name + "]");
    if (at == std::string::npos) return "<none>";
    const auto end = text.find("\n[", at + 1);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
  }
};

TEST_F(OptionsTest, RegisteringTwiceKeepsOneInfoAndStillDropsTheList) {
  RegisterGeneralOptions();
  auto def = OptionsDef();
  EXPECT_EQ(def->GetOptionCount(), 3);
  EXPECT_EQ(def->GetOptionInfo(0)->Name, u"Taskelo\\Variables");
  EXPECT_EQ(def->GetOptionInfo(2)->Name, u"Taskelo\\Script Options");
  EXPECT_EQ(def->GetOptionInfo(-1), nullptr);
  EXPECT_EQ(def->GetOptionInfo(3), nullptr);
  // Holding this pointer keeps the old list alive after it is dropped, so the new list cannot
  // reuse its address and the inequality below means something.
  auto first = OptionsList();
  auto variables = VariableOptions();
  variables->SetVariablesEditDlgCommentPos(40);  // not saved: lost when the list is rebuilt
  // The class is already registered, so no fourth info appears, yet the list is dropped. The next
  // access loads the groups again, and the unsaved 40 gives way to the reading default 85.
  OptionsService()->RegisterOption(TZBOptionsObjectClass::Of<TZBVariableOptions>(), u"VARIABLESOPT");
  EXPECT_EQ(def->GetOptionCount(), 3);
  EXPECT_NE(OptionsList(), first);
  EXPECT_EQ(first->GetCount(), 0);  // the dropped list was cleared
  EXPECT_EQ(VariableOptions()->GetVariablesEditDlgCommentPos(), 85);
  // The info is found for the rebuilt group object too, so it is not tied to the instance that was
  // dropped.
  EXPECT_EQ(def->GetOptionInfoFor(Supports<IZBOptionsObject>(VariableOptions()))->Name, u"Taskelo\\Variables");
}

TEST_F(OptionsTest, LookupIgnoresCaseAndItemsOutOfRangeAreNull) {
  RegisterGeneralOptions();
  auto list = OptionsList();
  // Both category and name are matched without regard to case, and the result is the same object
  // that the typed accessor returns.
  EXPECT_EQ(list->LookupOptionsObject(u"taskelo", u"variables"), Supports<IZBOptionsObject>(VariableOptions()));
  EXPECT_EQ(list->LookupOptionsObject(u"Taskelo", u"Nothing"), nullptr);
  EXPECT_EQ(list->GetCount(), 3);
  EXPECT_EQ(list->GetItem(-1), nullptr);
  EXPECT_EQ(list->GetItem(3), nullptr);
  EXPECT_EQ(CryptoOptions(), nullptr);  // accessors find only registered groups
}

TEST_F(OptionsTest, SearchMatchesTheWholeDisplayNameOrPartOfTheSection) {
  RegisterGeneralOptions();
  // Brings in a section with a backslash in its name, Taskelo\Encryption, which the "o\Encr" case
  // needs.
  RegisterOptionsCrypto();
  struct Case {
    const char16_t* text;
    const char16_t* found;  // display name, or null
  } const cases[] = {
      {u"variables", u"Variables"},
      {u"Valid", u"Validation"},           // part of the section "Validation"
      {u"Options", nullptr},               // only part of the display name "Script Options"
      {u"script options", u"Script Options"},
      {u"o\\Encr", u"Encryption"},         // a backslash is matched literally
      {u"Valid.*", nullptr},               // so are the other pattern characters
      {u"Encryption", u"Encryption"},
  };
  // The display name must match as a whole, without regard to case, while any piece of the section
  // name will do. "Options" therefore finds nothing: it is only part of "Script Options", whose
  // section is "Scripting".
  for (const auto& c : cases) {
    auto found = OptionsService()->SearchOptionsObject(c.text);
    if (!c.found)
      EXPECT_EQ(found, nullptr) << ToUTF8(c.text);
    else
      EXPECT_TRUE(found && found->GetOptionsName() == c.found) << ToUTF8(c.text);
  }
}

// A fresh install reads the defaults of a fresh install, not what the constructor sets.
TEST_F(OptionsTest, FreshFileGivesReadingDefaultsNotConstructedValues) {
  // Never loaded, this object shows the bare constructor values: false, 0 and a sense list without
  // vsParameters. The registered group below has been through a load, even though no file exists,
  // and so shows true and 85.
  TZBVariableOptions constructed;
  EXPECT_FALSE(constructed.GetResetVarsOnRunFromCurrent());
  EXPECT_EQ(constructed.GetVariablesEditDlgCommentPos(), 0);
  EXPECT_FALSE(constructed.GetVariableSenseListTypes().Contains(vsParameters));
  RegisterGeneralOptions();
  auto variables = VariableOptions();
  EXPECT_TRUE(variables->GetResetVarsOnRunFromCurrent());
  EXPECT_EQ(variables->GetVariablesEditDlgCommentPos(), 85);
  EXPECT_EQ(TZBVariableOptions::SenseListTypesToString(variables->GetVariableSenseListTypes()),
            u"[vsLocal,vsProject,vsSystem,vsEnvironment,vsPropertySet,vsFileSet,vsActionListParameters]");
  EXPECT_TRUE(ScriptOptions()->GetScriptDebugging());  // from "DebugDisplayScriptError", itself true
  EXPECT_TRUE(ValidateOptions()->GetValidateOnRunFrom());
  EXPECT_FALSE(OptionsList()->IsModified());
  // The setter compares before it marks the group as modified; otherwise merely confirming a
  // dialog would count as a change.
  variables->SetVariablesEditDlgCommentPos(85);  // an equal value changes nothing
  EXPECT_FALSE(OptionsList()->IsModified());
  variables->SetVariablesEditDlgCommentPos(90);
  EXPECT_TRUE(OptionsList()->IsModified());
  OptionsList()->SaveOptions(false, false);
  EXPECT_FALSE(OptionsList()->IsModified());
  // The whole section is written, defaults included, although only the comment position was
  // changed. A newly created file gets CR LF line ends.
  EXPECT_EQ(Section(UserIni(), "Variables"),
            "[Variables]\r\nResetVarsOnRunSelected=1\r\nResetVarsOnRunSelectedAndChild=1\r\nResetVarsOnRunFromCurrent=1\r\n"
            "ShowCurrentValueInToolTips=0\r\nVariablesEditDlgProjectWidth=0\r\nVariablesEditDlgSystemWidth=0\r\n"
            "VariablesEditDlgCommentPos=90\r\nEnableVariableSense=1\r\nVariableSenseListTypes=[vsLocal,vsProject,vsSystem,"
            "vsEnvironment,vsPropertySet,vsFileSet,vsActionListParameters]\r\n\r\n");
}

TEST_F(OptionsTest, SenseListDropsTheRetiredUserElementAndAnUnknownNameKeepsTheOtherValues) {
  // The retired name is dropped in any case of letters, blanks around names are ignored, and the
  // result is written in the order of the enumeration, not of the file: "[ vsfileset , vsLocal ]"
  // comes back with vsLocal first.
  struct Case {
    const char* stored;
    const char16_t* loaded;
  } const cases[] = {
      {"[vsUser,vsLocal]", u"[vsLocal]"},
      {"[vsLocal,VSUSER]", u"[vsLocal]"},
      {"[vsUser]", u"[]"},
      {"[ vsfileset , vsLocal ]", u"[vsLocal,vsFileSet]"},
  };
  RegisterGeneralOptions();
  for (const auto& c : cases) {
    Spit(UserIni(), std::string("[Variables]\nVariableSenseListTypes=") + c.stored + "\n");
    // The file was changed behind the service's back, so without this the previous case's values
    // would be seen again.
    Reload();
    EXPECT_EQ(TZBVariableOptions::SenseListTypesToString(VariableOptions()->GetVariableSenseListTypes()), c.loaded)
        << c.stored;
    // Dropping the retired name is not a load error; only names that were never known are
    // reported.
    EXPECT_TRUE(OptionsLoadErrors().empty());
  }

  // One bad name spoils the whole sense list but not its group: the position 12 from the same
  // section must still be loaded, and the list falls back to its reading default.
  Spit(UserIni(), "[Variables]\nVariablesEditDlgCommentPos=12\nVariableSenseListTypes=[vsLocal,vsBogus]\n");
  Reload();
  auto variables = VariableOptions();
  EXPECT_EQ(variables->GetVariablesEditDlgCommentPos(), 12);
  EXPECT_TRUE(variables->GetVariableSenseListTypes().Contains(vsSystem));  // the reading default
  ASSERT_EQ(OptionsLoadErrors().size(), 1u);
  EXPECT_EQ(OptionsLoadErrors()[0],
            u"Options Variables: VariableSenseListTypes \"[vsLocal,vsBogus]\" could not be read (Invalid Enum Value!); "
            u"the default is used");
}

TEST_F(OptionsTest, OldSectionIsReadThenReplacedByTheNewOneOnSave) {
  // The old section also uses an old value name: DebugDisplayScriptError=0 must arrive as script
  // debugging off and be saved as EnableScriptDebugging=0. The [Other] section belongs to no group
  // and must survive the save.
  Spit(UserIni(), "[Taskelo_General]\nDebugDisplayScriptError=0\nOptionExplicit=1\n[Other]\nKeep=1\n");
  RegisterGeneralOptions();
  auto script = ScriptOptions();
  EXPECT_FALSE(script->GetScriptDebugging());
  EXPECT_TRUE(script->GetOptionExplicit());
  auto group = Supports<IZBOptionsObject>(script);
  EXPECT_TRUE(group->GetWasUpgraded());
  // No setter was called, yet this save has to move the values to the new section and remove the
  // old one.
  OptionsList()->SaveOptions(false, false);
  EXPECT_EQ(Section(UserIni(), "Taskelo_General"), "<none>");
  // Searching backwards from position 0 can only match at the start, so this checks the beginning
  // of the section and leaves further values open. The file came with bare line feeds, and the
  // save keeps them.
  EXPECT_EQ(Section(UserIni(), "Scripting").rfind(
                "[Scripting]\nEnableScriptDebugging=0\nOptionExplicit=1\nPythonLibraryDir=\nAddVariablesToGlobalScope=1\n", 0),
            0u);
  EXPECT_EQ(Section(UserIni(), "Other"), "[Other]\nKeep=1\n\n");
}

TEST_F(OptionsTest, AGroupWhoseLoadRaisesGetsItsDefaultsAndTheOthersLoad) {
  Spit(UserIni(), "[Fragile]\nValue=boom\n[Variables]\nVariablesEditDlgCommentPos=7\n");
  OptionsService()->RegisterOption(TZBOptionsObjectClass::Of<TTestFragileOptions>(), u"");
  RegisterGeneralOptions();
  auto fragile = std::dynamic_pointer_cast<TTestFragileOptions>(OptionsService()->LookupOptionsObject(u"Tests", u"Fragile"));
  ASSERT_TRUE(fragile);
  // Load had already stored "boom" when it raised, so "default" here shows that the half-loaded
  // group was reset.
  EXPECT_EQ(fragile->Value, u"default");
  EXPECT_EQ(VariableOptions()->GetVariablesEditDlgCommentPos(), 7);
  ASSERT_EQ(OptionsLoadErrors().size(), 1u);
  // The message names the group by its display name and ends with the text of the exception that
  // stopped the load.
  EXPECT_EQ(OptionsLoadErrors()[0], u"Options Fragile could not be loaded, their defaults are used: bad value");
}

TEST_F(OptionsTest, UnsavedGroupsAreListedInTheMessageAndTheOthersAreSaved) {
  // The machine folder lies under a file: the machine file can be neither opened nor created.
  Spit(root_ + "/blocked", "file");
  Set("XDG_CONFIG_DIRS", root_ + "/blocked");
  // Asked only after the path is set, because the first answer is kept for later calls.
  ASSERT_FALSE(IsStavorINIWritable());
  OptionsService()->RegisterOption(TZBOptionsObjectClass::Of<TTestMachineOptions>(), u"");
  OptionsService()->RegisterOption(TZBOptionsObjectClass::Of<TTestFragileOptions>(), u"");
  RegisterGeneralOptions();
  std::dynamic_pointer_cast<TTestFragileOptions>(OptionsService()->LookupOptionsObject(u"Tests", u"Fragile"))->Value =
      u"fail";
  // Failures are collected and raised together at the end. The user group is named first although
  // the machine group was registered first, and each entry says which file was meant.
  EXPECT_EQ(MessageOf([] { OptionsList()->SaveOptions(false, true); }),
            u"\r\nThe following options could not be saved: \r\nFragile (failed writing to Taskelo User INI)"
            u"\r\nMachine Test (failed writing to Taskelo INI)");
  // A group that can be saved is written even though the same call ends in an exception.
  EXPECT_NE(Section(UserIni(), "Validation"), "<none>");
  // With keepGoing nothing is raised for the user group; the machine group is tried anyway,
  // and writing it fails.
  EXPECT_THROW(OptionsList()->SaveOptions(true, false), Exception);
}

// The answer of IsStavorINIWritable is kept, so a file that became writable since is written
// only when the caller insists.
TEST_F(OptionsTest, KeepGoingWritesMachineGroupsWithoutTheWritabilityTest) {
  Spit(root_ + "/later", "file");
  Set("XDG_CONFIG_DIRS", root_ + "/later");
  ASSERT_FALSE(IsStavorINIWritable());
  // From here the folder could be created, but the kept answer still says that the machine file is
  // not writable.
  std::filesystem::remove(root_ + "/later");
  OptionsService()->RegisterOption(TZBOptionsObjectClass::Of<TTestMachineOptions>(), u"");
  auto machine = std::dynamic_pointer_cast<TTestMachineOptions>(OptionsService()->LookupOptionsObject(u"tests", u"machine test"));
  EXPECT_EQ(machine->Level, 5);
  // Differs from the reading default 5, so the file can show that the changed value was written
  // and not a default.
  machine->Level = 9;
  // Refused because of the kept answer, not because of the disk; the value 9 stays in the group
  // for the next attempt.
  EXPECT_THROW(OptionsList()->SaveOptions(false, false), Exception);
  // With keepGoing the write is simply tried, and it succeeds now that the obstacle is gone.
  OptionsList()->SaveOptions(true, true);
  const std::string file = root_ + "/later/Keldra/Taskelo5/Taskelo5.ini";
  EXPECT_EQ(Section(file, "MachineTest"), "[MachineTest]\r\nLevel=9\r\n\r\n");
  // Writing the machine file also records the product version in a section that no registered
  // group owns.
  EXPECT_EQ(Section(file, "Stavor"), "[Stavor]\r\nZBVersion=7.0.0.2101\r\n");
}

TEST_F(OptionsTest, AFreshInstallSavesMachineGroups) {
  // The test is about creating the file, so one left over from elsewhere would make it
  // meaningless.
  ASSERT_FALSE(std::filesystem::exists(MachineIni()));
  OptionsService()->RegisterOption(TZBOptionsObjectClass::Of<TTestMachineOptions>(), u"");
  OptionsList()->SaveOptions(false, false);
  // Nobody changed Level; the reading default 5 is stored because the new file has no values yet.
  // The section is the last in the file, so no blank line follows it.
  EXPECT_EQ(Section(MachineIni(), "MachineTest"), "[MachineTest]\r\nLevel=5\r\n");
}

// Each process writes back only its own changes, over what is on disk when it saves.
TEST_F(OptionsTest, TwoProcessesSavingDifferentGroupsKeepBoth) {
  RegisterGeneralOptions();
  // Loading the group here, before the file is replaced below, gives this process a view of the
  // settings that lacks the other instance's section.
  VariableOptions()->SetVariablesEditDlgCommentPos(33);
  // Meanwhile another instance saved its own group.
  Spit(UserIni(), "[Taskelo\\Encryption]\nDefaultCryptoAlgorithm=1\n");
  // Writing out the earlier view as a whole would erase the encryption section. No group here owns
  // that section, so it can only survive if the save starts from the current file.
  OptionsList()->SaveOptions(false, false);
  EXPECT_EQ(Section(UserIni(), "Taskelo\\Encryption"), "[Taskelo\\Encryption]\nDefaultCryptoAlgorithm=1\n\n");
  EXPECT_NE(Section(UserIni(), "Variables").find("VariablesEditDlgCommentPos=33"), std::string::npos);
}

TEST_F(OptionsTest, CustomGroupTakesItsShapeFromTheDefinitionAndRoundTripsLines) {
  auto def = InstallCustomDef();
  // The name passed here is not used: title, category, location and properties come from the
  // definition found by GUID. The last argument becomes the search key words.
  CustomOptionsService()->RegisterCustomOption(def->GetOptionGUID(), u"ignored", nullptr, u"deploy");
  auto group = OptionsService()->LookupOptionsObject(u"deploy package", u"deploy settings");
  ASSERT_TRUE(group);
  EXPECT_EQ(group->GetOptionKey(), u"Deploy Settings");
  EXPECT_EQ(group->GetOptionType(), ktUser);
  EXPECT_EQ(OptionsDef()->GetOptionInfoFor(group)->SearchKeyWords, u"deploy");
  auto store = CustomStore();
  ASSERT_EQ(store->GetCount(), 5);
  EXPECT_EQ(store->GetValueByName(u"Retries").AsInteger(), 3);
  EXPECT_TRUE(group->IsModified());  // nothing stored yet

  // An INI value must stay on one line, so the CR LF inside the text is stored as the marker
  // ##_1310_## and turned back into a line break on loading.
  store->GetPropertyByName(u"Notes")->SetAsString(u"first line\r\nsecond line");
  store->GetPropertyByName(u"Password")->SetAsString(u"s3cret");
  store->GetPropertyByName(u"Enabled")->SetAsBoolean(true);
  OptionsList()->SaveOptions(false, false);
  EXPECT_FALSE(group->IsModified());  // the enciphered value deciphers to the current one
  const std::string section = Section(UserIni(), "Deploy Settings");
  EXPECT_NE(section.find("Notes=first line##_1310_##second line\r\n"), std::string::npos) << section;
  EXPECT_EQ(section.find("s3cret"), std::string::npos);
  // Modified is judged against the stored values. This 4 is never saved, so after the reload the
  // count must be 3 again.
  store->GetPropertyByName(u"Retries")->SetAsInteger(4);
  EXPECT_TRUE(group->IsModified());

  Reload();
  // The store fetched before the reload belongs to the discarded group, so it has to be fetched
  // again.
  store = CustomStore();
  EXPECT_EQ(store->GetValueByName(u"Notes").AsString(), u"first line\r\nsecond line");
  EXPECT_EQ(store->GetValueByName(u"Password").AsString(), u"s3cret");
  EXPECT_EQ(store->GetValueByName(u"Retries").AsInteger(), 3);
  EXPECT_TRUE(store->GetValueByName(u"Enabled").AsBoolean());

  // The installed lookup returns null for this GUID, and registration raises at once instead of
  // adding a group without a shape.
  EXPECT_EQ(MessageOf([] { CustomOptionsService()->RegisterCustomOption(u"{00000000-0000-0000-0000-000000000000}", u"",
                                                                        nullptr, u""); }),
            u"No loaded action package defines the options {00000000-0000-0000-0000-000000000000}");
}

TEST_F(OptionsTest, SwitchingTheAlgorithmReEnciphersStoredSecrets) {
  auto def = InstallCustomDef();
  CustomOptionsService()->RegisterCustomOption(def->GetOptionGUID(), u"", nullptr, u"");
  // The order is deliberate: loading in order of registration would decipher the password before
  // the algorithm is known.
  RegisterOptionsCrypto();  // registered after the custom group, loaded before it
  CustomStore()->GetPropertyByName(u"Password")->SetAsString(u"s3cret");
  OptionsList()->SaveOptions(false, false);
  // Reads the raw, still enciphered text. Freeing the shared files first makes sure that it comes
  // from the disk and not from what an earlier read left in memory.
  auto stored = [&] {
    TZBOptionsStore::FreeSharedFiles();
    auto reader = NewOptionsReader(ktUser);
    reader->SetKey(u"Deploy Settings", false);
    return reader->ReadString(u"Password", u"");
  };
  EXPECT_EQ(TCryptoUtils::DecryptString(TCryptoAlgorithm::Blowfish, stored()), u"s3cret");

  CryptoOptions()->SetDefaultCryptoAlgorithm(TCryptoAlgorithm::AES256);
  // The password itself was not touched, but it must be written again. Left as Blowfish text, it
  // would be deciphered with AES256 by the next process and be lost.
  OptionsList()->SaveOptions(false, false);
  EXPECT_EQ(TCryptoUtils::DecryptString(TCryptoAlgorithm::AES256, stored()), u"s3cret");
  EXPECT_NE(Section(UserIni(), "Taskelo\\Encryption").find("DefaultCryptoAlgorithm=1"), std::string::npos);

  // A new process starts with Blowfish and learns AES256 from the file before deciphering.
  TZBOptionsObject::SetCryptoAlgorithm(TCryptoAlgorithm::Blowfish);
  Reload();
  EXPECT_EQ(CustomStore()->GetValueByName(u"Password").AsString(), u"s3cret");
  // The fixture's Blowfish was replaced as a side effect of loading the encryption group.
  EXPECT_EQ(TZBOptionsObject::CryptoAlgorithm(), TCryptoAlgorithm::AES256);
  EXPECT_TRUE(OptionsLoadErrors().empty());
}

TEST_F(OptionsTest, AnEncipheredValueThatNoLongerDeciphersKeepsItsDefault) {
  auto def = InstallCustomDef();
  // A Blowfish text never fails to decipher (it gives other text); an AES text can.
  Spit(UserIni(), "[Deploy Settings]\nPassword=%%%\nServer=build02\n[Taskelo\\Encryption]\nDefaultCryptoAlgorithm=1\n");
  CustomOptionsService()->RegisterCustomOption(def->GetOptionGUID(), u"", nullptr, u"");
  RegisterOptionsCrypto();
  auto store = CustomStore();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->GetValueByName(u"Server").AsString(), u"build02");
  // Only the property that could not be deciphered keeps its default; Server from the same section
  // is loaded as usual.
  EXPECT_EQ(store->GetValueByName(u"Password").AsString(), u"");
  ASSERT_EQ(OptionsLoadErrors().size(), 1u);
  // Only the beginning is compared, because the parentheses hold the reason given by the failed
  // deciphering.
  EXPECT_EQ(OptionsLoadErrors()[0].rfind(u"Options Deploy Settings: the enciphered value of Password could not be "
                                         u"deciphered (", 0),
            0u);
}

TEST_F(OptionsTest, ACustomGroupWhosePackageIsGoneReadsAndWritesNothing) {
  TZBUserOptionsObject orphan;
  // No definition lookup is installed in this test, so the type id leads nowhere and the group has
  // neither key nor properties. It must not count as modified, or a save would try to write it
  // without a section name.
  orphan.SetOptionTypeID(u"{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(orphan.GetOptionKey(), u"");
  EXPECT_EQ(orphan.GetPropertyStore()->GetCount(), 0);
  EXPECT_FALSE(orphan.IsModified());
}

TEST_F(OptionsTest, ScriptsGetGroupsThroughTheGlobalWrapper) {
  InitOptionsService();
  const auto wrappers = RegisteredGlobalScriptWrappers();
  // Wrappers are compared by the address of their class metadata.
  EXPECT_NE(std::find(wrappers.begin(), wrappers.end(), &TOptionsAPIGlobalWrapper::MetaClass()), wrappers.end());
  RegisterGeneralOptions();
  const TMetaMethod* method = TOptionsAPIGlobalWrapper::MetaClass().FindMethod(u"getoptionsobject");
  ASSERT_NE(method, nullptr);
  std::vector<Variant> args{Variant(u"validation")};
  const Variant found = method->Invoke(nullptr, args);
  // The script receives the very group object that the typed accessor returns, not a copy, so
  // changes made by scripts reach the saved values.
  EXPECT_EQ(found.AsObject(), IInterfacePtr(ValidateOptions()));
  // The group shows its values to scripts through its class metadata.
  auto& meta = MetaClassOf(*ValidateOptions());
  EXPECT_TRUE(meta.FindProperty(u"AutoValidation")->GetValue(*ValidateOptions()).AsBoolean());
  std::vector<Variant> none{Variant(u"nothing")};
  // An unknown name gives a script a null value to test for, not an exception.
  EXPECT_TRUE(method->Invoke(nullptr, none).IsNull());
}

TEST_F(OptionsTest, StringExpanderComesFromTheVariablesLayer) {
  // With no factory installed, which is how TearDown leaves it, the call raises.
  EXPECT_THROW(OptionsService()->CreateStringExpand(), EInvalidOperation);
  // Even a factory that returns null is enough: the service only insists that a factory exists,
  // not that it produces an expander.
  SetOptionStringExpandFactory([] { return IStringExpandPtr(); });
  EXPECT_NO_THROW(OptionsService()->CreateStringExpand());
}

TEST_F(OptionsTest, SixteenPixelPicturesOnly) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                   0, 0, 0, 16, 0, 0, 0, 16};
  EXPECT_TRUE(IsOptionBitmapSize16(png));
  // Width is stored with its high byte first, so index 19 is its low byte: the picture becomes 32
  // x 16 and is refused.
  png[19] = 32;
  EXPECT_FALSE(IsOptionBitmapSize16(png));
  std::vector<std::uint8_t> bmp(26, 0);
  // Here numbers have their low byte first. A negative height marks a bitmap stored from the top
  // row down, so its size counts and not its sign.
  bmp[0] = 'B', bmp[1] = 'M', bmp[18] = 16, bmp[22] = 0xF0, bmp[23] = bmp[24] = bmp[25] = 0xFF;  // 16 x -16
  EXPECT_TRUE(IsOptionBitmapSize16(bmp));
  EXPECT_FALSE(IsOptionBitmapSize16({1, 2, 3}));
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

TEST_F(OptionsTest, PagesJoinTheirRegistrationAndThreadsShareOneList) {
  RegisterGeneralOptions();
  const TMetaClass* page = &TTestMachineOptions::MetaClass();  // stands in for a host's page frame
  OptionsService()->AddOptionPages(TZBOptionsObjectClass::Of<TZBValidateOptions>(), {page});
  // Adding by class and adding by group object reach the same registration, and repeated pages are
  // kept: 1 + 2 = 3. The unregistered class below is ignored without an error.
  OptionsService()->AddOptionPages(Supports<IZBOptionsObject>(ValidateOptions()), {page, page});
  OptionsService()->AddOptionPages(TZBOptionsObjectClass::Of<TTestMachineOptions>(), {page});  // not registered
  EXPECT_EQ(OptionsDef()->GetOptionInfo(1)->GetPageClassCount(), 3);
  EXPECT_EQ(OptionsDef()->GetOptionInfo(0)->GetPageClassCount(), 0);

  // Drops the built list so that both threads find none and compete to build it. Each thread
  // writes only its own pointer, and these are read after the joins.
  ResetRegisteredOptionsList();
  IZBOptionsListPtr a, b;
  std::thread t1([&] { a = OptionsList(); });
  std::thread t2([&] { b = OptionsList(); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->GetCount(), 3);
}

// The machine folder cannot be made: the commit a released writer runs fails, and is swallowed.
TEST_F(OptionsTest, AReleasedWriterWhoseCommitFailsDoesNotRaise) {
  Spit(root_ + "/file-in-the-way", "file");
  Set("XDG_CONFIG_DIRS", root_ + "/file-in-the-way");
  auto writer = NewOptionsWriter(ktMachine);
  writer->SetKey(u"Section", false);
  writer->WriteInteger(u"Value", 1);
  // The calls above only gather values; the file is first needed here, so this is where the
  // failure shows.
  EXPECT_THROW(writer->Commit(), Exception);
  // The destructor tries the commit again. An exception leaving a destructor would end the
  // process, so it has to be swallowed there.
  EXPECT_NO_THROW(writer.reset());
}

}  // namespace
}  // namespace taskelo
