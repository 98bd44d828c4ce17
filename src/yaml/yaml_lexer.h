// Splits YAML (or, in JSON mode, JSON) text read through an IInputReader into tokens. It
// decides token boundaries, cooks quoted and block scalars into their final text and reports
// indentation; it builds no values.
#pragma once

#include <vector>

#include "core/base/strings.h"
#include "yaml/yaml.h"
#include "yaml/yaml_io.h"

namespace taskelo {

// EOF_ stands for the token kind named "EOF" (the C library owns that name as a macro).
enum class TYAMLTokenKind {
  EOF_, NewLine, Indent, Key, Value, SequenceItem, Colon, Comma, LBracket, RBracket, LBrace, RBrace,
  QuotedString, Literal, Folded, Directive, DocStart, DocEnd, Anchor, Alias, Tag, Comment, SetItem
};

// The kind's name as messages print it ("EOF", "NewLine", ...).
String TokenKindName(TYAMLTokenKind kind);

struct TYAMLToken {
  TYAMLTokenKind TokenKind = TYAMLTokenKind::EOF_;
  String Prefix;
  String Value;
  int Line = 0;
  int Column = 0;
  int IndentLevel = 0;
};

// The longest input the reader accepts, in UTF-16 units; longer input is an error, not a crash.
constexpr int YAMLMaxInputLength = 256 * 1024 * 1024;

class TYAMLLexer {
 public:
  struct TTag {
    String Prefix;
    String Handle;
  };

  TYAMLLexer(const IInputReaderPtr& reader, const IYAMLParserOptionsPtr& options);
  TYAMLLexer(const TYAMLLexer&) = delete;
  TYAMLLexer& operator=(const TYAMLLexer&) = delete;

  TYAMLToken NextToken();
  // The next token into out, whose text buffers are reused (no allocation per token).
  void NextToken(TYAMLToken& out);
  TYAMLToken PeekToken();
  TYAMLTokenKind PeekTokenKind() {
    EnsurePeeked();
    return FPeekedToken.TokenKind;
  }
  int GetLine() const { return InLine(); }
  int GetColumn() const { return InColumn(); }
  bool IsAtEnd() const { return InEOF(); }

 private:
  // The reader's hot calls, without virtual dispatch for the two readers the library makes
  // (a call per character otherwise dominates reading a large text).
  template <typename F>
  [[gnu::always_inline]] auto OnReader(F f) const {
    if (FStringReader) return f(*FStringReader);
    if (FStreamReader) return f(*FStreamReader);
    return f(*FReader);
  }
  [[gnu::always_inline]] char16_t InCurrent() const { return OnReader([](auto& r) { return r.Current(); }); }
  [[gnu::always_inline]] char16_t InRead() const { return OnReader([](auto& r) { return r.Read(); }); }
  [[gnu::always_inline]] bool InEOF() const { return OnReader([](auto& r) { return r.IsEOF(); }); }
  char16_t InPeek(int offset) const { return OnReader([offset](auto& r) { return r.Peek(offset); }); }
  [[gnu::always_inline]] int InLine() const { return OnReader([](auto& r) { return r.Line(); }); }
  [[gnu::always_inline]] int InColumn() const { return OnReader([](auto& r) { return r.Column(); }); }
  [[gnu::always_inline]] int InPosition() const { return OnReader([](auto& r) { return r.Position(); }); }

