#include "core/base/secrets/secret_registry.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace taskelo {

namespace {

// Letter case folded one UTF-16 unit at a time, so that a position in the folded text is the
// same position in the text. Upper then lower, so that the forms that share an upper case
// (s and the long s, k and the Kelvin sign) fold alike.
char16_t Fold(char16_t c) noexcept {
  if (c < 0x80) return AsciiLower(c);
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  const char32_t folded = UnicodeLower(UnicodeUpper(c));
  return folded <= 0xFFFF && (folded < 0xD800 || folded > 0xDFFF) ? static_cast<char16_t>(folded) : c;
}

String Folded(StringView text) {
  String out(text.size(), u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = Fold(text[i]);
  return out;
}

// The secrets, folded, grouped by length (longest first) and sorted within each length, so that a
// text is scanned once: only at a unit that starts some secret are the windows of the known
// lengths looked up, each by a binary search.
class TRegistry {
 public:
  bool Empty() const noexcept { return !FAny.load(std::memory_order_acquire); }
  std::size_t Longest() const noexcept { return FLongest.load(std::memory_order_acquire); }

  bool Knows(StringView text) const {
    if (text.empty() || Empty()) return false;
    const String folded = Folded(text);
    std::shared_lock guard(FLock);
    return Holds(folded);
  }

  void Add(StringView clearText) {
    // Asterisks alone read the same as the mask: masking them would only make each mask longer
    // every time a masked text is masked again.
    if (clearText.find_first_not_of(u'*') == StringView::npos) return;
    String folded = Folded(clearText);
    {
      std::shared_lock guard(FLock);
      if (Holds(folded)) return;  // most reports are of values already known
    }
    std::unique_lock guard(FLock);
    if (Holds(folded)) return;
    FFirst.set(folded[0]);
    // The ASCII units that fold to a first unit, for the look that takes no lock.
    for (char16_t c = 0; c < 0x80; ++c)
      if (AsciiLower(c) == folded[0])
        FAsciiStart[c / 64].fetch_or(std::uint64_t{1} << (c % 64), std::memory_order_release);
    auto group = std::find_if(FGroups.begin(), FGroups.end(),
                              [&](const TGroup& g) { return g.Length <= folded.size(); });
    if (group == FGroups.end() || group->Length != folded.size())
      group = FGroups.insert(group, TGroup{folded.size(), {}});
    auto& secrets = group->Secrets;
    if (folded.size() > FLongest.load(std::memory_order_relaxed)) FLongest.store(folded.size(), std::memory_order_release);
    secrets.insert(std::lower_bound(secrets.begin(), secrets.end(), folded), std::move(folded));
    FAny.store(true, std::memory_order_release);
  }

  std::size_t PendingLength(StringView text) const {
    if (text.empty() || Empty()) return 0;
    std::shared_lock guard(FLock);
    if (FGroups.empty()) return 0;
    const std::size_t most = std::min(text.size(), FGroups.front().Length - 1);
    const String folded = Folded(text.substr(text.size() - most));
    for (std::size_t k = most; k > 0; --k) {
      const StringView end(folded.data() + most - k, k);
      if (!FFirst.test(end[0])) continue;
      for (const TGroup& group : FGroups) {
        if (group.Length <= k) break;  // longest first: the rest are no longer
        // A secret that begins with the end is the first one not less than it.
        const auto it = std::lower_bound(group.Secrets.begin(), group.Secrets.end(), end,
                                         [](const String& a, StringView b) { return StringView(a) < b; });
        if (it != group.Secrets.end() && StringView(*it).substr(0, k) == end) return k;
      }
    }
    return 0;
  }

  // The first position worth a closer look: an ASCII unit that starts a secret (letter case
  // folded), or any other unit (the locked scan folds it); the size when there is none. Most
  // texts have none, and are answered without the lock.
  std::size_t NextCandidate(const String& text, std::size_t from) const noexcept {
    const std::uint64_t low = FAsciiStart[0].load(std::memory_order_acquire);
    const std::uint64_t high = FAsciiStart[1].load(std::memory_order_acquire);
    const char16_t* p = text.data();
    const std::size_t n = text.size();
    for (std::size_t i = from; i < n; ++i) {
      const char16_t c = p[i];
      if (c >= 0x80 || (((c < 64 ? low : high) >> (c % 64)) & 1)) return i;
    }
    return n;
  }

  const String& Mask(const String& text, String& buffer) const {
    if (Empty()) return text;
    const std::size_t from = NextCandidate(text, 0);
    const std::size_t n = text.size();
    if (from == n) return text;
    std::shared_lock guard(FLock);
    // One folded window per candidate position, as long as the longest secret that fits.
    String window;
    String out;
    bool masking = false;
    std::size_t copied = 0;                     // text before this is in out
    std::size_t coverStart = 0, coverEnd = 0;   // the occurrences being merged
    auto flush = [&] {
      if (!masking) {
        masking = true;
        out.reserve(n);
      }
      out.append(text, copied, coverStart - copied);
      out.append(cMaskedSecret);
      copied = coverEnd;
    };
    bool covering = false;
    for (std::size_t i = from; i < n; i = NextCandidate(text, i + 1)) {
      const char16_t first = Fold(text[i]);
      if (!FFirst.test(first)) continue;
      bool folded = false;
      for (const TGroup& group : FGroups) {
        const std::size_t length = group.Length;
        if (length > n - i) continue;
        if (!folded) {
          // The longest group that fits comes first: fold for it, shorter ones read a prefix.
          window.resize(length);
          window[0] = first;
          for (std::size_t k = 1; k < length; ++k) window[k] = Fold(text[i + k]);
          folded = true;
        }
        const StringView candidate(window.data(), length);
        if (!std::binary_search(group.Secrets.begin(), group.Secrets.end(), candidate,
                                [](const auto& a, const auto& b) { return StringView(a) < StringView(b); }))
          continue;
        // The longest occurrence starting here; one that overlaps the last widens it.
        if (covering && i < coverEnd) {
          coverEnd = std::max(coverEnd, i + length);
        } else {
          if (covering) flush();
          covering = true;
          coverStart = i;
          coverEnd = i + length;
        }
        break;
      }
    }
    if (!covering) return text;
    flush();
    out.append(text, copied, String::npos);
    buffer = std::move(out);
    return buffer;
  }

 private:
  struct TGroup {
    std::size_t Length;
    std::vector<String> Secrets;  // folded, sorted
  };

  bool Holds(const String& folded) const {
    for (const TGroup& group : FGroups)
      if (group.Length == folded.size())
        return std::binary_search(group.Secrets.begin(), group.Secrets.end(), folded);
    return false;
  }

  std::atomic<bool> FAny{false};
  std::atomic<std::size_t> FLongest{0};  // written under FLock's exclusive hold
  mutable std::shared_mutex FLock;
  std::vector<TGroup> FGroups;  // guarded by FLock; longest first
  std::bitset<0x10000> FFirst;  // guarded by FLock; the folded first unit of each secret
  // The ASCII units whose folded form is such a first unit, bit c of word c / 64; only grows.
  std::atomic<std::uint64_t> FAsciiStart[2] = {0, 0};
};

// Never destroyed: texts are masked while static objects are torn down.
TRegistry& Registry() {
  static auto* registry = new TRegistry();
  return *registry;
}

}  // namespace

void TSecretRegistry::Add(StringView clearText) { Registry().Add(clearText); }

void TSecretRegistry::AddDerived(StringView source, StringView derived) {
  if (derived.size() < cMinDerivedLength || Registry().Empty()) return;
  if (Registry().Knows(source)) Registry().Add(derived);
}

bool TSecretRegistry::Empty() noexcept { return Registry().Empty(); }

std::size_t TSecretRegistry::Longest() noexcept { return Registry().Longest(); }

std::size_t TSecretRegistry::PendingLength(StringView text) { return Registry().PendingLength(text); }

bool TSecretRegistry::Knows(StringView text) { return Registry().Knows(text); }

String TSecretRegistry::Mask(const String& text) {
  String buffer;
  const String& masked = Registry().Mask(text, buffer);
  return &masked == &text ? text : buffer;
}

bool TSecretRegistry::Occurs(const String& text) {
  String buffer;
  return !text.empty() && &Registry().Mask(text, buffer) != &text;
}

const String& TSecretRegistry::Mask(const String& text, String& buffer) { return Registry().Mask(text, buffer); }

}  // namespace taskelo
