#include "core/variables/expressions/expression_engine.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif


#include "core/base/format.h"
#include "core/base/scope_exit.h"
#include "core/base/secrets/secret_registry.h"
#include "core/variables/descriptors/descriptor_base.h"
#include "core/variables/descriptors/descriptor_boolean.h"
#include "core/variables/descriptors/descriptor_date_time.h"
#include "core/variables/descriptors/descriptor_function.h"
#include "core/variables/descriptors/descriptor_integer.h"
#include "core/variables/descriptors/descriptor_numeric.h"
#include "core/variables/descriptors/descriptor_text.h"

namespace taskelo {

using NT = TVariableSenseASTNodeType;

namespace {

IDescriptorPtr Text(String value) { return TTextDescriptor::Create(std::move(value)); }

// Sets a flag for one call and clears it again, also when the call raises.
class TFlagScope {
 public:
  explicit TFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~TFlagScope() { flag_ = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& flag_;
};

// The value of one call, read when the call was evaluated. A function's descriptor may serve
// several calls of one text (an object hands out its registered function, not a copy), and each
// call gives it its own arguments: read later, the value would be the last call's. The type,
// description and empty-value text stay the function's.
class TCallResult final : public TBaseDescriptor {
 public:
  TCallResult(IDescriptorPtr function, TDescriptorValue value)
      : FFunction(std::move(function)), FValue(std::move(value)) {}

  String GetObjectTypeName() override { return FFunction->GetObjectTypeName(); }
  String GetReturnTypeName() override { return FFunction->GetReturnTypeName(); }
  String GetDescription() override { return FFunction->GetDescription(); }
  std::vector<String> GetMemberNames() override { return FFunction->GetMemberNames(); }
  // As a function result's: the text members while the value is a text.
  bool TryGetMember(const String& name, IDescriptorPtr& descriptor) override {
    descriptor.reset();
    if (!FValue.IsString()) return false;
    if (SameText(name, u"Length")) {
      descriptor = TNumericDescriptor::Create(static_cast<double>(FValue.AsString().size()));
      return true;
    }
    return TryGetTextFunctionMember(Self(), name, descriptor);
  }
  TDescriptorValue GetValue() override { return FValue; }
  String ToString() override { return FValue.IsEmpty() ? TBaseDescriptor::ToString() : FValue.AsString(); }
  const char16_t* ClassName() const noexcept override {
    const auto* base = dynamic_cast<const TBaseDescriptor*>(FFunction.get());
    return base ? base->ClassName() : u"TFunctionDescriptor";
  }

 private:
  const IDescriptorPtr FFunction;
  const TDescriptorValue FValue;
};

// A member bound by the parse whose value follows a call's arguments is read now, while they
// are this reference's.
IDescriptorPtr SettledMember(IDescriptorPtr member) {
  if (auto* length = dynamic_cast<TFunctionResultLength*>(member.get())) return length->Settle();
  return member;
}

IDescriptorPtr CallResult(IDescriptorPtr function) {
  if (!function) return nullptr;
  TDescriptorValue value = function->GetValue();
  return std::make_shared<TCallResult>(std::move(function), std::move(value));
}

// A position the parser never set (or set empty) counts as the fallback.
int OffsetOf(const TTextPosition& position, int fallback) {
  const int offset = position.GetOffset();
  return offset >= 1 ? offset : fallback;
}

IDescriptorPtr DescriptorOf(int slot, const TPlanBindings& bindings) {
  const TResolutionSlot* found = bindings.Slot(slot);
  return found ? found->descriptor : nullptr;
}

IVariablePtr VariableOf(int slot, const TPlanBindings& bindings) {
  if (slot <= -2) {
    const auto extra = static_cast<std::size_t>(-2 - slot);
    return extra < bindings.variables.size() ? bindings.variables[extra] : nullptr;
  }
  const TResolutionSlot* found = bindings.Slot(slot);
  return found ? found->variable : nullptr;
}

IVariableDescriptor* VariableDescriptorOf(int slot, const TPlanBindings& bindings) {
  const TResolutionSlot* found = bindings.Slot(slot);
  return found ? found->variableDescriptor : nullptr;
}

// Makes the plan of a tree: the link's slots stand for the descriptors and variables the nodes
// were bound to. A node bound to something no slot found (nothing in this grammar does that)
// gets an extra binding, and the plan is then good for this expansion only.
class TPlanCompiler {
 public:
  TPlanCompiler(const TResolutionLink& link, TPlanBindings& bindings)
      : FLink(link), FBindings(bindings), FSlots(static_cast<int>(link.Slots().size())) {}

