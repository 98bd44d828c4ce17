// The expression parser: the tree shapes it builds for each reference form, the errors it
// records, and the limits on outside input.
#include <gtest/gtest.h>

#include "core/variables/descriptors/descriptor_function.h"
#include "core/variables/descriptors/descriptor_root.h"
#include "core/variables/descriptors/descriptor_text.h"
#include "core/variables/expressions/variable_sense_parser.h"
#include "core/variables/expressions/variable_sense_resolver.h"
#include "core/variables/variable_anti_recursion.h"
#include "core/variables/variables_namespace.h"
#include "../variables_test_support.h"

namespace taskelo {
namespace {

using NT = TVariableSenseASTNodeType;
using ET = TVariableSenseParserErrorType;

// Runs the whole parser against real namespaces and a small root object, then walks the tree it
// returns. SetUp builds the namespaces and the root first, hands them to the resolver, and creates
// the parser last from the options, the resolver and an anti-recursion object. The tests keep hold
// of the options and namespaces, so changing them later affects the next Parse. Children, Types
// and Errors reduce a result to lists and text that are easy to compare.
class ParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::EnsureCoreInitialized();
    app = NewNamespace(u"Application", vtSystem, nullptr);
    project = NewNamespace(u"Project", vtProject, app);
    // Three of these names contain dots or parentheses, which also have a meaning inside a
    // reference. There is no variable b, so in %a%b%c% the b can only be plain text.
    for (const char16_t* name : {u"Name", u"a", u"c", u"X", u"Ver(1)", u"a.b.c", u"Build(x64)Dir"}) Add(project, name, u"v");
    // Shared exists only in the outer namespace, so finding it from Project needs the parent
    // chain.
    Add(app, u"Shared", u"from app");
    root = std::make_shared<TRootDescriptor>();
    auto obj = std::make_shared<TDynamicDescriptor>();
    obj->RegisterMember(u"Title", TTextDescriptor::Create(u"Hello World"));
    // Returns its first argument, or an empty string when there is none. The declared string
    // result lets a chain such as .ToUpper() go on after the call.
    obj->RegisterMember(u"Func", TFunctionDescriptor::Create(nullptr, u"string",
                                                               [](const IDescriptorPtr&, const std::vector<String>& p) {
                                                                 return TDescriptorValue(String(p.empty() ? u"" : p[0]));
                                                               }));
    root->RegisterMember(u"Obj", obj);
    options = TVariableSenseParserOptions::Create();
    parser = TVariableSenseParser::CreateParser(options, TVariableSenseResolver::Create(project, root, false),
                                                TVariableAntiRecursion::Create());
  }
  static std::shared_ptr<TVariableNamespace> NewNamespace(const String& name, TVariableScope scope,
                                                          const IVariableNameSpacePtr& parent) {
    auto ns = std::make_shared<TVariableNamespace>();
    ns->SetName(name);
    ns->SetNameSpaceScope(scope);
    if (parent) ns->SetParentNamespace(parent);
    return ns;
  }
  // Reset gives the new variable its default as its value.
  static void Add(const IVariableNameSpacePtr& ns, const String& name, const String& def) {
    ns->AddVariable(name, String(), btString, String(), def, false, false, false, String(), String())->Reset();
  }
  IVariableSenseParseDataPtr Parse(const String& text) { return parser->Parse(text); }
  // The count is checked before the list is requested, because requesting it creates a list on a
  // node that has none. A null node also gives an empty result, so callers can compare sizes
  // directly.
  static std::vector<IVariableSenseASTNodePtr> Children(const IVariableSenseASTNodePtr& node) {
    if (!node || node->GetChildNodeCount() == 0) return {};
    return node->GetChildNodes()->Items();
  }
  // Looks one level down only; grandchildren need a further call on the child.
  static std::vector<NT> Types(const IVariableSenseASTNodePtr& node) {
    std::vector<NT> types;
    for (const auto& child : Children(node)) types.push_back(child->GetNodeType());
    return types;
  }
  // Joins the messages with "|" and gives an empty string when there are none, so it can be
  // printed with any failed check.
  static String Errors(const IVariableSenseParseDataPtr& data) {
    String all;
    for (int i = 0; i < data->GetErrors()->GetCount(); ++i) all += data->GetErrors()->GetItem(i)->GetErrorDescription() + u"|";
    return all;
  }

  std::shared_ptr<TVariableNamespace> app, project;
  std::shared_ptr<TRootDescriptor> root;
  IVariableSenseParserOptionsPtr options;
  std::shared_ptr<TVariableSenseParser> parser;
};

