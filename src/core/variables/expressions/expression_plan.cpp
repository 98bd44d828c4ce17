/*
 * Puts a parse's questions to the resolver and records each with its answer, so that they can be
 * asked again later without a parse. Replay repeats recorded steps against the live resolver and
 * stops at the first answer that differs; the steps kept up to there can then be served to a
 * parse, which asks live once they run out. Steps name descriptors by slot, the position in
 * FSlots, so a record fits another link only because each resolve step adds exactly one slot.
 * Plans are cached per thread by text and parser flags.
 */
#include "core/variables/expressions/expression_plan.h"

#include "core/variables/variables_interfaces.h"

namespace taskelo {

using TKind = TResolutionStep::TKind;
namespace TShape = TResolutionStepShape;


int TResolutionLink::SlotOf(const IDescriptor* descriptor) const {
  if (!descriptor) return -1;
  if (FIndexed) {
    const auto it = FDescriptorIndex.find(descriptor);
    return it == FDescriptorIndex.end() ? -1 : it->second;
  }
  for (std::size_t i = 0; i < FSlots.size(); ++i)
    if (FSlots[i].descriptor.get() == descriptor) return static_cast<int>(i);
  return -1;
}

int TResolutionLink::SlotOfVariable(const IVariable* variable) const {
  if (!variable) return -1;
  if (FIndexed) {
    const auto it = FVariableIndex.find(variable);
    return it == FVariableIndex.end() ? -1 : it->second;
  }
  for (std::size_t i = 0; i < FSlots.size(); ++i)
    if (FSlots[i].variable.get() == variable) return static_cast<int>(i);
  return -1;
}

void TResolutionLink::Index() {
  // A text with many references: lookups by address instead of scans, so that a long text
  // costs linear time.
  if (FSlots.size() <= cScanSlots) return;
  // Index runs after each added slot, so once the maps exist only the last slot is new. The first
  // time the limit is passed, the slots so far are in no map yet and all are entered from 0.
  std::size_t from = FSlots.size() - 1;
  if (!FIndexed) {
    FIndexed = true;
    from = 0;
  }
  for (std::size_t i = from; i < FSlots.size(); ++i) {
    const int slot = static_cast<int>(i);
    // emplace leaves an existing entry alone: an object held by slots 2 and 5 stays found at 2,
    // the same answer the forward scan gives.
    if (FSlots[i].descriptor) FDescriptorIndex.emplace(FSlots[i].descriptor.get(), slot);
    if (FSlots[i].variable) FVariableIndex.emplace(FSlots[i].variable.get(), slot);
  }
}

// Gives the next recorded step and moves past it, or null when the question must go to the
// resolver. The pointer leads into FSteps, so it holds only until the next Record.
const TResolutionStep* TResolutionLink::Served(TKind kind, const String* name) {
  if (FServe >= FSteps.size()) return nullptr;
  const TResolutionStep& step = FSteps[FServe++];
  // The parser asks the same questions as the parse the steps were recorded from, up to the
  // first answer that differed: anything else is a fault of this class.
  TASKELO_ASSERT(step.kind == kind && (!name || step.name == *name), u"A parse left the recorded resolution steps");
  return &step;
}

void TResolutionLink::Record(TResolutionStep step) {
  FSteps.push_back(std::move(step));
  // Keeps the serving position at the end, so that a step just recorded is not served as the
  // answer to the next question. SIZE_MAX is left as it is and serves nothing.
  if (FServe != SIZE_MAX) FServe = FSteps.size();
}

void TResolutionLink::Reset() {
  // A served step does not reach the resolver again, as its state was already moved when the step
  // was taken.
  if (Served(TKind::Reset, nullptr)) return;
  FResolver.Reset();
  Record(TResolutionStep{});
}

void TResolutionLink::PushState() {
  if (Served(TKind::PushState, nullptr)) return;
  FResolver.PushState();
  TResolutionStep step;
  step.kind = TKind::PushState;
  Record(std::move(step));
}

void TResolutionLink::PopState() noexcept {
  // Runs while a parse unwinds: a step that cannot be recorded spoils the record, not the parse.
  try {
    if (Served(TKind::PopState, nullptr)) return;
  } catch (...) {
    FBroken = true;
    return;
  }
  FResolver.PopState();
  try {
    TResolutionStep step;
    step.kind = TKind::PopState;
    Record(std::move(step));
  } catch (...) {
    FBroken = true;
  }
}

// Asks the resolver and stores the result in a new slot, even when nothing was found: the third
// resolve gets slot 2 whatever the first two gave. The name is left to the caller, since a replay
// needs it only when it stops.
TResolutionStep TResolutionLink::TakeResolve(const String& name, TVariableSenseASTNodeType& type,
                                             IDescriptorPtr& descriptor) {
  TResolutionStep step;
  step.kind = TKind::Resolve;
  // Resolve may change type, so the value passed in is saved first; a replay must ask with the
  // same one.
  step.hint = type;
  step.answer = FResolver.Resolve(name, String(), FAntiRecursion, type, descriptor);
  step.type = type;
  // Plain casts: the slot below keeps the descriptor alive.
  IVariableDescriptor* const variableDescriptor = InterfaceCast<IVariableDescriptor>(descriptor.get());
  if (descriptor) {
    step.shape = TShape::Found;
    if (variableDescriptor) step.shape |= TShape::Variable;
    if (InterfaceCast<IVariableNameSpaceDescriptor>(descriptor.get())) step.shape |= TShape::Namespace;
  }
  step.slot = static_cast<int>(FSlots.size());
  // Looked up before the new slot is added, so it names an earlier slot with the same object, or
  // -1. If slot 2 receives the descriptor of slot 0, other is 0.
  step.other = SlotOf(descriptor.get());
  IVariablePtr variable = variableDescriptor ? variableDescriptor->Variable() : nullptr;
  step.sameVariable = SlotOfVariable(variable.get());
  FSlots.push_back(TResolutionSlot{std::move(descriptor), std::move(variable), variableDescriptor});
  FLastSlot = step.slot;
  Index();
  return step;
}

bool TResolutionLink::Resolve(const String& name, TVariableSenseASTNodeType& type, IDescriptorPtr& descriptor) {
  if (const TResolutionStep* step = Served(TKind::Resolve, &name)) {
    FLastSlot = step->slot;
    type = step->type;
    descriptor = FSlots[static_cast<std::size_t>(step->slot)].descriptor;
    return step->answer;
  }
  TResolutionStep step = TakeResolve(name, type, descriptor);
  descriptor = FSlots[static_cast<std::size_t>(step.slot)].descriptor;  // TakeResolve kept it in the slot
  step.name = name;
  Record(std::move(step));
  return FSteps.back().answer;
}

// Answers whether the namespace in one slot, asked for the name itself, yields the very variable
// the other slot found. A slot of -1 or out of range counts as no descriptor, which makes the
// answer false.
TResolutionStep TResolutionLink::TakeQualified(int namespaceSlot, const String& name, int foundSlot) {
  // Plain pointers: the slots keep the descriptors alive.
  auto at = [this](int slot) -> IDescriptor* {
    return slot >= 0 && static_cast<std::size_t>(slot) < FSlots.size()
               ? FSlots[static_cast<std::size_t>(slot)].descriptor.get()
               : nullptr;
  };
  TResolutionStep step;
  step.kind = TKind::Qualified;
  step.slot = foundSlot;
  step.other = namespaceSlot;
  auto* const found = InterfaceCast<IVariableDescriptor>(at(foundSlot));
  auto* const named = InterfaceCast<IVariableNameSpaceDescriptor>(at(namespaceSlot));
  const IVariableNameSpacePtr nameSpace = named ? named->VariableNamespace() : nullptr;
  IVariablePtr own;
  step.answer = found && nameSpace && nameSpace->TryResolveVariable(name, own) && own == found->Variable();
  return step;
}

bool TResolutionLink::Qualified(int namespaceSlot, const String& name, int foundSlot) {
  if (const TResolutionStep* step = Served(TKind::Qualified, &name)) return step->answer;
  TResolutionStep step = TakeQualified(namespaceSlot, name, foundSlot);
  step.name = name;
  Record(std::move(step));
  return FSteps.back().answer;
}

TResolutionStep TResolutionLink::TakeEnvironment(int slot) {
  TResolutionStep step;
  step.kind = TKind::Environment;
  step.slot = slot;
  auto* const found = InterfaceCast<IVariableDescriptor>(
      slot >= 0 && static_cast<std::size_t>(slot) < FSlots.size() ? FSlots[static_cast<std::size_t>(slot)].descriptor.get()
                                                                   : nullptr);
  const IVariablePtr variable = found ? found->Variable() : nullptr;
  step.answer = variable && variable->GetVariableScope() == vtEnvironment;
  // The answer has an effect on the descriptor, so a replay has to take this step anew on its own
  // descriptors instead of copying the recorded answer.
  if (step.answer) found->SetUseDefault(true);
  return step;
}

bool TResolutionLink::Environment(int slot) {
  if (const TResolutionStep* step = Served(TKind::Environment, nullptr)) return step->answer;
  Record(TakeEnvironment(slot));
  return FSteps.back().answer;
}

bool TResolutionLink::Replay(const std::vector<TResolutionStep>& steps) {
  // Steps that answer as recorded are not copied: only a replay that stops needs its steps
  // kept, to serve the parse that follows.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const TResolutionStep& recorded = steps[i];
    TResolutionStep live;
    switch (recorded.kind) {
      // State changes have no answer to compare, but must reach the resolver in their recorded
      // order, because later resolves depend on them.
      case TKind::Reset: FResolver.Reset(); continue;
      case TKind::PushState: FResolver.PushState(); continue;
      case TKind::PopState: FResolver.PopState(); continue;
      case TKind::Resolve: {
        TVariableSenseASTNodeType type = recorded.hint;
        IDescriptorPtr descriptor;
        live = TakeResolve(recorded.name, type, descriptor);
        break;
      }
      case TKind::Qualified: live = TakeQualified(recorded.other, recorded.name, recorded.slot); break;
      case TKind::Environment: live = TakeEnvironment(recorded.slot); break;
    }
    if (!live.SameAnswer(recorded)) {
      live.name = recorded.name;
      // Keeps the agreeing steps and then the live one in place of the recorded one: a difference
      // at i = 3 leaves steps 0 to 2 plus the new answer, four in all. Later recorded steps are
      // dropped, as they followed from the old answer.
      FSteps.assign(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(i));
      FSteps.push_back(std::move(live));
      return false;
    }
  }
  return true;
}