  bool Replayable() const noexcept { return FReplayable; }

  TPlanNode Compile(const IVariableSenseASTNodePtr& node) {
    using NT = TVariableSenseASTNodeType;
    TPlanNode plan;
    plan.type = node->GetNodeType();
    if (const auto any = Supports<IASTVariableSenseNode>(node)) plan.invalid = any->GetIsInvalid();
    switch (plan.type) {
      case NT::VariableExpression:
        if (const auto expression = Supports<IASTVariableExpressionNode>(node)) {
          plan.expand = expression->GetExpandExpression();
          plan.descriptor = Slot(expression->GetDescriptor());
          plan.variable = VariableSlot(expression->GetVariable());
        }
        break;
      case NT::ObjectName:
        if (const auto named = Supports<IASTObjectNameNode>(node)) plan.descriptor = Slot(named->GetDescriptor());
        break;
      case NT::ObjectProperty:
        if (const auto property = Supports<IASTObjectPropertyNode>(node)) plan.descriptor = Slot(property->GetDescriptor());
        break;
      case NT::FunctionExpression:
        if (const auto function = Supports<IASTFunctionExpressionNode>(node)) plan.descriptor = Slot(function->GetDescriptor());
        break;
      case NT::VariableName:
        if (const auto name = Supports<IASTNameNode>(node)) plan.text = name->GetName();
        break;
      case NT::Literal:
      case NT::SingleQuotedText:
      case NT::DoubleQuotedText:
        if (const auto literal = Supports<IASTLiteralNode>(node)) plan.text = literal->GetStringLiteral();
        break;
      case NT::Escaped:
        if (const auto escape = Supports<IASTEscapedNode>(node)) plan.text = escape->GetUnEscapedValue();
        break;
      default: break;
    }
    if (node->GetChildNodeCount() > 0) {
      const auto& children = node->GetChildNodes()->Items();
      plan.children.reserve(children.size());
      for (const IVariableSenseASTNodePtr& child : children) plan.children.push_back(Compile(child));
    }
    return plan;
  }

 private:
  int Slot(const IDescriptorPtr& descriptor) {
    if (!descriptor) return -1;
    const int slot = FLink.SlotOf(descriptor.get());
    if (slot >= 0 && slot < FSlots) return slot;
    FReplayable = false;
    const IVariableDescriptorPtr variable = Supports<IVariableDescriptor>(descriptor);
    FBindings.extras.push_back(TResolutionSlot{descriptor, variable ? variable->Variable() : nullptr, variable.get()});
    return FSlots + static_cast<int>(FBindings.extras.size()) - 1;
  }
  int VariableSlot(const IVariablePtr& variable) {
    if (!variable) return -1;
    const int slot = FLink.SlotOfVariable(variable.get());
    if (slot >= 0 && slot < FSlots) return slot;
    FReplayable = false;
    FBindings.variables.push_back(variable);
    return -2 - (static_cast<int>(FBindings.variables.size()) - 1);
  }

