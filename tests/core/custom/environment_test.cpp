// The custom environment block and the custom action message.
#include <gtest/gtest.h>

#include "core/custom/custom_environment.h"

namespace taskelo {
namespace {

TEST(CustomEnvironmentBlock, AlteredFlagAndLateBoundCalls) {
  auto block = std::make_shared<TCustomEnvironmentBlock>();
  EXPECT_FALSE(block->PrivateGetIsAltered());
  block->RemoveVariable(u"NOT_THERE");
  EXPECT_FALSE(block->PrivateGetIsAltered());
  DispatchInvoke(block, u"AddOrSet", DISPATCH_METHOD, {Variant(String(u"TOOLS")), Variant(String(u"/opt/tools"))});
  EXPECT_TRUE(DispatchInvoke(block, u"PrivateGetIsAltered", DISPATCH_METHOD).AsBoolean());
  auto strings = CoStringsImpl::Create();
  strings->SetText(u"PATH=/usr/bin\r\nTEMP=/tmp/t");
  auto fresh = std::make_shared<TCustomEnvironmentBlock>();
  fresh->SetEnvironment(strings);
  EXPECT_FALSE(fresh->PrivateGetIsAltered());
  String text = fresh->PrivateGetEnvironmentVars()->GetText();
  EXPECT_NE(text.find(u"PATH=/usr/bin"), String::npos);
  EXPECT_NE(text.find(u"TEMP=/tmp/t"), String::npos);
  DispatchInvoke(fresh, u"Clear", DISPATCH_METHOD);
  EXPECT_EQ(fresh->PrivateGetEnvironmentVars()->GetText(), u"");
  EXPECT_EQ(block->GetIDsOfNames(u"clear"), DISPID_UNKNOWN);  // names are case-sensitive
}

TEST(CustomActionMessage, NameAndParams) {
  auto message = std::make_shared<TZBCustomActionMessageImpl>(u"Ping");
  EXPECT_EQ(DispatchInvoke(message, u"Get_Params", DISPATCH_METHOD).AsString(), u"");
  DispatchInvoke(message, u"Set_Params", DISPATCH_METHOD, {Variant(String(u"a=1"))});
  EXPECT_EQ(message->Get_Params(), u"a=1");
  EXPECT_EQ(DispatchInvoke(message, u"Get_Name", DISPATCH_METHOD).AsString(), u"Ping");
  EXPECT_EQ(message->GetIDsOfNames(u"Name"), DISPID_UNKNOWN);
}

}  // namespace
}  // namespace taskelo
