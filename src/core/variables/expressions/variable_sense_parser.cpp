/*
 * Builds a syntax tree from the %...% and $(...) references in a text; plain text between them
 * gets no node. MatchSource walks the tokens, the percent and dollar methods take off the
 * delimiters, and MatchExpression lets the resolver decide whether the first name starts an
 * object, a namespace or a variable. Function arguments can hold references again, so the descent
 * is recursive. The methods share the current token and a stateful resolver, so the order of
 * advancing and resolving matters. A Match method that returns false ends the whole parse; the
 * tree built so far is still handed over.
 */
#include "core/variables/expressions/variable_sense_parser.h"

#include <optional>

#include "core/base/format.h"
#include "core/base/scope_exit.h"
#include "core/variables/expressions/expression_plan.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

using TK = TTokenKind;

TVariableSenseParser::TVariableSenseParser(IVariableSenseParserOptionsPtr options, IObjectTypeResolverPtr resolver,
                                           std::shared_ptr<IVariableAntiRecursion> antiRecursion)
    : FResolver(std::move(resolver)), FAntiRecursion(std::move(antiRecursion)), FOptions(std::move(options)) {
  // The check reads the member, since the parameter has been moved from by now. The options need
  // no such check: MatchSource takes null as ignoring neither kind of reference.
  if (!FResolver) throw EArgumentNilException(u"TVariableSenseParser needs a resolver");
}

std::shared_ptr<TVariableSenseParser> TVariableSenseParser::CreateParser(
    IVariableSenseParserOptionsPtr options, IObjectTypeResolverPtr resolver,
    std::shared_ptr<IVariableAntiRecursion> antiRecursion) {
  return std::make_shared<TVariableSenseParser>(std::move(options), std::move(resolver), std::move(antiRecursion));
}

ILexerPtr<TTokenKind> TVariableSenseParser::CreateLexer(const ITextReaderPtr& reader) {
  return std::make_shared<TVariableSenseLexer>(reader);
}

// tokenText is the token the parser met; data is the extra part that some messages need, such as
// the closing token that was expected.
String TVariableSenseParser::ErrorString(TVariableSenseParserErrorType errorType, const String& tokenText,
                                         const String& data) {
  using ET = TVariableSenseParserErrorType;
  switch (errorType) {
    case ET::ExpectedPercent: return Format(u"Expected %% or . or ( but got \"%s\".", {tokenText});
    case ET::ExpectedCommaOrOpenParen: return Format(u"Expected , or ( but got \"%s\".", {tokenText});
    case ET::ExpectedCommaOrCloseParen: return Format(u"Expected , or ) but got \"%s\".", {tokenText});
    case ET::ExpectedPeriodOrClosingToken: return Format(u"Expected . or %s but got \"%s\".", {data, tokenText});
    case ET::ExpectedOpenParenthesis: return Format(u"Expected ( but got \"%s\".", {tokenText});
    case ET::ExpectedCloseParenthesis: return Format(u"Expected ) but got \"%s\".", {tokenText});
    case ET::ExpectedClosingToken: return Format(u"Expected %s but got \"%s\".", {data, tokenText});
    case ET::ExpectedPeriodOrPercentOrOpenBracket:
      return Format(u"Expected Period or Percent but got \"%s\".", {tokenText});
    case ET::ExpectedText: return Format(u"Expected text but got [%s]", {tokenText});
    case ET::ExpectedPeriod: return Format(u"Expected . but got \"%s\".", {tokenText});
    case ET::EmptyVariableReference: return u"Empty Variable Reference.";
    case ET::Unclosed: return u"Unclosed Variable reference.";
    case ET::WhitespaceNotAllowed: return u"Whitespace not allowed in variable/object/property names.";
    case ET::InvalidChar: return Format(u"Invalid Characters(s) - \"%s\".", {data});
    case ET::UnexpectedLineEnding: return u"Unexpected line ending.";
    case ET::UnexpectedEscape: return Format(u"Unexpected escape character [%s]", {tokenText});
    case ET::UnknownNameSpaceOrObject: return Format(u"NameSpace\\Variable \"%s\" does not exist!", {tokenText});
    case ET::UnknownVariableOrObject: return Format(u"Variable\\Object \"%s\" does not exist!", {tokenText});
    case ET::UnknownVariable: return Format(u"Variable \"%s\" does not exist!", {tokenText});
    case ET::UnknownObject: return Format(u"Object \"%s\" does not exist!", {tokenText});
    case ET::UnknownProperty: return Format(u"Property \"%s\" does not exist!", {tokenText});
  }
  // The switch has no default, so a compiler can warn about an enumerator without a message. A
  // value that matches no case ends up here.
  throw Exception(Format(u"GetErrorString - Undefined error type [%d].", {static_cast<int>(errorType)}));
}

String TVariableSenseParser::GetErrorString(TVariableSenseParserErrorType errorType, const String& tokenText,
                                            const String& data) {
  return ErrorString(errorType, tokenText, data);
}

