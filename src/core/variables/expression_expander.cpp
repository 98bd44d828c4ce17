#include "core/variables/expression_expander.h"

#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Nothing in the text can be a reference: no "%" and no "$". Most property texts hold none,
// so this scan is the whole cost of their expansion; it looks at eight characters at a time.
bool HoldsNoReference(const String& value) noexcept {
  const char16_t* p = value.data();
  const char16_t* const end = p + value.size();
#if defined(__SSE2__)
  const __m128i percent = _mm_set1_epi16(u'%');
  const __m128i dollar = _mm_set1_epi16(u'$');
  for (; end - p >= 8; p += 8) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi16(chunk, percent), _mm_cmpeq_epi16(chunk, dollar));
    if (_mm_movemask_epi8(hit) != 0) return false;
  }
#endif
  for (; p < end; ++p)
    if (*p == u'%' || *p == u'$') return false;
  return true;
}

String Run(TMode mode, const IExpressionEngineOptionsPtr& engineOptions, const IInterfacePtr& project,
           const IVariableNameSpacePtr& variableNamespace, const String& value,
           const IVariableAntiRecursionPtr& antiRecursion, bool raiseExceptions, bool mask) {
  if (HoldsNoReference(value)) return value;
  const IVariableAntiRecursionPtr stack = antiRecursion ? antiRecursion : TVariableAntiRecursion::Create();
  const IRootDescriptorPtr root = BuildRoot(project);
  const IObjectTypeResolverPtr resolver = TVariableSenseResolver::Create(variableNamespace, root, mask);
  TExpressionEngine engine(engineOptions, resolver, variableNamespace, root, stack, mask);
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
  return Run(TMode::Plain, nullptr, project, variableNamespace, value, antiRecursion, raiseExceptions, false);
}

String TExpressionExpander::ExpandExpression(const IInterfacePtr& project,
                                             const IVariableNameSpacePtr& variableNamespace, const String& value,
                                             bool raiseExceptions) {
  return ExpandExpression(project, variableNamespace, value, nullptr, raiseExceptions);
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
