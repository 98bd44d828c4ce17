/*
 * Implements a namespace as a locked dictionary of variables, keyed in lower case, with weak links
 * to a parent and a project. Lookups climb from inner to outer namespaces and stop at the first
 * match. A changed value is written under FLock and announced on the message channel after
 * release; outside the system scope, the macros in reach are then read again and announced too. A
 * reset runs the parents first, orders the variables by their references, then resets and
 * announces them. Name and scope must be set before variables are added, because adding stamps
 * both on the variable.
 */
#include "core/variables/variables_namespace.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/foundation/metadata/class_info.h"
#include "core/base/format.h"
#include "core/base/secrets/secret_registry.h"
#include "core/foundation/services/ioc.h"
#include "core/foundation/messaging/messages.h"
#include "core/foundation/messaging/channel_proxy.h"
#include "core/foundation/messaging/messaging.h"
#include "core/base/string_list.h"
#include "core/base/text/variant_utils.h"
#include "core/variables/expression_expander.h"
#include "core/variables/variable.h"
#include "core/variables/variables_utils.h"

namespace taskelo {

// Only the name is registered as a property; the variables travel as child objects through
// GetChildren and AddChildObject.
TASKELO_DEFINE_META(TVariableNamespace, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"variables");
  meta.ClassAttr<SerializeClassAlias>(u"TZBVariablesCollection");
  meta.Property(u"Name", &TVariableNamespace::GetName, &TVariableNamespace::SetName);
}

namespace {

std::mutex& ExpanderLock() {
  static std::mutex lock;
  return lock;
}

// Installed once at start-up and read by every expansion: a shared pointer copied under a lock,
// so an installation never races a reader.
std::shared_ptr<const TNamespaceExpressionExpander>& ExpanderSlot() {
  static std::shared_ptr<const TNamespaceExpressionExpander> slot;
  return slot;
}

// The copied pointer keeps the function alive while a caller runs it, even if
// SetExpressionExpander replaces it meanwhile, and the lock is not held during an expansion.
std::shared_ptr<const TNamespaceExpressionExpander> CurrentExpander() {
  std::lock_guard<std::mutex> guard(ExpanderLock());
  return ExpanderSlot();
}

// Reads each name once up front, because GetName is a virtual call returning a string and a sort
// compares many times. The stable sort leaves names that compare equal in the order they came in.
std::vector<IVariablePtr> SortedByName(std::vector<IVariablePtr> list) {
  std::vector<std::pair<String, IVariablePtr>> keyed;
  keyed.reserve(list.size());
  for (auto& v : list) keyed.emplace_back(v->GetName(), std::move(v));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return CompareText(a.first, b.first) < 0; });
  std::vector<IVariablePtr> out;
  out.reserve(keyed.size());
  for (auto& [name, v] : keyed) out.push_back(std::move(v));
  return out;
}

// Variant addition of a value to a text, as appending does it: two texts are joined; a number
// added to a numeric text gives the sum (a non-numeric text fails with the conversion error);
// Null gives Null; any other value is joined as its text.
Variant AddToText(const String& text, const Variant& value) {
  if (value.IsNull()) return Variant::Null();
  if (value.IsEmpty()) return Variant(text);
  // Booleans and dates are caught ahead of the numeric test, so they are joined as text and never
  // summed.
  if (value.IsString() || value.VarType() == varBoolean || value.VarType() == varDate) return Variant(text + VarToStr(value));
  if (value.IsNumeric()) {
    std::int64_t i = 0;
    // Whole numbers are added as 64-bit integers, so large ones keep every digit: "5" and 3 give
    // 8. A text such as "1.5" is not an integer and falls through to the floating-point sum.
    if (!value.IsFloat() && TryStrToInt64(text, i)) return Variant(i + value.AsInt64());
    double d = 0;
    if (!TryStrToFloat(text, d))
      throw EVariantError(u"Could not convert variant of type (String) into type (Double)");
    return Variant(d + value.AsDouble());
  }
  return Variant(text + VarToStr(value));
}

}  // namespace

TVariableNamespace::TVariableNamespace() : FID(NewGUIDString()), FName(u"No name") {}

// A chain that loses a namespace lays its macros out anew.
TVariableNamespace::~TVariableNamespace() { NoteMacroLayoutChanged(); }

// --- identity and plain fields ---

String TVariableNamespace::GetID() const { return FID; }

// FLinkLock guards name, scope, channel, parent and project. It is a plain std::mutex, so code
// that holds it must not call GetName or another method that takes it again on the same namespace.
String TVariableNamespace::GetName() const {
  std::lock_guard<std::mutex> guard(FLinkLock);
  return FName;
}

void TVariableNamespace::SetName(const String& value) {
  std::lock_guard<std::mutex> guard(FLinkLock);
  FName = value;
}

TVariableScope TVariableNamespace::GetNameSpaceScope() const {
  std::lock_guard<std::mutex> guard(FLinkLock);
  return FNameSpaceScope;
}

void TVariableNamespace::SetNameSpaceScope(TVariableScope value) {
  std::lock_guard<std::mutex> guard(FLinkLock);
  FNameSpaceScope = value;
}