  const TResolutionLink& FLink;
  TPlanBindings& FBindings;
  const int FSlots;
  bool FReplayable = true;
};

#if defined(__x86_64__)
// "$" (0x24) and "%" (0x25) differ only in the lowest bit: one compare finds both. 64 characters
// a step; the rest 16 at a time, then one by one.
__attribute__((target("avx2"))) bool ScanAvx2(const char16_t* p, const char16_t* end) noexcept {
  const __m256i low = _mm256_set1_epi16(1);
  const __m256i sign = _mm256_set1_epi16(static_cast<short>(u'%'));
  for (; end - p >= 64; p += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 48));
    const __m256i any = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi16(_mm256_or_si256(a, low), sign), _mm256_cmpeq_epi16(_mm256_or_si256(b, low), sign)),
        _mm256_or_si256(_mm256_cmpeq_epi16(_mm256_or_si256(c, low), sign), _mm256_cmpeq_epi16(_mm256_or_si256(d, low), sign)));
    if (!_mm256_testz_si256(any, any)) return false;
  }
  for (; end - p >= 16; p += 16) {
    const __m256i hit =
        _mm256_cmpeq_epi16(_mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), low), sign);
    if (!_mm256_testz_si256(hit, hit)) return false;
  }
  for (; p < end; ++p)
    if ((*p | 1) == u'%') return false;
  return true;
}

bool HasAvx2() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// Read before its initialiser ran (another static initialiser expanding a text), it is false:
// the SSE2 loop answers the same.
const bool cHasAvx2 = HasAvx2();
#endif

}  // namespace

bool LongTextHoldsNoReference(const char16_t* text, std::size_t size) noexcept {
#if defined(__x86_64__)
  if (cHasAvx2) return ScanAvx2(text, text + size);
#endif
  const char16_t* const end = text + size;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi16(1);
  const __m128i sign = _mm_set1_epi16(static_cast<short>(u'%'));
  for (; end - text >= 8; text += 8)
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), low), sign)) != 0)
      return false;
#endif
  for (; text < end; ++text)
    if ((*text | 1) == u'%') return false;
  return true;
}

TExpressionEngine::TExpressionEngine(IExpressionEngineOptionsPtr options, IObjectTypeResolverPtr resolver,
                                     IVariableNameSpacePtr variableNamespace, IRootDescriptorPtr rootDescriptor,
                                     IVariableAntiRecursionPtr antiRecursion, bool maskPasswordVars)
    : FOptions(std::move(options)),
      FResolver(std::move(resolver)),
      FRootDescriptor(std::move(rootDescriptor)),
      FAntiRecursion(std::move(antiRecursion)),
      FMaskPasswordVars(maskPasswordVars),
      FVariableNameSpace(std::move(variableNamespace)) {
  if (!FResolver) throw EArgumentNilException(u"TExpressionEngine needs a resolver");
}

bool TExpressionEngine::IgnoresPercent() const {
  // Only the first level reads the percent switch: a value that holds percent references is
  // always expanded.
  return FParserStack.empty() && FOptions && FOptions->GetIgnorePercentExpressions();
}

const TExpressionEngine::TParserPtr& TExpressionEngine::CurrentParser() {
  // Made when first needed: a text of plain references never needs one.
  if (!FParser) {
    auto parserOptions = TVariableSenseParserOptions::Create();
    if (FOptions) parserOptions->SetIgnoreDollarExpressions(FOptions->GetIgnoreDollarExpressions());
    parserOptions->SetIgnorePercentExpressions(IgnoresPercent());
    FParser = TVariableSenseParser::CreateParser(parserOptions, FResolver, FAntiRecursion);
  }
  return FParser;
}

void TExpressionEngine::PushState() {
  FParserStack.push_back(std::move(FParser));
  FParser = nullptr;
}

void TExpressionEngine::PopState() {
  if (FParserStack.empty()) return;
  FParser = std::move(FParserStack.back());
  FParserStack.pop_back();
}

TVariableExpanderFunc TExpressionEngine::ExpanderCallback() {
  return [this](bool useDefault, const IVariableNameSpacePtr& ns, const IVariableAntiRecursionPtr& antiRecursion,
                const String& value, bool raiseExceptions) {
    return Expand(useDefault, ns, antiRecursion, value, raiseExceptions);
  };
}

