/*
 * Fixes how text becomes bytes and back for the Unicode encodings, ASCII, the ANSI code page and
 * pages handled by iconv. Encodings are compared by pointer, so a lookup by number or by mark must
 * return the same object as the named accessor. The ANSI page is a setting of the whole process,
 * and a test that changes it has to put it back. IncompleteTailLength tells how many bytes at the
 * end of a block belong to a character that is not yet complete.
 */
#include "core/base/io/encoding.h"

#include <gtest/gtest.h>

#include "core/base/exceptions.h"

namespace taskelo {
namespace {

TEST(EncodingTest, RoundTripsEveryBuiltInUnicodeEncoding) {
  // The text holds characters of one, two, three and four UTF-8 bytes; U+1F600 is also a surrogate
  // pair in UTF-16.
  const String text = u"Gr\u00FC\u00DFe \u20AC \U0001F600 end";
  for (const TEncoding* e : {TEncoding::UTF8(), TEncoding::Unicode(), TEncoding::BigEndianUnicode()}) {
    // Names the encoding in a failure message, as the three passes share one check.
    SCOPED_TRACE(ToUTF8(e->EncodingName()));
    EXPECT_EQ(e->GetString(e->GetBytes(text)), text);
  }
}

TEST(EncodingTest, PreamblesAndCodePages) {
  EXPECT_EQ(TEncoding::UTF8()->GetPreamble(), (TBytes{0xEF, 0xBB, 0xBF}));
  EXPECT_EQ(TEncoding::Unicode()->GetPreamble(), (TBytes{0xFF, 0xFE}));
  EXPECT_EQ(TEncoding::BigEndianUnicode()->GetPreamble(), (TBytes{0xFE, 0xFF}));
  EXPECT_TRUE(TEncoding::ASCII()->GetPreamble().empty());
  EXPECT_EQ(TEncoding::Unicode()->GetBytes(u"ab"), (TBytes{0x61, 0x00, 0x62, 0x00}));
  EXPECT_EQ(TEncoding::BigEndianUnicode()->GetBytes(u"ab"), (TBytes{0x00, 0x61, 0x00, 0x62}));
  EXPECT_EQ(TEncoding::GetEncoding(65001), TEncoding::UTF8());
  EXPECT_EQ(TEncoding::GetEncoding(1200), TEncoding::Unicode());
  EXPECT_EQ(TEncoding::AnsiCodePage(), 1252);
}

TEST(EncodingTest, AnsiIsWindows1252) {
  const TEncoding* ansi = TEncoding::ANSI();
  // Windows-1252 departs from Latin-1 between 0x80 and 0x9F: 0x80 is the euro sign and 0x9F is
  // U+0178, while 0xE9 equals its code point.
  EXPECT_EQ(ansi->GetString(TBytes{0x80, 0xE9, 0x9F, 0x41}), u"\u20AC\u00E9\u0178A");
  EXPECT_EQ(ansi->GetBytes(u"\u20AC\u00E9A"), (TBytes{0x80, 0xE9, 0x41}));
  // Unmappable characters become one '?' each, a surrogate pair included.
  EXPECT_EQ(ansi->GetBytes(u"\u4E00\U0001F600"), (TBytes{'?', '?'}));
}

TEST(EncodingTest, AsciiReplacesHighBytesAndCharacters) {
  EXPECT_EQ(TEncoding::ASCII()->GetString(TBytes{0x41, 0xC3}), u"A?");
  EXPECT_EQ(TEncoding::ASCII()->GetBytes(u"A\u00E9"), (TBytes{0x41, '?'}));
}

TEST(EncodingTest, OtherCodePagesGoThroughIconv) {
  const TEncoding* latin2 = TEncoding::GetEncoding(28592);
  EXPECT_EQ(latin2->GetString(TBytes{0xA3}), u"\u0141");  // Ł
  // U+4E00 does not exist in this page and becomes one question mark, just as with ANSI.
  EXPECT_EQ(latin2->GetBytes(u"\u0141x\u4E00"), (TBytes{0xA3, 'x', '?'}));
  const TEncoding* sjis = TEncoding::GetEncoding(932);
  TBytes bytes = sjis->GetBytes(u"\u65E5\u672C");
  EXPECT_EQ(bytes.size(), 4u);
  EXPECT_EQ(sjis->GetString(bytes), u"\u65E5\u672C");
  // Each of the two characters takes two bytes, so the third byte is a lead byte still waiting for
  // its partner.
  EXPECT_EQ(sjis->IncompleteTailLength(bytes.data(), 3), 1u);
  EXPECT_THROW(TEncoding::GetEncoding(999999), ENotSupportedException);
}

TEST(EncodingTest, AnsiCodePageCanBeSwitched) {
  // Byte 0xA3 tells the pages apart: a Polish letter in 28592, the pound sign in 1252. Without the
  // switch back, later tests in the same process that expect 1252 would fail.
  TEncoding::SetAnsiCodePage(28592);
  EXPECT_EQ(TEncoding::ANSI()->GetString(TBytes{0xA3}), u"\u0141");
  TEncoding::SetAnsiCodePage(1252);
  EXPECT_EQ(TEncoding::ANSI()->GetString(TBytes{0xA3}), u"\u00A3");
}

TEST(EncodingTest, IncompleteTails) {
  const TBytes euro = TEncoding::UTF8()->GetBytes(u"a\u20AC");  // 61 E2 82 AC
  EXPECT_EQ(TEncoding::UTF8()->IncompleteTailLength(euro.data(), 4), 0u);
  // E2 announces three bytes. After E2 82 two bytes are waiting, after E2 alone just one.
  EXPECT_EQ(TEncoding::UTF8()->IncompleteTailLength(euro.data(), 3), 2u);
  EXPECT_EQ(TEncoding::UTF8()->IncompleteTailLength(euro.data(), 2), 1u);
  const TBytes pair = TEncoding::Unicode()->GetBytes(u"\U0001F600");
  EXPECT_EQ(TEncoding::Unicode()->IncompleteTailLength(pair.data(), 2), 2u);
  // The pair is D83D DE00. Three bytes hold the high surrogate and half of the low one, and as
  // neither can be decoded yet, all three are waiting.
  EXPECT_EQ(TEncoding::Unicode()->IncompleteTailLength(pair.data(), 3), 3u);
  EXPECT_EQ(TEncoding::Unicode()->IncompleteTailLength(pair.data(), 4), 0u);
}

TEST(EncodingTest, DetectBOMPrefersUtf8ThenLittleThenBigEndian) {
  std::size_t len = 0;
  const TBytes u8{0xEF, 0xBB, 0xBF, 0x41};
  EXPECT_EQ(TEncoding::DetectBOM(u8.data(), u8.size(), len), TEncoding::UTF8());
  EXPECT_EQ(len, 3u);
  const TBytes le{0xFF, 0xFE};
  EXPECT_EQ(TEncoding::DetectBOM(le.data(), le.size(), len), TEncoding::Unicode());
  const TBytes be{0xFE, 0xFF, 0x00};
  EXPECT_EQ(TEncoding::DetectBOM(be.data(), be.size(), len), TEncoding::BigEndianUnicode());
  // Two of the three bytes of the UTF-8 mark are no mark. The length must be set to 0 here and not
  // keep the value from the call before.
  const TBytes none{0xEF, 0xBB};
  EXPECT_EQ(TEncoding::DetectBOM(none.data(), none.size(), len), nullptr);
  EXPECT_EQ(len, 0u);
}

}  // namespace
}  // namespace taskelo
