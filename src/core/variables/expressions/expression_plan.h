// What the expression engine keeps of a parse so that the same text is not parsed again.
//
// The parser's tree depends on the text and on what the names of the text denote when it is
// parsed: whether a name is a variable, a namespace, an object or a member decides the shape of
// the tree. So a parse is kept as two parts:
//   - TResolutionStep list: every question the parser asked outside the text (each resolver
//     call, and the two checks it makes on what was found), in order, with the answer's shape;
//   - TPlanNode tree: the syntax tree without any descriptor or variable, each bound thing named
//     by the step (slot) that found it.
// A later expansion of the same text asks the same questions again, in the same order, of its
// own resolver (TResolutionLink::Replay). When every answer has the shape recorded, the parser
// would have built the same tree, and the plan is evaluated with the descriptors found now:
// names are bound afresh at every expansion, nothing found earlier is reused. When an answer
// differs (a variable was deleted, became a namespace, ...), the text is parsed again, and the
// questions already asked are answered from what the replay found, so no lookup runs twice.
//
// Plans are kept per thread (TPlanCache), bounded, and hold no descriptor, variable or
// namespace: only texts, node types and slot numbers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/variables/expressions/variable_sense_interfaces.h"

namespace taskelo {

// The flags of TResolutionStep::shape.
namespace TResolutionStepShape {
constexpr std::uint8_t Found = 1;      // a descriptor
constexpr std::uint8_t Variable = 2;   // a variable's descriptor
constexpr std::uint8_t Namespace = 4;  // a namespace's descriptor
}  // namespace TResolutionStepShape

// One question the parser asked outside the text, with the shape of its answer.
struct TResolutionStep {
  enum class TKind : std::uint8_t {
    Reset,
    PushState,
    PopState,
    Resolve,      // IObjectTypeResolver::Resolve(name, hint)
    Qualified,    // does the namespace of slot `other` own the variable of slot `slot` under `name`
    Environment,  // is the variable of slot `slot` an environment variable (read by its default)
  };

  TKind kind = TKind::Reset;
  TVariableSenseASTNodeType hint = TVariableSenseASTNodeType::Unknown;  // Resolve: asked with
  TVariableSenseASTNodeType type = TVariableSenseASTNodeType::Unknown;  // Resolve: answered
  bool answer = false;
  // Resolve: what the parser looks at in the descriptor found, besides the node type (the
  // flags of TResolutionStepShape).
  std::uint8_t shape = 0;
  int slot = -1;   // Resolve: its own slot; Qualified, Environment: the slot asked about
  // Resolve: the first slot that found the same descriptor (-1: none earlier, or nothing found);
  // Qualified: the slot of the namespace.
  int other = -1;
  int sameVariable = -1;  // Resolve: the first slot whose variable is this slot's variable
  String name;            // Resolve, Qualified

  // Same shape of answer to a question asked with the same name.
  bool SameAnswer(const TResolutionStep& o) const noexcept {
    return kind == o.kind && hint == o.hint && type == o.type && answer == o.answer && shape == o.shape &&
           slot == o.slot && other == o.other && sameVariable == o.sameVariable;
  }
};

// What one Resolve found (may be nothing), and the variable when it is a variable descriptor.
struct TResolutionSlot {
  IDescriptorPtr descriptor;
  std::shared_ptr<IVariable> variable;
  IVariableDescriptor* variableDescriptor = nullptr;  // the descriptor, when it is a variable's
};

// The slots of one parse in order, the first cInPlace of them in place: a text names a few things.
class TSlotList {
 public:
  std::size_t size() const noexcept { return FSize; }
  const TResolutionSlot& operator[](std::size_t i) const noexcept {
    return i < cInPlace ? FInPlace[i] : FMore[i - cInPlace];
  }
  void push_back(TResolutionSlot slot) {
    if (FSize < cInPlace) FInPlace[FSize] = std::move(slot);
    else FMore.push_back(std::move(slot));
    ++FSize;
  }

 private:
  static constexpr std::size_t cInPlace = 8;
  std::array<TResolutionSlot, cInPlace> FInPlace;
  std::vector<TResolutionSlot> FMore;
  std::size_t FSize = 0;
};

// The parser's way to the outside world for one parse: it forwards to the resolver and records
// every step; steps already taken by a replay are answered from their record instead.
class TResolutionLink {
 public:
  TResolutionLink(IObjectTypeResolver& resolver, std::shared_ptr<IVariableAntiRecursion> antiRecursion)
      : FResolver(resolver), FAntiRecursion(std::move(antiRecursion)) {}
  TResolutionLink(const TResolutionLink&) = delete;
  TResolutionLink& operator=(const TResolutionLink&) = delete;