namespace {

struct TPlanCacheData {
  // One map per combination of parser options.
  std::unordered_map<String, TExpressionPlanPtr> byFlags[4];
  std::size_t entries = 0;
};

TPlanCacheData& ThreadCache() {
  thread_local TPlanCacheData cache;
  return cache;
}

}  // namespace

TExpressionPlanPtr TPlanCache::Find(const String& text, unsigned flags) {
  if (text.size() > cMaxTextLength) return nullptr;
  // Only the two lowest flag bits choose the map, which keeps the index within 0 to 3.
  auto& map = ThreadCache().byFlags[flags & 3u];
  const auto it = map.find(text);
  return it == map.end() ? nullptr : it->second;
}

void TPlanCache::Store(const String& text, unsigned flags, TExpressionPlanPtr plan) {
  if (text.size() > cMaxTextLength || !plan || plan->steps.size() > cMaxSteps) return;
  TPlanCacheData& cache = ThreadCache();
  auto& map = cache.byFlags[flags & 3u];
  const auto it = map.find(text);
  if (it != map.end()) {
    // Replacing a plan adds no entry, so the count stays.
    it->second = std::move(plan);
    return;
  }
  // The limit counts all four maps together, and reaching it empties them all. The reference to
  // map stays valid, since Clear empties the maps without destroying them.
  if (cache.entries >= cMaxEntries) Clear();
  map.emplace(text, std::move(plan));
  ++cache.entries;
}

void TPlanCache::Clear() {
  TPlanCacheData& cache = ThreadCache();
  for (auto& map : cache.byFlags) map.clear();
  cache.entries = 0;
}

}  // namespace taskelo
