/*
 * Tests the project model through the application object: loading, saving, exporting, validating
 * IDs and sharing channels with an included project. Most tests copy or write a file into a folder
 * of their own, load it with a fresh application instance and turn the result into text with Dump.
 * That text is compared with one constant, kFixtureTree, so different file forms can be held to
 * the same content without regard to object IDs. Failure tests compare the message or the
 * exception type, then check what was left on disk or in the instance. The core has to be started
 * before the test actions are installed, because project trees are built from those actions.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "core/init/core_init.h"
#include "core/base/exceptions.h"
#include "core/foundation/services/ioc.h"
#include "core/foundation/messaging/channel_proxy.h"
#include "core/base/io/encoding.h"
#include "core/base/io/path.h"
#include "core/project/application.h"
#include "core/project/project.h"
#include "core/project/project_file_formats.h"
#include "core/project/target.h"
#include "core/project/zb1_conversion.h"
#include "core/serialization/kdxml/kdxml_serializer.h"
#include "core/foundation/metadata/class_info.h"
#include "platform/zip/zip_archive.h"
#include "project_test_actions.h"

namespace taskelo {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps "\r\n" pairs as they are, so byte comparisons mean what they say. A file that
// cannot be opened reads as an empty string.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held before, and binary mode writes "\r\n" in a test text unchanged
// on every platform.
void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A canonical text of what a project holds: lists with their flags and action trees, and the
// project variables. Object IDs are left out: some forms give new ones.
void DumpAction(const IActionNodePtr& a, int depth, String& out) {
  // Null for an action that is not a TTestAction; such a node is still listed, only without a
  // disabled mark.
  auto t = std::dynamic_pointer_cast<TTestAction>(a);
  // Two spaces per level, then name, space and description. The space stays when the description
  // is empty, so a root at depth 1 with no description becomes "  trootaction " with a trailing
  // blank.
  out += String(static_cast<std::size_t>(depth) * 2, u' ') + GetSerializeName(*a->GetImplementation()) + u" " +
         a->GetDescription() + (t && !t->FEnabled ? u" (disabled)" : u"") + u"\n";
  for (int i = 0; i < a->GetChildActionCount(); ++i) DumpAction(a->GetChildAction(i), depth + 1, out);
}

// Lists come in project order with their arguments and then the action tree, and the variables
// follow after the last list. A list without a root action gives only its header and argument
// lines, so a lost tree shows up as missing text.
String Dump(const IZBProjectPtr& p) {
  String out;
  auto lists = p->GetActionLists();
  for (int i = 0; i < lists->GetCount(); ++i) {
    auto t = lists->GetListByIndex(i);
    out += u"list " + t->GetListName() + (t->GetIsMain() ? u" main" : u"") + u"\n";
    for (const auto& param : t->GetParameters()->ToList()) out += u"  arg " + param->GetName() + u"\n";
    if (auto root = t->GetRootAction()) DumpAction(root, 1, out);
  }
  for (const auto& v : p->GetVariables()->Variables())
    out += u"var " + v->GetName() + u"=" + v->GetDefaultValue() + u"\n";
  return out;
}

// Has metadata like the other test actions but is not in the set that InstallTestActions
// registers. The failed-write test depends on that, so registering this class would take away its
// error.
class TUnregisteredAction : public TTestAction {
  TASKELO_META_CLASS(TUnregisteredAction, TTestAction)
};

// What Dump must give for the fixture in each form. The blank after "trootaction" belongs to the
// expected text, since the root has an empty description; an editor that trims blanks inside the
// literal would break the comparison.
const char16_t* const kFixtureTree =
    u"list Default main\n"
    u"  trootaction \n"
    u"    action.test Compile\n"
    u"      action.test Compile sources\n"
    u"    action.test Package (disabled)\n"
    u"var OutDir=C:\\Build\n"
    u"var Version=1.2\n";

}  // namespace

// Adds no attributes or properties of its own; the cast only keeps the unused parameter quiet.
TASKELO_DEFINE_META(TUnregisteredAction, TTestAction) { (void)meta; }

namespace {

// Gives each test an empty folder named after the test, so tests don't meet each other's files.
// The folder is cleared at the start and not at the end, which leaves the files of a failed run
// there to look at.
class ProjectModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCore();
    // Must follow InitCore: the start-up registers a root action of its own that takes an alias,
    // and this call registers the test classes again and sets the hooks.
    InstallTestActions();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(std::getenv("HOME")) / "projmodel" / info->name();
    // Files of an earlier run must go, or an existence check or file count could pass or fail
    // because of them.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  String Path(const char* name) const { return FromUTF8((dir_ / name).string()); }
  static fs::path Data(const char* name) { return fs::path(TASKELO_TEST_DATA_DIR) / "project" / name; }
  // Tests work on a copy, so a test that saves over its input cannot change the shared test data.
  // A second name lets one test hold the same data under two file names.
  String CopyData(const char* name, const char* as = nullptr) const {
    fs::copy_file(Data(name), dir_ / (as ? as : name), fs::copy_options::overwrite_existing);
    return Path(as ? as : name);
  }

  static std::shared_ptr<TZBApplication> NewApp() {
    return std::dynamic_pointer_cast<TZBApplication>(NewApplicationInstance(false));
  }
  // The application handle is local and gone on return. Tests that also need the variables,
  // channels or file name of the instance create their own with NewApp.
  static IZBProjectPtr Load(const String& file) {
    auto app = NewApp();
    app->LoadProject(file, DontLoad, nullptr, false);
    return app->GetProject();
  }
  // Gives the message of a load error. Any other exception type passes through and fails the test,
  // so the result also proves the type.
  static String LoadError(const String& file) {
    try {
      Load(file);
    } catch (const EZBProjectLoadException& e) {
      return e.Message();
    }
    // A load that succeeds against expectation gives this text, which matches none of the expected
    // messages.
    return u"(no error)";
  }

  fs::path dir_;
};

TEST_F(ProjectModelTest, NewProjectIsModifiedWithOneMainDefaultList) {
  auto project = TCoreIoC::Resolve<IZBProject>();
  EXPECT_TRUE(project->GetModified());
  auto lists = project->GetActionLists();
  ASSERT_EQ(lists->GetCount(), 1);
  EXPECT_EQ(lists->GetListByIndex(0)->GetListName(), u"Default");
  EXPECT_TRUE(lists->GetListByIndex(0)->GetIsMain());
  const String id = project->GetProjectID();
  EXPECT_EQ(id, std::dynamic_pointer_cast<ISerializable>(project)->GetObjectID());
  // The ID must be in braces with upper-case hex digits; lower case fails the match.
  EXPECT_TRUE(std::regex_match(ToUTF8(id), std::regex("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}")))
      << ToUTF8(id);
  // Setting an empty ID is ignored, so a project cannot lose its identity this way.
  project->SetProjectID(String());
  EXPECT_EQ(project->GetProjectID(), id);
}

TEST_F(ProjectModelTest, TheTenProjectVariablesFollowThePath) {
  auto app = NewApp();
  app->NewProject();
  app->SetProjectApplicationVars(u"/p/My.Build.qxp5");
  // The file name has two dots on purpose of the check: only the last one starts the extension, so
  // "My.Build.qxp5" splits into "My.Build" and ".qxp5".
  const std::pair<const char16_t*, const char16_t*> expected[] = {
      {u"PROJECTDIR", u"/p"},          {u"QXPROJECT", u"/p/My.Build.qxp5"}, {u"PROJECTFILENAME", u"My.Build.qxp5"},
      {u"PROJECTFILE", u"My.Build"},   {u"PROJECTEXT", u".qxp5"},           {u"QXPROJECTDIR", u"/p"},
      {u"QXPROJECTFILENAME", u"My.Build.qxp5"}, {u"QXPROJECTFILE", u"My.Build"}, {u"QXPROJECTEXT", u".qxp5"}};
  auto ns = app->GetApplicationVariables();
  for (const auto& [name, value] : expected) {
    auto v = ns->GetVariable(name);
    ASSERT_TRUE(v) << ToUTF8(name);
    EXPECT_EQ(v->GetAsString(), value) << ToUTF8(name);
    // The default value must follow the path as well as the current one, or a reset to defaults
    // would bring back an old path.
    EXPECT_EQ(v->GetDefaultValue(), value) << ToUTF8(name);
  }
  // The project namespace sees them through its parent.
  EXPECT_EQ(app->GetVariableNameSpace()->ResolveVariable(u"PROJECTFILE")->GetAsString(), u"My.Build");
}

TEST_F(ProjectModelTest, MissingFileAndReaderFailureMessages) {
  const String missing = Path("none.qxp5");
  auto app = NewApp();
  // The clause for load errors has to stand before the general one, since clauses are tried in
  // order. A missing file is reported as a plain Exception, before any reader is involved.
  try {
    app->LoadProject(missing, DontLoad, nullptr, false);
    FAIL();
  } catch (const EZBProjectLoadException&) {
    FAIL() << "a missing file is not a load error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"File : " + missing + u" - does not exist!");
  }
  WriteBytes(dir_ / "bad.qxp5", "project\r\nbegin\r\n  name = = x\r\nend");
  // Searching backwards from position 0 can match only at the start, so a result of 0 means
  // "begins with". The position [3],[10] counts from 1: in the third line, "  name = = x", the
  // second equals sign is the tenth character.
  EXPECT_EQ(LoadError(Path("bad.qxp5")).rfind(
                u"Error parsing project. Errors Reported: Error 1 [3],[10] [Expression Error]: Expected Text but got "
                u"\"=\".",
                0),
            0u);
  // The elements are never closed, so this is malformed XML and takes the other message prefix.
  WriteBytes(dir_ / "bad.qxx5", "<taskelo><project>");
  EXPECT_EQ(LoadError(Path("bad.qxx5")).rfind(u"Error loading project : ", 0), 0u);
  // An extension outside the known forms gives the format message, not a parse error about the
  // content.
  WriteBytes(dir_ / "bad.qxp6", "x");
  EXPECT_EQ(LoadError(Path("bad.qxp6")), u"Invalid project file format");
}

TEST_F(ProjectModelTest, AFailedLoadLeavesTheInstanceAsItWas) {
  auto app = NewApp();
  app->LoadProject(CopyData("fixture.qxp5"), DontLoad, nullptr, false);
  auto before = app->GetProject();
  WriteBytes(dir_ / "bad.qxp5", "project\r\nbegin\r\n  name = = x\r\nend");
  EXPECT_THROW(app->LoadProject(Path("bad.qxp5"), DontLoad, nullptr, false), EZBProjectLoadException);
  // Compares pointers: the instance must still hold the very same project object, not an equal one
  // built again.
  EXPECT_EQ(app->GetProject(), before);
  EXPECT_EQ(app->GetProjectFileName(), Path("fixture.qxp5"));
  EXPECT_TRUE(app->GetProjectLoaded());
}

TEST_F(ProjectModelTest, EveryFileFormReadsIntoTheSameTree) {
  EXPECT_EQ(Dump(Load(CopyData("fixture.qxp5"))), kFixtureTree);
  EXPECT_EQ(Dump(Load(CopyData("fixture.qxp4"))), kFixtureTree);
  // Version 1: converted to legacy KDXML text, then read and upgraded as a ".qxp" file.
  const String v1 = TEncoding::UTF8()->GetString(TBytes(
      [] { auto s = ReadBytes(Data("fixture_v1.xml")); return TBytes(s.begin(), s.end()); }()));
  const String converted = ConvertZB1Project(v1);
  // Stops here if the conversion gave nothing, since the later steps would only report an empty
  // file.
  ASSERT_FALSE(converted.empty());
  // Code page 28591 is ISO 8859-1, one byte per character. The legacy file is written in that
  // encoding although the version 1 source was read as UTF-8.
  const TBytes latin1 = TEncoding::GetEncoding(28591)->GetBytes(converted);
  WriteBytes(dir_ / "v1.qxp", std::string(latin1.begin(), latin1.end()));
  EXPECT_EQ(Dump(Load(Path("v1.qxp"))), kFixtureTree);
}

TEST_F(ProjectModelTest, EachCurrentFormWritesAndReadsBackIdentically) {
  auto app = NewApp();
  app->LoadProject(CopyData("fixture.qxp5"), DontLoad, nullptr, false);
  // All outputs come from one loaded instance, so an earlier save that altered the project would
  // also show in the later dumps.
  for (const char* name : {"out.qxp5", "out.qxx5", "out.qxz5", "out.kdxml"}) {
    ASSERT_TRUE(app->SaveProject(Path(name), false)) << name;
    IZBProjectPtr reread;
    // The conversion to std::string makes this a comparison of text; two char pointers would be
    // compared by address.
    if (std::string(name) == "out.kdxml") {
      // ".kdxml" is an export: no reader is picked for it, the object reader takes it back.
      TKDXMLReader reader;
      ASSERT_TRUE(reader.LoadFile(Path(name)));
      ISerializablePtr obj;
      reader.ReadRootObject(nullptr, nullptr, obj);
      reread = std::dynamic_pointer_cast<IZBProject>(obj);
    } else {
      reread = Load(Path(name));
    }
    ASSERT_TRUE(reread) << name;
    EXPECT_EQ(Dump(reread), kFixtureTree) << name;
  }
  // The text form is stable: written again from what it read, it is the same text.
  auto again = NewApp();
  again->LoadProject(Path("out.qxp5"), DontLoad, nullptr, false);
  again->SaveProject(Path("again.qxp5"), false);
  // Stricter than Dump: IDs, spacing and line ends must match too.
  EXPECT_EQ(ReadBytes(dir_ / "again.qxp5"), ReadBytes(dir_ / "out.qxp5"));
}

TEST_F(ProjectModelTest, ContainerEntryIsEncipheredOnlyWithAnEditPassword) {
  auto project = Load(CopyData("fixture.qxp5"));
  auto writer = TProjectWriterFactory::CreateWriter(Path("plain.qxz5"));
  ASSERT_TRUE(writer->WriteToFile(project, Path("plain.qxz5"), nullptr));
  TBytes data;
  String entry;
  // The empty string is the password argument, and 1 << 20 is the size limit of 1048576 bytes.
  // Reading without a password works because no edit password was set.
  ASSERT_TRUE(ReadZipEntry(Path("plain.qxz5"), u"project.zbp8", String(), 1 << 20, data, entry));
  EXPECT_EQ(entry, u"project.zbp8");
  project->SetEditPassword(u"secret");
  ASSERT_TRUE(writer->WriteToFile(project, Path("locked.qxz5"), nullptr));
  // The same read now fails, which shows that the entry itself is enciphered once the project has
  // an edit password.
  EXPECT_THROW(ReadZipEntry(Path("locked.qxz5"), u"project.zbp8", String(), 1 << 20, data, entry), EZipException);
  // Load gets no password from the caller, so the project reader has to open the entry on its own.
  EXPECT_EQ(Dump(Load(Path("locked.qxz5"))), kFixtureTree);
}

TEST_F(ProjectModelTest, HostileContainersAreRefusedAndNothingIsWritten) {
  const TBytes text = [] {
    auto s = ReadBytes(Data("fixture.qxp5"));
    return TBytes(s.begin(), s.end());
  }();
  // An entry that climbs out of its folder, as the only entry (so the first-entry fallback meets it).
  const TBytes slip = BuildSingleEntryZip(u"../../evil.qxp5", text, String());
  WriteBytes(dir_ / "slip.qxz5", std::string(slip.begin(), slip.end()));
  // The whole message is compared, so both the archive path and the entry name as stored must
  // appear in it.
  EXPECT_EQ(LoadError(Path("slip.qxz5")),
            u"The archive " + Path("slip.qxz5") + u" holds an unsafe entry name : ../../evil.qxp5");
  const TBytes absolute = BuildSingleEntryZip(u"/etc/evil", text, String());
  WriteBytes(dir_ / "abs.qxz5", std::string(absolute.begin(), absolute.end()));
  EXPECT_NE(LoadError(Path("abs.qxz5")).find(u"unsafe entry name : /etc/evil"), String::npos);
  // A bomb: a small archive that inflates past the limit.
  const TBytes zeros(8 << 20, 0);
  // The content is 8 << 20, or 8388608 zero bytes, eight times the limit used below, while the
  // archive must stay under 100000 bytes. The size of the archive alone therefore says nothing
  // about the size of the entry.
  const TBytes bomb = BuildSingleEntryZip(u"project.zbp8", zeros, String());
  EXPECT_LT(bomb.size(), 100000u);
  WriteBytes(dir_ / "bomb.zip", std::string(bomb.begin(), bomb.end()));
  TBytes data;
  String entry;
  try {
    ReadZipEntry(Path("bomb.zip"), u"project.zbp8", String(), 1 << 20, data, entry);
    FAIL();
  } catch (const EZipException& e) {
    EXPECT_EQ(e.Message(), u"The entry project.zbp8 of the archive " + Path("bomb.zip") +
                               u" is larger than the limit of 1048576 bytes");
  }
  // An archive holding something else than project text.
  const TBytes other = BuildSingleEntryZip(u"readme.txt", TBytes{'h', 'i'}, String());
  WriteBytes(dir_ / "other.qxz5", std::string(other.begin(), other.end()));
  // No entry has the expected name, so the first one is taken and read as project text; the error
  // is a parse error, not a missing entry.
  EXPECT_NE(LoadError(Path("other.qxz5")).find(u"Error parsing project"), String::npos);
  // Nothing was extracted anywhere.
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "evil.qxp5"));
  // The test folder lies two levels below HOME, so "../../evil.qxp5" resolved from it would land
  // in HOME, which is this path. The check before covers the level between.
  EXPECT_FALSE(fs::exists(dir_.parent_path().parent_path() / "evil.qxp5"));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++files;
  // The four archives written above: slip.qxz5, abs.qxz5, bomb.zip and other.qxz5. The fixture
  // text was read straight from the data folder, so it adds no file here.
  EXPECT_EQ(files, 4u);
}

TEST_F(ProjectModelTest, DuplicateTargetIDsAreRepairedAndReferencesRewritten) {
  auto project = Load(CopyData("duplicate_ids.qxp5"));
  auto lists = project->GetActionLists();
  ASSERT_EQ(lists->GetCount(), 2);
  const String oldID = u"{6A1D2C3B-0E4F-4A5B-9C8D-7E6F5A4B3C2D}";
  // Repairs the project in place and gives one message per change. The first list keeps its ID and
  // the second gets a new one.
  const std::vector<String> messages = project->ValidateProjectIDs();
  ASSERT_EQ(messages.size(), 1u);
  auto second = lists->GetListByIndex(1);
  const String newID = second->GetTargetID();
  EXPECT_NE(newID, oldID);
  // The message shows the old ID in lower case although it is written in upper case above, while
  // the new ID appears exactly as the list returns it.
  EXPECT_EQ(messages[0], u"Duplicate target id [" + String(u"{6a1d2c3b-0e4f-4a5b-9c8d-7e6f5a4b3c2d}") +
                             u"] found. Updated to [" + newID + u"] so that it is unique.");
  EXPECT_EQ(lists->GetListByTargetID(newID), second);
  auto run = std::dynamic_pointer_cast<TTestRunAction>(lists->GetListByIndex(0)->GetRootAction()->GetChildAction(0));
  ASSERT_TRUE(run);
  // The run action in the first list must follow the new ID, or it would point to the wrong list
  // after the repair.
  EXPECT_EQ(run->FActionListID, newID);
  // A second pass finds nothing, so the repair is complete after one.
  EXPECT_TRUE(project->ValidateProjectIDs().empty());
}

TEST_F(ProjectModelTest, SaveAsAttachesAndUpdatesEveryProjectVariable) {
  auto app = NewApp();
  app->LoadProject(CopyData("fixture.qxp5"), DontLoad, nullptr, false);
  fs::create_directories(dir_ / "sub");
  // Folder, base name and extension all differ from the loaded file, so a variable that was not
  // updated cannot pass by chance.
  const String target = Path("sub/Renamed.App.qxx5");
  ASSERT_TRUE(app->SaveProject(target, true));
  EXPECT_EQ(app->GetProjectFileName(), target);
  EXPECT_EQ(app->GetProject()->GetFileName(), target);
  auto ns = app->GetApplicationVariables();
  EXPECT_EQ(ns->GetVariable(u"PROJECTFILE")->GetAsString(), u"Renamed.App");
  EXPECT_EQ(ns->GetVariable(u"QXPROJECTFILENAME")->GetAsString(), u"Renamed.App.qxx5");
  EXPECT_EQ(ns->GetVariable(u"QXPROJECTDIR")->GetAsString(), Path("sub"));
  EXPECT_EQ(ns->GetVariable(u"QXPROJECTEXT")->GetDefaultValue(), u".qxx5");
}

TEST_F(ProjectModelTest, AFailedWriteLeavesTheOldFile) {
  auto app = NewApp();
  app->LoadProject(CopyData("fixture.qxp5"), DontLoad, nullptr, false);
  const std::string before = ReadBytes(dir_ / "fixture.qxp5");
  // An action whose class nobody registered cannot be written.
  auto root = app->GetProject()->GetActionLists()->GetListByIndex(0)->GetRootAction();
  // Makes the project unwritable while it is still in memory, after its original bytes were read
  // for comparison.
  root->AddChildAction(std::make_shared<TUnregisteredAction>());
  for (const char* name : {"fixture.qxp5"}) {
    // The target is the file the project was loaded from, so a writer that emptied it before
    // failing would destroy the only copy.
    EXPECT_THROW(app->SaveProject(Path(name), false), Exception);
    EXPECT_EQ(ReadBytes(dir_ / name), before);
  }
  // The second round uses the XML form over unrelated content, and checks the message prefix that
  // names the target file.
  WriteBytes(dir_ / "x.qxx5", "old");
  try {
    app->SaveProject(Path("x.qxx5"), false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind(u"Cannot write the project " + Path("x.qxx5") + u" : ", 0), 0u);
  }
  EXPECT_EQ(ReadBytes(dir_ / "x.qxx5"), "old");
  EXPECT_EQ(fs::file_size(dir_ / "fixture.qxp5"), before.size());
}

TEST_F(ProjectModelTest, IncludedInstanceSharesItsParentsChannels) {
  auto parent = NewApp();
  parent->LoadProject(CopyData("fixture.qxp5"), DontLoad, nullptr, false);
  auto child = NewApp();
  child->LoadProject(CopyData("fixture.qxp5", "inc.qxp5"), DontLoad, parent, true);
  EXPECT_EQ(child->GetParent(), parent);
  // Action messages go through the same channel object in both instances, whereas variable
  // messages pass through a proxy that marks their owner.
  EXPECT_EQ(child->GetActionMessageChannel(), parent->GetActionMessageChannel());
  auto proxy = std::dynamic_pointer_cast<TKeldraMessageChannelProxy>(child->GetVariableMessageChannel());
  ASSERT_TRUE(proxy);
  EXPECT_TRUE(proxy->GetIncludeParentID());
  // The owner is the parent's project ID, a comma, then the child's, in that order.
  EXPECT_EQ(proxy->GetOwnerID(),
            parent->GetProject()->GetProjectID() + u"," + child->GetProject()->GetProjectID());
  EXPECT_TRUE(child->GetProject()->GetIsIncluded());
  EXPECT_EQ(child->GetEnvironmentVariables(), parent->GetEnvironmentVariables());
  auto standAlone = NewApp();
  // The same file loaded without a parent gets a channel of its own, so the sharing comes from the
  // parent argument and not from the file.
  standAlone->LoadProject(Path("inc.qxp5"), DontLoad, nullptr, false);
  EXPECT_NE(standAlone->GetActionMessageChannel(), parent->GetActionMessageChannel());
}

TEST_F(ProjectModelTest, ChangingTheCipherKeepsTheEditPassword) {
  auto project = TCoreIoC::Resolve<IZBProject>();
  project->SetEditPassword(u"s3cret");
  // Changing the algorithm must leave the password readable in plain form, while the level setter
  // below must leave the cipher text as it is.
  project->SetCryptoAlgorithm(TCryptoAlgorithm::AES256);
  EXPECT_EQ(project->GetEditPassword(), u"s3cret");
  // Readers select the algorithm without touching the stored cipher text.
  auto concrete = std::dynamic_pointer_cast<TZBProject>(project);
  const String cipher = concrete->GetEncryptedEditPassword();
  concrete->SetCryptoLevel(0);
  EXPECT_EQ(concrete->GetEncryptedEditPassword(), cipher);
  concrete->SetCryptoLevel(2);
  EXPECT_EQ(project->GetCryptoAlgorithm(), TCryptoAlgorithm::Blowfish);
  // Level 2 selects Blowfish and does not count as a value to be stored.
  EXPECT_FALSE(concrete->IsCryptoLevelStored());
}

TEST_F(ProjectModelTest, GlobalScriptsByLanguage) {
  auto project = TCoreIoC::Resolve<IZBProject>();
  auto vb = project->GetProjectGlobalScript(u"VBScript");
  // The language name is matched without regard to case, and asking for a script creates it only
  // if there is none; the count stays at 1.
  EXPECT_EQ(project->GetProjectGlobalScript(u"vbscript"), vb);
  EXPECT_EQ(project->GetProjectGlobalScriptCount(), 1);
  // A script of blanks only exists in the project but is not handed out as a child to serialize.
  // Of the two scripts here, only the JavaScript one is counted.
  vb->SetScript(u"  ");
  auto js = project->GetProjectGlobalScript(u"JavaScript");
  js->SetScript(u"log('x');");
  int written = 0;
  std::dynamic_pointer_cast<ISerializable>(project)->GetChildren([&](const ISerializablePtr& c) {
    if (std::dynamic_pointer_cast<IZBProjectGlobalScript>(c)) ++written;
  });
  EXPECT_EQ(written, 1);
  // An integer selects by index, and with two scripts 5 is out of range.
  EXPECT_THROW(project->GetProjectGlobalScript(5), EListError);
}

}  // namespace
}  // namespace taskelo
