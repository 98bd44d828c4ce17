#include "core/serialization/dsl/dsl_parser.h"

#include <algorithm>

#include "core/base/format.h"
#include "core/base/scope_exit.h"
#include "core/foundation/metadata/class_info.h"
#include "core/base/output.h"
#include "core/foundation/services/project_interface.h"
#include "core/foundation/metadata/rtti.h"
#include "core/base/string_list.h"
#include "core/base/secrets/crypto.h"
#include "core/serialization/cipher_source.h"
#include "core/serialization/dsl/dsl_lexer.h"
#include "core/serialization/dsl/serialization_dsl.h"

namespace taskelo {

namespace {

using K = TDSLTokenKind;

using dsl_internal::EndsTextRun;

// What a quoted text's scan must look at: its end (a NUL, the text's or one inside), a quote, a
// backslash or a line break.
bool IsQuotedTextStop(char16_t c) {
  constexpr std::uint64_t cBelow64 = 1ull << u'\0' | 1ull << u'\n' | 1ull << u'\r' | 1ull << u'"';
  return c < 64 ? (cBelow64 >> c & 1) != 0 : c == u'\\';
}

}  // namespace

ILexerPtr<TDSLTokenKind> TDSLParser::CreateLexer(const ITextReaderPtr& reader) {
  FText = reader->GetOrigin();
  FReader = reader;
  return std::make_shared<TDSLLexer>(reader);
}

void TDSLParser::ReportError(TDSLParserErrorType errorType, const TTextPosition& startPosition,
                             const TTextPosition& endPosition, const String& tokenText, const String& data) {
  if (FFast) MissFastPass();
  TBaseParser::ReportError(errorType, startPosition, endPosition, tokenText, data);
}

void TDSLParser::MissFastPass() const { throw TFastPassMiss{}; }

void TDSLParser::ReportBlockError(const TTextPosition& start, const String& message) {
  if (FFast) MissFastPass();
  // The context is the block's own line from its name on (the parser stands past the block's
  // body by now, at whatever follows it).
  String context;
  if (FText && start.GetOffset() >= 1) {
    const String& text = *FText;
    const std::size_t at = std::min(text.size(), static_cast<std::size_t>(start.GetOffset() - 1));
    std::size_t end = text.find_first_of(u"\r\n", at);
    if (end == String::npos) end = text.size();
    context = text.substr(at, std::min<std::size_t>(end - at, 50));
  }
  RecordDescribedError(TDSLParserErrorType::InvalidBlock, u"[Project Error]: " + message + u" [\u2038" + context + u"]",
                       start, start);
}

void TDSLParser::ScanFast() {
  // Cuts the token TDSLLexer::Next would cut at the same place. The text ends in a NUL, as every
  // String does, which ends every run but a quoted text's: the loops need no bound of their own.
  const String& content = *FText;
  const std::size_t length = content.size();
  const char16_t* text = content.data();
  const std::size_t start = FFastPos;
  const char16_t ch = start < length ? text[start] : u'\0';
  std::size_t end = start + 1;
  TDSLTokenKind kind;
  switch (ch) {
    case u'\0':
      // Left unread; every further scan answers the end again.
      FFastToken = TFastToken{TDSLTokenKind::tkEOF, start, 0};
      return;
    case u' ':
    case u'\t':
      while (text[end] == u' ' || text[end] == u'\t') ++end;
      kind = TDSLTokenKind::tkWhiteSpace;
      break;
    case u'\r':
      if (text[end] == u'\n') ++end;
      kind = TDSLTokenKind::tkLineEnd;
      ++FFastLines;
      ++FFastReturns;
      break;
    case u'\n':
      kind = TDSLTokenKind::tkLineEnd;
      ++FFastLines;
      break;
    case u'+':
      kind = TDSLTokenKind::tkPlus;
      break;
    case u'=':
      kind = TDSLTokenKind::tkEquals;
      break;
    case u'>':
      kind = TDSLTokenKind::tkGreaterThan;
      break;
    default:
      if (ch == u'"' && !FFastScript) {
        // A quoted text runs to the first quote not escaped by an odd run of backslashes, or to
        // the end of the text; its quotes are not part of it.
        std::size_t position = end;
        int backslashes = 0;
        bool closed = false, escaped = false;
        for (;; ++position) {
          const char16_t c = text[position];
          if (!IsQuotedTextStop(c)) {
            backslashes = 0;
            continue;
          }
          if (c == u'\0') {
            if (position >= length) break;  // the text's end; a NUL inside belongs to the text
            backslashes = 0;
          } else if (c == u'"' && backslashes % 2 == 0) {
            closed = true;
            break;
          } else {
            backslashes = c == u'\\' ? backslashes + 1 : 0;
            escaped = escaped || backslashes != 0;
            if (c == u'\n') {
              ++FFastLines;
            } else if (c == u'\r') {
              ++FFastReturns;
              if (text[position + 1] != u'\n') ++FFastLines;
            }
          }
        }
        FFastToken = TFastToken{TDSLTokenKind::tkQuotedText, end, position - end, escaped};
        FFastPos = closed ? position + 1 : position;
        return;
      }
      // Nearly every character of a run is above the blank: one test for those.
      while (!EndsTextRun(text[end])) ++end;
      {
        // Every keyword starts with b, e or p and has 3 to 11 characters.
        const char16_t first = static_cast<char16_t>(ch | 0x20);
        const std::size_t runLength = end - start;
        kind = runLength >= 3 && runLength <= 11 && (first == u'b' || first == u'e' || first == u'p')
                   ? GetKeyword(StringView(text + start, runLength), end + 1 <= 8)
                   : TDSLTokenKind::tkText;
      }
      if (kind == TDSLTokenKind::tkBeginScript)
        FFastScript = true;
      else if (kind == TDSLTokenKind::tkEndScript)
        FFastScript = false;
      break;
  }
  FFastToken = TFastToken{kind, start, end - start};
  FFastPos = end;
}

TTextPosition TDSLParser::FastEndPosition() const {
  // As the lexer counts: a line ends at CR LF, a lone CR or a lone LF, inside quoted text too; a
  // token ends at the column of its last character, a line end at column 1 of the next line.
  const std::size_t index = FFastToken.Start + FFastToken.Length;
  const int offset = static_cast<int>(index) + 1;
  const int line = 1 + static_cast<int>(FFastLines);
  if (FFastToken.Kind == TDSLTokenKind::tkLineEnd) return TTextPosition(offset, line, 1);
  std::size_t lineStart = std::min(index, FText->size());
  while (lineStart > 0 && (*FText)[lineStart - 1] != u'\n' && (*FText)[lineStart - 1] != u'\r') --lineStart;
  return TTextPosition(offset, line, static_cast<int>(index - lineStart));
}

void TDSLParser::AdvanceOnLexer() { AdvanceToNext(); }

bool TDSLParser::AdvanceIf(TDSLTokenKind kind) {
  if (!FFast) return AdvanceToNextIf(kind);
  if (FFastToken.Kind != kind) return false;
  ScanFast();
  return true;
}

bool TDSLParser::NextIsKind(TDSLTokenKind kind) {
  if (!FFast) {
    const TToken<TDSLTokenKind> next = LookAheadToken();
    return next && next.IsKind(kind);
  }
  const std::size_t pos = FFastPos, lines = FFastLines, returns = FFastReturns;
  const bool script = FFastScript;
  const TFastToken token = FFastToken;
  ScanFast();
  const bool result = FFastToken.Kind == kind;
  FFastPos = pos;
  FFastLines = lines;
  FFastReturns = returns;
  FFastScript = script;
  FFastToken = token;
  return result;
}

int TDSLParser::CurrentLine() const {
  // In the fast pass the line breaks counted so far end before the current token (a word).
  return FFast ? 1 + static_cast<int>(FFastLines) : FCurrentToken.GetStartPosition().GetLine();
}

void TDSLParser::IgnoreProperty(StringView name, int line) {
  if (FPlaceholderDepth > 0) return;
  FIgnored.push_back({LowerCase(name), LowerCase(FOwner), line});
}

TTextPosition TDSLParser::CurrentStartPosition() const {
  // Needed only for a report, which the fast pass never makes.
  return FFast ? TTextPosition() : FCurrentToken.GetStartPosition();
}

StringView TDSLParser::CurrentText() const {
  // The current token's text, without copying it out of the lexed text.
  if (FFast) return StringView(FText->data() + FFastToken.Start, FFastToken.Length);  // cut from FText
  if (!FCurrentToken || !FText) return StringView();
  const int start = FCurrentToken.GetStartOffset();
  const int length = FCurrentToken.GetLength();
  if (start < 1 || length <= 0 || static_cast<std::size_t>(start) > FText->size()) return StringView();
  return StringView(*FText).substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length));
}