bool TExpressionEngine::TryExpand(const String& text, const IVariableAntiRecursionPtr& AntiRecursion,
                                  IDescriptorPtr& descriptor, String& errorMessage) {
  return InternalTryExpand(text, AntiRecursion, errorMessage, descriptor);
}

bool TExpressionEngine::TryExpandDefaults(const String& text, const IVariableAntiRecursionPtr& AntiRecursion,
                                          IDescriptorPtr& descriptor, String& errorMessage) {
  TFlagScope defaults(FDefaults);
  return InternalTryExpand(text, AntiRecursion, errorMessage, descriptor);
}

IDescriptorPtr TExpressionEngine::ExpandExpression(const String& text, const IVariableAntiRecursionPtr& AntiRecursion,
                                                   bool throwIfNotParsable) {
  IDescriptorPtr descriptor;
  String errorMessage;
  if (!InternalTryExpand(text, AntiRecursion, errorMessage, descriptor) && throwIfNotParsable)
    throw EInvalidExpressionException(errorMessage);
  return descriptor;
}

IDescriptorPtr TExpressionEngine::ExpandExpressionDefaults(const String& text,
                                                           const IVariableAntiRecursionPtr& AntiRecursion,
                                                           bool throwIfNotParsable) {
  TFlagScope defaults(FDefaults);
  return ExpandExpression(text, AntiRecursion, throwIfNotParsable);
}

IDescriptorPtr TExpressionEngine::InternalExpandExpression(const String& text,
                                                           const IVariableAntiRecursionPtr& antiRecursion, bool raise) {
  IDescriptorPtr descriptor;
  String errorMessage;
  if (!InternalTryExpand(text, antiRecursion, errorMessage, descriptor) && raise) throw Exception(errorMessage);
  return descriptor;
}

String TExpressionEngine::Expand(bool useDefault, const IVariableNameSpacePtr& variableNameSpace,
                                 const IVariableAntiRecursionPtr& antiRecursion, const String& value,
                                 bool raiseExceptions) {
  (void)variableNameSpace;
  IDescriptorPtr descriptor;
  {
    PushState();
    const auto pop = ScopeExit([this]() noexcept { PopState(); });
    descriptor = useDefault ? ExpandExpressionDefaults(value, antiRecursion, raiseExceptions)
                            : ExpandExpression(value, antiRecursion, raiseExceptions);
  }
  return descriptor ? descriptor->ToString() : String();
}

IDescriptorPtr TExpressionEngine::ExpandVariable(const IVariablePtr& variable,
                                                 const IVariableAntiRecursionPtr& antiRecursion) {
  IVariablePtr target = variable;
  if (std::find(FExpandedVariables.begin(), FExpandedVariables.end(), target) != FExpandedVariables.end()) {
    IVariablePtr overriding;
    if (!FVariableNameSpace || !FVariableNameSpace->TryFindOverridden(target, overriding) || !overriding)
      return Text(String());
    target = overriding;
  }
  FExpandedVariables.push_back(target);
  const auto pop = ScopeExit([this]() noexcept { FExpandedVariables.pop_back(); });
  return GetVariableValue(target, antiRecursion, false, true);
}

bool TExpressionEngine::InternalTryExpand(const String& text, const IVariableAntiRecursionPtr& antiRecursion,
                                          String& errorMessage, IDescriptorPtr& descriptor) {
  errorMessage.clear();
  descriptor.reset();
  // Nothing to parse: most values, and most texts between references, hold no reference.
  if (TextHoldsNoReference(text)) {
    descriptor = Text(text);
    return true;
  }
  try {
    if (!IgnoresPercent() && TryExpandPlainReferences(text, antiRecursion, descriptor)) return true;
    TPieces pieces;
    GetDescriptorsIn(text, antiRecursion, pieces, errorMessage);
    IDescriptorPtr result = pieces.empty() ? Text(text) : CoerceToSame(pieces);
    // A call's value was read where it was evaluated; a function reached without a call (a
    // property that is one) is read here, so that its failure fails this expansion instead of
    // the caller that reads the result.
    if (InterfaceCast<IFunctionDescriptor>(result.get())) result->GetValue();
    descriptor = std::move(result);
    return errorMessage.empty();
  } catch (const Exception& e) {
    // Only our own failures become error text; anything else is a fault and propagates.
    errorMessage = e.Message();
    descriptor.reset();
    return false;
  }
}

