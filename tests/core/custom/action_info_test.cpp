// The action object custom code sees: fixed names and the store's properties by name.
#include <gtest/gtest.h>

#include "core/custom/base_user_action.h"
#include "core/custom/custom_action_service.h"
#include "core/custom/action_info.h"
#include "core/custom/user_action_info.h"
#include "support/actions/test_actions.h"
#include "custom_fixture.h"

namespace taskelo {
namespace {

// Exercises the two objects through which late-bound code reaches an action: one joins a few fixed
// members with the store's properties, the other answers to a fixed table of method names. Each
// test wraps an action and its property store in an info object, then resolves names to ids and
// invokes them. The info object is handed a raw action pointer, and Reset or ResetInfo ends the
// link, after which reaching the action raises. The events test also loads a package, because the
// action's script events come from the definition with its type id.
TEST(UserActionInfo, PropertyIdsNeverMeetTheFixedOnes) {
  custom_test::TCoreInit init;
  auto action = std::make_shared<TZBBaseUserAction>();
  auto store = action->GetPropertyStore();
  auto builder = Supports<IPropertyStoreBuilder>(store);
  // P0 to P1000 take the positions past the fixed ids 997 and 999. Property ids are 1000 plus the
  // position, so P997 becomes 1997 and cannot be mistaken for a fixed member.
  for (int i = 0; i < 1001; ++i)
    builder->AddProperty(u"P" + IntToStr(i), TZBUserActionPropertyType::ptInteger, Variant(static_cast<std::int32_t>(i)));
  auto info = std::make_shared<TZBUserActionInfo>(action.get(), store);
  EXPECT_EQ(info->GetIDsOfNames(u"Enabled"), 999);
  EXPECT_EQ(info->GetIDsOfNames(u"DESCRIPTION"), 997);
  EXPECT_EQ(info->GetIDsOfNames(u"P997"), 1997);
  EXPECT_EQ(DispatchInvoke(info, u"P998", DISPATCH_PROPERTYGET).AsInteger(), 998);
  // The put goes through to the store itself, as the direct read on the next line confirms.
  DispatchInvoke(info, u"P999", DISPATCH_PROPERTYPUT, {Variant(static_cast<std::int32_t>(7))});
  EXPECT_EQ(store->GetPropertyByName(u"P999")->GetAsInteger(), 7);
  EXPECT_TRUE(DispatchInvoke(info, u"Enabled", DISPATCH_PROPERTYGET).AsBoolean());
  DispatchInvoke(info, u"Enabled", DISPATCH_PROPERTYPUT, {Variant(false)});
  EXPECT_FALSE(action->GetEnabled());
  std::vector<String> names{u"NoSuchName"};
  std::vector<int> ids;
  // An unknown name comes back as an error code here, not as an exception, so the caller has to
  // look at the result.
  EXPECT_EQ(info->DispGetIDsOfNames(names, ids), DISP_E_UNKNOWNNAME);
  std::vector<Variant> args;
  Variant result;
  // Id 999 is the Enabled property, so invoking it with the method flag alone raises.
  EXPECT_THROW(info->Invoke(999, DISPATCH_METHOD, args, result), EOleException);
  info->Reset();
  EXPECT_THROW(DispatchInvoke(info, u"Enabled", DISPATCH_PROPERTYGET), Exception);
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

TEST(UserActionInfo, EventsListCountsOnlyPackageEvents) {
  custom_test::TCoreInit init;
  auto dir = custom_test::ScratchDir("events");
  const char* id = "{D0000000-0000-0000-0000-0000000000A1}";
  String file = custom_test::WriteText(
      dir / "e.pkg", std::string("<zbactionpackage name=\"N\"><action name=\"Ev\" id=\"") + id +
                         "\" serialize-as=\"action.eventtest\" type=\"Script\"><events><event name=\"OnThing\">"
                         "<parameter name=\"Count\" type=\"inout\"/></event></events></action></zbactionpackage>");
  auto services = std::dynamic_pointer_cast<TZBCustomActionServices>(TCoreCustomActions::Services());
  ASSERT_TRUE(services->LoadPackageFile(file, false, u""));
  auto action = std::make_shared<TZBBaseUserAction>();
  // This is the id given in the package text, and it is how the action finds the OnThing
  // definition loaded above.
  action->SetActionTypeID(FromUTF8(id));
  auto info = std::make_shared<TZBUserActionInfo>(action.get(), action->GetPropertyStore());
  auto events = info->GetScriptEvents();
  EXPECT_EQ(events->Get_Count(), 1);
  auto ev = events->Get_ActionEvents(0);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Get_EventName(), u"OnThing");
  EXPECT_EQ(ev->Get_ParameterCount(), 3);  // Action, ActionProperties, Count
  // Action and ActionProperties come ahead of the declared parameters, so the first one declared
  // in the package sits at index 2.
  EXPECT_EQ(ev->Get_ParameterNames(2), u"Count");
  // An index past the end gives an empty pointer instead of raising.
  EXPECT_FALSE(events->Get_ActionEvents(1));
  EXPECT_TRUE(events->Get_ActionEventsByName(u"Condition"));  // any of the action's scripts
  // For an indexed property the put passes the parameter name first and the new value last; the
  // read passes the name alone.
  DispatchInvoke(ev, u"ParameterValues", DISPATCH_PROPERTYPUT, {Variant(String(u"Count")), Variant(std::int32_t(5))});
  EXPECT_EQ(DispatchInvoke(ev, u"parametervalues", DISPATCH_PROPERTYGET, {Variant(String(u"Count"))}).AsInteger(), 5);
  // The services come from a static accessor, so a package left loaded could still be there for
  // later tests in the same process.
  services->UnloadPackage(file);
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

// The action info object of actions that are not package actions: 49 late-bound names with their
// letter case, 200 onwards; optional abilities of the action answer nothing when missing.
TEST(ActionInfo, LateBoundNamesReachTheirOperations) {
  custom_test::TCoreInit init;
  auto action = std::make_shared<test_support::TTestSucceedAction>();
  auto info = std::make_shared<TZBActionInfo>(action.get(), CoPropertyStoreImpl::Create());
  // Ids are 200 plus the place in the name table, so 49 names run from 200 to 248. Inserting a
  // name in the middle would shift the ids after it.
  EXPECT_EQ(info->GetIDsOfNames(u"Get_Enabled"), 200);
  EXPECT_EQ(info->GetIDsOfNames(u"PrivateSetLogTitle"), 248);
  // Letter case counts here, unlike in TZBUserActionInfo, where DESCRIPTION finds its member.
  EXPECT_EQ(info->GetIDsOfNames(u"get_enabled"), DISPID_UNKNOWN);
  EXPECT_EQ(TZBActionInfo::kActionInfoNames.size(), 49u);
  DispatchInvoke(info, u"Set_Description", DISPATCH_METHOD, {Variant(u"Renamed")});
  EXPECT_EQ(action->GetDescription(), u"Renamed");
  EXPECT_EQ(DispatchInvoke(info, u"Get_Description", DISPATCH_METHOD).AsString(), u"Renamed");
  DispatchInvoke(info, u"Set_Enabled", DISPATCH_METHOD, {Variant(false)});
  EXPECT_FALSE(action->GetEnabled());
  // No time-out ability, no script events, no validation: nothing, and no failure.
  EXPECT_EQ(DispatchInvoke(info, u"Get_TimeoutLength", DISPATCH_METHOD).AsInteger(), 0);
  EXPECT_FALSE(DispatchInvoke(info, u"Get_EnableTimeout", DISPATCH_METHOD).AsBoolean());
  EXPECT_TRUE(DispatchInvoke(info, u"GetScriptEvents", DISPATCH_METHOD).IsNull());
  EXPECT_FALSE(DispatchInvoke(info, u"PrivateExecuteScriptEvent", DISPATCH_METHOD, {Variant(u"NoSuchEvent")}).AsBoolean());
  // An event that exists with an empty script answers true without running anything.
  EXPECT_TRUE(info->PrivateExecuteScriptEvent(u"BeforeAction"));
  // Once reset, even a name that still resolves raises when invoked, because no action stands
  // behind it.
  info->ResetInfo();
  EXPECT_THROW(DispatchInvoke(info, u"Get_Enabled", DISPATCH_METHOD), EOleException);
}

}  // namespace
}  // namespace taskelo
