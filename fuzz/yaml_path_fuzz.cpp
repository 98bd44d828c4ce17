// YAML path expressions come from users: any expression over a small fixed document gives
// matches or an error, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/exceptions.h"
#include "yaml/yaml.h"
#include "yaml/yaml_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taskelo;
  if (size > 4096) return 0;
  static const IYAMLDocumentPtr doc = TYAML::LoadFromString(
      u"store:\n  book:\n    - {title: A, price: 8.95, tags: [x, y]}\n    - {title: B, price: 12, isbn: '1-2'}\n"
      u"  bicycle: {color: red, price: 19.95}\nlist: [1, 2.5, true, null, 'text']\n");
  const String expression = FromUTF8(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    (void)TYAMLPathProcessor::Query(doc->GetRoot(), expression);
    IYAMLValuePtr match;
    (void)TYAMLPathProcessor::QuerySingle(doc->GetRoot(), expression, match);
  } catch (const Exception&) {
  }
  return 0;
}
