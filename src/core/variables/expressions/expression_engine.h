// TExpressionEngine: turns an expandable text into its value. It parses the text, evaluates each
// reference of the tree to a descriptor through what the resolver bound at parse time, keeps the
// text between references unchanged and combines the pieces: a text that is exactly one
// reference gives that reference's descriptor (an integer stays an integer), any other text a
// text descriptor of the concatenation.
//
// A string variable's value may itself hold references; reading it expands them, one level
// deeper, with the variable's lower-cased full name pushed on the anti-recursion stack, so a
// variable that reaches itself again is reported instead of recursing, and the nesting stops at
// cMaxVariableNestingDepth levels with an error that names the variable.
//
// Failures inside an expansion (syntax errors, unknown names, recursion, a function refusing its
// arguments) become the error text of TryExpand, or EInvalidExpressionException when the caller
// asks for exceptions. Only exceptions of our own hierarchy are turned into text; anything else
// is a fault and propagates.
//
// One engine serves one expansion on one thread; the expander makes a new one per call.
#pragma once

#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/variables/expressions/expression_plan.h"
#include "core/variables/expressions/variable_sense_parser.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

// The scan of TextHoldsNoReference for long texts: one pass with the widest vectors the
// processor has.
bool LongTextHoldsNoReference(const char16_t* text, std::size_t size) noexcept;

// True when nothing in the text can be a reference (no "%" and no "$"): such a text expands to
// itself without being parsed. Most property texts hold none, so this scan is the whole cost of
// their expansion: inline for short texts, 32 characters a step.
inline bool TextHoldsNoReference(StringView value) noexcept {
  if (value.size() >= 128) return LongTextHoldsNoReference(value.data(), value.size());
  const char16_t* p = value.data();
  const char16_t* const end = p + value.size();
#if defined(__SSE2__)
  // "$" (0x24) and "%" (0x25) differ only in the lowest bit: one compare finds both.
  const __m128i low = _mm_set1_epi16(1);
  const __m128i sign = _mm_set1_epi16(u'%');
  auto hits = [&](const char16_t* q) {
    return _mm_cmpeq_epi16(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), low), sign);
  };
  for (; end - p >= 32; p += 32) {
    const __m128i any = _mm_or_si128(_mm_or_si128(hits(p), hits(p + 8)), _mm_or_si128(hits(p + 16), hits(p + 24)));
    if (_mm_movemask_epi8(any) != 0) return false;
  }
  for (; end - p >= 8; p += 8)
    if (_mm_movemask_epi8(hits(p)) != 0) return false;
#endif
  for (; p < end; ++p)
    if ((*p | 1) == u'%') return false;
  return true;
}

// A character that may stand in the name of a plain %Name% reference: none of the characters
// that are tokens of their own, no blank, line end or control character.
inline bool IsPlainNameChar(char16_t c) noexcept {
  if (c <= u' ') return false;
  switch (c) {
    case u'!': case u'"': case u'$': case u'%': case u'\'': case u'(': case u')': case u',': case u'.':
    case u'[': case u'\\': case u']': return false;
    default: return true;
  }
}

// Walks a text whose references are all plain %Name% (or the escape %%, read as the literal "%"
// at its first character): literal(from, length) for each run of literal text, name(view) for
// each name, in order. False, as soon as a reference is of another form or name answers false.
// The engine's plain path and the expander's copy of plain texts read texts alike.
template <typename Literal, typename Name>
bool ScanPlainReferences(std::u16string_view text, Literal&& literal, Name&& name) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != u'%') {
      ++i;
      continue;
    }
    if (i > from) literal(from, i - from);
    if (i + 1 < text.size() && text[i + 1] == u'%') {
      literal(i, std::size_t{1});
      i += 2;
      from = i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && IsPlainNameChar(text[end])) ++end;
    if (end == i + 1 || end >= text.size() || text[end] != u'%') return false;
    if (!name(text.substr(i + 1, end - i - 1))) return false;
    i = end + 1;
    from = i;
  }
  if (from < text.size()) literal(from, text.size() - from);
  return true;
}

