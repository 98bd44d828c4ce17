/*
 * Checks the encryption of strings, streams and files, and the Base64 text that carries encrypted
 * strings. Some tests rebuild the expected bytes with Nettle's ciphers and hashes, which pins the
 * stored formats apart from the code under test; others go there and back, or feed in damaged
 * text. Strings pass from text to bytes, through the cipher and into Base64, and deciphering takes
 * the same path backwards. Blowfish streams keep their length, while AES output grows to whole
 * blocks. A TCNGCrypt object also remembers its last key between calls.
 */
#include "core/base/secrets/crypto.h"
#include "core/base/io/encoding.h"
#include "core/base/io/streams.h"

#include <gtest/gtest.h>
#include <nettle/aes.h>
#include <nettle/blowfish.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>

namespace taskelo {
namespace {

// Writes the high half of each byte first, so 0x4E becomes "4E".
std::string Hex(const std::uint8_t* p, std::size_t n) {
  static const char k[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += {k[p[i] >> 4], k[p[i] & 15]};
  return s;
}

// The primitives are the published ciphers, byte order included.
TEST(CryptoPrimitives, BlowfishZeroKeyZeroBlock) {
  blowfish_ctx ctx;
  std::uint8_t key[8] = {}, block[8] = {}, out[8];
  blowfish_set_key(&ctx, sizeof key, key);
  blowfish_encrypt(&ctx, 8, out, block);
  EXPECT_EQ(Hex(out, 8), "4EF997456198DD78");
}

TEST(CryptoPrimitives, AES256Fips197) {
  std::uint8_t key[32], plain[16], out[16];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
  // Gives 00, 11, 22 and so on up to FF; the last value, 15 * 0x11 = 255, still fits a byte.
  for (int i = 0; i < 16; ++i) plain[i] = static_cast<std::uint8_t>(i * 0x11);
  aes256_ctx ctx;
  aes256_set_encrypt_key(&ctx, key);
  aes256_encrypt(&ctx, 16, out, plain);
  EXPECT_EQ(Hex(out, 16), "8EA2B7CA516745BFEAFC49904B496089");
}

// "f" is 0x66, binary 01100110. Its first six bits, 011001, are 25 or "Z"; the other two, filled
// up with zeros to 100000, are 32 or "g". Two padding signs complete the group of four.
TEST(Base64, EncodesAndDecodesWithPadding) {
  EXPECT_EQ(Base64Encode("f", 1), u"Zg==");
  EXPECT_EQ(Base64Encode("fo", 2), u"Zm8=");
  EXPECT_EQ(Base64Encode("foo", 3), u"Zm9v");
  EXPECT_EQ(Base64Encode("foobar", 6), u"Zm9vYmFy");
  EXPECT_EQ(Base64Decode(u"Zm9vYmFy"), "foobar");
  EXPECT_EQ(Base64Decode(u"Zg=="), "f");
  EXPECT_EQ(Base64Decode(u"Zm8="), "fo");
  EXPECT_EQ(Base64Decode(u"Zm9vYg"), "foo");  // characters after the last group are ignored
  // Three characters make no whole group, so the lenient reading gives nothing at all.
  EXPECT_EQ(Base64Decode(u"Zm9"), "");
}

// The empty value has to be dealt with before the key is looked at: with a value present, the same
// empty key raises, as the next test shows.
TEST(CryptoString, EmptyValueGivesEmptyResultEvenWithEmptyKey) {
  for (auto alg : {TCryptoAlgorithm::Blowfish, TCryptoAlgorithm::AES256}) {
    EXPECT_EQ(TCryptoUtils::EncryptString(alg, u""), u"");
    EXPECT_EQ(TCryptoUtils::DecryptString(alg, u""), u"");
    EXPECT_EQ(TCryptoUtils::EncryptStringWithKey(alg, u"", u""), u"");
    EXPECT_EQ(TCryptoUtils::DecryptStringWithKey(alg, u"", u""), u"");
  }
}

TEST(CryptoString, EmptyKeyRaisesArgumentError) {
  try {
    TCryptoUtils::EncryptStringWithKey(TCryptoAlgorithm::AES256, u"x", u"");
    FAIL();
  } catch (const EArgumentException& e) {
    // The message ends in a blank, and the comparison is exact, so that blank has to stay.
    EXPECT_EQ(e.Message(), u"Empty password provided to EncryptStringWithKey ");
  }
  try {
    TCryptoUtils::DecryptStringWithKey(TCryptoAlgorithm::Blowfish, u"x", u"");
    FAIL();
  } catch (const EArgumentException& e) {
    EXPECT_EQ(e.Message(), u"Empty password provided to DecryptStringWithKey ");
  }
}

TEST(CryptoString, FormatFacts) {
  const String one = TCryptoUtils::EncryptString(TCryptoAlgorithm::Blowfish, u"a");
  // Blowfish adds no bytes here: one byte of text gives one byte of cipher, which Base64 writes as
  // two characters and two padding signs. The three bytes of "abc" fill a group exactly and need
  // no padding.
  EXPECT_EQ(one.size(), 4u);
  EXPECT_TRUE(EndsStr(u"==", one));
  const String three = TCryptoUtils::EncryptString(TCryptoAlgorithm::Blowfish, u"abc");
  EXPECT_EQ(three.size(), 4u);
  EXPECT_EQ(three.find(u'='), String::npos);
  const String aes = TCryptoUtils::EncryptString(TCryptoAlgorithm::AES256, u"12345678");
  // Eight characters are 16 bytes of UTF-16. That is already a whole AES block, so the padding
  // adds another one; 32 bytes make 11 Base64 groups, or 44 characters, with one "=" at the end.
  EXPECT_EQ(aes.size(), 44u);
  EXPECT_TRUE(EndsStr(u"=", aes));
  EXPECT_EQ(aes, TCryptoUtils::EncryptString(TCryptoAlgorithm::AES256, u"12345678"));  // not randomised
}

// The stored formats, derived independently from the primitives.
TEST(CryptoString, BlowfishIsCfb8OverUtf8UnderSha1OfAnsiKey) {
  const String cipher = TCryptoUtils::EncryptStringWithKey(TCryptoAlgorithm::Blowfish, u"\u00e9t", u"key\u00e9");
  const std::string bytes = Base64Decode(cipher);
  ASSERT_EQ(bytes.size(), 3u);  // UTF-8 of "ét"
  const std::uint8_t ansiKey[] = {'k', 'e', 'y', 0xE9};
  std::uint8_t digest[20];
  sha1_ctx sha;
  sha1_init(&sha);
  sha1_update(&sha, sizeof ansiKey, ansiKey);
  sha1_digest(&sha, 20, digest);
  blowfish_ctx ctx;
  blowfish_set_key(&ctx, 20, digest);
  std::uint8_t zero[8] = {}, iv[8], ks[8];
  // CFB-8 enciphers the register and uses only the first byte of the result to mask one byte of
  // text. The register starts as the enciphered zero block, so the first mask is ks[0] of E(iv).
  blowfish_encrypt(&ctx, 8, iv, zero);
  blowfish_encrypt(&ctx, 8, ks, iv);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[0]), 0xC3 ^ ks[0]);
  std::uint8_t reg[8];
  // For the next byte the register moves left by one place and takes in the cipher byte just made,
  // not the plain one. That makes each mask depend on the cipher bytes before it.
  std::memcpy(reg, iv + 1, 7);
  reg[7] = static_cast<std::uint8_t>(bytes[0]);
  blowfish_encrypt(&ctx, 8, ks, reg);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[1]), 0xA9 ^ ks[0]);
}

