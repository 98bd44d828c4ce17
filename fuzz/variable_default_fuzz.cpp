// Default values read from project files: the legacy-reference rewrite, the reference list, the
// typing of the text and a namespace reset over them must give a value or a clear error, never
// a crash or an endless loop.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/init/core_init.h"
#include "core/variables/variable.h"
#include "core/variables/variables_namespace.h"
#include "core/variables/variables_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taskelo;
  static const bool initialized = (InitCore(), true);
  (void)initialized;
  if (size > 4096) return 0;
  const String text = FromUTF8(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)TVariableNamespace::ConvertDollarReferences(text, false);
  std::vector<String> refs;
  TVariableNamespace::BuildVariableDependancyList(text, refs);
  (void)CreateDefaultValue(Variant(text));

  // Three variables whose defaults are pieces of the input, so references among them occur.
  auto ns = std::make_shared<TVariableNamespace>();
  ns->SetNameSpaceScope(vtProject);
  const std::size_t third = text.size() / 3;
  const String names[] = {u"A", u"B", u"C"};
  for (int i = 0; i < 3; ++i)
    ns->AddVariable(names[i], String(), btVariant, String(), text.substr(third * i, third), false, false, false,
                    String(), String());
  try {
    ns->ResetVariables(nullptr, nullptr, true, TVariableScopes(), false);
  } catch (const EVariableException&) {
    // an unterminated legacy reference or a reference cycle: reported, not a crash
  } catch (const EVariableResetException&) {
  }
  return 0;
}
