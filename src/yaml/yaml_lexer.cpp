#include "yaml/yaml_lexer.h"

#include <array>

#include "core/base/format.h"
#include "yaml/yaml_utils.h"

namespace taskelo {

namespace {

constexpr int kMaxIndentEntries = 100;

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsIdent(char16_t c) { return TCharClassHelper::IsIdentifierChar(c); }
bool IsBreak(char16_t c) { return c == u'\n' || c == u'\r'; }

// The characters that may end a plain scalar (which of them do depends on the context).
constexpr auto kPlainStops = [] {
  std::array<bool, 128> t{};
  for (char c : {'\n', '\r', '#', ':', ',', '[', ']', '{', '}'}) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

// The character a YAML escape stands for: 0 with ok for "\0", invalid when not an escape.
enum class EscKind { Invalid, Simple, Numeric };
EscKind YAMLEscape(char16_t c, char16_t& out) {
  switch (c) {
    case u'0': out = 0; return EscKind::Simple;
    case u'a': out = 7; return EscKind::Simple;
    case u'b': out = 8; return EscKind::Simple;
    case u't': out = 9; return EscKind::Simple;
    case u'n': out = 10; return EscKind::Simple;
    case u'v': out = 11; return EscKind::Simple;
    case u'f': out = 12; return EscKind::Simple;
    case u'r': out = 13; return EscKind::Simple;
    case u'e': out = 27; return EscKind::Simple;
    case u' ': out = u' '; return EscKind::Simple;
    case u'\t': out = u'\t'; return EscKind::Simple;  // a backslash before a real tab
    case u'"': out = u'"'; return EscKind::Simple;
    case u'/': out = u'/'; return EscKind::Simple;
    case u'\\': out = u'\\'; return EscKind::Simple;
    case u'N': out = 0x85; return EscKind::Simple;
    case u'_': out = 0xA0; return EscKind::Simple;
    case u'L': out = 0x2028; return EscKind::Simple;
    case u'P': out = 0x2029; return EscKind::Simple;
    case u'x':
    case u'u':
    case u'U': return EscKind::Numeric;
    default: return EscKind::Invalid;
  }
}

bool JSONEscapeAllowed(char16_t c) {
  return c == u'b' || c == u'f' || c == u'n' || c == u'r' || c == u't' || c == u'"' || c == u'\\' || c == u'/' ||
         c == u'u';
}

}  // namespace

String TokenKindName(TYAMLTokenKind kind) {
  static const char16_t* const names[] = {u"EOF",      u"NewLine",   u"Indent",       u"Key",       u"Value",
                                          u"SequenceItem", u"Colon", u"Comma",        u"LBracket",  u"RBracket",
                                          u"LBrace",   u"RBrace",    u"QuotedString", u"Literal",   u"Folded",
                                          u"Directive", u"DocStart", u"DocEnd",       u"Anchor",    u"Alias",
                                          u"Tag",      u"Comment",   u"SetItem"};
  return names[static_cast<int>(kind)];
}

TYAMLLexer::TYAMLLexer(const IInputReaderPtr& reader, const IYAMLParserOptionsPtr& options)
    : FReader(reader), FOptions(options), FJSONMode(options ? options->GetJSONMode() : false) {
  FStreamReader = Supports<TStreamInputReader>(reader).get();
  if (!FStreamReader) FStringReader = Supports<TStringInputReader>(reader).get();
  FIndentStack.reserve(kMaxIndentEntries);
  FIndentStack.push_back(0);
  FStringBuilder.reserve(1024);
  FHexBuilder.reserve(8);
}

void TYAMLLexer::Error(const String& message) const {
  throw EYAMLParseException(message, InLine(), InColumn());
}

void TYAMLLexer::Append(char16_t c) {
  if (FStringBuilder.size() >= static_cast<std::size_t>(YAMLMaxInputLength))
    Error(Format(u"Input exceeds the maximum size of %d characters", {YAMLMaxInputLength}));
  FStringBuilder += c;
}

TYAMLToken TYAMLLexer::PeekToken() {
  EnsurePeeked();
  return FPeekedToken;
}

TYAMLToken TYAMLLexer::NextToken() {
  TYAMLToken tok;
  NextToken(tok);
  return tok;
}

void TYAMLLexer::NextToken(TYAMLToken& out) {
  if (FHasPeekedToken) {
    FHasPeekedToken = false;
    // Field by field: the texts trade buffers, so that both tokens keep their room.
    out.TokenKind = FPeekedToken.TokenKind;
    out.Line = FPeekedToken.Line;
    out.Column = FPeekedToken.Column;
    out.IndentLevel = FPeekedToken.IndentLevel;
    if (FPeekedToken.Value.empty()) out.Value.clear();  // most tokens without text: no swap needed
    else out.Value.swap(FPeekedToken.Value);
    if (!out.Prefix.empty() || !FPeekedToken.Prefix.empty()) out.Prefix.swap(FPeekedToken.Prefix);
    return;
  }
  ScanAndTrack(out);
}

void TYAMLLexer::TakeRun(std::u16string_view rest, std::size_t n) {
  if (n == 0) return;
  if (FStringBuilder.size() + n > static_cast<std::size_t>(YAMLMaxInputLength)) {
    // Past the limit the error names the character where the text became too long.
    for (std::size_t i = 0; i < n; ++i) Append(InRead());
    return;
  }
  FStringBuilder.append(rest.data(), n);
  AdvanceRun(n);
}

void TYAMLLexer::TrimBuilder() {
  std::size_t end = FStringBuilder.size();
  while (end > 0 && FStringBuilder[end - 1] <= u' ') --end;
  std::size_t start = 0;
  while (start < end && FStringBuilder[start] <= u' ') ++start;
  FStringBuilder.resize(end);
  if (start) FStringBuilder.erase(0, start);
}

// Keeps the indentation of the node that owns the rest of the line (the key before ":", the
// "-" or "?" indicator), which decides how far a plain scalar continues on the next lines and
// where a block scalar's content must stand.
void TYAMLLexer::ScanAndTrack(TYAMLToken& tok) {
  ScanToken(tok);
  // Inside brackets a quoted key and its ":" may stand on different lines.
  if (tok.TokenKind != TYAMLTokenKind::Comment && tok.TokenKind != TYAMLTokenKind::Indent &&
      (tok.TokenKind != TYAMLTokenKind::NewLine || FFlowLevel == 0))
    FLastKind = tok.TokenKind;
  switch (tok.TokenKind) {
    case TYAMLTokenKind::NewLine:
      FBlockParentIndent = -1;
      FLineScalarColumn = -1;
      break;
    case TYAMLTokenKind::QuotedString:
      if (FLineScalarColumn <= FBlockParentIndent) FLineScalarColumn = tok.Column - 1;
      break;
    case TYAMLTokenKind::Value:
      // The first scalar after an indicator is the key candidate ("12abc" lexes as two values).
      if (FLineScalarColumn <= FBlockParentIndent) FLineScalarColumn = tok.Column - 1;
      if (FFlowLevel == 0 && !FJSONMode && IsBreak(InCurrent()))
        ContinuePlainScalar(tok.Value, FBlockParentIndent >= 0 ? FBlockParentIndent : FLineIndent - 1);
      break;
    case TYAMLTokenKind::Colon:
      if (FFlowLevel == 0) FBlockParentIndent = FLineScalarColumn >= 0 ? FLineScalarColumn : tok.Column - 1;
      break;
    case TYAMLTokenKind::SequenceItem:
    case TYAMLTokenKind::SetItem:
      FBlockParentIndent = tok.Column - 1;
      FLineScalarColumn = -1;
      break;
    default:
      break;
  }
}

// A plain scalar continues on each following line indented past its parent node, the lines
// folded into one text (a line break becomes a space, n empty lines become n line feeds). A
// comment line, a document marker or a less indented line ends it. A continuation line that
// holds a key (": ") is invalid YAML and is refused rather than read as text.
bool TYAMLLexer::PlainScalarEndsHere(int parentIndent) const {
  const std::u16string_view r = Rest();
  const std::size_t n = r.size();
  if (n == 0) return false;
  std::size_t i = 0;
  int spaces = 0;
  // Past what a stream reader holds nothing is known: the careful path decides then.
  const bool wholeText = FStringReader != nullptr;
  for (;;) {
    if (r[i] == u'\r') {
      ++i;
      if (i < n && r[i] == u'\n') ++i;
    } else {
      ++i;
    }
    spaces = 0;
    while (i < n && r[i] == u' ') {
      ++i;
      ++spaces;
    }
    while (i < n && IsWhitespace(r[i])) ++i;
    if (i >= n || !IsBreak(r[i])) break;
  }
  if (i >= n) return wholeText;
  return spaces <= parentIndent || r[i] == u'#';
}

void TYAMLLexer::ContinuePlainScalar(String& text, int parentIndent) {
  if (PlainScalarEndsHere(parentIndent)) return;
  while (IsBreak(InCurrent())) {
    FReader->SavePosition();
    int breaks = 0;
    int spaces = 0;
    for (;;) {
      SkipLineBreak();
      ++breaks;
      spaces = 0;
      while (InCurrent() == u' ') {
        InRead();
        ++spaces;
      }
      while (IsWhitespace(InCurrent())) InRead();
      if (InEOF() || !IsBreak(InCurrent())) break;
    }
    const char16_t c = InCurrent();
    const bool marker = IsDocumentMarker(u'-') || IsDocumentMarker(u'.');
    if (InEOF() || spaces <= parentIndent || c == u'#' || marker) {
      FReader->RestorePosition();
      return;
    }
    FReader->ClearSavedPosition();
    if (breaks == 1) text += u' ';
    else text.append(static_cast<std::size_t>(breaks - 1), u'\n');
    const std::size_t lineStart = text.size();
    while (!InEOF() && !IsBreak(InCurrent())) {
      const char16_t ch = InCurrent();
      if (ch == u'#' && text.size() > lineStart && IsWhitespace(text.back())) break;
      if (ch == u':') {
        const char16_t n = InPeek(1);
        if (n == 0 || IsWhitespace(n) || IsBreak(n))
          Error(u"A mapping key cannot follow on a continuation line of a plain scalar");
      }
      text += InRead();
    }
    while (text.size() > lineStart && IsWhitespace(text.back())) text.pop_back();
    if (!IsBreak(InCurrent())) return;  // a comment ends the scalar
  }
}

void TYAMLLexer::PushIndentLevel(int value) {
  if (static_cast<int>(FIndentStack.size()) >= kMaxIndentEntries) Error(u"Maximum nesting depth exceeded");
  FIndentStack.push_back(value);
}

void TYAMLLexer::PopIndentLevel() {
  if (FIndentStack.size() <= 1) Error(u"Cannot pop base indent level");
  FIndentStack.pop_back();
}

void TYAMLLexer::SkipWhitespace() {
  const std::u16string_view r = Rest();
  const std::size_t n = RunLimit(r);
  std::size_t i = 0;
  while (i < n && IsWhitespace(r[i])) ++i;
  AdvanceRun(i);
  while (IsWhitespace(InCurrent())) InRead();
}

int TYAMLLexer::SkipWhitespaceAndCalculateIndent() {
  int count = 0;
  {
    const std::u16string_view r = Rest();
    const std::size_t n = RunLimit(r);
    std::size_t i = 0;
    while (i < n && r[i] == u' ') ++i;
    count = static_cast<int>(i);
    AdvanceRun(i);
  }
  for (;;) {
    const char16_t c = InCurrent();
    if (c == u' ') {
      ++count;
    } else if (c == u'\t') {
      if (!FJSONMode) Error(u"Tabs are not allowed for indentation in YAML");
      count += 2;
    } else {
      break;
    }
    InRead();
  }
  return count;
}

void TYAMLLexer::ScanToken(TYAMLToken& tok) {
  for (;;) {
    if (InPosition() > YAMLMaxInputLength)
      Error(Format(u"Input exceeds the maximum size of %d characters", {YAMLMaxInputLength}));
    tok.TokenKind = TYAMLTokenKind::EOF_;
    tok.Prefix.clear();
    tok.Value.clear();
    tok.IndentLevel = 0;
    tok.Line = InLine();
    tok.Column = InColumn();
    if (InColumn() == 1) {
      const int count = SkipWhitespaceAndCalculateIndent();
      tok.IndentLevel = count;
      FLineIndent = count;
      // Inside brackets and braces, and anywhere in JSON, indentation carries no structure:
      // it is not stacked, so deep JSON nesting is bounded by the parser's depth, not by the
      // indentation stack.
      // Comment lines and blank lines carry no structure either.
      const char16_t first = InCurrent();
      const bool structural =
          FFlowLevel == 0 && !FJSONMode && !InEOF() && first != u'#' && !IsBreak(first);
      if (structural && count > CurrentIndentLevel()) {
        PushIndentLevel(count);
        tok.TokenKind = TYAMLTokenKind::Indent;
        return;
      }
      while (structural && FIndentStack.size() > 1 && count < CurrentIndentLevel()) PopIndentLevel();
    } else {
      tok.IndentLevel = FSequenceItemIndent >= 0 ? FSequenceItemIndent : CurrentIndentLevel();
      SkipWhitespace();
    }
    if (InEOF()) return;
    tok.Line = InLine();
    tok.Column = InColumn();
    const char16_t c = InCurrent();
    if (FJSONMode) CheckJSONTokenStart(c);
    auto kind = [&](TYAMLTokenKind k) { tok.TokenKind = k; };
    switch (c) {
      case u'\n':
      case u'\r':
        FSequenceItemIndent = -1;
        FInValueContext = false;
        InRead();
        if (c == u'\r' && InCurrent() == u'\n') InRead();
        return kind(TYAMLTokenKind::NewLine);
      case u'!': {
        const TTag t = ReadTag();
        if (t.Handle.empty()) Error(u"Invalid tag name");
        kind(TYAMLTokenKind::Tag);
        tok.Prefix = t.Prefix;
        tok.Value = t.Handle;
        return;
      }
      case u'"':
        kind(TYAMLTokenKind::QuotedString);
        static_cast<void>(ReadDoubleQuotedString());
        TakeText(tok);
        return;
      case u'#':
        kind(TYAMLTokenKind::Comment);
        static_cast<void>(ReadComment());
        TakeText(tok);
        return;
      case u'%':
        kind(TYAMLTokenKind::Directive);
        static_cast<void>(ReadDirective());
        TakeText(tok);
        return;
      case u'&':
        InRead();
        kind(TYAMLTokenKind::Anchor);
        static_cast<void>(ReadAnchorOrAlias());
        TakeText(tok);
        // A name that runs on into other characters ("&an:chor") is refused, not cut short.
        if (tok.Value.empty() || !EndsName(false)) Error(u"Invalid anchor name");
        return;
      case u'\'':
        if (FJSONMode) Error(u"Single-quoted strings are not valid in JSON");
        kind(TYAMLTokenKind::QuotedString);
        static_cast<void>(ReadSingleQuotedString());
        TakeText(tok);
        return;
      case u'*':
        InRead();
        kind(TYAMLTokenKind::Alias);
        static_cast<void>(ReadAnchorOrAlias());
        TakeText(tok);
        if (tok.Value.empty() || !EndsName(true)) Error(u"Invalid alias name");
        return;
      case u'+':
        kind(TYAMLTokenKind::Value);
        static_cast<void>(IsSpecialFloat() ? ReadSpecialFloat() : ReadNumber());
        TakeText(tok);
        return;
      case u',':
        FInValueContext = false;
        InRead();
        return kind(TYAMLTokenKind::Comma);
      case u'-': {
        const char16_t n = InPeek(1);
        if (n == u' ' || n == u'\t' || IsBreak(n) || (n == 0 && IsLastChar())) {
          FSequenceItemIndent = tok.Column - 1;
          tok.IndentLevel = FSequenceItemIndent;
          InRead();
          return kind(TYAMLTokenKind::SequenceItem);
        }
        if (IsDocumentMarker(u'-')) {
          FReader->Skip(3);
          return kind(TYAMLTokenKind::DocStart);
        }
        kind(TYAMLTokenKind::Value);
        static_cast<void>(IsSpecialFloat() ? ReadSpecialFloat() : ReadNumber());
        TakeText(tok);
        return;
      }
      case u'.':
        if (IsDocumentMarker(u'.')) {
          FReader->Skip(3);
          return kind(TYAMLTokenKind::DocEnd);
        }
        if (IsSpecialFloat()) {
          kind(TYAMLTokenKind::Value);
          static_cast<void>(ReadSpecialFloat());
          TakeText(tok);
        } else if (IsDigit(InPeek(1))) {
          if (FJSONMode) Error(u"Decimal numbers must have a leading digit before the dot in JSON");
          kind(TYAMLTokenKind::Value);
          static_cast<void>(ReadNumber());
          TakeText(tok);
        } else {
          kind(TYAMLTokenKind::Value);
          static_cast<void>(ReadUnquotedString(true));
          TakeText(tok);
        }
        return;
      case u':':
        // ":" followed by more text starts a plain scalar ("::vector", ":x"), except right
        // after a quoted key or a closing bracket, where it is the JSON-like indicator.
        if (!FJSONMode && !IsPlainColonStop() && FLastKind != TYAMLTokenKind::QuotedString &&
            FLastKind != TYAMLTokenKind::RBracket && FLastKind != TYAMLTokenKind::RBrace) {
          kind(TYAMLTokenKind::Value);
          static_cast<void>(ReadUnquotedString(true));
          TakeText(tok);
          return;
        }
        FInValueContext = true;
        InRead();
        return kind(TYAMLTokenKind::Colon);
      case u'>':
        kind(TYAMLTokenKind::Folded);
        tok.Value = ReadFoldedScalar();
        return;
      case u'?': {
        const char16_t n = InPeek(1);
        if (n == u' ' || n == u'\t' || IsBreak(n)) {
          InRead();
          return kind(TYAMLTokenKind::SetItem);
        }
        kind(TYAMLTokenKind::Value);
        static_cast<void>(ReadUnquotedString(true));
        TakeText(tok);
        return;
      }
      case u'[':
        FInValueContext = false;
        ++FFlowLevel;
        InRead();
        return kind(TYAMLTokenKind::LBracket);
      case u']':
        FInValueContext = false;
        if (FFlowLevel > 0) --FFlowLevel;
        InRead();
        return kind(TYAMLTokenKind::RBracket);
      case u'{':
        FInValueContext = false;
        ++FFlowLevel;
        InRead();
        return kind(TYAMLTokenKind::LBrace);
      case u'|':
        kind(TYAMLTokenKind::Literal);
        static_cast<void>(ReadLiteralScalar());
        TakeText(tok);
        return;
      case u'}':
        if (FFlowLevel > 0) --FFlowLevel;
        InRead();
        return kind(TYAMLTokenKind::RBrace);
      default:
        break;
    }
    if (IsDigit(c)) {
      // JSON has no timestamps: the look-ahead is left out there.
      kind(TYAMLTokenKind::Value);
      static_cast<void>(!FJSONMode && IsTimestampStart() ? ReadTimestamp() : ReadNumber());
      TakeText(tok);
      return;
    }
    if (!ReadUnquotedString(true).empty()) {
      kind(TYAMLTokenKind::Value);
      TakeText(tok);
      return;
    }
    // Nothing but blanks or control characters: read the next token instead.
  }
}

// JSON text has no comments, tags, anchors, aliases, directives, document markers, block
// indicators, explicit signs or special floats; each is refused where it starts rather than
// read as YAML.
void TYAMLLexer::CheckJSONTokenStart(char16_t c) {
  switch (c) {
    case u'!': case u'#': case u'%': case u'&': case u'*': case u'>': case u'?': case u'|': case u'@': case u'`':
      Error(Format(u"Unexpected character \"%s\" in JSON", {String(1, c)}));
    case u'+':
      Error(u"Numbers must not start with \"+\" in JSON");
    case u'-':
      if (!IsDigit(InPeek(1))) Error(u"A \"-\" must be followed by a digit in JSON");
      return;
    case u'.':
      if (IsDigit(InPeek(1))) Error(u"Decimal numbers must have a leading digit before the dot in JSON");
      Error(u"Unexpected character \".\" in JSON");
    default:
      if (c < 0x20 && c != u'\t' && !IsBreak(c)) Error(u"Control characters are not valid in JSON text");
      return;
  }
}

const String& TYAMLLexer::ReadComment() {
  InRead();
  SkipWhitespace();
  return ReadDirective();
}

const String& TYAMLLexer::ReadDirective() {
  FStringBuilder.clear();
  {
    const std::u16string_view r = Rest();
    const std::size_t n = RunLimit(r);
    std::size_t i = 0;
    while (i < n && !IsBreak(r[i])) ++i;
    TakeRun(r, i);
  }
  while (!InEOF() && !IsBreak(InCurrent())) Append(InRead());
  return FStringBuilder;
}

const String& TYAMLLexer::ReadAnchorOrAlias() {
  FStringBuilder.clear();
  {
    const std::u16string_view r = Rest();
    const std::size_t n = RunLimit(r);
    std::size_t i = 0;
    while (i < n && IsIdent(r[i])) ++i;
    TakeRun(r, i);
  }
  while (!InEOF() && IsIdent(InCurrent())) Append(InRead());
  return FStringBuilder;
}

TYAMLLexer::TTag TYAMLLexer::ReadTag() {
  TTag t;
  InRead();  // "!"
  FStringBuilder.clear();
  const char16_t c = InCurrent();
  if (c == u'<') {
    FStringBuilder = u"!";
    while (!InEOF() && InCurrent() != u'>' && !IsBreak(InCurrent())) Append(InRead());
    if (InCurrent() == u'>') Append(InRead());
    t.Handle = FStringBuilder;
    return t;
  }
  if (c == u'!') {
    InRead();
    FStringBuilder = u"!!";
    while (!InEOF() && IsIdent(InCurrent())) Append(InRead());
    t.Handle = FStringBuilder;
    return t;
  }
  while (!InEOF() && IsIdent(InCurrent())) Append(InRead());
  if (InCurrent() == u'!') {
    InRead();
    t.Prefix = FStringBuilder;
    FStringBuilder.clear();
    while (!InEOF() && IsIdent(InCurrent())) Append(InRead());
  }
  t.Handle = FStringBuilder;
  return t;
}

const String& TYAMLLexer::ReadUnquotedString(bool clearBuffer) {
  if (clearBuffer) FStringBuilder.clear();
  {
    // The same stops as below, over the text at once; the loop below takes what is left.
    const std::u16string_view r = Rest();
    const std::size_t n = RunLimit(r);
    std::size_t i = 0;
    for (; i < n; ++i) {
      const char16_t c = r[i];
      if (c >= 128 || !kPlainStops[c]) continue;
      if (IsBreak(c) || (FFlowLevel > 0 && IsFlowIndicator(c))) break;
      if (c == u'#') {
        const bool afterBlank = i > 0 ? IsWhitespace(r[i - 1])
                                      : FStringBuilder.empty() || IsWhitespace(FStringBuilder.back());
        if (afterBlank) break;
      }
      if (!FInValueContext && c == u':') {
        if (FJSONMode) break;
        const char16_t next = i + 1 < r.size() ? r[i + 1] : char16_t(0);
        if (next == 0 || IsWhitespace(next) || IsBreak(next) || (FFlowLevel > 0 && IsFlowIndicator(next))) break;
      }
    }
    TakeRun(r, i);
  }
  for (;;) {
    const char16_t c = InCurrent();
    // "#" starts a comment only after a blank: inside a word it is text ("http://h/a#b").
    if (InEOF() || IsBreak(c) || (FFlowLevel > 0 && IsFlowIndicator(c))) break;
    if (c == u'#' && (FStringBuilder.empty() || IsWhitespace(FStringBuilder.back()))) break;
    if (!FInValueContext && c == u':' && (FJSONMode || IsPlainColonStop())) break;
    Append(InRead());
  }
  TrimBuilder();
  return FStringBuilder;
}

const String& TYAMLLexer::ReadNumber() {
  FStringBuilder.clear();
  char16_t c = InCurrent();
  if (c == u'+' || c == u'-') {
    Append(InRead());
    c = InCurrent();
    // A sign that starts no number is the start of a plain word ("-foo").
    if (!IsDigit(c) && c != u'.') return ReadUnquotedString(false);
  }
  if (c == u'0') {
    const char16_t n = InPeek(1);
    const char16_t lower = AsciiLower(n);
    if (lower == u'b' || lower == u'o' || lower == u'x') {
      if (FJSONMode) return ReadUnquotedString(false);
      Append(InRead());
      Append(InRead());
      for (;;) {
        const char16_t d = InCurrent();
        const bool ok = lower == u'b'   ? TCharClassHelper::IsBinaryDigit(d)
                        : lower == u'o' ? TCharClassHelper::IsOctalDigit(d)
                                        : TCharClassHelper::IsHexDigit(d);
        if (!ok) break;
        Append(InRead());
      }
      return ContinuePlainInBlock();
    }
    if (FJSONMode && IsDigit(n)) Error(u"Numbers with leading zeros are not valid in JSON");
  }
  while (IsDigit(InCurrent()) || InCurrent() == u'_') {
    const char16_t d = InRead();
    // JSON has no digit separators: keep the "_" so that the parser refuses the word.
    if (d != u'_' || FJSONMode) Append(d);
  }
  if (InCurrent() == u'.') {
    Append(InRead());
    while (IsDigit(InCurrent())) Append(InRead());
    if (InCurrent() == u'.') return ReadUnquotedString(false);
  }
  if (InCurrent() == u'e' || InCurrent() == u'E') {
    Append(InRead());
    if (InCurrent() == u'+' || InCurrent() == u'-') Append(InRead());
    if (FJSONMode && !IsDigit(InCurrent()))
      Error(u"Invalid number format in JSON: exponent must have at least one digit after e/E");
    while (IsDigit(InCurrent())) Append(InRead());
  }
  return ContinuePlainInBlock();
}

// A number or timestamp followed directly by more text is one plain scalar with it ("1st",
// "8080:80", "20:03:20"), never a number and a second word.
const String& TYAMLLexer::ContinuePlainInBlock() {
  if (FJSONMode) return FStringBuilder;
  const char16_t c = InCurrent();
  if (InEOF() || IsWhitespace(c) || IsBreak(c) || IsPlainColonStop() ||
      (FFlowLevel > 0 && IsFlowIndicator(c)))
    return FStringBuilder;
  return ReadUnquotedString(false);
}

// "---" and "..." are document markers only at the start of a line and followed by a blank,
// a line break or the end ("---word" is a plain scalar).
bool TYAMLLexer::IsDocumentMarker(char16_t c) {
  if (InColumn() != 1 || InCurrent() != c || InPeek(1) != c || InPeek(2) != c) return false;
  const char16_t n = InPeek(3);
  return IsWhitespace(n) || IsBreak(n) || (n == 0 && IsLastChar(2));
}

// Whether an anchor or alias name ends where it should: at a blank, a line break, the end,
// a flow indicator inside brackets, or (after an alias) the ":" of a key.
bool TYAMLLexer::EndsName(bool alias) {
  const char16_t c = InCurrent();
  return InEOF() || IsWhitespace(c) || IsBreak(c) || (FFlowLevel > 0 && IsFlowIndicator(c)) ||
         (alias && c == u':');
}

// Whether the reader's character at the offset is the last one of the input.
bool TYAMLLexer::IsLastChar(int offset) {
  return InPeek(offset) != 0 && InPeek(offset + 1) == 0;
}

// ":" ends a plain scalar when a blank, a line break or the end follows (inside brackets also
// a flow indicator); "a:b" is one scalar.
bool TYAMLLexer::IsPlainColonStop() {
  if (InCurrent() != u':') return false;
  const char16_t n = InPeek(1);
  return n == 0 || IsWhitespace(n) || IsBreak(n) || (FFlowLevel > 0 && IsFlowIndicator(n));
}

bool TYAMLLexer::IsTimestampStart() {
  return IsDigit(InPeek(0)) && IsDigit(InPeek(1)) && IsDigit(InPeek(2)) &&
         IsDigit(InPeek(3)) && InPeek(4) == u'-';
}

const String& TYAMLLexer::ReadTimestamp() {
  FStringBuilder.clear();
  auto atStop = [&]() {
    const char16_t c = InCurrent();
    if (InEOF() || c == 0 || c == u'\t' || IsBreak(c) || c == u' ' || c == u',' || c == u'[' ||
        c == u']' || c == u'{' || c == u'}')
      return true;
    if (c == u':') {
      const char16_t n = InPeek(1);
      return n == u' ' || n == u'\t';
    }
    return false;
  };
  auto takeToStop = [&]() {
    const std::u16string_view r = Rest();
    const std::size_t n = RunLimit(r);
    std::size_t i = 0;
    for (; i < n; ++i) {
      const char16_t c = r[i];
      if (c == 0 || c == u'\t' || IsBreak(c) || c == u' ' || c == u',' || c == u'[' || c == u']' || c == u'{' ||
          c == u'}')
        break;
      if (c == u':' && i + 1 < r.size() && (r[i + 1] == u' ' || r[i + 1] == u'\t')) break;
    }
    TakeRun(r, i);
    while (!atStop()) Append(InRead());
  };
  takeToStop();
  if (FFlowLevel == 0 && IsFlowIndicator(InCurrent())) return ReadUnquotedString(false);
  if (InCurrent() == u' ' && IsDigit(InPeek(1))) {
    bool colon = false;
    for (int i = 1; i <= 10; ++i) {
      const char16_t p = InPeek(i);
      if (p == 0 || p == u' ' || IsBreak(p)) break;
      if (p == u':') {
        colon = true;
        break;
      }
    }
    if (colon) {
      Append(InRead());
      takeToStop();
    }
  }
  TrimBuilder();
  return FStringBuilder;
}

bool TYAMLLexer::IsSpecialFloat() {
  int i = 0;
  const char16_t c = InPeek(0);
  if (c == u'+' || c == u'-') i = 1;
  if (InPeek(i) != u'.') return false;
  String word;
  for (int k = 1; k <= 3; ++k) word += InPeek(i + k);
  if (word != u"nan" && word != u"NaN" && word != u"NAN" && word != u"inf" && word != u"Inf" && word != u"INF")
    return false;
  const char16_t after = InPeek(i + 4);
  return !(TCharClassHelper::IsAlphaNumeric(after) || after == u'_');
}

const String& TYAMLLexer::ReadSpecialFloat() {
  FStringBuilder.clear();
  if (InCurrent() == u'+' || InCurrent() == u'-') Append(InRead());
  Append(InRead());  // "."
  while (TCharClassHelper::IsAlpha(InCurrent())) Append(InRead());
  return FStringBuilder;
}

void TYAMLLexer::ReadEscape() {
  // At the character after a backslash.
  const char16_t e = InCurrent();
  char16_t simple = 0;
  const EscKind k = e > 0xFF ? EscKind::Invalid : YAMLEscape(e, simple);
  if (k == EscKind::Invalid) Error(String(u"Invalid escape sequence: \\") + e);
  if (FJSONMode && !JSONEscapeAllowed(e))
    Error(String(u"Invalid escape sequence in JSON: \\") + e + u" is not supported");
  InRead();
  if (k == EscKind::Simple) {
    Append(simple);
    return;
  }
  const int digits = e == u'x' ? 2 : e == u'u' ? 4 : 8;
  FHexBuilder.clear();
  for (int i = 0; i < digits; ++i) {
    if (!TCharClassHelper::IsHexDigit(InCurrent())) {
      if (e == u'x') Error(u"Invalid hex escape sequence: \\x requires 2 hex digits");
      if (e == u'u') Error(u"Invalid Unicode escape sequence: \\u requires 4 hex digits");
      Error(u"Invalid Unicode escape sequence: \\U requires 8 hex digits");
    }
    FHexBuilder += InRead();
  }
  std::uint32_t v = 0;
  for (char16_t h : FHexBuilder) {
    const unsigned d = h <= u'9' ? h - u'0' : (AsciiLower(h) - u'a' + 10);
    v = v * 16 + d;
  }
  if (v <= 0xFFFF) {
    Append(static_cast<char16_t>(v));
  } else if (v <= 0x10FFFF) {
    v -= 0x10000;
    Append(static_cast<char16_t>(0xD800 + (v >> 10)));
    Append(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
  } else {
    Append(u'?');
  }
}

const String& TYAMLLexer::ReadDoubleQuotedString() {
  InRead();  // opening quote
  FStringBuilder.clear();
  std::size_t escaped = 0;  // text up to here came from escapes and keeps its trailing blanks
  for (;;) {
    {
      // Ordinary characters up to the next one that needs a look of its own.
      const std::u16string_view r = Rest();
      const std::size_t n = RunLimit(r);
      std::size_t i = 0;
      while (i < n && r[i] != u'"' && r[i] != u'\\' && r[i] >= u' ') ++i;
      TakeRun(r, i);
    }
    if (InEOF()) Error(u"Unterminated quoted string");
    const char16_t c = InCurrent();
    if (c == u'"') {
      InRead();
      return FStringBuilder;
    }
    if (c == u'\\') {
      InRead();
      if (InEOF()) Error(u"Unterminated quoted string");
      const char16_t n = InCurrent();
      if (IsBreak(n)) {
        if (FJSONMode) Error(u"Line continuation (backslash followed by newline) is not valid in JSON");
        InRead();
        if (n == u'\r' && InCurrent() == u'\n') InRead();
        SkipWhitespace();
        continue;
      }
      ReadEscape();
      escaped = FStringBuilder.size();
      continue;
    }
    if (FJSONMode && IsBreak(c)) Error(u"Literal line breaks are not allowed in JSON strings. Use \\n for newlines.");
    if (FJSONMode && c < 0x20) Error(u"Control characters must be escaped in JSON strings");
    if (IsBreak(c)) {
      FoldQuotedLineBreak(escaped);
      continue;
    }
    Append(InRead());
  }
}

const String& TYAMLLexer::ReadSingleQuotedString() {
  InRead();  // opening quote
  FStringBuilder.clear();
  for (;;) {
    {
      const std::u16string_view r = Rest();
      const std::size_t n = RunLimit(r);
      std::size_t i = 0;
      while (i < n && r[i] != u'\'' && r[i] != u'\\' && !IsBreak(r[i])) ++i;
      TakeRun(r, i);
    }
    if (InEOF()) Error(u"Unterminated quoted string");
    const char16_t c = InCurrent();
    if (c == u'\'') {
      InRead();
      if (InCurrent() == u'\'') {
        Append(InRead());
        continue;
      }
      return FStringBuilder;
    }
    if (c == u'\\' && IsBreak(InPeek(1))) {
      if (FJSONMode) Error(u"Line continuation (backslash followed by newline) is not valid in JSON");
      InRead();
      const char16_t n = InRead();
      if (n == u'\r' && InCurrent() == u'\n') InRead();
      SkipWhitespace();
      continue;
    }
    if (IsBreak(c)) {
      FoldQuotedLineBreak(0);
      continue;
    }
    Append(InRead());
  }
}

// A line break inside a quoted scalar folds: blanks around it go, and it becomes a space, or
// n line feeds when n empty lines follow it.
void TYAMLLexer::FoldQuotedLineBreak(std::size_t keep) {
  while (FStringBuilder.size() > keep && IsWhitespace(FStringBuilder.back())) FStringBuilder.pop_back();
  SkipLineBreak();
  int empties = 0;
  for (;;) {
    SkipWhitespace();
    if (!IsBreak(InCurrent())) break;
    SkipLineBreak();
    ++empties;
  }
  if (empties == 0) Append(u' ');
  else FStringBuilder.append(static_cast<std::size_t>(empties), u'\n');
}

int TYAMLLexer::ReadBlockHeader(TYAMLBlockChompingIndicator& chomping) {
  InRead();  // "|" or ">"
  chomping = bciClip;
  int indent = 0;
  for (;;) {
    const char16_t c = InCurrent();
    if (InEOF() || IsBreak(c)) break;
    if (c == u'-') chomping = bciStrip;
    else if (c == u'+') chomping = bciKeep;
    else if (IsDigit(c)) indent = c - u'0';
    else if (c == u'#' && IsWhitespace(FReader->Previous())) {
      // A comment after the indicators is no content.
      while (!InEOF() && !IsBreak(InCurrent())) InRead();
      break;
    } else if (!IsWhitespace(c)) break;  // content starts here
    InRead();
  }
  // Only the header's own line break is skipped: empty lines after it are content.
  SkipLineBreak();
  return indent;
}

void TYAMLLexer::SkipLineBreak() {
  const char16_t c = InCurrent();
  if (c == u'\r') {
    InRead();
    if (InCurrent() == u'\n') InRead();
  } else if (c == u'\n') {
    InRead();
  }
}

String TYAMLLexer::Chomp(std::vector<String>& lines, TYAMLBlockChompingIndicator chomping) {
  // Clip and strip drop every trailing empty line (a scalar of empty lines only is empty);
  // clip then ends the text with one line break. Lines are joined with LF, as YAML has it,
  // whatever line breaks the input used.
  if (chomping != bciKeep)
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
  String out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += u'\n';
    out += lines[i];
  }
  if (chomping != bciStrip && !lines.empty()) out += u'\n';
  return out;
}

// The content lines of a block scalar, with their indentation past the content indentation
// kept and "" for empty lines. The content stands further right than the node that owns the
// scalar (the key, or the "-" / "?" indicator); an explicit indentation counts from there.
void TYAMLLexer::ReadBlockLines(int explicitIndent) {
  const int parent = FBlockParentIndent;
  FBlockText.clear();
  FBlockLines.clear();
  int contentIndent = explicitIndent > 0 ? (parent >= 0 ? parent + explicitIndent : explicitIndent) : -1;
  std::size_t total = 0;
  while (!InEOF()) {
    FReader->SavePosition();
    int spaces = 0;
    {
      const std::u16string_view r = Rest();
      const std::size_t n = RunLimit(r);
      std::size_t i = 0;
      while (i < n && r[i] == u' ') ++i;
      spaces = static_cast<int>(i);
      AdvanceRun(i);
    }
    while (InCurrent() == u' ') {
      InRead();
      ++spaces;
    }
    const bool blank = InEOF() || IsBreak(InCurrent());
    if (blank && (contentIndent < 0 || spaces <= contentIndent)) {
      if (InEOF() && spaces == 0) {
        FReader->ClearSavedPosition();
        break;
      }
      FBlockLines.emplace_back(FBlockText.size(), 0);
      SkipLineBreak();
      FReader->ClearSavedPosition();
      continue;
    }
    const bool dedented = contentIndent >= 0 ? spaces < contentIndent : spaces <= parent;
    if (dedented || (spaces == 0 && (IsDocumentMarker(u'-') || IsDocumentMarker(u'.')))) {
      FReader->RestorePosition();
      FInValueContext = false;
      break;
    }
    if (contentIndent < 0) contentIndent = spaces;
    const std::size_t start = FBlockText.size();
    if (spaces > contentIndent) FBlockText.append(static_cast<std::size_t>(spaces - contentIndent), u' ');
    {
      const std::u16string_view r = Rest();
      const std::size_t n = RunLimit(r);
      std::size_t i = 0;
      while (i < n && !IsBreak(r[i])) ++i;
      FBlockText.append(r.data(), i);
      AdvanceRun(i);
    }
    while (!InEOF() && !IsBreak(InCurrent())) FBlockText += InRead();
    total += FBlockText.size() - start + 2;
    if (total > static_cast<std::size_t>(YAMLMaxInputLength))
      Error(Format(u"Input exceeds the maximum size of %d characters", {YAMLMaxInputLength}));
    FBlockLines.emplace_back(start, FBlockText.size() - start);
    SkipLineBreak();
    FReader->ClearSavedPosition();
  }
  // A scalar that ends at a dedented line must not swallow that line's break into content.
}

std::vector<String> TYAMLLexer::BlockLineTexts() const {
  std::vector<String> lines;
  lines.reserve(FBlockLines.size());
  for (const auto& [offset, length] : FBlockLines) lines.emplace_back(FBlockText, offset, length);
  return lines;
}

// Chomped and joined as Chomp does, straight from the line table into the text buffer.
const String& TYAMLLexer::ReadLiteralScalar() {
  TYAMLBlockChompingIndicator chomping;
  const int explicitIndent = ReadBlockHeader(chomping);
  ReadBlockLines(explicitIndent);
  std::size_t count = FBlockLines.size();
  if (chomping != bciKeep)
    while (count > 0 && FBlockLines[count - 1].second == 0) --count;
  FStringBuilder.clear();
  for (std::size_t i = 0; i < count; ++i) {
    if (i) FStringBuilder += u'\n';
    FStringBuilder.append(FBlockText, FBlockLines[i].first, FBlockLines[i].second);
  }
  if (chomping != bciStrip && count > 0) FStringBuilder += u'\n';
  return FStringBuilder;
}

// Folding: a line break between two lines of text becomes a space, and n empty lines between
// them become n line breaks; around a more indented line (one that starts with a blank) the
// line breaks are kept as they are.
String TYAMLLexer::ReadFoldedScalar() {
  TYAMLBlockChompingIndicator chomping;
  const int explicitIndent = ReadBlockHeader(chomping);
  ReadBlockLines(explicitIndent);
  const std::vector<String> raw = BlockLineTexts();
  std::vector<String> lines;
  std::size_t empties = 0;
  const String* previous = nullptr;
  auto moreIndented = [](const String& line) { return line[0] == u' ' || line[0] == u'\t'; };
  for (const String& line : raw) {
    if (line.empty()) {
      ++empties;
      continue;
    }
    if (!previous) {
      lines.insert(lines.end(), empties, String());
      lines.push_back(line);
    } else if (moreIndented(*previous) || moreIndented(line)) {
      lines.insert(lines.end(), empties, String());
      lines.push_back(line);
    } else if (empties == 0) {
      lines.back() += u' ';
      lines.back() += line;
    } else {
      lines.insert(lines.end(), empties - 1, String());
      lines.push_back(line);
    }
    previous = &line;
    empties = 0;
  }
  lines.insert(lines.end(), empties, String());
  return Chomp(lines, chomping);
}

}  // namespace taskelo
