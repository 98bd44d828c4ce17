// Variant checks and type names.
#pragma once

#include <cstdint>

#include "core/base/strings.h"

namespace taskelo {

class Variant;

// 0 for Null; otherwise the variant's integer conversion (Empty gives 0, a text that is not a
// number raises the conversion error).
std::int32_t VarToInt(const Variant& v);

class TVariantUtils {
 public:
  static bool VarIsEmptyOrNull(const Variant& v) noexcept;
  // A declaration type name for a variant type code ("Integer", "String", ... "OleVariant").
  static String VarTypeName(int code);
  // Whether the value can be shown as text: objects only when their text conversion works;
  // plain interface references and arrays never.
  static bool VarCanConvertToString(const Variant& v) noexcept;
};

}  // namespace taskelo