String TDSLParser::CurrentValueText() const {
  const StringView text = CurrentText();
  // The fast scanner has seen whether a quoted text holds a backslash.
  const bool escaped = FFast && FFastToken.Kind == K::tkQuotedText ? FFastToken.Escaped
                                                                   : text.find(u'\\') != StringView::npos;
  return escaped ? UnEscapeString(text) : String(text);
}

String TDSLParser::GetErrorString(TDSLParserErrorType errorType, const String& tokenText, const String& data) {
  (void)data;
  const auto expected = [&](const char16_t* what) { return String(u"Expected ") + what + u" but got \"" + tokenText + u"\"."; };
  switch (errorType) {
    case TDSLParserErrorType::ExpectedProject: return expected(u"project");
    case TDSLParserErrorType::ExpectedBegin: return expected(u"begin");
    case TDSLParserErrorType::ExpectedScriptBegin: return expected(u"beginscript");
    case TDSLParserErrorType::ExpectedEnd: return expected(u"end");
    case TDSLParserErrorType::ExpectedScriptEnd: return expected(u"endscript");
    case TDSLParserErrorType::ExpectedEquals: return expected(u"=");
    case TDSLParserErrorType::ExpectedLineEnd: return expected(u"CRLF");
    case TDSLParserErrorType::ExpectedEqualsOrGreaterThanOrLineEnd: return expected(u"= or > or CRLF");
    case TDSLParserErrorType::ExpectedText: return expected(u"Text");
    case TDSLParserErrorType::ExpectedPropertyName: return expected(u"Object Property Name");
    case TDSLParserErrorType::ProjectClassNotFound: return u"Could not load the project seralization class.";
    case TDSLParserErrorType::InvalidPropertyValue:
    case TDSLParserErrorType::InvalidBlock: return data;
  }
  return u"TDSLParser - Unhandled error has occurred.";
}