// Nodes that carry text take it from the current token, so a caller has to create the node before
// it advances. The end position is left to the caller, who knows it only after matching the rest.
IVariableSenseASTNodePtr TVariableSenseParser::CreateNode(NT nodeType, const TTextPosition& startPosition) {
  IVariableSenseASTNodePtr node;
  switch (nodeType) {
    case NT::Source: node = std::make_shared<TSourceASTNode>(); break;
    case NT::ObjectExpression: node = std::make_shared<TObjectExpressionNode>(); break;
    case NT::ObjectName: node = std::make_shared<TObjectNameNode>(CurrentText()); break;
    case NT::ObjectProperty: node = std::make_shared<TObjectPropertyNode>(); break;
    // These two kinds give null and skip the start position below. The Match methods use the
    // result without a null check, so they must not ask for either kind.
    case NT::CollectionExpression:
    case NT::CollectionIndex: return nullptr;
    case NT::VariableNamespace: node = std::make_shared<TNamespaceNode>(CurrentText()); break;
    case NT::VariableExpression: node = std::make_shared<TVariableExpressionNode>(); break;
    case NT::VariableName: node = std::make_shared<TVariableNameNode>(CurrentText()); break;
    case NT::FunctionExpression: node = std::make_shared<TFunctionExpressionNode>(CurrentText()); break;
    case NT::Parameter: node = std::make_shared<TParameterNode>(); break;
    case NT::Literal: node = std::make_shared<TLiteralNode>(CurrentText()); break;
    case NT::SingleQuotedText: node = std::make_shared<TQuotedTextNode>(CurrentText(), u'\''); break;
    case NT::DoubleQuotedText: node = std::make_shared<TQuotedTextNode>(CurrentText(), u'"'); break;
    case NT::Escaped: node = std::make_shared<TEscapedNode>(CurrentText()); break;
    default: throw Exception(u"Unknown node type passed to TVariableSenseParser.");
  }
  node->SetStartTextPosition(startPosition);
  return node;
}

void TVariableSenseParser::EatAnyWhiteSpace() {
  while (IsCurrent(TK::tkWhiteSpace)) AdvanceToNext();
}

// An empty look-ahead token is reported as tkEOF, so callers can compare kinds without testing for
// a missing token first.
TTokenKind TVariableSenseParser::LookAheadKind() {
  const TToken<TTokenKind> next = LookAheadToken();
  return next ? next.GetTokenKind() : TK::tkEOF;
}

// The references matched here end in tkPercent or tkCloseParenthesis, so whatever is not a percent
// sign is shown as a parenthesis.
String TVariableSenseParser::TerminatorText(TTokenKind terminator) {
  return terminator == TK::tkPercent ? u"%" : u")";
}

// nodeType goes both ways: the caller puts in the kind it expects and gets back the kind that was
// found, so it must be read again after the call. When FLink is set it answers in place of
// FResolver, as in the three state methods below.
bool TVariableSenseParser::Resolve(const String& name, NT& nodeType, IDescriptorPtr& descriptor) {
  if (FLink) return FLink->Resolve(name, nodeType, descriptor);
  return FResolver->Resolve(name, String(), FAntiRecursion, nodeType, descriptor);
}

// Resolves a variable name and, while a namespace is in force, accepts the hit only if it belongs
// to that namespace. For %Ns.Foo%, a Foo that the resolver found elsewhere is refused and the
// descriptor cleared, so that the caller cannot bind the wrong variable. nodeType is not restored
// in that case.
bool TVariableSenseParser::ResolveVariableName(const String& name, NT& nodeType, IDescriptorPtr& descriptor) {
  if (!Resolve(name, nodeType, descriptor)) return false;
  if (!FQualifiedNamespace) return true;
  if (FLink) {
    if (FLink->Qualified(FQualifiedSlot, name, FLink->LastSlot())) return true;
    descriptor = nullptr;
    return false;
  }
  const IVariableDescriptorPtr found = Supports<IVariableDescriptor>(descriptor);
  IVariablePtr own;
  // Belonging is decided by identity: the namespace must give the very same variable object for
  // this name, not just one of equal spelling.
  if (found && FQualifiedNamespace->TryResolveVariable(name, own) && own == found->Variable()) return true;
  descriptor = nullptr;
  return false;
}

void TVariableSenseParser::ResetResolver() {
  if (FLink) FLink->Reset();
  else FResolver->Reset();
}

void TVariableSenseParser::PushResolverState() {
  if (FLink) FLink->PushState();
  else FResolver->PushState();
}

void TVariableSenseParser::PopResolverState() noexcept {
  if (FLink) FLink->PopState();
  else FResolver->PopState();
}

// Skips tokens after an error. The next token is tested before moving, so the parser stops with
// the wanted kind still ahead, while the result speaks of the token it stands on. With x current
// in "x%" and tkPercent wanted, nothing is consumed and the result is false. At the end of the
// text the result is true.
bool TVariableSenseParser::RecoverFromError(TTokenKinds kinds) {
  while (!IsAtEnd()) {
    const TTokenKind next = LookAheadKind();
    if (kinds.Contains(next) || next == TK::tkEOF) break;
    AdvanceToNext();
  }
  return kinds.Contains(CurrentKind()) || IsCurrent(TK::tkEOF);
}