TEST(CryptoString, AesIsEcbPkcs7OverUtf16LeUnderSha256OfUtf8Key) {
  const String cipher = TCryptoUtils::EncryptStringWithKey(TCryptoAlgorithm::AES256, u"ab", u"k");
  const std::string bytes = Base64Decode(cipher);
  ASSERT_EQ(bytes.size(), 16u);
  std::uint8_t digest[32];
  sha256_ctx sha;
  sha256_init(&sha);
  sha256_update(&sha, 1, reinterpret_cast<const std::uint8_t*>("k"));
  sha256_digest(&sha, 32, digest);
  aes256_ctx ctx;
  aes256_set_encrypt_key(&ctx, digest);
  // "ab" in UTF-16LE is 61 00 62 00, four bytes. PKCS#7 fills the remaining 12 places with the
  // value 12, which tells the reader how many bytes to drop.
  std::uint8_t block[16] = {'a', 0, 'b', 0}, out[16];
  for (int i = 4; i < 16; ++i) block[i] = 12;
  aes256_encrypt(&ctx, 16, out, block);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 16), bytes);
}

TEST(CryptoString, RoundTripsIncludingNonBmpText) {
  // The samples include characters above U+FFFF, which take two code units in UTF-16 and four
  // bytes in UTF-8. The accented key matters too, since Blowfish hashes its ANSI bytes and AES its
  // UTF-8 bytes.
  const String samples[] = {u"a", u"password", u"12345678", u"\u00fc\u00df\u20ac", u"\U0001F600 smile \U00010348",
                            String(1000, u'x')};
  for (auto alg : {TCryptoAlgorithm::Blowfish, TCryptoAlgorithm::AES256})
    for (const String& s : samples) {
      EXPECT_EQ(TCryptoUtils::DecryptString(alg, TCryptoUtils::EncryptString(alg, s)), s);
      EXPECT_EQ(TCryptoUtils::DecryptStringWithKey(alg, TCryptoUtils::EncryptStringWithKey(alg, s, u"pw\u00e9"), u"pw\u00e9"), s);
    }
}