void TDSLParser::DoParse(const IDSLParseDataPtr& parseData) {
  FProjectNode = nullptr;
  FProject = nullptr;
  FLookups.clear();
  FLastClass = nullptr;
  FLastLookup = nullptr;
  FClasses.Clear();
  FIgnored.clear();
  FChildNames.Clear();
  FOwner = u"project";
  FPlaceholderDepth = 0;
  const auto finish = ScopeExit([&]() noexcept {
    parseData->SetAST(FProjectNode);
    FProject = nullptr;
    FProjectNode = nullptr;
    FLookups.clear();
    FLastClass = nullptr;
    FLastLookup = nullptr;
    FClasses.Clear();
    FText = nullptr;
    FReader = nullptr;
    FFast = false;
  });
  // The fast pass first; a text it cannot take whole (it has something to report) is parsed
  // again from its start on the lexer, and what the fast pass built is dropped.
  if (FText && FReader && FReader->GetOffset() == 1) {
    FFast = true;
    FFastPos = 0;
    FFastScript = false;
    FFastLines = 0;
    FFastReturns = 0;
    FFastToken = TFastToken{};
    try {
      MatchProject();
      // Where the lexer would have left the reader: after the current token, its carriage
      // returns counted as lines.
      FReader->SetLine(FReader->GetLine() + static_cast<int>(FFastReturns));
      FReader->SetOffset(static_cast<int>(FFastPos) + 1);
      return;
    } catch (const TFastPassMiss&) {
    }
    FFast = false;
    FProject = nullptr;
    FProjectNode = nullptr;
    FIgnored.clear();
    FChildNames.Clear();
    FOwner = u"project";
    FPlaceholderDepth = 0;
    FLexer = CreateLexer(FReader);
  }
  MatchProject();
}

