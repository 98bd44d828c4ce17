/*
 * Covers the side file kept next to a project file, which holds watches, collapsed nodes, values
 * kept per action and property set, persistent variables and the facts of the last build. Tests
 * fill a TZBProjectInfo, save it, and check either the raw bytes or what a second object loads.
 * Persistent variables take one more step, because separate calls move them between the info
 * object and a variable namespace. A full trip is therefore SavePersistentVariables, Save, Load,
 * LoadPersistentVariables, with the same algorithm at both ends. The failure tests hold to one
 * rule: a failed load leaves memory as it was, and a failed save leaves the object marked
 * modified.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/init/core_init.h"
#include "core/base/date_time.h"
#include "core/base/exceptions.h"
#include "core/base/string_list.h"
#include "core/base/secrets/crypto.h"
#include "core/base/io/path.h"
#include "core/project/project_info.h"
#include "core/variables/variable.h"
#include "core/variables/variables_namespace.h"
#include "platform/xml/xml_dom.h"

namespace taskelo {
namespace {

namespace fs = std::filesystem;

class ProjectInfoTest : public ::testing::Test {
 protected:
  // Each test works in a folder named after itself, so tests do not see each other's files. The
  // folder is emptied here and not after the test, so what a test wrote stays on disk until its
  // next run.
  void SetUp() override {
    InitCore();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(std::getenv("HOME")) / "projinfo" / info->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  // Only the path matters: no test creates the project file itself, just the files derived from
  // its name.
  String ProjectPath(const char* name = "demo.qxp5") const { return FromUTF8((dir_ / name).string()); }
  // The side file shares folder and base name with the project, so demo.qxp5 leads to demo.qxpInf.
  String InfoPath() const { return ChangeFileExt(ProjectPath(), u".qxpInf"); }

  // Binary mode keeps CRLF as given. The stream closes on return, so a Load that follows sees the
  // whole content.
  static void WriteFile(const String& path, const std::string& bytes) {
    std::ofstream out(ToUTF8(path), std::ios::binary);
    out << bytes;
  }
  // Bytes are returned untranslated, which the exact layout comparison needs. A file that cannot
  // be opened reads as an empty string.
  static std::string ReadFile(const String& path) {
    std::ifstream in(ToUTF8(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The default scope is the project scope, the one whose variables LoadPersistentVariables fills.
  // A test passes vtLocal to show a namespace being left alone.
  static std::shared_ptr<TVariableNamespace> NewNamespace(TVariableScope scope = vtProject) {
    auto ns = std::make_shared<TVariableNamespace>();
    ns->SetName(u"Project");
    ns->SetNameSpaceScope(scope);
    return ns;
  }
  // The persistent flag decides whether a variable takes part in saving and loading. Integer
  // variables get "0" as their default because an empty string is not a number.
  static IVariablePtr AddVar(const IVariableNameSpacePtr& ns, const String& name, TVariableType type,
                             bool persistent, const String& format = String()) {
    const String def = type == btInteger ? u"0" : String();
    return ns->AddVariable(name, String(), type, format, def, false, false, persistent, String(), String());
  }

  fs::path dir_;
};

// Without a file name there is nowhere to write, so Save returns quietly. It must not clear the
// modified flag, since nothing was stored, and Load must not drop the values held in memory.
TEST_F(ProjectInfoTest, WithoutProjectFileNameSaveAndLoadDoNothing) {
  TZBProjectInfo info;
  EXPECT_EQ(info.GetProjectInfoFilename(), u"");
  info.ActionPersistValue(u"{A}", u"X", u"1");
  EXPECT_NO_THROW(info.Save());
  EXPECT_NO_THROW(info.Load(true));
  EXPECT_TRUE(info.GetModified());
  EXPECT_EQ(info.ActionRetrieveValue(u"{A}", u"X"), u"1");

  // The side file name follows the project file name: only the extension changes, and clearing the
  // project name clears it too.
  TZBProjectInfo named(u"/some/folder/build.qxp5");
  EXPECT_EQ(named.GetProjectInfoFilename(), u"/some/folder/build.qxpInf");
  named.SetProjectFilename(String());
  EXPECT_EQ(named.GetProjectInfoFilename(), u"");
}

// Action values and property set values are addressed by a key and a name. A missing name and a
// missing key both read as empty text, so a caller that must tell absent from empty needs
// PropertySetSectionExists or the list of names.
TEST_F(ProjectInfoTest, PersistedValuesPerActionAndPropertySet) {
  TZBProjectInfo info;
  info.ActionPersistValue(u"{A}", u"Count", u"1");
  info.ActionPersistValue(u"{A}", u"Other", u"x");
  info.ActionPersistValue(u"{a}", u"count", u"2");  // keys and names ignore case
  EXPECT_EQ(info.ActionRetrieveValue(u"{A}", u"COUNT"), u"2");
  EXPECT_EQ(info.ActionRetrieveValue(u"{A}", u"missing"), u"");
  EXPECT_EQ(info.ActionRetrieveValue(u"{B}", u"Count"), u"");

  info.PropertySetPersistValue(u"Build", u"Major", u"3");
  // An empty value is still an entry: Minor appears in the list of names below. Writing Major a
  // second time changes its value without moving it behind Minor.
  info.PropertySetPersistValue(u"Build", u"Minor", u"");
  info.PropertySetPersistValue(u"Build", u"Major", u"4");
  EXPECT_TRUE(info.PropertySetSectionExists(u"build"));
  EXPECT_FALSE(info.PropertySetSectionExists(u"Other"));
  // The list starts with "stale" to show that PropertySetGetNames replaces its content rather than
  // appending. An unknown set therefore leaves the list empty.
  TStringList names{u"stale"};
  info.PropertySetGetNames(u"Build", names);
  EXPECT_EQ(names.ToVector(), (std::vector<String>{u"Major", u"Minor"}));  // one line per name, kept in order
  info.PropertySetGetNames(u"Unknown", names);
  EXPECT_EQ(names.Count(), 0);

  info.PropertySetClearValues(u"Build");
  EXPECT_FALSE(info.PropertySetSectionExists(u"Build"));
  info.ActionClearPersistValues(u"{A}");
  EXPECT_EQ(info.ActionRetrieveValue(u"{A}", u"Other"), u"");
}

// Clearing sets the modified flag without checking whether anything was removed. The saves in
// between reset the flag, so that each of the two clear methods is seen to raise it by itself.
TEST_F(ProjectInfoTest, ClearingAnUnknownKeyStillMarksModified) {
  TZBProjectInfo info(ProjectPath());
  info.Save();
  EXPECT_FALSE(info.GetModified());
  info.ActionClearPersistValues(u"{nothing}");
  EXPECT_TRUE(info.GetModified());
  info.Save();
  info.PropertySetClearValues(u"nothing");
  EXPECT_TRUE(info.GetModified());
}

// The values are picked to be hard on an XML file: empty and blank entries, line breaks, quotes
// and markup characters. Whitespace-only text is lost if a parser drops it, so " " and "  " must
// come back unchanged.
TEST_F(ProjectInfoTest, EverythingSurvivesASaveAndALoad) {
  TZBProjectInfo info(ProjectPath());
  info.SetWatchesList(TStringList{u"%A%", u"", u"  ", u"x < y & z"});
  info.SetCollapsedNodeStates(TStringList{u"{1}", u"{2}"});
  info.ActionPersistValue(u"{A}", u"Description", u"multi\r\nline");
  info.ActionPersistValue(u"{A}", u"Blank", u" ");
  info.ActionPersistValue(u"{A}", u"Empty", u"");
  info.PropertySetPersistValue(u"Build", u"Major", u"3");
  // The value holds "]]>", which would end a CDATA section early if it were written raw.
  // Persistent variables are stored in such sections, so this checks the escaping inside them.
  info.SetPersistentVariableValue(u"Path", u"C:\\a \"b\" 'c' <d> & ]]> e");
  info.SetPersistentVariableValue(u"Empty", u"");
  info.SetPersistentVariableValue(u"Space", u"  ");
  const String notes = u"Line 1 <b> & ]]> end\r\nLine 2 \"q\"";
  const TDateTime start = EncodeDateTime(2026, 3, 14, 15, 9, 26, 0);
  const TDateTime run = EncodeTime(1, 2, 3, 0);
  info.ApplyProjectProperties(u"Ada", notes, start, run, false, u"{build-id}");
  info.Save();
  EXPECT_FALSE(info.GetModified());

  // A second object reads the file, so nothing can pass merely because it was still in memory.
  TZBProjectInfo back(ProjectPath());
  back.Load(false);
  EXPECT_FALSE(back.GetModified());
  TStringList list;
  back.GetWatchesList(list);
  EXPECT_EQ(list.ToVector(), (std::vector<String>{u"%A%", u"", u"  ", u"x < y & z"}));
  back.GetCollapsedNodeStates(list);
  EXPECT_EQ(list.ToVector(), (std::vector<String>{u"{1}", u"{2}"}));
  EXPECT_EQ(back.ActionRetrieveValue(u"{A}", u"Description"), u"multi\r\nline");
  EXPECT_EQ(back.ActionRetrieveValue(u"{A}", u"Blank"), u" ");
  back.PropertySetGetNames(u"Build", list);
  EXPECT_EQ(list.ToVector(), (std::vector<String>{u"Major"}));
  EXPECT_EQ(back.PropertySetRetrieveValue(u"Build", u"Major"), u"3");
  // Variable names ignore case here too: stored as "Path", found as "PATH".
  EXPECT_EQ(back.GetPersistentVariableValue(u"PATH"), u"C:\\a \"b\" 'c' <d> & ]]> e");
  EXPECT_TRUE(back.PersistentVariableExists(u"Empty"));
  EXPECT_EQ(back.GetPersistentVariableValue(u"Space"), u"  ");
  EXPECT_EQ(back.GetProjectAuthor(), u"Ada");
  EXPECT_EQ(back.GetProjectNotes(), notes);
  EXPECT_DOUBLE_EQ(back.GetLastBuildStart(), start);
  // The run time is written as text such as 00:00:05, so converting it back may differ slightly;
  // the tolerance allows for that.
  EXPECT_NEAR(back.GetLastBuildRun(), run, 1e-9);
  EXPECT_FALSE(back.GetLastBuildState());

  // An empty value stays a stored (empty) value, so a property set restores it as empty.
  back.ActionPersistValue(u"{probe}", u"x", u"");
  EXPECT_EQ(back.ActionRetrieveValue(u"{A}", u"Empty"), u"");
}

// Pins the file byte for byte, so any change of order, indentation or line ending shows up here.
TEST_F(ProjectInfoTest, FileLayout) {
  TZBProjectInfo info(ProjectPath());
  info.SetWatchesList(TStringList{u"W"});
  info.ActionPersistValue(u"{A}", u"Name", u"v");
  info.PropertySetPersistValue(u"Set", u"P", u"q");
  info.SetPersistentVariableValue(u"V", u"a&b");
  info.ApplyProjectProperties(u"me", u"n<", EncodeDate(2026, 1, 2), EncodeTime(0, 0, 5, 0), true, u"");
  info.Save();
  const std::string text = ReadFile(InfoPath());
  // The file starts directly with the project element, without an XML declaration.
  EXPECT_EQ(text.find("<?xml"), std::string::npos);
  // Several rules show in this text. Names of values become element names, while action ids and
  // property set names are attributes. An empty list still writes its element, as collapsedNodes
  // does. Variables and notes go into CDATA and are escaped as well, so "a&b" is stored as
  // "a&amp;b" and a reader has to undo the escaping itself. The CDATA section stands on its own
  // indented line, so the white space around it is not part of the value. A start time at midnight
  // is written as the date alone.
  const char* const expected =
      "<project>\r\n"
      "  <watches>\r\n"
      "    <watch>W</watch>\r\n"
      "  </watches>\r\n"
      "  <collapsedNodes/>\r\n"
      "  <actions>\r\n"
      "    <action id=\"{A}\">\r\n"
      "      <Name>v</Name>\r\n"
      "    </action>\r\n"
      "  </actions>\r\n"
      "  <propertysets>\r\n"
      "    <propertyset name=\"Set\">\r\n"
      "      <P>q</P>\r\n"
      "    </propertyset>\r\n"
      "  </propertysets>\r\n"
      "  <variables>\r\n"
      "    <V>\r\n"
      "      <![CDATA[a&amp;b]]>\r\n"
      "    </V>\r\n"
      "  </variables>\r\n"
      "  <properties>\r\n"
      "    <Author>me</Author>\r\n"
      "    <Notes>\r\n"
      "      <![CDATA[n&lt;]]>\r\n"
      "    </Notes>\r\n"
      "    <LastBuildRun>00:00:05</LastBuildRun>\r\n"
      "    <LastBuildStart>2026-01-02</LastBuildStart>\r\n"
      "    <LastBuildState>True</LastBuildState>\r\n"
      "  </properties>\r\n"
      "</project>\r\n";
  EXPECT_EQ(text, expected);
}

// Load treats its sections differently. The watches are replaced as a whole, while action values
// and variables are merged: X takes the file's value, and Y and W stay because the file does not
// mention them.
TEST_F(ProjectInfoTest, LoadReplacesWatchesAndMergesValues) {
  // An empty watch element counts as an entry with empty text. The variable NotCData holds plain
  // text and is passed over, since variables are read from CDATA sections only.
  WriteFile(InfoPath(),
            "<project><watches><watch>new</watch><watch/></watches>"
            "<actions><action id=\"{A}\"><X>file</X></action></actions>"
            "<variables><V><![CDATA[1 &amp; 2]]></V><NotCData>text</NotCData></variables></project>");
  TZBProjectInfo info(ProjectPath());
  info.SetWatchesList(TStringList{u"old"});
  info.ActionPersistValue(u"{A}", u"X", u"memory");
  info.ActionPersistValue(u"{A}", u"Y", u"kept");
  info.SetPersistentVariableValue(u"W", u"kept");
  // These values differ from the defaults, so the checks below can tell which properties a file
  // without a properties element resets and which it leaves.
  info.ApplyProjectProperties(u"author", u"notes", 1, 1, false, u"");
  info.Load(false);
  TStringList list;
  info.GetWatchesList(list);
  EXPECT_EQ(list.ToVector(), (std::vector<String>{u"new", u""}));
  EXPECT_EQ(info.ActionRetrieveValue(u"{A}", u"X"), u"file");
  EXPECT_EQ(info.ActionRetrieveValue(u"{A}", u"Y"), u"kept");
  EXPECT_EQ(info.GetPersistentVariableValue(u"V"), u"1 & 2");
  EXPECT_FALSE(info.PersistentVariableExists(u"NotCData"));
  EXPECT_EQ(info.GetPersistentVariableValue(u"W"), u"kept");
  // Missing properties: author empty, notes unchanged, times 0, state True.
  EXPECT_EQ(info.GetProjectAuthor(), u"");
  EXPECT_EQ(info.GetProjectNotes(), u"notes");
  EXPECT_EQ(info.GetLastBuildStart(), 0);
  EXPECT_EQ(info.GetLastBuildRun(), 0);
  EXPECT_TRUE(info.GetLastBuildState());
  // The flag is cleared although memory now holds more than the file does, namely Y and W.
  EXPECT_FALSE(info.GetModified());
}

// Text that cannot be read as a time, date or boolean is no error: the times become 0 and the
// state True. The starting values 5, 5 and false make that change visible.
TEST_F(ProjectInfoTest, UnparsablePropertiesTakeTheirDefaults) {
  WriteFile(InfoPath(),
            "<project><properties><Author>A</Author><Notes>plain text</Notes>"
            "<LastBuildRun>soon</LastBuildRun><LastBuildStart>yesterday</LastBuildStart>"
            "<LastBuildState>maybe</LastBuildState></properties></project>");
  TZBProjectInfo info(ProjectPath());
  info.ApplyProjectProperties(u"", u"old notes", 5, 5, false, u"");
  info.Load(false);
  EXPECT_EQ(info.GetProjectAuthor(), u"A");
  EXPECT_EQ(info.GetProjectNotes(), u"old notes");  // not a CDATA section: unchanged
  EXPECT_EQ(info.GetLastBuildRun(), 0);
  EXPECT_EQ(info.GetLastBuildStart(), 0);
  EXPECT_TRUE(info.GetLastBuildState());
}

// Loading is all or nothing. Anything wrong with the document raises an error that names the file,
// and neither the values in memory nor the file on disk may change.
TEST_F(ProjectInfoTest, ABrokenFileRaisesAndChangesNothing) {
  struct Case {
    const char* content;
    // Must occur somewhere in the error message; an empty string matches any message.
    const char* reasonPart;
  };
  // In the first case the watch element is complete before the text breaks off, so a loader that
  // applied values while still parsing would replace "mine". The third is well-formed and fails on
  // the name of its root element; the last is refused for carrying a DTD.
  const Case cases[] = {
      {"<project><watches><watch>new</watch></watches><actions>", "line"},
      {"", ""},
      {"<other><watches><watch>new</watch></watches></other>", "the document element is not \"project\""},
      {"<!DOCTYPE project [<!ENTITY x \"y\">]><project/>", "DTD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    WriteFile(InfoPath(), c.content);
    TZBProjectInfo info(ProjectPath());
    info.SetWatchesList(TStringList{u"mine"});
    info.ActionPersistValue(u"{A}", u"X", u"1");
    try {
      info.Load(true);
      FAIL() << "no error";
    } catch (const Exception& e) {
      // The message opens with fixed wording and the path of the file; the reason from the case
      // table follows.
      const String prefix = u"Error loading project information file (" + InfoPath() + u"): ";
      EXPECT_EQ(e.Message().substr(0, prefix.size()), prefix);
      EXPECT_NE(ToUTF8(e.Message()).find(c.reasonPart), std::string::npos) << ToUTF8(e.Message());
    }
    TStringList list;
    info.GetWatchesList(list);
    EXPECT_EQ(list.ToVector(), (std::vector<String>{u"mine"}));
    EXPECT_EQ(info.ActionRetrieveValue(u"{A}", u"X"), u"1");
    // The flag was raised by the two changes above, and a failed load must not clear it, or those
    // changes would look saved.
    EXPECT_TRUE(info.GetModified());
    EXPECT_EQ(ReadFile(InfoPath()), c.content);  // the file is left for the user to mend
  }
}

// Save does not create the missing folder. The error names the target file on its first line, and
// the flag stays set so that the changes still count as unsaved.
TEST_F(ProjectInfoTest, AFailedWriteKeepsTheObjectModified) {
  TZBProjectInfo info(FromUTF8((dir_ / "missing-folder" / "p.qxp5").string()));
  info.ActionPersistValue(u"{A}", u"X", u"1");
  try {
    info.Save();
    FAIL() << "no error";
  } catch (const Exception& e) {
    const String prefix = u"Error saving project info file : " + info.GetProjectInfoFilename() + u"\r\n";
    EXPECT_EQ(e.Message().substr(0, prefix.size()), prefix);
  }
  EXPECT_TRUE(info.GetModified());
}

// Value names are written as element names, and "not a name" contains spaces, which XML does not
// allow there. The first save puts a good file in place, so the test can show that the failing one
// leaves it untouched.
TEST_F(ProjectInfoTest, AnInvalidElementNameFailsBeforeTheFileIsWritten) {
  TZBProjectInfo info(ProjectPath());
  info.SetWatchesList(TStringList{u"first"});
  info.Save();
  const std::string before = ReadFile(InfoPath());
  info.ActionPersistValue(u"{A}", u"not a name", u"1");
  EXPECT_THROW(info.Save(), EXMLError);
  EXPECT_EQ(ReadFile(InfoPath()), before);
  EXPECT_TRUE(info.GetModified());
}

// XML 1.0 has no way to write the character U+0001, not even as a reference, so the save has to
// fail. Here it sits in an action key, which is written as an attribute, and the message must name
// it as #x0001 so the user can find the cause.
TEST_F(ProjectInfoTest, AControlCharacterInAValueFailsTheSaveAndKeepsTheOldFile) {
  TZBProjectInfo info(ProjectPath());
  info.Save();
  const std::string before = ReadFile(InfoPath());
  // Such keys and values can come from an imported ".zbd" file.
  info.ActionPersistValue(String(u"{A") + u'\x01' + u"}", u"X", u"1");
  try {
    info.Save();
    FAIL() << "no error";
  } catch (const Exception& e) {
    const String prefix = u"Error saving project info file : " + InfoPath() + u"\r\n";
    EXPECT_EQ(e.Message().substr(0, prefix.size()), prefix);
    EXPECT_NE(ToUTF8(e.Message()).find("#x0001"), std::string::npos) << ToUTF8(e.Message());
  }
  EXPECT_EQ(ReadFile(InfoPath()), before);
  EXPECT_TRUE(info.GetModified());
}

// Follows four variables through the whole trip: a string, an integer with a display format, a
// password, and one that is not persistent and must not be stored.
TEST_F(ProjectInfoTest, PersistentVariablesSaveAndLoadThroughANamespace) {
  auto ns = NewNamespace();
  AddVar(ns, u"Plain", btString, true)->SetAsVariant(Variant(u"hello"));
  AddVar(ns, u"Count", btInteger, true, u"[%d]")->SetAsVariant(Variant(7));
  AddVar(ns, u"Secret", btPassword, true)->SetAsVariant(Variant(u"s3cret"));
  AddVar(ns, u"Passing", btString, false)->SetAsVariant(Variant(u"not stored"));

  TZBProjectInfo info(ProjectPath());
  // SavePersistentVariables starts from an empty store, so an entry without a matching variable
  // disappears. UpdatePersistentVariables, tested further down, keeps such entries.
  info.SetPersistentVariableValue(u"Gone", u"cleared by the save");
  info.SavePersistentVariables(TCryptoAlgorithm::AES256, ns);
  EXPECT_FALSE(info.PersistentVariableExists(u"Gone"));
  EXPECT_FALSE(info.PersistentVariableExists(u"Passing"));
  EXPECT_EQ(info.GetPersistentVariableValue(u"Plain"), u"hello");
  // The plain value, not the display text of the format string.
  EXPECT_EQ(info.GetPersistentVariableValue(u"Count"), u"7");
  // The stored text must differ from the password and also decipher back to it; the first check
  // alone would accept any garbage.
  const String cipher = info.GetPersistentVariableValue(u"Secret");
  EXPECT_NE(cipher, u"s3cret");
  String deciphered;
  EXPECT_TRUE(TCryptoUtils::TryDecryptCheckedString(TCryptoAlgorithm::AES256, cipher, deciphered));
  EXPECT_EQ(deciphered, u"s3cret");
  info.Save();
  // The clear password must not occur anywhere in the file, not just in its own element.
  EXPECT_EQ(ReadFile(InfoPath()).find("s3cret"), std::string::npos);

  // A new namespace stands for the project being opened again. "PLAIN" differs in case from the
  // saved "Plain" to show that the lookup ignores case.
  auto fresh = NewNamespace();
  auto plain = AddVar(fresh, u"PLAIN", btString, true);
  auto count = AddVar(fresh, u"Count", btInteger, true, u"[%d]");
  auto secret = AddVar(fresh, u"Secret", btPassword, true);
  TZBProjectInfo back(ProjectPath());
  back.Load(false);
  // Load has to come first: it fills the info object from the file, and only this call hands the
  // values on to the variables.
  back.LoadPersistentVariables(TCryptoAlgorithm::AES256, fresh);
  EXPECT_EQ(VarToStr(plain->GetAsVariant()), u"hello");
  EXPECT_EQ(count->GetAsVariant().AsInt64(), 7);
  EXPECT_EQ(VarToStr(secret->GetAsVariant()), u"s3cret");
}

// Each variable has a stored value under its own name, so one that stays empty was skipped and not
// merely missing from the store.
TEST_F(ProjectInfoTest, LoadPersistentVariablesSkipsOtherScopesNonPersistentAndProxies) {
  TZBProjectInfo info;
  info.SetPersistentVariableValue(u"Local", u"stored");
  info.SetPersistentVariableValue(u"Transient", u"stored");
  info.SetPersistentVariableValue(u"Proxied", u"stored");

  // The variable is persistent and has a stored value; the local scope of its namespace alone
  // keeps it from being filled.
  auto local = NewNamespace(vtLocal);
  auto localVar = AddVar(local, u"Local", btString, true);
  info.LoadPersistentVariables(TCryptoAlgorithm::Blowfish, local);
  EXPECT_EQ(VarToStr(localVar->GetAsVariant()), u"");

  auto project = NewNamespace();
  auto transient = AddVar(project, u"Transient", btString, false);
  // The proxy in the project namespace stands for a variable owned by another namespace. Assigning
  // through it would change that other variable, so the check below reads the wrapped one.
  auto elsewhere = NewNamespace(vtLocal);
  auto wrapped = AddVar(elsewhere, u"Proxied", btString, true);
  project->AddVariable(std::make_shared<TVariableProxy>(wrapped));
  ASSERT_TRUE(project->GetVariable(u"Proxied")->GetIsProxy());
  info.LoadPersistentVariables(TCryptoAlgorithm::Blowfish, project);
  EXPECT_EQ(VarToStr(transient->GetAsVariant()), u"");
  EXPECT_EQ(VarToStr(wrapped->GetAsVariant()), u"");

  // A null namespace is a caller's mistake and raises an assertion error, unlike the cases above,
  // which are passed over quietly.
  EXPECT_THROW(info.LoadPersistentVariables(TCryptoAlgorithm::Blowfish, nullptr), EAssertionFailed);
}

// UpdatePersistentVariables writes the namespace's values into the existing store, so "Other"
// survives, and it enciphers passwords just as a full save does.
TEST_F(ProjectInfoTest, AnUpdatedPasswordIsStoredEnciphered) {
  auto ns = NewNamespace();
  AddVar(ns, u"Secret", btPassword, true)->SetAsVariant(Variant(u"pw"));
  TZBProjectInfo info(ProjectPath());
  info.SetPersistentVariableValue(u"Other", u"kept");
  info.UpdatePersistentVariables(TCryptoAlgorithm::AES256, ns);
  EXPECT_EQ(info.GetPersistentVariableValue(u"Other"), u"kept");
  EXPECT_NE(info.GetPersistentVariableValue(u"Secret"), u"pw");
  info.Save();
  EXPECT_EQ(ReadFile(InfoPath()).find(">pw<"), std::string::npos);

  // Loading into a new namespace shows that the updated value can be deciphered again after a trip
  // through the file.
  auto fresh = NewNamespace();
  auto secret = AddVar(fresh, u"Secret", btPassword, true);
  TZBProjectInfo back(ProjectPath());
  back.Load(false);
  back.LoadPersistentVariables(TCryptoAlgorithm::AES256, fresh);
  EXPECT_EQ(VarToStr(secret->GetAsVariant()), u"pw");
}

// One bad value must not stop the rest. Secret and Count both fail, Fine is added after them and
// still gets its value, and the exception raised at the end names the file and both failed
// variables. The next test differs: unreadable cipher texts alone come back as warnings without an
// exception.
TEST_F(ProjectInfoTest, AStoredValueThatCannotBeAssignedIsNamedAndTheOthersStillLoad) {
  TZBProjectInfo info(ProjectPath());
  info.SetPersistentVariableValue(u"Secret", u"not cipher text");
  info.SetPersistentVariableValue(u"Count", u"twelve");
  info.SetPersistentVariableValue(u"Fine", u"ok");
  auto ns = NewNamespace();
  auto secret = AddVar(ns, u"Secret", btPassword, true);
  // A value other than the default, so the last checks can show that a failed load leaves the
  // variable as it was and does not reset it.
  secret->SetAsVariant(Variant(u"before"));
  auto count = AddVar(ns, u"Count", btInteger, true);
  auto fine = AddVar(ns, u"Fine", btString, true);
  try {
    info.LoadPersistentVariables(TCryptoAlgorithm::AES256, ns);
    FAIL() << "no error";
  } catch (const Exception& e) {
    const std::string message = ToUTF8(e.Message());
    EXPECT_NE(message.find(ToUTF8(InfoPath())), std::string::npos) << message;
    EXPECT_NE(message.find("Secret: "), std::string::npos) << message;
    EXPECT_NE(message.find("Count: "), std::string::npos) << message;
    EXPECT_EQ(message.find("Fine"), std::string::npos) << message;
  }
  EXPECT_EQ(VarToStr(secret->GetAsVariant()), u"before");
  EXPECT_EQ(VarToStr(fine->GetAsVariant()), u"ok");
}

// How a stored value is read depends on its form: values written now carry a check, values of
// earlier versions are taken when they are well-formed cipher text of well-formed text. A value
// not taken leaves its variable at its default, with one warning naming the file and the
// variable; the others still load, and the file is written back as it was read.
TEST_F(ProjectInfoTest, AStoredValueThatDoesNotReadBackIsAWarningAndNeverAnotherValue) {
  // Both algorithms run through the same table. Each round writes the file anew and uses its own
  // namespace and info object, so nothing carries over.
  for (const auto alg : {TCryptoAlgorithm::Blowfish, TCryptoAlgorithm::AES256}) {
    SCOPED_TRACE(static_cast<int>(alg));
    // The same table needs both kinds of cipher text: one written with a check and one in the
    // older form without it.
    const String checked = TCryptoUtils::EncryptCheckedString(alg, u"Sx7%Lm2Q");
    const String legacy = TCryptoUtils::EncryptString(alg, u"Old9pw%x");
    // The position in this table becomes the variable's name, V0 to V13, and the checks on V2 and
    // V12 at the end depend on it, so new cases belong after the last one. The first five are
    // taken, the other nine give a warning. "Checked" with a capital shows that the form ignores
    // case, and the string variables with a form show that the form alone is enough to have a
    // value deciphered.
    const struct {
      const char* Name;
      String Stored;
      const char* Form;  // the enciphered attribute; null for none
      bool Password;
      const char16_t* Expected;  // null: not taken
      // Part of the warning's reason. Half a cipher text may or may not still be valid Base64, so
      // "cut in half" asks only for "(it", which begins both possible reasons.
      const char* Why;
    } cases[] = {
        {"checked", checked, "checked", true, u"Sx7%Lm2Q", ""},
        {"checked, no password", checked, "Checked", false, u"Sx7%Lm2Q", ""},
        {"legacy password", legacy, nullptr, true, u"Old9pw%x", ""},
        {"legacy marked", legacy, "true", false, u"Old9pw%x", ""},
        {"plain", u"as written", nullptr, false, u"as written", ""},
        {"cut", u"QUJD", "checked", true, nullptr, "it does not decipher to what was written"},
        {"cut in half", checked.substr(0, checked.size() / 2), "checked", true, nullptr, "(it"},
        {"not Base64", u"*" + checked.substr(1), "checked", true, nullptr, "its cipher text is not valid Base64"},
        {"altered", (checked[0] == u'A' ? u"B" : u"A") + checked.substr(1), "checked", true, nullptr,
         "it does not decipher to what was written"},
        {"checked form of the legacy value", legacy, "checked", true, nullptr, "it does not decipher"},
        {"large", [] {
           // Joins 250000 groups of four characters into a text of 1,000,000, a whole Base64
           // length, so the value gets past the Base64 check and fails at deciphering.
           String s;
           for (int i = 0; i < 250000; ++i) s += u"QUJD";
           return s;
         }(), "checked", true, nullptr, "it does not decipher to what was written"},
        {"legacy not Base64", u"abc", nullptr, true, nullptr, "its cipher text is not valid Base64"},
        {"unknown form", checked, "maybe", false, nullptr, "its form enciphered=\"maybe\" is not one"},
        {"empty form", checked, "", true, nullptr, "its form enciphered=\"\" is not one"},
    };
    std::string xml = "<project><variables>";
    auto ns = NewNamespace();
    std::vector<IVariablePtr> variables;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const std::string name = "V" + std::to_string(i);
      // A null form leaves the attribute out altogether, which is not the same as the empty
      // attribute of the last case. The stored texts go in unescaped; none of them contains an
      // ampersand or an angle bracket.
      xml += "<" + name + (cases[i].Form ? std::string(" enciphered=\"") + cases[i].Form + "\"" : "") +
             "><![CDATA[" + ToUTF8(cases[i].Stored) + "]]></" + name + ">";
      variables.push_back(AddVar(ns, FromUTF8(name), cases[i].Password ? btPassword : btString, true));
      // This marks the variable, so a value that is not taken can be told from one that was
      // overwritten with empty text.
      variables.back()->SetAsVariant(Variant(u"default"));
    }
    xml += "</variables></project>";
    WriteFile(InfoPath(), xml);
    TZBProjectInfo info(ProjectPath());
    info.Load(false);
    std::vector<String> warnings;
    ASSERT_NO_THROW(warnings = info.LoadPersistentVariables(alg, ns));
    std::size_t expectedWarnings = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].Name);
      const String value = VarToStr(variables[i]->GetAsVariant());
      const String name = u"V" + IntToStr(static_cast<int>(i));
      // The name is searched with its quotes, otherwise "V1" would also match the warnings for V10
      // to V13.
      const auto warning = std::find_if(warnings.begin(), warnings.end(), [&](const String& w) {
        return w.find(u"\"" + name + u"\"") != String::npos;
      });
      if (cases[i].Expected) {
        EXPECT_EQ(value, cases[i].Expected);
        EXPECT_EQ(warning, warnings.end());
        continue;
      }
      ++expectedWarnings;
      EXPECT_EQ(value, u"default");
      ASSERT_NE(warning, warnings.end());
      const std::string text = ToUTF8(*warning);
      // Comparing the position with 0 requires the warning to begin with this wording, with the
      // variable and the file in it.
      EXPECT_EQ(text.find("the persistent variable \"" + ToUTF8(name) + "\" stored in " + ToUTF8(InfoPath()) +
                          " cannot be read back ("),
                0u) << text;
      EXPECT_NE(text.find(cases[i].Why), std::string::npos) << text;
      EXPECT_NE(text.find("the variable keeps its default value"), std::string::npos) << text;
      // The warning must not repeat the stored text, not even its first eight characters, since it
      // may end up where others can read it.
      EXPECT_EQ(text.find(ToUTF8(cases[i].Stored.substr(0, 8))), std::string::npos) << text;
    }
    // Nine warnings for each algorithm; one more would mean a warning that belongs to no failing
    // case.
    EXPECT_EQ(warnings.size(), expectedWarnings);
    // Nothing is lost: the values (and their forms) are written back as they were read.
    info.Save();
    const std::string saved = ReadFile(InfoPath());
    EXPECT_NE(saved.find("<V12 enciphered=\"maybe\">"), std::string::npos) << saved;
    // The tag closes right after the name, so the older value was written back without a form
    // attribute and not converted to the checked form.
    ASSERT_NE(saved.find("<V2>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<![CDATA[" + ToUTF8(legacy) + "]]>", saved.find("<V2>")), std::string::npos) << saved;
  }
}

// Before the side file existed, these values lived in two files: ".zbd" with sections of
// name=value lines, and ".zbv" with the variables as XML. Neither test object finds a side file
// here, so whatever it holds comes from the older ones.
TEST_F(ProjectInfoTest, AnOlderProjectImportsItsZbdAndZbvFiles) {
  // The first section is named by an id in braces and ends up with the actions; the second has a
  // plain name and becomes a property set.
  WriteFile(ChangeFileExt(ProjectPath(), u".zbd"),
            "[{0A1B2C3D-0000-4000-8000-000000000001}]\r\nCounter=5\r\nDescription=Build step\r\n"
            "[Version Set]\r\nMajor=2\r\nMinor=7\r\n");
  WriteFile(ChangeFileExt(ProjectPath(), u".zbv"),
            "<?xml version=\"1.0\"?>\r\n<variables><BUILDNO><![CDATA[41 &amp; more]]></BUILDNO>"
            "<Skipped>text</Skipped></variables>");

  // With false the older files are ignored, and a missing side file is no error: the object stays
  // empty and unmodified.
  TZBProjectInfo plain(ProjectPath());
  plain.Load(false);
  EXPECT_FALSE(plain.PropertySetSectionExists(u"Version Set"));
  EXPECT_FALSE(plain.GetModified());

  TZBProjectInfo info(ProjectPath());
  info.Load(true);
  EXPECT_EQ(info.ActionRetrieveValue(u"{0A1B2C3D-0000-4000-8000-000000000001}", u"Counter"), u"5");
  EXPECT_EQ(info.ActionRetrieveValue(u"{0A1B2C3D-0000-4000-8000-000000000001}", u"Description"), u"Build step");
  // A section goes to one side only: the action's values do not show up as a property set as well.
  EXPECT_FALSE(info.PropertySetSectionExists(u"{0A1B2C3D-0000-4000-8000-000000000001}"));
  EXPECT_EQ(info.PropertySetRetrieveValue(u"Version Set", u"Minor"), u"7");
  EXPECT_EQ(info.GetPersistentVariableValue(u"BUILDNO"), u"41 & more");
  EXPECT_FALSE(info.PersistentVariableExists(u"Skipped"));
  EXPECT_TRUE(info.GetModified());  // so the next save writes the new side file
}

// The closing tag of the root is missing. A is complete, yet it is not taken, so the older file is
// used whole or not at all. Unlike a broken side file this raises nothing, and since nothing was
// imported the object stays unmodified.
TEST_F(ProjectInfoTest, ABrokenOlderFileIsSkipped) {
  WriteFile(ChangeFileExt(ProjectPath(), u".zbv"), "<variables><A><![CDATA[1]]></A>");
  TZBProjectInfo info(ProjectPath());
  EXPECT_NO_THROW(info.Load(true));
  EXPECT_FALSE(info.PersistentVariableExists(u"A"));
  EXPECT_FALSE(info.GetModified());
}

// Four threads store 200 action values and 200 variables each through one shared object. Every
// thread has its own action key, but the variables of all threads go into the same store, so both
// kinds of access overlap.
TEST_F(ProjectInfoTest, ValuesPersistedFromSeveralThreadsAreAllKept) {
  TZBProjectInfo info;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run;
    // the info object is shared by reference.
    threads.emplace_back([&info, t] {
      for (int i = 0; i < 200; ++i) {
        info.ActionPersistValue(u"{T" + IntToStr(t) + u"}", u"V" + IntToStr(i), IntToStr(i));
        info.SetPersistentVariableValue(u"V" + IntToStr(t) + u"_" + IntToStr(i), u"x");
      }
    });
  }
  // All threads are joined before anything is read, so the checks see the final state.
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(info.ActionRetrieveValue(u"{T" + IntToStr(t) + u"}", u"V199"), u"199");
    EXPECT_TRUE(info.PersistentVariableExists(u"V" + IntToStr(t) + u"_199"));
  }
}

}  // namespace
}  // namespace taskelo
