// Comma and delimited text of string lists (read from settings and project values): any text
// splits into items and joins back, always ending.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/string_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taskelo;
  if (size < 2 || size > 65536) return 0;
  const char16_t delimiter = static_cast<char16_t>(data[0]);
  const bool strict = (data[1] & 1) != 0;
  const String text = FromUTF8(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
  TStringList list;
  list.SetCommaText(text);
  TStringList back;
  back.SetCommaText(list.CommaText());
  list.SetDelimiter(delimiter);
  list.SetStrictDelimiter(strict);
  list.SetDelimitedText(text);
  (void)list.DelimitedText();
  list.SetText(text);
  (void)list.Text();
  return 0;
}
