/*
 * Checks the text layer under the YAML classes: character classes, JSON escaping, ISO 8601 dates,
 * writers and input readers. Tests that compare converted dates first pin the zone with a
 * TZoneScope, since the conversions depend on the local offset. Stream writers live in inner
 * blocks, because their last bytes arrive when the destructor runs. The reader tests run
 * string-backed and stream-backed readers side by side where the two count lines or save positions
 * differently.
 */
#include "core/base/io/encoding.h"
#include "core/base/io/streams.h"
#include "yaml/yaml_io.h"
#include "yaml/yaml_stream_writer.h"
#include "yaml/yaml_utils.h"
#include "yaml_test_util.h"

#include <filesystem>

namespace taskelo {
namespace {

TEST(YAMLUtils, CharacterClasses) {
  EXPECT_FALSE(TCharClassHelper::IsAlpha(u'\u00E9'));
  EXPECT_TRUE(TYAMLCharUtils::IsAlpha(u'\u00E9'));
  EXPECT_TRUE(TCharClassHelper::IsIdentifierChar(u'-'));
  EXPECT_TRUE(TCharClassHelper::IsIdentifierChar(u'_'));
  // A line feed is not whitespace here and a form feed is not a line break, so code that skips
  // blanks must test for line ends on its own.
  EXPECT_FALSE(TCharClassHelper::IsWhitespace(u'\n'));
  EXPECT_FALSE(TCharClassHelper::IsLineBreak(u'\f'));
  EXPECT_TRUE(TCharClassHelper::IsOctalDigit(u'7'));
  EXPECT_FALSE(TCharClassHelper::IsOctalDigit(u'8'));
  EXPECT_TRUE(TCharClassHelper::IsHexDigit(u'f'));
  EXPECT_TRUE(TCharClassHelper::IsDigitOrUnderscore(u'_'));
  EXPECT_TRUE(TYAMLCharUtils::IsAlphaNumeric(u'_'));
}

TEST(YAMLUtils, JSONEscaping) {
  EXPECT_EQ(TYAMLCharUtils::EscapeStringForJSON(u"a\"b\\c/"), u"a\\\"b\\\\c/");
  // A control character without a short form gets the u escape with four upper-case hex digits;
  // 127 lies above the range JSON requires to be escaped and passes as it is.
  EXPECT_EQ(TYAMLCharUtils::EscapeStringForJSON(String(1, char16_t(31))), u"\\u001F");
  EXPECT_EQ(TYAMLCharUtils::EscapeStringForJSON(String(1, char16_t(127))), String(1, char16_t(127)));
  EXPECT_EQ(TYAMLCharUtils::EscapeStringForJSON(u"\b\t\n\f\r"), u"\\b\\t\\n\\f\\r");
  // Each UTF-16 unit is escaped by itself, so U+1F600 comes out as its two surrogates. A surrogate
  // without its partner is escaped the same way instead of raising.
  EXPECT_EQ(TYAMLCharUtils::EscapeStringForJSON(u"\U0001F600"), u"\\uD83D\\uDE00");
  EXPECT_EQ(TYAMLCharUtils::EscapeStringForJSON(String(1, char16_t(0xDC00))), u"\\uDC00");
  EXPECT_EQ(TYAMLCharUtils::EscapeStringForJSON(String(1, char16_t(0xD800)) + u"x"), u"\\uD800x");
  String b = u"[";
  TYAMLCharUtils::EscapeStringForJSON(u"\"", b);
  EXPECT_EQ(b, u"[\\\"");
}

TEST(YAMLUtils, SpaceStr) {
  EXPECT_EQ(TYAMLCharUtils::SpaceStr(0), u"");
  EXPECT_EQ(TYAMLCharUtils::SpaceStr(-3), u"");
  EXPECT_EQ(TYAMLCharUtils::SpaceStr(40), String(40, u' '));
  EXPECT_EQ(TYAMLCharUtils::SpaceStr(3), u"   ");
}

TEST(YAMLDates, Formatting) {
  TZoneScope zone(0);
  const TDateTime d = EncodeDateTime(2024, 3, 5, 7, 8, 9, 0);
  EXPECT_EQ(TYAMLDateUtils::UTCDateToISO8601Str(d), u"2024-03-05T07:08:09Z");
  // Milliseconds show only when they are not zero, and are padded to three digits: 45 gives .045,
  // not .45.
  EXPECT_EQ(TYAMLDateUtils::UTCDateToISO8601Str(EncodeDateTime(2024, 3, 5, 7, 8, 9, 45)), u"2024-03-05T07:08:09.045Z");
  EXPECT_EQ(TYAMLDateUtils::UTCDateToISO8601Str(0), u"");
  EXPECT_EQ(TYAMLDateUtils::LocalDateToISO8601Str(d), u"2024-03-05T07:08:09");
}

TEST(YAMLDates, LocalOffsetSuffix) {
  TZoneScope zone(-90);
  EXPECT_EQ(TYAMLDateUtils::LocalDateToISO8601Str(EncodeDateTime(2024, 3, 5, 7, 8, 9, 0)), u"2024-03-05T07:08:09-01:30");
}

TEST(YAMLDates, Parsing) {
  TZoneScope zone(60);
  const TDateTime base = EncodeDateTime(2024, 3, 5, 7, 8, 9, 0);
  EXPECT_NEAR(TYAMLDateUtils::ISO8601StrToUTCDateTime(u"2024-03-05T07:08:09Z"), base, 1e-9);
  // The offset in the text is taken off to reach UTC: 07:08 at +02:00 is 05:08, and at -01:30 it
  // is 08:38. The colon in the offset may be left out.
  EXPECT_NEAR(TYAMLDateUtils::ISO8601StrToUTCDateTime(u"2024-03-05T07:08:09+02:00"), EncodeDateTime(2024, 3, 5, 5, 8, 9, 0), 1e-9);
  EXPECT_NEAR(TYAMLDateUtils::ISO8601StrToUTCDateTime(u"2024-03-05T07:08:09-0130"), EncodeDateTime(2024, 3, 5, 8, 38, 9, 0), 1e-9);
  EXPECT_NEAR(TYAMLDateUtils::ISO8601StrToUTCDateTime(u"2024-03-05T07:08:09-01:30"), EncodeDateTime(2024, 3, 5, 8, 38, 9, 0), 1e-9);
  // Local asked: the zone's offset is added back.
  EXPECT_NEAR(TYAMLDateUtils::ISO8601StrToLocalDateTime(u"2024-03-05T07:08:09Z"), EncodeDateTime(2024, 3, 5, 8, 8, 9, 0), 1e-9);
  // No zone: local text.
  EXPECT_NEAR(TYAMLDateUtils::ISO8601StrToUTCDateTime(u"2024-03-05T07:08:09"), EncodeDateTime(2024, 3, 5, 6, 8, 9, 0), 1e-9);
  EXPECT_NEAR(TYAMLDateUtils::ISO8601StrToLocalDateTime(u"20240305"), EncodeDate(2024, 3, 5), 1e-9);
  // A space may stand for the T and a comma for the decimal point. The fraction goes by place
  // value: 5 is 500 ms, 05 is 50 ms.
  EXPECT_NEAR(TYAMLDateUtils::ISO8601StrToLocalDateTime(u"2024-03-05 10:20:30,5"), EncodeDateTime(2024, 3, 5, 10, 20, 30, 500), 1e-9);
  EXPECT_NEAR(TYAMLDateUtils::ISO8601StrToLocalDateTime(u"2024-03-05T10:20:30.05"), EncodeDateTime(2024, 3, 5, 10, 20, 30, 50), 1e-9);
  // A lower-case z does not mark UTC: the hour stays 10, while an upper-case Z in this zone of +60
  // minutes would make it 11.
  EXPECT_NEAR(TYAMLDateUtils::ISO8601StrToLocalDateTime(u"2024-03-05T10:00:00z"), EncodeDateTime(2024, 3, 5, 10, 0, 0, 0), 1e-9);
  EXPECT_EQ(TYAMLDateUtils::ISO8601StrToLocalDateTime(u""), 0);
}

TEST(YAMLDates, Errors) {
  EXPECT_EQ(MessageOf<Exception>([] { TYAMLDateUtils::ISO8601StrToLocalDateTime(u"2024035"); }),
            u"Invalid ISO 8601 date format: 2024035");
  EXPECT_EQ(MessageOf<Exception>([] { TYAMLDateUtils::ISO8601StrToLocalDateTime(u"   "); }),
            u"Invalid ISO 8601 date format:    ");
  EXPECT_EQ(MessageOf<Exception>([] { TYAMLDateUtils::ISO8601StrToLocalDateTime(u"2024-13-01"); }),
            u"Invalid date/time values in ISO 8601 string: 2024-13-01");
  // Month 2 and day 30 are each in range, so this fails under a different message than month 13
  // does; only the fixed start of it is compared.
  const String msg = MessageOf<Exception>([] { TYAMLDateUtils::ISO8601StrToLocalDateTime(u"2024-02-30"); });
  EXPECT_TRUE(msg.starts_with(u"Error creating datetime from ISO 8601 string \"2024-02-30\": ")) << ToUTF8(msg);
}

// ---- sinks ----

TEST(YAMLSinks, StreamWriterBuffersAndFlushes) {
  TMemoryStream stream;
  {
    TYAMLStreamWriter w(stream, 10, TEncoding::UTF8(), true);  // raised to 128, no BOM at position 0? yes: BOM
    w.Write(String(300, u'x'));
    EXPECT_EQ(stream.Size(), 256);  // two full buffers (3 BOM bytes + 253, then 128 - ... ) written
    w.WriteLine(u"y");
  }
  // The destructor flushes: of the 303 bytes written first, 47 still waited, and y with CR LF adds
  // 3, so 256 + 50 = 306.
  EXPECT_EQ(stream.Size(), 3 + 300 + 3);
  EXPECT_EQ(stream.Memory()[0], 0xEF);
  TMemoryStream at5;
  at5.WriteBytes(TBytes{1, 2, 3, 4, 5});
  {
    // The stream stands at 5, not 0, so the BOM is left out although asked for, and only one byte
    // is added.
    TYAMLStreamWriter w(at5, 8192, TEncoding::UTF8(), true);
    w.Write(u"a");
  }
  EXPECT_EQ(at5.Size(), 6);
  EXPECT_EQ(at5.Memory()[5], 'a');
}

TEST(YAMLSinks, FileSinkWritesOnClose) {
  const String file = FromUTF8((std::filesystem::temp_directory_path() / "yaml_sink_test.txt").string());
  {
    TYAMLStreamWriter w(file);
    w.WriteLine(u"hello");
  }
  TMemoryStream m;
  m.LoadFromFile(file);
  EXPECT_EQ(TEncoding::UTF8()->GetString(m.Bytes()), u"hello\r\n");
  std::filesystem::remove(ToUTF8(file));
}

TEST(YAMLSinks, StringWriter) {
  TYAMLStringWriter w;
  w.Write(u"a");
  w.WriteLine(u"b");
  EXPECT_EQ(w.ToString(), u"ab\r\n");
}

// ---- input readers ----

TEST(YAMLReaders, EmptyInputs) {
  TBytesStream empty(TBytes{});
  TBytesStream bomOnly(TBytes{0xEF, 0xBB, 0xBF});
  std::vector<IInputReaderPtr> readers = {TInputReaderFactory::CreateFromString(u""),
                                          TInputReaderFactory::CreateFromStream(empty),
                                          TInputReaderFactory::CreateFromStream(bomOnly)};
  for (const auto& r : readers) {
    EXPECT_TRUE(r->IsEOF());
    // With no current character the place is -1, and reading or peeking gives 0 instead of
    // raising; a stream holding just a BOM counts as empty too.
    EXPECT_EQ(r->Position(), -1);
    EXPECT_EQ(r->Line(), -1);
    EXPECT_EQ(r->Column(), -1);
    EXPECT_EQ(r->Current(), 0);
    EXPECT_EQ(r->Read(), 0);
    EXPECT_EQ(r->Peek(1), 0);
  }
}

struct Pos {
  char16_t c;
  int line, column;
};

// Notes each character with its place before Read moves on, and leaves the reader at its end.
std::vector<Pos> Walk(IInputReader& r) {
  std::vector<Pos> out;
  while (!r.IsEOF()) {
    out.push_back({r.Current(), r.Line(), r.Column()});
    r.Read();
  }
  return out;
}

TEST(YAMLReaders, LineCountingDiffersByReader) {
  auto s = TInputReaderFactory::CreateFromString(u"a\r\nb");
  std::vector<Pos> p = Walk(*s);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[1].line * 100 + p[1].column, 102);
  EXPECT_EQ(p[2].line * 100 + p[2].column, 102);
  EXPECT_EQ(p[3].line * 100 + p[3].column, 201);
  TBytesStream bytes(TBytes{'a', '\r', '\n', 'b'});
  auto st = TInputReaderFactory::CreateFromStream(bytes);
  p = Walk(*st);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].line * 100 + p[0].column, 101);
  EXPECT_EQ(p[1].line * 100 + p[1].column, 101);
  EXPECT_EQ(p[2].line * 100 + p[2].column, 102);
  EXPECT_EQ(p[3].line * 100 + p[3].column, 201);
  auto s2 = TInputReaderFactory::CreateFromString(u"a\rb");
  // A lone CR does not start a new line for the string reader, but does for the stream reader.
  EXPECT_EQ(Walk(*s2)[2].line, 1);
  TBytesStream crOnly(TBytes{'a', '\r', 'b'});
  auto st2 = TInputReaderFactory::CreateFromStream(crOnly);
  EXPECT_EQ(Walk(*st2)[2].line, 2);
}