bool TExpressionEngine::TryExpandPlainReferences(const String& text, const IVariableAntiRecursionPtr& antiRecursion,
                                                 IDescriptorPtr& descriptor) {
  // Only texts whose references are all %Name% (or the escape %%) of variables that exist: for
  // them the parse would bind each name to the variable the namespace chain finds, and evaluate
  // it exactly as below. Anything else (dollar forms, dotted names, calls, unknown names) takes
  // the parser. Names are all looked up before any value is read, so a text that falls back has
  // read nothing.
  if (!FVariableNameSpace || text.find(u'$') != String::npos) return false;
  struct TPiece {
    std::size_t from, length;  // literal text when variable is null
    IVariablePtr variable;
  };
  std::vector<TPiece> plan;
  const bool plain = ScanPlainReferences(
      text, [&](std::size_t from, std::size_t length) { plan.push_back({from, length, nullptr}); },
      [&](std::u16string_view name) {
        IVariablePtr variable;
        if (!FVariableNameSpace->TryResolveVariable(String(name), variable) || !variable) return false;
        plan.push_back({0, 0, std::move(variable)});
        return true;
      });
  if (!plain) return false;

  TPieces pieces;
  pieces.reserve(plan.size());
  for (const TPiece& piece : plan) {
    if (piece.variable) pieces.push_back(GetVariableValue(piece.variable, antiRecursion, false, true));
    else pieces.push_back(Text(text.substr(piece.from, piece.length)));
  }
  descriptor = pieces.empty() ? Text(text) : CoerceToSame(pieces);
  return true;
}

TExpressionPlanPtr TExpressionEngine::ParseToPlan(const String& text, unsigned flags, TResolutionLink& link,
                                                  TPlanBindings& bindings) {
  const TParserPtr& parser = CurrentParser();
  link.StartServing();
  parser->SetResolutionLink(&link);
  IVariableSenseParseDataPtr data;
  {
    const auto unlink = ScopeExit([&parser]() noexcept { parser->SetResolutionLink(nullptr); });
    data = parser->Parse(text);
  }
  const auto source = Supports<IASTSourceNode>(data->GetAST());
  TASKELO_ASSERT(source != nullptr, u"Assertion failure");

  auto plan = std::make_shared<TExpressionPlan>();
  if (data->GetHasErrors()) {
    const auto errors = data->GetErrors();
    for (int i = 0; i < errors->GetCount(); ++i) {
      if (i > 0) plan->errorMessage += u'|';
      plan->errorMessage += errors->GetItem(i)->GetErrorDescription();
    }
  }
  plan->hasChildren = source->GetHasChildren();
  // The descriptors the parse found, by slot; the compiler adds any it cannot name by a slot.
  bindings.slots = &link.Slots();
  TPlanCompiler compiler(link, bindings);
  if (plan->hasChildren) {
    // Offsets count from 1; an end offset is the offset just after the node.
    const int textEnd = static_cast<int>(text.size()) + 1;
    auto clamp = [textEnd](int offset) { return std::clamp(offset, 1, textEnd); };
    const auto& children = source->GetChildNodes()->Items();
    plan->pieces.reserve(children.size());
    int previousEnd = 1;
    for (const IVariableSenseASTNodePtr& child : children) {
      TPlanNode piece = compiler.Compile(child);
      piece.start = std::max(previousEnd, clamp(OffsetOf(child->GetStartTextPosition(), previousEnd)));
      // A reference whose parse failed may have no end: it swallowed the rest of the text.
      piece.end = std::max(piece.start, clamp(OffsetOf(child->GetEndTextPosition(), textEnd)));
      previousEnd = piece.end;
      plan->pieces.push_back(std::move(piece));
    }
    // The pieces an evaluation makes: one per reference or escape, one per text between them.
    int end = 1;
    for (const TPlanNode& piece : plan->pieces) {
      plan->pieceCount += (piece.start > end ? 1 : 0) +
                          (piece.invalid ? (piece.end > piece.start ? 1 : 0)
                                         : (piece.type == NT::VariableExpression || piece.type == NT::ObjectExpression ||
                                            piece.type == NT::Escaped));
      end = piece.end;
    }
    plan->pieceCount += textEnd > end ? 1 : 0;
  }
  if (compiler.Replayable() && !link.Broken() && link.Steps().size() <= TPlanCache::cMaxSteps) {
    plan->steps = link.Steps();
    TPlanCache::Store(text, flags, plan);
  }
  return plan;
}