TEST_F(ParserTest, PlainTextGivesAnEmptySourceNode) {
  // A dollar sign starts a reference only before "(", so $5, $$x and a final $ remain text. Empty
  // text still returns a source node, not null.
  for (const char16_t* text : {u"abc", u"", u"a $5 b", u"$$x", u"100$"}) {
    const auto data = Parse(text);
    ASSERT_TRUE(data->GetAST()) << ToUTF8(text);
    EXPECT_EQ(data->GetAST()->GetNodeType(), NT::Source);
    EXPECT_EQ(data->GetAST()->GetChildNodeCount(), 0) << ToUTF8(text);
    EXPECT_FALSE(data->GetHasErrors()) << ToUTF8(Errors(data));
  }
}

TEST_F(ParserTest, VariableReferencesAreBoundWithTheirRanges) {
  const auto data = Parse(u"x%Name%y");
  ASSERT_FALSE(data->GetHasErrors()) << ToUTF8(Errors(data));
  const auto children = Children(data->GetAST());
  // The x and the y around the reference get no nodes of their own; they are known only as text
  // outside its range.
  ASSERT_EQ(children.size(), 1u);
  const auto var = Supports<IASTVariableExpressionNode>(children[0]);
  ASSERT_TRUE(var);
  EXPECT_EQ(var->GetVariableName(), u"Name");
  EXPECT_TRUE(var->GetExpandExpression());
  EXPECT_TRUE(Supports<IVariableDescriptor>(var->GetDescriptor()));
  EXPECT_EQ(var->GetNameNode()->GetName(), u"Name");
  // From the "%" to just after the closing "%".
  EXPECT_EQ(children[0]->GetTextRange().GetStartOffset(), 2);
  // Offsets count from 1 and the end is exclusive: x is 1, the opening "%" 2, Name 3 to 6 and the
  // closing "%" 7, which gives 2 and 8.
  EXPECT_EQ(children[0]->GetTextRange().GetEndOffset(), 8);
  // The y at offset 8 belongs to the source, so the source ends one later than the reference.
  EXPECT_EQ(data->GetAST()->GetTextRange().GetEndOffset(), 9);
}

TEST_F(ParserTest, ReferenceForms) {
  struct Case {
    const char16_t* text;
    std::vector<NT> top;
    const char16_t* boundName;  // of the first child, when it is a bound variable expression
  };
  // A closing sign can belong to a name: in $(Ver(1)) the first ")" is part of Ver(1) and the
  // second ends the reference. In %a%b%c% the middle b is plain text, so the two nodes are a and
  // c. $$(Name) yields one escape, with the rest left as text. Brackets work like parentheses
  // around arguments.
  const Case cases[] = {
      {u"%%", {NT::Escaped}, nullptr},
      {u"%a%b%c%", {NT::VariableExpression, NT::VariableExpression}, u"a"},
      {u"%Ver(1)%", {NT::VariableExpression}, u"Ver(1)"},
      {u"$(Ver(1))", {NT::VariableExpression}, u"Ver(1)"},
      {u"%Build(x64)Dir%", {NT::VariableExpression}, u"Build(x64)Dir"},
      {u"%a.b.c%", {NT::VariableExpression}, u"a.b.c"},
      {u"$(Name)", {NT::VariableExpression}, u"Name"},
      {u"%!Name%", {NT::VariableExpression}, u"Name"},
      {u"%Application.Shared%", {NT::VariableExpression}, u"Shared"},
      {u"%Project.Shared%", {NT::VariableExpression}, u"Shared"},  // the chain of parents is searched
      {u"%Name.ToUpper()%", {NT::VariableExpression}, u"Name"},
      {u"$$(Name)", {NT::Escaped}, nullptr},
      {u"%Obj%", {NT::ObjectExpression}, nullptr},
      {u"%Obj.Title%", {NT::ObjectExpression}, nullptr},
      {u"%Obj.Func[1]%", {NT::ObjectExpression}, nullptr},
  };
  for (const Case& c : cases) {
    const auto data = Parse(c.text);
    EXPECT_FALSE(data->GetHasErrors()) << ToUTF8(c.text) << " " << ToUTF8(Errors(data));
    EXPECT_EQ(Types(data->GetAST()), c.top) << ToUTF8(c.text);
    // A null name marks the rows whose first child is an escape or an object, which have no
    // variable to compare.
    if (c.boundName) {
      const auto var = Supports<IASTVariableExpressionNode>(Children(data->GetAST()).at(0));
      ASSERT_TRUE(var && var->GetVariable()) << ToUTF8(c.text);
      EXPECT_EQ(var->GetVariable()->GetName(), c.boundName) << ToUTF8(c.text);
    }
  }
}

