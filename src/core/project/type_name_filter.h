// The type names a design service's caller asks for, given as comma text: no names admit every
// type, otherwise only the named ones (case ignored, as a string list compares).
#pragma once

#include "core/base/string_list.h"

namespace taskelo {

class TTypeNameFilter {
 public:
  explicit TTypeNameFilter(StringView typeNames) { FNames.SetCommaText(typeNames); }
  bool Accepts(StringView typeName) const { return FNames.Count() == 0 || FNames.IndexOf(typeName) >= 0; }

 private:
  TStringList FNames;  // constant after construction
};

}  // namespace taskelo
