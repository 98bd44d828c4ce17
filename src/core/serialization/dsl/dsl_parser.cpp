#include "core/serialization/dsl/dsl_parser.h"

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

}  // namespace

ILexerPtr<TDSLTokenKind> TDSLParser::CreateLexer(const ITextReaderPtr& reader) {
  FText = reader->GetOrigin();
  return std::make_shared<TDSLLexer>(reader);
}

StringView TDSLParser::CurrentText() const {
  // The current token's text, without copying it out of the lexed text.
  if (!FCurrentToken || !FText) return StringView();
  const int start = FCurrentToken.GetStartOffset();
  const int length = FCurrentToken.GetLength();
  if (start < 1 || length <= 0 || static_cast<std::size_t>(start) > FText->size()) return StringView();
  return StringView(*FText).substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length));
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
    case TDSLParserErrorType::InvalidPropertyValue: return data;
  }
  return u"TDSLParser - Unhandled error has occurred.";
}

void TDSLParser::DoParse(const IDSLParseDataPtr& parseData) {
  FProjectNode = nullptr;
  FProject = nullptr;
  FLookups.clear();
  const auto finish = ScopeExit([&]() noexcept {
    parseData->SetAST(FProjectNode);
    FProject = nullptr;
    FProjectNode = nullptr;
    FLookups.clear();
    FText = nullptr;
  });
  MatchProject();
}

void TDSLParser::SkipWhiteSpace() {
  while (IsKind(K::tkWhiteSpace)) AdvanceToNext();
}

void TDSLParser::SkipLineEnds() {
  while (IsKind(K::tkLineEnd)) AdvanceToNext();
}

void TDSLParser::SkipWhiteSpaceAndLineEnds() {
  while (IsKind(K::tkWhiteSpace) || IsKind(K::tkLineEnd)) AdvanceToNext();
}

void TDSLParser::MatchProject() {
  AdvanceToNext();
  while (!IsKind(K::tkProject) && !IsKind(K::tkEOF)) AdvanceToNext();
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
  node->SetStartTextPosition(FCurrentToken.GetStartPosition());
  FProjectNode = node;
  AdvanceToNext();
  MatchObject(project, project);
  node->SetEndTextPosition(FCurrentToken.GetEndPosition());
}

const TDSLParser::TPropertyLookup& TDSLParser::LookupOf(IMetaObject& impl) {
  const TMetaClass& cls = impl.GetMetaClass();
  auto it = FLookups.find(&cls);
  if (it != FLookups.end()) return it->second;
  TPropertyLookup lookup;
  // Own properties come before inherited ones; the one listed last wins, so a redeclared name
  // keeps the ancestor's declaration, as stored files have always been read.
  for (const TMetaProperty* prop : cls.AllProperties())
    if (prop->IsPublished() && prop->IsWritable()) lookup[LowerCase(prop->Name())] = prop;
  return FLookups.emplace(&cls, std::move(lookup)).first->second;
}

