/*
 * Checks two replaceable slots: the service behind the static TCoreWizardService calls, and the
 * logger behind TDiagnostics. A fake service appends each call to one string, so a single
 * comparison covers both the arguments and the order of calls. With no service set the calls give
 * neutral answers, while the logger slot still yields a logger after null is set. The tests that
 * fill a slot set it back to null.
 */
#include "core/foundation/services/wizard_service.h"

#include <gtest/gtest.h>

#include "core/foundation/services/diagnostics.h"
#include "core/foundation/services/wizard_service_internal.h"

namespace taskelo {
namespace {

class FakeWizardService : public TInterfacedObject, public virtual IWizardService {
 public:
  const TMetaClass* GetActionClass(const String& actionName) override {
    calls += u"class:" + actionName + u";";
    return nullptr;
  }
  bool InsertActionsInCurrentList(const std::vector<IInterfacePtr>& actions, int actionCount) override {
    // List size and count argument are written separately, so a mismatch would show; two entries
    // with count 2 give insert:2/2;.
    calls += u"insert:" + IntToStr(static_cast<int>(actions.size())) + u"/" + IntToStr(actionCount) + u";";
    return true;
  }
  void DefineProjectVariable(const String& name, const String& group, const String& value) override {
    calls += u"define:" + name + u"," + group + u"," + value + u";";
  }
  void RegisterWizardClass(const TMetaClass*, const String& text, const String& hint, int bitmap,
                           bool requiresProject) override {
    calls += u"register:" + text + u"," + hint + u"," + IntToStr(bitmap) + (requiresProject ? u",1;" : u",0;");
  }
  std::vector<IInterfacePtr> GetActionsOfType(const TMetaClass*) override {
    calls += u"ofType;";
    // The one element is a new object, so a caller can see a list of size 1 while this object's
    // call string stays its own.
    return {std::make_shared<FakeWizardService>()};
  }
  void MarkSelectedProjectAsModified() override { calls += u"modified;"; }
  String calls;
};

TEST(WizardServiceTest, WithoutAServiceCallsAnswerNeutrally) {
  // Sets the starting state explicitly, so the result does not depend on which test ran before.
  TWizardServiceImpl::SetService(nullptr);
  EXPECT_EQ(TCoreWizardService::GetActionClass(u"Any"), nullptr);
  EXPECT_FALSE(TCoreWizardService::InsertActionsInCurrentList({}, 0));
  EXPECT_TRUE(TCoreWizardService::GetActionsOfType(nullptr).empty());
  // These three return nothing to compare; the test passes if they come back without a service to
  // call.
  TCoreWizardService::DefineProjectVariable(u"V", u"G", u"D");
  TCoreWizardService::RegisterWizardClass(nullptr, u"M", u"H", 1, true);
  TCoreWizardService::MarkSelectedProjectAsModified();
}

TEST(WizardServiceTest, CallsReachTheInstalledService) {
  auto fake = std::make_shared<FakeWizardService>();
  TWizardServiceImpl::SetService(fake);
  TCoreWizardService::GetActionClass(u"Run");
  EXPECT_TRUE(TCoreWizardService::InsertActionsInCurrentList({nullptr, nullptr}, 2));
  TCoreWizardService::DefineProjectVariable(u"V", u"G", u"D");
  TCoreWizardService::RegisterWizardClass(nullptr, u"Menu", u"Hint", 7, false);
  EXPECT_EQ(TCoreWizardService::GetActionsOfType(nullptr).size(), 1u);
  TCoreWizardService::MarkSelectedProjectAsModified();
  // Empties the slot before the checks; the local pointer keeps the fake alive, so its calls can
  // still be read.
  TWizardServiceImpl::SetService(nullptr);
  EXPECT_EQ(fake->calls, u"class:Run;insert:2/2;define:V,G,D;register:Menu,Hint,7,0;ofType;modified;");
  EXPECT_EQ(TWizardServiceImpl::Service(), nullptr);
}

class CountingLogger : public TNullLogger {
 public:
  void Error(const String&) override { ++errors; }
  int errors = 0;
};

TEST(DiagnosticsTest, LoggerSlotHoldsANullLoggerUntilTheHostSetsOne) {
  ILoggerPtr initial = TDiagnostics::_Log();
  ASSERT_NE(initial, nullptr);
  initial->Error(u"nothing happens");
  auto mine = std::make_shared<CountingLogger>();
  TDiagnostics::SetLog(mine);
  TDiagnostics::_Log()->Error(u"counted");
  EXPECT_EQ(mine->errors, 1);
  // Null is not stored as such: the slot yields a logger again, and the failed cast shows that it
  // is no longer the counting one.
  TDiagnostics::SetLog(nullptr);
  EXPECT_NE(TDiagnostics::_Log(), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<CountingLogger>(TDiagnostics::_Log()), nullptr);
}

}  // namespace
}  // namespace taskelo
