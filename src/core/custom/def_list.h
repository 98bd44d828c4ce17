// The list every package definition keeps its parts in (properties, events, pages, control
// events, parameters, a package's actions and property-set types), with the rules they share:
// finds compare names ignoring ASCII case and answer the first match; a getter by index answers
// null outside the list; a delete by index ignores an index outside it; a remove by reference
// removes the item when present; a new name is made unique by appending 1, 2, ...; an insert
// under a name in use is refused with "<kind> : <name> - already exists!".
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/base/exceptions.h"
#include "core/base/strings.h"

namespace taskelo {

// An item's name: GetName(), unless the list is given another getter.
struct TDefName {
  template <class T>
  String operator()(const T& item) const {
    return item.GetName();
  }
};

template <class T, class TNameOf = TDefName>
class TDefList {
 public:
  using Ptr = std::shared_ptr<T>;

  int Count() const { return static_cast<int>(FItems.size()); }
  bool Empty() const { return FItems.empty(); }
  Ptr Get(int index) const { return InRange(index) ? FItems[static_cast<std::size_t>(index)] : nullptr; }
  // Raises the list's EListError outside the list.
  Ptr At(int index) const {
    Check(index);
    return FItems[static_cast<std::size_t>(index)];
  }
  Ptr Find(const String& name) const { return FindBy(name, TNameOf()); }
  // The first item whose key (keyOf(item)) equals the given one ignoring ASCII case.
  template <class TKeyOf>
  Ptr FindBy(const String& key, TKeyOf keyOf) const {
    for (const auto& item : FItems)
      if (SameText(keyOf(*item), key)) return item;
    return nullptr;
  }
  // Raises "<kind> : <name> - already exists!" when an item has the name.
  void RequireNewName(const String& name, const String& kind) const {
    if (Find(name)) throw Exception(kind + u" : " + name + u" - already exists!");
  }
  int IndexOf(const Ptr& item) const {
    auto it = std::find(FItems.begin(), FItems.end(), item);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
  }
  // The name itself when no item has it, else the first of name1, name2 ... that none has.
  String UniqueName(const String& name) const {
    String unique = name;
    for (int i = 1; Find(unique); ++i) unique = name + IntToStr(i);
    return unique;
  }
  void Add(Ptr item) { FItems.push_back(Held(std::move(item))); }
  // Names a new item with the unique form of name (through setName, SetName by default), adds it
  // at the end and answers it.
  template <class TItem, class TSetName>
  std::shared_ptr<TItem> AddUnique(std::shared_ptr<TItem> item, const String& name, TSetName setName) {
    std::invoke(setName, *item, UniqueName(name));
    FItems.push_back(item);
    return item;
  }
  template <class TItem>
  std::shared_ptr<TItem> AddUnique(std::shared_ptr<TItem> item, const String& name) {
    return AddUnique(std::move(item), name, [](TItem& i, const String& unique) { i.SetName(unique); });
  }
  // Before the given item; at the end when that one is not in the list.
  void InsertBefore(const Ptr& before, Ptr item) {
    FItems.insert(std::find(FItems.begin(), FItems.end(), before), Held(std::move(item)));
  }
  void Insert(int index, Ptr item) {
    if (index != Count()) Check(index);
    FItems.insert(FItems.begin() + index, Held(std::move(item)));
  }
  void Replace(int index, Ptr item) { FItems.at(static_cast<std::size_t>(index)) = Held(std::move(item)); }
  void Delete(int index) {
    if (InRange(index)) FItems.erase(FItems.begin() + index);
  }
  // Raises EListError outside the list.
  void DeleteAt(int index) {
    Check(index);
    FItems.erase(FItems.begin() + index);
  }
  void Remove(const Ptr& item) { Delete(IndexOf(item)); }
  // Swaps the places of two items; raises EListError, changing nothing, when one is missing.
  void Exchange(const Ptr& a, const Ptr& b) {
    const int i = IndexOf(a), j = IndexOf(b);
    Check(i);
    Check(j);
    std::swap(FItems[static_cast<std::size_t>(i)], FItems[static_cast<std::size_t>(j)]);
  }
  void Clear() { FItems.clear(); }

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

  // Raises the list's EListError for an index outside the list.
  void Check(int index) const {
    if (!InRange(index)) throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
  }

 private:
  bool InRange(int index) const { return index >= 0 && index < Count(); }
  // Every item is a definition: the lookups and checks read each one (a plug-in may hand in null).
  static Ptr Held(Ptr item) {
    if (!item) throw EArgumentNilException(u"A definition list cannot hold an empty item");
    return item;
  }

  std::vector<Ptr> FItems;
};

}  // namespace taskelo