void TDSLParser::SkipWhiteSpace() {
  while (IsKind(K::tkWhiteSpace)) Advance();
}

void TDSLParser::SkipLineEnds() {
  while (IsKind(K::tkLineEnd)) Advance();
}

void TDSLParser::ScanFastPast(bool whiteSpace, bool lineEnds) {
  // The tokens the scanner would cut one by one are skipped in one loop, lines counted as the
  // scanner counts them.
  // The text's terminating NUL ends the loop.
  const char16_t* text = FText->data();
  std::size_t position = FFastPos;
  for (;;) {
    const char16_t c = text[position];
    if (whiteSpace && (c == u' ' || c == u'\t')) {
      ++position;
    } else if (lineEnds && c == u'\n') {
      ++FFastLines;
      ++position;
    } else if (lineEnds && c == u'\r') {
      ++FFastLines;
      ++FFastReturns;
      ++position;
      if (text[position] == u'\n') ++position;
    } else {
      break;
    }
  }
  FFastPos = position;
  ScanFast();
}

void TDSLParser::SkipWhiteSpaceAndLineEnds() {
  if (FFast) {
    // The blank run between two lines' words (a line end and the next line's indentation).
    if (FFastToken.Kind == K::tkWhiteSpace || FFastToken.Kind == K::tkLineEnd) ScanFastPast(true, true);
    return;
  }
  while (IsKind(K::tkWhiteSpace) || IsKind(K::tkLineEnd)) Advance();
}

void TDSLParser::AdvancePastWhiteSpace() {
  if (FFast) {
    ScanFastPast(true, false);
    return;
  }
  Advance();
  SkipWhiteSpace();
}

void TDSLParser::AdvancePastLineEnds() {
  if (FFast) {
    ScanFastPast(false, true);
    return;
  }
  Advance();
  SkipLineEnds();
}

void TDSLParser::MatchProject() {
  Advance();
  while (!IsKind(K::tkProject) && !IsKind(K::tkEOF)) Advance();
  if (IsKind(K::tkEOF)) {
    ReportError(TDSLParserErrorType::ExpectedProject);
    return;
  }
  const TMetaClass* cls = TSerializationRegistry::FindClass(u"project");
  ISerializablePtr project;
  if (cls && cls->CanCreate()) project = Supports<ISerializable>(cls->CreateInstance());
  if (!project) {
    ReportError(TDSLParserErrorType::ProjectClassNotFound);
    return;
  }
  FProject = project;
  auto node = std::make_shared<TProjectASTNode>(project);
  // The project keyword is the text's first word.
  node->SetStartTextPosition(FFast ? TTextPosition(1, 1, 1) : FCurrentToken.GetStartPosition());
  FProjectNode = node;
  Advance();
  MatchObject(project, project);
  node->SetEndTextPosition(FFast ? FastEndPosition()
                                 : FCurrentToken.GetEndPosition());
}

const TDSLParser::TPropertyLookup& TDSLParser::LookupOf(IMetaObject& impl) {
  const TMetaClass& cls = impl.GetMetaClass();
  if (&cls == FLastClass) return *FLastLookup;
  auto it = FLookups.find(&cls);
  if (it == FLookups.end()) {
    TPropertyLookup lookup;
    // Own properties come before inherited ones; the one listed last wins, so a redeclared name
    // keeps the ancestor's declaration, as stored files have always been read.
    for (const TMetaProperty* prop : cls.AllProperties())
      if (prop->IsPublished() && prop->IsWritable()) lookup[LowerCase(prop->Name())] = prop;
    it = FLookups.emplace(&cls, std::move(lookup)).first;
  }
  FLastClass = &cls;
  FLastLookup = &it->second;
  return it->second;
}

TDSLParser::TClassFound TDSLParser::ClassOf(const TMemberName& name) {
  if (const TClassFound* known = FClasses.Find(name.Text, name.Hash)) return *known;
  const String folded = Folded(name);
  TClassFound found;
  found.Class = TSerializationRegistry::FindClass(folded);
  // Found only by its name's prefix (every "propertyset.*" name maps to the custom set class).
  found.ByPrefix = found.Class && !TSerializationRegistry::IsRegisteredName(folded);
  FClasses[folded] = found;
  return found;
}

