// TVariableSenseParser: reads an expandable text and builds its syntax tree (see
// variable_sense_ast.h), asking the resolver at each name what the name denotes: a variable, a
// namespace, an object of the root descriptor or a member of the thing found before.
//
// Syntax it accepts:
//   %name%  %!name% (raw: not expanded further)  %namespace.name%  %a.b.c% (dotted names)
//   %variable.func(args)%  %object.prop.func[args].prop%  %% (one "%")
//   $(...) the older form of %...%, $$( stands for "$("; any other "$" is plain text.
// Arguments are separated by ","; each is made of unquoted words, quoted texts ('..' or "..",
// where a backslash escapes the quote or itself) and nested references.
//
// Errors are recorded in the parse result, never raised; the parse stops at the first reference
// that fails, keeping the references completed before it. Nesting of references inside
// arguments and the length of the text are capped by the parser base. One parser serves one
// thread; the expression engine makes one per expansion level.
#pragma once

#include <memory>

#include "core/foundation/dsl/parsing_base_parser.h"
#include "core/variables/expressions/variable_sense_ast.h"
#include "core/variables/expressions/variable_sense_interfaces.h"
#include "core/variables/expressions/variable_sense_lexer.h"

namespace taskelo {

class TResolutionLink;

using IVariableSenseParser = IParser<TVariableSenseASTNodeType, TVariableSenseParserErrorType>;
using IVariableSenseParserPtr = std::shared_ptr<IVariableSenseParser>;
using IVariableSenseParseDataPtr = IParseDataPtr<TVariableSenseASTNodeType, TVariableSenseParserErrorType>;

class TVariableSenseParserOptions : public TInterfacedObject, public virtual IVariableSenseParserOptions {
 public:
  static IVariableSenseParserOptionsPtr Create() { return std::make_shared<TVariableSenseParserOptions>(); }
  bool GetIgnoreDollarExpressions() const override { return FIgnoreDollarExpressions; }
  void SetIgnoreDollarExpressions(bool value) override { FIgnoreDollarExpressions = value; }
  bool GetIgnorePercentExpressions() const override { return FIgnorePercentExpressions; }
  void SetIgnorePercentExpressions(bool value) override { FIgnorePercentExpressions = value; }