void TVariableNamespace::SetMessageChannel(const std::shared_ptr<IMessageChannel>& value) {
  std::shared_ptr<IMessageChannel> old = value;
  std::lock_guard<std::mutex> guard(FLinkLock);
  FMessageChannel.swap(old);
  // old is released after the lock: its destructor may call back.
}

std::shared_ptr<IMessageChannel> TVariableNamespace::GetMessageChannel() {
  // The own channel and, without one, the parent: one lock per namespace climbed.
  IVariableNameSpacePtr parent;
  {
    std::lock_guard<std::mutex> guard(FLinkLock);
    if (FMessageChannel) return FMessageChannel;
    parent = FParentNamespace.lock();
  }
  return parent ? parent->GetMessageChannel() : nullptr;
}

IVariableNameSpacePtr TVariableNamespace::GetParentNamespace() {
  std::lock_guard<std::mutex> guard(FLinkLock);
  return FParentNamespace.lock();
}

void TVariableNamespace::SetParentNamespace(const IVariableNameSpacePtr& value) {
  // A chain that loops would make every lookup climb for ever: refuse any parent whose own
  // chain already holds this namespace, not only this namespace itself.
  for (auto ns = value; ns; ns = ns->GetParentNamespace())
    TASKELO_ASSERT(ns->GetID() != FID, u"Variable Namespace assigned as it's own parent!");
  // The parent's channel replaces the own one, and a null parent clears it; whoever wants a
  // different channel must call SetMessageChannel after this, as the copying methods do. It is
  // fetched before the locks are taken, because the parent locks itself to answer.
  std::shared_ptr<IMessageChannel> channel = value ? value->GetMessageChannel() : nullptr;
  {
    // Written under both locks: a lookup reads it under FLock together with the dictionary.
    std::lock_guard<TCriticalSection> guard(FLock);
    std::lock_guard<std::mutex> link(FLinkLock);
    FParentNamespace = value;
    FMessageChannel.swap(channel);
  }
  // Another chain: the macros a change refreshes are laid out anew.
  NoteMacroLayoutChanged();
}

IVariableNameSpacePtr TVariableNamespace::GetRootVariableNamespace() {
  IVariableNameSpacePtr ns = SharedThis<IVariableNameSpace>();
  if (!ns) return nullptr;
  while (auto parent = ns->GetParentNamespace()) ns = parent;
  return ns;
}

IInterfacePtr TVariableNamespace::GetProject() {
  IZBProjectPtr own;
  {
    std::lock_guard<std::mutex> guard(FLinkLock);
    own = FProject.lock();
  }
  if (own) return own;
  auto parent = GetParentNamespace();
  return parent ? parent->GetProject() : nullptr;
}

void TVariableNamespace::SetProject(const IInterfacePtr& project) {
  auto p = Supports<IZBProject>(project);
  if (!p) throw Exception(u"[IZBProject] passed to TWeakReference was nil");
  std::lock_guard<std::mutex> guard(FLinkLock);
  FProject = p;
}

// --- lookup ---

IVariablePtr TVariableNamespace::OwnVariable(const String& name) {
  // The shared pointer handed out keeps the variable alive after the lock is gone, even when
  // another thread removes it from the dictionary.
  std::lock_guard<TCriticalSection> guard(FLock);
  auto it = FVariables.find(name);
  return it == FVariables.end() ? nullptr : it->second;
}

IVariablePtr TVariableNamespace::GetVariable(const String& name) { return OwnVariable(name); }

bool TVariableNamespace::ContainsVariable(const String& name) { return OwnVariable(name) != nullptr; }

int TVariableNamespace::GetCount() {
  std::lock_guard<TCriticalSection> guard(FLock);
  return static_cast<int>(FVariables.size());
}

IVariablePtr TVariableNamespace::ResolveVariable(const String& name) {
  // One lock per namespace climbed: the dictionary and the parent link are read together.
  IVariableNameSpacePtr parent;
  {
    std::lock_guard<TCriticalSection> guard(FLock);
    auto it = FVariables.find(name);
    if (it != FVariables.end()) return it->second;
    parent = FParentNamespace.lock();
  }
  return parent ? parent->ResolveVariable(name) : nullptr;
}

bool TVariableNamespace::TryResolveVariable(const String& name, IVariablePtr& value) {
  value = ResolveVariable(name);
  return value != nullptr;
}

IVariableNameSpacePtr TVariableNamespace::ResolveNamespace(const String& name) {
  // The name and the parent link are read under one lock, without copying the name: every
  // reference that starts with a name asks this first.
  IVariableNameSpacePtr parent;
  {
    std::lock_guard<std::mutex> guard(FLinkLock);
    if (!SameText(FName, name)) parent = FParentNamespace.lock();
    else return SharedThis<IVariableNameSpace>();
  }
  return parent ? parent->ResolveNamespace(name) : nullptr;
}

