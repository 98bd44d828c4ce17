// The custom environment block and the custom action message.
#include <gtest/gtest.h>

#include "core/custom/custom_environment.h"
#include "core/foundation/services/ioc.h"
#include "core/init/core_init.h"

namespace taskelo {
namespace {

// Checks that an environment block reports itself altered only after a real change, and that a
// message object carries a name and a parameter text. Methods are called both directly and by name
// through DispatchInvoke, and the two ways must see the same state. The first two tests construct
// the objects themselves; the last one gets them from the service registry and therefore calls
// InitCore first.
TEST(CustomEnvironmentBlock, AlteredFlagAndLateBoundCalls) {
  auto block = std::make_shared<TCustomEnvironmentBlock>();
  EXPECT_FALSE(block->PrivateGetIsAltered());
  // Removing a name that is not there changes nothing, so the flag must stay false.
  block->RemoveVariable(u"NOT_THERE");
  EXPECT_FALSE(block->PrivateGetIsAltered());
  // The late-bound call takes its arguments as Variants, in the order name, then value.
  DispatchInvoke(block, u"AddOrSet", DISPATCH_METHOD, {Variant(String(u"TOOLS")), Variant(String(u"/opt/tools"))});
  EXPECT_TRUE(DispatchInvoke(block, u"PrivateGetIsAltered", DISPATCH_METHOD).AsBoolean());
  auto strings = CoStringsImpl::Create();
  strings->SetText(u"PATH=/usr/bin\r\nTEMP=/tmp/t");
  auto fresh = std::make_shared<TCustomEnvironmentBlock>();
  // Filling the block this way sets its starting point: it now holds two variables but still
  // counts as unaltered.
  fresh->SetEnvironment(strings);
  EXPECT_FALSE(fresh->PrivateGetIsAltered());
  String text = fresh->PrivateGetEnvironmentVars()->GetText();
  EXPECT_NE(text.find(u"PATH=/usr/bin"), String::npos);
  EXPECT_NE(text.find(u"TEMP=/tmp/t"), String::npos);
  // Clear drops the variables that were loaded as well, leaving an empty text.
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
  // Only the full accessor names, such as Get_Name, can be looked up; the bare property name is
  // unknown.
  EXPECT_EQ(message->GetIDsOfNames(u"Name"), DISPID_UNKNOWN);
}

// Both objects are interfaces the service registry makes, a new object per request; the block's
// two faces are one object.
TEST(CustomEnvironmentBlock, TheRegistryMakesTheInterfaces) {
  InitCore();
  const ICustomEnvironmentBlockPtr block = TCoreIoC::Resolve<ICustomEnvironmentBlock>();
  ASSERT_NE(block, nullptr);
  EXPECT_NE(block, TCoreIoC::Resolve<ICustomEnvironmentBlock>());
  // The second interface is asked from the same object, so the AddOrSet made through block must
  // show in both the flag and the text read here.
  const ICustomEnvironmentBlockPrivatePtr reader = Supports<ICustomEnvironmentBlockPrivate>(block);
  ASSERT_NE(reader, nullptr);
  EXPECT_FALSE(reader->PrivateGetIsAltered());
  block->AddOrSet(u"TOOLS", u"/opt/tools");
  EXPECT_TRUE(reader->PrivateGetIsAltered());
  EXPECT_NE(reader->PrivateGetEnvironmentVars()->GetText().find(u"TOOLS=/opt/tools"), String::npos);
  // Resolving the private interface makes another new block, which is why its flag is false
  // although the first block has been altered.
  const ICustomEnvironmentBlockPrivatePtr other = TCoreIoC::Resolve<ICustomEnvironmentBlockPrivate>();
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->PrivateGetIsAltered());
  EXPECT_NE(Supports<ICustomEnvironmentBlock>(other), nullptr);

  const ICustomActionMessagePtr message = TCoreIoC::Resolve<ICustomActionMessage>();
  ASSERT_NE(message, nullptr);
  // A message from the registry starts with a blank name, so its maker has to call Set_Name.
  EXPECT_EQ(message->Get_Name(), u"");
  message->Set_Name(u"Ping");
  EXPECT_EQ(DispatchInvoke(message, u"Get_Name", DISPATCH_METHOD).AsString(), u"Ping");
  EXPECT_NE(message, TCoreIoC::Resolve<ICustomActionMessage>());
}

}  // namespace
}  // namespace taskelo
