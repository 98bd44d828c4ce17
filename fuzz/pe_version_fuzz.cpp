// Version resources are read from any file a project names: any bytes must give version
// information or none, never a crash, an out-of-bounds read or an endless walk. The input is
// tried as a whole PE file and as a bare version block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/foundation/services/version_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taskelo;
  const std::vector<std::uint8_t> bytes(data, data + size);
  TVersionResource resource;
  if (resource.LoadFromBytes(bytes)) {
    String value;
    for (std::uint32_t t : resource.Translations())
      resource.TryGetString(IntToHex(t & 0xFFFF, 4) + IntToHex(t >> 16, 4), u"ProductName", value);
  }
  (void)resource.LoadVersionBlock(bytes);
  return 0;
}
