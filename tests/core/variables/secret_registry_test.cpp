// The process's secrets: what registers a value, how a text is masked, and the records on their
// way to the run log. The registry only grows, so every test uses values of its own.
#include "core/base/secrets/secret_registry.h"

#include <gtest/gtest.h>

#include "core/base/secrets/secret_forms.h"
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

// The forms in which scripts and URLs write a password are masked as the password is: escaped by
// Python's repr (of the text and of its UTF-8 bytes) and ascii(), by JSON, percent-encoded, and
// in the full upper and lower case.
TEST(SecretRegistry, EveryFormTheRunsLanguagesWriteOfASecretIsMasked) {
  for (const char16_t* secret : {u"QQ04\\t04tail", u"DOMAIN\\user", u"Caf\u00E9 9Kq", u"Qu\"o'te7Zx", u"us@r:p/w 9!",
                                 u"Stra\u00DFe7Q", u"\u0130stanbul7", u"\uFB01le\n5Wq"})
    TSecretRegistry::Add(secret);
  // What each writes between its quotes.
  const char16_t* const shown[] = {
      u"QQ04\\\\t04tail",               // repr: the backslash doubled
      u"DOMAIN\\\\user",                // JSON
      u"DOMAIN%5Cuser",                 // percent-encoded
      u"Caf\\xc3\\xa9 9Kq",             // repr of the UTF-8 bytes
      u"Caf\\xe9 9Kq",                  // ascii()
      u"Caf\\u00e9 9Kq",                // json.dumps
      u"Caf%C3%A9%209Kq",               // encodeURIComponent, quote
      u"Caf%C3%A9+9Kq",                 // quote_plus, form encoding
      u"CAF%C3%89%209KQ",               // the upper case, percent-encoded
      u"Qu\"o\\'te7Zx",                 // repr of a text holding both quotes
      u"Qu\\\"o'te7Zx",                 // JSON.stringify
      u"us%40r%3Ap%2Fw%209!",           // encodeURIComponent
      u"us%40r%3Ap/w%209%21",           // quote
      u"us@r:p/w%209!",                 // encodeURI
      u"STRASSE7Q",                     // the full upper case
      u"stra\u00DFe7q",                 // any letter case of the text itself
      u"i\u0307stanbul7",               // the full lower case
      u"FILE\\n5WQ",                    // the upper case, escaped
  };
  for (const char16_t* text : shown)
    EXPECT_EQ(TSecretRegistry::Mask(String(u"<") + text + u">"), u"<****>") << ToUTF8(text);
  // A backslash is an ordinary character: paths and other texts stay.
  EXPECT_EQ(TSecretRegistry::Mask(u"C:\\Temp\\user 9Kq %5C"), u"C:\\Temp\\user 9Kq %5C");
}

// A long secret (a key or a certificate) and its forms: the longest that a text holds is masked
// whole, and a text that follows one only in part keeps its text.
TEST(SecretRegistry, ALongSecretIsMaskedWholeInEachForm) {
  const String key = u"MIIBOgIBAAJBAKj34GkxFhD90vcNLYLInFEX6Ppy1tPf9Cnzj4p4WGeKLs1Pt8Qu\"KUpRKfFLfRYC9AIKjbJTWit";
  const String longer = key + u"+more/8Vq";
  TSecretRegistry::Add(key);
  TSecretRegistry::Add(longer);
  String json;
  for (char16_t c : key) json += c == u'"' ? String(u"\\\"") : String(1, c);
  EXPECT_EQ(TSecretRegistry::Mask(u"[" + key + u"]"), u"[****]");
  EXPECT_EQ(TSecretRegistry::Mask(u"[" + longer + u"]"), u"[****]");
  EXPECT_EQ(TSecretRegistry::Mask(u"[\"" + json + u"\"]"), u"[\"****\"]");
  EXPECT_EQ(TSecretRegistry::Mask(u"[" + key.substr(0, 60) + u"]"), u"[" + key.substr(0, 60) + u"]");
  EXPECT_TRUE(TSecretRegistry::Knows(json));
  EXPECT_FALSE(TSecretRegistry::Knows(key.substr(0, 60)));
}

TEST(SecretRegistry, TheFullCaseMappingChangesLengthWhereUnicodeSaysSo) {
  EXPECT_EQ(FullUpperCase(u"stra\u00DFe \uFB03x \u0149"), u"STRASSE FFIX \u02BCN");
  EXPECT_EQ(FullUpperCase(u"\u00E9t\u00E9 \U0001044F"), u"\u00C9T\u00C9 \U00010427");  // simple where no special case
  EXPECT_EQ(FullLowerCase(u"\u0130I\u00C9"), u"i\u0307i\u00E9");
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
