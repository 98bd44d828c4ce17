/*
 * Checks how TDSLLexer cuts project text into tokens. Lex drains a lexer into pairs of kind and
 * text and Kinds keeps just the kinds, while tests about positions, peeking or scripts drive a
 * lexer directly. The lexer carries state from token to token: beginscript turns on a mode in
 * which a quote is ordinary text, and endscript turns it off, so the order in which tokens are
 * consumed matters.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/foundation/dsl/lexing_text_reader.h"
#include "core/serialization/dsl/dsl_lexer.h"

namespace taskelo {
namespace {

using K = TDSLTokenKind;

// The limit of 1000 tokens makes a lexer that never reaches the end fail a comparison instead of
// hanging. The tkEOF token is kept as the last entry, so expected sizes and lists have to count
// it.
std::vector<std::pair<K, String>> Lex(const String& text) {
  TDSLLexer lexer(text);
  std::vector<std::pair<K, String>> out;
  for (int guard = 0; guard < 1000; ++guard) {
    auto token = lexer.Next();
    out.emplace_back(token.GetTokenKind(), token.GetText());
    if (token.IsKind(K::tkEOF)) break;
  }
  return out;
}

std::vector<K> Kinds(const String& text) {
  std::vector<K> out;
  for (const auto& t : Lex(text)) out.push_back(t.first);
  return out;
}

// The whole string has to match, so "begins" and "end;" are plain text. The flag says whether
// "project" may count as a keyword at this place.
TEST(DSLKeywords, AreCaseInsensitiveAndProjectNeedsTheFlag) {
  EXPECT_EQ(GetKeyword(u"Begin", false), K::tkBegin);
  EXPECT_EQ(GetKeyword(u"END", false), K::tkEnd);
  EXPECT_EQ(GetKeyword(u"EndScript", false), K::tkEndScript);
  EXPECT_EQ(GetKeyword(u"beginscript", false), K::tkBeginScript);
  EXPECT_EQ(GetKeyword(u"begins", false), K::tkText);
  EXPECT_EQ(GetKeyword(u"end;", false), K::tkText);
  EXPECT_EQ(GetKeyword(u"project", false), K::tkText);
  EXPECT_EQ(GetKeyword(u"PROJECT", true), K::tkProject);
}

// White space and line breaks are tokens of their own, which is why the word sits at index 1 after
// a space or a line break and at index 2 after "begin ".
TEST(DSLLexer, ProjectOnlyAtTheVeryFirstCharacter) {
  EXPECT_EQ(Kinds(u"project")[0], K::tkProject);
  EXPECT_EQ(Kinds(u" project")[1], K::tkText);
  EXPECT_EQ(Kinds(u"\r\nproject")[1], K::tkText);
  EXPECT_EQ(Kinds(u"begin project")[2], K::tkText);
  EXPECT_EQ(Kinds(u"projects")[0], K::tkText);
}

TEST(DSLLexer, PropertyLineWithEscapedQuotes) {
  const auto tokens = Lex(u"name = \"say \\\"hi\\\"\"\r\n");
  ASSERT_EQ(tokens.size(), 7u);
  EXPECT_EQ(tokens[0], std::make_pair(K::tkText, String(u"name")));
  EXPECT_EQ(tokens[1].first, K::tkWhiteSpace);
  EXPECT_EQ(tokens[2].first, K::tkEquals);
  EXPECT_EQ(tokens[3].first, K::tkWhiteSpace);
  // The token's text loses its outer quotes but keeps the backslashes; unescaping is not the
  // lexer's work.
  EXPECT_EQ(tokens[4], std::make_pair(K::tkQuotedText, String(u"say \\\"hi\\\"")));
  EXPECT_EQ(tokens[5].first, K::tkLineEnd);
  EXPECT_EQ(tokens[6].first, K::tkEOF);
}

TEST(DSLLexer, BackslashesBeforeTheClosingQuote) {
  // Two backslashes: the quote ends the token.
  auto tokens = Lex(u"\"a\\\\\" b");
  EXPECT_EQ(tokens[0], std::make_pair(K::tkQuotedText, String(u"a\\\\")));
  EXPECT_EQ(tokens[1].first, K::tkWhiteSpace);
  // One backslash: the quote belongs to the text, which runs to the end.
  tokens = Lex(u"\"a\\\" b");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0], std::make_pair(K::tkQuotedText, String(u"a\\\" b")));
  EXPECT_EQ(tokens[1].first, K::tkEOF);
}

// A special character is a token of its own only where a run starts. "a=b" stays whole, while "
// =c" gives white space, equals and "c" at indexes 1 to 3.
TEST(DSLLexer, SpecialCharactersInsideARunDoNotEndIt) {
  const auto tokens = Lex(u"a=b =c +d >e");
  EXPECT_EQ(tokens[0], std::make_pair(K::tkText, String(u"a=b")));
  EXPECT_EQ(tokens[2].first, K::tkEquals);
  EXPECT_EQ(tokens[3], std::make_pair(K::tkText, String(u"c")));
  EXPECT_EQ(tokens[5].first, K::tkPlus);
  EXPECT_EQ(tokens[8].first, K::tkGreaterThan);
}

TEST(DSLLexer, QuoteIsTextInsideAScript) {
  const auto tokens = Lex(u"beginscript\r\nx = \"a b\"\r\nendscript \"c\"");
  std::vector<K> kinds;
  for (const auto& t : tokens) kinds.push_back(t.first);
  const std::vector<K> expected = {K::tkBeginScript, K::tkLineEnd,     K::tkText,      K::tkWhiteSpace,
                                   K::tkEquals,      K::tkWhiteSpace,  K::tkText,      K::tkWhiteSpace,
                                   K::tkText,        K::tkLineEnd,     K::tkEndScript, K::tkWhiteSpace,
                                   K::tkQuotedText,  K::tkEOF};
  EXPECT_EQ(kinds, expected);
  // Within the script "a b" breaks at its space into two text tokens, each keeping its quote.
  // After endscript, "c" is a quoted token again and has lost its quotes.
  EXPECT_EQ(tokens[6].second, u"\"a");
  EXPECT_EQ(tokens[12].second, u"c");
}

TEST(DSLLexer, EachLineBreakFormIsOneLineEnd) {
  const std::vector<K> expected = {K::tkText, K::tkLineEnd, K::tkText, K::tkLineEnd, K::tkText,
                                   K::tkLineEnd, K::tkText, K::tkEOF};
  EXPECT_EQ(Kinds(u"a\r\nb\rc\nd"), expected);
  TDSLLexer lexer(u"a\r\nb\rc\nd");
  int lastLine = 0;
  for (auto t = lexer.Next(); !t.IsKind(K::tkEOF); t = lexer.Next()) lastLine = t.GetLine();
  EXPECT_EQ(lastLine, 4);
}

TEST(DSLLexer, NulEndsTheTextAndDisplayTexts) {
  // The explicit length is needed, because a string built from the bare literal would stop at the
  // NUL. Once the end is reached, further calls to Next keep answering tkEOF.
  TDSLLexer lexer(String(u"a\0b", 3));
  EXPECT_EQ(lexer.Next().GetTokenKind(), K::tkText);
  auto eof = lexer.Next();
  EXPECT_EQ(eof.GetTokenKind(), K::tkEOF);
  EXPECT_EQ(eof.ToDisplayString(), u"");
  EXPECT_EQ(lexer.Next().GetTokenKind(), K::tkEOF);
  TDSLLexer other(u" \r\n");
  EXPECT_EQ(other.Next().ToDisplayString(), u"White Space");
  EXPECT_EQ(other.Next().ToDisplayString(), u"CRLF");
}

TEST(DSLLexer, LinesAfterAMultiLineQuotedValueStayRight) {
  TDSLLexer lexer(u"a = \"x\r\ny\"\r\nb");
  TToken<K> t;
  do t = lexer.Next();
  while (!(t.IsKind(K::tkText) && t.GetText() == u"b"));
  EXPECT_EQ(t.GetLine(), 3);
  EXPECT_EQ(t.GetCharacter(), 1);
}

TEST(DSLLexer, PeekDoesNotLeaveTheScriptFlagChanged) {
  TDSLLexer lexer(u"beginscript \"x\"");
  // Script mode may change only when beginscript is consumed. If peeking changed it, a caller that
  // merely looks ahead would alter how later quotes are read.
  EXPECT_EQ(lexer.PeekNext().GetTokenKind(), K::tkBeginScript);
  EXPECT_FALSE(lexer.ReadingScript());
  EXPECT_EQ(lexer.Next().GetTokenKind(), K::tkBeginScript);
  EXPECT_TRUE(lexer.ReadingScript());
}

TEST(DSLLexer, ReadScriptStopsBeforeEndScript) {
  TDSLLexer lexer(u"    line1\r\n      line2\r\n  EndScript\r\n");
  // With 5, up to four leading blanks go from each line, so the six before line2 leave two. The
  // break before EndScript is consumed but not returned, and the blanks in front of the word stay
  // for the next call.
  EXPECT_EQ(lexer.ReadScript(5), u"line1\r\n  line2");
  auto t = lexer.Next();
  EXPECT_EQ(t.GetTokenKind(), K::tkWhiteSpace);
  t = lexer.Next();
  EXPECT_EQ(t.GetTokenKind(), K::tkEndScript);
  EXPECT_EQ(t.GetText(), u"EndScript");
}

}  // namespace
}  // namespace taskelo
