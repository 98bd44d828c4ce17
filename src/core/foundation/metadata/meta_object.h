// The light half of the class metadata, for headers: IMetaObject, TCustomAttribute and the
// TASKELO_META_CLASS macro a class puts in its body. The source file that defines a class's
// metadata (TASKELO_DEFINE_META) and every reader of metadata include class_info.h.
#pragma once

#include "core/base/export.h"

#include <span>

#include "core/base/interface.h"

namespace taskelo {
TASKELO_API_BEGIN

class TMetaClass;
class TMetaProperty;
class TMetaMethod;
template <typename C, typename Base = void>
class TClassBuilder;

using TPropertyRange = std::span<const TMetaProperty* const>;
using TMethodRange = std::span<const TMetaMethod* const>;

// Base of every attribute placed on a class, a property or a method. Attributes are immutable.
class TCustomAttribute {
 public:
  virtual ~TCustomAttribute() = default;
};

// An object that reports its class metadata. Classes that declare metadata derive from it
// (TSerializableObject does), and TASKELO_META_CLASS implements it.
class IMetaObject : public virtual IInterface {
 public:
  virtual const TMetaClass& GetMetaClass() const = 0;
};

TASKELO_API_END
}  // namespace taskelo

// Inside a class body: declares the class's metadata (MetaClass, GetMetaClass). The class must
// derive from IMetaObject (directly or through its base). Members after it are public.
#define TASKELO_META_CLASS(Class, Base)                                              \
 public:                                                                             \
  static const ::taskelo::TMetaClass& MetaClass();                                   \
  const ::taskelo::TMetaClass& GetMetaClass() const override { return MetaClass(); } \
                                                                                     \
 private:                                                                            \
  static void DescribeMeta(::taskelo::TClassBuilder<Class, Base>& meta);             \
                                                                                     \
 public:
