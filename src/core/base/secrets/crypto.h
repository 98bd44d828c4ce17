// String and stream cipher for secrets kept in project files, ini files and side files.
//
// The stored formats are fixed: cipher text carries no marker of its algorithm, so a reader
// must be told the algorithm the writer used. Every call is stateless and may run on any
// thread; the key schedules of the two built-in keys are computed once and shared read-only.
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/exceptions.h"
#include "core/base/strings.h"
#include "core/base/io/encoding.h"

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
  // DecryptString read strictly, for text from outside: false (never an exception) when the text
  // is not Base64 as EncryptString writes it, does not decipher (AES-256: not whole blocks, bad
  // padding) or does not give well-formed text (UTF-8 under Blowfish, UTF-16 under AES-256).
  // Cipher text holds no check of its own, so an alteration that still gives well-formed text
  // passes: the checked form below finds every alteration.
  static bool TryDecryptString(TCryptoAlgorithm algorithm, StringView value, String& result);
  // Cipher text of the value preceded by a digest of it (SHA-256 of its UTF-8, 128 bits as hex).
  // TryDecryptCheckedString gives the value back only when the text deciphers, with this
  // algorithm, to exactly what was enciphered: a cut, altered or foreign text, or one written
  // with the other algorithm, gives false. Never empty, also for an empty value.
  static String EncryptCheckedString(TCryptoAlgorithm algorithm, StringView value);
  static bool TryDecryptCheckedString(TCryptoAlgorithm algorithm, StringView value, String& result);
  // Raise EArgumentException for an empty key with a non-empty value.
  static String EncryptStringWithKey(TCryptoAlgorithm algorithm, StringView value, StringView key);
  static String DecryptStringWithKey(TCryptoAlgorithm algorithm, StringView value, StringView key);

  // Blowfish in CBC mode with the short tail XORed, no header and no padding: the output has
  // exactly the input's length. Reads the input from its current position to its end in
  // 8192-byte chunks; an empty key is allowed.
  static void EncryptStream(TStream& input, TStream& output, StringView key);
  static void DecryptStream(TStream& input, TStream& output, StringView key);
};

struct TAESKeySchedule;

// The AES-256 cipher behind the AES256 string algorithm, with the forms its callers use: text
// (Base64 cipher text of the UTF-16LE bytes), bytes, streams and files. ECB with PKCS #7
// padding; the key is the SHA-256 digest of the password's UTF-8 bytes. An empty password keeps
// the key of the previous call.
class TAESAlgorithm {
 public:
  TAESAlgorithm();
  std::uint32_t BlockLength() const noexcept { return FBlockLen; }
  std::uint32_t KeyObjectLength() const noexcept { return FKeyObjectLen; }

 private:
  std::uint32_t FBlockLen;
  std::uint32_t FKeyObjectLen;
};

// A key made for one algorithm from raw key bytes; its schedule is wiped when it is freed.
class TKeyInfo {
 public:
  TKeyInfo(const TAESAlgorithm& algorithm, const TBytes& key);
  ~TKeyInfo();
  TKeyInfo(const TKeyInfo&) = delete;
  TKeyInfo& operator=(const TKeyInfo&) = delete;
  const TAESKeySchedule& Schedule() const noexcept { return *FHAesKey; }

 private:
  TBytes FKey;
  std::unique_ptr<TAESKeySchedule> FHAesKey;
  const TAESAlgorithm& FAlgorithm;
};

class TCNGCrypt {
 public:
  TCNGCrypt() = default;
  ~TCNGCrypt();
  TCNGCrypt(const TCNGCrypt&) = delete;
  TCNGCrypt& operator=(const TCNGCrypt&) = delete;

  String Encrypt(StringView text, StringView password);
  String Decrypt(StringView base64, StringView password);
  void Encrypt(const TBytes& input, TBytes& output, StringView password);
  void Decrypt(const TBytes& input, TBytes& output, StringView password);
  // Read the whole input from its start; the output receives the result at its position.
  void Encrypt(TStream& input, TStream& output, StringView password);
  void Decrypt(TStream& input, TStream& output, StringView password);
  // The output file is written through a temporary file: a failure leaves an existing one.
  void EncryptFile(const String& inputPath, const String& outputPath, StringView password);
  void DecryptFile(const String& inputPath, const String& outputPath, StringView password);
  void GenerateKeys(const TAESAlgorithm& algorithm, StringView password);

 private:
  TBytes FKey;
};

// Standard Base64 with "=" padding and no line breaks.
String Base64Encode(const void* data, std::size_t size);
// Decodes four characters at a time; characters after the last whole group are ignored and a
// character outside the alphabet counts as zero bits. Never fails.
std::string Base64Decode(StringView text);
// Decodes only the text Base64Encode writes for some bytes: whole groups of the alphabet, "="
// padding at the end only, unused bits zero. False for anything else (out is then unspecified).
bool TryBase64DecodeStrict(StringView text, std::string& out);

}  // namespace taskelo
