// Log file names are built from project and action-list names: cleaning any text gives a name
// without path separators or control characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/logging/logging_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taskelo;
  if (size > 4096) return 0;
  const String text = FromUTF8(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const String& cleaned : {SanitiseText(text), SanitiseTextOld(text), SanitiseLogFileName(text)}) {
    for (char16_t c : cleaned)
      if (c == u'/' || c == u'\\' || c < 0x20) std::abort();
  }
  return 0;
}
