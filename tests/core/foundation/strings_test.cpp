#include "core/base/strings.h"

#include <gtest/gtest.h>

#include "core/base/exceptions.h"
#include "core/base/format.h"

namespace taskelo {
namespace {

TEST(Strings, Utf8RoundTripKeepsNonBmpText) {
  const String text = u"a\u00e9\u4e2d\U0001F600z";
  EXPECT_EQ(ToUTF8(text), "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z");
  EXPECT_EQ(FromUTF8(ToUTF8(text)), text);
}

// ASCII texts of every length around the converter's pieces, alone and behind text already held.
TEST(Strings, AsciiTextOfAnyLengthAppendsAsItIs) {
  for (std::size_t n : {0u, 1u, 7u, 8u, 127u, 128u, 129u, 300u}) {
    String text;
    std::string expected = "held:";
    for (std::size_t i = 0; i < n; ++i) {
      text += static_cast<char16_t>(u' ' + i % 95);
      expected += static_cast<char>(' ' + i % 95);
    }
    std::string out = "held:";
    AppendUTF8(out, text);
    EXPECT_EQ(out, expected) << n;
    AppendUTF8(out, text + u"\u00e9");
    EXPECT_EQ(out, expected + expected.substr(5) + "\xC3\xA9") << n;
  }
}

TEST(Strings, MalformedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string bytes;
    String expected;
  } cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},               // truncated sequence
      {"\xC0\xAF", u"\uFFFD"},             // overlong slash
      {"\xED\xA0\x80", u"\uFFFD"},         // encoded surrogate standing alone
      {"\xED\xA0\x80\xED\xA0\x80", u"\uFFFD\uFFFD"},  // two high ones
      {"\xED\xB8\x80\xED\xA0\xBD", u"\uFFFD\uFFFD"},  // low before high
      {"\xE4\xB8" "x", u"\uFFFDx"},        // sequence cut by an ASCII byte
  };
  for (const auto& c : cases) EXPECT_EQ(FromUTF8(c.bytes), c.expected) << c.bytes;
  // A pair of encoded surrogates (CESU-8) is the character it encodes.
  EXPECT_EQ(FromUTF8("a\xED\xA0\xBD\xED\xB8\x80" "b"), u"a\U0001F600b");
  // A lone surrogate cannot be written as UTF-8.
  EXPECT_EQ(ToUTF8(String(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Strings, AsciiCaseRuleTouchesOnlyAToZ) {
  EXPECT_EQ(LowerCase(u"IProcess_ÄÖ"), u"iprocess_ÄÖ");
  EXPECT_EQ(UpperCase(u"abc_äö"), u"ABC_äö");
  EXPECT_TRUE(SameText(u"IProcess", u"iPROCESS"));
  EXPECT_FALSE(SameText(u"Ä", u"ä"));
  EXPECT_EQ(TextHash{}(u"KEY"), TextHash{}(u"key"));
}

TEST(Strings, UnicodeCaseRuleKeepsTheLength) {
  EXPECT_EQ(AnsiUpperCase(u"straße äöü ǆ"), u"STRAßE ÄÖÜ Ǆ");
  EXPECT_EQ(AnsiLowerCase(u"ÄÖÜ ΣΑΣ"), u"äöü σασ");
  // Non-BMP letters map within their plane (Deseret).
  EXPECT_EQ(AnsiUpperCase(u"\U00010428"), u"\U00010400");
  const String mixed = u"x\U0001F600ıİ";
  EXPECT_EQ(AnsiUpperCase(mixed).size(), mixed.size());
  EXPECT_EQ(AnsiLowerCase(mixed).size(), mixed.size());
  EXPECT_TRUE(AnsiSameText(u"Ärger", u"äRGER"));
}

// The comparison walks ASCII in place and maps only from the first other character: it must
// order every pair exactly as comparing the two mapped texts does.
TEST(Strings, UnicodeCompareAgreesWithTheMappedTexts) {
  const String texts[] = {u"",      u"a",          u"A",         u"ab",     u"aB_",     u"_",   u"Z",
                          u"Ärger", u"äRGER",      u"ärgerlich", u"abc\u00e9", u"ABC\u00c9", u"abd", u"\U00010428x",
                          u"\U00010400X", u"x\U0001F600", u"X\U0001F600y", u"straße", u"STRASSE"};
  auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
  for (const String& a : texts)
    for (const String& b : texts) {
      const int expected = sign(CompareStr(AnsiUpperCase(a), AnsiUpperCase(b)));
      EXPECT_EQ(sign(AnsiCompareText(a, b)), expected) << ToUTF8(a) << " vs " << ToUTF8(b);
      EXPECT_EQ(AnsiSameText(a, b), expected == 0) << ToUTF8(a) << " vs " << ToUTF8(b);
    }
}

TEST(Strings, RtlBasics) {
  EXPECT_EQ(Trim(u" \t a b \r\n"), u"a b");
  EXPECT_EQ(Pos(u"lo", u"hello"), 4u);
  EXPECT_EQ(Pos(u"", u"hello"), 0u);
  EXPECT_EQ(Pos(u"l", u"hello", 5), 0u);
  EXPECT_EQ(Copy(u"hello", 2, 3), u"ell");
  EXPECT_EQ(Copy(u"hello", 0, 2), u"he");
  EXPECT_EQ(Copy(u"hello", 4, 100), u"lo");
  EXPECT_EQ(Copy(u"hello", 9, 1), u"");
  EXPECT_EQ(QuotedStr(u"it's"), u"'it''s'");
  EXPECT_EQ(ReplaceAll(u"aXbXc", u"X", u"--"), u"a--b--c");
  EXPECT_EQ(IntToHex(255, 4), u"00FF");
}

TEST(Strings, IntegerText) {
  struct Case {
    const char16_t* text;
    bool ok;
    std::int64_t value;
  } cases[] = {
      {u"42", true, 42},          {u"-42", true, -42},        {u"+7", true, 7},
      {u"$FF", true, 255},        {u"0x1f", true, 31},        {u"", false, 0},
      {u" 1", false, 0},          {u"1.5", false, 0},         {u"-", false, 0},
      {u"9223372036854775807", true, INT64_MAX},
      {u"-9223372036854775808", true, INT64_MIN},
      {u"9223372036854775808", false, 0},
  };
  for (const auto& c : cases) {
    std::int64_t v = 0;
    EXPECT_EQ(TryStrToInt64(c.text, v), c.ok) << ToUTF8(c.text);
    if (c.ok) {
      EXPECT_EQ(v, c.value) << ToUTF8(c.text);
    }
  }
  int i = 0;
  EXPECT_FALSE(TryStrToInt(u"4294967296", i));
  EXPECT_EQ(StrToIntDef(u"x", -1), -1);
  try {
    StrToInt(u"abc");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"'abc' is not a valid integer value");
  }
}

}  // namespace
}  // namespace taskelo
