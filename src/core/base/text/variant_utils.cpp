/*
 * Small checks and conversions over Variant that keep no state between calls; type names come from
 * a fixed table indexed by the type code.
 */
#include "core/base/text/variant_utils.h"

#include "core/base/variant.h"

namespace taskelo {

std::int32_t VarToInt(const Variant& v) { return v.IsNull() ? 0 : v.AsInteger(); }

bool TVariantUtils::VarIsEmptyOrNull(const Variant& v) noexcept { return v.IsEmpty() || v.IsNull(); }

String TVariantUtils::VarTypeName(int code) {
  static const char16_t* const kNames[] = {
      u"Integer", u"Integer", u"Integer", u"Integer", u"Single",  u"Double",  u"Currency",
      u"Date",    u"String",  u"Object",  u"Error",   u"Boolean", u"Variant", u"Variant",
      u"Double",  u"Integer", u"Integer", u"Byte",    u"Word",    u"Cardinal", u"Int64"};
  if (code == 256 || code == 258) return u"String";
  if (code == 257) return u"OleVariant";
  // Drops the bits above the low twelve, so 0x2003 gives 3 and "Integer". The codes 256 to 258 are
  // compared before this, unmasked, so 0x2100 ends as "OleVariant".
  const int low = code & 0xFFF;
  if (low >= 0 && low <= 20) return kNames[low];
  return u"OleVariant";
}

bool TVariantUtils::VarCanConvertToString(const Variant& v) noexcept {
  if (v.IsArray() || v.VarType() == varUnknown) return false;
  if (v.VarType() == varDispatch) {
    // The conversion itself is the test: its text is dropped, and an exception means no.
    try {
      (void)VarToStr(v);
      return true;
    } catch (...) {
      return false;
    }
  }
  return true;
}

}  // namespace taskelo
