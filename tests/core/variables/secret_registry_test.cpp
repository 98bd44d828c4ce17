// The process's secrets: what registers a value, how a text is masked, and the records on their
// way to the run log. The registry only grows, so every test uses values of its own.
#include "core/base/secrets/secret_registry.h"

#include <gtest/gtest.h>

#include "core/foundation/messaging/messages.h"
#include "core/foundation/messaging/messaging_internal.h"
#include "core/variables/descriptors/descriptor_text.h"
#include "core/variables/variable.h"

namespace taskelo {
namespace {

TEST(SecretRegistry, PasswordVariablesRegisterWhatTheyStoreResetToAndAreRead) {
  auto password = std::make_shared<TVariable>();
  password->SetName(u"P");
  password->SetVariableType(btPassword);
  auto text = std::make_shared<TVariable>();
  text->SetName(u"S");
  text->SetVariableType(btString);

  password->SetAsString(u"stored-7Qw");
  text->SetAsString(u"plain-7Qw");  // a text variable is no secret
  (void)text->GetAsString();
  password->SetDefaultValue(u"default-7Qw");
  EXPECT_FALSE(TSecretRegistry::Knows(u"default-7Qw"));  // a default alone is not yet a value
  password->Reset();
  EXPECT_TRUE(TSecretRegistry::Knows(u"stored-7Qw"));
  EXPECT_TRUE(TSecretRegistry::Knows(u"default-7Qw"));
  EXPECT_FALSE(TSecretRegistry::Knows(u"plain-7Qw"));
  EXPECT_EQ(TSecretRegistry::Mask(u"stored-7Qw default-7Qw plain-7Qw"), u"**** **** plain-7Qw");
}

TEST(SecretRegistry, EveryOccurrenceIsMaskedWholeWhateverItsLetterCase) {
  TSecretRegistry::Add(u"ab3Z");
  TSecretRegistry::Add(u"ab3Zcd9Y");
  TSecretRegistry::Add(u"cd9Yef1X");
  TSecretRegistry::Add(u"");
  struct TCase {
    String Text, Shown;
  } const cases[] = {
      {u"ab3Zcd9Y-ab3Z-AB3ZCD9Y", u"****-****-****"},  // the longer secret whole, any case
      {u"[ab3Zcd9Yef1X]", u"[****]"},                   // two that overlap: one mask, nothing left
      {u"ab3Zab3Z", u"********"},                         // side by side: each its own
      {u"Ab3", u"Ab3"},                                  // a part of a secret is not the secret
      {u"", u""},
  };
  for (const TCase& c : cases) EXPECT_EQ(TSecretRegistry::Mask(c.Text), c.Shown) << ToUTF8(c.Text);
  const String untouched = u"nothing to hide";
  String buffer;
  EXPECT_EQ(&TSecretRegistry::Mask(untouched, buffer), &untouched);
}

TEST(SecretRegistry, TextsAnExpressionFunctionDerivesFromASecretAreSecrets) {
  TSecretRegistry::Add(u"Kv7pLm2QwX");
  auto member = [](const String& value, const String& name, std::vector<String> params = {}) {
    IDescriptorPtr function;
    EXPECT_TRUE(TryGetTextFunctionMember(TTextDescriptor::Create(value), name, function));
    Supports<IFunctionDescriptor>(function)->SetParameters(params);
    return function->GetValue().AsString();
  };
  EXPECT_EQ(member(u"Kv7pLm2QwX", u"SubString", {u"2", u"6"}), u"v7pLm2");
  EXPECT_EQ(member(u"Kv7pLm2QwX", u"SubString", {u"8", u"3"}), u"QwX");      // under four: not a secret
  EXPECT_EQ(member(u"not-a-secret", u"SubString", {u"1", u"6"}), u"not-a-");  // from no secret
  EXPECT_EQ(TSecretRegistry::Mask(u"v7pLm2 / QwX / not-a-"), u"**** / QwX / not-a-");
  // A part of a derived text derives from the secret too.
  EXPECT_EQ(member(u"v7pLm2", u"SubString", {u"2", u"4"}), u"7pLm");
  EXPECT_TRUE(TSecretRegistry::Knows(u"7PLM"));
}

TEST(SecretRegistry, ARecordOnItsWayToTheLogIsMaskedInACopy) {
  TSecretRegistry::Add(u"Zr8mTq4N");
  const String id = u"{1D2C3B4A-0000-0000-0000-00000000Zr8mTq4N}";  // identifiers stay as they are
  IMessagePtr original = std::make_shared<TKDMessageWrapper<TCoreActionStatusMessage>>(
      TCoreActionStatusMessage(id, 1, u"action.x", id, id, 1, Information, u"login zr8mtq4n refused", false, false));
  IMessagePtr message = original;
  MaskSecretsOf(message);
  ASSERT_NE(message, original);
  const auto& masked = *static_cast<TCoreActionStatusMessage*>(message->MessagePtr());
  EXPECT_EQ(masked.MessageText, u"login **** refused");
  EXPECT_EQ(masked.ActionID, id);
  EXPECT_EQ(static_cast<TCoreActionStatusMessage*>(original->MessagePtr())->MessageText, u"login zr8mtq4n refused");

  IMessagePtr change = std::make_shared<TKDMessageWrapper<TCoreVariableChangeMessage>>(
      TCoreVariableChangeMessage(u"Copy", Variant(String(u"x:Zr8mTq4N")), vtProject, false, String()));
  MaskSecretsOf(change);
  EXPECT_EQ(static_cast<TCoreVariableChangeMessage*>(change->MessagePtr())->Value.AsString(), u"x:****");

  IMessagePtr clean = std::make_shared<TKDMessageWrapper<TCoreActionStatusMessage>>(
      TCoreActionStatusMessage(id, 1, u"action.x", id, id, 1, Information, u"all fine", false, false));
  const IMessage* before = clean.get();
  MaskSecretsOf(clean);
  EXPECT_EQ(clean.get(), before);
}

}  // namespace
}  // namespace taskelo
