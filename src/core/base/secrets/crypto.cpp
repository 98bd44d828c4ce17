/*
 * Encrypts strings, byte arrays, streams and files with Blowfish or AES-256, using nettle for the
 * ciphers and hashes. A string becomes bytes (UTF-8 for Blowfish, UTF-16LE for AES), then cipher
 * bytes, then Base64, and decryption runs the same path backwards. TCryptoUtils uses built-in keys
 * made once or a key derived for the call, while TCNGCrypt keeps its derived key in FKey between
 * calls and so needs a password first. The byte layouts, hashes and padding together form the
 * stored format, so changing one cuts off existing data.
 */
#include "core/base/secrets/crypto.h"

#include "core/base/io/encoding.h"
#include "core/base/io/streams.h"

#include <nettle/aes.h>
#include <nettle/blowfish.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace taskelo {

namespace {

// Values encrypted without a caller's key depend on these characters; changing them makes such
// stored values unreadable.
const char16_t kBlowfishBuiltInKey[] = u"K@%wnqbzzRu7p";
const char16_t kAESBuiltInKey[] = u"p#huLfMXVWT?G+YHP&4Mr8@qJbyvx3TN";

// Status codes reported in "BCryptDecrypt error: " texts, as the platform's AES provider
// reports them, so stored diagnostics keep their meaning.
constexpr long kStatusInvalidBufferSize = -1073741306;  // 0xC0000206
constexpr long kStatusDataError = -1073741762;          // 0xC000003E

// Must stay a multiple of the 8-byte Blowfish block (8192 is 1024 blocks), or a full chunk would
// end on a partial block in mid-stream.
constexpr std::size_t kStreamChunk = 8192;

// Wipes key material. An empty buffer may have no storage at all (a null data pointer), which
// explicit_bzero must not be given.
void SecureZero(void* p, std::size_t n) {
  // A plain memset of memory that is about to be released may be optimised away; explicit_bzero is
  // not.
  if (n != 0) explicit_bzero(p, n);
}

// Blowfish key schedule and initial vector of one key text: SHA-1 of the ANSI key bytes is
// the 160-bit key; the vector is the encipherment of eight zero bytes.
struct BlowfishKey {
  blowfish_ctx ctx;
  std::uint8_t iv[BLOWFISH_BLOCK_SIZE];

  explicit BlowfishKey(StringView key) {
    TBytes bytes = TEncoding::ANSI()->GetBytes(key);
    sha1_ctx sha;
    sha1_init(&sha);
    sha1_update(&sha, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    std::uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_digest(&sha, sizeof digest, digest);
    // A weak key is still set up; the stored format does not exclude it.
    (void)blowfish_set_key(&ctx, sizeof digest, digest);
    // The vector is derived from the key alone, so it is not stored with the cipher text and the
    // decrypting side can rebuild it. The key must be set up before this step.
    std::uint8_t zero[BLOWFISH_BLOCK_SIZE] = {};
    blowfish_encrypt(&ctx, BLOWFISH_BLOCK_SIZE, iv, zero);
    SecureZero(digest, sizeof digest);
    SecureZero(bytes.data(), bytes.size());
  }
  // Clears schedule and vector in one go, which works because both are plain data. Copying is
  // deleted so that no second schedule is left behind.
  ~BlowfishKey() { SecureZero(this, sizeof *this); }
  BlowfishKey(const BlowfishKey&) = delete;
  BlowfishKey& operator=(const BlowfishKey&) = delete;
};

// The SHA-256 digest of the password's UTF-8 bytes: the AES-256 key.
TBytes AESKeyBytes(StringView password) {
  std::string bytes = ToUTF8(password);
  sha256_ctx sha;
  sha256_init(&sha);
  sha256_update(&sha, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  TBytes digest(SHA256_DIGEST_SIZE);
  sha256_digest(&sha, digest.size(), digest.data());
  // Clears the UTF-8 copy made here; the digest passes to the caller, who must wipe it.
  SecureZero(bytes.data(), bytes.size());
  return digest;
}

}  // namespace

// Holds separate schedules because decryption uses its own round keys. The key pointer must give
// 32 bytes, which the constructor does not check. It stands outside the unnamed namespaces because
// TKeyInfo owns one.
struct TAESKeySchedule {
  aes256_ctx enc;
  aes256_ctx dec;
  explicit TAESKeySchedule(const std::uint8_t* key) {
    aes256_set_encrypt_key(&enc, key);
    aes256_set_decrypt_key(&dec, key);
  }
  ~TAESKeySchedule() { SecureZero(this, sizeof *this); }
  TAESKeySchedule(const TAESKeySchedule&) = delete;
  TAESKeySchedule& operator=(const TAESKeySchedule&) = delete;
};

namespace {

struct AESKey : TAESKeySchedule {
  // Delegating gives the temporary digest a name, so the private constructor can wipe it once the
  // schedules are built.
  explicit AESKey(StringView password) : AESKey(AESKeyBytes(password)) {}