void TExpressionEngine::GetDescriptorsIn(const String& text, const IVariableAntiRecursionPtr& antiRecursion,
                                         TPieces& pieces, String& errorMessage) {
  // The parser options change the tree: plans are kept apart by them.
  const unsigned flags = (FOptions && FOptions->GetIgnoreDollarExpressions() ? 1u : 0u) | (IgnoresPercent() ? 2u : 0u);
  TResolutionLink link(*FResolver, FAntiRecursion);
  TPlanBindings bindings;
  TExpressionPlanPtr plan = TPlanCache::Find(text, flags);
  if (plan && link.Replay(plan->steps)) bindings.slots = &link.Slots();
  else plan = ParseToPlan(text, flags, link, bindings);

  errorMessage += plan->errorMessage;
  if (!plan->hasChildren) return;

  const int textEnd = static_cast<int>(text.size()) + 1;
  auto addText = [&](int from, int to) {
    if (to > from) pieces.push_back(Text(text.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from))));
  };
  pieces.reserve(plan->pieceCount);  // exactly: a text of one reference needs no list
  int previousEnd = 1;
  for (const TPlanNode& child : plan->pieces) {
    addText(previousEnd, child.start);
    if (child.invalid) {
      addText(child.start, child.end);
    } else {
      switch (child.type) {
        case NT::VariableExpression: pieces.push_back(GetValueOfVariableExpression(child, bindings, antiRecursion)); break;
        case NT::ObjectExpression: pieces.push_back(GetValueOfObjectExpression(child, bindings, antiRecursion)); break;
        case NT::Escaped: pieces.push_back(Text(child.text)); break;
        default: break;
      }
    }
    previousEnd = child.end;
  }
  addText(previousEnd, textEnd);
}

IDescriptorPtr TExpressionEngine::CoerceToSame(TPieces& pieces) {
  if (pieces.size() == 1) return pieces.front();
  String joined;
  pieces.ForEach([&joined](const IDescriptorPtr& piece) {
    if (piece) joined += piece->ToString();
  });
  return Text(std::move(joined));
}