TEST(CryptoString, AesOfBlowfishTextRaisesCryptoError) {
  // Five letters give five cipher bytes. AES needs whole blocks of 16, so this fails on length and
  // does not hang on what the padding happens to decipher to.
  const String bf = TCryptoUtils::EncryptString(TCryptoAlgorithm::Blowfish, u"hello");
  try {
    TCryptoUtils::DecryptString(TCryptoAlgorithm::AES256, bf);
    FAIL();
  } catch (const ECryptoError& e) {
    EXPECT_TRUE(StartsStr(u"BCryptDecrypt error: ", e.Message())) << ToUTF8(e.Message());
  }
  // The other way round gives wrong text and no error.
  const String aes = TCryptoUtils::EncryptString(TCryptoAlgorithm::AES256, u"hello");
  EXPECT_NO_THROW(TCryptoUtils::DecryptString(TCryptoAlgorithm::Blowfish, aes));
}

TEST(CryptoString, GarbageNeverCrashes) {
  // A fixed seed makes each run try the same 500 texts, so a failure can be repeated.
  std::mt19937 rng(42);
  // Besides the Base64 characters there are some that do not belong: "!", an accented letter and
  // half of a surrogate pair.
  const char16_t alphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=!\u00e9\xD800";
  for (int i = 0; i < 500; ++i) {
    String s(rng() % 70, u' ');
    // Half of the byte size is the count of 16-bit units, and one less leaves out the closing
    // zero.
    for (auto& c : s) c = alphabet[rng() % (sizeof alphabet / 2 - 1)];
    for (auto alg : {TCryptoAlgorithm::Blowfish, TCryptoAlgorithm::AES256}) {
      try {
        // Both a result and an ECryptoError are accepted here. Another kind of exception would
        // leave the loop and fail the test.
        TCryptoUtils::DecryptString(alg, s);
      } catch (const ECryptoError&) {
      }
    }
  }
}

// Unused bits have to be zero, so that a run of bytes has a single accepted spelling. In "Zh=="
// the "h" is 33, binary 100001: its first two bits finish the byte and the last four, 0001, belong
// to nothing. The lenient reading would not need to mind, but this one refuses.
TEST(Base64, StrictDecodingTakesOnlyWhatTheEncoderWrites) {
  std::string out;
  for (const char16_t* text : {u"", u"Zg==", u"Zm8=", u"Zm9v", u"Zm9vYmFy", u"+/+/"}) {
    EXPECT_TRUE(TryBase64DecodeStrict(text, out)) << ToUTF8(text);
    // Encoding the result again has to give the very same text, which proves both the bytes and
    // the spelling.
    EXPECT_EQ(Base64Encode(out.data(), out.size()), text);
  }
  // A cut group, a character outside the alphabet, padding inside or too much of it, set unused
  // bits, a line break: each is refused.
  for (const char16_t* text : {u"Zm9vYg", u"Zm9", u"Zm9v!mFy", u"Zg==Zm9v", u"Z===", u"Zh==", u"Zm9=",
                               u"Zm9v\nYmFy", u"Zm9v ", u"\u00e9m9v", u"===="})
    EXPECT_FALSE(TryBase64DecodeStrict(text, out)) << ToUTF8(text);
}

