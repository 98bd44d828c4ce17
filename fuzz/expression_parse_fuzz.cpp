// Expandable texts come from project files, settings and variable values: parsing any text must
// give a tree and recorded errors, never a crash, an endless loop or a stack overflow. The
// namespace and the root hold a few names so that every reference form is reached.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/init/core_init.h"
#include "core/variables/descriptors/descriptor_root.h"
#include "core/variables/descriptors/descriptor_text.h"
#include "core/variables/expressions/variable_sense_parser.h"
#include "core/variables/expressions/variable_sense_resolver.h"
#include "core/variables/variable_anti_recursion.h"
#include "core/variables/variables_namespace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taskelo;
  static const bool initialized = (InitCore(), true);
  (void)initialized;
  if (size > 16384) return 0;
  const String text = FromUTF8(std::string_view(reinterpret_cast<const char*>(data), size));

  auto ns = std::make_shared<TVariableNamespace>();
  ns->SetName(u"Project");
  ns->SetNameSpaceScope(vtProject);
  for (const char16_t* name : {u"Name", u"a", u"a.b", u"Ver(1)"})
    ns->AddVariable(name, String(), btString, String(), u"value", false, false, false, String(), String());
  auto root = std::make_shared<TRootDescriptor>();
  auto obj = std::make_shared<TDynamicDescriptor>();
  obj->RegisterMember(u"Title", TTextDescriptor::Create(u"Hello"));
  root->RegisterMember(u"Obj", obj);

  auto parser = TVariableSenseParser::CreateParser(TVariableSenseParserOptions::Create(),
                                                   TVariableSenseResolver::Create(ns, root, false),
                                                   TVariableAntiRecursion::Create());
  const auto result = parser->Parse(text);
  (void)result->GetHasErrors();
  return 0;
}
