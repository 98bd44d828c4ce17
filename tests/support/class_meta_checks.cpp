/*
 * Builds a fresh object through the class's metadata and lets each comparable property judge its
 * own value against the declared default, turning disagreements into text lines.
 */
#include "class_meta_checks.h"

#include "core/foundation/metadata/rtti.h"

namespace taskelo::test_support {

std::vector<String> DefaultMismatches(const TMetaClass& cls) {
  std::vector<String> out;
  if (!cls.CanCreate()) return out;
  IInterfacePtr obj = cls.CreateInstance();
  for (const TMetaProperty* p : cls.Properties()) {
    // A property without a declared default, or one that cannot be read, gives nothing to compare.
    if (!p->Default() || !p->IsReadable()) continue;
    if (!p->IsDefaultValue(*obj))
      out.push_back(cls.ClassName() + u"." + p->Name() + u": value " + p->GetAsText(*obj) + u", declared default " +
                    TValueUtils::ValueToString(*p->Default(), p->PropType()));
  }
  return out;
}

}  // namespace taskelo::test_support
