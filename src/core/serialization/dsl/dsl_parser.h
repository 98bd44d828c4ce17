// TDSLParser: reads a whole project in the text project language and builds the object tree
// directly. It creates the project from the class registered as "project", every nested object
// through the serialization registry, assigns published properties from their text, routes
// "as."-prefixed names to dynamic properties and reassembles script blocks. Its one syntax-tree
// product is a TProjectASTNode spanning the project, which carries the project to the caller.
//
// Errors are recorded in the parse result (with line and character), not raised; the first
// syntax error makes every enclosing object body fail. Nesting of objects is capped by the
// parser base's nesting limit, the text length by its input limit. Exceptions raised while
// creating objects (an unregistered type the class-not-found hook wants reported, a registered
// class that is not serializable) leave the parse.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>

#include "core/foundation/dsl/parsing_ast_node.h"
#include "core/foundation/dsl/parsing_base_parser.h"
#include "core/serialization/dsl/dsl_types.h"
#include "core/serialization/serialization_common.h"

namespace taskelo {

enum class TDSLASTNodeType : std::uint8_t { atProject };

enum class TDSLParserErrorType : std::uint8_t {
  ExpectedProject,
  ExpectedBegin,
  ExpectedScriptBegin,
  ExpectedEnd,
  ExpectedScriptEnd,
  ExpectedEquals,
  ExpectedLineEnd,
  ExpectedEqualsOrGreaterThanOrLineEnd,
  ExpectedText,
  ExpectedPropertyName,
  ProjectClassNotFound,
  InvalidPropertyValue
};

using IDSLParseDataPtr = IParseDataPtr<TDSLASTNodeType, TDSLParserErrorType>;

class IProjectASTNode : public virtual IASTNode<TDSLASTNodeType> {
 public:
  TASKELO_INTERFACE(IProjectASTNode)
  TASKELO_INTERFACE_GUID("{75942FCB-DA52-447F-8306-8DEAD8EF53D5}")
  virtual ISerializablePtr GetProject() const = 0;
};
using IProjectASTNodePtr = std::shared_ptr<IProjectASTNode>;

class TProjectASTNode : public TASTNodeBase<TDSLASTNodeType>, public virtual IProjectASTNode {
 public:
  explicit TProjectASTNode(ISerializablePtr AProject) : FProject(std::move(AProject)) {}
  TDSLASTNodeType GetNodeType() const override { return TDSLASTNodeType::atProject; }
  ISerializablePtr GetProject() const override { return FProject; }

 private:
  const ISerializablePtr FProject;
};

class TDSLParser : public TBaseParser<TDSLTokenKind, TDSLASTNodeType, TDSLParserErrorType> {
 public:
  TDSLParser() = default;

 protected:
  ILexerPtr<TDSLTokenKind> CreateLexer(const ITextReaderPtr& reader) override;
  void DoParse(const IDSLParseDataPtr& parseData) override;
  String GetErrorString(TDSLParserErrorType errorType, const String& tokenText, const String& data) override;

 private:
  // Lower-cased name -> published writable property; built once per class and parse, and asked
  // with the name as it lies in the text.
  struct TNameHash {
    using is_transparent = void;
    // FNV-1a over the UTF-16 units, inlined: the names are short, and one is looked up for
    // every member read.
    std::size_t operator()(StringView s) const noexcept {
      std::size_t h = 14695981039346656037ull;
      for (const char16_t c : s) h = (h ^ c) * 1099511628211ull;
      return h;
    }
  };
  using TPropertyLookup = std::unordered_map<String, const TMetaProperty*, TNameHash, std::equal_to<>>;
  // A serialization name's class, and whether it was found only by its name's prefix.
  struct TClassFound {
    const TMetaClass* Class = nullptr;
    bool ByPrefix = false;
  };

  void MatchProject();
  bool MatchObject(const ISerializablePtr& obj, const ISerializablePtr& root);
  bool MatchMember(const ISerializablePtr& obj, const ISerializablePtr& root, const TPropertyLookup& lookup);
  bool MatchObjectWithRecovery(const ISerializablePtr& parent, const ISerializablePtr& root, const String& name,
                               const TTextPosition& start);
  bool MatchPropertyValue(const ISerializablePtr& obj, const String& name, const TPropertyLookup& lookup);
  bool ReadPropertyValue(String& value);
  bool MatchScriptProperty(const ISerializablePtr& obj, const String& name, const TPropertyLookup& lookup);
  void AssignProperty(const ISerializablePtr& obj, const TMetaProperty* prop, String value);
  const TPropertyLookup& LookupOf(IMetaObject& impl);
  const TClassFound& ClassOf(const String& name);

  // In the fast pass every report ends the pass, which the parse then runs again on the lexer.
  using TBaseParser::ReportError;
  void ReportError(TDSLParserErrorType errorType, const TTextPosition& startPosition, const TTextPosition& endPosition,
                   const String& tokenText, const String& data) override;

  // The grammar's view of the tokens, from the lexer or from the fast pass's own scanner.
  bool IsKind(TDSLTokenKind kind) const { return FFast ? FFastToken.Kind == kind : Expect(kind); }
  void Advance() {
    if (FFast)
      ScanFast();
    else
      AdvanceToNext();
  }
  bool AdvanceIf(TDSLTokenKind kind);
  bool NextIsKind(TDSLTokenKind kind);
  TTextPosition CurrentStartPosition() const;
  void SkipWhiteSpace();
  void SkipLineEnds();
  void SkipWhiteSpaceAndLineEnds();
  StringView CurrentText() const;

  // The fast pass: the same grammar over a scanner that cuts the same tokens as TDSLLexer without
  // keeping token objects, lines or columns. It ends (TFastPassMiss) where the lexer's pass would
  // report something or call out to the class-not-found hook; the parse then starts again on the
  // lexer, whose report carries lines, columns and context.
  struct TFastToken {
    TDSLTokenKind Kind = TDSLTokenKind::tkUnknown;
    std::size_t Start = 0;   // 0-based index of the token's text
    std::size_t Length = 0;  // length of its text (a quoted text without its quotes)
  };
  struct TFastPassMiss {};
  void ScanFast();
  // The position of the current token's end, as the lexer gives it.
  TTextPosition FastEndPosition() const;
  [[noreturn]] void MissFastPass() const;

  IProjectASTNodePtr FProjectNode;
  ISerializablePtr FProject;
  std::unordered_map<const TMetaClass*, TPropertyLookup> FLookups;
  std::unordered_map<String, TClassFound, TNameHash, std::equal_to<>> FClasses;  // by name, per parse
  // The lower-cased member name of each nesting level, its storage kept from member to member.
  // A deque, so that a deeper level's growth leaves the outer levels' names where they are.
  std::deque<String> FNames;
  TTextOrigin FText;  // the text being parsed
  ITextReaderPtr FReader;
  bool FFast = false;
  bool FFastScript = false;   // between "beginscript" and "endscript", as TDSLLexer's FReadingScript
  std::size_t FFastPos = 0;   // 0-based index of the next character to scan
  std::size_t FFastEnd = 0;   // 0-based index just after the current token
  std::size_t FFastLines = 0;    // line breaks up to FFastEnd
  std::size_t FFastReturns = 0;  // carriage returns up to FFastEnd (the reader's line count)
  TFastToken FFastToken;
};

}  // namespace taskelo