void TVariableSenseParser::DoParse(const IVariableSenseParseDataPtr& parseData) {
  // Cleared first, so that a parse that raises before the new root exists publishes nothing
  // instead of the root of the previous run.
  FSourceNode = nullptr;
  // Also when the grammar raised: the caller keeps what was built.
  const auto publish = ScopeExit([&]() noexcept {
    if (!FSourceNode) return;
    // This runs in a noexcept guard, possibly during unwinding: an exception from one of these
    // calls would terminate the program.
    parseData->SetAST(FSourceNode);
    parseData->SetTextRange(FSourceNode->GetTextRange());
  });
  MatchSource();
}

bool TVariableSenseParser::MatchSource() {
  ResetResolver();
  FLexer->Reset();
  // The root takes its start from the lexer right after the reset, before the first token is read;
  // one step later the position would have moved on.
  FSourceNode = Supports<IASTSourceNode>(CreateNode(NT::Source, FLexer->TextPosition()));
  AdvanceToNext();
  const bool ignorePercent = FOptions && FOptions->GetIgnorePercentExpressions();
  const bool ignoreDollar = FOptions && FOptions->GetIgnoreDollarExpressions();
  while (!IsCurrent(TK::tkEOF)) {
    if (IsCurrent(TK::tkPercent) && !ignorePercent) {
      // A false result leaves at once, so the rest of the text is not parsed and the root gets no
      // end position.
      if (!MatchPercentExpression(FSourceNode, FCurrentToken.GetStartPosition())) return false;
    } else if (IsCurrent(TK::tkDollar) && !ignoreDollar) {
      if (!MatchDollarExpression(FSourceNode, FCurrentToken.GetStartPosition())) return false;
    } else {
      // Besides plain text this takes the percent or dollar signs that the options tell the parser
      // to ignore, which then pass like other characters.
      AdvanceToNext();
    }
  }
  // A text that starts with #0 has no previous token: its end stays empty.
  if (FPrevToken) FSourceNode->SetEndTextPosition(FPrevToken.GetEndPosition());
  return true;
}

bool TVariableSenseParser::MatchPercentExpression(const IVariableSenseASTNodePtr& parent,
                                                  const TTextPosition& start) {
  // How deep the recursion goes depends on the text, since a reference can hold a function whose
  // argument holds a reference. A scope that tests false stops the descent before a token is
  // consumed.
  TNestingScope nesting(*this);
  if (!nesting) return false;
  const TTokenKind next = LookAheadKind();
  if (next == TK::tkPercent) {
    // The node is created while the first percent sign is current, because it takes its text from
    // there.
    const IVariableSenseASTNodePtr escape = CreateNode(NT::Escaped, start);
    Supports<IASTEscapedNode>(escape)->SetUnEscapedValue(u"%");
    parent->GetChildNodes()->Add(escape);
    AdvanceToNext();
    AdvanceToNext();
    // After the two advances the token behind "%%" is current, so its start is the end of the
    // escape. In "a%%b" the node runs from the first percent sign to the start of b.
    escape->SetEndTextPosition(FCurrentToken.GetStartPosition());
    return true;
  }
  if (next == TK::tkEOF) {
    ReportError(TVariableSenseParserErrorType::EmptyVariableReference);
    return false;
  }
  AdvanceToNext();
  bool matched = false;
  {
    // MatchExpression resets the resolver, which would lose the value an outer chain has reached.
    // In %A.F(%B%).Length% the member Length must be looked up on the result of F, not on B. The
    // guard restores the state on a raised exception too.
    PushResolverState();
    const auto pop = ScopeExit([this]() noexcept { PopResolverState(); });
    matched = MatchExpression(parent, start, TK::tkPercent);
  }
  if (!matched) return false;
  // MatchExpression leaves the closing token current, so it is consumed here, after the resolver
  // state has been restored.
  if (AdvanceToNextIf(TK::tkPercent)) return true;
  ReportError(TVariableSenseParserErrorType::ExpectedPercent);
  return false;
}

bool TVariableSenseParser::MatchDollarExpression(const IVariableSenseASTNodePtr& parent, const TTextPosition& start) {
  TNestingScope nesting(*this);
  if (!nesting) return false;
  TASKELO_ASSERT(IsCurrent(TK::tkDollar), u"Call to MatchDoallarExpression without having a dollar expression token.");
  const IVariableSenseASTNodePtr escape = CreateNode(NT::Escaped, start);
  // Telling "$$(" from "$(" takes more than one token of look-ahead, so the position is saved
  // first. Drop gives the saved position up once a second dollar sign is seen; Pop goes back to
  // the first dollar sign otherwise.
  Push();
  AdvanceToNext();
  if (IsCurrent(TK::tkDollar)) {
    AdvanceToNext();
    Drop();
    // In "$$$(A)" the first two dollar signs are consumed here as plain text, as a third one
    // follows instead of a parenthesis. The third then starts a reference of its own on the next
    // call.
    if (IsCurrent(TK::tkOpenParenthesis)) {
      AdvanceToNext();
      Supports<IASTEscapedNode>(escape)->SetUnEscapedValue(u"$(");
      parent->GetChildNodes()->Add(escape);
      escape->SetEndTextPosition(FCurrentToken.GetStartPosition());
    }
    // "$$" not followed by "(" stays plain text.
    return true;
  }
  Pop();
  if (LookAheadKind() != TK::tkOpenParenthesis) {
    AdvanceToNext();  // a lone "$" is plain text
    return true;
  }
  // The first step moves onto the parenthesis, the second onto the first token inside it, which is
  // where MatchExpression expects to start.
  AdvanceToNext();
  AdvanceToNext();
  bool matched = false;
  {
    PushResolverState();
    const auto pop = ScopeExit([this]() noexcept { PopResolverState(); });
    matched = MatchExpression(parent, start, TK::tkCloseParenthesis);
  }
  if (!matched) return false;
  if (AdvanceToNextIf(TK::tkCloseParenthesis)) return true;
  ReportError(TVariableSenseParserErrorType::ExpectedCloseParenthesis);
  return false;
}