class IExpressionEngineOptions : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IExpressionEngineOptions)
  TASKELO_INTERFACE_GUID("{4BFAC233-9D56-4781-8ECF-5CC22B2C77CC}")
  virtual bool GetIgnoreDollarExpressions() const = 0;
  virtual void SetIgnoreDollarExpressions(bool value) = 0;
  virtual bool GetIgnorePercentExpressions() const = 0;
  virtual void SetIgnorePercentExpressions(bool value) = 0;
};
using IExpressionEngineOptionsPtr = std::shared_ptr<IExpressionEngineOptions>;

class TExpressionEngineOptions : public TInterfacedObject, public virtual IExpressionEngineOptions {
 public:
  static IExpressionEngineOptionsPtr Create() { return std::make_shared<TExpressionEngineOptions>(); }
  bool GetIgnoreDollarExpressions() const override { return FIgnoreDollarExpressions; }
  void SetIgnoreDollarExpressions(bool value) override { FIgnoreDollarExpressions = value; }
  bool GetIgnorePercentExpressions() const override { return FIgnorePercentExpressions; }
  void SetIgnorePercentExpressions(bool value) override { FIgnorePercentExpressions = value; }

 private:
  bool FIgnoreDollarExpressions = false;
  bool FIgnorePercentExpressions = false;
};

class IExpressionEngine : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IExpressionEngine)
  TASKELO_INTERFACE_GUID("{8B4E6D22-9856-4C8D-96C0-3C86024FCC43}")
  // True when the text expanded without error; otherwise false with the error text (the
  // descriptor then holds what was evaluated before the error, or nothing).
  virtual bool TryExpand(const String& text, const IVariableAntiRecursionPtr& AntiRecursion, IDescriptorPtr& descriptor,
                         String& errorMessage) = 0;
  // The same, with references reading the variables' default values.
  virtual bool TryExpandDefaults(const String& text, const IVariableAntiRecursionPtr& AntiRecursion,
                                 IDescriptorPtr& descriptor, String& errorMessage) = 0;
  // Raises EInvalidExpressionException with the error text when the expansion fails and
  // throwIfNotParsable is set; otherwise answers what was produced (possibly nothing).
  virtual IDescriptorPtr ExpandExpression(const String& text, const IVariableAntiRecursionPtr& AntiRecursion,
                                          bool throwIfNotParsable) = 0;
  virtual IDescriptorPtr ExpandExpressionDefaults(const String& text, const IVariableAntiRecursionPtr& AntiRecursion,
                                                  bool throwIfNotParsable) = 0;
  virtual IVariableNameSpacePtr GetVariableNameSpace() = 0;
  virtual void SetVariableNameSpace(const IVariableNameSpacePtr& value) = 0;
  // A fresh parser for a nested level; PopState returns to the outer level's parser.
  virtual void PushState() = 0;
  virtual void PopState() = 0;
};
using IExpressionEnginePtr = std::shared_ptr<IExpressionEngine>;

class TExpressionEngine : public TInterfacedObject, public virtual IExpressionEngine {
 public:
  // options may be nil (every reference form is read); the resolver must be given.
  TExpressionEngine(IExpressionEngineOptionsPtr options, IObjectTypeResolverPtr resolver,
                    IVariableNameSpacePtr variableNamespace, IRootDescriptorPtr rootDescriptor,
                    IVariableAntiRecursionPtr antiRecursion, bool maskPasswordVars);

  bool TryExpand(const String& text, const IVariableAntiRecursionPtr& AntiRecursion, IDescriptorPtr& descriptor,
                 String& errorMessage) override;
  bool TryExpandDefaults(const String& text, const IVariableAntiRecursionPtr& AntiRecursion,
                         IDescriptorPtr& descriptor, String& errorMessage) override;
  IDescriptorPtr ExpandExpression(const String& text, const IVariableAntiRecursionPtr& AntiRecursion,
                                  bool throwIfNotParsable) override;
  IDescriptorPtr ExpandExpressionDefaults(const String& text, const IVariableAntiRecursionPtr& AntiRecursion,
                                          bool throwIfNotParsable) override;
  IVariableNameSpacePtr GetVariableNameSpace() override { return FVariableNameSpace; }
  void SetVariableNameSpace(const IVariableNameSpacePtr& value) override { FVariableNameSpace = value; }
  void PushState() override;
  void PopState() override;