  void EnsurePeeked() {
    if (!FHasPeekedToken) {
      ScanAndTrack(FPeekedToken);
      FHasPeekedToken = true;
    }
  }
  void ScanToken(TYAMLToken& tok);
  void ScanAndTrack(TYAMLToken& tok);
  // The current character and those after it that the reader holds in memory (the rest of a
  // string, a stream reader's buffered block; empty for other readers): scanners take runs of
  // it at once rather than one reader call per character, and leave the rest to the careful
  // per-character loop. A run may take all of a string's rest, but never the last character a
  // stream reader holds (its current character must stay in its buffer).
  [[gnu::always_inline]] std::u16string_view Rest() const {
    if (FStringReader) return FStringReader->Rest();
    if (FStreamReader) return FStreamReader->Rest();
    return std::u16string_view();
  }
  [[gnu::always_inline]] std::size_t RunLimit(std::u16string_view r) const {
    return FStringReader || r.empty() ? r.size() : r.size() - 1;
  }
  // Moves past n characters of Rest(), none of them a line break.
  [[gnu::always_inline]] void AdvanceRun(std::size_t n) {
    if (n == 0) return;
    if (FStringReader) FStringReader->AdvanceInLine(static_cast<int>(n));
    else FStreamReader->AdvanceInLine(static_cast<int>(n));
  }
  // Appends the first n characters of rest (none a line break) to the text buffer and moves past them.
  void TakeRun(std::u16string_view rest, std::size_t n);
  // Whether the plain scalar that ends at this line break surely does not go on to the next
  // line (a quick look that spares the saved position in the common case).
  bool PlainScalarEndsHere(int parentIndent) const;
  void TrimBuilder();
  // Hands the text buffer's content to the token; the buffers swap, so neither allocates.
  void TakeText(TYAMLToken& tok) { tok.Value.swap(FStringBuilder); }
  void ContinuePlainScalar(String& text, int parentIndent);
  [[noreturn]] void Error(const String& message) const;
  void Append(char16_t c);
  void SkipWhitespace();
  int SkipWhitespaceAndCalculateIndent();
  // The readers below leave their text in FStringBuilder and return it.
  const String& ReadComment();
  const String& ReadDirective();
  const String& ReadDoubleQuotedString();
  const String& ReadSingleQuotedString();
  const String& ReadUnquotedString(bool clearBuffer);
  const String& ReadNumber();
  const String& ReadAnchorOrAlias();
  TTag ReadTag();
  void PushIndentLevel(int value);
  void PopIndentLevel();
  int CurrentIndentLevel() const { return FIndentStack.empty() ? 0 : FIndentStack.back(); }
  bool IsTimestampStart();
  const String& ReadTimestamp();
  bool IsSpecialFloat();
  const String& ReadSpecialFloat();
  const String& ReadLiteralScalar();
  String ReadFoldedScalar();
  // Reads a block scalar's content lines into FBlockText / FBlockLines.
  void ReadBlockLines(int explicitIndent);
  std::vector<String> BlockLineTexts() const;
  static bool IsWhitespace(char16_t ch) { return ch == u' ' || ch == u'\t'; }
  static bool IsFlowIndicator(char16_t ch) {
    return ch == u',' || ch == u'[' || ch == u']' || ch == u'{' || ch == u'}';
  }
  // In block context a number or timestamp followed by a flow indicator runs on as plain text.
  const String& ContinuePlainInBlock();
  bool IsPlainColonStop();
  bool IsDocumentMarker(char16_t c);
  bool IsLastChar(int offset = 0);
  bool EndsName(bool alias);
  // Header of a block scalar; returns the explicit indentation (0 for none).
  int ReadBlockHeader(TYAMLBlockChompingIndicator& chomping);
  void SkipLineBreak();
  static String Chomp(std::vector<String>& lines, TYAMLBlockChompingIndicator chomping);
  void ReadEscape();
  void FoldQuotedLineBreak(std::size_t keep);
  void CheckJSONTokenStart(char16_t c);

  IInputReaderPtr FReader;
  TStreamInputReader* FStreamReader = nullptr;  // FReader when it is one of these, else null
  TStringInputReader* FStringReader = nullptr;
  IYAMLParserOptionsPtr FOptions;
  bool FJSONMode;
  std::vector<int> FIndentStack;
  int FSequenceItemIndent = -1;
  bool FInValueContext = false;
  // Open "[" and "{" not yet closed. Outside them (block context) ",", "[", "]", "{" and "}"
  // are ordinary characters inside a plain scalar, as YAML has it.
  int FFlowLevel = 0;
  // Indentation of the node that owns the rest of the current line (-1: none yet), the column
  // of the line's last scalar, and the current line's indentation.
  int FBlockParentIndent = -1;
  int FLineScalarColumn = -1;
  int FLineIndent = 0;
  TYAMLTokenKind FLastKind = TYAMLTokenKind::NewLine;  // kind of the token scanned last
  String FStringBuilder;
  String FHexBuilder;
  // A block scalar's content lines: their texts one after another, and where each one stands
  // (offset, length); reused from scalar to scalar.
  String FBlockText;
  std::vector<std::pair<std::size_t, std::size_t>> FBlockLines;
  TYAMLToken FPeekedToken;
  bool FHasPeekedToken = false;
};

}  // namespace taskelo