// Matches what stands between the delimiters, with the first inner token current. On success the
// terminator is current and not yet consumed. The callers must have saved the resolver state,
// since it is reset below.
bool TVariableSenseParser::MatchExpression(const IVariableSenseASTNodePtr& parent, const TTextPosition& start,
                                           TTokenKind terminator) {
  bool raw = false;
  // The lexer makes "!" a token of its own here because it directly follows the delimiter. In
  // %A!B% it belongs to the text token and does not set the flag.
  if (IsCurrent(TK::tkExclamation)) {
    raw = true;
    AdvanceToNext();
  }
  // White space right after the delimiter fails here too, as it is a token of its own: "% A%" is
  // an error.
  if (!IsCurrent(TK::tkText)) {
    ReportError(TVariableSenseParserErrorType::UnknownVariableOrObject);
    return RecoverFromError(terminator);
  }
  // A nested reference (inside an argument) is qualified, or not, on its own.
  std::shared_ptr<IVariableNameSpace> outerQualified = std::move(FQualifiedNamespace);
  const int outerQualifiedSlot = FQualifiedSlot;
  FQualifiedNamespace = nullptr;
  FQualifiedSlot = -1;
  const auto restoreQualified = ScopeExit([&]() noexcept {
    FQualifiedNamespace = std::move(outerQualified);
    FQualifiedSlot = outerQualifiedSlot;
  });
  // The first name is looked up from the top; without the reset it could be taken for a member of
  // a value that an outer chain has resolved.
  ResetResolver();
  const TTokenKind next = LookAheadKind();
  // The following token gives the hint: %A.B% starts with a namespace, %A% is a variable name, and
  // for %A(x)B% the kind is still open. The resolver may answer with another kind, and the switch
  // goes by that answer.
  NT nodeType = next == TK::tkDot ? NT::VariableNamespace : next == terminator ? NT::VariableName : NT::Unknown;
  IDescriptorPtr descriptor;
  // An unknown first name is no error yet. It may be the beginning of a longer name, such as A.B
  // or Build(x64)Dir, which the variable branch puts together and looks up as a whole.
  if (!Resolve(CurrentText(), nodeType, descriptor)) nodeType = NT::VariableName;

  switch (nodeType) {
    case NT::ObjectName: {
      const IVariableSenseASTNodePtr node = CreateNode(NT::ObjectExpression, start);
      parent->GetChildNodes()->Add(node);
      if (!MatchObjectExpression(node, terminator, descriptor)) return false;
      // The terminator is still current, so the range of the node takes in the closing delimiter
      // as well.
      node->SetEndTextPosition(FCurrentToken.GetEndPosition());
      return true;
    }
    case NT::VariableNamespace: {
      // From here until this call returns, ResolveVariableName accepts just the variables of this
      // namespace. If the descriptor names none, the lookups stay unqualified.
      if (auto named = Supports<IVariableNameSpaceDescriptor>(descriptor)) {
        FQualifiedNamespace = named->VariableNamespace();
        // Taken straight after the resolving call, since ResolveVariableName asks LastSlot again
        // after looking up the variable and compares the two.
        if (FLink) FQualifiedSlot = FLink->LastSlot();
      }
      const IVariableSenseASTNodePtr node = CreateNode(NT::VariableExpression, start);
      parent->GetChildNodes()->Add(node);
      node->GetChildNodes()->Add(CreateNode(NT::VariableNamespace, start));
      const auto variableNode = Supports<IASTVariableExpressionNode>(node);
      if (!MatchVariableNamespaceExpression(variableNode, terminator)) return false;
      node->SetEndTextPosition(FCurrentToken.GetEndPosition());
      return true;
    }
    default: {
      // Anything else is read as a variable; the raw flag only counts here.
      const IVariableSenseASTNodePtr node = CreateNode(NT::VariableExpression, start);
      const auto variableNode = Supports<IASTVariableExpressionNode>(node);
      variableNode->SetExpandExpression(!raw);
      parent->GetChildNodes()->Add(node);
      const bool matched =
          MatchVariableExpression(variableNode, terminator, Supports<IVariableDescriptor>(descriptor));
      if (matched) {
        // The descriptor is read back from the node, as MatchVariableExpression may have replaced
        // the one passed in when the name turned out to be longer.
        if (auto bound = Supports<IVariableDescriptor>(variableNode->GetDescriptor()))
          variableNode->SetVariable(bound->Variable());
      }
      // Set on failure too, unlike in the two branches above, so the partial node of a broken
      // variable reference has an end as well.
      node->SetEndTextPosition(FCurrentToken.GetEndPosition());
      return matched;
    }
  }
}

