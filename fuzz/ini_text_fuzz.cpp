// Settings text as found in ini files: any text must load, answer look-ups and write back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/exceptions.h"
#include "core/base/string_list.h"
#include "core/base/secrets/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taskelo;
  // Exactly 65536 bytes are still tried; one more is skipped.
  if (size > 65536) return 0;
  const String text = FromUTF8(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    TMemIniFile ini(u"");
    ini.SetText(text);
    TStringList sections;
    ini.ReadSections(sections);
    // Look-ups stop after 16 sections, which bounds the work for a text made of many short section
    // headers.
    for (int i = 0; i < sections.Count() && i < 16; ++i) {
      TStringList values;
      ini.ReadSectionValues(sections[i], values);
      (void)ini.ReadString(sections[i], u"Name", u"");
    }
    // The written text goes into a second object only to be parsed; the two are not compared.
    TMemIniFile again(u"");
    again.SetText(ini.Text());
  } catch (const Exception&) {
  }
  return 0;
}