 private:
  // The base is constructed before the body runs, so the key is still intact when the schedules
  // are derived from it.
  explicit AESKey(TBytes key) : TAESKeySchedule(key.data()) { SecureZero(key.data(), key.size()); }
};

// A Blowfish key set-up costs hundreds of block encryptions: the built-in keys are made once.
const BlowfishKey& BuiltInBlowfish() {
  // Built on first use; the language makes that initialisation thread-safe, and the const key can
  // then be shared.
  static const BlowfishKey key(kBlowfishBuiltInKey);
  return key;
}
const AESKey& BuiltInAES() {
  static const AESKey key(kAESBuiltInKey);
  return key;
}

// CFB-8: the register is enciphered for every byte; its first byte keys one plain byte.
std::string BlowfishCFB8(const BlowfishKey& key, std::string data, bool encrypt) {
  std::uint8_t reg[BLOWFISH_BLOCK_SIZE];
  std::memcpy(reg, key.iv, sizeof reg);
  std::uint8_t out[BLOWFISH_BLOCK_SIZE];
  for (char& ch : data) {
    // Encipherment is used for decryption as well, since the cipher only produces the byte to XOR
    // with.
    blowfish_encrypt(&key.ctx, BLOWFISH_BLOCK_SIZE, out, reg);
    const std::uint8_t in = static_cast<std::uint8_t>(ch);
    // XOR undoes itself: 41 hex with a key byte of 9C gives DD, and DD with 9C gives 41 again.
    const std::uint8_t res = in ^ out[0];
    // The register takes the cipher byte in both directions. Feeding it the plain byte when
    // decrypting would make the two sides drift apart after the first byte.
    const std::uint8_t cipherByte = encrypt ? res : in;
    // Drops the oldest byte and makes room at the end; the ranges overlap, hence memmove.
    std::memmove(reg, reg + 1, BLOWFISH_BLOCK_SIZE - 1);
    reg[BLOWFISH_BLOCK_SIZE - 1] = cipherByte;
    ch = static_cast<char>(res);
  }
  SecureZero(reg, sizeof reg);
  SecureZero(out, sizeof out);
  return data;
}

String BlowfishEncryptString(const BlowfishKey& key, StringView value) {
  // The cipher keeps the length, so 5 UTF-8 bytes stay 5 and become 8 Base64 characters.
  std::string cipher = BlowfishCFB8(key, ToUTF8(value), true);
  return Base64Encode(cipher.data(), cipher.size());
}

String BlowfishDecryptString(const BlowfishKey& key, StringView value) {
  // This mode has no padding to test, so a wrong key gives different bytes, not a cipher error.
  return FromUTF8(BlowfishCFB8(key, Base64Decode(value), false));
}

// ECB with PKCS #7 padding: 1 to 16 bytes, each holding the count.
TBytes AESEncryptBytes(const TAESKeySchedule& key, const std::uint8_t* data, std::size_t size) {
  // 20 bytes get 12 more and 16 bytes get a whole extra block, both making 32. Empty input becomes
  // one block of sixteen 16s, so the padding can be told from data.
  const std::size_t pad = 16 - size % 16;
  TBytes buf(size + pad, static_cast<std::uint8_t>(pad));
  // Empty input may come with a null pointer, which memcpy must not be given. The data overwrites
  // the front of a buffer prefilled with the pad value.
  if (size) std::memcpy(buf.data(), data, size);
  aes256_encrypt(&key.enc, buf.size(), buf.data(), buf.data());
  return buf;
}

TBytes Utf16LEBytes(StringView value) {
  TBytes buf(value.size() * 2);
  for (std::size_t i = 0; i < value.size(); ++i) {  // UTF-16LE whatever the host order
    buf[2 * i] = static_cast<std::uint8_t>(value[i] & 0xFF);
    buf[2 * i + 1] = static_cast<std::uint8_t>(value[i] >> 8);
  }
  return buf;
}

String FromUtf16LEBytes(const std::uint8_t* p, std::size_t size) {
  String out;
  out.reserve(size / 2);
  // Stops before an odd last byte, so 5 bytes give two code units.
  for (std::size_t i = 0; i + 1 < size; i += 2) out.push_back(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
  return out;
}

String AESEncryptString(const TAESKeySchedule& key, StringView value) {
  TBytes plain = Utf16LEBytes(value);
  TBytes buf = AESEncryptBytes(key, plain.data(), plain.size());
  // Only the plain copy needs wiping; buf holds cipher text by now.
  SecureZero(plain.data(), plain.size());
  return Base64Encode(buf.data(), buf.size());
}

// The text carries the signed decimal form, for example "BCryptDecrypt error: -1073741762" for bad
// padding.
[[noreturn]] void RaiseDecryptStatus(long status) {
  throw Exception(u"BCryptDecrypt error: " + IntToStr(status));
}

// Deciphers and strips the padding; padding that is not valid (what a wrong key gives) fails as
// the platform's provider reports it.
TBytes AESDecryptBytes(const TAESKeySchedule& key, const std::uint8_t* data, std::size_t size) {
  // Size 0 is refused as well, because even an empty text encrypts to one full block.
  if (size == 0 || size % 16 != 0) RaiseDecryptStatus(kStatusInvalidBufferSize);
  TBytes buf(data, data + size);
  aes256_decrypt(&key.dec, buf.size(), buf.data(), buf.data());
  const std::uint8_t pad = buf.back();
  // The range has to be settled before pad is subtracted: a last byte of 200 in a 16-byte buffer
  // would wrap the unsigned index.
  bool valid = pad >= 1 && pad <= 16;
  // A last byte of 3 requires the final three bytes all to be 3. With pad out of range the loop
  // does not run and valid stays false.
  for (std::size_t i = buf.size() - (valid ? pad : 0); valid && i < buf.size(); ++i) valid = buf[i] == pad;
  if (!valid) {
    SecureZero(buf.data(), buf.size());
    RaiseDecryptStatus(kStatusDataError);
  }
  // A pad of 16 on a single block leaves an empty result, the reverse of encrypting empty input.
  buf.resize(buf.size() - pad);
  return buf;
}

String AESDecryptString(const TAESKeySchedule& key, StringView value) {
  std::string bytes = Base64Decode(value);
  TBytes plain = AESDecryptBytes(key, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  String out = FromUtf16LEBytes(plain.data(), plain.size());
  SecureZero(plain.data(), plain.size());
  return out;
}

// builtIn, not an empty key, selects the built-in key, and key is then ignored. Algorithms other
// than AES256 take the Blowfish path.
String EncryptWith(TCryptoAlgorithm algorithm, StringView value, StringView key, bool builtIn) {
  if (algorithm == TCryptoAlgorithm::AES256) {
    if (builtIn) return AESEncryptString(BuiltInAES(), value);
    AESKey k(key);
    return AESEncryptString(k, value);
  }
  if (builtIn) return BlowfishEncryptString(BuiltInBlowfish(), value);
  BlowfishKey k(key);
  return BlowfishEncryptString(k, value);
}

String DecryptWith(TCryptoAlgorithm algorithm, StringView value, StringView key, bool builtIn) {
  try {
    if (algorithm == TCryptoAlgorithm::AES256) {
      if (builtIn) return AESDecryptString(BuiltInAES(), value);
      AESKey k(key);
      return AESDecryptString(k, value);
    }
    if (builtIn) return BlowfishDecryptString(BuiltInBlowfish(), value);
    BlowfishKey k(key);
    return BlowfishDecryptString(k, value);
  } catch (const Exception& e) {
    // Rethrown with the same message so that callers can catch a single type for cipher failures.
    // Errors not derived from Exception pass through.
    throw ECryptoError(e.Message());
  }
}

// CBC over whole blocks; a tail of 1 to 7 bytes is XORed with the encipherment of the
// register in both directions, so the output keeps the input's length.
void BlowfishStream(TStream& input, TStream& output, StringView key, bool encrypt) {
  BlowfishKey k(key);
  std::uint8_t reg[BLOWFISH_BLOCK_SIZE];
  std::memcpy(reg, k.iv, sizeof reg);
  std::vector<std::uint8_t> buf(kStreamChunk);
  std::uint8_t tmp[BLOWFISH_BLOCK_SIZE];
  // A chunk may end on a partial block only at the end of the input: each chunk is filled
  // until the stream has no more, so a short read (a pipe) never splits a block.
  while (true) {
    std::size_t got = 0;
    while (got < buf.size()) {
      const std::int64_t n = input.Read(buf.data() + got, static_cast<std::int64_t>(buf.size() - got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == 0) break;
    // With 21 bytes read, whole is 16 and the last 5 go through the tail step below.
    const std::size_t whole = got - got % BLOWFISH_BLOCK_SIZE;
    for (std::size_t off = 0; off < whole; off += BLOWFISH_BLOCK_SIZE) {
      std::uint8_t* b = buf.data() + off;
      if (encrypt) {
        // Each plain block is mixed with the previous cipher block, or with the vector for the
        // first one, before it is enciphered.
        for (int i = 0; i < BLOWFISH_BLOCK_SIZE; ++i) b[i] ^= reg[i];
        blowfish_encrypt(&k.ctx, BLOWFISH_BLOCK_SIZE, b, b);
        std::memcpy(reg, b, BLOWFISH_BLOCK_SIZE);
      } else {
        // Deciphering overwrites the block in place, so its cipher text is saved first: it is the
        // next register value.
        std::memcpy(tmp, b, BLOWFISH_BLOCK_SIZE);
        blowfish_decrypt(&k.ctx, BLOWFISH_BLOCK_SIZE, b, b);
        for (int i = 0; i < BLOWFISH_BLOCK_SIZE; ++i) b[i] ^= reg[i];
        std::memcpy(reg, tmp, BLOWFISH_BLOCK_SIZE);
      }
    }
    if (got > whole) {
      // Both directions hold the same last cipher block in reg here (the vector when the input is
      // under 8 bytes), so they produce the same mask and the XOR reverses.
      blowfish_encrypt(&k.ctx, BLOWFISH_BLOCK_SIZE, tmp, reg);
      for (std::size_t i = whole; i < got; ++i) buf[i] ^= tmp[i - whole];
    }
    if (output.Write(buf.data(), static_cast<std::int64_t>(got)) != static_cast<std::int64_t>(got)) {
      SecureZero(reg, sizeof reg);
      SecureZero(tmp, sizeof tmp);
      throw EWriteError(u"Stream write error");
    }
    // A chunk that was not filled means the input has ended. An input of exactly 8192 bytes goes
    // round once more and stops at got == 0.
    if (got < buf.size()) break;
  }
  SecureZero(reg, sizeof reg);
  SecureZero(tmp, sizeof tmp);
  SecureZero(buf.data(), buf.size());
}

}  // namespace

String Base64Encode(const void* data, std::size_t size) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* p = static_cast<const std::uint8_t*>(data);
  String out;
  // Rounds up to whole groups of four: 3 bytes need 4 characters, 4 bytes need (4 + 2) / 3 * 4 =
  // 8.
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // Three bytes are packed into 24 bits and cut into four 6-bit indexes: "Man" is 4D616E hex,
    // giving 19, 22, 5, 46, which is "TWFu".
    std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  if (size - i == 1) {
    // One left-over byte fills 6 bits and 2 more padded with zeros: "M" gives 19 and 16, so
    // "TQ==".
    std::uint32_t v = p[i] << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append(u"==");
  } else if (size - i == 2) {
    // Two left-over bytes give three characters: "Ma" becomes "TWE=".
    std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(u'=');
  }
  return out;
}

std::string Base64Decode(StringView text) {
  auto value = [](char16_t c) -> std::uint32_t {
    if (c >= u'A' && c <= u'Z') return c - u'A';
    if (c >= u'a' && c <= u'z') return c - u'a' + 26;
    if (c >= u'0' && c <= u'9') return c - u'0' + 52;
    if (c == u'+') return 62;
    if (c == u'/') return 63;
    // Padding and unknown characters count as zero bits, which lets '=' go through the same shifts
    // below.
    return 0;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  // A last group of fewer than four characters is ignored: 6 characters decode as the first 4.
  for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
    const StringView g = text.substr(i, 4);
    if (g[0] == u'=' || g[1] == u'=') continue;  // no byte to take from a padding-only group
    std::uint32_t v = (value(g[0]) << 18) | (value(g[1]) << 12) | (value(g[2]) << 6) | value(g[3]);
    out.push_back(static_cast<char>((v >> 16) & 0xFF));
    // The padding decides how many bytes are real: "TQ==" yields one and "TWE=" yields two.
    if (g[2] != u'=') out.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (g[2] != u'=' && g[3] != u'=') out.push_back(static_cast<char>(v & 0xFF));
  }
  return out;
}

bool TryBase64DecodeStrict(StringView text, std::string& out) {
  // The lenient decoder reads every text; only the one text the encoder writes for those bytes
  // encodes back to itself (any other character, misplaced padding, a cut group or set unused
  // bits give another text).
  out = Base64Decode(text);
  // "TR==" decodes to the same byte as "TQ==" but encodes back as "TQ==", so it is refused. out is
  // filled even when the result is false.
  return Base64Encode(out.data(), out.size()) == text;
}

String TCryptoUtils::EncryptString(TCryptoAlgorithm algorithm, StringView value) {
  // Empty text maps to empty text in both directions without touching a cipher.
  if (value.empty()) return String();
  return EncryptWith(algorithm, value, {}, true);
}

String TCryptoUtils::DecryptString(TCryptoAlgorithm algorithm, StringView value) {
  if (value.empty()) return String();
  return DecryptWith(algorithm, value, {}, true);
}

namespace {

// Whether the bytes are UTF-16LE text: whole code units, every surrogate in a pair.
bool IsWellFormedUTF16LE(const TBytes& bytes) {
  if (bytes.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (!IsHighSurrogate(unit) && !IsLowSurrogate(unit)) continue;
    // i + 3 is the last byte of the following unit: a lead at i = 4 in 6 bytes needs index 7, so
    // it is refused.
    if (IsLowSurrogate(unit) || i + 3 >= bytes.size()) return false;  // a trail first, or a lead at the end
    const char16_t next = static_cast<char16_t>(bytes[i + 2] | (bytes[i + 3] << 8));
    if (!IsLowSurrogate(next)) return false;
    // Skips the trail just checked; together with the loop's own step a pair advances 4 bytes.
    i += 2;
  }
  return true;
}

// The check the checked form puts before the value: the first 128 bits of the SHA-256 digest
// of the value's UTF-8, as 32 lower-case hex digits.
constexpr std::size_t kCheckLength = 32;

String ValueCheck(StringView value) {
  TBytes digest = AESKeyBytes(value);  // the same digest
  static const char16_t kHex[] = u"0123456789abcdef";
  String check;
  check.reserve(kCheckLength);
  for (std::size_t i = 0; i < kCheckLength / 2; ++i) {
    // High half first, so the byte A7 hex is written as "a7".
    check.push_back(kHex[digest[i] >> 4]);
    check.push_back(kHex[digest[i] & 15]);
  }
  SecureZero(digest.data(), digest.size());
  return check;
}

void WipeString(String& s) {
  // Must come before clear, which sets the size to 0 and would leave nothing to wipe.
  SecureZero(s.data(), s.size() * sizeof(char16_t));
  s.clear();
}

}  // namespace

bool TCryptoUtils::TryDecryptString(TCryptoAlgorithm algorithm, StringView value, String& result) {
  // Cleared up front, so a false return leaves result empty and not holding an earlier value.
  result.clear();
  if (value.empty()) return true;
  std::string bytes;
  // The strict decoder is used because the lenient one would quietly turn damaged text into some
  // other bytes.
  if (!TryBase64DecodeStrict(value, bytes)) return false;
  bool ok = false;
  if (algorithm == TCryptoAlgorithm::AES256) {
    TBytes plain;
    try {
      plain = AESDecryptBytes(BuiltInAES(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ok = IsWellFormedUTF16LE(plain);
    } catch (const Exception&) {  // not whole blocks, or padding a wrong or altered text gives
    }
    if (ok) result = FromUtf16LEBytes(plain.data(), plain.size());
    SecureZero(plain.data(), plain.size());
  } else {
    std::string plain = BlowfishCFB8(BuiltInBlowfish(), bytes, false);
    // Blowfish has no padding to test, so being well-formed UTF-8 is what decides whether the
    // decrypted bytes are accepted.
    ok = IsWellFormedUTF8(plain);
    if (ok) result = FromUTF8(plain);
    SecureZero(plain.data(), plain.size());
  }
  SecureZero(bytes.data(), bytes.size());
  return ok;
}

String TCryptoUtils::EncryptCheckedString(TCryptoAlgorithm algorithm, StringView value) {
  // The check goes in front and is encrypted with the value. A 3-character value makes 35 units,
  // or 70 bytes, which AES pads to 80 and Base64 turns into 108 characters. An empty value still
  // yields cipher text, because its check is encrypted.
  String plain = ValueCheck(value);
  plain.append(value);
  String cipher = EncryptWith(algorithm, plain, {}, true);
  WipeString(plain);
  return cipher;
}

bool TCryptoUtils::TryDecryptCheckedString(TCryptoAlgorithm algorithm, StringView value, String& result) {
  result.clear();
  String plain;
  // Empty input passes this call with an empty plain and then fails the length test below, so
  // unlike TryDecryptString this method returns false for it.
  if (!TryDecryptString(algorithm, value, plain)) return false;
  // The length is tested first because substr throws when its start lies past the end. The check
  // is then recomputed from the rest and compared.
  const bool ok = plain.size() >= kCheckLength &&
                  StringView(plain).substr(0, kCheckLength) == ValueCheck(StringView(plain).substr(kCheckLength));
  if (ok) result = plain.substr(kCheckLength);
  WipeString(plain);
  return ok;
}

String TCryptoUtils::EncryptStringWithKey(TCryptoAlgorithm algorithm, StringView value,
                                          StringView key) {
  // Tested before the key, so an empty value with an empty key returns empty and does not raise.
  if (value.empty()) return String();
  if (key.empty()) throw EArgumentException(u"Empty password provided to EncryptStringWithKey ");
  return EncryptWith(algorithm, value, key, false);
}

String TCryptoUtils::DecryptStringWithKey(TCryptoAlgorithm algorithm, StringView value,
                                          StringView key) {
  if (value.empty()) return String();
  if (key.empty()) throw EArgumentException(u"Empty password provided to DecryptStringWithKey ");
  return DecryptWith(algorithm, value, key, false);
}

namespace {
// Text streams must hold Unicode text: cipher text of another code page would not come back.
bool IsUnicodeTextStream(const TStream& stream) {
  const auto* text = dynamic_cast<const TStringStream*>(&stream);
  // Streams that hold no text pass. Encodings are compared by pointer, so the stream must use one
  // of these shared objects.
  return !text || text->Encoding() == TEncoding::Unicode() || text->Encoding() == TEncoding::UTF8();
}
}  // namespace

void TCryptoUtils::EncryptStream(TStream& input, TStream& output, StringView key) {
  if (!IsUnicodeTextStream(input))
    throw ECryptoError(
        u"Encryption exception, input stream must use unicode encoding. Pass \"TEncoding.Unicode\" to the "
        u"TStringStream constructor");
  // Works from the current positions of both streams without rewinding, unlike TCNGCrypt's stream
  // methods.
  BlowfishStream(input, output, key, true);
}

void TCryptoUtils::DecryptStream(TStream& input, TStream& output, StringView key) {
  // Here the output is the side that holds plain text, so it is the one checked, before a byte is
  // read.
  if (!IsUnicodeTextStream(output))
    throw ECryptoError(
        u"Decryption exception, output stream must use unicode encoding. Pass \"TEncoding.Unicode\" to the "
        u"TStringStream constructor");
  BlowfishStream(input, output, key, false);
}

// --- AES-256 objects ---

namespace {
constexpr long kStatusInvalidParameter = -1073741811;  // 0xC000000D: no key to make

TBytes ReadWhole(TStream& input) {
  // Rewinds, so the whole stream is taken whatever its position; it must be seekable.
  input.SetPosition(0);
  TBytes data(static_cast<std::size_t>(std::max<std::int64_t>(input.GetSize(), 0)));
  std::size_t got = 0;
  while (got < data.size()) {
    const std::int64_t n = input.Read(data.data() + got, static_cast<std::int64_t>(data.size() - got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Trims the buffer when the stream ended before the size it reported.
  data.resize(got);
  return data;
}
}  // namespace

TAESAlgorithm::TAESAlgorithm() : FBlockLen(16), FKeyObjectLen(static_cast<std::uint32_t>(sizeof(TAESKeySchedule))) {}

TKeyInfo::TKeyInfo(const TAESAlgorithm& algorithm, const TBytes& key) : FKey(key), FAlgorithm(algorithm) {
  // Must precede the key set-up, which reads 32 bytes from the pointer. It also catches a
  // TCNGCrypt used without a password, whose FKey is still empty.
  if (FKey.size() != SHA256_DIGEST_SIZE)
    throw ECryptoError(u"BCryptGenerateSymmetricKey error: " + IntToStr(kStatusInvalidParameter));
  FHAesKey = std::make_unique<TAESKeySchedule>(FKey.data());
}

TKeyInfo::~TKeyInfo() { SecureZero(FKey.data(), FKey.size()); }

TCNGCrypt::~TCNGCrypt() { SecureZero(FKey.data(), FKey.size()); }

void TCNGCrypt::GenerateKeys(const TAESAlgorithm&, StringView password) {
  // The old key is wiped first because the assignment may release its buffer without clearing it.
  SecureZero(FKey.data(), FKey.size());
  FKey = AESKeyBytes(password);
}

void TCNGCrypt::Encrypt(const TBytes& input, TBytes& output, StringView password) {
  TAESAlgorithm algorithm;
  // An empty password reuses the key left by an earlier call on this object.
  if (!password.empty()) GenerateKeys(algorithm, password);
  TKeyInfo key(algorithm, FKey);
  // The cipher text is built in a new buffer before the assignment, so input and output may be the
  // same array.
  output = AESEncryptBytes(key.Schedule(), input.data(), input.size());
}

void TCNGCrypt::Decrypt(const TBytes& input, TBytes& output, StringView password) {
  TAESAlgorithm algorithm;
  if (!password.empty()) GenerateKeys(algorithm, password);
  TKeyInfo key(algorithm, FKey);
  // Bad padding raises a plain Exception here, without the ECryptoError wrapping of DecryptWith,
  // and output keeps its old content.
  output = AESDecryptBytes(key.Schedule(), input.data(), input.size());
}

String TCNGCrypt::Encrypt(StringView text, StringView password) {
  // Uses the same bytes and key derivation as EncryptStringWithKey with AES256, so with the same
  // password either side can read the other's text.
  TBytes plain = Utf16LEBytes(text), cipher;
  Encrypt(plain, cipher, password);
  SecureZero(plain.data(), plain.size());
  return Base64Encode(cipher.data(), cipher.size());
}

String TCNGCrypt::Decrypt(StringView base64, StringView password) {
  std::string bytes = Base64Decode(base64);
  TBytes plain;
  Decrypt(TBytes(bytes.begin(), bytes.end()), plain, password);
  String out = FromUtf16LEBytes(plain.data(), plain.size());
  SecureZero(plain.data(), plain.size());
  return out;
}

void TCNGCrypt::Encrypt(TStream& input, TStream& output, StringView password) {
  // The whole input is held in memory and read from its start, while the result goes to output's
  // current position.
  TBytes plain = ReadWhole(input), cipher;
  Encrypt(plain, cipher, password);
  SecureZero(plain.data(), plain.size());
  output.WriteBytes(cipher);
}

void TCNGCrypt::Decrypt(TStream& input, TStream& output, StringView password) {
  TBytes plain;
  Decrypt(ReadWhole(input), plain, password);
  // Reached after the padding was accepted, so a wrong password writes nothing to output.
  output.WriteBytes(plain);
  SecureZero(plain.data(), plain.size());
}

void TCNGCrypt::EncryptFile(const String& inputPath, const String& outputPath, StringView password) {
  TFileStream in(inputPath, fmOpenRead | fmShareDenyWrite);
  TMemoryStream out;
  Encrypt(in, out, password);
  // The result is complete in memory before outputPath is touched, so a failure while encrypting
  // leaves an existing file there as it was.
  out.SaveToFile(outputPath);
}

void TCNGCrypt::DecryptFile(const String& inputPath, const String& outputPath, StringView password) {
  TFileStream in(inputPath, fmOpenRead | fmShareDenyWrite);
  TMemoryStream out;
  Decrypt(in, out, password);
  out.SaveToFile(outputPath);
  // The memory stream holds the decrypted content, so it is wiped once the file is saved.
  SecureZero(out.Memory(), out.Bytes().size());
}

}  // namespace taskelo
