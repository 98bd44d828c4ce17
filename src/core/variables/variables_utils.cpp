#include "core/variables/variables_utils.h"

#include <cmath>

#include "core/base/format.h"
#include "core/base/text/variant_utils.h"

namespace taskelo {

Variant CreateDefaultValue(const Variant& value) {
  if (value.IsEmpty() || value.IsNull()) return Variant(String());
  if (!value.IsString()) return value;
  const String text = LowerCase(value.AsString());
  if (text.empty()) return value;
  if (text.starts_with(u"0x") || text[0] == u'x' || text[0] == u'$') return value;

  // Each parse says whether it succeeded: no value of the text is set aside as "not a number".
  int intValue = 0;
  if (text.find(u'.') == String::npos && TryStrToInt(text, intValue)) return Variant(static_cast<std::int32_t>(intValue));
  double floatValue = 0;
  if (TryStrToFloat(text, floatValue) && std::isfinite(floatValue)) return Variant(floatValue);
  if (text == u"true") return Variant(true);
  if (text == u"false") return Variant(false);
  return value;
}

}  // namespace taskelo
