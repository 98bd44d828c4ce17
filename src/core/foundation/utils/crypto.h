// String and stream cipher for secrets kept in project files, ini files and side files.
//
// The stored formats are fixed: cipher text carries no marker of its algorithm, so a reader
// must be told the algorithm the writer used. Every call is stateless and may run on any
// thread; the key schedules of the two built-in keys are computed once and shared read-only.
#pragma once


#include "core/foundation/exceptions.h"
#include "core/foundation/strings.h"

namespace taskelo {

class TStream;

enum class TCryptoAlgorithm { Blowfish = 0, AES256 = 1 };

TASKELO_DECLARE_EXCEPTION(ECryptoError, Exception);

class TCryptoUtils {
 public:
  TCryptoUtils() = delete;

  // An empty value always gives an empty result, whatever the key.
  static String EncryptString(TCryptoAlgorithm algorithm, StringView value);
  // Raises ECryptoError with the cipher's message when the text cannot be deciphered.
  static String DecryptString(TCryptoAlgorithm algorithm, StringView value);
  // Raise EArgumentException for an empty key with a non-empty value.
  static String EncryptStringWithKey(TCryptoAlgorithm algorithm, StringView value, StringView key);
  static String DecryptStringWithKey(TCryptoAlgorithm algorithm, StringView value, StringView key);

  // Blowfish in CBC mode with the short tail XORed, no header and no padding: the output has
  // exactly the input's length. Reads the input from its current position to its end in
  // 8192-byte chunks; an empty key is allowed.
  static void EncryptStream(TStream& input, TStream& output, StringView key);
  static void DecryptStream(TStream& input, TStream& output, StringView key);
};

// Standard Base64 with "=" padding and no line breaks.
String Base64Encode(const void* data, std::size_t size);
// Decodes four characters at a time; characters after the last whole group are ignored and a
// character outside the alphabet counts as zero bits. Never fails.
std::string Base64Decode(StringView text);

}  // namespace taskelo
