/*
 * Checks how %Name% references in option strings are expanded from an Application and an
 * Environment namespace, and how the variables of both are listed. The expander gets the two
 * through a callback that returns them as a pair, so tests can supply small namespaces of their
 * own. Most tests call the expander directly; the last two reach it through the options service.
 * What is installed there is shared by the whole process, so the fixture installs the standard
 * expander again after each test.
 */
#include "core/variables/option_string_expand.h"

#include <gtest/gtest.h>

#include "core/foundation/options/options_interfaces.h"
#include "core/base/string_list.h"
#include "core/variables/expression_expander.h"
#include "core/variables/variables_namespace.h"
#include "variables_test_support.h"

namespace taskelo {
namespace {

class OptionStringExpandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::EnsureCoreInitialized();
    RegisterExpressionExpander();
    app = NewNamespace(u"Application", vtSystem);
    env = NewNamespace(u"Environment", vtEnvironment);
    Add(app, u"TASKELODIR", u"/opt/taskelo", false);
    Add(app, u"NOW_MACRO", u"%TASKELODIR%/x", true);
    // The default and current values differ on purpose, so a test can tell which of them was read.
    app->AddVariable(u"STAGE", String(), btString, String(), u"default", false, false, false, String(), String())
        ->SetAsString(u"current");
    Add(env, u"TASKELO_OPT_TEST_DIR", u"/work", false);
    // The callback captures this, so the expander must not be used once the fixture is gone.
    expander = std::make_shared<TOptionStringExpand>([this] { return std::make_pair(app, env); });
  }
  // Replaces an expander installed by the test before the fixture that its callback points to is
  // destroyed.
  void TearDown() override { InstallOptionStringExpand(); }

  static IVariableNameSpacePtr NewNamespace(const String& name, TVariableScope scope) {
    auto ns = std::make_shared<TVariableNamespace>();
    ns->SetName(name);
    ns->SetNameSpaceScope(scope);
    return ns;
  }
  static void Add(const IVariableNameSpacePtr& ns, const String& name, const String& value, bool macro) {
    // macro is the second of the three flags. The value serves as both default and current value.
    IVariablePtr v = ns->AddVariable(name, String(), btString, String(), value, false, macro, false, String(), String());
    v->SetAsString(value);
  }

  IVariableNameSpacePtr app, env;
  std::shared_ptr<TOptionStringExpand> expander;
};

TEST_F(OptionStringExpandTest, ExpandsOverTheApplicationAndEnvironmentVariablesWithoutChangingThem) {
  // One reference is found in each namespace; the colon between them is copied as it stands.
  EXPECT_EQ(expander->ExpandString(u"%TASKELODIR%:%TASKELO_OPT_TEST_DIR%", false), u"/opt/taskelo:/work");
  EXPECT_EQ(expander->ExpandString(u"", true), u"");
  EXPECT_THROW(expander->ExpandString(u"%NoSuchVariable%", true), Exception);
  EXPECT_EQ(expander->ExpandString(u"%STAGE%", false), u"current");
  EXPECT_EQ(expander->ExpandStringWithDefaultValues(u"%STAGE%", false), u"default");
  // The global namespaces keep their own parents: the expander works on clones.
  EXPECT_EQ(app->GetParentNamespace(), nullptr);
}

TEST_F(OptionStringExpandTest, VariableListsFilterByUpdatableScopeMacroAndType) {
  TStringList updatable;
  // Empty scope and type sets filter nothing, so only the updatable flag narrows this list.
  expander->GetVariablesList(updatable, true, TVariableScopes(), false, TVariableTypes());
  EXPECT_EQ(updatable.Text(), u"TASKELO_OPT_TEST_DIR\r\n");  // system variables are not updatable

  TStringList all;
  // The fourth argument appends the type to each name, as in STAGE=btString.
  expander->GetVariablesList(all, false, TVariableScopes(), true, TVariableTypes());
  EXPECT_EQ(all.Text(), u"NOW_MACRO=btString\r\nSTAGE=btString\r\nTASKELODIR=btString\r\nTASKELO_OPT_TEST_DIR=btString\r\n");

  TStringList integers;
  expander->GetVariablesList(integers, false, TVariableScopes(), false, TVariableTypes{btInteger});
  EXPECT_EQ(integers.Count(), 0);

  TStringList pairs;
  expander->GetVariablesNameDefaultValuePairs(pairs);
  // Defaults are listed raw: NOW_MACRO keeps its %TASKELODIR% reference, and STAGE shows "default"
  // although its current value is "current".
  EXPECT_EQ(pairs.Text(), u"NOW_MACRO=%TASKELODIR%/x\r\nSTAGE=default\r\nTASKELODIR=/opt/taskelo\r\nTASKELO_OPT_TEST_DIR=/work\r\n");
}

TEST_F(OptionStringExpandTest, InstalledAsTheOptionsServicesExpander) {
  InstallOptionStringExpand([this] { return std::make_pair(app, env); });
  auto installed = OptionsService()->CreateStringExpand();
  // The cast fails if the service still hands out some other kind of expander.
  ASSERT_NE(std::dynamic_pointer_cast<TOptionStringExpand>(installed), nullptr);
  EXPECT_EQ(installed->ExpandString(u"%TASKELODIR%", true), u"/opt/taskelo");
}

// InitCore installs the expander over the process's Application and Environment namespaces.
TEST(OptionStringExpandStartUp, InitCoreInstallsTheExpanderOverTheGlobalNamespaces) {
  test_support::EnsureCoreInitialized();
  auto expander = OptionsService()->CreateStringExpand();
  ASSERT_NE(std::dynamic_pointer_cast<TOptionStringExpand>(expander), nullptr);
  // HOME must be set where the tests run, since its value is read from the process itself.
  EXPECT_EQ(expander->ExpandString(u"%HOME%", true), FromUTF8(std::getenv("HOME")));
  // This is the process's real folder, not the fixture's /opt/taskelo, so only its presence can be
  // checked.
  EXPECT_NE(expander->ExpandString(u"%TASKELODIR%", true), u"");
}

}  // namespace
}  // namespace taskelo