 private:
  bool FIgnoreDollarExpressions = false;
  bool FIgnorePercentExpressions = false;
};

class TVariableSenseParser
    : public TBaseParser<TTokenKind, TVariableSenseASTNodeType, TVariableSenseParserErrorType> {
 public:
  // options may be nil (every reference form is read); the resolver must be given.
  TVariableSenseParser(IVariableSenseParserOptionsPtr options, IObjectTypeResolverPtr resolver,
                       std::shared_ptr<IVariableAntiRecursion> antiRecursion);
  static std::shared_ptr<TVariableSenseParser> CreateParser(IVariableSenseParserOptionsPtr options,
                                                            IObjectTypeResolverPtr resolver,
                                                            std::shared_ptr<IVariableAntiRecursion> antiRecursion);

  // While set, every question the parse asks outside the text goes through link (which records
  // it) instead of straight to the resolver; the expression engine keeps parses by it.
  void SetResolutionLink(TResolutionLink* link) noexcept { FLink = link; }

  // The message of an error type; raises Exception for a value outside the enumeration.
  static String ErrorString(TVariableSenseParserErrorType errorType, const String& tokenText, const String& data);

 protected:
  using TBase = TBaseParser<TTokenKind, TVariableSenseASTNodeType, TVariableSenseParserErrorType>;
  using NT = TVariableSenseASTNodeType;

  ILexerPtr<TTokenKind> CreateLexer(const ITextReaderPtr& reader) override;
  void DoParse(const IVariableSenseParseDataPtr& parseData) override;
  String GetErrorString(TVariableSenseParserErrorType errorType, const String& tokenText,
                        const String& data) override;

  // The node of that type at startPosition; name-bearing nodes take the current token's text.
  // CollectionExpression and CollectionIndex make no node.
  IVariableSenseASTNodePtr CreateNode(NT nodeType, const TTextPosition& startPosition);
  void EatAnyWhiteSpace();

 private:
  bool MatchSource();
  bool MatchPercentExpression(const IVariableSenseASTNodePtr& parent, const TTextPosition& start);
  bool MatchDollarExpression(const IVariableSenseASTNodePtr& parent, const TTextPosition& start);
  bool MatchExpression(const IVariableSenseASTNodePtr& parent, const TTextPosition& start, TTokenKind terminator);
  bool MatchVariableExpression(const std::shared_ptr<IASTVariableExpressionNode>& node, TTokenKind terminator,
                               const IVariableDescriptorPtr& descriptor);
  bool MatchVariableNamespaceExpression(const std::shared_ptr<IASTVariableExpressionNode>& node, TTokenKind terminator);
  bool MatchNamespacedVariableExpression(const String& name, bool resolved, TTokenKind terminator,
                                         const std::shared_ptr<IASTVariableExpressionNode>& node,
                                         const IVariableSenseASTNodePtr& nameNode);
  bool MatchObjectExpression(const IVariableSenseASTNodePtr& node, TTokenKind terminator,
                             const IDescriptorPtr& descriptor);
  bool MatchPropertiesAndFunctions(const IVariableSenseASTNodePtr& node, TTokenKinds terminators);
  bool MatchFunctionExpression(const IVariableSenseASTNodePtr& functionNode, TTokenKind closer);
  bool MatchFunctionExpressionParameters(const IVariableSenseASTNodePtr& functionNode, TTokenKind opener,
                                         TTokenKind closer);
  bool MatchParameter(const IVariableSenseASTNodePtr& parameter, TTokenKind closer, TTokenKind separator);
  bool MatchLiteralExpression(const IVariableSenseASTNodePtr& parent, const TTextPosition& position);
  bool MatchQuotedTextExpression(const IVariableSenseASTNodePtr& parent, TTokenKind quote);

  // Skips to just before a token of the set (or the end); whether the current token is in the
  // set or is the end.
  bool RecoverFromError(TTokenKinds kinds);
  bool RecoverFromError(TTokenKind kind) { return RecoverFromError(TTokenKinds{kind}); }

  bool Resolve(const String& name, NT& nodeType, IDescriptorPtr& descriptor);
  // Resolve for a variable name. Inside a qualified reference (%Namespace.Name%) only a variable
  // that the named namespace's own lookup finds counts: never one of an inner namespace, a
  // namespace or an object of the same name.
  bool ResolveVariableName(const String& name, NT& nodeType, IDescriptorPtr& descriptor);
  void ResetResolver();
  void PushResolverState();
  void PopResolverState() noexcept;
  bool IsCurrent(TTokenKind kind) const { return FCurrentToken && FCurrentToken.IsKind(kind); }
  TTokenKind CurrentKind() const { return FCurrentToken ? FCurrentToken.GetTokenKind() : TTokenKind::tkEOF; }
  TTokenKind LookAheadKind();
  String CurrentText() const { return TokenString(FCurrentToken); }
  static String TerminatorText(TTokenKind terminator);

  std::shared_ptr<IASTSourceNode> FSourceNode;
  const IObjectTypeResolverPtr FResolver;
  const std::shared_ptr<IVariableAntiRecursion> FAntiRecursion;
  const IVariableSenseParserOptionsPtr FOptions;
  // The namespace a qualified reference names, while its variable name is matched; saved and
  // restored around nested references.
  std::shared_ptr<IVariableNameSpace> FQualifiedNamespace;
  int FQualifiedSlot = -1;  // the link's slot that found FQualifiedNamespace
  TResolutionLink* FLink = nullptr;
};

}  // namespace taskelo
