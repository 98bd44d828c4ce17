/*
 * Converts between a 32-bit set mask and a bracketed list of names. Writing walks the bits upwards
 * and spells out those that are set; reading cuts the text into names, finds the ordinal of each
 * and ORs in its bit. No state is kept between calls.
 */
#include "core/base/text/sets.h"

#include "core/base/exceptions.h"

namespace taskelo {

namespace {

String ElementName(const TSetTypeInfo& info, int ordinal) {
  if (info.ElementKind == TSetElementKind::Integer) return IntToStr(ordinal);
  const auto i = static_cast<std::size_t>(ordinal);
  return i < info.Names.size() ? info.Names[i] : IntToStr(ordinal);
}

// The ordinal of the named element, or -1.
int ElementValue(const TSetTypeInfo& info, StringView name) {
  if (info.ElementKind == TSetElementKind::Integer) {
    int v;
    return TryStrToInt(name, v) && v >= 0 ? v : -1;
  }
  for (std::size_t i = 0; i < info.Names.size(); ++i)
    if (SameText(info.Names[i], name)) return static_cast<int>(i);
  return -1;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

}  // namespace

String TSetUtils::SetToStringZB(const TSetTypeInfo& info, std::uint32_t value) {
  if (!info.IsSet) return String();
  TASKELO_ASSERT(info.ElementKind != TSetElementKind::Other, u"Assertion failure");
  String r = u"[";
  bool first = true;
  for (int i = 0; i < 32; ++i) {
    if (!(value & (1u << i))) continue;
    if (!first) r += u',';
    r += ElementName(info, i);
    first = false;
  }
  r += u']';
  return r;
}

std::uint32_t TSetUtils::StringToSetZB(const TSetTypeInfo& info, StringView text) {
  std::uint32_t result = 0;
  std::size_t i = 0;
  while (i < text.size() && (IsBlank(text[i]) || text[i] == u'[')) ++i;
  for (;;) {
    const std::size_t start = i;
    while (i < text.size() && text[i] != u'\0' && !IsBlank(text[i]) && text[i] != u',' && text[i] != u']') ++i;
    const StringView name = text.substr(start, i - start);
    // With "[]" the scan stops at once on the closing bracket, so the name is empty and the result
    // is 0.
    if (name.empty()) break;
    while (i < text.size() && (IsBlank(text[i]) || text[i] == u',' || text[i] == u']')) ++i;
    const int v = ElementValue(info, name);
    if (v < 0) throw EConvertError(u"Invalid Enum Value!");
    // Shifting a 32-bit value by 32 or more is undefined, so a higher element is accepted but sets
    // no bit. With names a, b and c, "[a,c]" gives 1 | 4 = 5.
    if (v < 32) result |= 1u << v;
  }
  return result;
}

}  // namespace taskelo
