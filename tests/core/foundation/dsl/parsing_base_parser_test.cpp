/*
 * Drives TBaseParser through the toy language's parser and checks the syntax tree, the recorded
 * errors and the text range that Parse returns. A test either gives the toy grammar a text or sets
 * the parser's script, which DoParse then runs in place of the grammar, so that single token moves
 * and reports can be tried in isolation. Errors are gathered in the result, and their descriptions
 * quote the text around the fault, with the mark U+2038 at the place itself. Offsets count from 1.
 */
#include <gtest/gtest.h>

#include "core/foundation/dsl/lexing_text_reader.h"
#include "toy_language.h"

namespace taskelo {
namespace {

using toy::TToyErrorType;
using toy::TToyNodeType;
using toy::TToyParser;
using K = toy::TToyTokenKind;
using Result = IParseDataPtr<TToyNodeType, TToyErrorType>;

IParseErrorPtr<TToyErrorType> OnlyError(const Result& r) {
  // ASSERT macros need a function that returns void, so this helper uses EXPECT and goes on to
  // take the item even when the count is wrong.
  EXPECT_EQ(r->GetErrors()->GetCount(), 1);
  return r->GetErrors()->GetItem(0);
}

TEST(BaseParserTest, ParsesAndSetsTheTextRange) {
  TToyParser parser;
  const Result r = parser.Parse(u"a (b c) d");
  EXPECT_FALSE(r->GetHasErrors());
  const auto root = r->GetAST();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->GetChildNodeCount(), 3);
  EXPECT_EQ(root->GetChildNodes()->GetItem(1)->GetChildNodeCount(), 2);
  // The end is one past the last character: nine characters from offset 1 give 10.
  EXPECT_EQ(r->GetTextRange().ToString(), u"(1,10)");
}

TEST(BaseParserTest, ParseWithLineAndOffsetMovesOnlyTheRangeStart) {
  TToyParser parser;
  auto reader = TTextReader::Create(u"a b");
  const Result r = parser.Parse(reader, 4, 3);
  EXPECT_EQ(r->GetAST()->GetChildNodeCount(), 2);  // the lexer starts again at offset 1
  // The 3 passed as the offset becomes the start, while the end still comes from the lexer: three
  // characters from offset 1 end at 4.
  EXPECT_EQ(r->GetTextRange().ToString(), u"(3,4)");
}

TEST(BaseParserTest, ErrorDescriptionAndContext) {
  TToyParser parser;
  const Result r = parser.Parse(u"abcdefghijklmnopqrstuvwxyz0123456789 (x y");
  const auto e = OnlyError(r);
  EXPECT_EQ(e->GetErrorType(), TToyErrorType::ExpectedClose);
  // Previous token "y" and current token EOF (empty text): d = 24, so 24 characters before "y".
  EXPECT_EQ(e->GetErrorDescription(),
            u"[Expression Error]: Expected ) but got \"EOF\". [qrstuvwxyz0123456789 (x y\u2038]");
  // The text has 41 characters, so its end, where the ")" is missed, is offset 42.
  EXPECT_EQ(e->GetTextPositionRange().GetStartPosition().GetOffset(), 42);
}

TEST(BaseParserTest, ContextWithOneCharacterTokensOnBothSides) {
  TToyParser parser;
  String text = u"0123456789012345678901234567890 a ) b 0123456789012345678901234567890";
  const Result r = parser.Parse(text);
  // The fault is ")" after the blank; the previous token is that blank. Both are one character,
  // so d = 24: 24 characters before the blank and 24 after ")".
  EXPECT_EQ(OnlyError(r)->GetErrorDescription(),
            u"[Expression Error]: Unexpected \")\". [9012345678901234567890 a \u2038) b 012345678901234567890]");
}

TEST(BaseParserTest, LongTokensLeaveNoRoomForContext) {
  TToyParser parser;
  // The 60-character word is quoted whole, and the "(" directly before it is left out because the
  // word has used up the room.
  const String word(60, u'w');
  const Result r = parser.Parse(u"(" + word);
  EXPECT_EQ(OnlyError(r)->GetErrorDescription(),
            u"[Expression Error]: Expected ) but got \"EOF\". [" + word + u"\u2038]");
}

TEST(BaseParserTest, AnErrorInsideThePreviousOneIsDropped) {
  TToyParser parser;
  parser.script = [](TToyParser& p) {
    p.AdvanceToNext();  // "ab"
    // This error covers offsets 1 and 2. The next report names the same token and so starts inside
    // it, whereas the blank at offset 3 starts just where this error ends and is accepted.
    p.ReportError(TToyErrorType::Unexpected);
    p.ReportError(TToyErrorType::Unexpected, u" again");  // starts before the first one ends
    p.AdvanceToNext();  // " "
    p.ReportError(TToyErrorType::Unexpected, u" later");
    p.ReportError(TToyErrorType::Unexpected, u" dropped");
  };
  const Result r = parser.Parse(u"ab cd");
  ASSERT_EQ(r->GetErrors()->GetCount(), 2);
  EXPECT_EQ(r->GetErrors()->GetItem(0)->GetErrorDescription(), u"[Expression Error]: Unexpected \"ab\". [\u2038ab cd]");
  EXPECT_EQ(r->GetErrors()->GetItem(1)->GetErrorDescription(),
            u"[Expression Error]: Unexpected \" \" later. [ab\u2038 cd]");
  // An index outside the list gives null at either end instead of raising.
  EXPECT_EQ(r->GetErrors()->GetItem(2), nullptr);
  EXPECT_EQ(r->GetErrors()->GetItem(-1), nullptr);
}

TEST(BaseParserTest, ReportingNeverRaises) {
  TToyParser parser;
  parser.script = [](TToyParser& p) {
    p.AdvanceToNext();
    // GetErrorString throws for this type. The exception's message becomes the description, so the
    // report is still recorded.
    p.ReportError(TToyErrorType::Throwing);
  };
  const Result r = parser.Parse(u"x");
  EXPECT_EQ(OnlyError(r)->GetErrorDescription(), u"[Expression Error]: no message for this error [\u2038x]");
}

TEST(BaseParserTest, ReportingBeforeTheFirstToken) {
  TToyParser parser;
  // No token is current yet, so the token text and the context are empty and the position falls
  // back to offset 1.
  parser.script = [](TToyParser& p) { p.ReportError(TToyErrorType::Unexpected); };
  const auto e = OnlyError(parser.Parse(u"abc"));
  EXPECT_EQ(e->GetErrorDescription(), u"[Expression Error]: Unexpected \"\". [\u2038]");
  EXPECT_EQ(e->GetTextPositionRange().GetStartPosition().GetOffset(), 1);
}

TEST(BaseParserTest, TokenMovement) {
  TToyParser parser;
  parser.script = [](TToyParser& p) {
    EXPECT_EQ(p.GetPrevTokenKind(), K::tkEOF);  // no previous token yet
    p.AdvanceToNext();                          // a
    // Given a kind, the call tests the current token, here "a", and moves on when it matches.
    EXPECT_FALSE(p.AdvanceToNextIf(K::tkOpen));
    EXPECT_TRUE(p.Expect(K::tkText));
    EXPECT_TRUE(p.AdvanceToNextIf(K::tkText));  // now the blank
    EXPECT_EQ(p.GetPrevTokenKind(), K::tkText);
    // Given a predicate, the call tests the look-ahead instead: the blank is current and "(" comes
    // next. An empty predicate matches nothing.
    EXPECT_FALSE(p.AdvanceToNextIf(TToyParser::TTokenTestProc()));
    EXPECT_FALSE(p.AdvanceToNextIf([](K k) { return k == K::tkClose; }));
    EXPECT_TRUE(p.AdvanceToNextIf([](K k) { return k == K::tkOpen; }));  // the look-ahead becomes current
    EXPECT_TRUE(p.Expect(K::tkOpen));
    EXPECT_EQ(p.GetPrevTokenKind(), K::tkWhiteSpace);
    EXPECT_EQ(p.LookAheadToken().GetText(), u"b");
    EXPECT_EQ(p.TokenString(p.FCurrentToken), u"(");
  };
  parser.Parse(u"a (b");
}

TEST(BaseParserTest, SkipToAKindThatIsMissing) {
  TToyParser parser;
  parser.script = [](TToyParser& p) {
    p.AdvanceToNext();
    const auto prev = p.FPrevToken;
    // The search runs through to "c" without finding a ")". The end token does not become current.
    EXPECT_FALSE(p.AdvanceToNext(K::tkClose));
    EXPECT_EQ(p.FCurrentToken.GetText(), u"c");  // the last token read
    EXPECT_EQ(p.FPrevToken.GetTokenIndex(), prev.GetTokenIndex());               // skipping does not move the previous token
  };
  parser.Parse(u"a b c");
}

TEST(BaseParserTest, SkipToAKindStopsBeforeIt) {
  TToyParser parser;
  parser.script = [](TToyParser& p) {
    p.AdvanceToNext();
    // The wanted kind is left as the look-ahead, so one more AdvanceToNext would make it current.
    EXPECT_TRUE(p.AdvanceToNext(K::tkClose));
    EXPECT_EQ(p.FCurrentToken.GetText(), u"b");
    EXPECT_EQ(p.LookAheadToken().GetTokenKind(), K::tkClose);
  };
  parser.Parse(u"a b) c");
}

TEST(BaseParserTest, PushPopRestoresTheCurrentTokenButNotThePrevious) {
  TToyParser parser;
  parser.script = [](TToyParser& p) {
    p.AdvanceToNext();
    p.AdvanceToNext();  // blank
    const auto current = p.FCurrentToken;
    // Push saves the place in the text and Pop goes back to it. The two moves reach "b" and the
    // second blank; Pop returns to the first blank, but the previous token stays "b".
    p.Push();
    p.AdvanceToNext();
    p.AdvanceToNext();
    const auto movedPrev = p.FPrevToken;
    p.Pop();
    EXPECT_EQ(p.FCurrentToken.GetTokenIndex(), current.GetTokenIndex());
    EXPECT_EQ(p.FPrevToken.GetTokenIndex(), movedPrev.GetTokenIndex());
    EXPECT_EQ(p.AdvanceToNext().GetText(), u"b");
    p.Push();
    p.AdvanceToNext();
    // Drop discards the saved place without going back, so the second blank stays current and "c"
    // follows.
    p.Drop();
    EXPECT_EQ(p.FCurrentToken.GetTokenKind(), K::tkWhiteSpace);
    EXPECT_EQ(p.AdvanceToNext().GetText(), u"c");
  };
  parser.Parse(u"a b c");
}

TEST(BaseParserTest, AFreshParseDoesNotSeeTheLastParsesTokens) {
  TToyParser parser;
  // Stops with an error after reading tokens. If the previous token survived, the second parse
  // would take its error context from it and show text before the mark.
  parser.Parse(u"first text that stops (here");
  parser.script = [](TToyParser& p) {
    EXPECT_FALSE(p.FCurrentToken);
    EXPECT_FALSE(p.FPrevToken);
    p.AdvanceToNext();
    p.ReportError(TToyErrorType::Unexpected);
  };
  const Result r = parser.Parse(u"x y");
  EXPECT_EQ(OnlyError(r)->GetErrorDescription(), u"[Expression Error]: Unexpected \"x\". [\u2038x y]");
}

TEST(BaseParserTest, ExceptionsFromTheGrammarPropagate) {
  TToyParser parser;
  // Unlike an exception raised while an error message is being made, one thrown by DoParse reaches
  // the caller of Parse.
  parser.script = [](TToyParser&) { throw EArgumentException(u"bad child"); };
  EXPECT_THROW(parser.Parse(u"x"), EArgumentException);
  parser.script = nullptr;
  EXPECT_FALSE(parser.Parse(u"x")->GetHasErrors());  // the parser is usable again
}

TEST(BaseParserTest, NestingDepthIsCapped) {
  TToyParser parser;
  parser.SetMaxNestingDepth(10);
  // The root list takes one level itself, so nine groups make ten levels and just fit the cap.
  const Result ok = parser.Parse(String(9, u'(') + String(9, u')'));
  EXPECT_FALSE(ok->GetHasErrors());
  EXPECT_EQ(parser.deepestNesting, 10);

  const Result deep = parser.Parse(String(10, u'(') + String(10, u')'));
  const auto e = OnlyError(deep);
  EXPECT_EQ(e->GetErrorType(), TToyErrorType::TooDeep);
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test.
  EXPECT_EQ(e->GetErrorDescription().rfind(u"[Expression Error]: The text nests deeper than 10 levels. [", 0), 0u);
  // The tenth "(" has been stepped over before the eleventh level is refused, so the error falls
  // on the first ")" at offset 11. The failed match then unwinds without further reports.
  EXPECT_EQ(e->GetTextPositionRange().GetStartPosition().GetOffset(), 11);
}

TEST(BaseParserTest, DefaultNestingCapStopsRunawayInput) {
  TToyParser parser;
  const int n = 100000;  // far deeper than any stack would take without the cap
  const Result r = parser.Parse(String(n, u'('));
  EXPECT_EQ(OnlyError(r)->GetErrorType(), TToyErrorType::TooDeep);
  // The depth is recorded after a level has been granted, so it ends exactly at the cap.
  EXPECT_EQ(parser.deepestNesting, TToyParser::cDefaultMaxNestingDepth);
}

TEST(BaseParserTest, InputLengthIsCapped) {
  TToyParser parser;
  parser.SetMaxInputLength(5);
  // Five characters meet the limit exactly and still pass.
  EXPECT_FALSE(parser.Parse(u"a b c")->GetHasErrors());
  const Result r = parser.Parse(u"a b c d");
  const auto e = OnlyError(r);
  // The length limit uses the same error type as the nesting limit, the one GetLimitErrorType
  // returns.
  EXPECT_EQ(e->GetErrorType(), TToyErrorType::TooDeep);
  EXPECT_EQ(e->GetErrorDescription(),
            u"[Expression Error]: The text of 7 characters is longer than the limit of 5 characters. [\u2038]");
  EXPECT_EQ(r->GetAST(), nullptr);  // the grammar did not run
}

TEST(BaseParserTest, NullReaderIsRefused) {
  TToyParser parser;
  EXPECT_THROW(parser.Parse(ITextReaderPtr()), EArgumentNilException);
}

}  // namespace
}  // namespace taskelo