IVariableNameSpacePtr TVariableNamespace::ResolveNamespace(TVariableScope scope) {
  if (GetNameSpaceScope() == scope) return SharedThis<IVariableNameSpace>();
  auto parent = GetParentNamespace();
  return parent ? parent->ResolveNamespace(scope) : nullptr;
}

bool TVariableNamespace::TryResolveNamespace(const String& name, IVariableNameSpacePtr& nameSpace) {
  nameSpace = ResolveNamespace(name);
  return nameSpace != nullptr;
}

IVariablePtr TVariableNamespace::ResolveVariable(const String& nameSpace, const String& name) {
  auto ns = ResolveNamespace(nameSpace);
  return ns ? ns->ResolveVariable(name) : nullptr;
}

bool TVariableNamespace::TryResolveVariable(const String& nameSpace, const String& name, IVariablePtr& value) {
  value = ResolveVariable(nameSpace, name);
  return value != nullptr;
}

IVariablePtr TVariableNamespace::ResolveVariable(TVariableScope scope, const String& name) {
  auto ns = ResolveNamespace(scope);
  return ns ? ns->ResolveVariable(name) : nullptr;
}

bool TVariableNamespace::IsVariableDefined(const String& name) { return ResolveVariable(name) != nullptr; }

TVariableType TVariableNamespace::GetVariableType(const String& variableName) {
  auto v = ResolveVariable(variableName);
  return v ? v->GetVariableType() : btVariant;
}

bool TVariableNamespace::CanConvertToString(const String& variableName) {
  auto v = ResolveVariable(variableName);
  return v ? v->CanConvertToString() : false;
}

Variant TVariableNamespace::GetVariableValue(const String& variableName) {
  auto v = ResolveVariable(variableName);
  if (!v) return Variant(String());
  Variant value = v->GetAsVariant();
  if (value.IsEmpty() || value.IsNull()) return Variant(String());
  return value;
}

bool TVariableNamespace::IsVariableOverriding(const String& name) {
  auto parent = GetParentNamespace();
  return parent ? parent->IsVariableDefined(name) : false;
}

bool TVariableNamespace::IsVariableOverridden(const IVariableNameSpacePtr& rootNS, const String& name) {
  TASKELO_ASSERT(rootNS != nullptr, u"Assertion failure");
  if (!ContainsVariable(name)) return false;
  // Walks outwards from rootNS: meeting the name before this namespace means it is hidden, meeting
  // this namespace first means it is not. In a chain A, B, C from inner to outer, C's variable is
  // overridden for A when A or B holds the name.
  for (auto ns = rootNS; ns; ns = ns->GetParentNamespace()) {
    if (ns->GetID() == FID) return false;
    if (ns->ContainsVariable(name)) return true;
  }
  return false;
}

bool TVariableNamespace::TryFindOverridden(const IVariablePtr& variable, IVariablePtr& overriddenVariable) {
  overriddenVariable = nullptr;
  if (!variable) return false;
  auto parent = GetParentNamespace();
  if (!parent) return false;
  // Without the name here the parent repeats the question, until the innermost holder is found;
  // the line below then looks above that holder. With the name in A and C of a chain A, B, C,
  // asking A gives C's variable and asking B gives none.
  if (!ContainsVariable(variable->GetName())) return parent->TryFindOverridden(variable, overriddenVariable);
  return parent->TryResolveVariable(variable->GetName(), overriddenVariable);
}

std::vector<IVariablePtr> TVariableNamespace::Variables() {
  std::vector<IVariablePtr> list;
  {
    std::lock_guard<TCriticalSection> guard(FLock);
    list.reserve(FVariables.size());
    for (const auto& [key, v] : FVariables) list.push_back(v);
  }
  return SortedByName(std::move(list));
}

std::vector<IVariablePtr> TVariableNamespace::AllVariables(TVariableScopes scopeFilter) {
  std::vector<IVariablePtr> result;
  std::unordered_set<String> taken;
  for (IVariableNameSpacePtr ns = SharedThis<IVariableNameSpace>(); ns; ns = ns->GetParentNamespace()) {
    // A namespace left out by the filter does not hide anything either: its names are not recorded
    // as taken, so an outer variable of the same name still gets into the result.
    if (!scopeFilter.IsEmpty() && !scopeFilter.Contains(ns->GetNameSpaceScope())) continue;
    for (auto& v : ns->Variables())
      if (taken.insert(LowerCase(v->GetName())).second) result.push_back(std::move(v));
  }
  return result;
}

void TVariableNamespace::GetVariableGroupNames(TStringList& AList) {
  AList.Clear();
  std::lock_guard<TCriticalSection> guard(FLock);
  // Variables locks FLock again inside this guard, so FLock has to be a lock that one thread may
  // take repeatedly. Groups come out in the order of their first variable by name, with empty and
  // repeated ones dropped.
  for (const auto& v : Variables()) {
    const String group = v->GetGroupName();
    if (!group.empty() && AList.IndexOf(group) < 0) AList.Add(group);
  }
}

// --- adding and removing ---

