// The expression lexer: token kinds, texts, display strings and positions.
#include <gtest/gtest.h>

#include "core/foundation/dsl/lexing_text_reader.h"
#include "core/variables/expressions/variable_sense_lexer.h"

namespace taskelo {
namespace {

using K = TTokenKind;

// Feeds short texts to the lexer and compares the tokens it cuts. The table test collects a whole
// text with Lex and compares the lists as strings made by Describe; the other tests take tokens
// one at a time. Each call to Next moves the lexer on, so the order of the calls decides which
// token a variable holds. Line ends, the end of the text and peeking have tests of their own.
struct Tok {
  K kind;
  String text;
};

std::vector<Tok> Lex(const String& text) {
  TVariableSenseLexer lexer(TTextReader::Create(text));
  std::vector<Tok> out;
  // The bound stops a lexer that fails to reach the end from hanging the test run. The list would
  // then lack its end token and not match.
  for (int guard = 0; guard < 1000; ++guard) {
    const auto t = lexer.Next();
    // The token is stored before the end check, so each expected list must finish with tkEOF and
    // an empty text.
    out.push_back({t.GetTokenKind(), t.GetText()});
    if (t.GetTokenKind() == K::tkEOF) break;
  }
  return out;
}

// Tok has no equality operator, so lists are compared as text; a mismatch then prints the token
// names side by side.
std::string Describe(const std::vector<Tok>& tokens) {
  std::string s;
  for (const Tok& t : tokens)
    s += ToUTF8(TTypeInfoTraits<TTokenKind>::Info().GetEnumName(static_cast<int>(t.kind))) + "(" + ToUTF8(t.text) + ") ";
  return s;
}

TEST(VariableSenseLexer, CutsReferencesIntoTokens) {
  struct Case {
    const char16_t* text;
    std::vector<Tok> expected;
  };
  // Position matters for "!": inside a word, as in a!b, it is part of the text, but right after
  // "%" it is a token. "\r\n" is one line end, while "\n\r" is two, since only the first order
  // forms a pair. A run of spaces and tabs is a single token.
  const Case cases[] = {
      {u"%Name%", {{K::tkPercent, u"%"}, {K::tkText, u"Name"}, {K::tkPercent, u"%"}, {K::tkEOF, u""}}},
      {u"%a.b(c, 'd')%",
       {{K::tkPercent, u"%"}, {K::tkText, u"a"}, {K::tkDot, u"."}, {K::tkText, u"b"}, {K::tkOpenParenthesis, u"("},
        {K::tkText, u"c"}, {K::tkComma, u","}, {K::tkWhiteSpace, u" "}, {K::tkSingleQuote, u"'"}, {K::tkText, u"d"},
        {K::tkSingleQuote, u"'"}, {K::tkCloseParenthesis, u")"}, {K::tkPercent, u"%"}, {K::tkEOF, u""}}},
      {u"a!b", {{K::tkText, u"a!b"}, {K::tkEOF, u""}}},
      {u"%!x%", {{K::tkPercent, u"%"}, {K::tkExclamation, u"!"}, {K::tkText, u"x"}, {K::tkPercent, u"%"}, {K::tkEOF, u""}}},
      {u"$(x)[y]\\\"", {{K::tkDollar, u"$"}, {K::tkOpenParenthesis, u"("}, {K::tkText, u"x"}, {K::tkCloseParenthesis, u")"},
                         {K::tkOpenBracket, u"["}, {K::tkText, u"y"}, {K::tkCloseBracket, u"]"}, {K::tkEscape, u"\\"},
                         {K::tkDoubleQuote, u"\""}, {K::tkEOF, u""}}},
      {u"\r\n", {{K::tkLineEnd, u"\r\n"}, {K::tkEOF, u""}}},
      {u"\n\r", {{K::tkLineEnd, u"\n"}, {K::tkLineEnd, u"\r"}, {K::tkEOF, u""}}},
      {u"   \tx", {{K::tkWhiteSpace, u"   \t"}, {K::tkText, u"x"}, {K::tkEOF, u""}}},
      // Characters outside the 8-bit range are text.
      {u"\u20AC\u00A0x.\u4E2D", {{K::tkText, u"\u20AC\u00A0x"}, {K::tkDot, u"."}, {K::tkText, u"\u4E2D"}, {K::tkEOF, u""}}},
      {u"", {{K::tkEOF, u""}}},
  };
  for (const Case& c : cases) {
    const auto got = Lex(c.text);
    EXPECT_EQ(Describe(got), Describe(c.expected)) << ToUTF8(c.text);
  }
}

TEST(VariableSenseLexer, DisplayStringsAndLineEnds) {
  TVariableSenseLexer lexer(String(u"a \t\r\nb%"));
  const auto text = lexer.Next();
  const auto blank = lexer.Next();
  const auto lineEnd = lexer.Next();
  const auto second = lexer.Next();
  const auto percent = lexer.Next();
  EXPECT_EQ(text.ToDisplayString(), u"a");
  EXPECT_EQ(blank.ToDisplayString(), u" ");
  // The space and the tab form one token of length 2, though it is displayed as a single space.
  EXPECT_EQ(blank.GetLength(), 2);
  EXPECT_EQ(lineEnd.ToDisplayString(), u"CRLF");
  EXPECT_EQ(second.GetLine(), 2);
  EXPECT_EQ(second.GetCharacter(), 1);
  EXPECT_EQ(percent.ToDisplayString(), u"%");
  EXPECT_TRUE(lexer.IsNewLineToken(K::tkLineEnd));
  EXPECT_FALSE(lexer.IsNewLineToken(K::tkWhiteSpace));
  EXPECT_EQ(lexer.GetEndTokenID(), K::tkEOF);
}

TEST(VariableSenseLexer, EveryLineEndFormCountsOneLine) {
  TVariableSenseLexer lexer(String(u"a\rb\nc\r\nd"));
  int lastLine = 0;
  for (auto t = lexer.Next(); t.GetTokenKind() != K::tkEOF; t = lexer.Next())
    if (t.GetTokenKind() == K::tkText) lastLine = t.GetLine();
  EXPECT_EQ(lastLine, 4);
}

TEST(VariableSenseLexer, TheEndRepeatsAtTheSameOffset) {
  TVariableSenseLexer empty(String(u""));
  const auto first = empty.Next();
  EXPECT_EQ(first.GetTokenKind(), K::tkEOF);
  // Offsets count from 1, so an empty text ends at 1, and "ab", which fills 1 and 2, ends at 3.
  EXPECT_EQ(first.GetStartOffset(), 1);
  EXPECT_EQ(first.ToDisplayString(), u"EOF");

  TVariableSenseLexer lexer(String(u"ab"));
  lexer.Next();
  const auto end1 = lexer.Next();
  // Reading past the end is allowed and gives the same empty token again.
  const auto end2 = lexer.Next();
  EXPECT_EQ(end1.GetTokenKind(), K::tkEOF);
  EXPECT_EQ(end2.GetTokenKind(), K::tkEOF);
  EXPECT_EQ(end1.GetStartOffset(), 3);
  EXPECT_EQ(end2.GetStartOffset(), 3);
  EXPECT_EQ(end2.GetLength(), 0);
}

TEST(VariableSenseLexer, AnEmbeddedNulEndsTheTokens) {
  // The length is needed: built from the literal alone, the string would stop at the NUL and hold
  // only a.
  const String text(u"a\0b", 3);
  const auto got = Lex(text);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, u"a");
  EXPECT_EQ(got[1].kind, K::tkEOF);
}

TEST(VariableSenseLexer, PeekNextLeavesTheLexerWhereItWas) {
  TVariableSenseLexer lexer(String(u"%x%"));
  // Peeking consumes nothing, so the following Next returns the very token that was peeked.
  EXPECT_EQ(lexer.PeekNextID(), K::tkPercent);
  EXPECT_EQ(lexer.Next().GetTokenKind(), K::tkPercent);
  EXPECT_EQ(lexer.PeekNext().GetText(), u"x");
  EXPECT_EQ(lexer.Next().GetText(), u"x");
}

}  // namespace
}  // namespace taskelo
