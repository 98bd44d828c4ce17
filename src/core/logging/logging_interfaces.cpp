/*
 * Stores statistics buckets in a string list under their own labels and hands them back as
 * borrowed pointers.
 */
#include "core/logging/logging_interfaces.h"

namespace taskelo {

int TStatsList::AddStatsObject(TStatsObjPtr AObject) {
  if (!AObject) throw EArgumentNilException(u"AddStatsObject: no statistics object given");
  // Copied out first: argument order is unspecified, so reading the label inside the call could
  // come after the move.
  String item = AObject->Item;
  return AddObject(item, std::move(AObject));
}

TStatsObj* TStatsList::GetStatObject(int Index) const { return static_cast<TStatsObj*>(GetObject(Index).get()); }

}  // namespace taskelo
