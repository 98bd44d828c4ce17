#include "core/project/fileset_list.h"

#include "core/foundation/format.h"
#include "core/foundation/ioc.h"
#include "core/project/project_hooks.h"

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
  auto adder = Supports<IZBFileSetListPrivate>(list);
  if (auto source = ProjectObjectDesignSource(); source && adder) {
    for (const auto& obj : source->GetObjectList(cFileSetCategory))
      if (auto fs = Supports<IZBFileSet>(obj)) adder->AddFileSet(fs);
  }
  return list;
}

}  // namespace taskelo