TEST_F(ParserTest, ShapesBelowTheReference) {
  // The lambda returns a value, so it cannot use ASSERT macros, which return nothing. It relies on
  // at(0) instead, which throws when the tree is empty rather than reading past the end.
  auto first = [&](const String& text) {
    const auto data = Parse(text);
    EXPECT_FALSE(data->GetHasErrors()) << ToUTF8(text) << " " << ToUTF8(Errors(data));
    return Children(data->GetAST()).at(0);
  };
  // The namespace prefix stays in the tree as its own node, in front of the variable name.
  EXPECT_EQ(Types(first(u"%Application.Shared%")), (std::vector<NT>{NT::VariableNamespace, NT::VariableName}));
  EXPECT_EQ(Types(first(u"%Name.ToUpper()%")), (std::vector<NT>{NT::VariableName, NT::FunctionExpression}));
  EXPECT_EQ(Types(first(u"%Obj.Title.ToUpper()%")),
            (std::vector<NT>{NT::ObjectName, NT::ObjectProperty, NT::FunctionExpression}));
  // The "!" turns off expansion for this reference; the variable is still bound by its plain name.
  EXPECT_FALSE(Supports<IASTVariableExpressionNode>(first(u"%!Name%"))->GetExpandExpression());
  // The node holds the text to put in place of the escape: "%%" stands for "%" and "$$(" for "$(".
  EXPECT_EQ(Supports<IASTEscapedNode>(first(u"%%"))->GetUnEscapedValue(), u"%");
  EXPECT_EQ(Supports<IASTEscapedNode>(first(u"$$(Name)"))->GetUnEscapedValue(), u"$(");
  // $(...) and %...% give the same shape.
  EXPECT_EQ(Types(first(u"$(Name)")), Types(first(u"%Name%")));
}

TEST_F(ParserTest, FunctionArguments) {
  // After C++ unescaping the argument reads 'a\'b', so the backslash keeps the inner quote from
  // ending the text, and the literal is a'b.
  const auto data = Parse(u"%Obj.Func('a\\'b', %X%)%");
  ASSERT_FALSE(data->GetHasErrors()) << ToUTF8(Errors(data));
  const auto object = Children(data->GetAST()).at(0);
  // Child 0 of the object is its name, so the function is child 1. Below it comes one parameter
  // node per argument, and the argument's own parts hang under that.
  const auto function = Children(object).at(1);
  ASSERT_EQ(function->GetNodeType(), NT::FunctionExpression);
  const auto params = Children(function);
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(Types(params[0]), std::vector<NT>{NT::Literal});
  EXPECT_EQ(Supports<IASTLiteralNode>(Children(params[0])[0])->GetStringLiteral(), u"a'b");
  EXPECT_EQ(Types(params[1]), std::vector<NT>{NT::VariableExpression});
  EXPECT_EQ(Supports<IASTVariableExpressionNode>(Children(params[1])[0])->GetVariableName(), u"X");

  // Blanks around arguments are skipped; quoted text keeps its blanks and "%"; words and
  // references run together.
  const auto d2 = Parse(u"%Obj.Func[ \"x % y\" , w%X%]%");
  ASSERT_FALSE(d2->GetHasErrors()) << ToUTF8(Errors(d2));
  // Steps down from the source to the object, then to the function and its parameters.
  const auto p2 = Children(Children(Children(d2->GetAST()).at(0)).at(1));
  ASSERT_EQ(p2.size(), 2u);
  EXPECT_EQ(Supports<IASTLiteralNode>(Children(p2[0])[0])->GetStringLiteral(), u"x % y");
  // With no comma between them, w and %X% are two parts of one argument and not two arguments.
  EXPECT_EQ(Types(p2[1]), (std::vector<NT>{NT::Literal, NT::VariableExpression}));
}

