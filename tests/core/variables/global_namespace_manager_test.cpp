// The global namespaces: the environment snapshot, the built-in Application variables with their
// Linux values, copies for application instances, and the two name checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "core/base/io/path.h"
#include "core/variables/expression_expander.h"
#include "core/variables/global_namespace_manager.h"
#include "core/variables/variables_namespace.h"
#include "variables_test_support.h"

namespace taskelo {
namespace {

// Entries the snapshot must keep. The manager takes its snapshot once, when the first test of
// the binary that needs it makes it, so they are in the environment from when the binary loads,
// as a user's are from when the program starts.
[[maybe_unused]] const bool kGlobalNamespacesEnvironmentSet =
    (::setenv("TASKELO_GLOBAL_EQ", "a=b=c", 1), ::setenv("TASKELO_GLOBAL_EMPTY", "", 1), true);

class GlobalNamespaces : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::EnsureCoreInitialized(); }
  void SetUp() override {
    RegisterExpressionExpander();
    manager = TCoreGlobalVariableNamespaceManager::Service();
  }
  static String Value(const IVariableNameSpacePtr& ns, const String& name) {
    IVariablePtr v;
    if (!ns->TryResolveVariable(name, v)) return u"<undefined>";
    return v->GetAsString();
  }
  IGlobalVariableNameSpaceManagerPtr manager;
};

TEST_F(GlobalNamespaces, OneManagerWithTwoNamespaces) {
  EXPECT_EQ(manager, TCoreGlobalVariableNamespaceManager::Service());
  const auto env = manager->GetEnvironmentVariableNamespace();
  const auto app = manager->GetSystemVariableNamespace();
  EXPECT_EQ(env->GetName(), u"Environment");
  EXPECT_EQ(env->GetNameSpaceScope(), vtEnvironment);
  EXPECT_EQ(app->GetName(), u"Application");
  EXPECT_EQ(app->GetNameSpaceScope(), vtSystem);
  EXPECT_EQ(env->GetParentNamespace(), nullptr);
  EXPECT_EQ(app->GetParentNamespace(), nullptr);
  EXPECT_EQ(Value(env, u"TASKELO_GLOBAL_EQ"), u"a=b=c");
  EXPECT_EQ(env->GetVariable(u"TASKELO_GLOBAL_EQ")->GetGroupName(), u"Environment");
  // An empty environment variable is kept, in the namespace and in the process.
  EXPECT_EQ(Value(env, u"TASKELO_GLOBAL_EMPTY"), u"");
  EXPECT_NE(std::getenv("TASKELO_GLOBAL_EMPTY"), nullptr);
}

TEST_F(GlobalNamespaces, BuiltInVariablesHaveLinuxValues) {
  const auto app = manager->GetSystemVariableNamespace();
  struct Expect {
    const char16_t* name;
    Variant value;
  };
  const Expect expected[] = {
      {u"SYSDIR", Variant(String())},     {u"DOSCMD", Variant(String(u"/bin/sh"))},
      {u"IS64BITOS", Variant(sizeof(void*) == 8)},
      {u"ISINCLUDEDPROJECT", Variant(false)}, {u"ISAUTORUN", Variant(false)},
      {u"ISCONSOLE", Variant(false)},     {u"ISINTERACTIVE", Variant(true)},
      {u"RUNTYPE", Variant(0)},           {u"ERRORCOUNT", Variant(0)},
      {u"QXRUNERRORS", Variant(0)},       {u"PROJECTDIR", Variant(String())},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(ToUTF8(e.name));
    IVariablePtr v;
    ASSERT_TRUE(app->TryResolveVariable(e.name, v));
    EXPECT_EQ(v->GetVariableScope(), vtSystem);
    EXPECT_EQ(v->GetVariableType(), btVariant);
    EXPECT_TRUE(v->GetAsVariant().Equals(e.value)) << ToUTF8(v->GetAsString());
  }
  // No version resource in an ELF program: the library's own version, never 0.0.0.0.
  const String version = Value(app, u"QXVERSION");
  EXPECT_NE(version, u"0.0.0.0");
  EXPECT_TRUE(std::regex_match(ToUTF8(version), std::regex(R"([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+)"))) << ToUTF8(version);
  EXPECT_EQ(app->GetVariable(u"SYSDIR")->GetGroupName(), u"System");
  EXPECT_EQ(app->GetVariable(u"DOSCMD")->GetComment(),
            u"The full path to the Windows Command Shell (DOS command interpreter). This is used internally by Taskelo");
  const String folder = Value(app, u"TASKELODIR");
  EXPECT_EQ(folder.back(), u'/');
  EXPECT_EQ(Value(app, u"QXSTARTINGDIR"), GetCurrentDir());
  const int elevated = app->GetVariable(u"QXISELEVATED")->GetAsVariant().AsInteger();
  EXPECT_TRUE(elevated == 0 || elevated == -1);
  EXPECT_EQ(app->GetCount(), 29);
}