bool TDSLParser::MatchObject(const ISerializablePtr& obj, const ISerializablePtr& root) {
  if (FFast && GetNestingDepth() >= GetMaxNestingDepth()) MissFastPass();
  TNestingScope nesting(*this);
  if (!nesting) return false;
  SkipWhiteSpaceAndLineEnds();
  if (!IsKind(K::tkBegin)) {
    ReportError(TDSLParserErrorType::ExpectedBegin);
    return false;
  }
  Advance();
  IMetaObject* impl = obj->GetImplementation();
  bool result = false;
  try {
    static const TPropertyLookup cNoProperties;
    const TPropertyLookup& lookup = impl ? LookupOf(*impl) : cNoProperties;
    for (;;) {
      if (IsKind(K::tkEOF)) {
        result = true;
        break;
      }
      SkipWhiteSpaceAndLineEnds();
      if (IsKind(K::tkEOF)) {
        // A file that ends inside a body (without its "end" lines) is read as far as it goes.
        result = true;
        break;
      }
      if (IsKind(K::tkText)) {
        if (!MatchMember(obj, root, lookup)) break;
      } else if (IsKind(K::tkEnd)) {
        AdvancePastWhiteSpace();
        if (IsKind(K::tkEOF) || AdvanceIf(K::tkLineEnd)) {
          result = true;
        } else {
          ReportError(TDSLParserErrorType::ExpectedLineEnd);
        }
        break;
      } else {
        ReportError(TDSLParserErrorType::ExpectedEnd);
        break;
      }
    }
  } catch (...) {
    obj->SetObjectStates(TObjectStates{});
    throw;
  }
  obj->Loaded();
  obj->SetObjectStates(TObjectStates{});
  return result;
}

bool TDSLParser::MatchMember(const ISerializablePtr& obj, const ISerializablePtr& root,
                             const TPropertyLookup& lookup) {
  // The name stays where it lies in the text; it is still needed after the object it names has
  // been read.
  TMemberName name;
  name.Text = CurrentText();
  name.Hash = TPropertyLookup::Hash(name.Text);
  const TTextPosition start = CurrentStartPosition();
  const int line = CurrentLine();
  AdvancePastWhiteSpace();
  if (IsKind(K::tkLineEnd)) return MatchObjectWithRecovery(obj, root, name, start, line);
  if (IsKind(K::tkEquals)) return MatchPropertyValue(obj, name, lookup);
  if (IsKind(K::tkGreaterThan)) return MatchScriptProperty(obj, name, lookup);
  ReportError(TDSLParserErrorType::ExpectedEqualsOrGreaterThanOrLineEnd);
  return false;
}

bool TDSLParser::MatchObjectWithRecovery(const ISerializablePtr& parent, const ISerializablePtr& root,
                                         const TMemberName& member, const TTextPosition& start, int line) {
  const TClassFound found = ClassOf(member);
  const TMetaClass* cls = found.Class;
  const bool byPrefix = found.ByPrefix;
  ISerializablePtr child;
  if (cls) {
    if (!cls->InheritsFrom(TSerializableObject::MetaClass()))
      throw Exception(u"Invalid Implememtation Class : " + cls->ClassName());
    child = CreateSerializable(*cls, parent, String());
  } else {
    if (FFast) MissFastPass();  // the hook is asked once, by the lexer's pass
    const String name = Folded(member);
    if (ShouldRaiseClassNotFound(name))
      throw ESerializableClassNotFound(name, u"class : " + name + u" not registered (line " + IntToStr(start.GetLine()) +
                                                 u", column " + IntToStr(start.GetCharacter()) + u")");
    // A placeholder takes the unknown object's body, which is dropped with it.
    auto placeholder = std::make_shared<TSerializableObject>();
    placeholder->CreateEx(parent, String());
    child = placeholder;
  }
  child->SetObjectStates(TObjectStates{osReading});
  child->SetRootObject(root);
  {
    const StringView outer = FOwner;
    FOwner = member.Text;
    if (!cls) ++FPlaceholderDepth;
    const auto restore = ScopeExit([&]() noexcept {
      FOwner = outer;
      if (!cls) --FPlaceholderDepth;
    });
    if (!MatchObject(child, root)) {
      child->SetObjectStates(TObjectStates{});
      return false;
    }
  }
  // A block that means nothing without a property it lacks fails the read where it starts.
  if (const auto check = Supports<IReadCompleteness>(child)) {
    const String missing = check->GetMissingOnRead();
    if (!missing.empty()) {
      child->SetObjectStates(TObjectStates{});
      if (FFast) MissFastPass();
      ReportBlockError(start, Folded(member) + u": " + missing);
      return false;
    }
  }
  if (byPrefix) {
    // Such an object is taken only when, once read, it names itself so (a custom set names the
    // type it was written for, even when that type's package is missing): a misspelt or made-up
    // name is a type nobody registered.
    const auto named = Supports<ISerializeAs>(child);
    const String name = Folded(member);
    if (!named || !SameText(named->GetSerializeAs(), name)) {
      child->SetObjectStates(TObjectStates{});
      if (FFast) MissFastPass();
      if (!ShouldRaiseClassNotFound(name)) return true;  // dropped, as any unregistered type
      ReportBlockError(start, u"class : " + name + u" not registered");
      return false;
    }
  }
  if (cls) {
    if (FPlaceholderDepth == 0) FChildNames.Note(parent, child, member.Text, line);
    parent->AddChildObject(child);
  }
  return true;
}

