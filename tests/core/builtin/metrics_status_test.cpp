// The metrics registry and Set Metrics; run status, progress total and Save Project.
#include <gtest/gtest.h>

#include "builtin_fixture.h"
#include "core/actions/host_hooks.h"
#include "core/builtin/metrics.h"
#include "core/builtin/status_actions.h"

namespace taskelo {
namespace {

using namespace test_support;

// The registrar has to be in place before RegisterMetrics runs, because the constants are handed
// to it during that call.
TEST(Metrics, RegistryNamesAndConstants) {
  std::vector<String> constants;
  SetMetricConstantRegistrar([&](const String& name, const String&) { constants.push_back(name); });
  RegisterMetrics();
  auto r = ZBMetricsRegistry();
  EXPECT_TRUE(r->MetricExists(u"Compiler", u"warnings"));
  // Warnings exists already, and the count of four below is taken after this second add, so a
  // repeated name is not listed twice.
  r->AddMetric(u"Compiler", u"Warnings", false);
  TStringList names;
  r->GetMetricNames(u"Compiler", names, false);
  EXPECT_EQ(names.Count(), 4);
  // Display names drop the underscores. Internal names put one before each capital after the
  // first, so UnitTests becomes Unit_Tests and a run of capitals is split letter by letter.
  EXPECT_EQ(r->DisplayName(u"Build_Duration"), u"BuildDuration");
  EXPECT_EQ(r->InternalName(u"UnitTests"), u"Unit_Tests");
  EXPECT_EQ(r->InternalName(u"URL"), u"U_R_L");
  EXPECT_NE(std::find(constants.begin(), constants.end(), u"mcUnitTests"), constants.end());
  EXPECT_NE(std::find(constants.begin(), constants.end(), u"mnTestsFailed"), constants.end());
  // The callback holds a reference to the local vector, so it must be removed before the test
  // returns.
  SetMetricConstantRegistrar(nullptr);
}

TEST(Metrics, SetMetricsSendsTypedValues) {
  TBuiltinTree t;
  t.AddVariable(u"N", u"12");
  auto a = std::make_shared<TZBSetMetricsAction>();
  // Each line holds category, name, value and a type code. %N% is expanded to 12 first, and the
  // names are turned into their internal form, as in Build_Info. The line with code 7 sends no
  // metric, yet the action still succeeds.
  a->MetricsList.SetText(u"Compiler|Warnings|%N%|0\r\nBuildInfo|BuildVersion|1.2|1\r\nCompiler|Hints|3|7");
  EXPECT_TRUE(t.Run(a));
  const auto events = t.ctx->Events();
  EXPECT_TRUE(Contains(events, u"metric Compiler.Warnings=12"));
  EXPECT_TRUE(Contains(events, u"metric Build_Info.Build_Version=1.2"));
  for (const auto& e : events) EXPECT_EQ(e.find(u"Hints"), String::npos);
  // Under the same code 0 that accepted 12, the text x1 cannot be converted, and the action fails
  // with the three fields in its message.
  a->MetricsList.SetText(u"Compiler|Warnings|x1|0");
  EXPECT_FALSE(t.Run(a));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: Error Sending Metric : Compiler,Warnings,x1"));
}

// The metric is sent with or without a hook. The information line is not logged when no hook is
// set, so this part relies on no earlier test having left one behind.
TEST(StatusActions, StatusWithoutAHookStillSendsTheMetric) {
  TBuiltinTree t;
  auto a = std::make_shared<TZBSetBuildStatusMessage>();
  a->StatusMessage = u"Compiling";
  EXPECT_TRUE(t.Run(a));
  EXPECT_TRUE(Contains(t.ctx->Events(), u"metric Build_Info.Build_Status=Compiling"));
  EXPECT_FALSE(Contains(t.ctx->Lines(), u"Information: Set status message to Compiling"));
  String seen;
  SetBuildStatusHookEx([&](const String& m, bool, std::uint32_t, bool, bool) { seen = m; });
  EXPECT_TRUE(t.Run(a));
  EXPECT_EQ(seen, u"Compiling");
  // The hook writes to a local string and must be cleared before that string is gone.
  SetBuildStatusHookEx(nullptr);
}

TEST(StatusActions, ProgressTotalMustBePositive) {
  TBuiltinTree t;
  auto a = std::make_shared<TZBSetEstimatedProgressTotalAction>();
  // Both values are valid integers but fail the range check; abc further down fails earlier, at
  // conversion, and gets a message of its own.
  for (const char16_t* bad : {u"0", u"-3"}) {
    a->EstimatedProgressTotal = bad;
    EXPECT_FALSE(t.Run(a));
  }
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: The new progress total must be greater than zero"));
  a->EstimatedProgressTotal = u"abc";
  EXPECT_FALSE(t.Run(a));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: Unable to convert new progress to integer: abc"));
}

TEST(StatusActions, SaveAsNeedsAProjectExtension) {
  TBuiltinTree t;
  auto a = std::make_shared<TZBSaveProjectAction>();
  a->SaveAs = true;
  a->TargetPath = u"/tmp/copy.qxx5";  // a project name, but not one this action saves as
  EXPECT_FALSE(t.Run(a));
  // The first Error is the status prefix of the logged line, the second belongs to the message
  // text itself.
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: Error : The project file extension must be either .qxp5 or .qxz5"));
}

}  // namespace
}  // namespace taskelo

#include "core/builtin/list_computers.h"
#include "core/base/exceptions.h"

namespace taskelo {
TEST(ComputerList, EmptyHere) {
  auto list = CreateComputerList();
  // Refreshing first makes the zero a result of the refresh, not just the state of a new list.
  // With no items, index 0 is already out of range.
  list->Refresh();
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_THROW(list->GetItem(0), EListError);
}
}  // namespace taskelo
