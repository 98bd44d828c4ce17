// TSmallLru: a few recently used entries (a cache of texts made, patterns compiled, ...), found by
// a linear search: for some tens of entries this beats a map and its node per entry. A hit
// becomes the most recent entry; adding to a full table drops the least recently used one.
//
//   TSmallLru<TKept, 32> kept;
//   if (TKept* k = kept.Find([&](const TKept& e) { return SameStr(e.text, text); })) return k->made;
//   return kept.Add({text, Make(text)}).made;
//
// A pointer or reference from Find or Add stays valid until the table is next changed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace taskelo {

template <class T, std::size_t Capacity>
class TSmallLru {
  static_assert(Capacity > 0);

 public:
  // The entry pred accepts, made the most recent; null when there is none. The most recent
  // entries are looked at first.
  template <class TPred>
  T* Find(TPred&& pred) {
    for (auto it = FEntries.end(); it != FEntries.begin();) {
      --it;
      if (!pred(std::as_const(*it))) continue;
      std::rotate(it, std::next(it), FEntries.end());
      return &FEntries.back();
    }
    return nullptr;
  }

  // Adds entry as the most recent; when the table is full, the least recently used one goes.
  T& Add(T entry) {
    if (FEntries.size() >= Capacity) DropOldest();
    FEntries.push_back(std::move(entry));
    return FEntries.back();
  }

  // Whether pred accepts any entry; the order stays as it is.
  template <class TPred>
  bool Any(TPred&& pred) const {
    return std::any_of(FEntries.begin(), FEntries.end(), std::forward<TPred>(pred));
  }

  bool Full() const noexcept { return FEntries.size() >= Capacity; }
  std::size_t Size() const noexcept { return FEntries.size(); }
  // The least recently used entry; the table is not empty.
  const T& Oldest() const { return FEntries.front(); }
  void DropOldest() { FEntries.erase(FEntries.begin()); }
  // Drops the most recent entry (the one Find or Add just answered); the table is not empty.
  void DropNewest() { FEntries.pop_back(); }
  void Clear() noexcept { FEntries.clear(); }

 private:
  std::vector<T> FEntries;  // least recently used first
};

}  // namespace taskelo