TEST(YAMLReaders, EncodingsAndSplitCharacters) {
  TBytesStream utf16(TBytes{0xFF, 0xFE, 'h', 0, 'i', 0});
  auto r = TInputReaderFactory::CreateFromStream(utf16);
  EXPECT_EQ(r->Read(), u'h');
  EXPECT_EQ(r->Position(), 2);
  EXPECT_EQ(r->Read(), u'i');
  TBytes big(8191, 'a');
  big.push_back(0xE2);  // U+20AC split over the 8192-byte boundary
  big.push_back(0x82);
  big.push_back(0xAC);
  big.push_back('z');
  TBytesStream split(big);
  auto r2 = TInputReaderFactory::CreateFromStream(split);
  // E2 is the 8192nd byte and the rest of the character follows it, so the decoder must carry an
  // unfinished character from one block to the next.
  r2->Skip(8191);
  EXPECT_EQ(r2->Read(), u'\u20AC');
  EXPECT_EQ(r2->Read(), u'z');
  EXPECT_TRUE(r2->IsEOF());
}

TEST(YAMLReaders, PeekSkipAndSaves) {
  auto s = TInputReaderFactory::CreateFromString(u"abc");
  EXPECT_EQ(s->Peek(0), s->Current());
  EXPECT_EQ(s->Peek(2), u'c');
  EXPECT_EQ(s->Peek(3), 0);
  EXPECT_EQ(s->Peek(-1), 0);
  EXPECT_EQ(MessageOf<EArgumentException>([&] { s->Skip(-1); }), u"Input reader cannot read backwards");
  EXPECT_EQ(s->Skip(0), 0);
  EXPECT_EQ(s->Position(), 1);
  EXPECT_EQ(MessageOf<Exception>([&] { s->RestorePosition(); }), u"No saved position");
  s->SavePosition();
  s->Read();
  s->SavePosition();  // the second save wins
  s->Read();
  s->RestorePosition();
  EXPECT_EQ(s->Current(), u'b');
  EXPECT_EQ(s->Previous(), u'a');

  TBytes text;
  // Far longer than one 8192-byte block, so the 10000 characters replayed must outlive buffer
  // refills.
  for (int i = 0; i < 30000; ++i) text.push_back(static_cast<std::uint8_t>('a' + i % 26));
  TBytesStream stream(text);
  auto st = TInputReaderFactory::CreateFromStream(stream);
  st->Skip(5);
  st->SavePosition();
  EXPECT_EQ(MessageOf<Exception>([&] { st->SavePosition(); }), u"Nested save detected - not supported");
  String first;
  for (int i = 0; i < 10000; ++i) first += st->Read();
  st->RestorePosition();
  String again;
  for (int i = 0; i < 10000; ++i) again += st->Read();
  EXPECT_EQ(first, again);
  // Positions count from 1: 1 + 5 skipped + 10000 read.
  EXPECT_EQ(st->Position(), 10006);
  EXPECT_EQ(MessageOf<Exception>([&] { st->RestorePosition(); }), u"No saved position");
}

TEST(YAMLReaders, FileReader) {
  const String file = FromUTF8((std::filesystem::temp_directory_path() / "yaml_reader_test.yaml").string());
  TMemoryStream m;
  m.WriteBytes(TBytes{0xEF, 0xBB, 0xBF, 'k', ':'});
  m.SaveToFile(file);
  auto r = TInputReaderFactory::CreateFromFile(file);
  EXPECT_EQ(r->Current(), u'k');
  EXPECT_EQ(r->Position(), 1);
  // Windows can refuse to delete a file that is still open, so the reader goes first.
  r.reset();
  std::filesystem::remove(ToUTF8(file));
  EXPECT_THROW(TInputReaderFactory::CreateFromFile(file), EFOpenError);
  EXPECT_THROW(TStreamInputReader(nullptr), EArgumentNilException);
}

}  // namespace
}  // namespace taskelo