bool TDSLParser::MatchObject(const ISerializablePtr& obj, const ISerializablePtr& root) {
  TNestingScope nesting(*this);
  if (!nesting) return false;
  SkipWhiteSpaceAndLineEnds();
  if (!IsKind(K::tkBegin)) {
    ReportError(TDSLParserErrorType::ExpectedBegin);
    return false;
  }
  AdvanceToNext();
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
        AdvanceToNext();
        SkipWhiteSpace();
        if (IsKind(K::tkEOF) || AdvanceToNextIf(K::tkLineEnd)) {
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
  const String name = LowerCase(CurrentText());
  const TTextPosition start = FCurrentToken.GetStartPosition();
  AdvanceToNext();
  SkipWhiteSpace();
  if (IsKind(K::tkLineEnd)) return MatchObjectWithRecovery(obj, root, name, start);
  if (IsKind(K::tkEquals)) return MatchPropertyValue(obj, name, lookup);
  if (IsKind(K::tkGreaterThan)) return MatchScriptProperty(obj, name, lookup);
  ReportError(TDSLParserErrorType::ExpectedEqualsOrGreaterThanOrLineEnd);
  return false;
}

bool TDSLParser::MatchObjectWithRecovery(const ISerializablePtr& parent, const ISerializablePtr& root,
                                         const String& name, const TTextPosition& start) {
  const TMetaClass* cls = TSerializationRegistry::FindClass(name);
  // Found only by its name's prefix (every "propertyset.*" name maps to the custom set class).
  const bool byPrefix = cls && !TSerializationRegistry::IsRegisteredName(name);
  ISerializablePtr child;
  if (cls) {
    if (!cls->InheritsFrom(TSerializableObject::MetaClass()))
      throw Exception(u"Invalid Implememtation Class : " + cls->ClassName());
    child = CreateSerializable(*cls, parent, String());
  } else {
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
  if (!MatchObject(child, root)) {
    child->SetObjectStates(TObjectStates{});
    return false;
  }
  if (byPrefix) {
    // Such an object is taken only when, once read, it names itself so (a custom set names the
    // type it was written for, even when that type's package is missing): a misspelt or made-up
    // name is a type nobody registered.
    const auto named = Supports<ISerializeAs>(child);
    if (!named || !SameText(named->GetSerializeAs(), name)) {
      child->SetObjectStates(TObjectStates{});
      if (!ShouldRaiseClassNotFound(name)) return true;  // dropped, as any unregistered type
      ReportError(TDSLParserErrorType::InvalidPropertyValue, start, start, String(),
                  u"class : " + name + u" not registered");
      return false;
    }
  }
  if (cls) parent->AddChildObject(child);
  return true;
}

bool TDSLParser::ReadPropertyValue(String& value) {
  if (!IsKind(K::tkEquals)) {
    ReportError(TDSLParserErrorType::ExpectedEquals);
    return false;
  }
  AdvanceToNext();
  SkipWhiteSpace();
  if (IsKind(K::tkText)) {
    value = UnEscapeString(CurrentText());
    AdvanceToNext();
    SkipLineEnds();
    return true;
  }
  if (!IsKind(K::tkQuotedText)) {
    ReportError(TDSLParserErrorType::ExpectedText);
    return false;
  }
  value = UnEscapeString(CurrentText());
  for (;;) {
    AdvanceToNext();
    SkipWhiteSpace();
    if (!IsKind(K::tkPlus)) {
      SkipLineEnds();
      break;
    }
    AdvanceToNext();
    SkipWhiteSpace();
    SkipLineEnds();
    SkipWhiteSpace();
    if (!IsKind(K::tkQuotedText)) break;
    value += u"\r\n";
    value += UnEscapeString(CurrentText());
  }
  return true;
}

bool TDSLParser::MatchPropertyValue(const ISerializablePtr& obj, const String& name, const TPropertyLookup& lookup) {
  // Where the value starts, needed only for an error.
  const TTextPosition start = FCurrentToken.GetStartPosition();
  String value;
  // A value that cannot be read has been reported; the member fails, which ends the parse.
  if (!ReadPropertyValue(value)) return false;
  try {
    String propName = name;
    if (propName.starts_with(u"as.")) {
      propName.erase(0, 3);
      if (auto custom = Supports<ICustomPropertyObject>(obj)) {
        if (custom->HasProperty(propName)) custom->UpdateProperty(propName, value);
        return true;
      }
    }
    const auto it = lookup.find(propName);
    if (it != lookup.end()) AssignProperty(obj, it->second, std::move(value));
    return true;
  } catch (const std::exception& e) {
    // A refused value fails the read where it stands; the objects after it are never dropped
    // silently.
    ReportError(TDSLParserErrorType::InvalidPropertyValue, start, start, String(),
                u"Invalid value for property \"" + name + u"\": " + ExceptionMessage(e));
    return false;
  }
}

void TDSLParser::AssignProperty(const ISerializablePtr& obj, const TMetaProperty* prop, String value) {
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
  // something other than what the file says.
  if (!TValueUtils::CanSetPropAsString(prop, value))
    throw EConvertError(Format(u"\"%s\" is not a valid %s value", {value, prop->PropType().Name}));
  IMetaObject* impl = obj->GetImplementation();
  if (!impl) return;
  try {
    TValueUtils::SetPropAsString(*impl, prop, value);
  } catch (const std::exception& e) {
    WriteOutput(TOutputKind::okOut, ExceptionMessage(e) + u"\n");
  }
}

bool TDSLParser::MatchScriptProperty(const ISerializablePtr& obj, const String& name, const TPropertyLookup& lookup) {
  AdvanceToNext();  // ">"
  SkipWhiteSpaceAndLineEnds();
  const int column = FCurrentToken.GetCharacter();
  if (!IsKind(K::tkBeginScript)) {
    ReportError(TDSLParserErrorType::ExpectedScriptBegin);
    return false;
  }
  AdvanceToNext();
  SkipWhiteSpace();
  SkipLineEnds();  // leading blank lines of a script vanish
  String text;
  bool afterLineEnd = false;
  while (!IsKind(K::tkEndScript) && !IsKind(K::tkEOF)) {
    if (afterLineEnd && IsKind(K::tkWhiteSpace)) {
      const TToken<TDSLTokenKind> next = LookAheadToken();
      if (next && next.IsKind(K::tkEndScript)) {
        AdvanceToNext();
        break;
      }
    }
    afterLineEnd = IsKind(K::tkLineEnd);
    text += CurrentText();
    AdvanceToNext();
  }
  if (!IsKind(K::tkEndScript)) {
    ReportError(TDSLParserErrorType::ExpectedScriptEnd);
    return false;
  }
  AdvanceToNext();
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
  const auto it = lookup.find(name);
  if (it != lookup.end()) {
    IMetaObject* impl = obj->GetImplementation();
    if (impl) {
      try {
        TValueUtils::SetPropAsString(*impl, it->second, script);
      } catch (const std::exception& e) {
        WriteOutput(TOutputKind::okOut, ExceptionMessage(e) + u"\n");
      }
    }
  }
  return true;
}

}  // namespace taskelo
