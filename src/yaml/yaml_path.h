// Path queries over a value tree in the style of JSON path: "$" root, member names, indexes,
// index lists, slices, wildcard, recursive descent and filter expressions. A path is parsed
// once into a chain of operators and then walked; every value reached by the last operator
// is a match (the tree's own values, not copies).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "yaml/yaml.h"

namespace taskelo {

class TYAMLPathProcessor {
 public:
  enum TOperatorType { ChildName, ChildIndex, RecursiveDescent, Wildcard, IndexList, Slice, Filter };
  enum TFilterOperator {
    foEquals, foNotEquals, foGreater, foGreaterEq, foLess, foLessEq, foRegexMatch, foIn, foNotIn, foContains, foSize,
    foEmpty
  };
  enum TFilterLogical { flAnd, flOr, flNot };
  enum TFilterOperandType { fotCurrentItem, fotRootItem, fotLiteral, fotPath };

  struct TFilterOperand {
    TFilterOperandType OperandType = fotLiteral;
    String StringValue;
    double NumericValue = 0;
    std::int64_t IntegerValue = 0;
    bool BoolValue = false;
    String Path;
    bool IsTruthinessCheck = false;
    bool IsNumericLiteral = false;
    bool IsFloatLiteral = false;
  };
  struct TFilterExpression;
  struct TFilterComparison {
    TFilterOperand LeftOperand;
    TFilterOperator Operator = foEquals;
    TFilterOperand RightOperand;
  };
  struct TFilterLogicalExpression {
    TFilterLogical LogicalOp = flAnd;
    std::unique_ptr<TFilterExpression> Left;
    std::unique_ptr<TFilterExpression> Right;  // empty for flNot
  };
  struct TFilterExpression {
    bool IsComparison = true;
    std::unique_ptr<TFilterComparison> Comparison;
    std::unique_ptr<TFilterLogicalExpression> LogicalExpr;
  };
  struct TFilterContext {
    IYAMLValuePtr CurrentItem;
    IYAMLValuePtr RootDocument;
  };
  struct TOperator {
    TOperatorType OperatorType = ChildName;
    int Next = -1;  // index of the following operator, -1 for the last
    String Name;
    std::vector<int> Indices;
    int Index = 0;  // ChildIndex index, Slice start
    int Stop = -1;
    int Step = 1;
    std::shared_ptr<TFilterExpression> FilterExpression;
    void Init(TOperatorType AType);
  };

  // Parses the expression; raises EYAMLPathError on bad syntax.
  explicit TYAMLPathProcessor(const String& expression);

  IYAMLSequencePtr Query(const IYAMLValuePtr& root);
  bool QuerySingle(const IYAMLValuePtr& root, IYAMLValuePtr& match);
  // Parse and run in one step; an empty expression matches nothing.
  static IYAMLSequencePtr Query(const IYAMLValuePtr& root, const String& expression);
  static bool QuerySingle(const IYAMLValuePtr& root, const String& expression, IYAMLValuePtr& match);

 private:
  // ---- parsing ----
  bool AtEnd() const { return FPos >= FText.size(); }
  char16_t Cur() const { return AtEnd() ? char16_t(0) : FText[FPos]; }
  char16_t PeekAt(std::size_t offset) const {
    return FPos + offset < FText.size() ? FText[FPos + offset] : char16_t(0);
  }
  void SkipWhitespace();
  static bool IsQuote(char16_t c) { return c == u'\'' || c == u'"'; }
  void AddOperator(TOperator op);
  void ParseDotOperator();
  void ParseBracketOperator();
  bool ParseInteger(int& value);
  std::unique_ptr<TFilterExpression> ParseFilterExpression();
  std::unique_ptr<TFilterExpression> ParseLogicalExpression();
  std::unique_ptr<TFilterExpression> ParseOrExpression();
  std::unique_ptr<TFilterExpression> ParseAndExpression();
  std::unique_ptr<TFilterExpression> ParseNotExpression();
  std::unique_ptr<TFilterExpression> ParsePrimaryExpression();
  std::unique_ptr<TFilterExpression> ParseComparisonExpression();
  TFilterOperand ParseOperand();
  TFilterOperator ParseFilterOperator();
  bool AtComparisonEnd() const;

  // ---- walking ----
  void InternalMatch(const IYAMLValuePtr& root, bool single);
  void VisitOperator(int op, const IYAMLValuePtr& value);
  void VisitNext(int op, const IYAMLValuePtr& value);
  void AddMatch(const IYAMLValuePtr& value);
  bool EvaluateFilterExpression(const TFilterExpression* expr, const TFilterContext& context);
  bool EvaluateComparison(const TFilterComparison& comparison, const TFilterContext& context);
  IYAMLValuePtr ResolveOperand(const TFilterOperand& operand, const TFilterContext& context);
  static bool CompareYAMLValues(const IYAMLValuePtr& left, const IYAMLValuePtr& right, TFilterOperator op);

  String FText;
  std::size_t FPos = 0;
  std::vector<TOperator> FOperators;
  int FOperatorCount = 0;
  std::shared_ptr<IYAMLSequence> FMatches;
  int FMatchCount = 0;
  bool FSingleMatch = false;
  IYAMLValuePtr FRootDocument;
  int FFilterDepth = 0;
};

}  // namespace taskelo
