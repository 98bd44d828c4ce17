/*
 * Pins down the text the project writer produces and the escaping beneath it. The fixture's Write
 * sends a project to a memory stream as UTF-8 and returns the text without its preamble, so tests
 * can compare literal lines, indentation included. Failures are checked for what they leave
 * behind: an empty stream, cleared object states and an untouched old file. The escape tests at
 * the end need no project and try every short string of the special characters. Classes have to be
 * registered before a project can be written, which SetUp sees to.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/base/secrets/crypto.h"
#include "core/base/io/encoding.h"
#include "core/base/io/streams.h"
#include "core/serialization/dsl/serialization_dsl.h"
#include "dsl_test_classes.h"

namespace taskelo {
namespace {

class DSLWriter : public ::testing::Test {
 protected:
  void SetUp() override { RegisterDslTestClasses(); }

  static String Write(const IZBProjectPtr& project) {
    TMemoryStream stream;
    TDSLWriterFactory::CreateWriter()->WriteToStream(project, stream, TEncoding::UTF8());
    const TBytes& bytes = stream.Bytes();
    EXPECT_GE(bytes.size(), 3u);
    // Decoding starts behind the three bytes of the UTF-8 preamble, so expected texts need not
    // mention it.
    return TEncoding::UTF8()->GetString(bytes.data() + 3, bytes.size() - 3);
  }
  static std::shared_ptr<TDslTestItem> Item(const String& name) {
    auto item = std::make_shared<TDslTestItem>();
    item->FName = name;
    return item;
  }
};

TEST_F(DSLWriter, ProjectWithOneChildInUtf16) {
  auto project = std::make_shared<TDslTestProject>();
  project->FName = u"demo";
  project->AddChildObject(Item(u"child"));
  TMemoryStream stream;
  TDSLWriterFactory::CreateWriter()->WriteToStream(project, stream, TEncoding::Unicode());
  const TBytes& bytes = stream.Bytes();
  ASSERT_GE(bytes.size(), 2u);
  // FF FE is the preamble of little-endian UTF-16.
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);
  const String text = TEncoding::Unicode()->GetString(bytes.data() + 2, bytes.size() - 2);
  // There is no line break after the last end, and properties that are still at their defaults
  // leave no line.
  EXPECT_EQ(text,
            u"project\r\nbegin\r\n  name = demo\r\n  dsltest.item\r\n  begin\r\n    name = child\r\n  end\r\nend");
  EXPECT_TRUE(project->GetObjectStates().IsEmpty());
}

TEST_F(DSLWriter, QuotingAndEscapingOfValues) {
  struct Case {
    String value;
    String line;
  };
  // Quotes are added for a space or for a whole keyword in any case, so "begin2" stays bare.
  // Special characters get a backslash whether quoted or not: in the last case the backslash
  // becomes two, and the quote, plus and greater-than sign gain one each.
  const Case cases[] = {
      {u"end", u"  value = \"end\"\r\n"},
      {u"Project", u"  value = \"Project\"\r\n"},
      {u"begin2", u"  value = begin2\r\n"},
      {u"a b", u"  value = \"a b\"\r\n"},
      {u"a=b", u"  value = a\\=b\r\n"},
      {u"x\\\"y+>", u"  value = x\\\\\\\"y\\+\\>\r\n"},
  };
  for (const Case& c : cases) {
    auto project = std::make_shared<TDslTestProject>();
    auto item = Item(String());
    item->FValue = c.value;
    project->AddChildObject(item);
    const String text = Write(project);
    // The search text adds two blanks to the two each case starts with, giving the four of a
    // property inside a child.
    EXPECT_NE(text.find(u"  dsltest.item\r\n  begin\r\n  " + c.line), String::npos) << ToUTF8(text);
  }
}

TEST_F(DSLWriter, StringListLinesAlignUnderTheFirstQuote) {
  auto project = std::make_shared<TDslTestProject>();
  project->FLines.Add(u"one");
  project->FLines.Add(u"two");
  // "  lines = " is 10 characters long, so the later pieces start after 10 blanks. The list's text
  // ends with a line break, and the nothing behind that break becomes the third, empty piece.
  EXPECT_EQ(Write(project),
            u"project\r\nbegin\r\n"
            u"  lines = \"one\" +\r\n"
            u"          \"two\" +\r\n"
            u"          \"\"\r\n"
            u"end");
}

TEST_F(DSLWriter, LoneLineFeedsGiveOnePiecePerLine) {
  auto project = std::make_shared<TDslTestProject>();
  project->FName = u"a\nb";
  // A lone line feed splits the value as CRLF does. The reader joins pieces with CRLF, so this
  // name would come back with CRLF in place of its line feed.
  EXPECT_EQ(Write(project), u"project\r\nbegin\r\n  name = \"a\" +\r\n         \"b\"\r\nend");
}

TEST_F(DSLWriter, DefaultsAndEmptiesAreSkippedBooleansLowerCase) {
  auto project = std::make_shared<TDslTestProject>();
  auto item = Item(String());
  item->FNumber = 7;  // its default
  project->AddChildObject(item);
  // An item with nothing to write still gets its begin and end, so that the child itself survives.
  EXPECT_EQ(Write(project),
            u"project\r\nbegin\r\n  dsltest.item\r\n  begin\r\n  end\r\nend");
  project->FEnabled = true;
  project->FCount = 3;
  project->FKind = dkThird;
  auto ratio = std::make_shared<TDslTestFloat>();
  project->AddChildObject(ratio);
  String text = Write(project);
  EXPECT_NE(text.find(u"  count = 3\r\n  enabled = true\r\n  kind = dkThird\r\n"), String::npos);
  // Zero is written for both, the one being a float and the other having no default. NoDefault is
  // declared after Ratio yet comes first, so the output does not follow the order of declaration.
  EXPECT_NE(text.find(u"    nodefault = 0\r\n    ratio = 0\r\n"), String::npos);
  ratio->FRatio = 1.5;
  text = Write(project);
  EXPECT_NE(text.find(u"    ratio = 1.5\r\n"), String::npos);
}

TEST_F(DSLWriter, ScriptPropertyBlock) {
  auto project = std::make_shared<TDslTestProject>();
  // Blank lines at both ends go, and the first line loses its own indentation before the block's
  // four blanks are added. The other lines keep theirs on top of the four: y() goes from 4 to 8
  // and the brace from 2 to 6. The reader takes the first line as margin and removes those four
  // again.
  project->FScript = u"\r\n  if (x) {\r\n    y();\r\n  }\r\n\r\n";
  EXPECT_EQ(Write(project),
            u"project\r\nbegin\r\n  script >\r\n  beginscript\r\n    if (x) {\r\n        y();\r\n      }\r\n"
            u"  endscript\r\nend");
}

// In a block the second line would close the script early and leave "b" behind as stray text, so
// the value falls back to quoted pieces.
TEST_F(DSLWriter, ScriptHoldingTheEndWordIsWrittenQuoted) {
  auto project = std::make_shared<TDslTestProject>();
  project->FScript = u"a\r\nendscript\r\nb";
  EXPECT_EQ(Write(project),
            u"project\r\nbegin\r\n  script = \"a\" +\r\n           \"endscript\" +\r\n           \"b\"\r\nend");
}

// The lexer splits off an operator at the start of a run, so the EndScript after "=" would be read
// as the keyword. "endscripts" is a longer word and harmless, which keeps that script in its
// block.
TEST_F(DSLWriter, ScriptWithEndWordAfterAnOperatorIsWrittenQuoted) {
  auto project = std::make_shared<TDslTestProject>();
  project->FScript = u"x\r\n=EndScript";
  EXPECT_EQ(Write(project), u"project\r\nbegin\r\n  script = \"x\" +\r\n           \"\\=EndScript\"\r\nend");
  project->FScript = u"x endscripts";
  EXPECT_NE(Write(project).find(u"  beginscript\r\n    x endscripts\r\n  endscript\r\n"), String::npos);
}

TEST_F(DSLWriter, EncryptedPropertiesUseTheProjectAlgorithm) {
  auto project = std::make_shared<TDslTestProject>();
  project->FCrypto = TCryptoAlgorithm::AES256;
  project->FPassword = u"secret";
  project->FSecret = u"other";
  const String text = Write(project);
  const auto valueOf = [&](const String& name) {
    const std::size_t at = text.find(u"  " + name + u" = ");
    EXPECT_NE(at, String::npos);
    // The 5 covers the two blanks before the name and the " = " after it.
    const std::size_t start = at + name.size() + 5;
    String v = text.substr(start, text.find(u"\r\n", start) - start);
    // Cipher text is quoted only when it needs to be, so the quotes come off if present;
    // unescaping follows, undoing the writer's steps in reverse.
    if (!v.empty() && v.front() == u'"') v = v.substr(1, v.size() - 2);
    return UnEscapeString(v);
  };
  // Decrypting proves algorithm and key without fixing a cipher text in the test. Password uses
  // the call without a key, Secret the key from its metadata.
  EXPECT_EQ(TCryptoUtils::DecryptString(TCryptoAlgorithm::AES256, valueOf(u"password")), u"secret");
  EXPECT_EQ(TCryptoUtils::DecryptStringWithKey(TCryptoAlgorithm::AES256, valueOf(u"secret"), u"pw"), u"other");
}

TEST_F(DSLWriter, DynamicPropertiesFollowThePublishedOnes) {
  auto project = std::make_shared<TDslTestProject>();
  auto dyn = std::make_shared<TDslTestDynamic>();
  dyn->FName = u"d";
  dyn->FDynamic[u"Colour"] = u"red";
  dyn->FDynamic[u"empty"] = u"";
  project->AddChildObject(dyn);
  // The name is lower-cased and gets the "as." prefix. That end follows at once shows that the
  // empty value was left out, as was the "count" that WriteProperties reports with no text.
  EXPECT_NE(Write(project).find(u"    name = d\r\n    as.colour = red\r\n  end\r\n"), String::npos);
}

TEST_F(DSLWriter, UnregisteredChildNamesThePath) {
  auto project = std::make_shared<TDslTestProject>();
  auto item = Item(u"x");
  item->AddChildObject(std::make_shared<TDslTestLone>());
  project->AddChildObject(item);
  TMemoryStream stream;
  try {
    TDSLWriterFactory::CreateWriter()->WriteToStream(project, stream, nullptr);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // The path names the objects from the root down to the parent of the one that failed, by their
    // serialize names.
    EXPECT_EQ(e.Message(), u"project: dsltest.item: No serializationType for TDslTestLone");
  }
  // Not even the preamble has been written, and the states set on the objects during the write are
  // cleared on failure too.
  EXPECT_EQ(stream.GetSize(), 0);
  EXPECT_TRUE(project->GetObjectStates().IsEmpty());
  EXPECT_TRUE(item->GetObjectStates().IsEmpty());
}

// A large project goes to the stream in pieces of a few pages, never as one text, and the pieces
// make the text a single write would.
TEST_F(DSLWriter, ALargeProjectIsHandedOverInPieces) {
  // Notes the size of the largest write and the number of writes, then passes the bytes on so that
  // the full text can still be checked.
  class TRecordingStream : public TMemoryStream {
   public:
    std::int64_t Write(const void* buffer, std::int64_t count) override {
      Largest = std::max(Largest, count);
      ++Writes;
      return TMemoryStream::Write(buffer, count);
    }
    std::int64_t Largest = 0;
    int Writes = 0;
  } stream;
  auto project = std::make_shared<TDslTestProject>();
  project->FName = u"big";
  for (int i = 0; i < 5000; ++i) project->AddChildObject(Item(u"item number " + IntToStr(i)));
  TDSLWriterFactory::CreateWriter()->WriteToStream(project, stream, TEncoding::Unicode());
  // A child takes about 63 characters, or 126 bytes in UTF-16, so 5000 of them come to some
  // 630,000 bytes. In pieces of at most 131,072 bytes that needs at least five writes.
  EXPECT_GT(stream.Writes, 4);
  EXPECT_LE(stream.Largest, 128 * 1024);
  const String text = TEncoding::Unicode()->GetString(stream.Bytes().data() + 2, stream.Bytes().size() - 2);
  EXPECT_TRUE(text.starts_with(u"project\r\nbegin\r\n")) << ToUTF8(text.substr(0, 100));
  EXPECT_NE(text.find(u"\"item number 4999\""), String::npos);
  EXPECT_TRUE(text.ends_with(u"\r\nend"));
  EXPECT_GT(stream.GetSize(), 256 * 1024);
}

// The lexer treats a NUL as the end of the text, so a file holding one would be cut off there when
// read back. The writer therefore throws.
TEST_F(DSLWriter, NulCharacterIsRefused) {
  auto project = std::make_shared<TDslTestProject>();
  project->FName = String(u"a\0b", 3);
  TMemoryStream stream;
  EXPECT_THROW(TDSLWriterFactory::CreateWriter()->WriteToStream(project, stream, nullptr), Exception);
}

TEST_F(DSLWriter, FailedFileWriteKeepsTheOldFile) {
  // The process ID keeps test runs going on at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("dslw_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const String file = FromUTF8((dir / "p.qxp5").string());
  { std::ofstream(dir / "p.qxp5") << "old"; }
  auto project = std::make_shared<TDslTestProject>();
  project->AddChildObject(std::make_shared<TDslTestLone>());
  // The unregistered child makes the write fail. The target must not be truncated before the whole
  // text has been produced, or the old project would be lost.
  EXPECT_THROW(TDSLWriterFactory::CreateWriter()->WriteToFile(project, file, nullptr), Exception);
  std::ifstream in(dir / "p.qxp5");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "old");
  project->FChildren.clear();
  TDSLWriterFactory::CreateWriter()->WriteToFile(project, file, TEncoding::UTF8());
  // Three bytes of preamble, then 9 for "project", 7 for "begin", both with their CRLF, and 3 for
  // "end".
  EXPECT_EQ(std::filesystem::file_size(dir / "p.qxp5"), 3u + 19u);
  std::filesystem::remove_all(dir);
}

TEST(DSLEscape, EscapeAndUnescape) {
  EXPECT_EQ(EscapeString(u"a\\b\"c+d=e>f"), u"a\\\\b\\\"c\\+d\\=e\\>f");
  EXPECT_EQ(UnEscapeString(u"a\\\\b\\\"c\\+d\\=e\\>f"), u"a\\b\"c+d=e>f");
  // A backslash before a character that is not special stays as it is.
  EXPECT_EQ(UnEscapeString(u"a\\x"), u"a\\x");
  // Replacement by replacement, as files have always been read.
  EXPECT_EQ(UnEscapeString(u"a\\\\\""), u"a\"");
}

// Calls check with every string of up to maxLength of the escaped characters and one plain one.
template <typename TCheck>
void ForEachShortString(int maxLength, const TCheck& check) {
  const String alphabet = u"\\\"+=>a";
  for (int length = 0; length <= maxLength; ++length) {
    int total = 1;
    for (int i = 0; i < length; ++i) total *= static_cast<int>(alphabet.size());
    // Reads n as a number in base 6, one digit per character, lowest first: for length 2, n = 7
    // has the digits 1 and 1 and gives two quotes. Length 0 gives the empty string once, and up to
    // length 6 there are 55,987 strings.
    for (int n = 0; n < total; ++n) {
      String s;
      for (int i = 0, k = n; i < length; ++i, k /= static_cast<int>(alphabet.size()))
        s += alphabet[static_cast<std::size_t>(k) % alphabet.size()];
      check(s);
      // A failing ASSERT in check leaves only the lambda, so the loop has to look for the failure
      // itself.
      if (::testing::Test::HasFatalFailure()) return;  // the first failing string is enough
    }
  }
}

// Hand-written text reads exactly as the replacement-by-replacement reading always did: every
// string of up to six of the special characters, against that reading done literally.
TEST(DSLEscape, UnescapingMatchesOneReplacementPassPerEscape) {
  const auto passByPass = [](String text) {
    // The order of the passes matters: the backslash comes first, so what it leaves can form a new
    // pair for a later character.
    for (const char16_t ch : {u'\\', u'"', u'+', u'=', u'>'}) {
      String next;
      for (std::size_t i = 0; i < text.size(); ++i) {
        const bool pair = text[i] == u'\\' && i + 1 < text.size() && text[i + 1] == ch;
        next += pair ? ch : text[i];
        // Steps over the second character of the pair, so it cannot begin another pair in the same
        // pass.
        if (pair) ++i;
      }
      text = next;
    }
    return text;
  };
  ForEachShortString(6, [&](const String& s) { ASSERT_EQ(UnEscapeString(s), passByPass(s)) << ToUTF8(s); });
}

TEST(DSLEscape, RoundTripOverAllShortStringsOfTheSpecialCharacters) {
  // Up to length 5 this covers 9,331 strings, among them runs of backslashes before each special
  // character, where reading pass by pass could most easily go astray.
  ForEachShortString(5, [](const String& s) { ASSERT_EQ(UnEscapeString(EscapeString(s)), s) << ToUTF8(s); });
}

}  // namespace
}  // namespace taskelo
