// The names of the computers visible on the local network. Nothing here browses a network (no
// browse service exists on this platform), so the list is always empty; it is kept so that
// hosts and packages written against it still work.
#pragma once

#include <memory>

#include "core/base/interface.h"
#include "core/base/strings.h"

namespace taskelo {

class IZBComputerList : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBComputerList)
  virtual int GetCount() = 0;
  // Raises EListError "List index out of bounds (n)" outside 0 .. count - 1.
  virtual String GetItem(int index) = 0;
  virtual void Refresh() = 0;
};
using IZBComputerListPtr = std::shared_ptr<IZBComputerList>;

// A new, empty list; Refresh reads nothing.
IZBComputerListPtr CreateComputerList();

}  // namespace taskelo