// The strict and the checked readings, for both algorithms alike: what was written comes back,
// anything else is refused without an exception.
TEST(CryptoString, CheckedFormGivesBackOnlyWhatWasWritten) {
  const String samples[] = {u"", u"a", u"p@ss%word", u"\u00fc\u00df\u20ac \U0001F600", String(5000, u'x')};
  for (auto alg : {TCryptoAlgorithm::Blowfish, TCryptoAlgorithm::AES256}) {
    SCOPED_TRACE(static_cast<int>(alg));
    const auto other = alg == TCryptoAlgorithm::AES256 ? TCryptoAlgorithm::Blowfish : TCryptoAlgorithm::AES256;
    for (const String& value : samples) {
      const String cipher = TCryptoUtils::EncryptCheckedString(alg, value);
      // Even an empty value gives checked text, unlike EncryptString, which returns an empty
      // string for it. A stored empty value can thus be told from one that is absent or cut to
      // nothing.
      ASSERT_FALSE(cipher.empty());
      // Filled beforehand, so that a successful call that forgot to set the result would show,
      // above all for the empty sample.
      String back = u"stale";
      ASSERT_TRUE(TCryptoUtils::TryDecryptCheckedString(alg, cipher, back));
      EXPECT_EQ(back, value);
      EXPECT_FALSE(TCryptoUtils::TryDecryptCheckedString(other, cipher, back));
      // The unchecked cipher text of the same value is no checked text.
      if (!value.empty()) {
        EXPECT_FALSE(TCryptoUtils::TryDecryptCheckedString(alg, TCryptoUtils::EncryptString(alg, value), back));
      }
      // Every cut, every other character at each place.
      for (std::size_t n = 0; n < cipher.size(); n += 3)
        EXPECT_FALSE(TCryptoUtils::TryDecryptCheckedString(alg, cipher.substr(0, n), back)) << n;
      // The cipher text of the 5000-character sample is long and each try deciphers it anew, so
      // only the first 200 places are altered.
      for (std::size_t i = 0; i < std::min<std::size_t>(cipher.size(), 200); ++i) {
        String altered = cipher;
        // "A" becomes "B" and everything else becomes "A", so the character at this place really
        // changes, even where it is a padding sign.
        altered[i] = altered[i] == u'A' ? u'B' : u'A';
        if (altered == cipher) continue;
        EXPECT_FALSE(TCryptoUtils::TryDecryptCheckedString(alg, altered, back)) << i;
      }
    }
    String back;
    // "QUJD" is well-formed Base64 for three bytes, so it gets past the text form and has to be
    // refused for its content.
    for (const char16_t* garbage : {u"QUJD", u"not base64!", u"====", u"AAAAAAAAAAAAAAAAAAAAAA=="})
      EXPECT_FALSE(TCryptoUtils::TryDecryptCheckedString(alg, garbage, back)) << ToUTF8(garbage);
    EXPECT_FALSE(TCryptoUtils::TryDecryptString(alg, u"not base64!", back));
    String plain;
    EXPECT_TRUE(TCryptoUtils::TryDecryptString(alg, TCryptoUtils::EncryptString(alg, u"p@ss%word"), plain));
    EXPECT_EQ(plain, u"p@ss%word");
  }
  // Without a check only the form is known: cipher text that is not whole AES blocks, or bytes
  // that are no UTF-8 under Blowfish (CFB-8: the first cipher byte altered so that it deciphers
  // to 0xFF), are refused where the lenient reading gives a replacement character.
  String back;
  EXPECT_FALSE(TCryptoUtils::TryDecryptString(TCryptoAlgorithm::AES256, u"QUJD", back));
  std::string bytes = Base64Decode(TCryptoUtils::EncryptString(TCryptoAlgorithm::Blowfish, u"a"));
  // The cipher byte is 'a' ^ mask. XOR with 'a' ^ 0xFF takes out the 'a' and leaves 0xFF ^ mask,
  // which deciphers to 0xFF, a byte that UTF-8 does not use. The first mask depends on the key
  // alone, so changing this byte leaves it as it was.
  bytes[0] = static_cast<char>(bytes[0] ^ 'a' ^ 0xFF);
  const String noUtf8 = Base64Encode(bytes.data(), bytes.size());
  EXPECT_EQ(TCryptoUtils::DecryptString(TCryptoAlgorithm::Blowfish, noUtf8), u"\uFFFD");
  EXPECT_FALSE(TCryptoUtils::TryDecryptString(TCryptoAlgorithm::Blowfish, noUtf8, back));
}

