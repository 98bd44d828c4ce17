#include "core/variables/expression_expander.h"

#include <mutex>
#include <optional>


#include "core/variables/descriptors/descriptor_root.h"
#include "core/variables/expressions/expression_engine.h"
#include "core/variables/expressions/variable_sense_resolver.h"
#include "core/variables/variables_namespace.h"

namespace taskelo {

namespace {

enum class TMode { Plain, Defaults };

std::mutex& BuilderLock() {
  static std::mutex lock;
  return lock;
}

// Read at every expansion, written at start-up: a shared pointer copied under a short lock.
std::shared_ptr<const TRootDescriptorBuilder>& BuilderSlot() {
  static std::shared_ptr<const TRootDescriptorBuilder> slot;
  return slot;
}

IRootDescriptorPtr BuildRoot(const IInterfacePtr& project) {
  std::shared_ptr<const TRootDescriptorBuilder> builder;
  {
    std::lock_guard<std::mutex> guard(BuilderLock());
    builder = BuilderSlot();
  }
  if (builder && *builder) {
    if (IRootDescriptorPtr root = (*builder)(project)) return root;
  }
  return std::make_shared<TRootDescriptor>();
}

// The resolver of one expansion, built with its root descriptor only when a parse first asks:
// a text of plain variable references needs neither, and the root holds every object of the
// project.
class TLazyResolver : public TInterfacedObject, public virtual IObjectTypeResolver {
 public:
  TLazyResolver(IInterfacePtr project, IVariableNameSpacePtr nameSpace, bool mask)
      : FProject(std::move(project)), FNameSpace(std::move(nameSpace)), FMask(mask) {}
  bool Resolve(const String& value, const String& arg1, const std::shared_ptr<IVariableAntiRecursion>& antiRecursion,
               TVariableSenseASTNodeType& nodeTypeHint, IDescriptorPtr& desc) override {
    return Real().Resolve(value, arg1, antiRecursion, nodeTypeHint, desc);
  }
  // Until the first lookup the context is empty at every level: resetting, saving and
  // restoring it only count the levels, which the resolver gets when it is made.
  void Reset() override {
    if (FResolver) FResolver->Reset();
  }
  void SetVariableNameSpace(const std::shared_ptr<IVariableNameSpace>& value) override {
    FNameSpace = value;
    if (FResolver) FResolver->SetVariableNameSpace(value);
  }
  void PushState() override {
    if (FResolver) FResolver->PushState();
    else ++FLevels;
  }
  void PopState() override {
    if (FResolver) FResolver->PopState();
    else if (FLevels > 0) --FLevels;
  }