TVariableExpanderFunc TVariableNamespace::ExpandExpressionFunc() {
  // Each variable stores this function and the namespace stores the variables; a strong pointer
  // here would close that circle and neither would be freed.
  std::weak_ptr<IVariableNameSpace> weak = SharedThis<IVariableNameSpace>();
  return [weak](bool useDefaults, const IVariableNameSpacePtr&, const IVariableAntiRecursionPtr& antiRecursion,
                const String& value, bool raiseExceptions) -> String {
    // The expander is looked up at each call, so one installed after a variable was added still
    // serves it; with none installed the text comes back unchanged.
    auto expander = CurrentExpander();
    if (!expander || !*expander) return value;
    // The namespace argument is ignored in favour of the one this function was made for. Once that
    // one is destroyed, the expander is called with null for both namespace and project.
    IVariableNameSpacePtr self = weak.lock();
    IInterfacePtr project = self ? self->GetProject() : nullptr;
    return (*expander)(useDefaults, self, project, antiRecursion, value, raiseExceptions);
  };
}

void TVariableNamespace::SetExpressionExpander(TNamespaceExpressionExpander expander) {
  // An empty function removes the installed expander, after which texts are returned unexpanded.
  auto slot = expander ? std::make_shared<const TNamespaceExpressionExpander>(std::move(expander)) : nullptr;
  std::lock_guard<std::mutex> guard(ExpanderLock());
  ExpanderSlot() = std::move(slot);
}

void TVariableNamespace::AddVariable(const IVariablePtr& AVariable) {
  TASKELO_ASSERT(AVariable != nullptr, u"Assertion failure");
  // Scope, name and expander are gathered before FLock is taken, then handed over together with
  // the dictionary entry under one lock. The variable gets the namespace name as it is now;
  // SetName does not pass a later name on, so rename before adding.
  const TVariableScope scope = GetNameSpaceScope();
  const String name = GetName();
  TVariableExpanderFunc expander = ExpandExpressionFunc();
  IVariableNameSpacePtr self = SharedThis<IVariableNameSpace>();
  std::lock_guard<TCriticalSection> guard(FLock);
  AVariable->SetVariableScope(scope);
  AVariable->SetExpander(expander);
  AVariable->SetVariableNamespace(self);
  AVariable->SetNamespace(name);
  FVariables[LowerCase(AVariable->GetName())] = AVariable;
  NoteMacroLayoutChanged();
}

IVariablePtr TVariableNamespace::AddVariable(const String& AName, const String& AGroupName, TVariableType AType,
                                             const String& AFormatString, const String& ADefaultValue, bool makeEnv,
                                             bool isMacro, bool isPersistent, const String& XMLID,
                                             const String& Comment) {
  IVariablePtr v = TVariableFactory::Create();
  v->SetName(AName);
  // The name must be set by now, since it makes the key. Adding comes before the other settings,
  // so the variable has its expander and namespace when the type and value are set.
  AddVariable(v);
  v->SetGroupName(AGroupName);
  v->SetVariableType(AType);
  v->SetVariableScope(GetNameSpaceScope());
  v->SetFormatString(AFormatString);
  v->SetDefaultValue(ADefaultValue);
  v->SetMakeEnv(makeEnv);
  v->SetIsMacro(isMacro);
  v->SetIsPersistent(isPersistent);
  // Only typed variables convert; a text keeps its text ("007" stays "007").
  const bool keepText = GetNameSpaceScope() == vtEnvironment || AType == btString || AType == btPassword;
  v->SetAsVariant(keepText ? Variant(ADefaultValue) : CreateDefaultValue(Variant(ADefaultValue)));
  if (!XMLID.empty())
    if (auto s = Supports<ISerializable>(v)) s->SetObjectID(XMLID);
  v->SetComment(Comment);
  return v;
}

void TVariableNamespace::AddSystemVariable(const String& AName, const String& AGroupName, TVariableType AType,
                                           const String& ADefaultValue, const String& AComment) {
  // The variable is filled in completely before it is added, so other threads do not find it half
  // set up in the system namespace.
  IVariablePtr v = TVariableFactory::Create();
  v->SetName(AName);
  v->SetGroupName(AGroupName);
  v->SetVariableType(AType);
  v->SetDefaultValue(ADefaultValue);
  v->SetComment(AComment);
  v->SetVariableScope(vtSystem);
  v->SetAsVariant(AType == btString || AType == btPassword ? Variant(ADefaultValue)
                                                           : CreateDefaultValue(Variant(ADefaultValue)));
  IVariableNameSpacePtr target =
      GetNameSpaceScope() == vtSystem ? SharedThis<IVariableNameSpace>() : ResolveNamespace(vtSystem);
  if (!target) throw Exception(u"Application Variable Namespace not found");
  target->AddVariable(v);
}

void TVariableNamespace::AddSystemVariable(const String& AName, const String& ADefaultValue, const String& AComment) {
  AddSystemVariable(AName, String(), btVariant, ADefaultValue, AComment);
}

