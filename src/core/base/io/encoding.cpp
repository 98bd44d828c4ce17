/*
 * Converts between UTF-16 strings and bytes: UTF-8, UTF-16, ASCII and Windows-1252 have converters
 * of their own, and other code pages go through iconv. GetEncoding answers with a built-in or
 * looks in a registry, which makes an iconv converter at the first request and keeps it, so the
 * plain pointers handed out stay valid. The ANSI choice is one atomic pointer that SetAnsiCodePage
 * replaces. A reader working in blocks asks IncompleteTailLength before it calls GetString, so
 * that a character cut by the end of a block is not decoded as an error.
 */
#include "core/base/io/encoding.h"

#include <iconv.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "core/base/exceptions.h"
#include "core/base/format.h"

namespace taskelo {

namespace {

constexpr std::uint8_t kUtf8Bom[] = {0xEF, 0xBB, 0xBF};
constexpr std::uint8_t kUtf16LeBom[] = {0xFF, 0xFE};
constexpr std::uint8_t kUtf16BeBom[] = {0xFE, 0xFF};

bool StartsWithBytes(const std::uint8_t* data, std::size_t size, const std::uint8_t* mark, std::size_t len) {
  // The size is tested first, so that memcmp does not read past the end of short data.
  return size >= len && std::memcmp(data, mark, len) == 0;
}

// Code points of Windows-1252 bytes 0x80 to 0x9F; the five bytes the code page leaves
// undefined map to the C1 control of the same value, as the Windows conversion does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Number of UTF-16 units a replacement covers: a valid surrogate pair is one character.
std::size_t CharUnits(StringView text, std::size_t i) {
  // The index must lie inside the text. A lone surrogate, even a high one at the very end, counts
  // as one unit, so a caller's loop always moves forward.
  return (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) ? 2 : 1;
}

class TUTF8Encoding final : public TEncoding {
 public:
  TBytes GetBytes(StringView text) const override {
    std::string s = ToUTF8(text);
    return TBytes(s.begin(), s.end());
  }
  String GetString(const std::uint8_t* data, std::size_t size) const override {
    return FromUTF8(std::string_view(reinterpret_cast<const char*>(data), size));
  }
  TBytes GetPreamble() const override { return TBytes(std::begin(kUtf8Bom), std::end(kUtf8Bom)); }
  int CodePage() const noexcept override { return 65001; }
  String EncodingName() const override { return u"UTF-8"; }
  int MaxBytesPerChar() const noexcept override { return 4; }
  // Data ending in E2 82 gives 2: 82 is a trail byte, then E2 needs three bytes and only two are
  // there. With the full E2 82 AC the lead is found at back = 3, nothing is missing and the result
  // is 0.
  std::size_t IncompleteTailLength(const std::uint8_t* data, std::size_t size) const override {
    // Look back at most three bytes for a lead byte whose sequence runs past the end.
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
      std::uint8_t b = data[size - back];
      if ((b & 0xC0) == 0x80) continue;  // trail byte: keep looking for its lead
      // Bytes that cannot lead a valid sequence (C0, C1, F5 and above) get length 1, so they are
      // not held back for a next block that could not complete them.
      std::size_t need = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 1;
      return need > back ? back : 0;
    }
    return 0;
  }
};

class TUTF16Encoding final : public TEncoding {
 public:
  explicit TUTF16Encoding(bool bigEndian) : FBigEndian(bigEndian) {}
  TBytes GetBytes(StringView text) const override {
    TBytes out(text.size() * 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
      std::uint8_t lo = static_cast<std::uint8_t>(text[i] & 0xFF);
      std::uint8_t hi = static_cast<std::uint8_t>(text[i] >> 8);
      // U+20AC has lo AC and hi 20: it is written as AC 20 in little-endian order and as 20 AC in
      // big-endian order.
      out[2 * i] = FBigEndian ? hi : lo;
      out[2 * i + 1] = FBigEndian ? lo : hi;
    }
    return out;
  }
  String GetString(const std::uint8_t* data, std::size_t size) const override {
    // The division drops an odd last byte: five bytes give two units here, and the fifth is
    // answered with U+FFFD at the end.
    String out(size / 2, u'\0');
    if (!FBigEndian && std::endian::native == std::endian::little) {
      // The units as they are: project files and text readers decode megabytes this way.
      if (!out.empty()) std::memcpy(out.data(), data, out.size() * 2);
    } else {
      for (std::size_t i = 0; i < size / 2; ++i) {
        std::uint8_t a = data[2 * i], b = data[2 * i + 1];
        out[i] = FBigEndian ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
      }
    }
    if (size % 2) out += u'\xFFFD';  // a dangling half unit
    return out;
  }
  TBytes GetPreamble() const override {
    return FBigEndian ? TBytes(std::begin(kUtf16BeBom), std::end(kUtf16BeBom))
                       : TBytes(std::begin(kUtf16LeBom), std::end(kUtf16LeBom));
  }
  int CodePage() const noexcept override { return FBigEndian ? 1201 : 1200; }
  String EncodingName() const override { return FBigEndian ? u"UTF-16BE" : u"UTF-16LE"; }
  int MaxBytesPerChar() const noexcept override { return 4; }
  std::size_t IncompleteTailLength(const std::uint8_t* data, std::size_t size) const override {
    // Both kinds of cut can meet: for the little-endian bytes 41 00 3D D8 00, odd is 1 and the
    // last whole unit is the high surrogate D83D, so 3 bytes are given back.
    std::size_t odd = size % 2;
    std::size_t whole = size - odd;
    if (whole >= 2) {
      std::uint8_t a = data[whole - 2], b = data[whole - 1];
      char16_t last = FBigEndian ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
      if (IsHighSurrogate(last)) return odd + 2;  // its low half is still to come
    }
    return odd;
  }

