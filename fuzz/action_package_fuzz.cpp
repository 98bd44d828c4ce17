// Action packages are outside input: any bytes given as a ".pkg" document, or as a ".pkgx"
// file that is deciphered first, must load or give a clear error (a False answer with a reason,
// or one of the reader's own exceptions), never a crash; what loads must save again.
//
// Input: byte 0 chooses the path (even: plain XML, odd: decipher first); the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/custom/custom_types.h"
#include "core/base/exceptions.h"
#include "core/base/io/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taskelo;
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) bytes = DecipherPackageBytes(bytes);
  TBytesStream stream(TBytes(bytes.begin(), bytes.end()));
  TZBUserActionPackageDef package;
  String error;
  try {
    if (package.LoadFromStream(stream, u"", error)) {
      TMemoryStream out;
      package.SaveToStream(out, u"");
      TZBUserActionPackageDef again;
      out.SetPosition(0);
      if (!again.LoadFromStream(out, u"", error)) __builtin_trap();  // what was written must read back
    }
  } catch (const Exception&) {
    // The reader's own errors (unknown keywords, duplicate parameters, bad integers) are fine.
  }
  return 0;
}