IVariablePtr TVariableNamespace::InsertProxyOf(const IVariablePtr& AVariableToProxy, TVariableScope AOverrideScope) {
  TASKELO_ASSERT(AVariableToProxy != nullptr, u"Assertion failure");
  IVariableNameSpacePtr target = ResolveNamespace(AOverrideScope);
  if (!target) throw Exception(u"Invalid namespace was choosen for overriding proxy variable into.");
  IVariablePtr removed;
  const String name = AVariableToProxy->GetName();
  if (auto existing = GetVariable(name)) {
    IVariableNameSpacePtr owner = target->ResolveNamespace(existing->GetVariableScope());
    TASKELO_ASSERT(owner != nullptr,
                   u"The resolved namespace for inserting variable was not located even though it was defined.");
    removed = owner->GetVariable(name);
    owner->RemoveVariable(name);
  }
  target->AddVariable(std::make_shared<TVariableProxy>(AVariableToProxy));
  return removed;
}

void TVariableNamespace::RemoveProxies() {
  std::lock_guard<TCriticalSection> guard(FLock);
  for (auto it = FVariables.begin(); it != FVariables.end();) {
    if (it->second->GetIsProxy()) {
      it->second->SetExpander(nullptr);
      it = FVariables.erase(it);
      NoteMacroLayoutChanged();
    } else {
      ++it;
    }
  }
}

void TVariableNamespace::RemoveVariable(const String& variableName) {
  std::lock_guard<TCriticalSection> guard(FLock);
  FVariables.erase(LowerCase(variableName));
  NoteMacroLayoutChanged();
}

void TVariableNamespace::Clear() {
  std::lock_guard<TCriticalSection> guard(FLock);
  FVariables.clear();
  NoteMacroLayoutChanged();
}

void TVariableNamespace::Lock() { FLock.Enter(); }

void TVariableNamespace::Unlock() { FLock.Leave(); }

void TVariableNamespace::GetChildren(const TSerializeChildProc& proc) {
  for (const auto& v : Variables())
    if (auto s = Supports<ISerializable>(v)) proc(s);
}

String TVariableNamespace::GetChildName(const ISerializablePtr& child) const {
  const auto v = Supports<IVariable>(child);
  return v ? v->GetName() : String();
}

void TVariableNamespace::AddChildObject(const ISerializablePtr& child) {
  TSerializableObject::AddChildObject(child);
  // A loaded child goes through AddVariable like any other, so it must have its name by now, and
  // it replaces an entry of the same name.
  if (auto v = Supports<IVariable>(child)) AddVariable(v);
}

// --- values and messages ---

void TVariableNamespace::SendChange(const std::shared_ptr<IMessageChannel>& channel, const IVariablePtr& variable,
                                    const Variant& value, bool isReset) {
  // Every change of a run comes here: a record no subscriber reads is not built.
  if (!ChannelWants(*channel, TCoreVariableChangeMessage::ID)) return;
  // The value goes out as given: masking a password is the caller's task. The flag isReset lets
  // subscribers tell a recomputed default from an ordinary change.
  channel->GetQueue().Send(
      TCoreVariableChangeMessage(variable->GetName(), value, variable->GetVariableScope(), isReset, channel->GetOwnerID()));
}

std::shared_ptr<const std::vector<IVariablePtr>> TVariableNamespace::OwnMacros() {
  // Read before the dictionary: if the layout changes while the list is built, the list carries
  // the older epoch and the next call builds it anew.
  const std::uint64_t epoch = MacroLayoutEpoch();
  std::lock_guard<TCriticalSection> guard(FLock);
  if (FMacroEpoch != epoch || !FMacros) {
    std::vector<IVariablePtr> macros;
    for (const auto& [key, v] : FVariables)
      if (v->GetIsMacro()) macros.push_back(v);
    FMacros = std::make_shared<const std::vector<IVariablePtr>>(SortedByName(std::move(macros)));
    FMacroEpoch = epoch;
  }
  return FMacros;
}