// The parameter is the length of the plain data in bytes.
class CryptoStream : public ::testing::TestWithParam<int> {};

TEST_P(CryptoStream, KeepsLengthAndRoundTrips) {
  const int n = GetParam();
  std::string plain(static_cast<std::size_t>(n), '\0');
  for (int i = 0; i < n; ++i) plain[i] = static_cast<char>(i * 7 + 3);
  TBytesStream in(TBytes(plain.begin(), plain.end()));
  TMemoryStream enc;
  TCryptoUtils::EncryptStream(in, enc, u"pqrw&829#*ZXCV");
  const std::string cipher(enc.Bytes().begin(), enc.Bytes().end());
  ASSERT_EQ(cipher.size(), plain.size());
  if (n > 0) {
    EXPECT_NE(cipher, plain);
  }
  // A fresh stream over the cipher bytes starts reading at the front, whatever position enc was
  // left at.
  TBytesStream in2(enc.Bytes());
  TMemoryStream dec;
  TCryptoUtils::DecryptStream(in2, dec, u"pqrw&829#*ZXCV");
  EXPECT_EQ(std::string(dec.Bytes().begin(), dec.Bytes().end()), plain);
}

// Nothing, a tail alone, exactly one block, 1024 whole blocks, and 1024 blocks with a tail of 7.
INSTANTIATE_TEST_SUITE_P(Sizes, CryptoStream, ::testing::Values(0, 7, 8, 8192, 8199));

// CBC with the initial vector E(0); a tail shorter than a block is XORed with E(register).
TEST(CryptoStreamFormat, CbcBlocksAndXoredTail) {
  std::uint8_t digest[20];
  sha1_ctx sha;
  sha1_init(&sha);
  sha1_update(&sha, 0, nullptr);  // an empty key is allowed
  sha1_digest(&sha, 20, digest);
  blowfish_ctx ctx;
  blowfish_set_key(&ctx, 20, digest);
  std::uint8_t zero[8] = {}, iv[8];
  blowfish_encrypt(&ctx, 8, iv, zero);

  const std::string plain = "0123456789AB";  // one block and a tail of four
  TBytesStream in(TBytes(plain.begin(), plain.end()));
  TMemoryStream out;
  TCryptoUtils::EncryptStream(in, out, u"");
  const std::string c(out.Bytes().begin(), out.Bytes().end());
  std::uint8_t b[8], e[8];
  // CBC mixes the plain block with the previous cipher block before enciphering; the first block
  // has none before it and takes the initial vector.
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(plain[i]) ^ iv[i];
  blowfish_encrypt(&ctx, 8, e, b);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(e), 8), c.substr(0, 8));
  std::uint8_t t[8];
  // The register now holds the first cipher block. Enciphering it once more gives eight mask
  // bytes, of which the tail uses four, so 12 bytes in give 12 bytes out.
  blowfish_encrypt(&ctx, 8, t, e);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<std::uint8_t>(c[8 + i]), static_cast<std::uint8_t>(plain[8 + i]) ^ t[i]);
}

}  // namespace
TEST(CryptoStream, TextStreamsMustHoldUnicodeText) {
  TStringStream ansi(u"abc", TEncoding::ANSI());
  TStringStream utf16(u"abc", TEncoding::Unicode());
  TStringStream utf8(u"abc", TEncoding::UTF8());
  TMemoryStream sink;
  try {
    TCryptoUtils::EncryptStream(ansi, sink, u"k");
    ADD_FAILURE() << "enciphered a code-page text stream";
  } catch (const ECryptoError& e) {
    EXPECT_EQ(e.Message(), u"Encryption exception, input stream must use unicode encoding. Pass \"TEncoding.Unicode\" "
                           u"to the TStringStream constructor");
  }
  // The refusal comes before the first write, so the caller's output stream is still empty.
  EXPECT_EQ(sink.GetSize(), 0);
  TMemoryStream cipher;
  TCryptoUtils::EncryptStream(utf16, cipher, u"k");
  // Enciphering leaves the stream at its end, and deciphering reads from the current position.
  cipher.SetPosition(0);
  TStringStream ansiOut(u"", TEncoding::ANSI());
  try {
    TCryptoUtils::DecryptStream(cipher, ansiOut, u"k");
    ADD_FAILURE() << "deciphered into a code-page text stream";
  } catch (const ECryptoError& e) {
    EXPECT_EQ(e.Message(), u"Decryption exception, output stream must use unicode encoding. Pass \"TEncoding.Unicode\" "
                           u"to the TStringStream constructor");
  }
  TStringStream back(u"", TEncoding::Unicode());
  // The stream is not set back a second time. This works because the refused call above stopped
  // before it read from the cipher stream.
  TCryptoUtils::DecryptStream(cipher, back, u"k");
  EXPECT_EQ(back.DataString(), u"abc");
  TCryptoUtils::EncryptStream(utf8, sink, u"k");  // UTF-8 is Unicode too
  // Three bytes, one for each letter in UTF-8; the same text in UTF-16 would give six. The count
  // also relies on the sink still being empty after the refused call.
  EXPECT_EQ(sink.GetSize(), 3);
}

