/*
 * Checks a reader that moves a cursor over a string, forwards and backwards, counts lines, keeps a
 * stack of saved cursors and can load its text from a stream. In non-empty text the offset runs
 * from 1 to one past the length; in empty text it is -1. Reads move offset and line, peeks leave
 * both as they were, and a null character means there was nothing to read. Two small test streams
 * misstate their size to show what loading relies on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/foundation/dsl/lexing_text_reader.h"
#include "core/base/exceptions.h"
#include "core/base/io/streams.h"

namespace taskelo {
namespace {

TEST(TextReaderTest, EmptyContent) {
  TTextReader r(u"");
  EXPECT_EQ(r.GetOffset(), -1);
  EXPECT_EQ(r.GetLine(), 1);
  EXPECT_TRUE(r.GetIsAtStart());
  // Empty text is at its start but not at its end, so a loop over the text has to stop at the null
  // character and not wait for GetIsAtEnd.
  EXPECT_FALSE(r.GetIsAtEnd());
  EXPECT_EQ(r.Read(), u'\0');
  EXPECT_EQ(r.Current(), u'\0');
  EXPECT_EQ(r.ReadReverse(), u'\0');
  EXPECT_EQ(r.PeekReverse(), u'\0');
  EXPECT_EQ(r.GetOffset(), -1);
}

TEST(TextReaderTest, LinesFollowCarriageReturnsBothWays) {
  TTextReader r(u"a\r\nb");
  EXPECT_EQ(r.Read(), u'a');
  EXPECT_EQ(r.Read(), u'\r');
  EXPECT_EQ(r.GetLine(), 2);
  EXPECT_EQ(r.Read(), u'\n');
  EXPECT_EQ(r.GetLine(), 2);
  EXPECT_EQ(r.GetOffset(), 4);
  // ReadReverse returns the character under the cursor and then steps back: "b" at offset 4, the
  // line feed at 3. That leaves the cursor on the carriage return at 2, with the line lowered
  // again.
  EXPECT_EQ(r.ReadReverse(), u'b');
  EXPECT_EQ(r.ReadReverse(), u'\n');
  EXPECT_EQ(r.GetLine(), 1);
  EXPECT_EQ(r.GetOffset(), 2);

  TTextReader lf(u"a\nb");
  while (lf.Read() != u'\0') {}
  EXPECT_EQ(lf.GetLine(), 1);  // LF-only line ends are not counted forward
  EXPECT_TRUE(lf.GetIsAtEnd());
  EXPECT_EQ(lf.GetOffset(), 4);
  EXPECT_EQ(lf.ReadReverse(), u'\0');  // at the end the cursor is on the terminating #0
  EXPECT_EQ(lf.GetOffset(), 3);
}

TEST(TextReaderTest, PeeksLeaveTheCursor) {
  TTextReader r(u"x\ryz");
  r.Read();
  EXPECT_EQ(r.Peek(), u'\r');
  // Counts start at 1 for the next character, so 2 looks past the carriage return, and the line
  // must still be 1 afterwards. A count of zero, below zero or beyond the text gives the null
  // character.
  EXPECT_EQ(r.Peek(2), u'y');
  EXPECT_EQ(r.Peek(0), u'\0');
  EXPECT_EQ(r.Peek(-3), u'\0');
  EXPECT_EQ(r.Peek(99), u'\0');
  EXPECT_EQ(r.GetOffset(), 2);
  EXPECT_EQ(r.GetLine(), 1);
  EXPECT_FALSE(r.GetHasStackEntries());
  r.Read();
  r.Read();
  EXPECT_EQ(r.PeekReverse(), u'\r');  // the character before the one most recently read
  EXPECT_EQ(r.PeekReverse(2), u'x');
  // Three characters have been read and the latest is skipped, which leaves two to look back at.
  EXPECT_EQ(r.PeekReverse(3), u'\0');
  EXPECT_EQ(r.Current(), u'z');
}

TEST(TextReaderTest, ReadTo) {
  TTextReader r(u"abc");
  // A character that is not found takes the cursor to the end, so the offset has to be set back
  // before the next search.
  EXPECT_FALSE(r.ReadTo(u'x'));
  EXPECT_TRUE(r.GetIsAtEnd());
  r.SetOffset(1);
  EXPECT_TRUE(r.ReadTo(u'b'));
  // The character found is consumed too: "b" is at offset 2 and the cursor ends up at 3.
  EXPECT_EQ(r.GetOffset(), 3);
  // Looking for the null character succeeds at the end of the text, where a search for another
  // character fails.
  EXPECT_TRUE(r.ReadTo(u'\0'));
  EXPECT_TRUE(r.GetIsAtEnd());
}

TEST(TextReaderTest, SubStringClipsAndRefusesOutside) {
  TTextReader r(u"hello");
  struct Case {
    int index, count;
    const char16_t* expected;
  };
  // The index counts from 1. A count that is too long is clipped, so 4 and 10 give "lo"; an index
  // outside 1 to 5 or a count below 1 gives an empty string without raising.
  for (const Case& c : {Case{1, 2, u"he"}, Case{4, 10, u"lo"}, Case{5, 1, u"o"}, Case{0, 3, u""}, Case{6, 1, u""},
                        Case{-4, 2, u""}, Case{2, 0, u""}, Case{2, -1, u""}})
    EXPECT_EQ(r.SubString(c.index, c.count), String(c.expected)) << c.index << "," << c.count;
}

TEST(TextReaderTest, CursorStack) {
  TTextReader r(u"ab\rcd");
  EXPECT_FALSE(r.Pop());
  EXPECT_FALSE(r.PopAll());
  r.Drop();  // nothing to drop
  r.Push();
  r.Read();
  r.Push();
  r.Read();
  r.Read();
  EXPECT_EQ(r.GetLine(), 2);
  EXPECT_TRUE(r.Pop());
  EXPECT_EQ(r.GetOffset(), 2);
  EXPECT_EQ(r.GetLine(), 1);
  r.Push();
  r.Read();
  // Drop removes the newest entry without moving the cursor, which stays at 3.
  r.Drop();
  EXPECT_EQ(r.GetOffset(), 3);
  r.Push();
  // The entries are for offsets 1 and 3 by now. PopAll returns to the oldest and empties the
  // stack.
  EXPECT_TRUE(r.PopAll());
  EXPECT_EQ(r.GetOffset(), 1);
  EXPECT_FALSE(r.GetHasStackEntries());
}

TEST(TextReaderTest, ConstructorsAndContent) {
  // The numbers are the starting line and offset, so the first read gives the third character.
  // SetContent puts both back to 1.
  TTextReader r(u"abc", 7, 3);
  EXPECT_EQ(r.GetLine(), 7);
  EXPECT_EQ(r.Read(), u'c');
  r.Push();
  r.SetContent(u"xy");
  EXPECT_EQ(r.GetOffset(), 1);
  EXPECT_EQ(r.GetLine(), 1);
  EXPECT_EQ(r.GetLength(), 2);
  EXPECT_TRUE(r.GetHasStackEntries());  // SetContent keeps the stack
  EXPECT_EQ(r.GetContent(), u"xy");
}

TEST(TextReaderTest, OriginOutlivesNewContent) {
  TTextReader r(u"first");
  // The origin shares ownership of the text. New content must therefore go into a new string, or
  // text already handed out would change under its holder.
  const TTextOrigin origin = r.GetOrigin();
  r.SetContent(u"second");
  EXPECT_EQ(*origin, u"first");
  EXPECT_EQ(*r.GetOrigin(), u"second");
}

TEST(TextReaderTest, UnsupportedOperationsRaise) {
  TTextReader r(u"abc");
  String data;
  for (auto op : std::vector<std::function<void()>>{[&] { r.ReadReverseTo(u'a'); },
                                                     [&] { r.ReadReverseTo(u'a', data); },
                                                     [&] { r.ReadTo(u'a', data); }}) {
    try {
      op();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"Not Implemented!");
      // The handler would also catch a derived exception, so the class name pins down the exact
      // type.
      EXPECT_EQ(String(e.ClassName()), u"Exception");
    }
  }
  // The refused calls must leave the cursor where it was.
  EXPECT_EQ(r.GetOffset(), 1);
}

TBytes Bytes(std::initializer_list<int> values) {
  TBytes b;
  for (int v : values) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

TEST(TextReaderTest, StreamEncodingFromByteOrderMark) {
  struct Case {
    TBytes bytes;
    String expected;
  };
  // The first three cases spell the same two characters in UTF-8, little-endian UTF-16 and
  // big-endian UTF-16. The mark selects the decoding and does not become part of the text.
  const Case cases[] = {
      {Bytes({0xEF, 0xBB, 0xBF, 'h', 0xC3, 0xA9}), u"h\u00E9"},
      {Bytes({0xFF, 0xFE, 'h', 0, 0xE9, 0}), u"h\u00E9"},
      {Bytes({0xFE, 0xFF, 0, 'h', 0, 0xE9}), u"h\u00E9"},
      {Bytes({'h', 0xE9}), u"h\u00E9"},  // no mark: the ANSI code page (Windows-1252)
      {Bytes({}), u""},
  };
  for (const Case& c : cases) {
    TMemoryStream stream;
    stream.WriteBytes(c.bytes);
    // Writing leaves the stream at its end, and the reader loads from the current position, so
    // without this it would find nothing.
    stream.SetPosition(0);
    TTextReader r(stream);
    EXPECT_EQ(r.GetContent(), c.expected);
    EXPECT_EQ(r.GetOffset(), c.expected.empty() ? -1 : 1);
  }
}

TEST(TextReaderTest, StreamReadFromItsPosition) {
  TMemoryStream stream;
  stream.WriteBytes(Bytes({'x', 'y', 0xEF, 0xBB, 0xBF, 'z'}));
  // The mark is looked for at the stream's position, not at byte 0, and "xy" before it is left
  // out.
  stream.SetPosition(2);
  EXPECT_EQ(TTextReader(stream).GetContent(), u"z");
}

// Hands out its bytes a few at a time and claims a size of its own choosing, as a pipe or a
// file that grows while it is read may.
class TTrickleStream : public TStream {
 public:
  TTrickleStream(TBytes bytes, std::int64_t claimedSize, std::int64_t piece)
      : FBytes(std::move(bytes)), FClaimed(claimedSize), FPiece(piece) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    // Gives the least of what was asked for, one piece and what remains. At the end that is 0,
    // which tells the caller to stop.
    const std::int64_t n = std::min({count, FPiece, static_cast<std::int64_t>(FBytes.size()) - FPos});
    std::memcpy(buffer, FBytes.data() + FPos, static_cast<std::size_t>(n));
    FPos += n;
    return n;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  // Does not move anything: the end is reported as the claimed size, and other origins as the
  // current position. Code that finds the size by seeking to the end is given the claim.
  std::int64_t Seek(std::int64_t, TSeekOrigin origin) override { return origin == soEnd ? FClaimed : FPos; }

 private:
  TBytes FBytes;
  std::int64_t FClaimed, FPiece, FPos = 0;
};

TEST(TextReaderTest, StreamReadToItsEndWhateverSizeItClaims) {
  TBytes ascii(70000, 'a');
  // The different last byte makes a lost or cut tail show up in the comparison.
  ascii.back() = 'z';
  TBytes utf8 = ascii;
  // These two bytes are one character in UTF-8. No mark stands before them, and the text is still
  // expected to end in that single character.
  utf8.insert(utf8.end(), {0xC3, 0xA9});
  const String asciiText = String(69999, u'a') + u"z";
  struct Case {
    const TBytes* bytes;
    std::int64_t claimed, piece;
    String expected;
  };
  const Case cases[] = {
      {&ascii, 3, 70000, asciiText},                // more than it claimed
      {&ascii, 70000, 7, asciiText},                 // what it claimed, a few bytes per read
      {&utf8, 0, 4096, asciiText + u"\u00E9"},      // nothing claimed, not ASCII
      {&utf8, 70002, 70002, asciiText + u"\u00E9"}, // exactly what it claimed
  };
  for (const Case& c : cases) {
    TTrickleStream stream(*c.bytes, c.claimed, c.piece);
    EXPECT_EQ(TTextReader(stream).GetContent(), c.expected) << c.claimed << " " << c.piece;
  }
}

// Claims a size no text reader can hold, without having the bytes.
class THugeStream : public TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override {
    ++reads;
    return 0;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
  // The operand is 64 bits wide before the shift, because 5 times 2 to the 30th is 5368709120,
  // more than a 32-bit int can hold.
  std::int64_t GetSize() override { return std::int64_t{5} << 30; }
  int reads = 0;
};

TEST(TextReaderTest, OversizedStreamIsRefusedBeforeReading) {
  THugeStream stream;
  try {
    TTextReader r(stream);
    ADD_FAILURE() << "no exception";
  } catch (const EReadError& e) {
    EXPECT_NE(e.Message().find(u"too large"), String::npos);
  }
  // The size has to be checked before the first read, so that a refused stream is left unread.
  EXPECT_EQ(stream.reads, 0);
}

}  // namespace
}  // namespace taskelo