void TVariableNamespace::RefreshDependentMacros(const std::shared_ptr<IMessageChannel>& channel) {
  // Every change of a value comes here. Only the macros of the chain are refreshed, so only
  // they are looked at: each namespace keeps the list of its own, in the order of the walk over
  // every variable in reach (inner namespaces first, each by name; a name taken by an inner
  // variable hides the outer ones). The list for the whole chain is kept until the layout of
  // macros changes anywhere.
  const std::uint64_t epoch = MacroLayoutEpoch();
  std::shared_ptr<const std::vector<IVariablePtr>> kept;
  {
    std::lock_guard<TCriticalSection> guard(FLock);
    if (FRefreshEpoch == epoch) kept = FRefreshMacros;
  }
  if (!kept) {
    // A chain is a few namespaces deep: it is kept in place, and spills only past that.
    constexpr std::size_t kInlineDepth = 8;
    // Shared pointers keep the namespaces already passed alive for the hiding test, as the links
    // between them do not own them.
    std::array<std::shared_ptr<TVariableNamespace>, kInlineDepth> near;
    std::vector<std::shared_ptr<TVariableNamespace>> far;
    std::size_t depth = 0;
    const auto inner = [&](std::size_t i) -> TVariableNamespace& {
      return i < kInlineDepth ? *near[i] : *far[i - kInlineDepth];
    };
    std::vector<IVariablePtr> macros;
    bool ownKindOnly = true;
    for (IVariableNameSpacePtr ns = SharedThis<IVariableNameSpace>(); ns; ns = ns->GetParentNamespace()) {
      auto own = Supports<TVariableNamespace>(ns);
      if (!own) {
        ownKindOnly = false;  // another kind of namespace: the walk over every variable decides
        break;
      }
      const auto ownMacros = own->OwnMacros();
      for (const auto& v : *ownMacros) {
        if (v->GetVariableScope() == vtSystem) continue;
        const String name = v->GetName();
        bool hidden = false;
        // Any variable of an inner namespace hides, not just a macro: a plain Path inside keeps an
        // outer macro Path out of the list. The names are tested against the live dictionaries,
        // and the test stops at the first hit.
        for (std::size_t i = 0; i < depth && !hidden; ++i) hidden = inner(i).OwnVariable(name) != nullptr;
        if (!hidden) macros.push_back(v);
      }
      if (depth < kInlineDepth)
        near[depth] = std::move(own);
      else
        far.push_back(std::move(own));
      ++depth;
    }
    if (!ownKindOnly) {
      // What was collected so far is thrown away, since the walk below starts again from this
      // namespace and would add it twice.
      macros.clear();
      for (auto& v : AllVariables(TVariableScopes()))
        if (v->GetIsMacro() && v->GetVariableScope() != vtSystem) macros.push_back(std::move(v));
    }
    kept = std::make_shared<const std::vector<IVariablePtr>>(std::move(macros));
    // The result of the full walk is not kept, so such a chain is walked anew at each change; a
    // kept list relies on every namespace in it noting its layout changes.
    if (ownKindOnly) {
      std::lock_guard<TCriticalSection> guard(FLock);
      FRefreshEpoch = epoch;
      FRefreshMacros = kept;
    }
  }
  for (const auto& v : *kept) {
    Variant value;
    // A macro that fails with an Exception is announced with its error text, and the remaining
    // macros still follow.
    try {
      value = v->GetAsVariant();
      if (v->GetIsPassword()) value = Variant(u"****");
    } catch (const Exception& e) {
      value = Variant(u"Error : " + e.Message());
    }
    SendChange(channel, v, value, false);
  }
}

void TVariableNamespace::SetVariableValue(const String& variableName, const Variant& Value) {
  IVariablePtr v;
  {
    std::lock_guard<TCriticalSection> guard(FLock);
    // ResolveVariable takes FLock a second time on this thread, then each parent's while this one
    // is held. Locks are thus taken from inner to outer, and new code has to keep that order to
    // avoid a deadlock.
    v = ResolveVariable(variableName);
    if (!v) return;
    v->SetAsVariant(Value);
  }
  // Sent after the guard has ended: subscribers and macro evaluation may call back into the
  // namespace, and would otherwise run inside the lock.
  AnnounceChange(v, Value);
}

void TVariableNamespace::SetResolvedVariableValue(const IVariablePtr& v, const Variant& Value) {
  {
    std::lock_guard<TCriticalSection> guard(FLock);
    v->SetAsVariant(Value);
  }
  AnnounceChange(v, Value);
}

void TVariableNamespace::AnnounceChange(const IVariablePtr& v, const Variant& Value) {
  auto channel = GetMessageChannel();
  // Without an enabled channel there is no one to tell, so the macros are not read again either.
  if (!channel || !channel->GetEnabled()) return;
  SendChange(channel, v, v->GetIsPassword() ? Variant(String(cMaskedSecret)) : Value, false);
  if (v->GetVariableScope() != vtSystem) RefreshDependentMacros(channel);
}

void TVariableNamespace::AppendToVariable(const String& variableName, const String& separator, const Variant& value) {
  IVariablePtr v;
  Variant newValue;
  {
    // Reading, joining and writing stay under one lock, so two appends through this namespace
    // cannot both start from the same old text.
    std::lock_guard<TCriticalSection> guard(FLock);
    v = ResolveVariable(variableName);
    if (!v) return;
    String text = v->GetAsString();
    // The separator goes in only after existing text: "a" with ";" and "b" gives "a;b", while an
    // empty variable becomes just "b".
    if (!text.empty()) text += separator;
    newValue = AddToText(text, value);
    v->SetAsVariant(newValue);
  }
  AnnounceChange(v, newValue);
}

// --- copies ---

IVariableNameSpacePtr TVariableNamespace::ThreadSafeClone() { return DoThreadSafeClone(); }

IVariableNameSpacePtr TVariableNamespace::DoThreadSafeClone() {
  IVariableNameSpacePtr ns = TCoreIoC::Resolve<IVariableNameSpace>();
  std::shared_ptr<IMessageChannel> channel;
  IVariableNameSpacePtr parent;
  {
    std::lock_guard<std::mutex> guard(FLinkLock);
    channel = FMessageChannel;
    parent = FParentNamespace.lock();
  }
  // Scope and name come before the variables, since AddVariable stamps both on each one. The
  // channel comes after the parent, because SetParentNamespace overwrites it.
  ns->SetNameSpaceScope(GetNameSpaceScope());
  ns->SetName(GetName());
  if (parent) ns->SetParentNamespace(parent);
  ns->SetMessageChannel(channel);
  // Each variable is cloned first, because AddVariable would otherwise rebind the originals to the
  // new namespace. The project is not passed on; GetProject then climbs to the parent's.
  for (const auto& v : Variables()) ns->AddVariable(v->Clone());
  return ns;
}