TEST_F(ParserTest, ErrorsAreRecordedWithTheirMessages) {
  struct Case {
    const char16_t* text;
    ET type;
    const char16_t* message;
  };
  // The expected closing sign follows the opening one: "%" for a percent reference and ")" for a
  // dollar one. In %Application.% the closing "%" is read as the missing name, so it appears in
  // the message. In 'a\\b' the text holds a single backslash, and before a b it is an error,
  // unlike before the quote that encloses the text.
  const Case cases[] = {
      {u"50%", ET::EmptyVariableReference, u"Empty Variable Reference."},
      {u"%Foo Bar%", ET::ExpectedPeriodOrClosingToken, u"Expected . or % but got \" \"."},
      {u"$(Foo Bar)", ET::ExpectedPeriodOrClosingToken, u"Expected . or ) but got \" \"."},
      {u"%Undefined%", ET::UnknownVariableOrObject, u"Variable\\Object \"Undefined\" does not exist!"},
      {u"%Obj.Func(a.b)%", ET::UnknownVariableOrObject, u"Variable\\Object \".\" does not exist!"},
      {u"%Obj.Nothing%", ET::UnknownProperty, u"Property \"Nothing\" does not exist!"},
      {u"%Name.b%", ET::UnknownVariableOrObject, u"Variable\\Object \"Name.b\" does not exist!"},
      {u"%Name", ET::ExpectedPeriodOrClosingToken, u"Expected . or % but got \"EOF\"."},
      {u"$(Name", ET::ExpectedPeriodOrClosingToken, u"Expected . or ) but got \"EOF\"."},
      {u"%Obj.Func(x y)%", ET::ExpectedCommaOrCloseParen, u"Expected , or ) but got \"y\"."},
      {u"%Obj.Func('a\\b')%", ET::UnexpectedEscape, u"Unexpected escape character [\\]"},
      {u"%Obj.Func('a\nb')%", ET::UnexpectedLineEnding, u"Unexpected line ending."},
      {u"%Application.%", ET::UnknownVariableOrObject, u"Variable\\Object \"%\" does not exist!"},
  };
  for (const Case& c : cases) {
    const auto data = Parse(c.text);
    ASSERT_TRUE(data->GetHasErrors()) << ToUTF8(c.text);
    // Only the first recorded error is compared, so a row says nothing about later ones.
    const auto error = data->GetErrors()->GetItem(0);
    EXPECT_EQ(error->GetErrorType(), c.type) << ToUTF8(c.text) << " " << ToUTF8(Errors(data));
    const String description = error->GetErrorDescription();
    // rfind with position 0 tests for a prefix, so whatever follows the message in the description
    // is left unchecked.
    EXPECT_EQ(description.rfind(u"[Expression Error]: " + String(c.message), 0), 0u)
        << ToUTF8(c.text) << " " << ToUTF8(description);
    // A tree is returned beside the errors, so a caller must check GetHasErrors and not rely on a
    // null tree.
    EXPECT_TRUE(data->GetAST()) << ToUTF8(c.text);
  }
}

TEST_F(ParserTest, AFailedReferenceStaysInTheTreeAndEndsTheParse) {
  // An unknown name at the end of the text: recorded, an unbound node named by the text.
  auto data = Parse(u"%Undefined%");
  EXPECT_EQ(data->GetErrors()->GetCount(), 1);
  auto children = Children(data->GetAST());
  ASSERT_EQ(children.size(), 1u);
  auto undefined = Supports<IASTVariableExpressionNode>(children[0]);
  // The variable is missing but the name node is kept, so the name must be read from that node;
  // GetVariableName would have no variable to ask.
  EXPECT_FALSE(undefined->GetVariable());
  EXPECT_EQ(undefined->GetNameNode()->GetName(), u"Undefined");
  // Recovery skips up to the next reference and the parse ends there; the failed node's range
  // covers what was skipped, so no text is duplicated when it is expanded.
  data = Parse(u"%Name% %Undefined% rest %Name%");
  EXPECT_EQ(data->GetErrors()->GetCount(), 1);
  children = Children(data->GetAST());
  // Two nodes for three references: the last %Name% is not parsed after the failure.
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[1]->GetTextRange().GetStartOffset(), 8);
  // The failed reference starts at 8 and its closing "%" is at 18. Skipping " rest " moves the end
  // to 25, where the next "%" stands, and since the end is exclusive that sign is not covered.
  EXPECT_EQ(children[1]->GetTextRange().GetEndOffset(), 25);
  data = Parse(u"%Name% %Foo Bar% %Name%");
  // A name with a blank fails in the same way: its node keeps the variable type and the reference
  // after it gets none.
  EXPECT_EQ(Types(data->GetAST()), (std::vector<NT>{NT::VariableExpression, NT::VariableExpression}));
}

TEST_F(ParserTest, ANestedReferenceDoesNotBreakTheOuterChain) {
  // The nested %Name% is resolved from an empty context; the outer chain then goes on from the
  // function's result.
  const auto data = Parse(u"%Obj.Func[%Name%].ToUpper()%");
  ASSERT_FALSE(data->GetHasErrors()) << ToUTF8(Errors(data));
  // The nested reference belongs to the function's parameter, so it does not appear among the
  // direct children of the object.
  EXPECT_EQ(Types(Children(data->GetAST()).at(0)),
            (std::vector<NT>{NT::ObjectName, NT::FunctionExpression, NT::FunctionExpression}));
}

