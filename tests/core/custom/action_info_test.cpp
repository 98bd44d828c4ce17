// The action object custom code sees: fixed names and the store's properties by name.
#include <gtest/gtest.h>

#include "core/custom/base_user_action.h"
#include "core/custom/user_action_info.h"
#include "custom_fixture.h"

namespace taskelo {
namespace {

TEST(UserActionInfo, PropertyIdsNeverMeetTheFixedOnes) {
  custom_test::TCoreInit init;
  auto action = std::make_shared<TZBBaseUserAction>();
  auto store = action->GetPropertyStore();
  auto builder = Supports<IPropertyStoreBuilder>(store);
  for (int i = 0; i < 1001; ++i)
    builder->AddProperty(u"P" + IntToStr(i), TZBUserActionPropertyType::ptInteger, Variant(static_cast<std::int32_t>(i)));
  auto info = std::make_shared<TZBUserActionInfo>(action.get(), store);
  EXPECT_EQ(info->GetIDsOfNames(u"Enabled"), 999);
  EXPECT_EQ(info->GetIDsOfNames(u"DESCRIPTION"), 997);
  EXPECT_EQ(info->GetIDsOfNames(u"P997"), 1997);
  EXPECT_EQ(DispatchInvoke(info, u"P998", DISPATCH_PROPERTYGET).AsInteger(), 998);
  DispatchInvoke(info, u"P999", DISPATCH_PROPERTYPUT, {Variant(static_cast<std::int32_t>(7))});
  EXPECT_EQ(store->GetPropertyByName(u"P999")->GetAsInteger(), 7);
  EXPECT_TRUE(DispatchInvoke(info, u"Enabled", DISPATCH_PROPERTYGET).AsBoolean());
  DispatchInvoke(info, u"Enabled", DISPATCH_PROPERTYPUT, {Variant(false)});
  EXPECT_FALSE(action->GetEnabled());
  std::vector<String> names{u"NoSuchName"};
  std::vector<int> ids;
  EXPECT_EQ(info->DispGetIDsOfNames(names, ids), DISP_E_UNKNOWNNAME);
  std::vector<Variant> args;
  Variant result;
  EXPECT_THROW(info->Invoke(999, DISPATCH_METHOD, args, result), EOleException);
  info->Reset();
  EXPECT_THROW(DispatchInvoke(info, u"Enabled", DISPATCH_PROPERTYGET), Exception);
}

}  // namespace
}  // namespace taskelo
