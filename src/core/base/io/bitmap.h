// Pictures as hexadecimal text, the form icons are stored in. A picture here is the bytes of its
// file (the library has no drawing layer; whoever shows the picture decodes them).
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/strings.h"

namespace taskelo {

class TBitmapUtils {
 public:
  // Every byte as two upper-case hexadecimal digits, nothing between them.
  static String GetBitmapAsString(const std::vector<std::uint8_t>& picture);
  // Reads two digits per byte (an odd last digit is ignored) into picture. A character that is
  // not a hexadecimal digit raises EConvertError and leaves picture as it was.
  static void SetBitmapFromString(StringView text, std::vector<std::uint8_t>& picture);
};

}  // namespace taskelo