void TExpressionEngine::PopulateFunctionParameters(const TPlanNode& parent, TPlanBindings& bindings,
                                                   const IVariableAntiRecursionPtr& antiRecursion) {
  // The list is the function's from here: moved, not copied.
  auto hand = [&](const TPlanNode& function, std::vector<String>&& parameters) {
    const TResolutionSlot* found = bindings.Slot(function.descriptor);
    if (auto* descriptor = found ? InterfaceCast<IFunctionDescriptor>(found->descriptor.get()) : nullptr)
      descriptor->SetParameters(std::move(parameters));
  };
  const TPlanNode* only = nullptr;
  std::size_t calls = 0;
  for (const TPlanNode& child : parent.children)
    if (child.type == NT::FunctionExpression) {
      only = &child;
      ++calls;
    }
  if (calls == 0) return;
  if (calls == 1) {
    hand(*only, EvaluateParameters(*only, bindings, antiRecursion));
    return;
  }
  // A chain of calls (Func(a).Dummy(b)): every argument is evaluated before any is handed over,
  // as an argument may call a function of this chain again with arguments of its own.
  std::vector<std::vector<String>> arguments;
  arguments.reserve(calls);
  for (const TPlanNode& child : parent.children)
    if (child.type == NT::FunctionExpression) arguments.push_back(EvaluateParameters(child, bindings, antiRecursion));
  std::size_t next = 0;
  for (const TPlanNode& child : parent.children)
    if (child.type == NT::FunctionExpression) hand(child, std::move(arguments[next++]));
}

std::vector<String> TExpressionEngine::EvaluateParameters(const TPlanNode& functionNode, TPlanBindings& bindings,
                                                          const IVariableAntiRecursionPtr& antiRecursion) {
  std::vector<String> result;
  for (const TPlanNode& parameter : functionNode.children) {
    const IDescriptorPtr value = GetValueOfParameter(parameter, bindings, antiRecursion);
    if (!value) break;
    result.push_back(value->ToString());
  }
  return result;
}

IDescriptorPtr TExpressionEngine::GetValueOfVariableExpression(const TPlanNode& node, TPlanBindings& bindings,
                                                               const IVariableAntiRecursionPtr& antiRecursion) {
  if (node.children.empty()) return nullptr;
  const TPlanNode& last = node.children.back();
  PopulateFunctionParameters(node, bindings, antiRecursion);
  switch (last.type) {
    case NT::VariableName: {
      if (const IVariablePtr variable = VariableOf(node.variable, bindings)) {
        IVariableDescriptor* const bound = VariableDescriptorOf(node.descriptor, bindings);
        return GetVariableValue(variable, antiRecursion, bound && bound->GetUseDefault(), node.expand);
      }
      return Text(last.text);
    }
    case NT::FunctionExpression: return CallResult(DescriptorOf(last.descriptor, bindings));
    // A member of the variable's value that is not a function (a text's Length, a date's Year).
    case NT::ObjectProperty: return SettledMember(DescriptorOf(last.descriptor, bindings));
    default: return nullptr;
  }
}

IDescriptorPtr TExpressionEngine::GetValueOfObjectExpression(const TPlanNode& node, TPlanBindings& bindings,
                                                             const IVariableAntiRecursionPtr& antiRecursion) {
  if (node.children.empty()) throw Exception(u"Unknown node type passed to GetValueOf IASTObjectExpressionNode.");
  const TPlanNode& last = node.children.back();
  PopulateFunctionParameters(node, bindings, antiRecursion);
  switch (last.type) {
    case NT::ObjectName: return DescriptorOf(last.descriptor, bindings);
    case NT::ObjectProperty: return SettledMember(DescriptorOf(last.descriptor, bindings));
    case NT::FunctionExpression: return CallResult(DescriptorOf(last.descriptor, bindings));
    default: throw Exception(u"Unknown node type passed to GetValueOf IASTObjectExpressionNode.");
  }
}

IDescriptorPtr TExpressionEngine::GetValueOfParameter(const TPlanNode& node, TPlanBindings& bindings,
                                                      const IVariableAntiRecursionPtr& antiRecursion) {
  if (node.children.empty()) return nullptr;
  const TPlanNode& last = node.children.back();
  PopulateFunctionParameters(node, bindings, antiRecursion);
  switch (last.type) {
    case NT::ObjectExpression: return GetValueOfObjectExpression(last, bindings, antiRecursion);
    case NT::ObjectName:
    case NT::ObjectProperty:
    case NT::FunctionExpression: return DescriptorOf(last.descriptor, bindings);
    case NT::VariableExpression: return GetValueOfVariableExpression(last, bindings, antiRecursion);
    case NT::Literal:
    case NT::SingleQuotedText:
    case NT::DoubleQuotedText: return Text(last.text);
    default: throw Exception(u"Unknown node type passed to GetValueOf IASTFunctionParameterNode.");
  }
}