bool TDSLParser::ReadPropertyValue(String& value) {
  if (!IsKind(K::tkEquals)) {
    ReportError(TDSLParserErrorType::ExpectedEquals);
    return false;
  }
  AdvancePastWhiteSpace();
  if (IsKind(K::tkText)) {
    value = CurrentValueText();
    AdvancePastLineEnds();
    return true;
  }
  if (!IsKind(K::tkQuotedText)) {
    ReportError(TDSLParserErrorType::ExpectedText);
    return false;
  }
  value = CurrentValueText();
  for (;;) {
    AdvancePastWhiteSpace();
    if (!IsKind(K::tkPlus)) {
      SkipLineEnds();
      break;
    }
    AdvancePastWhiteSpace();
    SkipLineEnds();
    SkipWhiteSpace();
    if (!IsKind(K::tkQuotedText)) break;
    value += u"\r\n";
    value += CurrentValueText();
  }
  return true;
}

bool TDSLParser::MatchPropertyValue(const ISerializablePtr& obj, const TMemberName& member,
                                    const TPropertyLookup& lookup) {
  // Where the value starts, needed only for an error.
  const TTextPosition start = CurrentStartPosition();
  const int line = CurrentLine();
  String value;
  // A value that cannot be read has been reported; the member fails, which ends the parse.
  if (!ReadPropertyValue(value)) return false;
  try {
    StringView propName = member.Text;
    std::size_t hash = member.Hash;
    if (propName.size() >= 3 && AsciiLower(propName[0]) == u'a' && AsciiLower(propName[1]) == u's' &&
        propName[2] == u'.') {
      propName.remove_prefix(3);
      if (auto custom = Supports<ICustomPropertyObject>(obj)) {
        const String customName = LowerCase(propName);
        if (custom->HasProperty(customName))
          custom->UpdateProperty(customName, value);
        else
          IgnoreProperty(member.Text, line);
        return true;
      }
      hash = TPropertyLookup::Hash(propName);
    }
    if (const auto* prop = lookup.Find(propName, hash))
      AssignProperty(obj, *prop, value);
    else
      IgnoreProperty(member.Text, line);
    return true;
  } catch (const std::exception& e) {
    // A refused value fails the read where it stands; the objects after it are never dropped
    // silently.
    ReportError(TDSLParserErrorType::InvalidPropertyValue, start, start, String(),
                u"Invalid value for property \"" + Folded(member) + u"\": " + ExceptionMessage(e));
    return false;
  }
}