// Matches a variable from its first name token up to the terminator. The descriptor passed in
// belongs to that first token and may be null; it is dropped as soon as the name goes on, and the
// complete name is resolved instead.
bool TVariableSenseParser::MatchVariableExpression(const std::shared_ptr<IASTVariableExpressionNode>& node,
                                                   TTokenKind terminator, const IVariableDescriptorPtr& descriptor) {
  using ET = TVariableSenseParserErrorType;
  const IVariableSenseASTNodePtr nameNode = CreateNode(NT::VariableName, FCurrentToken.GetStartPosition());
  const auto nameNodeNamed = Supports<IASTNameNode>(nameNode);
  node->GetChildNodes()->Add(nameNode);
  node->SetDescriptor(descriptor);
  nameNode->SetEndTextPosition(FCurrentToken.GetEndPosition());
  String fullName = CurrentText();
  if (!AdvanceToNextIf(TK::tkText)) {
    ReportError(ET::UnknownVariableOrObject);
    return RecoverFromError(terminator);
  }

  // A name may go on with text and balanced parentheses: Build(x64)Dir. The name node is
  // renamed once the name is complete, so that a long name costs linear time.
  bool forgotten = false;
  int level = 0;
  std::optional<TTextPosition> nameEnd;
  auto completeName = [&] {
    if (!nameEnd) return;
    nameNodeNamed->SetName(fullName);
    nameNode->SetEndTextPosition(*nameEnd);
  };
  while (IsCurrent(TK::tkText) || IsCurrent(TK::tkOpenParenthesis) || IsCurrent(TK::tkCloseParenthesis)) {
    if (!forgotten) {
      // The name goes on: the variable found for its first part is not the one named.
      node->SetDescriptor(nullptr);
      node->SetVariable(nullptr);
      forgotten = true;
    }
    if (IsCurrent(TK::tkOpenParenthesis)) {
      ++level;
    } else if (IsCurrent(TK::tkCloseParenthesis)) {
      // In $(Build(x64)Dir) the first closing parenthesis comes at level 1 and belongs to the
      // name; the last comes at level 0 and ends the reference. Within percent signs a closing
      // parenthesis at level 0 has nothing to close and is an error.
      if (level > 0) {
        --level;
      } else if (terminator == TK::tkCloseParenthesis) {
        break;
      } else {
        completeName();
        ReportError(ET::ExpectedPeriodOrClosingToken, TerminatorText(terminator));
        return RecoverFromError(terminator);
      }
    }
    fullName += CurrentText();
    nameEnd = FCurrentToken.GetEndPosition();
    AdvanceToNext();
  }
  completeName();

  bool resolved = true;
  // The first lookup stands only if it gave a variable and the name ended with its first token.
  // Otherwise the complete name is looked up, and the result replaces what the node held.
  if (forgotten || !descriptor) {
    NT nodeType = NT::Source;
    IDescriptorPtr found;
    resolved = ResolveVariableName(fullName, nodeType, found);
    node->SetDescriptor(found);
    if (auto variable = Supports<IVariableDescriptor>(found)) node->SetVariable(variable->Variable());
  }

  if (IsCurrent(terminator)) {
    if (resolved) return true;
    // The terminator is current by now, so the positions are given explicitly to make the report
    // cover the whole name.
    ReportError(ET::UnknownVariableOrObject, nameNode->GetStartTextPosition(), FCurrentToken.GetStartPosition(),
                fullName, String());
    return RecoverFromError(terminator);
  }
  // A miss so far is passed on and not reported, because the part before the dot may be the
  // beginning of a dotted variable name.
  if (IsCurrent(TK::tkDot)) return MatchNamespacedVariableExpression(fullName, resolved, terminator, node, nameNode);
  ReportError(ET::ExpectedPeriodOrClosingToken, TerminatorText(terminator));
  return RecoverFromError(terminator);
}

// Matches namespace, dot and variable, starting with the namespace token current. A missing piece
// marks the node invalid before recovery, so the node already in the tree can be told from a
// usable one.
bool TVariableSenseParser::MatchVariableNamespaceExpression(const std::shared_ptr<IASTVariableExpressionNode>& node,
                                                            TTokenKind terminator) {
  using ET = TVariableSenseParserErrorType;
  if (!AdvanceToNextIf(TK::tkText)) {
    ReportError(ET::UnknownNameSpaceOrObject);
    node->SetIsInvalid(true);
    return RecoverFromError(terminator);
  }
  if (!AdvanceToNextIf(TK::tkDot)) {
    ReportError(ET::ExpectedPeriod);
    node->SetIsInvalid(true);
    return RecoverFromError(terminator);
  }
  if (!IsCurrent(TK::tkText)) {
    ReportError(ET::UnknownVariableOrObject);
    node->SetIsInvalid(true);
    return RecoverFromError(terminator);
  }
  NT nodeType = NT::VariableName;
  IDescriptorPtr found;
  // The result is not tested: the name may go on, as in Ns.Build(x64), and MatchVariableExpression
  // looks up the complete name and reports a miss.
  ResolveVariableName(CurrentText(), nodeType, found);
  const IVariableDescriptorPtr descriptor = Supports<IVariableDescriptor>(found);
  if (descriptor) {
    node->SetVariable(descriptor->Variable());
    // Environment variables are read by their default value, which holds the environment's text.
    if (FLink) FLink->Environment(FLink->LastSlot());
    else if (descriptor->Variable()->GetVariableScope() == vtEnvironment) descriptor->SetUseDefault(true);
  }
  return MatchVariableExpression(node, terminator, descriptor);
}

