/*
 * Turns picture bytes into hexadecimal text, high digit first, and back: 0x1F becomes "1F" and is
 * read as 1 * 16 + 15 = 31.
 */
#include "core/base/io/bitmap.h"

#include "core/base/exceptions.h"
#include "core/base/format.h"

namespace taskelo {

namespace {
// pos counts from 0 but the message counts from 1, so a bad first character is reported at
// position 1.
int HexDigit(char16_t c, std::size_t pos) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  throw EConvertError(Format(u"Invalid hexadecimal digit at position %d of the picture text", {pos + 1}));
}
}  // namespace

String TBitmapUtils::GetBitmapAsString(const std::vector<std::uint8_t>& picture) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  String r;
  r.reserve(picture.size() * 2);
  for (std::uint8_t b : picture) {
    r += kDigits[b >> 4];
    r += kDigits[b & 15];
  }
  return r;
}

void TBitmapUtils::SetBitmapFromString(StringView text, std::vector<std::uint8_t>& picture) {
  // Decoding into a separate vector lets HexDigit throw before picture is touched.
  std::vector<std::uint8_t> bytes(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(HexDigit(text[2 * i], 2 * i) * 16 + HexDigit(text[2 * i + 1], 2 * i + 1));
  picture = std::move(bytes);
}

}  // namespace taskelo
