// A tiny language built on the lexing and parsing bases, the way the system's two languages
// are: words, blanks, line ends, parentheses. Grammar: list = { word | "(" list ")" }.
#pragma once

#include "core/foundation/dsl/lexing_base_lexer.h"
#include "core/foundation/dsl/parsing_ast_node.h"
#include "core/foundation/dsl/parsing_base_parser.h"
#include "core/base/format.h"

namespace taskelo::toy {

enum class TToyTokenKind { tkText, tkWhiteSpace, tkLineEnd, tkOpen, tkClose, tkEOF };
enum class TToyNodeType { Root, Group, Word };
enum class TToyErrorType { TooDeep, ExpectedClose, Unexpected, Throwing };

class TToyLexer : public TBaseLexer<TToyTokenKind> {
 public:
  using TBaseLexer::TBaseLexer;
  using TBaseLexer::IncLine;
  using TBaseLexer::IncTokenStart;

  bool IsNewLineToken(TToyTokenKind kind) const override { return kind == TToyTokenKind::tkLineEnd; }
  TToyTokenKind GetEndTokenID() const override { return TToyTokenKind::tkEOF; }
  // Reads one character to choose the kind, then peeks with Current() before each further Read(),
  // so the character that ends a token stays unread and starts the next one.
  TToken<TToyTokenKind> Next() override {
    const ITextReaderPtr& r = Reader();
    const char16_t ch = r->Read();
    switch (ch) {
      case u'\0':
        // The explicit text is what error messages show for this token, as in: Expected ) but got
        // "EOF".
        return CreateToken(TToyTokenKind::tkEOF, false, u"EOF");
      case u' ':
      case u'\t':
        while (r->Current() == u' ' || r->Current() == u'\t') r->Read();
        return CreateToken(TToyTokenKind::tkWhiteSpace, false, u" ");
      // "\r\n" is one line end, and a "\r" or "\n" alone is one too, so "a\r\nb" gives three
      // tokens before the end token.
      case u'\r':
        if (r->Current() == u'\n') r->Read();
        return CreateToken(TToyTokenKind::tkLineEnd, true, u"CRLF");
      case u'\n':
        return CreateToken(TToyTokenKind::tkLineEnd, true, u"CRLF");
      case u'(':
        return CreateToken(TToyTokenKind::tkOpen, false);
      case u')':
        return CreateToken(TToyTokenKind::tkClose, false);
      default:
        while (true) {
          const char16_t c = r->Current();
          // These are the characters the other cases start with, so the word in "ab(c" stops
          // before "(". The '\0' test ends a word at the end of the text.
          if (c == u'\0' || c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'(' || c == u')') break;
          r->Read();
        }
        return CreateToken(TToyTokenKind::tkText, false);
    }
  }
};

class TToyNode : public TASTNodeBase<TToyNodeType> {
 public:
  explicit TToyNode(TToyNodeType type) : type_(type) {}
  TToyNodeType GetNodeType() const override { return type_; }
  // A word takes no children.
  void ChildAdded(const IASTNodePtr<TToyNodeType>&) override {
    if (type_ == TToyNodeType::Word) throw EArgumentException(u"A word has no children.");
  }

 private:
  TToyNodeType type_;
};

class TToyParser : public TBaseParser<TToyTokenKind, TToyNodeType, TToyErrorType> {
 public:
  using K = TToyTokenKind;
  // Expose the base's protected helpers to the tests.
  using TBaseParser::AdvanceToNext;
  using TBaseParser::AdvanceToNextIf;
  using TBaseParser::Drop;
  using TBaseParser::Expect;
  using TBaseParser::FCurrentToken;
  using TBaseParser::FLexer;
  using TBaseParser::FPrevToken;
  using TBaseParser::GetPrevTokenKind;
  using TBaseParser::LookAheadToken;
  using TBaseParser::Pop;
  using TBaseParser::Push;
  using TBaseParser::ReportError;
  using TBaseParser::TokenString;

