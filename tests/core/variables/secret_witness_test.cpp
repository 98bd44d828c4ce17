/*
 * Stores and reads passwords while nested witnesses are installed, checks by the masked text which
 * values each one heard, and then tests the masking alone with overlapping secrets.
 */
#include "core/variables/secret_witness.h"

#include <gtest/gtest.h>

#include "core/variables/variable.h"

namespace taskelo {
namespace {

TEST(SecretWitness, NestedWitnessesHearPasswordReadsAndStoresOnTheirThreadOnly) {
  auto password = std::make_shared<TVariable>();
  password->SetName(u"P");
  password->SetVariableType(btPassword);
  auto text = std::make_shared<TVariable>();
  text->SetName(u"S");
  text->SetVariableType(btString);
  TSecretSet outer, inner;
  {
    TSecretWitness outerWitness([&](const String& s) { outer.Add(s); });
    password->SetAsString(u"stored");
    {
      // Installed after the store, so the inner set can learn "stored" only from the read below.
      TSecretWitness innerWitness([&](const String& s) { inner.Add(s); });
      EXPECT_EQ(password->GetAsVariant().AsString(), u"stored");
      text->SetAsString(u"plain");  // a text variable is no secret
      (void)text->GetAsString();
    }
    password->SetDefaultValue(u"default");
    (void)password->GetAsString();
  }
  password->SetAsString(u"unheard");  // no witness installed any more
  EXPECT_EQ(outer.Mask(u"stored default plain unheard"), u"**** **** plain unheard");
  EXPECT_EQ(inner.Mask(u"stored default plain"), u"**** default plain");
}

TEST(SecretWitness, TheLongestSecretIsMaskedWholeAndEveryOccurrence) {
  TSecretSet secrets;
  secrets.Add(u"ab");
  // "ab" begins "abcd", so masking the shorter one first would leave "****cd" behind.
  secrets.Add(u"abcd");
  // An empty secret must match nowhere.
  secrets.Add(u"");
  EXPECT_EQ(secrets.Mask(u"abcd-ab-abcd"), u"****-****-****");
  EXPECT_EQ(secrets.Mask(u"nothing"), u"nothing");
}

}  // namespace
}  // namespace taskelo
