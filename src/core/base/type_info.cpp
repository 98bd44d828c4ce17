/*
 * Builds type descriptions at run time and uses them to turn variants into enumeration ordinals
 * and set masks. The makers in type_info_internal fill a TTypeInfo and hand it to Keep, which
 * stores it in a process-wide pool and returns a lasting reference. Keep does not look for an
 * earlier entry, so a caller that needs one stable identity must hold on to its first result, as
 * BooleanInfo does. An ordinal is the position of a name in EnumNames, and both conversions rely
 * on that.
 */
#include "core/base/type_info.h"

#include <deque>
#include <mutex>

#include "core/base/format.h"

namespace taskelo {

bool TTypeInfo::IsOrdinal() const noexcept {
  switch (Kind) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkChar:
    case TTypeKind::tkEnumeration:
    case TTypeKind::tkWChar:
    case TTypeKind::tkInt64:
    case TTypeKind::tkSet:
      return true;
    default:
      return false;
  }
}

bool TTypeInfo::IsStringKind() const noexcept { return taskelo::IsStringKind(Kind); }

int TTypeInfo::GetEnumValue(StringView name) const noexcept {
  for (std::size_t i = 0; i < EnumNames.size(); ++i)
    if (SameText(EnumNames[i], name)) return static_cast<int>(i);
  return -1;
}

String TTypeInfo::GetEnumName(std::int64_t ordinal) const {
  if (ordinal < 0 || ordinal >= static_cast<std::int64_t>(EnumNames.size())) return String();
  return EnumNames[static_cast<std::size_t>(ordinal)];
}

TTypeInfo TTypeInfo::MakeEnum(StringView name, StringView commaNames, int size) {
  TTypeInfo t;
  t.Name = String(name);
  t.Kind = TTypeKind::tkEnumeration;
  t.Size = size;
  std::size_t start = 0;
  // The <= lets a trailing comma yield one last empty item, which is skipped like other blank
  // ones. Ordinals count kept names only: "a,,b" gives a = 0 and b = 1.
  while (start <= commaNames.size()) {
    std::size_t comma = commaNames.find(u',', start);
    if (comma == StringView::npos) comma = commaNames.size();
    String item = Trim(commaNames.substr(start, comma - start));
    // An enumerator written with an explicit value ("a = 3") keeps its name only.
    std::size_t eq = item.find(u'=');
    if (eq != String::npos) item = Trim(StringView(item).substr(0, eq));
    if (!item.empty()) t.EnumNames.push_back(std::move(item));
    start = comma + 1;
  }
  return t;
}

TTypeInfo TTypeInfo::Renamed(StringView newName) const {
  TTypeInfo t = *this;
  t.Name = String(newName);
  // Points at the root type even when a copy is copied. It may store this, so the source must
  // outlive the copy.
  if (Kind == TTypeKind::tkEnumeration) t.BaseType = BaseType ? BaseType : this;
  return t;
}

namespace type_info_internal {

namespace {
// Type informations made at run time; a deque keeps their addresses stable.
std::mutex& PoolLock() {
  static std::mutex m;
  return m;
}
std::deque<TTypeInfo>& Pool() {
  static std::deque<TTypeInfo>* pool = new std::deque<TTypeInfo>();  // lives as long as the process
  return *pool;
}
const TTypeInfo& Keep(TTypeInfo t) {
  // The lock covers only the append; the returned reference is read without it, as nothing here
  // changes or removes an entry.
  std::lock_guard<std::mutex> g(PoolLock());
  return Pool().emplace_back(std::move(t));
}
}  // namespace

const TTypeInfo& MakeStaticInfo(TTypeKind kind, const char16_t* name, int size, bool isUnsigned) {
  TTypeInfo t;
  t.Name = name;
  t.Kind = kind;
  t.Size = size;
  t.Unsigned = isUnsigned;
  return Keep(std::move(t));
}

const TTypeInfo& BooleanInfo() {
  static const TTypeInfo& info = [] () -> const TTypeInfo& {
    TTypeInfo t = TTypeInfo::MakeEnum(u"Boolean", u"False, True", 1);
    return Keep(std::move(t));
  }();
  return info;
}

const TTypeInfo& SetInfo(const char16_t* name, const TTypeInfo& element) {
  TTypeInfo t;
  t.Name = name ? String(name) : u"set of " + element.Name;
  t.Kind = TTypeKind::tkSet;
  t.Size = 8;
  // Only the address is kept, so element must live as long as the pool entry.
  t.ElementType = &element;
  return Keep(std::move(t));
}

const TTypeInfo& InterfaceInfo(StringView name) {
  TTypeInfo t;
  t.Name = String(name);
  t.Kind = TTypeKind::tkInterface;
  t.Size = sizeof(void*);
  return Keep(std::move(t));
}

std::int64_t EnumOrdinalFromVariant(const TTypeInfo& type, const Variant& v) {
  if (v.IsString()) {
    String s = v.AsString();
    // A name is tried before a number: for Boolean, "True" gives 1 at once, "1" gives 1 by
    // parsing, and "2" raises because EnumCount is 2.
    int i = type.GetEnumValue(s);
    if (i >= 0) return i;
    std::int64_t n = 0;
    if (!TryStrToInt64(s, n) || n < 0 || n >= type.EnumCount())
      throw EConvertError(Format(u"'%s' is not a value of %s", {s, type.Name}));
    return n;
  }
  std::int64_t n = v.AsInt64();
  if (n < 0 || n >= type.EnumCount())
    throw EConvertError(Format(u"%d is out of the range of %s", {n, type.Name}));
  return n;
}

std::uint64_t SetMaskFromVariant(const TTypeInfo& type, const Variant& v) {
  // A value that is not text is taken as the ready mask, bit n standing for ordinal n.
  if (!v.IsString()) return static_cast<std::uint64_t>(v.AsInt64());
  // Set text: "[a,b]" or "a,b".
  String s = Trim(v.AsString());
  if (!s.empty() && s.front() == u'[') s.erase(0, 1);
  if (!s.empty() && s.back() == u']') s.pop_back();
  std::uint64_t mask = 0;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t comma = s.find(u',', start);
    if (comma == String::npos) comma = s.size();
    String item = Trim(StringView(s).substr(start, comma - start));
    if (!item.empty()) {
      // Items are looked up by name only, and without an ElementType each nonblank item raises.
      // Over a, b, c the text "[b, c]" sets bits 1 and 2, giving 6, while "[]" gives 0.
      int i = type.ElementType ? type.ElementType->GetEnumValue(item) : -1;
      // An ordinal above 63 has no bit in the 64-bit mask.
      if (i < 0 || i > 63) throw EConvertError(u"Invalid property element: " + item);
      mask |= std::uint64_t(1) << i;
    }
    start = comma + 1;
  }
  return mask;
}

}  // namespace type_info_internal
}  // namespace taskelo
