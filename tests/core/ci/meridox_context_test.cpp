// The build context: reading a sample file into its tree, version checks, hostile XML, the
// script members and the trigger files made from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/ci/meridox_context_impl.h"
#include "core/base/exceptions.h"
#include "core/project/trigger_files.h"

namespace taskelo {
namespace {

// Checks the build context by loading XML and reading the result back, first through typed getters
// and then by late-bound names as a script would. Most cases load the shared sample, or write a
// short document through TempXml, and call LoadFromFile on a fresh TZBMeridoxContext. Get joins
// name lookup and invocation in one step for the script cases. The last case replaces the
// process-wide root and then turns a loaded context into trigger-file entries.
String SamplePath() { return FromUTF8(std::string(TASKELO_TEST_DATA_DIR) + "/ci/build_context.xml"); }

// Owns one XML file in the temp folder for the length of a scope. The destructor removes it, so
// LoadFromFile has to run while the object is alive. The process id and a shared counter go into
// the name, so parallel test processes, and several objects in one test, get different files.
class TempXml {
 public:
  explicit TempXml(const std::string& text) {
    path_ = std::filesystem::temp_directory_path() /
            ("taskelo-ctx-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++) + ".xml");
    // The stream is a temporary, so it is flushed and closed when this statement ends, before a
    // caller can open the path.
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TempXml() { std::filesystem::remove(path_); }
  String Path() const { return FromUTF8(path_.string()); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// Sets both the method and the property-get flag, so the same helper reads plain properties and
// calls members that take arguments. Errors come out as exceptions, which the EXPECT_THROW checks
// rely on.
Variant Get(const IInterfacePtr& obj, const char16_t* name, std::vector<Variant> args = {}) {
  return DispatchInvoke(obj, name, TDispatchFlags(DISPATCH_METHOD | DISPATCH_PROPERTYGET), std::move(args));
}

TEST(MeridoxContext, SampleFileReadsIntoItsTree) {
  TZBMeridoxContext ctx;
  ASSERT_TRUE(ctx.LoadFromFile(SamplePath()));
  EXPECT_TRUE(ctx.GetIsRunningUnderMeridox());
  EXPECT_EQ(ctx.GetErrors(), u"");
  auto build = ctx.GetBuild();
  EXPECT_EQ(build->GetID(), 77);
  EXPECT_EQ(build->GetBuildNumber(), 1042);
  EXPECT_EQ(build->GetElasped(), 360);
  EXPECT_TRUE(build->GetHasNewChanges());
  EXPECT_EQ(build->GetPriority(), u"High");
  // Dates are floating-point values, so they are compared with a tolerance of a few units in the
  // last place rather than bit by bit.
  EXPECT_DOUBLE_EQ(build->GetStartedAt(), EncodeDateTime(2024, 3, 5, 14, 7, 9, 0));
  EXPECT_EQ(build->GetTimeOnQueue(), 12);
  EXPECT_EQ(build->GetStartedBy(), u"ci-bot");
  EXPECT_EQ(build->GetWorkspacePath(), u"/var/ci/ws/77");
  EXPECT_EQ(build->GetProject()->GetSlug(), u"core");
  EXPECT_EQ(build->GetVersion()->GetDotNet()->GetRevision(), 9);
  EXPECT_EQ(build->GetVersion()->GetWindows()->GetRelease(), 1);
  auto sets = build->GetChangesSet();
  ASSERT_EQ(sets->GetCount(), 2);
  auto first = sets->GetChangeSets(0);
  EXPECT_EQ(first->GetComment(), u"Fix the walker; add tests");
  EXPECT_TRUE(first->GetTriggeredBuild());
  EXPECT_EQ(first->GetFiles()->GetCount(), 2);
  EXPECT_EQ(first->GetFiles()->GetFiles(1)->GetRelativePathToFile(), u"tests/walk_test.cpp");
  EXPECT_DOUBLE_EQ(first->GetFiles()->GetFiles(1)->GetDate(), EncodeDate(2024, 3, 5));
  EXPECT_EQ(first->GetIssues()->GetIssues(0)->GetUserFullname(), u"Ann Lee");
  EXPECT_EQ(first->GetBranch()->GetDisplayName(), u"Main");
  EXPECT_EQ(first->GetRepository()->GetName(), u"core-repo");
  EXPECT_EQ(first->GetUser()->GetSurname(), u"Lee");
  EXPECT_EQ(sets->GetChangeSets(1)->GetComment(), u"Typo fixes");  // from the misspelt element
  EXPECT_THROW(sets->GetChangeSets(2), EListError);
  EXPECT_EQ(ctx.GetRepos()->GetRepo(0)->GetRepoType(), u"git");
  EXPECT_EQ(ctx.GetAgentProperties()->GetAgentProperty(0)->GetNamespace(), u"sys");
  auto vars = ctx.GetVariables();
  EXPECT_EQ(vars->GetCount(), 2);
  // The value holds a semicolon, a CRLF and a quote, so this shows that none of them cuts the
  // value short.
  EXPECT_EQ(vars->GetVariableByName(u"path")->GetValue(), u"a;b\r\nc\"d");
  EXPECT_EQ(vars->GetVariable(0)->GetValue(), u"first");
  // With two variables, index 2 gives null, whereas GetChangeSets raises EListError for the same
  // index one past its end.
  EXPECT_EQ(vars->GetVariable(2), nullptr);
  EXPECT_TRUE(ctx.GetAutoLoadVariables());
}

// A true result from LoadFromFile says only that the XML could be read. Major version 3, or no
// version at all, still loads but leaves the running flag false and puts the reason in GetErrors.
// The root's element name does not matter, and minor version 11 is accepted.
TEST(MeridoxContext, VersionChecksAndOddRoots) {
  struct Case {
    const char* xml;
    bool running;
    const char16_t* errors;
  } cases[] = {
      {"<context context-major-version=\"3\"/>", false, u"Expected Meridox Context version [2] but file is version [3]."},
      {"<context/>", false, u"Unknown contextVersion - possibly a meridox/stavor version mismatch"},
      {"<other context-major-version=\"2\"><build/></other>", true, u""},
      {"<context context-major-version=\"2\"/>", true, u""},
      {"<context context-major-version=\"2\" context-minor-version=\"11\"><build-repositories/></context>", true, u""},
  };
  for (const Case& c : cases) {
    TempXml f(c.xml);
    TZBMeridoxContext ctx;
    EXPECT_TRUE(ctx.LoadFromFile(f.Path())) << c.xml;
    EXPECT_EQ(ctx.GetIsRunningUnderMeridox(), c.running) << c.xml;
    EXPECT_EQ(ctx.GetErrors(), c.errors) << c.xml;
    // Even with a refused version or no build element, the build and its change sets exist and are
    // empty, so callers can chain these getters without null checks.
    EXPECT_EQ(ctx.GetBuild()->GetChangesSet()->GetCount(), 0);
  }
  TZBMeridoxContext ctx;
  // A missing file and an unclosed root both return false without raising, and the running flag
  // stays false.
  EXPECT_FALSE(ctx.LoadFromFile(u"/no/such/context.xml"));
  TempXml broken("<context context-major-version=\"2\">");
  EXPECT_FALSE(ctx.LoadFromFile(broken.Path()));
  EXPECT_FALSE(ctx.GetIsRunningUnderMeridox());
}

// Each document carries a DOCTYPE: an external entity, nested internal entities and an external
// DTD. The second would expand to only 80 characters (eight times ten), so the refusal does not
// depend on reaching a large size.
TEST(MeridoxContext, HostileXmlIsRefused) {
  const char* hostile[] = {
      "<?xml version=\"1.0\"?><!DOCTYPE context [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<context context-major-version=\"2\"><variables><variable name=\"v\">&x;</variable></variables></context>",
      "<?xml version=\"1.0\"?><!DOCTYPE z [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
      "<context context-major-version=\"2\">&b;</context>",
      "<?xml version=\"1.0\"?><!DOCTYPE context SYSTEM \"http://example.invalid/ctx.dtd\"><context/>",
  };
  for (const char* xml : hostile) {
    TempXml f(xml);
    TZBMeridoxContext ctx;
    EXPECT_FALSE(ctx.LoadFromFile(f.Path())) << xml;
    EXPECT_FALSE(ctx.GetIsRunningUnderMeridox());
    // The first document does contain a variables element, so a count of 0 shows that nothing from
    // a refused file reaches the tree.
    EXPECT_EQ(ctx.GetVariables()->GetCount(), 0);
  }
}

// Well-formed XML with bad content raises out of LoadFromFile instead of returning false, so a
// caller has to handle both outcomes.
TEST(MeridoxContext, FaultsInsideTheFileRaise) {
  TempXml noName(
      "<context context-major-version=\"2\"><variables><variable name=\"a\">1</variable>"
      "<variable>2</variable></variables></context>");
  TZBMeridoxContext ctx;
  // EXPECT_THROW alone would not check the message. ADD_FAILURE is reached only when the load
  // returns normally, and an exception of another type passes the catch and fails the test.
  try {
    ctx.LoadFromFile(noName.Path());
    ADD_FAILURE();
  } catch (const EArgumentOutOfRangeException& e) {
    EXPECT_EQ(e.Message(), u"name attribute missing from variable");
  }
  EXPECT_EQ(ctx.GetVariables()->GetCount(), 1);  // what was read before stays

  TempXml badDate("<context context-major-version=\"2\"><build><started-at>yesterday</started-at></build></context>");
  TZBMeridoxContext ctx2;
  try {
    ctx2.LoadFromFile(badDate.Path());
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"'yesterday' is not a valid date and time (element \"started-at\")");
  }
}

// Loading replaces section by section. The second file has no build element, so build number 1042
// survives from the sample, while its variables element replaces the sample's two variables with
// one.
TEST(MeridoxContext, SecondLoadKeepsWhatTheNewFileLacks) {
  TZBMeridoxContext ctx;
  ASSERT_TRUE(ctx.LoadFromFile(SamplePath()));
  TempXml only("<context context-major-version=\"2\"><variables><variable name=\"x\">1</variable></variables></context>");
  ASSERT_TRUE(ctx.LoadFromFile(only.Path()));
  EXPECT_EQ(ctx.GetBuild()->GetBuildNumber(), 1042);
  EXPECT_EQ(ctx.GetVariables()->GetCount(), 1);
  EXPECT_TRUE(ctx.GetAutoLoadVariables());  // absent attribute: the flag keeps its value
}

// The text is split at the dots into up to four numbers, and absent parts count as 0. A part that
// is no number becomes 0 without disturbing its neighbours, so 1.x.3 gives 1, 0, 3, 0. Five parts
// leave all four numbers at 0 instead of using the first four.
TEST(MeridoxContext, VersionStringTable) {
  struct Case {
    const char16_t* text;
    int n[4];
  } cases[] = {
      {u"5.2", {5, 2, 0, 0}}, {u"1.2.3.4.5", {0, 0, 0, 0}}, {u"1.x.3", {1, 0, 3, 0}}, {u"", {0, 0, 0, 0}},
      {u"7", {7, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    TZBMeridoxContextVersion v(0);
    v.SetVersionString(c.text);
    EXPECT_EQ(v.GetDotNet()->GetMajor(), c.n[0]) << ToUTF8(c.text);
    EXPECT_EQ(v.GetDotNet()->GetMinor(), c.n[1]) << ToUTF8(c.text);
    EXPECT_EQ(v.GetDotNet()->GetBuild(), c.n[2]) << ToUTF8(c.text);
    EXPECT_EQ(v.GetDotNet()->GetRevision(), c.n[3]) << ToUTF8(c.text);
    // The two views name the parts in a different order: the third number is Build for DotNet but
    // Release for Windows, and the fourth is Revision for DotNet but Build for Windows. Only the
    // 1.x.3 row has a third number other than 0, so it is the row that would reveal a swap.
    EXPECT_EQ(v.GetWindows()->GetMinor(), c.n[1]) << ToUTF8(c.text);
    EXPECT_EQ(v.GetWindows()->GetRelease(), c.n[2]) << ToUTF8(c.text);
    EXPECT_EQ(v.GetWindows()->GetBuild(), c.n[3]) << ToUTF8(c.text);
  }
}

TEST(MeridoxContext, ScriptMembers) {
  auto ctx = std::make_shared<TZBMeridoxContext>();
  ASSERT_TRUE(ctx->LoadFromFile(SamplePath()));
  IInterfacePtr root = ctx;
  IInterfacePtr build = Get(root, u"BUILD").AsObject();
  EXPECT_EQ(Get(build, u"BuildNumber").AsInteger(), 1042);
  EXPECT_EQ(Get(build, u"timeonqueue").AsInteger(), 12);
  EXPECT_EQ(Get(build, u"startedby").AsString(), u"ci-bot");
  // Scripts reach these two members only by the spellings used here; workspacepath gets
  // DISPID_UNKNOWN below. Changing the registered names would break scripts that use them.
  EXPECT_EQ(Get(build, u"worlspacepath").AsString(), u"/var/ci/ws/77");
  EXPECT_EQ(Get(build, u"hasnewchnages").AsBoolean(), true);
  // The variant type is checked because a plain double could carry the same number without telling
  // the script that it is a date.
  EXPECT_EQ(Get(build, u"startedat").VarType(), varDate);
  auto dispatch = Supports<IDispatch>(build);
  EXPECT_EQ(dispatch->GetIDsOfNames(u"elapsed"), DISPID_UNKNOWN);
  EXPECT_EQ(dispatch->GetIDsOfNames(u"workspacepath"), DISPID_UNKNOWN);
  IInterfacePtr sets = Get(build, u"changesets").AsObject();
  EXPECT_EQ(Get(sets, u"count").AsInteger(), 2);
  // A collection offers its items as members named by position, so "0" is the first of two change
  // sets, and "2" and "-1" both raise.
  IInterfacePtr first = Get(sets, u"0").AsObject();
  EXPECT_EQ(Get(first, u"RepoChangeSetId").AsString(), u"a1b2c3");
  EXPECT_THROW(Get(sets, u"2"), EVariantError);
  EXPECT_THROW(Get(sets, u"-1"), EVariantError);
  EXPECT_THROW(Get(first, u"user"), EVariantError);  // the user is not a script member
  IInterfacePtr props = Get(root, u"agentproperties").AsObject();
  EXPECT_EQ(Get(Get(props, u"os.name").AsObject(), u"namespace").AsString(), u"sys");
  // A property whose name is a number is shadowed by that position.
  EXPECT_EQ(Supports<IDispatch>(props)->GetIDsOfNames(u"7"), 507);
  // Position 7 maps to id 507, that is 500 plus the position. The lookup does not compare it with
  // the count, so the failure comes only at the call.
  EXPECT_THROW(Get(props, u"7"), EVariantError);
}

TEST(MeridoxContext, EmptyCollectionsAndPositionsShadowNames) {
  auto ctx = std::make_shared<TZBMeridoxContext>();
  auto repos = Supports<IDispatch>(ctx->GetRepos());
  // Even an empty list gives "0" the id 500; the range is checked when that id is invoked, which
  // raises.
  EXPECT_EQ(repos->GetIDsOfNames(u"0"), 500);
  std::vector<Variant> args;
  Variant r;
  EXPECT_THROW(repos->Invoke(500, DISPATCH_PROPERTYGET, args, r), EVariantError);
  EXPECT_EQ(Get(ctx->GetRepos(), u"count").AsInteger(), 0);
  auto vars = ctx->GetVariables();
  EXPECT_THROW(Get(vars, u"getvariablebyname"), EVariantError);
  // An unknown variable name answers with an empty variant, while leaving the argument out, as
  // above, raises.
  EXPECT_TRUE(Get(vars, u"getvariablebyname", {Variant(String(u"x"))}).IsClear());
  EXPECT_THROW(DispatchInvoke(ctx, u"build", DISPATCH_PROPERTYPUT, {Variant(1)}), EVariantError);
}

TEST(MeridoxContext, ProcessWideRootAndTriggerFiles) {
  // Repeated calls return the same root until ShutDownMeridoxContext drops it, after which the
  // next call makes a new one.
  auto a = MeridoxContext();
  EXPECT_EQ(MeridoxContext(), a);
  ShutDownMeridoxContext();
  EXPECT_NE(MeridoxContext(), a);

  auto ctx = std::make_shared<TZBMeridoxContext>();
  ASSERT_TRUE(ctx->LoadFromFile(SamplePath()));
  TZBTriggerFiles list;
  // This entry shows that loading replaces the list: the sample's two change sets bring two files
  // each, giving 4 entries rather than 5.
  list.Add(u"old", u"", u"", u"", u"");
  ASSERT_TRUE(list.LoadFromMeridoxContext(ctx));
  ASSERT_EQ(list.GetCount(), 4);
  EXPECT_EQ(list.GetItem(0)->ToString(), u"src/walk.cpp|Modified|Ann Lee|Fix the walker; add tests");
  EXPECT_EQ(list.GetItem(0)->GetVersion(), u"a1b2c3");
  EXPECT_EQ(list.GetItem(3)->ToString(), u"docs/guide.md|Deleted|bob|Typo fixes");  // no full name: the name
  // A null context returns false and leaves the four entries alone, so the list must not be
  // cleared before the context is checked.
  EXPECT_FALSE(list.LoadFromMeridoxContext(nullptr));
  EXPECT_EQ(list.GetCount(), 4);
}

}  // namespace
}  // namespace taskelo
