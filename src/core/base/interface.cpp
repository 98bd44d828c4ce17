#include "core/base/interface.h"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <random>
#include <unordered_map>

#include "core/base/exceptions.h"

namespace taskelo {

namespace {

int HexValue(char16_t c) noexcept {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

bool TGUID::IsEmpty() const noexcept { return *this == TGUID{}; }

TGUID TGUID::NewGuid() {
  // One generator per thread, seeded from the system's entropy source.
  thread_local std::mt19937_64 gen([] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }());
  std::uint64_t a = gen();
  std::uint64_t b = gen();
  TGUID g;
  g.D1 = static_cast<std::uint32_t>(a >> 32);
  g.D2 = static_cast<std::uint16_t>(a >> 16);
  g.D3 = static_cast<std::uint16_t>((a & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) g.D4[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(b >> (56 - 8 * i));
  g.D4[0] = static_cast<std::uint8_t>((g.D4[0] & 0x3F) | 0x80);
  return g;
}

String GUIDToString(const TGUID& g) {
  // Written digit by digit into one string: every object created gets an ID, so this is hot.
  static constexpr char16_t cHex[] = u"0123456789ABCDEF";
  String s(38, u'-');
  std::size_t at = 0;
  const auto put = [&](std::uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) s[++at] = cHex[(value >> shift) & 0xF];
  };
  s[0] = u'{';
  put(g.D1, 8);
  ++at;
  put(g.D2, 4);
  ++at;
  put(g.D3, 4);
  ++at;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == 2) ++at;
    put(g.D4[i], 2);
  }
  s[37] = u'}';
  return s;
}

bool TryStringToGUID(StringView s, TGUID& out) noexcept {
  if (s.size() == 38) {
    if (s.front() != u'{' || s.back() != u'}') return false;
    s = s.substr(1, 36);
  }
  if (s.size() != 36 || s[8] != u'-' || s[13] != u'-' || s[18] != u'-' || s[23] != u'-') return false;
  std::uint8_t bytes[16];
  std::size_t k = 0;
  for (std::size_t i = 0; i < 36 && k < 16;) {
    if (s[i] == u'-') {
      ++i;
      continue;
    }
    int hi = HexValue(s[i]), lo = HexValue(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[k++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  TGUID g;
  g.D1 = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) | bytes[3];
  g.D2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  g.D3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  for (std::size_t i = 0; i < 8; ++i) g.D4[i] = bytes[8 + i];
  out = g;
  return true;
}

TGUID StringToGUID(StringView s) {
  TGUID g;
  if (!TryStringToGUID(s, g)) throw EConvertError(u"'" + String(s) + u"' is not a valid GUID value");
  return g;
}

String NewGUIDString() { return GUIDToString(TGUID::NewGuid()); }

namespace interface_cast {
namespace {

struct TCastKeyHash {
  std::size_t operator()(const TCastKey& k) const noexcept {
    std::size_t h = reinterpret_cast<std::uintptr_t>(k.Dynamic);
    h = h * 0x9E3779B97F4A7C15ull ^ reinterpret_cast<std::uintptr_t>(k.Source);
    h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::size_t>(k.Position);
    h = h * 0x9E3779B97F4A7C15ull ^ reinterpret_cast<std::uintptr_t>(k.Target);
    return h ^ (h >> 29);
  }
};

std::atomic<unsigned> gCastGeneration{0};

struct TThreadCasts {
  unsigned Generation = gCastGeneration.load(std::memory_order_acquire);
  std::unordered_map<TCastKey, std::ptrdiff_t, TCastKeyHash> Answers;

  // The answers, emptied first when they predate the last ForgetAll.
  std::unordered_map<TCastKey, std::ptrdiff_t, TCastKeyHash>& Current() noexcept {
    const unsigned now = gCastGeneration.load(std::memory_order_acquire);
    if (now != Generation) {
      Answers.clear();
      Generation = now;
    }
    return Answers;
  }
};

TThreadCasts& ThreadCasts() noexcept {
  thread_local TThreadCasts casts;
  return casts;
}

}  // namespace

bool Lookup(const TCastKey& key, std::ptrdiff_t& delta) noexcept {
  auto& answers = ThreadCasts().Current();
  auto found = answers.find(key);
  if (found == answers.end()) return false;
  delta = found->second;
  return true;
}

void Remember(const TCastKey& key, std::ptrdiff_t delta) noexcept {
  try {
    ThreadCasts().Current().emplace(key, delta);
  } catch (...) {  // out of memory: the cast is asked again next time
  }
}

void ForgetAll() noexcept { gCastGeneration.fetch_add(1, std::memory_order_acq_rel); }

unsigned Generation() noexcept { return gCastGeneration.load(std::memory_order_acquire); }

}  // namespace interface_cast

}  // namespace taskelo

// Every pure virtual slot of the library's interface tables points here. Defined inside the
// library (and hidden), those slots are fixed up at load as plain relative pointers instead of
// some 30,000 look-ups of the C++ runtime's symbol; a call still ends the process as it would
// there.
extern "C" __attribute__((visibility("hidden"), noreturn)) void __cxa_pure_virtual() {
  static const char kText[] = "pure virtual method called\n";
  [[maybe_unused]] const auto written = ::write(2, kText, sizeof kText - 1);
  std::terminate();
}