// Matches the chain behind a variable's first name. Each text token is tried as a function of the
// value so far, then as the end of a longer dotted variable name, then as a property. For
// %Foo.Bar.Length% with a variable Foo.Bar, the name node becomes Foo.Bar and Length is added as a
// property, unless Foo.Bar.Length is a variable too.
bool TVariableSenseParser::MatchNamespacedVariableExpression(const String& name, bool resolved, TTokenKind terminator,
                                                             const std::shared_ptr<IASTVariableExpressionNode>& node,
                                                             const IVariableSenseASTNodePtr& nameNode) {
  using ET = TVariableSenseParserErrorType;
  if (!AdvanceToNextIf(TK::tkDot)) {
    ReportError(ET::ExpectedPeriod);
    return RecoverFromError(terminator);
  }
  if (!IsCurrent(TK::tkText)) {
    ReportError(ET::UnknownProperty);
    return RecoverFromError(terminator);
  }
  String accumulated = name + u".";
  bool prevResolved = resolved;
  for (;;) {
    // Every token of the chain, dots included, is part of the dotted name.
    accumulated += CurrentText();
    if (IsCurrent(TK::tkText)) {
      const String text = CurrentText();
      NT nodeType = NT::FunctionExpression;
      IDescriptorPtr found;
      IDescriptorPtr property;  // a member of the value that is not a function (Length, Year)
      bool got = false;
      // Without a resolved part before it there is no value whose members could be asked, so just
      // the dotted name is tried.
      if (prevResolved) {
        got = Resolve(text, nodeType, found);
        if (got && nodeType == NT::ObjectProperty) property = found;
        got = got && nodeType == NT::FunctionExpression;
      }
      if (!got) {
        nodeType = NT::VariableName;
        got = ResolveVariableName(accumulated, nodeType, found);
      }
      if (!got && property) {
        // A dotted variable name wins over a member of the same spelling.
        got = true;
        nodeType = NT::ObjectProperty;
        found = property;
      }
      if (got && nodeType == NT::ObjectProperty) {
        const IVariableSenseASTNodePtr member = CreateNode(NT::ObjectProperty, FCurrentToken.GetStartPosition());
        Supports<IASTObjectPropertyNode>(member)->SetDescriptor(found);
        node->GetChildNodes()->Add(member);
        AdvanceToNext();
      } else if (got && nodeType == NT::FunctionExpression) {
        const IVariableSenseASTNodePtr function = CreateNode(NT::FunctionExpression, FCurrentToken.GetStartPosition());
        Supports<IASTFunctionExpressionNode>(function)->SetDescriptor(found);
        node->GetChildNodes()->Add(function);
        AdvanceToNext();
        // The argument list is optional, so a bare function name is complete. The closer follows
        // from the opener, so "[" cannot be closed by ")".
        if (IsCurrent(TK::tkOpenBracket) || IsCurrent(TK::tkOpenParenthesis)) {
          const TTokenKind closer = IsCurrent(TK::tkOpenBracket) ? TK::tkCloseBracket : TK::tkCloseParenthesis;
          if (!MatchFunctionExpression(function, closer)) return false;
        }
      } else if (got && nodeType == NT::VariableName && Supports<IVariableDescriptor>(found)) {
        // A longer name renames the existing name node and rebinds the variable instead of adding
        // a node, so the node shows the whole dotted name.
        nameNode->SetEndTextPosition(FCurrentToken.GetEndPosition());
        Supports<IASTNameNode>(nameNode)->SetName(accumulated);
        node->SetDescriptor(found);
        node->SetVariable(Supports<IVariableDescriptor>(found)->Variable());
        AdvanceToNext();
      } else {
        // Nothing, or something that is neither a variable nor a function (a property, an object,
        // a namespace): no node. Moving on keeps the loop finite where the name would otherwise
        // grow by the same token forever.
        AdvanceToNext();
      }
      // A miss in the middle is not final. If A.B is unknown but A.B.C is a variable, B leaves
      // this false, and C makes it true again through the full name.
      prevResolved = got;
    } else if (IsCurrent(TK::tkDot)) {
      AdvanceToNext();
      // The terminator may follow a dot at this point, so %A.B.% ends like %A.B%. A dot directly
      // behind the first name needs text, which was checked before the loop.
      if (!IsCurrent(TK::tkText) && !IsCurrent(terminator)) {
        ReportError(ET::ExpectedText);
        // Called just for moving on; its result is dropped, and the failure stands even if
        // recovery reaches the end of the text.
        RecoverFromError(terminator);
        return false;
      }
    } else if (!IsCurrent(terminator)) {
      ReportError(ET::ExpectedPeriodOrClosingToken, TerminatorText(terminator));
      RecoverFromError(terminator);
      return false;
    }
    if (IsCurrent(terminator)) {
      if (prevResolved) return true;
      ReportError(ET::UnknownVariableOrObject, nameNode->GetStartTextPosition(), FCurrentToken.GetStartPosition(),
                  accumulated, String());
      return RecoverFromError(terminator);
    }
  }
}

