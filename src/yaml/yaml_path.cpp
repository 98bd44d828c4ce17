/*
 * Turns a YAML path such as $.items[?(@.price > 10)].name into a chain of operators and walks a
 * value tree along it, gathering the values it reaches. The constructor parses the whole text,
 * moving one shared position, FPos, through the parse methods; bad syntax ends in EYAMLPathError.
 * Operators are linked by index, and the walk is depth-first: each operator selects children and
 * passes them to VisitNext, which runs the following operator or records a match. Filters become
 * small expression trees, evaluated once per candidate. Match list, count and root are members
 * reset by every query, so queries on one processor must not overlap.
 */
#include "yaml/yaml_path.h"

#include <cmath>
#include <limits>

#include "core/base/format.h"
#include "yaml/yaml_classes.h"
#include "yaml/yaml_utils.h"

namespace taskelo {

namespace {

// The number is a direct index into the table with no range check, so callers must pass 1 to 17
// and new messages belong at the end. It never returns, which lets parse methods finish on a call
// to it without a return value.
[[noreturn]] void PathError(int number) {
  static const char16_t* const messages[] = {
      u"",
      u"A YAML path must start with a root ($) operator.",
      u"Multiple root operators ($) in YAML path.",
      u"Operator in YAML path must start with dot (.) or bracket ([).",
      u"Child operator in YAML path is missing a member name.",
      u"Missing end quote in YAML path.",
      u"Quote mismatch in YAML path.",
      u"Missing close bracket (]) in YAML path.",
      u"Too many slice arguments in YAML path.",
      u"Invalid slice end value in YAML path.",
      u"Invalid slice step value in YAML path.",
      u"Invalid text between brackets in YAML path.",
      u"Invalid index in YAML path.",
      u"Negative array index in YAML path not allowed.",
      u"Invalid filter expression in YAML path.",
      u"Invalid filter operator in YAML path.",
      u"Missing closing parenthesis in filter expression.",
      u"Invalid operand in filter expression.",
  };
  throw EYAMLPathError(messages[number]);
}

// The or, and and not levels each add one to the depth, so a nested parenthesis costs three: 20
// pairs inside the filter's own reach 63 and pass, while one more goes over 64. Chained && or ||
// terms also recurse, one level per term.
constexpr int kMaxFilterDepth = 64;

// Tabs, line breaks and the other control characters count as space too, as does a zero character.
bool IsPathSpace(char16_t c) { return c <= u' '; }

}  // namespace

// Resets every field, so the defaults have a meaning of their own: Next -1 marks the last
// operator, Stop -1 an open slice end, and Step 1 takes each item. Call it before filling in the
// name, index or filter, which it would otherwise wipe.
void TYAMLPathProcessor::TOperator::Init(TOperatorType AType) {
  OperatorType = AType;
  Next = -1;
  Name.clear();
  Indices.clear();
  Index = 0;
  Stop = -1;
  Step = 1;
  FilterExpression.reset();
}

// ---------------------------------------------------------------------------------------------
// Parsing

TYAMLPathProcessor::TYAMLPathProcessor(const String& expression) : FText(expression) {
  FOperators.reserve(4);
  SkipWhitespace();
  // The root operator is checked here but not stored, so a path of just $ leaves the operator list
  // empty, and InternalMatch then returns the root itself.
  if (AtEnd() || Cur() != u'$') PathError(1);
  ++FPos;
  while (!AtEnd()) {
    SkipWhitespace();
    const char16_t c = Cur();
    if (c == u'.') {
      ++FPos;
      ParseDotOperator();
    } else if (c == u'[') {
      ++FPos;
      ParseBracketOperator();
    } else if (c == u'$') {
      PathError(2);
    } else {
      PathError(3);
    }
  }
}

void TYAMLPathProcessor::SkipWhitespace() {
  while (!AtEnd() && IsPathSpace(Cur())) ++FPos;
}

// Links are indexes and not pointers because the vector may move its elements as it grows.
void TYAMLPathProcessor::AddOperator(TOperator op) {
  op.Next = -1;
  // The size before the push is the index the new operator will get, so the link has to be set
  // first. With two operators stored, the second gets Next = 2.
  if (!FOperators.empty()) FOperators.back().Next = static_cast<int>(FOperators.size());
  FOperators.push_back(std::move(op));
  FOperatorCount = static_cast<int>(FOperators.size());
}

// Expects the dot to be consumed already. For $..id the first call stores a recursive descent and
// leaves the second dot in place; the constructor's loop then calls again and stores the child
// name id. That leftover dot forces another operator or an error, so a recursive descent is never
// the last one.
void TYAMLPathProcessor::ParseDotOperator() {
  TOperator op;
  if (Cur() == u'*') {
    ++FPos;
    op.Init(Wildcard);
  } else if (Cur() == u'.') {
    op.Init(RecursiveDescent);  // the second "." starts the next operator
  } else {
    // A plain name runs up to the next dot, bracket or $, and spaces inside it are kept: $.first
    // name[0] looks up the key "first name".
    const std::size_t start = FPos;
    while (!AtEnd() && Cur() != u'.' && Cur() != u'[' && Cur() != u'$') ++FPos;
    if (FPos == start) PathError(4);
    op.Init(ChildName);
    op.Name = FText.substr(start, FPos - start);
  }
  AddOperator(std::move(op));
}

// Reads an optional minus sign and digits, with the space around them. Without a digit it restores
// FPos, leaves value untouched and returns false, so the caller can try another reading of the
// same text; a number that is too large raises an error instead.
bool TYAMLPathProcessor::ParseInteger(int& value) {
  const std::size_t save = FPos;
  SkipWhitespace();
  bool negative = false;
  if (Cur() == u'-') {
    negative = true;
    ++FPos;
  }
  if (!TCharClassHelper::IsDigit(Cur())) {
    FPos = save;
    return false;
  }
  std::int64_t v = 0;
  while (TCharClassHelper::IsDigit(Cur())) {
    v = v * 10 + (Cur() - u'0');
    // Tested after each digit, so v is at most ten times the 32-bit limit plus nine and cannot
    // overflow its 64 bits.
    if (v > std::numeric_limits<std::int32_t>::max()) PathError(12);
    ++FPos;
  }
  SkipWhitespace();
  value = static_cast<int>(negative ? -v : v);
  return true;
}

// Starts just after the open bracket and picks the operator from the first character: ? is a
// filter, a quote a name, * a wildcard, and anything else must be an index, an index list or a
// slice. Each branch consumes the closing bracket and adds exactly one operator.
void TYAMLPathProcessor::ParseBracketOperator() {
  SkipWhitespace();
  TOperator op;
  const char16_t c = Cur();
  if (c == u'?') {
    ++FPos;
    SkipWhitespace();
    if (Cur() != u'(') PathError(14);
    ++FPos;
    op.Init(Filter);
    op.FilterExpression = ParseFilterExpression();
    SkipWhitespace();
    if (Cur() != u')') PathError(16);
    ++FPos;
    SkipWhitespace();
    if (Cur() != u']') PathError(7);
    ++FPos;
    AddOperator(std::move(op));
    return;
  }
  if (IsQuote(c)) {
    ++FPos;
    // A quoted star means the same as a bare one, so a star as the first character in quotes is
    // never read as part of a name.
    if (Cur() == u'*') {
      ++FPos;
      if (!IsQuote(Cur())) PathError(5);
      if (Cur() != c) PathError(6);
      ++FPos;
      if (Cur() != u']') PathError(7);
      ++FPos;
      op.Init(Wildcard);
      AddOperator(std::move(op));
      return;
    }
    // The name ends at the first quote character of any kind, and there are no escapes. If that
    // character differs from the opening one, it is a mismatch error, so a name cannot hold the
    // other kind of quote.
    const std::size_t start = FPos;
    while (!AtEnd() && !IsQuote(Cur())) ++FPos;
    if (AtEnd()) PathError(5);
    if (FPos == start) PathError(4);
    if (Cur() != c) PathError(6);
    op.Init(ChildName);
    op.Name = FText.substr(start, FPos - start);
    ++FPos;
    if (Cur() != u']') PathError(7);
    ++FPos;
    AddOperator(std::move(op));
    return;
  }
  if (c == u'*') {
    ++FPos;
    if (Cur() != u']') PathError(7);
    ++FPos;
    op.Init(Wildcard);
    AddOperator(std::move(op));
    return;
  }
  int first = 0;
  bool isSlice = false;
  // A leading number does not settle the kind yet; the character after it does: ] gives one index,
  // a comma a list, a colon a slice. Negative numbers are refused for the first two and allowed as
  // a slice start. Without a number only a colon is valid, and the start is 0.
  if (ParseInteger(first)) {
    if (Cur() == u']') {
      if (first < 0) PathError(13);
      ++FPos;
      op.Init(ChildIndex);
      op.Index = first;
      AddOperator(std::move(op));
      return;
    }
    if (Cur() == u',') {
      if (first < 0) PathError(13);
      op.Init(IndexList);
      op.Indices.push_back(first);
      while (Cur() == u',') {
        ++FPos;
        int next;
        if (!ParseInteger(next)) PathError(12);
        if (next < 0) PathError(13);
        op.Indices.push_back(next);
      }
      if (Cur() != u']') PathError(12);
      ++FPos;
      AddOperator(std::move(op));
      return;
    }
    if (Cur() != u':') PathError(11);
    isSlice = true;
  } else {
    if (Cur() != u':') PathError(11);
    first = 0;
    isSlice = true;
  }
  // For [1:5:2] this stores Index 1, Stop 5 and Step 2. An omitted end or step keeps the default
  // from Init, so [1:] runs to the end in steps of one.
  if (isSlice) {
    ++FPos;  // ":"
    op.Init(Slice);
    op.Index = first;
    int stop;
    if (ParseInteger(stop)) {
      op.Stop = stop;
    } else if (Cur() != u':' && Cur() != u']') {
      PathError(9);
    }
    if (Cur() == u':') {
      ++FPos;
      int step;
      if (ParseInteger(step)) {
        op.Step = step;
      } else if (Cur() != u']') {
        PathError(10);
      }
      if (Cur() == u':') PathError(8);
    }
    if (Cur() != u']') PathError(7);
    ++FPos;
    AddOperator(std::move(op));
  }
}

std::unique_ptr<TYAMLPathProcessor::TFilterExpression> TYAMLPathProcessor::ParseFilterExpression() {
  return ParseLogicalExpression();
}

std::unique_ptr<TYAMLPathProcessor::TFilterExpression> TYAMLPathProcessor::ParseLogicalExpression() {
  return ParseOrExpression();
}

// The loosest level of the grammar: or calls and, and calls not, not calls primary, so a || b && c
// becomes a || (b && c). The right side recurses into the same level, which groups chains to the
// right. Each normal return must lower FFilterDepth again, or later parts of the filter would run
// into the limit early; on an error the constructor throws and the object is gone.
std::unique_ptr<TYAMLPathProcessor::TFilterExpression> TYAMLPathProcessor::ParseOrExpression() {
  if (++FFilterDepth > kMaxFilterDepth) PathError(14);
  auto left = ParseAndExpression();
  SkipWhitespace();
  if (Cur() == u'|' && PeekAt(1) == u'|') {
    FPos += 2;
    auto e = std::make_unique<TFilterExpression>();
    e->IsComparison = false;
    e->LogicalExpr = std::make_unique<TFilterLogicalExpression>();
    e->LogicalExpr->LogicalOp = flOr;
    e->LogicalExpr->Left = std::move(left);
    e->LogicalExpr->Right = ParseOrExpression();
    --FFilterDepth;
    return e;
  }
  --FFilterDepth;
  return left;
}

std::unique_ptr<TYAMLPathProcessor::TFilterExpression> TYAMLPathProcessor::ParseAndExpression() {
  if (++FFilterDepth > kMaxFilterDepth) PathError(14);
  auto left = ParseNotExpression();
  SkipWhitespace();
  if (Cur() == u'&' && PeekAt(1) == u'&') {
    FPos += 2;
    auto e = std::make_unique<TFilterExpression>();
    e->IsComparison = false;
    e->LogicalExpr = std::make_unique<TFilterLogicalExpression>();
    e->LogicalExpr->LogicalOp = flAnd;
    e->LogicalExpr->Left = std::move(left);
    e->LogicalExpr->Right = ParseAndExpression();
    --FFilterDepth;
    return e;
  }
  --FFilterDepth;
  return left;
}

// The ! covers the whole comparison after it, not just the first operand: !@.a == 1 means !(@.a ==
// 1). To limit the depth, every ! in a row counts as one more level.
std::unique_ptr<TYAMLPathProcessor::TFilterExpression> TYAMLPathProcessor::ParseNotExpression() {
  if (++FFilterDepth > kMaxFilterDepth) PathError(14);
  SkipWhitespace();
  std::unique_ptr<TFilterExpression> result;
  if (Cur() == u'!') {
    ++FPos;
    result = std::make_unique<TFilterExpression>();
    result->IsComparison = false;
    result->LogicalExpr = std::make_unique<TFilterLogicalExpression>();
    result->LogicalExpr->LogicalOp = flNot;
    result->LogicalExpr->Left = ParseNotExpression();
  } else {
    result = ParsePrimaryExpression();
  }
  --FFilterDepth;
  return result;
}

// Parentheses enclose a complete condition, never a single operand. After (@.a) only && , || or a
// closing parenthesis can follow, so (@.a) == 1 ends in a missing-parenthesis error.
std::unique_ptr<TYAMLPathProcessor::TFilterExpression> TYAMLPathProcessor::ParsePrimaryExpression() {
  SkipWhitespace();
  if (Cur() == u'(') {
    ++FPos;
    auto e = ParseOrExpression();
    SkipWhitespace();
    if (Cur() != u')') PathError(16);
    ++FPos;
    return e;
  }
  return ParseComparisonExpression();
}

// A single & or | does not end a comparison; only the doubled forms do.
bool TYAMLPathProcessor::AtComparisonEnd() const {
  const char16_t c = Cur();
  return AtEnd() || c == u')' || (c == u'&' && PeekAt(1) == u'&') || (c == u'|' && PeekAt(1) == u'|');
}

// An operand with nothing after it, as in ?(@.active), becomes a truthiness test, and its Operator
// and RightOperand are then not used.
std::unique_ptr<TYAMLPathProcessor::TFilterExpression> TYAMLPathProcessor::ParseComparisonExpression() {
  auto e = std::make_unique<TFilterExpression>();
  e->IsComparison = true;
  e->Comparison = std::make_unique<TFilterComparison>();
  TFilterComparison& cmp = *e->Comparison;
  cmp.LeftOperand = ParseOperand();
  SkipWhitespace();
  if (AtComparisonEnd()) {
    cmp.LeftOperand.IsTruthinessCheck = true;
    return e;
  }
  cmp.Operator = ParseFilterOperator();
  SkipWhitespace();
  // The right side of empty may be left out: @.tags empty is stored as @.tags empty true.
  if (cmp.Operator == foEmpty) {
    if (AtComparisonEnd() || Cur() == u']') {
      cmp.RightOperand.OperandType = fotLiteral;
      cmp.RightOperand.BoolValue = true;
      return e;
    }
  }
  cmp.RightOperand = ParseOperand();
  return e;
}

// Two-character operators are tested before the single ones; otherwise >= would be read as > and
// leave = at the start of the right operand.
TYAMLPathProcessor::TFilterOperator TYAMLPathProcessor::ParseFilterOperator() {
  const char16_t c = Cur(), n = PeekAt(1);
  if (c == u'=' && n == u'=') return FPos += 2, foEquals;
  if (c == u'!' && n == u'=') return FPos += 2, foNotEquals;
  if (c == u'>' && n == u'=') return FPos += 2, foGreaterEq;
  if (c == u'<' && n == u'=') return FPos += 2, foLessEq;
  if (c == u'>') return FPos += 1, foGreater;
  if (c == u'<') return FPos += 1, foLess;
  if (c == u'=' && n == u'~') return FPos += 2, foRegexMatch;
  // Word operators end at a blank or a closing bracket of either kind and ignore case, so they
  // need a space before the operand that follows: size 3, not size3.
  const std::size_t start = FPos;
  while (!AtEnd() && Cur() != u'\t' && Cur() != u' ' && Cur() != u')' && Cur() != u']') ++FPos;
  const String word = FText.substr(start, FPos - start);
  if (SameText(word, u"in")) return foIn;
  if (SameText(word, u"nin")) return foNotIn;
  if (SameText(word, u"contains")) return foContains;
  if (SameText(word, u"size")) return foSize;
  if (SameText(word, u"empty")) return foEmpty;
  PathError(15);
}

TYAMLPathProcessor::TFilterOperand TYAMLPathProcessor::ParseOperand() {
  SkipWhitespace();
  if (AtEnd()) PathError(17);
  TFilterOperand op;
  const char16_t c = Cur();
  // Takes the raw text of a path without checking it. It stops at a space, a closing parenthesis
  // or a character that can begin a symbol operator, so @.price>10 gives the path .price.
  auto readPathRun = [&]() {
    const std::size_t start = FPos;
    while (!AtEnd()) {
      const char16_t x = Cur();
      if (x == u' ' || x == u')' || x == u'&' || x == u'|' || x == u'=' || x == u'!' || x == u'<' || x == u'>') break;
      ++FPos;
    }
    return FText.substr(start, FPos - start);
  };
  if (c == u'@' || c == u'$') {
    ++FPos;
    if (Cur() == u'.') {
      op.OperandType = fotPath;
      // The leading $ is kept as the mark of an absolute path; ResolveOperand tells the two kinds
      // apart by it. A path on the current item is stored from its dot on.
      op.Path = c == u'$' ? u"$" + readPathRun() : readPathRun();
    } else {
      op.OperandType = c == u'@' ? fotCurrentItem : fotRootItem;
    }
    return op;
  }
  op.OperandType = fotLiteral;
  if (IsQuote(c)) {
    ++FPos;
    const std::size_t start = FPos;
    while (!AtEnd() && !IsQuote(Cur())) ++FPos;
    if (AtEnd()) PathError(5);
    op.StringValue = FText.substr(start, FPos - start);
    ++FPos;
    return op;
  }
  if (TCharClassHelper::IsDigit(c) || c == u'-') {
    const std::size_t start = FPos;
    if (c == u'-') ++FPos;
    while (!AtEnd()) {
      const char16_t x = Cur();
      if (!(TCharClassHelper::IsDigit(x) || x == u'.' || x == u'e' || x == u'E' || x == u'+' || x == u'-')) break;
      ++FPos;
    }
    const String text = FText.substr(start, FPos - start);
    op.IsNumericLiteral = true;
    if (text.find(u'.') != String::npos) {
      if (!YAMLTryStrToFloat(text, op.NumericValue) || !std::isfinite(op.NumericValue)) PathError(17);
      // A whole number written with a point is treated as an integer, so 3.0 becomes 3 while 2.5
      // stays a float. The bound 9.2e18 lies just under the largest 64-bit integer, about 9.22e18,
      // which keeps the cast in range.
      op.IsFloatLiteral = op.NumericValue != std::trunc(op.NumericValue) || std::fabs(op.NumericValue) >= 9.2e18;
      if (!op.IsFloatLiteral) op.IntegerValue = static_cast<std::int64_t>(op.NumericValue);
    } else {
      if (!YAMLTryStrToInt64(text, op.IntegerValue)) PathError(17);
      op.NumericValue = static_cast<double>(op.IntegerValue);
    }
    return op;
  }
  // An unquoted word that begins with t or f must be true or false. Other words fall through to
  // the next branch as text, so open is accepted as a string but table raises an error.
  if (c == u't' || c == u'f' || c == u'T' || c == u'F') {
    const std::size_t start = FPos;
    while (!AtEnd() && Cur() != u'\t' && Cur() != u' ' && Cur() != u')' && Cur() != u']') ++FPos;
    const String word = FText.substr(start, FPos - start);
    if (SameText(word, u"true")) op.BoolValue = true;
    else if (SameText(word, u"false")) op.BoolValue = false;
    else PathError(17);
    return op;
  }
  if (TCharClassHelper::IsAlpha(c) || c == u'_') {
    const std::size_t start = FPos;
    while (!AtEnd() && (TCharClassHelper::IsAlphaNumeric(Cur()) || Cur() == u'_')) ++FPos;
    op.StringValue = FText.substr(start, FPos - start);
    return op;
  }
  PathError(17);
}

// ---------------------------------------------------------------------------------------------
// Walking

IYAMLSequencePtr TYAMLPathProcessor::Query(const IYAMLValuePtr& root) {
  // InternalMatch makes a new sequence each time, so a result handed out earlier is not changed by
  // a later query.
  InternalMatch(root, false);
  return FMatches;
}

// Stops at the first match in walk order. Without one, match is set to a YAML null and the result
// is false; the return value is what separates this from a null found in the tree.
bool TYAMLPathProcessor::QuerySingle(const IYAMLValuePtr& root, IYAMLValuePtr& match) {
  InternalMatch(root, true);
  if (FMatchCount > 0) {
    match = FMatches->GetItem(0);
    return true;
  }
  match = TYAMLValue::CreateNull();
  return false;
}

IYAMLSequencePtr TYAMLPathProcessor::Query(const IYAMLValuePtr& root, const String& expression) {
  // An empty expression selects nothing. It is caught here because the constructor would raise an
  // error for the missing $.
  if (expression.empty()) return std::make_shared<TYAMLSequence>(root);
  TYAMLPathProcessor p(expression);
  return p.Query(root);
}

bool TYAMLPathProcessor::QuerySingle(const IYAMLValuePtr& root, const String& expression, IYAMLValuePtr& match) {
  if (expression.empty()) {
    match = TYAMLValue::CreateNull();
    return false;
  }
  TYAMLPathProcessor p(expression);
  return p.QuerySingle(root, match);
}

// Resets all the state of the walk before it starts. A null root gives an empty result, and a path
// without operators matches the root itself.
void TYAMLPathProcessor::InternalMatch(const IYAMLValuePtr& root, bool single) {
  FMatches = std::make_shared<TYAMLSequence>(root);
  FMatchCount = 0;
  FSingleMatch = single;
  FRootDocument = root;
  if (!root) return;
  if (FOperators.empty()) {
    AddMatch(root);
    return;
  }
  VisitOperator(0, root);
}

void TYAMLPathProcessor::AddMatch(const IYAMLValuePtr& value) {
  FMatches->AddValue(value);
  ++FMatchCount;
}

void TYAMLPathProcessor::VisitNext(int op, const IYAMLValuePtr& value) {
  const int next = FOperators[static_cast<std::size_t>(op)].Next;
  if (next < 0) AddMatch(value);
  else VisitOperator(next, value);
}

// Applies one operator to one value and recurses through VisitNext. An operator that does not fit
// the value, such as an index on a mapping, a missing key or an index past the end, adds no match
// and raises no error. In single mode the test at the top and stop() in the loops unwind the
// recursion after the first match.
void TYAMLPathProcessor::VisitOperator(int opIndex, const IYAMLValuePtr& value) {
  if (FSingleMatch && FMatchCount > 0) return;
  const TOperator& op = FOperators[static_cast<std::size_t>(opIndex)];
  auto* seq = value->IsSequence() ? dynamic_cast<TYAMLSequence*>(value.get()) : nullptr;
  auto* map = value->IsMapping() ? dynamic_cast<TYAMLMapping*>(value.get()) : nullptr;
  auto stop = [&] { return FSingleMatch && FMatchCount > 0; };
  switch (op.OperatorType) {
    case ChildName:
      if (map) {
        IYAMLValuePtr v;
        if (map->ContainsKey(op.Name)) VisitNext(opIndex, map->GetValue(op.Name));
      }
      break;
    case ChildIndex:
      if (seq && op.Index < seq->GetCount()) VisitNext(opIndex, seq->GetItem(op.Index));
      break;
    case Wildcard:
      if (seq) {
        const auto items = seq->Items();
        for (const auto& item : items) {
          if (stop()) break;
          VisitNext(opIndex, item);
        }
      } else if (map) {
        const auto keys = map->Keys();
        for (const auto& key : keys) {
          if (stop()) break;
          VisitNext(opIndex, map->GetValue(key));
        }
      }
      break;
    case IndexList:
      if (seq) {
        // Items come in the order the path lists them, repeats included: [2,0,2] yields item 2,
        // item 0 and item 2 again.
        for (int index : op.Indices) {
          if (stop()) break;
          if (index < seq->GetCount()) VisitNext(opIndex, seq->GetItem(index));
        }
      }
      break;
    case Slice:
      if (seq) {
        const int n = seq->GetCount();
        // A negative start counts from the end: with five items, [-2:] starts at 5 - 2 = 3 and
        // yields items 3 and 4. With [-4:-2] the range is 1 up to but not including 3. A start
        // before the first item, such as -9, is raised to 0.
        int start = op.Index, end;
        if (start < 0) {
          start = n + start;
          end = op.Stop == -1 ? n : n + op.Stop;
        } else {
          end = (op.Stop == -1 || start >= op.Stop) ? n : op.Stop;
        }
        if (end > n) end = n;
        if (start < 0) start = 0;
        // A step of zero or less is taken as 1, since the loop below would otherwise not move
        // forward.
        const int step = op.Step < 1 ? 1 : op.Step;
        const auto items = seq->Items();
        // The 64-bit counter matters because start plus a very large step could exceed the range
        // of int.
        for (std::int64_t i = start; i < end; i += step) {
          if (stop()) break;
          VisitNext(opIndex, items[static_cast<std::size_t>(i)]);
        }
      }
      break;
    case Filter: {
      // On a mapping the filter tests the values, not the keys; on a scalar the list stays empty.
      std::vector<IYAMLValuePtr> candidates;
      if (seq) candidates = seq->Items();
      else if (map)
        for (const auto& key : map->Keys()) candidates.push_back(map->GetValue(key));
      for (const auto& item : candidates) {
        if (stop()) break;
        if (EvaluateFilterExpression(op.FilterExpression.get(), TFilterContext{item, FRootDocument}))
          VisitNext(opIndex, item);
      }
      break;
    }
    case RecursiveDescent: {
      TASKELO_ASSERT(op.Next >= 0, u"Recursive descent without a following operator");
      const TOperator& r = FOperators[static_cast<std::size_t>(op.Next)];
      if (seq) {
        if (r.OperatorType == ChildIndex) {
          VisitOperator(op.Next, value);
        } else {
          const auto items = seq->Items();
          for (const auto& item : items) {
            if (stop()) break;
            VisitOperator(opIndex, item);
          }
        }
      } else if (map) {
        const auto keys = map->Keys();
        for (const auto& key : keys) {
          if (stop()) break;
          // When the key is the wanted name, the following operator runs on this mapping and picks
          // the value; the other values are searched further with the same descent. So $..id on
          // {id: 1, sub: {id: 2}} yields 1, then 2.
          if (r.OperatorType == ChildName && r.Name == key) VisitOperator(op.Next, value);
          else VisitOperator(opIndex, map->GetValue(key));
        }
      }
      break;
    }
  }
}

// && and || stop as soon as the left side decides, so operands on the right may never be resolved.
// A missing expression counts as false.
bool TYAMLPathProcessor::EvaluateFilterExpression(const TFilterExpression* expr, const TFilterContext& context) {
  if (!expr) return false;
  if (expr->IsComparison) return expr->Comparison && EvaluateComparison(*expr->Comparison, context);
  const TFilterLogicalExpression& l = *expr->LogicalExpr;
  switch (l.LogicalOp) {
    case flAnd: return EvaluateFilterExpression(l.Left.get(), context) && EvaluateFilterExpression(l.Right.get(), context);
    case flOr: return EvaluateFilterExpression(l.Left.get(), context) || EvaluateFilterExpression(l.Right.get(), context);
    case flNot: return !EvaluateFilterExpression(l.Left.get(), context);
  }
  return false;
}

// In a truthiness test null, false, zero, empty text and empty collections count as false. A path
// that finds nothing resolves to null, so ?(@.name) drops items without a name.
bool TYAMLPathProcessor::EvaluateComparison(const TFilterComparison& comparison, const TFilterContext& context) {
  const IYAMLValuePtr left = ResolveOperand(comparison.LeftOperand, context);
  if (comparison.LeftOperand.IsTruthinessCheck) {
    switch (left->GetValueType()) {
      case vtNull: return false;
      case vtBoolean: return left->AsBoolean();
      case vtInteger: return left->AsInteger() != 0;
      case vtFloat: return left->AsFloat() != 0;
      case vtString: return !left->AsString().empty();
      case vtSequence:
      case vtMapping: return left->GetCount() > 0;
      default: return true;
    }
  }
  const IYAMLValuePtr right = ResolveOperand(comparison.RightOperand, context);
  return CompareYAMLValues(left, right, comparison.Operator);
}

// Turns an operand into a value so that literals and tree values go through the same comparison.
// Literals are built without a parent and are not part of the document. The numeric flag is tested
// first because a number leaves StringValue empty.
IYAMLValuePtr TYAMLPathProcessor::ResolveOperand(const TFilterOperand& operand, const TFilterContext& context) {
  switch (operand.OperandType) {
    case fotCurrentItem: return context.CurrentItem;
    case fotRootItem: return context.RootDocument;
    case fotLiteral:
      if (operand.IsNumericLiteral) {
        if (operand.IsFloatLiteral) return TYAMLValue::Make(nullptr, vtFloat, YAMLFloatToStr(operand.NumericValue));
        return TYAMLValue::Make(nullptr, vtInteger, IntToStr(operand.IntegerValue));
      }
      if (!operand.StringValue.empty()) return TYAMLValue::Make(nullptr, vtString, operand.StringValue);
      return TYAMLValue::Make(nullptr, vtBoolean, operand.BoolValue ? u"true" : u"false");
    case fotPath: {
      try {
        const bool absolute = operand.Path.starts_with(u"$");
        // A nested processor parses the path anew for each item tested. A relative path such as
        // .price becomes $.price and runs with the current item as its root; an absolute one runs
        // on the document root of the outer query.
        TYAMLPathProcessor p(absolute ? operand.Path : u"$" + operand.Path);
        IYAMLValuePtr match;
        p.QuerySingle(absolute ? context.RootDocument : context.CurrentItem, match);
        return match ? match : TYAMLValue::CreateNull();
      } catch (const EYAMLPathError&) {
        // A malformed path inside a filter shows up only here, since ParseOperand does not check
        // it; it acts as null and does not end the query.
        return TYAMLValue::CreateNull();
      }
    }
  }
  return TYAMLValue::CreateNull();
}

// Ordering and equality are worked out separately: numbers compare by value, and other pairs
// mostly by their text. Two sequences or two mappings are never equal here, whatever they hold.
bool TYAMLPathProcessor::CompareYAMLValues(const IYAMLValuePtr& left, const IYAMLValuePtr& right, TFilterOperator op) {
  auto equals = [&]() -> bool {
    const TYAMLValueType lt = left->GetValueType(), rt = right->GetValueType();
    if (lt == vtNull && rt == vtNull) return true;
    if (lt == rt) {
      switch (lt) {
        case vtBoolean: return left->AsBoolean() == right->AsBoolean();
        case vtInteger: return left->AsInteger() == right->AsInteger();
        case vtFloat: return std::fabs(left->AsFloat() - right->AsFloat()) < 1e-10;
        case vtString: return left->AsString() == right->AsString();
        default: return false;
      }
    }
    // An integer and a float are compared as doubles with a tolerance of 1e-10, so 2 equals 2.0.
    if ((lt == vtInteger && rt == vtFloat) || (lt == vtFloat && rt == vtInteger)) {
      const double a = lt == vtInteger ? static_cast<double>(left->AsInteger()) : left->AsFloat();
      const double b = rt == vtInteger ? static_cast<double>(right->AsInteger()) : right->AsFloat();
      return std::fabs(a - b) < 1e-10;
    }
    return left->AsString() == right->AsString();
  };
  // -1, 0, 1 for the strict orderings.
  auto compare = [&]() -> int {
    if (left->IsNumeric() && right->IsNumeric()) {
      if (left->IsInteger() && right->IsInteger()) {
        const std::int64_t a = left->AsInteger(), b = right->AsInteger();
        return a < b ? -1 : (a > b ? 1 : 0);
      }
      const double a = left->IsInteger() ? static_cast<double>(left->AsInteger()) : left->AsFloat();
      const double b = right->IsInteger() ? static_cast<double>(right->AsInteger()) : right->AsFloat();
      return a < b ? -1 : (a > b ? 1 : 0);
    }
    // Text is ordered by character code and not by numeric value, so the string "10" comes before
    // "9".
    const int r = left->AsString().compare(right->AsString());
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  };
  switch (op) {
    case foEquals: return equals();
    case foNotEquals: return !equals();
    case foGreater: return compare() > 0;
    case foLess: return compare() < 0;
    // Adding equals() brings the float tolerance in: 0.99999999999 >= 1 holds because the two
    // differ by only 1e-11, although compare() gives -1.
    case foGreaterEq: return compare() > 0 || equals();
    case foLessEq: return compare() < 0 || equals();
    case foContains: {
      const String r = right->AsString();
      return !r.empty() && left->AsString().find(r) != String::npos;
    }
    // Size is the number of entries for a collection and the number of UTF-16 units of the text
    // for anything else.
    case foSize: {
      const std::int64_t size = right->AsInteger();
      if (left->IsSequence() || left->IsMapping()) return left->GetCount() == size;
      return static_cast<std::int64_t>(left->AsString().size()) == size;
    }
    // A right side of false turns the test round, so @.tags empty false keeps the items whose tags
    // hold something. A right side that is not a boolean counts as true.
    case foEmpty: {
      const bool isEmpty = ((left->IsSequence() || left->IsMapping()) && left->GetCount() == 0) ||
                           (!left->IsSequence() && !left->IsMapping() && left->AsString().empty());
      const bool wanted = right->IsBoolean() ? right->AsBoolean() : true;
      return wanted ? isEmpty : !isEmpty;
    }
    default: return false;  // =~, in and nin select nothing
  }
}

}  // namespace taskelo
