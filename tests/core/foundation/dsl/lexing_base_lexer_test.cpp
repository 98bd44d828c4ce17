/*
 * Checks a small concrete lexer that runs over a text reader: the text, index and positions of the
 * tokens it yields, and how its line, token index and cursor are saved and restored. Most tests
 * build the lexer from a string; those that watch the reader's own stack create the reader first
 * and share it. Offsets, lines and characters count from 1, and a token's end offset lies one past
 * its last character.
 */
#include <gtest/gtest.h>

#include "core/foundation/dsl/lexing_text_reader.h"
#include "toy_language.h"

namespace taskelo {
namespace {

using toy::TToyLexer;
using toy::TToyTokenKind;
using K = TToyTokenKind;

struct Place {
  int offset, line, character;
};

// Compares field by field, because the comparison of TTextPosition itself leaves the offset out.
void ExpectAt(const TTextPosition& p, Place expected) {
  EXPECT_EQ(p.GetOffset(), expected.offset);
  EXPECT_EQ(p.GetLine(), expected.line);
  EXPECT_EQ(p.GetCharacter(), expected.character);
}

TEST(BaseLexerTest, TokenPositionsAcrossALineEnd) {
  TToyLexer lexer(String(u"ab\r\ncd"));
  struct Case {
    K kind;
    const char16_t* text;
    Place start, end;
  };
  const Case cases[] = {
      {K::tkText, u"ab", {1, 1, 1}, {3, 1, 2}},
      {K::tkLineEnd, u"\r\n", {3, 1, 3}, {5, 2, 1}},
      {K::tkText, u"cd", {5, 2, 1}, {7, 2, 2}},
      {K::tkEOF, u"", {7, 2, 3}, {7, 2, 2}},
  };
  int index = 1;
  for (const Case& c : cases) {
    const auto t = lexer.Next();
    EXPECT_EQ(t.GetTokenKind(), c.kind);
    EXPECT_EQ(t.GetText(), String(c.text));
    EXPECT_EQ(t.GetTokenIndex(), index++);
    ExpectAt(t.GetStartPosition(), c.start);
    ExpectAt(t.GetEndPosition(), c.end);
  }
  EXPECT_EQ(lexer.GetCurrentLine(), 2);
  EXPECT_TRUE(lexer.IsAtEnd());
}

TEST(BaseLexerTest, TokenMembers) {
  TToyLexer lexer(String(u"say  hi"));
  const auto word = lexer.Next();
  const auto blank = lexer.Next();
  EXPECT_EQ(word.GetLength(), 3);
  EXPECT_EQ(word.ToString(), u"say");
  EXPECT_EQ(word.ToDisplayString(), u"say");  // no display string: the text
  EXPECT_TRUE(word.IsKind(K::tkText));
  EXPECT_EQ(word.GetLine(), 1);
  EXPECT_EQ(word.GetCharacter(), 1);
  EXPECT_EQ(word.GetTextRange().ToString(), u"(1,4)");
  // The text keeps both spaces, while the display string shows a single one.
  EXPECT_EQ(blank.GetText(), u"  ");
  EXPECT_EQ(blank.ToDisplayString(), u" ");
  EXPECT_EQ(blank.GetStartOffset(), 4);
  EXPECT_EQ(blank.GetEndOffset(), 6);
}

TEST(BaseLexerTest, EmptyTextGivesEndAtOffsetOne) {
  TToyLexer lexer(String(u""));
  EXPECT_TRUE(lexer.IsAtEnd());
  // Reading on at the end gives the end token again, so a caller may ask once too often.
  for (int i = 0; i < 2; ++i) {
    const auto t = lexer.Next();
    EXPECT_EQ(t.GetTokenKind(), K::tkEOF);
    EXPECT_EQ(t.GetStartOffset(), 1);
    EXPECT_EQ(t.GetLength(), 0);
    EXPECT_EQ(t.ToDisplayString(), u"EOF");
  }
}

TEST(BaseLexerTest, PeekNextLeavesLexerAndReaderAlone) {
  auto reader = TTextReader::Create(u"one two");
  TToyLexer lexer(reader);
  const auto a = lexer.PeekNext();
  const auto b = lexer.PeekNext();
  const auto c = lexer.Next();
  // A peek has to undo the token index as well as the cursor; otherwise the second peek and the
  // real read would number "one" as 2 or 3.
  for (const auto& t : {b, c}) {
    EXPECT_EQ(t.GetTokenIndex(), a.GetTokenIndex());
    EXPECT_EQ(t.GetTextPositionRange().ToString(), a.GetTextPositionRange().ToString());
  }
  EXPECT_EQ(lexer.StackDepth(), 0u);
  EXPECT_FALSE(reader->GetHasStackEntries());
  EXPECT_EQ(lexer.PeekNextID(), K::tkWhiteSpace);
  EXPECT_EQ(lexer.Next().GetTokenIndex(), 2);
}

TEST(BaseLexerTest, PushPopAndDrop) {
  auto reader = TTextReader::Create(u"a b\nc");
  TToyLexer lexer(reader);
  lexer.Next();
  lexer.Push();
  // These three reads take the blank, "b" and the line end, so Pop has to bring back the line as
  // well as the offset and the token index.
  lexer.Next();
  lexer.Next();
  lexer.Next();
  EXPECT_EQ(lexer.GetCurrentLine(), 2);
  lexer.Pop();
  EXPECT_EQ(lexer.GetCurrentLine(), 1);
  EXPECT_EQ(lexer.GetOffset(), 2);
  EXPECT_EQ(lexer.Next().GetTokenIndex(), 2);

  reader->Push();  // an outside entry the lexer must leave in place
  lexer.Push();
  lexer.Next();
  lexer.Drop();
  EXPECT_EQ(lexer.StackDepth(), 0u);
  // One entry, the outside one, is left after Drop: this Pop succeeds and the stack is then empty.
  EXPECT_TRUE(reader->Pop());
  EXPECT_FALSE(reader->GetHasStackEntries());
  lexer.Pop();  // nothing saved: nothing happens
  lexer.Drop();
}

TEST(BaseLexerTest, ResetAndTextPosition) {
  TToyLexer lexer(String(u"xy\nzz"));
  lexer.Next();
  lexer.Next();
  lexer.Reader()->Read();
  ExpectAt(lexer.TextPosition(), {5, 2, 1});
  EXPECT_EQ(lexer.GetCurrentChar(), 1);
  lexer.Reset();
  EXPECT_EQ(lexer.GetOffset(), 1);
  EXPECT_TRUE(lexer.IsAtStart());
  const auto t = lexer.Next();
  EXPECT_EQ(t.GetTokenIndex(), 1);
  ExpectAt(t.GetStartPosition(), {1, 1, 1});
  // The arguments are an index from 1 and a count: characters 2 to 4, although the cursor stands
  // at 3.
  EXPECT_EQ(lexer.SubString(2, 3), u"y\nz");
}

TEST(BaseLexerTest, IncLineAndIncTokenStart) {
  // A scanner that skips an opening quote and counts a line inside a token.
  TToyLexer lexer(String(u"'ab\ncd x"));
  lexer.Reader()->Read();
  lexer.IncTokenStart();
  lexer.Reader()->Read();
  lexer.Reader()->Read();
  lexer.Reader()->Read();
  // Called once the line feed has been read, with the cursor at offset 5. Columns start over from
  // there, so "c" and "d" become characters 1 and 2.
  lexer.IncLine();
  EXPECT_EQ(lexer.GetCurrentLine(), 2);
  EXPECT_EQ(lexer.GetCurrentChar(), 0);
  // Next carries on the token begun by hand: it starts at offset 2, behind the quote, and includes
  // the characters already read.
  const auto t = lexer.Next();
  EXPECT_EQ(t.GetText(), u"ab\ncd");
  ExpectAt(t.GetStartPosition(), {2, 1, 2});
  ExpectAt(t.GetEndPosition(), {7, 2, 2});
  // The tokens after it count their columns from the line the token ended on.
  ExpectAt(lexer.Next().GetStartPosition(), {7, 2, 3});
  ExpectAt(lexer.Next().GetStartPosition(), {8, 2, 4});
}

TEST(BaseLexerTest, TokensKeepTheirTextWithoutTheReader) {
  TToken<K> token;
  {
    // The lexer is gone when this block ends, so the token has to keep its text alive by itself.
    auto lexer = std::make_shared<TToyLexer>(String(u"kept text"));
    token = lexer->Next();
  }
  EXPECT_EQ(token.GetText(), u"kept");
}

TEST(BaseLexerTest, NullReaderIsRefused) {
  // The null pointer has a type, which selects the constructor taking a reader and not the one
  // taking a string.
  EXPECT_THROW(TToyLexer{ITextReaderPtr{}}, EArgumentNilException);
}

}  // namespace
}  // namespace taskelo