// Matches an object reference with its name token current. The name alone is complete; after a dot
// the members follow. The node is already in the tree, so it keeps its name when a member fails.
bool TVariableSenseParser::MatchObjectExpression(const IVariableSenseASTNodePtr& node, TTokenKind terminator,
                                                 const IDescriptorPtr& descriptor) {
  using ET = TVariableSenseParserErrorType;
  TASKELO_ASSERT(IsCurrent(TK::tkText), u"MatchObjectExpression was passed a token which wasn't text.");
  const IVariableSenseASTNodePtr nameNode = CreateNode(NT::ObjectName, FCurrentToken.GetStartPosition());
  Supports<IASTObjectNameNode>(nameNode)->SetDescriptor(descriptor);
  node->GetChildNodes()->Add(nameNode);
  AdvanceToNext();
  if (!IsCurrent(TK::tkDot) && !IsCurrent(terminator)) {
    ReportError(ET::ExpectedPeriodOrClosingToken, TerminatorText(terminator));
    return RecoverFromError(terminator);
  }
  if (IsCurrent(terminator)) return true;
  AdvanceToNext();
  if (IsCurrent(TK::tkText)) return MatchPropertiesAndFunctions(node, TTokenKinds{terminator});
  ReportError(ET::UnknownProperty);
  return RecoverFromError(terminator);
}

// Matches members separated by dots until one of the terminators is current, which is left for the
// caller. There is no fallback to dotted names as for variables: each part must resolve at once. A
// pass either consumes a token or returns, so the loop ends on a broken text too.
bool TVariableSenseParser::MatchPropertiesAndFunctions(const IVariableSenseASTNodePtr& node, TTokenKinds terminators) {
  using ET = TVariableSenseParserErrorType;
  for (;;) {
    if (IsCurrent(TK::tkText)) {
      const TTokenKind next = LookAheadKind();
      // An opening bracket or parenthesis ahead suggests a function, but the resolver's answer
      // counts: a name without arguments can still come back as a function and is then handled as
      // one.
      NT nodeType = next == TK::tkOpenBracket || next == TK::tkOpenParenthesis ? NT::FunctionExpression
                                                                               : NT::ObjectProperty;
      IDescriptorPtr found;
      if (!Resolve(CurrentText(), nodeType, found)) {
        ReportError(ET::UnknownProperty);
        return RecoverFromError(terminators);
      }
      if (nodeType == NT::ObjectProperty) {
        const IVariableSenseASTNodePtr property = CreateNode(NT::ObjectProperty, FCurrentToken.GetStartPosition());
        Supports<IASTObjectPropertyNode>(property)->SetDescriptor(found);
        node->GetChildNodes()->Add(property);
        AdvanceToNext();
      } else if (nodeType == NT::FunctionExpression) {
        const IVariableSenseASTNodePtr function = CreateNode(NT::FunctionExpression, FCurrentToken.GetStartPosition());
        Supports<IASTFunctionExpressionNode>(function)->SetDescriptor(found);
        node->GetChildNodes()->Add(function);
        AdvanceToNext();
        if (IsCurrent(TK::tkOpenBracket) || IsCurrent(TK::tkOpenParenthesis)) {
          const TTokenKind closer = IsCurrent(TK::tkOpenBracket) ? TK::tkCloseBracket : TK::tkCloseParenthesis;
          if (!MatchFunctionExpression(function, closer)) return false;
        }
      } else {
        ReportError(ET::UnknownProperty);
        return RecoverFromError(terminators);
      }
    }
    // The dot is consumed by the test itself. The error is therefore raised only when there was no
    // dot and the reference does not end here either.
    if (!AdvanceToNextIf(TK::tkDot) && !terminators.Contains(CurrentKind())) {
      ReportError(ET::ExpectedPeriod);
      return RecoverFromError(terminators);
    }
    if (terminators.Contains(CurrentKind())) return true;
  }
}

// Matches an argument list with its opener current and consumes the closer. It opens a nesting
// scope of its own, since arguments lead back into the percent and dollar methods.
bool TVariableSenseParser::MatchFunctionExpression(const IVariableSenseASTNodePtr& functionNode, TTokenKind closer) {
  TNestingScope nesting(*this);
  if (!nesting) return false;
  const TTokenKind opener = closer == TK::tkCloseBracket ? TK::tkOpenBracket : TK::tkOpenParenthesis;
  TASKELO_ASSERT(IsCurrent(opener), u"MatchFunctionExpression was passed a token which wasn't the expected opening token.");
  AdvanceToNext();
  if (!MatchFunctionExpressionParameters(functionNode, opener, closer)) return false;
  if (AdvanceToNextIf(closer)) return true;
  // Reached when the parameters ended without their closer, for instance because the text stopped
  // inside the list.
  ReportError(TVariableSenseParserErrorType::ExpectedClosingToken, closer == TK::tkCloseBracket ? u"]" : u")");
  return RecoverFromError(closer);
}