 private:
  IObjectTypeResolver& Real() {
    if (!FResolver) {
      FResolver.emplace(FNameSpace, BuildRoot(FProject), FMask);
      for (; FLevels > 0; --FLevels) FResolver->PushState();
    }
    return *FResolver;
  }
  const IInterfacePtr FProject;
  IVariableNameSpacePtr FNameSpace;
  const bool FMask;
  std::optional<TVariableSenseResolver> FResolver;
  int FLevels = 0;  // levels saved before the resolver was made
};

// A variable whose value the engine would read as a plain text: a text variable, or a variant
// holding a text; no macro (reading one recomputes it), nothing bound to the environment.
bool IsPlainText(IVariable& variable) {
  const TVariableType type = variable.GetVariableType();
  if (type != btString) {
    if (type != btVariant) return false;
    const std::uint16_t held = variable.GetVariantType();
    if (held != varUString && held != varOleStr) return false;
  }
  return !variable.GetIsMacro() && !variable.GetMakeEnv() && variable.GetVariableScope() != vtEnvironment;
}

// The common case of an action's text, "Set %NAME% to [ %OTHER% ]", without building a resolver,
// an engine, descriptors and a piece per reference: every reference is %Name% (or the escape
// %%) of a plain text variable (IsPlainText) in reach whose value holds no reference of its own. Such a value
// is exactly what the engine would give (it would look the name up the same way and find
// nothing to expand one level deeper). Anything else answers false and the engine decides;
// nothing read here has a side effect (macros, environment and password variables are left to
// the engine), so falling back after a partial read changes nothing.
bool TryExpandPlainText(const IVariableNameSpacePtr& nameSpace, const String& value, String& out) {
  if (!nameSpace || value.find(u'$') != String::npos) return false;
  out.clear();
  String name;
  // Room is made at the first piece: a text that is not plain often fails at its first reference.
  auto room = [&] {
    if (out.capacity() < value.size()) out.reserve(value.size() + 16);
  };
  return ScanPlainReferences(
      value,
      [&](std::size_t from, std::size_t length) {
        room();
        out.append(value, from, length);
      },
      [&](std::u16string_view reference) {
        room();
        name.assign(reference);
        IVariablePtr variable;
        if (!nameSpace->TryResolveVariable(name, variable) || !variable || !IsPlainText(*variable)) return false;
        const String text = variable->GetAsString();
        if (!TextHoldsNoReference(text)) return false;
        out += text;
        return true;
      });
}

String Run(TMode mode, const IExpressionEngineOptionsPtr& engineOptions, const IInterfacePtr& project,
           const IVariableNameSpacePtr& variableNamespace, const String& value,
           const IVariableAntiRecursionPtr& antiRecursion, bool raiseExceptions, bool mask) {
  if (TextHoldsNoReference(value)) return value;
  if (mode == TMode::Plain && !engineOptions && !antiRecursion) {
    String plain;
    if (TryExpandPlainText(variableNamespace, value, plain)) return plain;
  }
  const IVariableAntiRecursionPtr stack = antiRecursion ? antiRecursion : TVariableAntiRecursion::Create();
  // The resolver lives for this call, as do the engine and the parsers that hold it: a pointer
  // that owns nothing saves its allocation.
  TLazyResolver lazy(project, variableNamespace, mask);
  const IObjectTypeResolverPtr resolver(std::shared_ptr<void>(), &lazy);
  TExpressionEngine engine(engineOptions, resolver, variableNamespace, nullptr, stack, mask);
  const IDescriptorPtr descriptor = mode == TMode::Defaults
                                        ? engine.ExpandExpressionDefaults(value, stack, raiseExceptions)
                                        : engine.ExpandExpression(value, stack, raiseExceptions);
  if (!descriptor) return String();
  try {
    return descriptor->ToString();
  } catch (const Exception& e) {
    if (raiseExceptions) throw EInvalidExpressionException(e.Message());
    return String();
  }
}

void CheckNamespace(const IVariableNameSpacePtr& variableNamespace) {
  TASKELO_ASSERT(variableNamespace != nullptr, u"Need a variable namespace");
}

}  // namespace

String TExpressionExpander::ExpandExpression(const IInterfacePtr& project,
                                             const IVariableNameSpacePtr& variableNamespace, const String& value,
                                             const IVariableAntiRecursionPtr& antiRecursion, bool raiseExceptions) {
  CheckNamespace(variableNamespace);
  if (TextHoldsNoReference(value)) return value;
  return Run(TMode::Plain, nullptr, project, variableNamespace, value, antiRecursion, raiseExceptions, false);
}

String TExpressionExpander::ExpandExpression(const IInterfacePtr& project,
                                             const IVariableNameSpacePtr& variableNamespace, const String& value,
                                             bool raiseExceptions) {
  CheckNamespace(variableNamespace);
  if (TextHoldsNoReference(value)) return value;
  return Run(TMode::Plain, nullptr, project, variableNamespace, value, nullptr, raiseExceptions, false);
}

bool TExpressionExpander::TryExpandPlain(const IVariableNameSpacePtr& variableNamespace, const String& value,
                                         String& out) {
  CheckNamespace(variableNamespace);
  if (TextHoldsNoReference(value)) {
    out = value;
    return true;
  }
  return TryExpandPlainText(variableNamespace, value, out);
}

String TExpressionExpander::ExpandExpressionDefault(const IInterfacePtr& project,
                                                    const IVariableNameSpacePtr& variableNamespace,
                                                    const String& value,
                                                    const IVariableAntiRecursionPtr& antiRecursion,
                                                    bool raiseExceptions) {
  if (value.empty()) return String();
  return Run(TMode::Defaults, nullptr, project, variableNamespace, value, antiRecursion, raiseExceptions, false);
}

String TExpressionExpander::ExpandExpressionDefault(const IInterfacePtr& project,
                                                    const IVariableNameSpacePtr& variableNamespace,
                                                    const String& value, bool raiseExceptions) {
  return ExpandExpressionDefault(project, variableNamespace, value, nullptr, raiseExceptions);
}

String TExpressionExpander::SafeExpandExpression(const IInterfacePtr& project,
                                                 const IVariableNameSpacePtr& variableNamespace, const String& value,
                                                 const IVariableAntiRecursionPtr& antiRecursion,
                                                 bool raiseExceptions) {
  CheckNamespace(variableNamespace);
  return Run(TMode::Plain, nullptr, project, variableNamespace, value, antiRecursion, raiseExceptions, true);
}

String TExpressionExpander::SafeExpandExpression(const IInterfacePtr& project,
                                                 const IVariableNameSpacePtr& variableNamespace, const String& value,
                                                 bool raiseExceptions) {
  return SafeExpandExpression(project, variableNamespace, value, nullptr, raiseExceptions);
}

String TExpressionExpander::ExpandExpressionWithOptions(const IExpressionExpanderOptionsPtr& options,
                                                        const IInterfacePtr& project,
                                                        const IVariableNameSpacePtr& variableNamespace,
                                                        const String& value, bool raiseExceptions) {
  CheckNamespace(variableNamespace);
  const IExpressionEngineOptionsPtr engineOptions = TExpressionEngineOptions::Create();
  if (options) {
    engineOptions->SetIgnoreDollarExpressions(options->GetIgnoreDollarExpressions());
    engineOptions->SetIgnorePercentExpressions(options->GetIgnorePercentExpressions());
  }
  return Run(TMode::Plain, engineOptions, project, variableNamespace, value, nullptr, raiseExceptions, false);
}

IExpressionExpanderOptionsPtr TExpressionExpander::CreateOptions() {
  return std::make_shared<TExpressionExpanderOptions>();
}

void TExpressionExpander::SetRootDescriptorBuilder(TRootDescriptorBuilder builder) {
  auto slot = builder ? std::make_shared<const TRootDescriptorBuilder>(std::move(builder)) : nullptr;
  std::lock_guard<std::mutex> guard(BuilderLock());
  BuilderSlot() = std::move(slot);
}

void RegisterExpressionExpander() {
  TVariableNamespace::SetExpressionExpander(
      [](bool useDefaults, const IVariableNameSpacePtr& nameSpace, const IInterfacePtr& project,
         const IVariableAntiRecursionPtr& antiRecursion, const String& value, bool raiseExceptions) {
        return useDefaults
                   ? TExpressionExpander::ExpandExpressionDefault(project, nameSpace, value, antiRecursion,
                                                                  raiseExceptions)
                   : TExpressionExpander::ExpandExpression(project, nameSpace, value, antiRecursion, raiseExceptions);
      });
}

}  // namespace taskelo