  // The expander callback handed to variables while their values are read: expands value one
  // level deeper on a fresh parser. The namespace argument is not used; this engine's applies.
  String Expand(bool useDefault, const IVariableNameSpacePtr& variableNameSpace,
                const IVariableAntiRecursionPtr& antiRecursion, const String& value, bool raiseExceptions);
  // The value of a variable being expanded; a variable already under expansion here is replaced
  // by the variable that overrides it, or gives the empty text when none does.
  IDescriptorPtr ExpandVariable(const IVariablePtr& variable, const IVariableAntiRecursionPtr& antiRecursion);

 private:
  using TParserPtr = std::shared_ptr<TVariableSenseParser>;

  // The pieces of a text in order. Most texts are one reference: the first piece is held in
  // place, so that such a text needs no list.
  class TPieces {
   public:
    void push_back(IDescriptorPtr piece) {
      if (FCount++ == 0) FFirst = std::move(piece);
      else FMore.push_back(std::move(piece));
    }
    void reserve(std::size_t count) {
      if (count > 1) FMore.reserve(count - 1);
    }
    bool empty() const noexcept { return FCount == 0; }
    std::size_t size() const noexcept { return FCount; }
    template <typename F>
    void ForEach(F&& f) const {
      if (FCount == 0) return;
      f(FFirst);
      for (const IDescriptorPtr& piece : FMore) f(piece);
    }
    IDescriptorPtr& front() noexcept { return FFirst; }

   private:
    IDescriptorPtr FFirst;
    std::vector<IDescriptorPtr> FMore;
    std::size_t FCount = 0;
  };

  bool InternalTryExpand(const String& text, const IVariableAntiRecursionPtr& antiRecursion, String& errorMessage,
                         IDescriptorPtr& descriptor);
  // As ExpandExpression, raising Exception (not the expression class) with the error text, so
  // that an outer expansion reports the same text.
  IDescriptorPtr InternalExpandExpression(const String& text, const IVariableAntiRecursionPtr& antiRecursion,
                                          bool raise);
  void GetDescriptorsIn(const String& text, const IVariableAntiRecursionPtr& antiRecursion,
                        TPieces& pieces, String& errorMessage);
  // Parses the text through link (answering from it what a replay already asked) and makes the
  // plan of the tree; bindings get the descriptors the parse found. Keeps the plan for the
  // next expansion of the same text when it can be replayed.
  TExpressionPlanPtr ParseToPlan(const String& text, unsigned flags, TResolutionLink& link, TPlanBindings& bindings);
  static IDescriptorPtr CoerceToSame(TPieces& pieces);
  IDescriptorPtr GetValueOfVariableExpression(const TPlanNode& node, TPlanBindings& bindings,
                                              const IVariableAntiRecursionPtr& antiRecursion);
  IDescriptorPtr GetValueOfObjectExpression(const TPlanNode& node, TPlanBindings& bindings,
                                            const IVariableAntiRecursionPtr& antiRecursion);
  IDescriptorPtr GetValueOfParameter(const TPlanNode& node, TPlanBindings& bindings,
                                     const IVariableAntiRecursionPtr& antiRecursion);
  void PopulateFunctionParameters(const TPlanNode& parent, TPlanBindings& bindings,
                                  const IVariableAntiRecursionPtr& antiRecursion);
  std::vector<String> EvaluateParameters(const TPlanNode& functionNode, TPlanBindings& bindings,
                                         const IVariableAntiRecursionPtr& antiRecursion);
  IDescriptorPtr GetVariableValue(const IVariablePtr& variable, const IVariableAntiRecursionPtr& antiRecursion,
                                  bool useDefault, bool expand);
  TVariableExpanderFunc ExpanderCallback();
  const TParserPtr& CurrentParser();
  bool IgnoresPercent() const;
  // The text's references are all plain variable references: evaluates them without a parse.
  bool TryExpandPlainReferences(const String& text, const IVariableAntiRecursionPtr& antiRecursion,
                                IDescriptorPtr& descriptor);

  // Constant after construction.
  const IExpressionEngineOptionsPtr FOptions;
  const IObjectTypeResolverPtr FResolver;
  const IRootDescriptorPtr FRootDescriptor;
  const IVariableAntiRecursionPtr FAntiRecursion;
  const bool FMaskPasswordVars;

  IVariableNameSpacePtr FVariableNameSpace;
  TParserPtr FParser;  // the current level's; made when first needed
  std::vector<TParserPtr> FParserStack;
  std::vector<IVariablePtr> FExpandedVariables;
  bool FDefaults = false;
};

}  // namespace taskelo
