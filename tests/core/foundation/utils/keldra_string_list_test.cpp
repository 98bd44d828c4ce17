/*
 * Checks that a string list turns text into items and back, and that it reads and writes streams
 * and files in the right encoding. Loading looks for a byte order mark, fills the items and
 * records both the encoding and whether a mark was there. A later save that names no encoding
 * writes with what the last load recorded, so the load, set and save calls in the file tests must
 * keep their order.
 */
#include "core/base/text/keldra_string_list.h"

#include <gtest/gtest.h>

#include "core/base/io/streams.h"
#include "temp_dir.h"

namespace taskelo {
namespace {

using utils_test::ReadRaw;
using utils_test::TempDir;
using utils_test::WriteRaw;

TEST(KeldraStringListTest, TextConvertsBothWaysWithoutLoss) {
  TKeldraStringList list;
  list.Add(u"a");
  list.Add(u"");
  // The break goes between items and not after the last, so the final CR LF here stands for the
  // empty second item.
  EXPECT_EQ(list.Text(), u"a\r\n");
  list.SetText(u"a\r\n");
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], u"a");
  EXPECT_EQ(list[1], u"");

  struct Case {
    const char16_t* text;
    std::vector<String> items;
  };
  // A lone CR at the end leaves an empty last item, but a lone LF does not: "a\r" gives two items
  // and "a\n" one. Empty text gives no items rather than one empty item.
  const Case cases[] = {
      {u"", {}},
      {u"a", {u"a"}},
      {u"a\nb", {u"a", u"b"}},
      {u"a\n", {u"a"}},
      {u"a\r", {u"a", u""}},
      {u"a\rb\r\nc", {u"a", u"b", u"c"}},
  };
  for (const auto& c : cases) {
    list.SetText(c.text);
    EXPECT_EQ(list.ToVector(), c.items) << ToUTF8(c.text);
  }
}

TEST(KeldraStringListTest, OtherLineBreakSplitsOnlyThere) {
  TKeldraStringList list;
  list.SetLineBreak(u";");
  // With ";" as the break, LF is ordinary text. The closing ";" adds no empty item, so Text()
  // below comes back without it.
  list.SetText(u"a;b\nc;");
  EXPECT_EQ(list.ToVector(), (std::vector<String>{u"a", u"b\nc"}));
  EXPECT_EQ(list.Text(), u"a;b\nc");
}

TEST(KeldraStringListTest, LoadChoosesEncodingByMarkElseAnsi) {
  struct Case {
    TBytes bytes;
    const TEncoding* given;
    const TEncoding* expected;
    bool hasBOM;
    String first;
  };
  // A null encoding means the mark decides. The bytes C3 A9 are one letter in UTF-8 but two in
  // ANSI, which shows the decoder used. In the last case the mark is stripped although the
  // encoding was given.
  const Case cases[] = {
      {{0xEF, 0xBB, 0xBF, 0xC3, 0xA9}, nullptr, TEncoding::UTF8(), true, u"\u00E9"},
      {{0xFF, 0xFE, 0xE9, 0x00}, nullptr, TEncoding::Unicode(), true, u"\u00E9"},
      {{0xFE, 0xFF, 0x00, 0xE9}, nullptr, TEncoding::BigEndianUnicode(), true, u"\u00E9"},
      {{0xC3, 0xA9}, nullptr, TEncoding::ANSI(), false, u"\u00C3\u00A9"},  // no mark: ANSI
      {{0xC3, 0xA9}, TEncoding::UTF8(), TEncoding::UTF8(), false, u"\u00E9"},
      {{0xEF, 0xBB, 0xBF, 'x'}, TEncoding::UTF8(), TEncoding::UTF8(), true, u"x"},
  };
  for (const auto& c : cases) {
    TBytesStream s(c.bytes);
    TKeldraStringList list;
    list.LoadFromStream(s, c.given);
    EXPECT_EQ(list.Encoding(), c.expected);
    EXPECT_EQ(list.HasBOM(), c.hasBOM);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0], c.first);
  }
}

TEST(KeldraStringListTest, FileRoundTripKeepsEncodingAndMark) {
  TempDir dir;
  const TBytes original{0xFF, 0xFE, 'a', 0, '\r', 0, '\n', 0, 'b', 0};
  WriteRaw(dir.File("l.txt"), original);
  TKeldraStringList list;
  list.LoadFromFile(dir.UFile("l.txt"));
  EXPECT_EQ(list.ToVector(), (std::vector<String>{u"a", u"b"}));
  list.SaveToFile(dir.UFile("copy.txt"));
  EXPECT_EQ(ReadRaw(dir.File("copy.txt")), original);

  const TBytes noMark{'a', 0xC3, 0xA9};
  WriteRaw(dir.File("u.txt"), noMark);
  list.LoadFromFile(dir.UFile("u.txt"), TEncoding::UTF8());
  // This load found no mark, which replaces the one recorded from l.txt, so the copy starts
  // directly with the text.
  list.SaveToFile(dir.UFile("u2.txt"));
  EXPECT_EQ(ReadRaw(dir.File("u2.txt")), noMark);

  // The mark must be asked for here because the last load had none. The encoding passed to
  // SaveToFile then becomes the list's own.
  list.SetWriteBOM(true);
  list.SaveToFile(dir.UFile("be.txt"), TEncoding::BigEndianUnicode());
  EXPECT_EQ(list.Encoding(), TEncoding::BigEndianUnicode());
  EXPECT_EQ(ReadRaw(dir.File("be.txt")), (TBytes{0xFE, 0xFF, 0, 'a', 0, 0xE9}));
}

TEST(KeldraStringListTest, NewListSavesAnsiWithoutMark) {
  TempDir dir;
  TKeldraStringList list;
  list.Add(u"\u20AC");
  list.Add(u"x");
  list.SaveToFile(dir.UFile("n.txt"));
  // The euro sign is the single byte 0x80 in Windows-1252, so this also pins which ANSI code page
  // is used.
  EXPECT_EQ(ReadRaw(dir.File("n.txt")), (TBytes{0x80, '\r', '\n', 'x'}));
}

}  // namespace
}  // namespace taskelo