IDescriptorPtr TExpressionEngine::GetVariableValue(const IVariablePtr& variable,
                                                   const IVariableAntiRecursionPtr& antiRecursion, bool useDefault,
                                                   bool expand) {
  TASKELO_ASSERT(variable != nullptr, u"Assertion failure");
  useDefault = useDefault || FDefaults;
  const TVariableExpanderFunc callback = ExpanderCallback();
  TVariableType kind = variable->GetVariableType();
  Variant value;
  bool haveValue = false;
  if (kind == btVariant) {
    if (!variable->CanConvertToString()) return Text(String());
    value = variable->GetAsVariant(callback, antiRecursion, true);
    haveValue = true;
    switch (value.VarType()) {
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord:
      case varLongWord:
      case varInt64:
      case varUInt64: kind = btInteger; break;
      case varSingle:
      case varDouble:
      case varCurrency: kind = btDouble; break;
      case varDate: kind = btDateTime; break;
      case varOleStr:
      case varUString: kind = btString; break;
      case varBoolean: kind = btBoolean; break;
      default: return Text(String());
    }
  }
  switch (kind) {
    case btInteger:
    case btDouble:
    case btDateTime: {
      if (!variable->GetFormatString().empty()) return Text(variable->GetAsString(callback, antiRecursion, true));
      if (!haveValue) value = variable->GetAsVariant(callback, antiRecursion, true);
      if (kind == btInteger) return TIntegerDescriptor::Create(value.AsInt64());
      if (kind == btDouble) return TNumericDescriptor::Create(value.AsDouble());
      return TDateTimeDescriptor::Create(value.AsDateTime());
    }
    case btBoolean:
      if (!haveValue) value = variable->GetAsVariant(callback, antiRecursion, true);
      return TBooleanDescriptor::Create(value.AsBoolean());
    case btPassword:
      if (FMaskPasswordVars) return Text(cMaskedSecret);
      // A password is never expanded: a "%" inside it is a character, not a reference.
      return Text(useDefault ? variable->GetDefaultValue() : variable->GetAsString(callback, antiRecursion, true));
    default: break;
  }

  // A text: expanded one level deeper unless the reference was raw (%!Name%).
  if (!expand)
    return Text(useDefault  ? variable->GetDefaultValue()
                : haveValue ? VarToStr(value)
                            : variable->GetAsString(callback, antiRecursion, true));
  const bool macro = variable->GetIsMacro();
  const String key = LowerCase(variable->GetFullName());
  if (!macro) {
    switch (antiRecursion->TryPushVariableWithin(key, cMaxVariableNestingDepth)) {
      case IVariableAntiRecursion::TPush::Pushed: break;
      case IVariableAntiRecursion::TPush::TooDeep:
        throw EVariableRecursionException(Format(u"Expanding variable %s nests deeper than %d levels.",
                                                 {variable->GetName(), cMaxVariableNestingDepth}));
      case IVariableAntiRecursion::TPush::OnStack:
        throw EVariableRecursionException(u"Recursive Variable reference found : " + variable->GetName());
    }
  }
  IDescriptorPtr result;
  try {
    // A Variant's value was read above; a macro's read recomputes it, so it is read once.
    const String text = useDefault  ? variable->GetDefaultValue()
                        : haveValue ? VarToStr(value)
                                    : variable->GetAsString(callback, antiRecursion, true);
    result = InternalExpandExpression(text, antiRecursion, true);
  } catch (...) {
    if (!macro) antiRecursion->TryPopVariable(key);
    throw;
  }
  if (!macro && !antiRecursion->TryPopVariable(key))
    throw EVariableRecursionException(u"Recursion protection failed : " + variable->GetName());
  return result;
}

}  // namespace taskelo