TEST_F(GlobalNamespaces, CopiesAndTheEnvironmentRoundTrip) {
  auto copy = std::make_shared<TVariableNamespace>();
  copy->SetName(u"Environment");
  copy->SetNameSpaceScope(vtEnvironment);
  manager->Lock();
  manager->ReloadEnvironmentVariables(copy);
  manager->Unlock();
  ASSERT_TRUE(copy->ContainsVariable(u"TASKELO_GLOBAL_EQ"));
  EXPECT_NE(copy->GetVariable(u"TASKELO_GLOBAL_EQ"), manager->GetEnvironmentVariableNamespace()->GetVariable(u"TASKELO_GLOBAL_EQ"));

  // Changing a value through the namespace changes the process environment, and expressions read it.
  auto project = std::make_shared<TVariableNamespace>();
  project->SetName(u"Project");
  project->SetNameSpaceScope(vtProject);
  project->SetParentNamespace(copy);
  copy->SetVariableValue(u"TASKELO_GLOBAL_EQ", Variant(String(u"changed")));
  EXPECT_STREQ(std::getenv("TASKELO_GLOBAL_EQ"), "changed");
  EXPECT_EQ(TExpressionExpander::ExpandExpression(nullptr, project, u"[%TASKELO_GLOBAL_EQ%]", true), u"[changed]");
  // The qualified form reads the environment's text as the namespace was built.
  EXPECT_EQ(TExpressionExpander::ExpandExpression(nullptr, project, u"[%Environment.TASKELO_GLOBAL_EQ%]", true),
            u"[a=b=c]");
  // A reload puts the snapshot value back.
  manager->ReloadEnvironmentVariables(copy);
  EXPECT_STREQ(std::getenv("TASKELO_GLOBAL_EQ"), "a=b=c");

  auto app = std::make_shared<TVariableNamespace>();
  app->SetNameSpaceScope(vtSystem);
  app->AddSystemVariable(u"LEFTOVER", u"x", String());
  manager->ReloadSystemVariables(app);
  EXPECT_FALSE(app->ContainsVariable(u"LEFTOVER"));
  EXPECT_EQ(app->GetCount(), 29);
  EXPECT_EQ(Value(app, u"DOSCMD"), u"/bin/sh");
}

TEST(GlobalNameChecks, ProtectedAndReservedNames) {
  EXPECT_TRUE(IsProtectedVariable(u"errorcount"));
  EXPECT_TRUE(IsProtectedVariable(u"QXIGNOREDRUNERRORS"));
  EXPECT_FALSE(IsProtectedVariable(u"QXVERSION"));
  EXPECT_TRUE(IsReservedWord(u"local"));
  EXPECT_TRUE(IsReservedWord(u"Environment"));
  EXPECT_FALSE(IsReservedWord(u"Locals"));
}

}  // namespace
}  // namespace taskelo