  void Reset();
  void PushState();
  void PopState() noexcept;
  bool Resolve(const String& name, TVariableSenseASTNodeType& type, IDescriptorPtr& descriptor);
  // Whether the namespace found at namespaceSlot owns the variable found at foundSlot under name.
  bool Qualified(int namespaceSlot, const String& name, int foundSlot);
  // Whether the variable found at slot is an environment variable; such a variable's
  // descriptor is then set to read the default value.
  bool Environment(int slot);
  // The slot of the last Resolve taken or served (-1 before any).
  int LastSlot() const noexcept { return FLastSlot; }

  // Takes the recorded steps again, in order; false at the first whose answer has another shape
  // (that step was taken all the same: a parse that follows is answered from it).
  bool Replay(const std::vector<TResolutionStep>& steps);
  // Steps taken from here on come from the parser: those already taken are served from the
  // record, the rest are taken.
  void StartServing() noexcept { FServe = 0; }

  const std::vector<TResolutionStep>& Steps() const noexcept { return FSteps; }
  // A step could not be recorded: the record must not be kept.
  bool Broken() const noexcept { return FBroken; }
  const TSlotList& Slots() const noexcept { return FSlots; }
  // The first slot that found this descriptor, or this variable; -1 when none did.
  int SlotOf(const IDescriptor* descriptor) const;
  int SlotOfVariable(const IVariable* variable) const;

 private:
  // The next recorded step when serving; null once the record is used up.
  const TResolutionStep* Served(TResolutionStep::TKind kind, const String* name);
  void Record(TResolutionStep step);
  // Take a step: ask the resolver (or the namespace, or the variable) and describe the answer.
  // TakeResolve moves the descriptor found into the new slot.
  TResolutionStep TakeResolve(const String& name, TVariableSenseASTNodeType& type, IDescriptorPtr& descriptor);
  TResolutionStep TakeQualified(int namespaceSlot, const String& name, int foundSlot);
  TResolutionStep TakeEnvironment(int slot);
  void Index();

  static constexpr std::size_t cScanSlots = 32;

  IObjectTypeResolver& FResolver;
  const std::shared_ptr<IVariableAntiRecursion> FAntiRecursion;
  std::vector<TResolutionStep> FSteps;
  TSlotList FSlots;
  int FLastSlot = -1;
  std::size_t FServe = SIZE_MAX;             // next step to serve; SIZE_MAX: not serving
  // First slot by address, once there are more than cScanSlots slots.
  bool FIndexed = false;
  bool FBroken = false;
  std::unordered_map<const IDescriptor*, int> FDescriptorIndex;
  std::unordered_map<const IVariable*, int> FVariableIndex;
};

// A node of a kept tree. Only what evaluation reads: the type, the texts, flags and slots.
struct TPlanNode {
  TVariableSenseASTNodeType type = TVariableSenseASTNodeType::Unknown;
  bool invalid = false;
  bool expand = true;   // variable expression: not a raw reference
  int descriptor = -1;  // slot of the node's descriptor; -1 none
  // Slot whose descriptor's variable is the node's variable; -1 none; -2 - i: extra variable i.
  int variable = -1;
  int start = 1, end = 1;  // children of the source: where they stand in the text (offsets from 1)
  String text;             // variable name, literal, unescaped value
  std::vector<TPlanNode> children;
};

struct TExpressionPlan {
  std::vector<TResolutionStep> steps;
  std::vector<TPlanNode> pieces;  // the children of the source node
  bool hasChildren = false;
  std::size_t pieceCount = 0;  // the pieces an evaluation of the plan makes
  String errorMessage;  // the parse errors, joined with "|"
};
using TExpressionPlanPtr = std::shared_ptr<const TExpressionPlan>;

// What one evaluation of a plan binds its slots to: the slots of the link that parsed or
// replayed the text (it outlives the evaluation), then any extra descriptors.
struct TPlanBindings {
  const TSlotList* slots = nullptr;
  std::vector<TResolutionSlot> extras;                // slots from slots->size() on
  std::vector<std::shared_ptr<IVariable>> variables;  // extra variables

  const TResolutionSlot* Slot(int slot) const noexcept {
    if (slot < 0) return nullptr;
    auto at = static_cast<std::size_t>(slot);
    const std::size_t own = slots ? slots->size() : 0;
    if (at < own) return &(*slots)[at];
    at -= own;
    return at < extras.size() ? &extras[at] : nullptr;
  }
};

// Plans by text, for the current thread. Bounded: a full cache starts again empty. Long texts
// are not kept.
class TPlanCache {
 public:
  static constexpr std::size_t cMaxEntries = 256;
  static constexpr std::size_t cMaxTextLength = 2048;
  static constexpr std::size_t cMaxSteps = 64;

  // flags: the parser options the plan was made with (they change the tree).
  static TExpressionPlanPtr Find(const String& text, unsigned flags);
  static void Store(const String& text, unsigned flags, TExpressionPlanPtr plan);
  static void Clear();
};

}  // namespace taskelo
