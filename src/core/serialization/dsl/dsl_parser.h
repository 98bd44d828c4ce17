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
  // Lower-cased name -> published writable property; built once per class and parse.
  using TPropertyLookup = std::unordered_map<String, const TMetaProperty*>;

  void MatchProject();
  bool MatchObject(const ISerializablePtr& obj, const ISerializablePtr& root);
  bool MatchMember(const ISerializablePtr& obj, const ISerializablePtr& root, const TPropertyLookup& lookup);
  // at: where the object's name stands, for the error that names an unregistered class.
  bool MatchObjectWithRecovery(const ISerializablePtr& parent, const ISerializablePtr& root, const String& name,
                               const TTextPosition& at);
  bool MatchPropertyValue(const ISerializablePtr& obj, const String& name, const TPropertyLookup& lookup);
  bool ReadPropertyValue(String& value);
  bool MatchScriptProperty(const ISerializablePtr& obj, const String& name, const TPropertyLookup& lookup);
  void AssignProperty(const ISerializablePtr& obj, const TMetaProperty* prop, String value);
  const TPropertyLookup& LookupOf(IMetaObject& impl);

  bool IsKind(TDSLTokenKind kind) const { return Expect(kind); }
  void SkipWhiteSpace();
  void SkipLineEnds();
  void SkipWhiteSpaceAndLineEnds();
  StringView CurrentText() const;

  IProjectASTNodePtr FProjectNode;
  ISerializablePtr FProject;
  std::unordered_map<const TMetaClass*, TPropertyLookup> FLookups;
  TTextOrigin FText;  // the text being parsed
};

}  // namespace taskelo
