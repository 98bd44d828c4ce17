#include "core/base/secrets/secret_registry.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/secrets/secret_forms.h"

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

// The secrets, folded, in a trie, so that a text is scanned once whatever the number of secrets
// and forms: only at a unit that starts some secret is the trie walked, as far as the text
// follows a secret, which is one or two units for most texts. The trie holds the first cDepth
// units of each form; the rest of a longer one is kept whole at the node where its first units
// end, so that a long secret (a key, a certificate) and its forms cost their own length, not a
// node per unit.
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
      if (FRegistered.count(folded)) return;  // most reports are of values already known
    }
    // The forms are made once, when a value is new, and outside the lock.
    std::vector<String> forms;
    for (const String& form : SecretForms(clearText)) forms.push_back(Folded(form));
    std::sort(forms.begin(), forms.end());  // the text's letter case variants fold alike
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    std::unique_lock guard(FLock);
    if (!FRegistered.insert(std::move(folded)).second) return;
    for (const String& form : forms) Insert(form);
    FAny.store(true, std::memory_order_release);
  }

  std::size_t PendingLength(StringView text) const {
    if (text.empty() || Empty()) return 0;
    const std::size_t longest = Longest();
    if (longest < 2) return 0;
    const std::size_t most = std::min(text.size(), longest - 1);
    const StringView end = text.substr(text.size() - most);
    // Most ends hold no unit that starts a secret: answered without the lock.
    if (NextCandidate(end, 0) == most) return 0;
    std::shared_lock guard(FLock);
    // The longest end along which the trie goes on: some form begins with it and is longer.
    for (std::size_t k = most; k > 0; --k) {
      const std::size_t from = most - k;
      if (!FFirst.test(Fold(end[from]))) continue;
      std::uint32_t node = 0;
      std::size_t j = from;
      const std::size_t stop = std::min(most, from + cDepth);
      while (j < stop && (node = Child(node, Fold(end[j]))) != 0) ++j;
      if (j != stop) continue;
      const TNode& at = FNodes[node];
      if (j == most) {
        if (!at.Children.empty() || !at.Rests.empty()) return k;
        continue;
      }
      // Past the trie's depth: a longer secret's rest begins with what is left of the end.
      const std::size_t left = most - j;
      for (const String& rest : at.Rests) {
        if (rest.size() <= left) continue;
        std::size_t m = 0;
        while (m < left && Fold(end[j + m]) == rest[m]) ++m;
        if (m == left) return k;
      }
    }
    return 0;
  }

  // The first position worth a closer look: an ASCII unit that starts a secret (letter case
  // folded), or any other unit (the locked scan folds it); the size when there is none. Most
  // texts have none, and are answered without the lock.
  std::size_t NextCandidate(StringView text, std::size_t from) const noexcept {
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
      const std::size_t length = LongestAt(text, i, first);
      if (length == 0) continue;
      // The longest occurrence starting here; one that overlaps the last widens it.
      if (covering && i < coverEnd) {
        coverEnd = std::max(coverEnd, i + length);
      } else {
        if (covering) flush();
        covering = true;
        coverStart = i;
        coverEnd = i + length;
      }
    }
    if (!covering) return text;
    flush();
    out.append(text, copied, String::npos);
    buffer = std::move(out);
    return buffer;
  }

 private:
  static constexpr std::size_t cDepth = 32;

  // A node of the trie: its children by folded unit (sorted), the length of the secret that ends
  // here (0 when none does) and, at depth cDepth, the rest of each longer secret (longest first).
  struct TNode {
    std::vector<std::pair<char16_t, std::uint32_t>> Children;
    std::uint32_t Ends = 0;
    std::vector<String> Rests;
  };

  // The child of a node for a unit; 0 (the root, never a child) when there is none.
  std::uint32_t Child(std::uint32_t node, char16_t c) const noexcept {
    const auto& children = FNodes[node].Children;
    const auto at = std::lower_bound(children.begin(), children.end(), c,
                                     [](const std::pair<char16_t, std::uint32_t>& e, char16_t v) { return e.first < v; });
    return at != children.end() && at->first == c ? at->second : 0;
  }

  // The length of the longest secret that starts at the text's position i (first is its unit,
  // folded), 0 when none does.
  std::size_t LongestAt(const String& text, std::size_t i, char16_t first) const {
    std::size_t longest = 0;
    std::uint32_t node = Child(0, first);
    for (std::size_t k = i + 1; node != 0; ++k) {
      if (FNodes[node].Ends) longest = FNodes[node].Ends;
      if (k - i == cDepth) {
        for (const String& rest : FNodes[node].Rests)
          if (FollowsAt(text, k, rest)) return cDepth + rest.size();
        break;
      }
      if (k == text.size()) break;
      node = Child(node, Fold(text[k]));
    }
    return longest;
  }

  // Whether the text, folded, holds rest at position k.
  static bool FollowsAt(const String& text, std::size_t k, const String& rest) noexcept {
    if (text.size() - k < rest.size()) return false;
    for (std::size_t j = 0; j < rest.size(); ++j)
      if (Fold(text[k + j]) != rest[j]) return false;
    return true;
  }

  void Insert(const String& folded) {
    std::uint32_t node = 0;
    const std::size_t depth = std::min(folded.size(), cDepth);
    for (char16_t c : StringView(folded).substr(0, depth)) {
      auto& children = FNodes[node].Children;
      const auto at = std::lower_bound(children.begin(), children.end(), c,
                                       [](const std::pair<char16_t, std::uint32_t>& e, char16_t v) { return e.first < v; });
      if (at != children.end() && at->first == c) {
        node = at->second;
        continue;
      }
      const auto next = static_cast<std::uint32_t>(FNodes.size());
      children.insert(at, {c, next});
      FNodes.emplace_back();  // after the insert: it may move the node that children belongs to
      node = next;
    }
    if (folded.size() > FLongest.load(std::memory_order_relaxed)) FLongest.store(folded.size(), std::memory_order_release);
    if (folded.size() <= cDepth) {
      FNodes[node].Ends = static_cast<std::uint32_t>(folded.size());
    } else {
      auto& rests = FNodes[node].Rests;
      String rest = folded.substr(cDepth);
      if (std::find(rests.begin(), rests.end(), rest) == rests.end())
        rests.insert(std::find_if(rests.begin(), rests.end(), [&](const String& r) { return r.size() < rest.size(); }),
                     std::move(rest));
    }
    FFirst.set(folded[0]);
    // The ASCII units that fold to a first unit, for the look that takes no lock.
    for (char16_t c = 0; c < 0x80; ++c)
      if (AsciiLower(c) == folded[0])
        FAsciiStart[c / 64].fetch_or(std::uint64_t{1} << (c % 64), std::memory_order_release);
  }

  bool Holds(const String& folded) const {
    std::uint32_t node = 0;
    for (char16_t c : StringView(folded).substr(0, std::min(folded.size(), cDepth)))
      if ((node = Child(node, c)) == 0) return false;
    if (folded.size() <= cDepth) return FNodes[node].Ends != 0;
    const auto& rests = FNodes[node].Rests;
    return std::find(rests.begin(), rests.end(), StringView(folded).substr(cDepth)) != rests.end();
  }

  std::atomic<bool> FAny{false};
  std::atomic<std::size_t> FLongest{0};  // written under FLock's exclusive hold
  mutable std::shared_mutex FLock;
  std::unordered_set<String> FRegistered;  // guarded by FLock; each value registered, folded
  std::vector<TNode> FNodes{1};            // guarded by FLock; the trie of every form, the root first
  std::bitset<0x10000> FFirst;             // guarded by FLock; the folded first unit of each form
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
