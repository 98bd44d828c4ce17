/*
 * Supplies a computer list that is permanently empty: the count is 0, GetItem raises for whatever
 * index it is given, and each factory call makes a separate object.
 */
#include "core/builtin/list_computers.h"

#include "core/base/exceptions.h"
#include "core/base/weak_reference.h"

namespace taskelo {

namespace {

class TZBListComputers : public TInterfacedObject, public virtual IZBComputerList {
 public:
  int GetCount() override { return 0; }
  String GetItem(int index) override { throw EListError(u"List index out of bounds (" + IntToStr(index) + u")"); }
  void Refresh() override {}
};

}  // namespace

IZBComputerListPtr CreateComputerList() { return std::make_shared<TZBListComputers>(); }

}  // namespace taskelo
