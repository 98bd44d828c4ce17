// Stored cipher text from project files, settings and packages: deciphering any text, under
// either algorithm, with the built-in or a given key, gives text or ECryptoError; the stream
// cipher takes any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/exceptions.h"
#include "core/base/secrets/crypto.h"
#include "core/base/io/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taskelo;
  if (size > 16384) return 0;
  const String text = FromUTF8(std::string_view(reinterpret_cast<const char*>(data), size));
  for (TCryptoAlgorithm algorithm : {TCryptoAlgorithm::Blowfish, TCryptoAlgorithm::AES256}) {
    try {
      (void)TCryptoUtils::DecryptString(algorithm, text);
    } catch (const ECryptoError&) {
    }
    try {
      (void)TCryptoUtils::DecryptStringWithKey(algorithm, text, u"key");
    } catch (const ECryptoError&) {
    }
  }
  try {
    TCNGCrypt crypt;
    (void)crypt.Decrypt(text, u"pw");
  } catch (const Exception&) {
  }
  TBytesStream input(TBytes(data, data + size));
  TMemoryStream output;
  TCryptoUtils::DecryptStream(input, output, u"pw");
  return 0;
}
