// Descriptions of script-visible classes for tools that must know a class's members without
// calling them (code completion in the editor host, the managed bridge): the methods registered
// for scripts and the published properties, with parameter and type names, and a rendering as a
// declaration-like block. Built on first request, cached per class until a method registration
// for that class drops the entry.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/weak_reference.h"

namespace taskelo {

class TMetaClass;
class TTypeInfo;

class ITypeInfo : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ITypeInfo)
  TASKELO_INTERFACE_GUID("{32B20F78-95CC-4864-803B-673D1B78F22D}")
  virtual String GetName() = 0;
  virtual const TMetaClass* GetClass() = 0;
  virtual bool GetIsClass() = 0;
  virtual String ToString() = 0;
};

class IParameterInfo : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IParameterInfo)
  TASKELO_INTERFACE_GUID("{FE863B3E-4B18-40B0-B079-2F8D975C3EFA}")
  virtual String GetName() = 0;
  virtual String GetTypeName() = 0;
  virtual bool GetInParam() = 0;
  virtual bool GetOutParam() = 0;
  virtual const TMetaClass* GetClassAddress() = 0;
  virtual String ToString() = 0;
};
using IParameterInfoPtr = std::shared_ptr<IParameterInfo>;

class IMethodInfo : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IMethodInfo)
  TASKELO_INTERFACE_GUID("{4E9F048D-2AD7-4201-834B-01A073353AA3}")
  virtual String GetName() = 0;
  virtual const std::vector<IParameterInfoPtr>& GetParameters() = 0;
  virtual std::shared_ptr<ITypeInfo> GetReturnType() = 0;
  virtual String ToString() = 0;
};
using IMethodInfoPtr = std::shared_ptr<IMethodInfo>;

class IPropertyInfo : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IPropertyInfo)
  TASKELO_INTERFACE_GUID("{2DB49BC5-9221-43E7-954A-A3D0960F9FF3}")
  virtual bool GetCanSet() = 0;
  virtual bool GetCanGet() = 0;
  virtual String GetTypeName() = 0;
  virtual const TMetaClass* GetClassAddress() = 0;
  virtual String GetName() = 0;
  virtual bool GetIsDefault() = 0;
  virtual String ToString() = 0;
};
using IPropertyInfoPtr = std::shared_ptr<IPropertyInfo>;

class IClassInfo : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IClassInfo)
  TASKELO_INTERFACE_GUID("{406A83AB-07C8-4556-879A-F42F23B22199}")
  // Property name → description, in the order the class lists them.
  virtual const std::vector<std::pair<String, IPropertyInfoPtr>>& GetProperties() = 0;
  virtual const std::vector<IMethodInfoPtr>& GetMethods() = 0;
  virtual String GetDefaultPropName() = 0;
  virtual const TMetaClass* GetClass() = 0;
  virtual String GetClassName() = 0;
  virtual String ToString() = 0;
};
using IClassInfoPtr = std::shared_ptr<IClassInfo>;

class IClassInfoCache : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IClassInfoCache)
  TASKELO_INTERFACE_GUID("{9AEE8A36-DA62-4D6B-9609-B7DCA3EB3A55}")
  virtual IClassInfoPtr GetClassInfo(const TMetaClass* cls) = 0;
  virtual void RemoveClassInfo(const TMetaClass* cls) = 0;
};

class TClassInfoCache : public TInterfacedObject, public virtual IClassInfoCache {
 public:
  IClassInfoPtr GetClassInfo(const TMetaClass* cls) override;
  void RemoveClassInfo(const TMetaClass* cls) override;

 private:
  std::mutex FLock;  // editor and managed-bridge threads ask at once
  std::map<const TMetaClass*, IClassInfoPtr> FCache;  // guarded by FLock
};

// The type name a class description gives a type ("Int32", "String", "Object" ...).
String ClassInfoTypeName(const TTypeInfo& type);

std::shared_ptr<IClassInfoCache> ClassInfoCache();
// Load-time registration: TClassInfoCache as the IClassInfoCache singleton; method registrations
// then drop the entries of their class.
void RegisterClassInfoCacheTypes();

}  // namespace taskelo
