// Log file names are built from project and action-list names: cleaning any text keeps the
// folder part and leaves a base name of letters, digits, "_", " " and "-" only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/logging/logging_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taskelo;
  if (size > 4096) return 0;
  const String text = FromUTF8(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)SanitiseLogFileName(text);
  for (const String& cleaned : {SanitiseText(text), SanitiseTextOld(text)}) {
    const std::size_t slash = cleaned.find_last_of(u"/\\");
    for (std::size_t i = slash == String::npos ? 0 : slash + 1; i < cleaned.size(); ++i) {
      const char16_t c = cleaned[i];
      const bool kept = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                        c == u'_' || c == u' ' || c == u'-';
      if (!kept) std::abort();
    }
  }
  return 0;
}