 private:
  bool FBigEndian;
};

class TASCIIEncoding final : public TEncoding {
 public:
  TBytes GetBytes(StringView text) const override {
    TBytes out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
      char16_t c = text[i];
      out.push_back(c < 0x80 ? static_cast<std::uint8_t>(c) : '?');
      // Steps over both halves of a surrogate pair, so that one character gives one '?' and not
      // two.
      i += c < 0x80 ? 1 : CharUnits(text, i);
    }
    return out;
  }
  String GetString(const std::uint8_t* data, std::size_t size) const override {
    String out(size, u'\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = data[i] < 0x80 ? data[i] : u'?';
    return out;
  }
  int CodePage() const noexcept override { return 20127; }
  String EncodingName() const override { return u"US-ASCII"; }
  int MaxBytesPerChar() const noexcept override { return 1; }
};

class TWindows1252Encoding final : public TEncoding {
 public:
  TBytes GetBytes(StringView text) const override {
    TBytes out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
      char16_t c = text[i];
      std::uint8_t b = '?';
      std::size_t step = 1;
      // In these ranges the byte equals the code point. U+0080 to U+009F are left to the table,
      // because there the code page mostly differs.
      if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        b = static_cast<std::uint8_t>(c);
      } else {
        // The euro sign U+20AC is found at k = 0 and becomes byte 0x80. No value occurs twice in
        // the table, so at most one k matches; without a match b stays '?'.
        for (int k = 0; k < 32; ++k)
          if (kCp1252High[k] == c) b = static_cast<std::uint8_t>(0x80 + k);
        step = CharUnits(text, i);
      }
      out.push_back(b);
      i += step;
    }
    return out;
  }
  String GetString(const std::uint8_t* data, std::size_t size) const override {
    String out(size, u'\0');
    for (std::size_t i = 0; i < size; ++i) {
      std::uint8_t b = data[i];
      out[i] = (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : b;
    }
    return out;
  }
  int CodePage() const noexcept override { return 1252; }
  String EncodingName() const override { return u"Windows-1252"; }
  int MaxBytesPerChar() const noexcept override { return 1; }
};

// Any other code page through iconv. A conversion descriptor keeps shift state, so each call
// opens its own; the cost is small next to file input and output.
class TIconvEncoding final : public TEncoding {
 public:
  TIconvEncoding(int codePage, std::string name, int maxBytes)
      : FCodePage(codePage), FName(std::move(name)), FMaxBytes(maxBytes) {}