  // When set, DoParse runs this instead of the grammar.
  std::function<void(TToyParser&)> script;
  // Keeps the highest depth over all parses of one parser object; a later, shallower parse does
  // not lower it.
  int deepestNesting = 0;

 protected:
  ILexerPtr<K> CreateLexer(const ITextReaderPtr& reader) override { return std::make_shared<TToyLexer>(reader); }
  void DoParse(const IParseDataPtr<TToyNodeType, TToyErrorType>& data) override {
    if (script) {
      script(*this);
      return;
    }
    auto root = std::make_shared<TToyNode>(TToyNodeType::Root);
    // The root is handed over before a token is read, so a text that fails partway still leaves
    // the part built so far in the result.
    data->SetAST(root);
    // No token is current until the first advance, and both the root's start position and
    // MatchList need one.
    AdvanceToNext();
    root->SetStartTextPosition(FCurrentToken.GetStartPosition());
    // The return value can be ignored because a failure has already been recorded as an error.
    MatchList(root, K::tkEOF);
  }
  String GetErrorString(TToyErrorType type, const String& tokenText, const String& data) override {
    switch (type) {
      case TToyErrorType::ExpectedClose:
        return Format(u"Expected ) but got \"%s\".", {tokenText});
      case TToyErrorType::Unexpected:
        // data follows the closing quote directly, so the caller brings its own blank, as " later"
        // does.
        return Format(u"Unexpected \"%s\"%s.", {tokenText, data});
      case TToyErrorType::Throwing:
        throw Exception(u"no message for this error");
      default:
        return u"Too deep.";
    }
  }
  TToyErrorType GetLimitErrorType() const override { return TToyErrorType::TooDeep; }

 private:
  // Adds words and groups to parent until closer is the current token, and leaves closer for the
  // caller to check and step over. False means that an error has been reported; callers pass it up
  // without adding their own.
  bool MatchList(const std::shared_ptr<TToyNode>& parent, K closer) {
    TNestingScope nesting(*this);
    // A refused level must end the call before it recurses again. This is what bounds the stack
    // for a long run of "(".
    if (!nesting) return false;
    deepestNesting = std::max(deepestNesting, GetNestingDepth());
    // The end of the text stops the loop inside a group as well. MatchList then returns true, and
    // the caller's Expect finds the ")" missing.
    while (!FCurrentToken.IsKind(closer) && !FCurrentToken.IsKind(K::tkEOF)) {
      switch (FCurrentToken.GetTokenKind()) {
        case K::tkText: {
          auto word = std::make_shared<TToyNode>(TToyNodeType::Word);
          word->SetStartTextPosition(FCurrentToken.GetStartPosition());
          word->SetEndTextPosition(FCurrentToken.GetEndPosition());
          parent->GetChildNodes()->Add(word);
          AdvanceToNext();
          break;
        }
        case K::tkOpen: {
          auto group = std::make_shared<TToyNode>(TToyNodeType::Group);
          group->SetStartTextPosition(FCurrentToken.GetStartPosition());
          // Added before its content is read, so an unclosed group stays in the tree with the
          // children found so far.
          parent->GetChildNodes()->Add(group);
          AdvanceToNext();
          if (!MatchList(group, K::tkClose)) return false;
          if (!Expect(K::tkClose)) {
            ReportError(TToyErrorType::ExpectedClose);
            return false;
          }
          group->SetEndTextPosition(FCurrentToken.GetEndPosition());
          // Steps past the group's own ")". Left current, it would end the enclosing group too
          // early or count as a stray one in the root list.
          AdvanceToNext();
          break;
        }
        // Reached in the root list alone, since inside a group tkClose is the closer and ends the
        // loop.
        case K::tkClose:
          ReportError(TToyErrorType::Unexpected);
          return false;
        // Blanks and line ends separate words and leave no node.
        default:
          AdvanceToNext();
      }
    }
    return true;
  }
};

}  // namespace taskelo::toy
