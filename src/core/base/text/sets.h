// Sets of enumeration (or small integer) values as bracketed name lists: "[a,c]".
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/strings.h"

namespace taskelo {

// What the conversions need to know of a set type: whether it is a set at all, the kind of its
// elements, and for enumerations the names by ordinal (numbered from 0). Only elements 0 to 31
// take part; a set value is a 32-bit mask, bit n for element n.
enum class TSetElementKind { Enumeration, Integer, Other };

struct TSetTypeInfo {
  bool IsSet = true;
  TSetElementKind ElementKind = TSetElementKind::Enumeration;
  std::vector<String> Names;
};

class TSetUtils {
 public:
  // "[" + the members' names in ascending order, comma-separated, + "]"; empty text for a type
  // that is not a set. An element kind other than enumeration or integer fails an assertion.
  static String SetToStringZB(const TSetTypeInfo& info, std::uint32_t value);
  // Reads a list such as " [a, b]" (names matched ignoring case); raises EConvertError
  // "Invalid Enum Value!" for a name that is not a member.
  static std::uint32_t StringToSetZB(const TSetTypeInfo& info, StringView text);
};

}  // namespace taskelo