IVariableNameSpacePtr TVariableNamespace::Copy() {
  auto ns = std::make_shared<TVariableNamespace>();
  std::shared_ptr<IMessageChannel> channel;
  IVariableNameSpacePtr parent;
  IZBProjectPtr project;
  {
    std::lock_guard<std::mutex> guard(FLinkLock);
    channel = FMessageChannel;
    parent = FParentNamespace.lock();
    project = FProject.lock();
  }
  ns->SetName(GetName());
  ns->SetNameSpaceScope(GetNameSpaceScope());
  if (parent) ns->SetParentNamespace(parent);
  ns->SetMessageChannel(channel);
  // SetProject throws on null, so a namespace without a live project of its own skips it.
  if (project) ns->SetProject(project);
  // The very same variable objects go into the copy: a value set through one namespace shows in
  // the other, and AddVariable rebinds scope, expander and namespace of each to the copy.
  for (const auto& v : Variables()) ns->AddVariable(v);
  return ns;
}

void TVariableNamespace::Assign(const IVariableNameSpacePtr& value) {
  if (!value) return;
  SetName(value->GetName());
  SetNameSpaceScope(value->GetNameSpaceScope());
  SetMessageChannel(value->GetMessageChannel());
  // Take the source's list first: assigning a namespace to itself keeps its variables.
  const std::vector<IVariablePtr> source = value->Variables();
  Clear();
  for (const auto& v : source) AddVariable(v);
}

// --- reset ---

String TVariableNamespace::ConvertDollarReferences(const String& text, bool raiseExceptions) {
  // Rewrites $(x) as %x% so that one scanner serves both spellings. Brackets may nest: $(f(a))
  // becomes %f(a)%, since the inner pair only moves depth up to 1 and back.
  String s = text;
  std::size_t from = 0;
  for (;;) {
    const std::size_t p = s.find(u"$(", from);
    if (p == String::npos) break;
    if (p > 0 && s[p - 1] == u'$') {
      s.erase(p - 1, 1);  // "$$(" stands for a literal "$("
      // After the erase p points at the bracket, so p + 1 resumes behind it and the literal is not
      // matched again: $$(x) comes out as $(x).
      from = p + 1;
      continue;
    }
    s.erase(p, 1);
    s[p] = u'%';
    int depth = 0;
    std::size_t close = String::npos;
    for (std::size_t k = p + 1; k < s.size(); ++k) {
      if (s[k] == u'(') {
        ++depth;
      } else if (s[k] == u')') {
        if (depth == 0) {
          close = k;
          break;
        }
        --depth;
      }
    }
    if (close == String::npos) {
      if (raiseExceptions) throw EVariableException(u"Missing end ) after : " + s.substr(p + 1, 20));
      from = p + 1;
      continue;
    }
    s[close] = u'%';
    from = close + 1;
  }
  return s;
}

void TVariableNamespace::BuildVariableDependancyList(const String& text, std::vector<String>& list) {
  list.clear();
  std::size_t i = 0;
  while ((i = text.find(u'%', i)) != String::npos) {
    // A doubled percent sign is text, not the start of a name: 50%% of %Total% yields only Total.
    if (i + 1 < text.size() && text[i + 1] == u'%') {  // an escaped percent sign
      i += 2;
      continue;
    }
    const std::size_t close = text.find(u'%', i + 1);
    if (close == String::npos) break;
    if (close > i + 1) list.push_back(text.substr(i + 1, close - i - 1));
    i = close + 1;
  }
}

// The variables of a reference cycle that starts at first, in reference order ("A -> B -> A"),
// following from each the first reference that stays inside the chain being examined.
String TVariableNamespace::DescribeCycle(const String& first, const std::unordered_set<String>& chain) {
  String text = u"Variables in the cycle: " + first;
  std::vector<String> references;
  std::unordered_set<String> seen{first};
  String current = first;
  while (true) {
    auto v = ResolveVariable(current);
    // The flag is false so that an unterminated reference cannot replace the cycle report with
    // another error.
    BuildVariableDependancyList(ConvertDollarReferences(v ? v->GetDefaultValue() : String(), false), references);
    auto next = std::find_if(references.begin(), references.end(), [&](const String& r) { return chain.count(r) > 0; });
    if (next == references.end()) break;
    text += u" -> " + *next;
    // The repeated name is already in the text when the loop stops, so the report closes with it.
    // As chain is finite and every other name is new, the loop must end.
    if (!seen.insert(*next).second) break;
    current = *next;
  }
  return text;
}