  static bool Available(const std::string& name) {
    iconv_t cd = iconv_open("UTF-16LE", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
  }

  TBytes GetBytes(StringView text) const override {
    iconv_t cd = Open(FName.c_str(), "UTF-16LE");
    TBytes out;
    const char* in = reinterpret_cast<const char*>(text.data());
    std::size_t inLeft = text.size() * 2;
    char buf[4096];
    // The replacement must be in the target encoding: in UTF-32LE a '?' is the four bytes 3F 00 00
    // 00.
    TBytes question = Encode1(cd, u'?');
    while (inLeft > 0) {
      char* o = buf;
      std::size_t oLeft = sizeof buf;
      // iconv moves in and inLeft past what it has converted, so a full buffer (E2BIG) only means
      // another round with the same descriptor.
      std::size_t r = iconv(cd, const_cast<char**>(&in), &inLeft, &o, &oLeft);
      out.insert(out.end(), buf, o);
      if (r == static_cast<std::size_t>(-1)) {
        if (errno == E2BIG) continue;
        // Unmappable or malformed: one '?' for the character, as the Windows conversion does.
        out.insert(out.end(), question.begin(), question.end());
        // iconv stops in front of the character it cannot convert. The loop has to step over it, 4
        // bytes for a surrogate pair and 2 for any other unit, or it would fail on the same one
        // for ever.
        std::size_t unit = (inLeft >= 4 && IsHighSurrogate(Unit(in)) && IsLowSurrogate(Unit(in + 2))) ? 4 : 2;
        unit = std::min(unit, inLeft);
        in += unit;
        inLeft -= unit;
      }
    }
    // A stateful encoding such as ISO-2022-JP may need closing bytes that return it to its initial
    // state; they come out only when iconv is called without input.
    Flush(cd, out);
    iconv_close(cd);
    return out;
  }

  String GetString(const std::uint8_t* data, std::size_t size) const override {
    std::size_t consumed = 0;
    String out = Decode(data, size, consumed, true);
    return out;
  }

  std::size_t IncompleteTailLength(const std::uint8_t* data, std::size_t size) const override {
    if (FMaxBytes == 1) return 0;
    std::size_t consumed = 0;
    // Decodes the whole block just to learn where it stops, and drops the text. If 10 bytes end in
    // a lone lead byte, consumed is 9 and the result is 1.
    Decode(data, size, consumed, false);
    return size - consumed;
  }

  int CodePage() const noexcept override { return FCodePage; }
  String EncodingName() const override { return FromUTF8(FName); }
  int MaxBytesPerChar() const noexcept override { return FMaxBytes; }

 private:
  static iconv_t Open(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
      throw ENotSupportedException(Format(u"Code page %s is not supported", {FromUTF8(from[0] == 'U' ? to : from)}));
    return cd;
  }
  static char16_t Unit(const char* p) {
    // Plain char may be signed: without the casts a low byte such as 0xAC would turn negative and
    // fill the upper half of the unit with ones.
    return static_cast<char16_t>(static_cast<std::uint8_t>(p[0]) | (static_cast<std::uint8_t>(p[1]) << 8));
  }
  static TBytes Encode1(iconv_t cd, char16_t c) {
    char in[2] = {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    char* ip = in;
    std::size_t inLeft = 2;
    char buf[16];
    char* o = buf;
    std::size_t oLeft = sizeof buf;
    if (iconv(cd, &ip, &inLeft, &o, &oLeft) == static_cast<std::size_t>(-1)) return TBytes{'?'};
    return TBytes(buf, o);
  }
  static void Flush(iconv_t cd, TBytes& out) {
    char buf[64];
    char* o = buf;
    std::size_t oLeft = sizeof buf;
    iconv(cd, nullptr, nullptr, &o, &oLeft);
    out.insert(out.end(), buf, o);
  }
  // Decodes; consumed tells how far the input was understood. With atEnd, an incomplete tail
  // becomes U+FFFD instead of stopping.
  String Decode(const std::uint8_t* data, std::size_t size, std::size_t& consumed, bool atEnd) const {
    iconv_t cd = Open("UTF-16LE", FName.c_str());
    String out;
    const char* in = reinterpret_cast<const char*>(data);
    std::size_t inLeft = size;
    char buf[4096];
    while (inLeft > 0) {
      char* o = buf;
      std::size_t oLeft = sizeof buf;
      std::size_t r = iconv(cd, const_cast<char**>(&in), &inLeft, &o, &oLeft);
      for (char* p = buf; p + 1 < o; p += 2) out += Unit(p);
      if (r == static_cast<std::size_t>(-1)) {
        if (errno == E2BIG) continue;
        // Leaves inLeft at the length of the cut tail, from which the caller works out how much to
        // give back.
        if (errno == EINVAL && !atEnd) break;
        out += u'\xFFFD';
        // The whole cut tail is answered by the one U+FFFD just added, however many bytes it has.
        if (errno == EINVAL) {
          inLeft = 0;
          in = reinterpret_cast<const char*>(data) + size;
          break;
        }
        // Only one byte is skipped after a malformed sequence, so that decoding can pick up again
        // at the very next byte.
        ++in;
        --inLeft;
      }
    }
    iconv_close(cd);
    consumed = size - inLeft;
    return out;
  }

  int FCodePage;
  std::string FName;
  int FMaxBytes;
};

std::string IconvNameOf(int cp) {
  // The part number is the distance from 28590: 28592 gives ISO-8859-2.
  if (cp >= 28591 && cp <= 28599) return "ISO-8859-" + std::to_string(cp - 28590);
  switch (cp) {
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 12000: return "UTF-32LE";
    case 12001: return "UTF-32BE";
    case 950: return "BIG5";
    case 20932:
    case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 54936: return "GB18030";
    case 50220: return "ISO-2022-JP";
    // Builds a name such as CP437 without knowing whether iconv has it; GetEncoding tests that
    // with Available.
    default: return "CP" + std::to_string(cp);
  }
}

// The name must have passed TIconvEncoding::Available, because the descriptor opened here is not
// checked.
int MaxBytesOf(const std::string& name) {
  if (name.rfind("UTF-32", 0) == 0) return 4;
  // A single-byte code page decodes every byte on its own; a byte that alone is an incomplete
  // sequence marks a multi-byte one.
  iconv_t cd = iconv_open("UTF-16LE", name.c_str());
  bool multiByte = false;
  for (int b = 0x80; b < 0x100 && !multiByte; ++b) {
    char in[1] = {static_cast<char>(b)};
    char* ip = in;
    std::size_t inLeft = 1;
    char out[8];
    char* op = out;
    std::size_t oLeft = sizeof out;
    // Returns the descriptor to its initial state, so that a byte is not judged by what the probe
    // before it left behind.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::size_t r = iconv(cd, &ip, &inLeft, &op, &oLeft);
    multiByte = r == static_cast<std::size_t>(-1) && errno == EINVAL;
  }
  iconv_close(cd);
  // The code here only tells 1 from more than 1: with 1, IncompleteTailLength answers 0 without
  // decoding.
  return multiByte ? 4 : 1;
}

// Callers hold raw pointers to these encodings, so an entry must not be erased or replaced while
// the process runs.
struct Registry {
  std::mutex lock;
  std::map<int, std::unique_ptr<TEncoding>> byCodePage;  // guarded by lock; never shrinks
  std::map<std::string, std::unique_ptr<TEncoding>> byName;  // guarded by lock
};

Registry& Reg() {
  static Registry r;
  return r;
}

const TEncoding* Windows1252() {
  static const TWindows1252Encoding e;
  return &e;
}

std::atomic<const TEncoding*>& AnsiSlot() {
  static std::atomic<const TEncoding*> slot{Windows1252()};
  return slot;
}

}  // namespace

std::size_t TEncoding::IncompleteTailLength(const std::uint8_t*, std::size_t) const { return 0; }

// A UTF-8 block starting EF BB BF gives 3. An encoding without a preamble gives 0 for all data.
std::size_t TEncoding::PreambleLengthAt(const std::uint8_t* data, std::size_t size) const {
  TBytes p = GetPreamble();
  return !p.empty() && StartsWithBytes(data, size, p.data(), p.size()) ? p.size() : 0;
}

// Made at the first call, which the language keeps thread-safe, so it can also be used while other
// static objects are being set up. The other built-ins work the same way.
const TEncoding* TEncoding::UTF8() {
  static const TUTF8Encoding e;
  return &e;
}
const TEncoding* TEncoding::Unicode() {
  static const TUTF16Encoding e(false);
  return &e;
}
const TEncoding* TEncoding::BigEndianUnicode() {
  static const TUTF16Encoding e(true);
  return &e;
}
const TEncoding* TEncoding::ASCII() {
  static const TASCIIEncoding e;
  return &e;
}
const TEncoding* TEncoding::ANSI() { return AnsiSlot().load(std::memory_order_acquire); }

const TEncoding* TEncoding::GetEncoding(int codePage) {
  switch (codePage) {
    case 65001: return UTF8();
    case 1200: return Unicode();
    case 1201: return BigEndianUnicode();
    case 20127: return ASCII();
    case 1252: return Windows1252();
    default: break;
  }
  Registry& r = Reg();
  // Held through the iconv tests as well, so that two threads asking for the same new code page
  // get the same object.
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.byCodePage.find(codePage);
  if (it != r.byCodePage.end()) return it->second.get();
  std::string name = IconvNameOf(codePage);
  // Tested before anything is stored: an unknown code page leaves no entry behind, and the next
  // request for it tries iconv again.
  if (codePage <= 0 || !TIconvEncoding::Available(name))
    throw ENotSupportedException(Format(u"Code page %d is not supported", {codePage}));
  auto e = std::make_unique<TIconvEncoding>(codePage, name, MaxBytesOf(name));
  const TEncoding* p = e.get();
  r.byCodePage.emplace(codePage, std::move(e));
  return p;
}

// Goes to iconv without looking at the built-ins: even "UTF-8" asked for by name gives an iconv
// encoding, with code page 0 and an empty preamble, not the object UTF8() returns.
const TEncoding* TEncoding::GetEncodingByName(StringView iconvName) {
  std::string name = ToUTF8(iconvName);
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.byName.find(name);
  if (it != r.byName.end()) return it->second.get();
  if (name.empty() || !TIconvEncoding::Available(name))
    throw ENotSupportedException(Format(u"Encoding %s is not supported", {String(iconvName)}));
  auto e = std::make_unique<TIconvEncoding>(0, name, MaxBytesOf(name));
  const TEncoding* p = e.get();
  r.byName.emplace(name, std::move(e));
  return p;
}

void TEncoding::SetAnsiCodePage(int codePage) {
  // GetEncoding runs first, so when it raises, the former ANSI encoding stays in force. The
  // release store pairs with the acquire load in ANSI(): a thread that sees the new pointer also
  // sees the finished object. Pointers taken from ANSI() earlier do not change.
  AnsiSlot().store(GetEncoding(codePage), std::memory_order_release);
}

int TEncoding::AnsiCodePage() noexcept { return ANSI()->CodePage(); }

// The three marks differ in their first byte, so at most one can match. markLength is set on every
// path, to 0 when there is no mark.
const TEncoding* TEncoding::DetectBOM(const std::uint8_t* data, std::size_t size, std::size_t& markLength) {
  if (StartsWithBytes(data, size, kUtf8Bom, 3)) {
    markLength = 3;
    return UTF8();
  }
  if (StartsWithBytes(data, size, kUtf16LeBom, 2)) {
    markLength = 2;
    return Unicode();
  }
  if (StartsWithBytes(data, size, kUtf16BeBom, 2)) {
    markLength = 2;
    return BigEndianUnicode();
  }
  markLength = 0;
  return nullptr;
}

TBytes ConvertBytes(const TEncoding& from, const TEncoding& to, const std::uint8_t* data, std::size_t size) {
  // GetBytes returns the text alone, so a caller that wants a byte-order mark in the result has to
  // add to.GetPreamble() itself.
  return to.GetBytes(from.GetString(data, size));
}

}  // namespace taskelo
