/*
 * Looks file sets up by position or by name, ignoring case, and on request gathers the project
 * objects of the file set category into a list, leaving out those that are not file sets.
 */
#include "core/project/fileset_list.h"

#include "core/base/format.h"
#include "core/foundation/services/ioc.h"
#include "core/project/project_object_interfaces.h"

namespace taskelo {

IZBFileSetPtr TZBFileSetList::GetFileSet(int index) {
  if (index < 0 || index >= GetCount()) throw EListError(Format(u"List index out of bounds (%d)", {index}));
  return FList[static_cast<std::size_t>(index)];
}

IZBFileSetPtr TZBFileSetList::FindFileSet(const String& name) {
  for (const auto& f : FList)
    if (SameText(f->Get_Name(), name)) return f;
  return nullptr;
}

IZBFileSetListPtr TZBFileSetDesignServices::GetFileSetList() {
  IZBFileSetListPtr list = TCoreIoC::IsRegistered<IZBFileSetList>() ? TCoreIoC::Resolve<IZBFileSetList>()
                                                                     : std::make_shared<TZBFileSetList>();
  // A registered list class may lack this interface; adder is then null and the list is returned
  // without being filled.
  auto adder = Supports<IZBFileSetListPrivate>(list);
  if (auto design = ZBProjectObjectDesignServices(); design && adder) {
    if (IProjectObjectListPtr objects = design->GetObjectList(cFileSetCategory))
      for (int i = 0; i < objects->Get_Count(); ++i)
        if (auto fs = Supports<IZBFileSet>(objects->ProjectObjects(i))) adder->AddFileSet(fs);
  }
  return list;
}

}  // namespace taskelo