void TVariableNamespace::ResetVariables(const TVariableExpanderFunc& expandExpressionFunc,
                                        const IVariableAntiRecursionPtr& antiRecursion, bool raiseExceptions,
                                        TVariableScopes scopeFilter, bool thisNameSpaceOnly) {
  DoResetVariables(expandExpressionFunc, antiRecursion, raiseExceptions, scopeFilter, thisNameSpaceOnly, true);
}

void TVariableNamespace::ResetNonProxyVariables(const TVariableExpanderFunc& expandExpressionFunc,
                                                const IVariableAntiRecursionPtr& antiRecursion, bool raiseExceptions,
                                                TVariableScopes scopeFilter, bool thisNameSpaceOnly) {
  DoResetVariables(expandExpressionFunc, antiRecursion, raiseExceptions, scopeFilter, thisNameSpaceOnly, false);
}

void TVariableNamespace::DoResetVariables(const TVariableExpanderFunc& expander,
                                          const IVariableAntiRecursionPtr& antiRecursion, bool raiseExceptions,
                                          TVariableScopes scopeFilter, bool thisNameSpaceOnly, bool includeProxies) {
  // 1. The chain is reset from the outermost namespace inwards.
  if (!thisNameSpaceOnly)
    if (auto parent = GetParentNamespace()) {
      // Parents run first, so that an inner default referring to an outer variable finds it
      // already reset. They run even when this namespace's own scope is left out further down.
      if (includeProxies) parent->ResetVariables(expander, antiRecursion, raiseExceptions, scopeFilter, false);
      else parent->ResetNonProxyVariables(expander, antiRecursion, raiseExceptions, scopeFilter, false);
    }
  TVariableScopes leftOut = scopeFilter;
  leftOut.Include(vtSystem);
  if (leftOut.Contains(GetNameSpaceScope())) return;

  std::vector<String> work;
  for (const auto& v : Variables())
    if (v->GetVariableScope() != vtSystem && (includeProxies || !v->GetIsProxy())) work.push_back(v->GetName());

  // 2. Referenced variables move before the variables whose defaults mention them. The names
  // examined at one position without advancing form a chain in which each refers to the next;
  // meeting a name of that chain again is a reference cycle.
  std::vector<String> references;
  std::unordered_set<String> chain;
  // Example with A = %B%, B = %C% and a plain C: A pulls B forward, giving B, A, C; B pulls C
  // forward, giving C, B, A. C moves nothing, so j advances, and then B and A find their
  // references already placed.
  std::size_t j = 0;
  while (j < work.size()) {
    // In a cycle of A and B, A brings B to position j and B brings A back; A is in chain already,
    // so the insert fails.
    if (!chain.insert(work[j]).second)
      throw EZBVariableRecursionException(
          u"Infinite loop in TZBVariablesNameSpace.ResetVariables - probably a recursive variable reference! " +
          DescribeCycle(work[j], chain));
    auto v = ResolveVariable(work[j]);
    // An unterminated legacy reference always raises here, whatever the caller's flag.
    const String text = ConvertDollarReferences(v ? v->GetDefaultValue() : String(), true);
    bool moved = false;
    if (text.find(u'%') != String::npos) {
      BuildVariableDependancyList(text, references);
      for (const String& ref : references) {
        // The search starts behind j, so a reference to the name itself or to one already placed
        // moves nothing.
        auto it = std::find(work.begin() + static_cast<std::ptrdiff_t>(j) + 1, work.end(), ref);
        if (it == work.end()) continue;
        // Taken out before the erase destroys the entry. The name lands at j and pushes the one
        // under examination back by one.
        String name = std::move(*it);
        work.erase(it);
        work.insert(work.begin() + static_cast<std::ptrdiff_t>(j), std::move(name));
        moved = true;
      }
    }
    // Only a name with nothing left to move is final, and the next position starts with an empty
    // chain.
    if (!moved) {
      ++j;
      chain.clear();
    }
  }

  // 3. Reset in that order and announce each value.
  auto channel = GetMessageChannel();
  for (const String& name : work) {
    auto v = ResolveVariable(name);
    if (!v || leftOut.Contains(v->GetVariableScope())) continue;
    // An exception from Reset ends the whole run, so the names after it are neither reset nor
    // announced; only a failure to read the value below is turned into text.
    v->Reset(expander, antiRecursion, raiseExceptions);
    if (!channel) continue;
    Variant value;
    try {
      value = v->GetAsVariant();
      if (v->GetIsPassword()) value = Variant(u"****");
    } catch (const Exception& e) {
      value = Variant(u"Error : " + e.Message());
    }
    SendChange(channel, v, value, true);
  }
}

// Run this before a namespace is cloned or a text expanded: DoThreadSafeClone asks the container
// for IVariableNameSpace, and without an expander texts come back as they are.
void RegisterVariableNamespaceTypes() {
  TSerializationRegistry::RegisterClass<TVariableNamespace>();
  TCoreIoCRegister::RegisterType<IVariableNameSpace, TVariableNamespace>(false);
  // Variables reset and expand through the expression expander from now on.
  RegisterExpressionExpander();
}

}  // namespace taskelo