bool TVariableSenseParser::MatchFunctionExpressionParameters(const IVariableSenseASTNodePtr& functionNode,
                                                             TTokenKind opener, TTokenKind closer) {
  AdvanceToNextIf(opener);  // a doubled opener is swallowed
  EatAnyWhiteSpace();
  // An empty list such as F() never enters the loop and adds no parameter. In F(,b) the first pass
  // stops at once on the comma, so the function gets an empty first parameter and then b.
  while (!IsCurrent(closer) && !IsCurrent(TK::tkEOF)) {
    EatAnyWhiteSpace();
    const IVariableSenseASTNodePtr parameter = CreateNode(NT::Parameter, FCurrentToken.GetStartPosition());
    if (!MatchParameter(parameter, closer, TK::tkComma)) return false;
    // Added after the match, so an argument that fails leaves no parameter node behind, and
    // references inside it do not show up in the tree.
    functionNode->GetChildNodes()->Add(parameter);
    EatAnyWhiteSpace();
    // White space has been skipped, so in F(a b) the token b is current here, neither a comma nor
    // the closer, and is reported.
    if (!AdvanceToNextIf(TK::tkComma) && !IsCurrent(closer)) {
      ReportError(TVariableSenseParserErrorType::ExpectedCommaOrCloseParen);
      return RecoverFromError(closer);
    }
  }
  return true;
}

// Gathers the pieces of one argument as children of the parameter: pre%A%'x' gives a literal, a
// variable expression and another literal. White space ends the argument, so a value with blanks
// has to be quoted. The token that ends it is not consumed.
bool TVariableSenseParser::MatchParameter(const IVariableSenseASTNodePtr& parameter, TTokenKind closer,
                                          TTokenKind separator) {
  while (!IsCurrent(closer) && !IsCurrent(separator) && !IsCurrent(TK::tkWhiteSpace) && !IsCurrent(TK::tkEOF)) {
    switch (CurrentKind()) {
      case TK::tkText:
        MatchLiteralExpression(parameter, FLexer->TextPosition());
        break;
      case TK::tkSingleQuote:
      case TK::tkDoubleQuote:
        if (!MatchQuotedTextExpression(parameter, CurrentKind())) return false;
        break;
      case TK::tkPercent:
        if (!MatchPercentExpression(parameter, FLexer->TextPosition())) return false;
        break;
      case TK::tkDollar:
        if (!MatchDollarExpression(parameter, FLexer->TextPosition())) return false;
        break;
      // Other punctuation cannot stand unquoted in an argument. In F(1.5) the dot is a token of
      // its own and ends up here, while '1.5' is accepted as quoted text.
      default:
        ReportError(TVariableSenseParserErrorType::UnknownVariableOrObject);
        return RecoverFromError(TTokenKinds{closer, separator});
    }
  }
  return true;
}

// Takes at most one text token and cannot fail, which is why MatchParameter ignores the result.
bool TVariableSenseParser::MatchLiteralExpression(const IVariableSenseASTNodePtr& parent,
                                                  const TTextPosition& position) {
  if (IsCurrent(TK::tkText)) {
    parent->GetChildNodes()->Add(CreateNode(NT::Literal, position));
    AdvanceToNext();
  }
  return true;
}

// Joins the tokens between two equal quotes into one literal. The other kind of quote is ordinary
// text inside, as are percent and dollar signs, so references are not expanded there. A line end
// within the quotes is an error.
bool TVariableSenseParser::MatchQuotedTextExpression(const IVariableSenseASTNodePtr& parent, TTokenKind quote) {
  using ET = TVariableSenseParserErrorType;
  TASKELO_ASSERT(quote == TK::tkSingleQuote || quote == TK::tkDoubleQuote, u"Assertion failure");
  TASKELO_ASSERT(IsCurrent(quote), u"MatchQuotedTextExpression was passed a token which wasn't quoted text.");
  AdvanceToNext();
  String text;
  while (!IsCurrent(quote) && !IsCurrent(TK::tkEOF)) {
    if (IsCurrent(TK::tkEscape)) {
      const TTokenKind next = LookAheadKind();
      // A backslash may precede only the enclosing quote or another backslash: 'a\'b' gives a'b,
      // while 'C:\dir' is an error. The backslash is stepped over before the text is appended, so
      // it does not get into the literal.
      if (next != quote && next != TK::tkEscape) {
        ReportError(ET::UnexpectedEscape);
        return RecoverFromError(quote);
      }
      AdvanceToNext();  // the escaped token is taken as it is
    } else if (IsCurrent(TK::tkLineEnd)) {
      ReportError(ET::UnexpectedLineEnding);
      return RecoverFromError(quote);
    }
    text += CurrentText();
    AdvanceToNext();
  }
  // Built directly because CreateNode would take just the text of the current token, not the
  // joined text. An empty pair of quotes still adds a literal, so the argument has a piece with
  // empty text.
  parent->GetChildNodes()->Add(std::make_shared<TLiteralNode>(text));
  AdvanceToNextIf(quote);  // an unclosed quote at the end of the text is accepted
  return true;
}

}  // namespace taskelo
