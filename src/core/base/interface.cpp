#include "core/base/interface.h"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <random>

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
  if (!TryStringToGUID(s, g)) throw EConvertError(u"'" + MessageValue(s) + u"' is not a valid GUID value");
  return g;
}

String NewGUIDString() { return GUIDToString(TGUID::NewGuid()); }

namespace interface_cast {
namespace {

std::size_t HashOf(const TCastKey& k) noexcept {
  std::size_t h = reinterpret_cast<std::uintptr_t>(k.Dynamic);
  h = h * 0x9E3779B97F4A7C15ull ^ reinterpret_cast<std::uintptr_t>(k.Source);
  h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::size_t>(k.Position);
  h = h * 0x9E3779B97F4A7C15ull ^ reinterpret_cast<std::uintptr_t>(k.Target);
  return h ^ (h >> 29);
}

std::atomic<unsigned> gCastGeneration{0};

// One table for all threads, each slot behind a sequence number (odd while it is written): a
// look-up is a few loads and compares, with no lock and no thread-local look-up, and a thread
// finds the answers other threads have asked. A key that meets another in its slot replaces it;
// the loser is asked of the run-time type system again.
struct alignas(64) TSlot {
  std::atomic<unsigned> Sequence{0};
  std::atomic<unsigned> Generation{0};
  std::atomic<const std::type_info*> Dynamic{nullptr}, Source{nullptr}, Target{nullptr};
  std::atomic<std::ptrdiff_t> Position{0}, Delta{0};
};

constexpr std::size_t cSlots = 4096;  // a power of two
TSlot gSlots[cSlots];

TSlot& SlotOf(const TCastKey& key) noexcept { return gSlots[HashOf(key) & (cSlots - 1)]; }

}  // namespace

bool Lookup(const TCastKey& key, std::ptrdiff_t& delta) noexcept {
  TSlot& slot = SlotOf(key);
  const unsigned before = slot.Sequence.load(std::memory_order_acquire);
  if (before & 1u) return false;
  const bool same = slot.Dynamic.load(std::memory_order_relaxed) == key.Dynamic &&
                    slot.Source.load(std::memory_order_relaxed) == key.Source &&
                    slot.Position.load(std::memory_order_relaxed) == key.Position &&
                    slot.Target.load(std::memory_order_relaxed) == key.Target &&
                    slot.Generation.load(std::memory_order_relaxed) == gCastGeneration.load(std::memory_order_relaxed);
  const std::ptrdiff_t answer = slot.Delta.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (!same || slot.Sequence.load(std::memory_order_relaxed) != before) return false;
  delta = answer;
  return true;
}

void Remember(const TCastKey& key, std::ptrdiff_t delta) noexcept {
  TSlot& slot = SlotOf(key);
  unsigned seq = slot.Sequence.load(std::memory_order_relaxed);
  // Another thread writing this slot wins; the answer is simply not kept this time.
  if ((seq & 1u) || !slot.Sequence.compare_exchange_strong(seq, seq + 1, std::memory_order_acquire)) return;
  std::atomic_thread_fence(std::memory_order_release);  // a reader that sees any new field sees the odd number
  slot.Generation.store(gCastGeneration.load(std::memory_order_acquire), std::memory_order_relaxed);
  slot.Dynamic.store(key.Dynamic, std::memory_order_relaxed);
  slot.Source.store(key.Source, std::memory_order_relaxed);
  slot.Position.store(key.Position, std::memory_order_relaxed);
  slot.Target.store(key.Target, std::memory_order_relaxed);
  slot.Delta.store(delta, std::memory_order_relaxed);
  slot.Sequence.store(seq + 2, std::memory_order_release);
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