void TDSLParser::AssignProperty(const ISerializablePtr& obj, const TMetaProperty* prop, String& value) {
  if (prop->Kind() == TTypeKind::tkEnumeration)
    value = TSerializationRegistry::GetEnumValueAlias(prop->PropType(), value);
  if (IsStringKind(prop->Kind())) {
    if (const auto* encrypted = prop->GetAttribute<SerializeEncrypted>()) {
      const TCryptoAlgorithm algorithm = CipherOf(FProject);
      try {
        if (encrypted->Password().empty()) {
          value = TCryptoUtils::DecryptString(algorithm, value);
        } else {
          try {
            value = TCryptoUtils::DecryptStringWithKey(algorithm, value, encrypted->Password());
          } catch (const ECryptoError&) {
            // Older files enciphered such values with Blowfish whatever the project's level.
            value = TCryptoUtils::DecryptStringWithKey(TCryptoAlgorithm::Blowfish, value, encrypted->Password());
          }
        }
      } catch (const std::exception&) {
        value.clear();
      }
    }
  }
  // A value the property cannot hold fails the load: taking it as 0 or as the default would run
  // something other than what the file says. Any text is a string's value.
  if (!IsStringKind(prop->Kind()) && !TValueUtils::CanSetPropAsString(prop, value))
    throw EConvertError(Format(u"\"%s\" is not a valid %s value", {MessageValue(value), prop->PropType().Name}));
  IMetaObject* impl = obj->GetImplementation();
  if (!impl) return;
  try {
    // A string goes to its property as TValueUtils::SetPropAsString would give it, handed over
    // rather than copied.
    if (IsStringKind(prop->Kind()) && prop->TakeString(*impl, std::move(value))) return;
    TValueUtils::SetPropAsString(*impl, prop, value);
  } catch (const std::exception& e) {
    if (FFast) MissFastPass();  // written once, by the lexer's pass
    WriteOutput(TOutputKind::okOut, ExceptionMessage(e) + u"\n");
  }
}

bool TDSLParser::MatchScriptProperty(const ISerializablePtr& obj, const TMemberName& name,
                                     const TPropertyLookup& lookup) {
  const int line = CurrentLine();
  Advance();  // ">"
  SkipWhiteSpaceAndLineEnds();
  int column = 0;
  if (FFast) {
    // Counted from the line's start, found backwards (the lines before do not matter here).
    std::size_t lineStart = FFastToken.Start;
    while (lineStart > 0 && (*FText)[lineStart - 1] != u'\n' && (*FText)[lineStart - 1] != u'\r') --lineStart;
    column = static_cast<int>(FFastToken.Start - lineStart) + 1;
  } else {
    column = FCurrentToken.GetCharacter();
  }
  if (!IsKind(K::tkBeginScript)) {
    ReportError(TDSLParserErrorType::ExpectedScriptBegin);
    return false;
  }
  AdvancePastWhiteSpace();
  SkipLineEnds();  // leading blank lines of a script vanish
  String text;
  bool afterLineEnd = false;
  while (!IsKind(K::tkEndScript) && !IsKind(K::tkEOF)) {
    if (afterLineEnd && IsKind(K::tkWhiteSpace)) {
      if (NextIsKind(K::tkEndScript)) {
        Advance();
        break;
      }
    }
    afterLineEnd = IsKind(K::tkLineEnd);
    text += CurrentText();
    Advance();
  }
  if (!IsKind(K::tkEndScript)) {
    ReportError(TDSLParserErrorType::ExpectedScriptEnd);
    return false;
  }
  Advance();
  // Each line loses the block's indentation: the keyword's column plus one, in spaces only.
  const std::size_t maxSpaces = column > 0 ? static_cast<std::size_t>(column) + 1 : 0;
  String script;
  const std::vector<String> lines = SplitAtLineBreaks(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const String& line = lines[i];
    std::size_t spaces = 0;
    while (spaces < line.size() && spaces < maxSpaces && line[spaces] == u' ') ++spaces;
    if (i > 0) script += u"\r\n";
    script.append(line, spaces, String::npos);
  }
  const auto* prop = lookup.Find(name.Text, name.Hash);
  if (!prop) IgnoreProperty(name.Text, line);
  if (prop) {
    IMetaObject* impl = obj->GetImplementation();
    if (impl) {
      try {
        TValueUtils::SetPropAsString(*impl, *prop, script);
      } catch (const std::exception& e) {
        if (FFast) MissFastPass();
        WriteOutput(TOutputKind::okOut, ExceptionMessage(e) + u"\n");
      }
    }
  }
  return true;
}

}  // namespace taskelo