TEST(CNGCrypt, TextFormIsTheAesStringFormat) {
  TCNGCrypt crypt;
  const String cipher = crypt.Encrypt(u"h\u00e9llo \U0001F600", u"pw");
  EXPECT_EQ(cipher, TCryptoUtils::EncryptStringWithKey(TCryptoAlgorithm::AES256, u"h\u00e9llo \U0001F600", u"pw"));
  EXPECT_EQ(crypt.Decrypt(cipher, u"pw"), u"h\u00e9llo \U0001F600");
  // An empty password keeps the previous call's key.
  EXPECT_EQ(crypt.Decrypt(cipher, u""), u"h\u00e9llo \U0001F600");
  TBytes sixteen(16, 7), out;
  // The reader takes the last byte as the count of padding bytes. Data that already fills its
  // blocks therefore still needs padding, or its own last byte would be read as that count.
  crypt.Encrypt(sixteen, out, u"pw");
  EXPECT_EQ(out.size(), 32u);  // a whole padding block
}

TEST(CNGCrypt, NoKeyAndWrongKeyFailWithTheProvidersTexts) {
  // A new object has no earlier key to fall back on, so an empty password leaves it with none.
  TCNGCrypt fresh;
  TBytes out;
  try {
    fresh.Encrypt(TBytes{1, 2, 3}, out, u"");
    ADD_FAILURE() << "enciphered without a key";
  } catch (const ECryptoError& e) {
    EXPECT_EQ(e.Message(), u"BCryptGenerateSymmetricKey error: -1073741811");
  }
  TCNGCrypt crypt;
  const String cipher = crypt.Encrypt(u"secret", u"right");
  // The cipher text is not randomised, so the wrong key deciphers to the same bytes in each run
  // and the outcome cannot vary.
  EXPECT_THROW(crypt.Decrypt(cipher, u"wrong"), Exception);
}

TEST(CNGCrypt, FilesRoundTripAndAFailedDecipherWritesNothing) {
  // The process id keeps test runs that go on at the same time out of each other's folder.
  const std::string dir = ::testing::TempDir() + "cng-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const String plain = FromUTF8(dir + "/plain.bin"), cipher = FromUTF8(dir + "/cipher.bin"),
               back = FromUTF8(dir + "/back.bin");
  // 8199 is 512 blocks of 16 and 7 bytes more. The padding adds 9, which gives the 8208 bytes
  // expected below.
  TBytes data(8199);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
  TBytesStream(data).SaveToFile(plain);
  TCNGCrypt crypt;
  crypt.EncryptFile(plain, cipher, u"pw");
  EXPECT_EQ(std::filesystem::file_size(ToUTF8(cipher)), 8208u);
  crypt.DecryptFile(cipher, back, u"pw");
  TMemoryStream read;
  read.LoadFromFile(back);
  EXPECT_EQ(read.Bytes(), data);
  // The good result has to go first; otherwise its presence after the failing call would say
  // nothing about what that call wrote.
  std::filesystem::remove(ToUTF8(back));
  EXPECT_THROW(crypt.DecryptFile(cipher, back, u"other"), Exception);
  EXPECT_FALSE(std::filesystem::exists(ToUTF8(back)));
  std::filesystem::remove_all(dir);
}

}  // namespace taskelo