TEST_F(ParserTest, EnvironmentVariablesAreReadByTheirDefault) {
  auto env = NewNamespace(u"Environment", vtEnvironment, nullptr);
  // The parser already exists at this point. Linking the new namespace above Application is
  // enough, because the chain from Project is followed when the text is parsed.
  app->SetParentNamespace(env);
  Add(env, u"HOME", u"/home/x");
  const auto data = Parse(u"%Environment.HOME%");
  ASSERT_FALSE(data->GetHasErrors()) << ToUTF8(Errors(data));
  const auto var = Supports<IASTVariableExpressionNode>(Children(data->GetAST()).at(0));
  const auto desc = Supports<IVariableDescriptor>(var->GetDescriptor());
  ASSERT_TRUE(desc);
  // The flag tells the descriptor to use the variable's default; Add passes the same text as the
  // default here.
  EXPECT_TRUE(desc->GetUseDefault());
  EXPECT_EQ(var->GetVariable()->GetName(), u"HOME");
}

TEST_F(ParserTest, IgnoredFormsStayPlainText) {
  // The parser was created with this same options object, so the change takes effect without
  // making a new parser.
  options->SetIgnorePercentExpressions(true);
  auto data = Parse(u"%Name% $(Name)");
  EXPECT_EQ(Types(data->GetAST()), std::vector<NT>{NT::VariableExpression});
  // The first option has to be switched off again, or both forms would be ignored and no node
  // would be left.
  options->SetIgnorePercentExpressions(false);
  options->SetIgnoreDollarExpressions(true);
  data = Parse(u"%Name% $(Name)");
  EXPECT_EQ(Types(data->GetAST()), std::vector<NT>{NT::VariableExpression});
  // Both forms give the same node type, so the offset tells which one was parsed: %Name% starts at
  // 1 and $(Name) at 8.
  EXPECT_EQ(Children(data->GetAST())[0]->GetTextRange().GetStartOffset(), 1);
}

TEST_F(ParserTest, DeepNestingIsRefusedWithAnError) {
  String text;
  // Each level puts another call inside the argument of the one before. The closing signs match
  // the openings, so the text is well formed apart from its depth.
  const int depth = 2000;
  for (int i = 0; i < depth; ++i) text += u"%Obj.Func(";
  text += u"x";
  for (int i = 0; i < depth; ++i) text += u")%";
  const auto data = Parse(text);
  ASSERT_TRUE(data->GetHasErrors());
  // Only the fixed part of the message is searched for, so the test does not depend on the exact
  // limit, just that 20 levels pass and 2000 do not.
  EXPECT_NE(Errors(data).find(u"The text nests deeper than"), String::npos) << ToUTF8(Errors(data).substr(0, 200));
  // A moderate depth parses.
  String ok;
  for (int i = 0; i < 20; ++i) ok += u"%Obj.Func(";
  ok += u"x";
  for (int i = 0; i < 20; ++i) ok += u")%";
  EXPECT_FALSE(Parse(ok)->GetHasErrors()) << ToUTF8(Errors(Parse(ok)));
}

TEST_F(ParserTest, ErrorStringsAndNodeFactory) {
  // The second argument is the token that was found and the third the extra text. This type uses
  // only the extra text, so tok does not appear, while the next one uses both.
  EXPECT_EQ(TVariableSenseParser::ErrorString(ET::InvalidChar, u"tok", u"#"), u"Invalid Characters(s) - \"#\".");
  EXPECT_EQ(TVariableSenseParser::ErrorString(ET::ExpectedClosingToken, u"x", u"]"), u"Expected ] but got \"x\".");
  EXPECT_EQ(TVariableSenseParser::ErrorString(ET::UnknownNameSpaceOrObject, u"N", u""),
            u"NameSpace\\Variable \"N\" does not exist!");
  try {
    // A value outside the enumeration has no message, so the call throws and names the number
    // instead of returning an empty text.
    TVariableSenseParser::ErrorString(static_cast<ET>(99), u"", u"");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"GetErrorString - Undefined error type [99].");
  }
  // All three arguments are null here, so this shows that a null is refused but not which argument
  // is checked first.
  EXPECT_THROW(TVariableSenseParser::CreateParser(nullptr, nullptr, nullptr), EArgumentNilException);
}

}  // namespace
}  // namespace taskelo
