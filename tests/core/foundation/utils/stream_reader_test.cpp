/*
 * Checks TStreamReader over in-memory streams and one temporary file: line splitting, decoding
 * across block boundaries, byte-order marks, counted reads, and behaviour after closing. The
 * in-memory tests encode text into a TBytesStream that outlives its reader, then compare what the
 * reader gives back. Text lengths are chosen against the block size so that a character or a line
 * end falls across two blocks.
 */
#include "core/base/io/stream_reader.h"

#include <gtest/gtest.h>

#include "core/base/exceptions.h"
#include "temp_dir.h"

namespace taskelo {
namespace {

TBytes Utf8(const String& s) { return TEncoding::UTF8()->GetBytes(s); }

TEST(StreamReaderTest, LineEndsCrLfAndCrLf) {
  TBytesStream s(Utf8(u"a\rb\r\nc\n"));
  TStreamReader r(&s);
  EXPECT_EQ(r.ReadLine(), u"a");
  EXPECT_EQ(r.ReadLine(), u"b");
  EXPECT_FALSE(r.EndOfStream());
  EXPECT_EQ(r.ReadLine(), u"c");
  EXPECT_TRUE(r.EndOfStream());
  // Past the end ReadLine gives an empty string, just as it does for a blank line, so EndOfStream
  // is what tells the two apart.
  EXPECT_EQ(r.ReadLine(), u"");
  EXPECT_EQ(r.Read(), -1);
  EXPECT_EQ(r.Peek(), -1);
}

TEST(StreamReaderTest, LastLineWithoutEndAndEmptyLines) {
  TBytesStream s(Utf8(u"x\n\nlast"));
  TStreamReader r(&s);
  EXPECT_EQ(r.ReadLine(), u"x");
  EXPECT_EQ(r.ReadLine(), u"");
  EXPECT_EQ(r.ReadLine(), u"last");
  EXPECT_TRUE(r.EndOfStream());
}

TEST(StreamReaderTest, CharacterStraddlingTheBlockBoundaryReadsIntact) {
  // 4095 ASCII bytes, then a three-byte character across the 4096-byte block end.
  String text(4095, u'a');
  text += u"\u20AC\U0001F600z";
  TBytesStream s(Utf8(text));
  TStreamReader r(&s);
  EXPECT_EQ(r.ReadToEnd(), text);
}

TEST(StreamReaderTest, CrLfSplitByTheBlockBoundaryIsOneLineEnd) {
  // 127 letters and the CR fill the first 128-byte block, leaving the LF to open the second. A
  // reader that forgot the CR would return an empty line before "b".
  String text(127, u'a');
  text += u"\r\nb";
  TBytesStream s(Utf8(text));
  TStreamReader r(&s, TEncoding::UTF8(), false, 1);  // blocks of 128 bytes
  EXPECT_EQ(r.ReadLine(), String(127, u'a'));
  EXPECT_EQ(r.ReadLine(), u"b");
  EXPECT_TRUE(r.EndOfStream());
}

TEST(StreamReaderTest, SurrogatePairAcrossUtf16Blocks) {
  // 63 letters take 126 bytes in UTF-16, so the high surrogate fills bytes 126 and 127 and the low
  // one starts the next block.
  String text(63, u'q');
  text += u"\U0001F600!";  // the pair's halves land in two 128-byte blocks
  TBytes bytes = TEncoding::Unicode()->GetBytes(text);
  TBytesStream s(bytes);
  TStreamReader r(&s, TEncoding::Unicode(), false, 128);
  EXPECT_EQ(r.ReadToEnd(), text);
}

TEST(StreamReaderTest, MarksSkippedOrDetected) {
  {
    TBytes b{0xEF, 0xBB, 0xBF, 'h', 'i'};
    TBytesStream s(b);
    TStreamReader r(&s, TEncoding::UTF8(), false);
    EXPECT_EQ(r.ReadToEnd(), u"hi");
  }
  {
    TBytes b{0xFF, 0xFE, 'h', 0, 'i', 0};
    TBytesStream s(b);
    TStreamReader r(&s, true);
    EXPECT_EQ(r.ReadLine(), u"hi");
    EXPECT_EQ(r.CurrentEncoding(), TEncoding::Unicode());
    // Rewinding meets the mark again, and it must stay out of the text this second time too.
    r.Rewind();
    EXPECT_EQ(r.ReadToEnd(), u"hi");
  }
  {
    TBytes b{0xFE, 0xFF, 0, 'h'};
    TBytesStream s(b);
    TStreamReader r(&s);
    EXPECT_EQ(r.ReadToEnd(), u"h");
  }
}

TEST(StreamReaderTest, CharacterAndBlockReads) {
  TBytesStream s(Utf8(u"abcdef"));
  TStreamReader r(&s);
  EXPECT_EQ(r.Peek(), 'a');
  EXPECT_EQ(r.Read(), 'a');
  char16_t buf[10] = {};
  EXPECT_EQ(r.Read(buf, 1, 3), 3);
  EXPECT_EQ(String(buf + 1, 3), u"bcd");
  EXPECT_EQ(r.ReadBlock(buf, 0, 10), 2);
  EXPECT_EQ(String(buf, 2), u"ef");
  EXPECT_EQ(r.ReadBlock(buf, 0, 10), -1);
  // The reader holds bytes it took ahead of the caller, so its buffer is dropped before the stream
  // is moved underneath it.
  r.DiscardBufferedData();
  s.SetPosition(0);
  EXPECT_EQ(r.ReadLine(), u"abcdef");
}

TEST(StreamReaderTest, CloseEndsReadingAndNullsRaise) {
  TBytesStream s(Utf8(u"abc"));
  TStreamReader r(&s);
  r.Close();
  EXPECT_EQ(r.ReadLine(), u"");
  EXPECT_EQ(r.ReadToEnd(), u"");
  EXPECT_EQ(r.Read(), -1);
  EXPECT_TRUE(r.EndOfStream());
  try {
    TStreamReader bad(static_cast<TStream*>(nullptr));
    FAIL() << "no exception";
  } catch (const EArgumentException& e) {
    EXPECT_EQ(e.Message(), u"Parameter Stream cannot be nil");
  }
  try {
    TStreamReader bad(&s, static_cast<const TEncoding*>(nullptr));
    FAIL() << "no exception";
  } catch (const EArgumentException& e) {
    EXPECT_EQ(e.Message(), u"Parameter Encoding cannot be nil");
  }
}

TEST(StreamReaderTest, FileFormOwnsItsStream) {
  utils_test::TempDir dir;
  utils_test::WriteRaw(dir.File("r.txt"), {0xEF, 0xBB, 0xBF, 'o', 'n', 'e', '\n', 't', 'w', 'o'});
  TStreamReader r(dir.UFile("r.txt"));
  EXPECT_EQ(r.ReadLine(), u"one");
  EXPECT_EQ(r.ReadLine(), u"two");
  EXPECT_THROW(TStreamReader(dir.UFile("missing.txt")), EFOpenError);
}

}  // namespace
}  // namespace taskelo
