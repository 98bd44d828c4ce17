// A plain ordered list of file sets, and the design service that lists the file sets of the
// project open in the editor.
#pragma once

#include <vector>

#include "core/base/weak_reference.h"
#include "core/project/fileset_interfaces.h"

namespace taskelo {

class TZBFileSetList : public TInterfacedObject, public virtual IZBFileSetList, public virtual IZBFileSetListPrivate {
 public:
  int GetCount() override { return static_cast<int>(FList.size()); }
  IZBFileSetPtr GetFileSet(int index) override;
  IZBFileSetPtr FindFileSet(const String& name) override;
  void AddFileSet(const IZBFileSetPtr& fileSet) override { FList.push_back(fileSet); }

 private:
  std::vector<IZBFileSetPtr> FList;
};

// Lists the file sets of the design project (the installed project-object design service);
// empty without one.
class TZBFileSetDesignServices : public TInterfacedObject, public virtual IZBFileSetDesignServices {
 public:
  IZBFileSetListPtr GetFileSetList() override;
};

}  // namespace taskelo
