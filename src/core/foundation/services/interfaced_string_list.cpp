#include "core/foundation/services/interfaced_string_list.h"

namespace taskelo {

TBaseInterfacedStringList::TBaseInterfacedStringList(bool) {}

IInterfacePtr TBaseInterfacedStringList::GetObject(int index) const {
  // Entries hold their interface as a type-erased pointer that was made from an IInterfacePtr.
  return std::static_pointer_cast<IInterface>(FList.GetObject(index));
}

void TBaseInterfacedStringList::SetObject(int index, IInterfacePtr obj) { FList.PutObject(index, std::move(obj)); }

int TBaseInterfacedStringList::IndexOfObject(const IInterfacePtr& obj) const {
  for (int i = 0; i < FList.Count(); ++i)
    if (obj && FList.GetObject(i).get() == static_cast<void*>(obj.get())) return i;
  return -1;
}

void TBaseInterfacedStringList::Remove(const IInterfacePtr& obj) {
  int i = IndexOfObject(obj);
  if (i >= 0) FList.Delete(i);
}

}  // namespace taskelo
