/*
 * Holds the guarded accessors of an XML object, the lookups of the object list, the registry of
 * XML object classes and the service that picks XML objects out of the design project. The
 * registry and the design service are reached through static classes that resolve them from the
 * container on each call. RegisterXMLObjectServices therefore has to run before those static calls
 * and before RegisterXMLObjectTypes, which itself goes through them.
 */
#include "core/project/xml_object.h"

#include "core/foundation/metadata/class_info.h"
#include "core/base/format.h"
#include "core/foundation/services/ioc.h"
#include "core/project/type_name_filter.h"

namespace taskelo {

TASKELO_DEFINE_META(TZBXMLObject, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"xmldoc");
  meta.Property(u"Name", &TZBXMLObject::FName);
}

// The pointer is copied under the lock, so a caller keeps its document alive even when another
// thread sets a different one. The lock does not cover the document's content.
std::shared_ptr<TXMLDocument> TZBXMLObject::GetXMLObject() {
  std::lock_guard lock(FLock);
  return FXMLObject;
}

void TZBXMLObject::SetXMLObject(const std::shared_ptr<TXMLDocument>& document) {
  std::lock_guard lock(FLock);
  FXMLObject = document;
}

String TZBXMLObject::GetSourceFile() {
  std::lock_guard lock(FLock);
  return FSourceFile;
}

void TZBXMLObject::SetSourceFile(const String& path) {
  std::lock_guard lock(FLock);
  FSourceFile = path;
}

IZBXMLObjectPtr TZBXMLObjectList::GetXMLObject(int index) {
  // The negative check must come before the cast below, which would turn -1 into a huge unsigned
  // index.
  if (index < 0 || index >= GetCount()) throw EListError(Format(u"List index out of bounds (%d)", {index}));
  return FXMLObjectList[static_cast<std::size_t>(index)];
}

// Searches in the order of adding, so with "Data" and "data" in the list either spelling finds the
// one added first.
IZBXMLObjectPtr TZBXMLObjectList::FindXMLObjectByName(const String& name) {
  for (const auto& o : FXMLObjectList)
    if (SameText(o->Get_Name(), name)) return o;
  return nullptr;
}

namespace {
// The type name a class declares, read from a fresh instance (the class operation's answer).
String TypeNameOfClass(const TMetaClass& cls) {
  auto obj = Supports<IZBXMLObject>(cls.CreateInstance());
  return obj ? obj->TypeName() : String();
}
}  // namespace

void TZBXMLObjectTypeRegistry::RegisterXMLObjectClass(const TMetaClass& cls) {
  // The name is read before the lock is taken because it creates an instance: FLock is not
  // recursive, and a constructor that came back to this registry would deadlock.
  String name = TypeNameOfClass(cls);
  std::lock_guard lock(FLock);
  for (const auto& [n, c] : FClasses)
    if (SameText(n, name)) return;
  // Only the address is stored, so the class metadata must outlive the registry.
  FClasses.emplace_back(name, &cls);
}

void TZBXMLObjectTypeRegistry::GetClassList(TStringList& list) {
  std::lock_guard lock(FLock);
  list.Clear();
  // The list wants a shared pointer, but the registry does not own the metadata; the empty deleter
  // keeps the last reference from freeing it. The const_cast only fits the pointer type, so
  // readers must still treat the class as constant.
  for (const auto& [n, c] : FClasses) list.AddObject(n, std::shared_ptr<void>(const_cast<TMetaClass*>(c), [](void*) {}));
}

const TMetaClass* TZBXMLObjectTypeRegistry::GetClass(const String& typeName) {
  std::lock_guard lock(FLock);
  for (const auto& [n, c] : FClasses)
    if (SameText(n, typeName)) return c;
  return nullptr;
}

// Returns an empty list, not null, when there is no design service or no object of the category.
IZBXMLObjectListPtr TZBXMLObjectDesignServices::GetXMLObjectList(const String& types) {
  auto list = std::make_shared<TZBXMLObjectList>();
  auto design = ZBProjectObjectDesignServices();
  if (!design) return list;
  IProjectObjectListPtr objects = design->GetObjectList(cXMLObjectCategory);
  if (!objects || objects->Get_Count() == 0) return list;
  const TTypeNameFilter filter(types);
  for (int i = 0; i < objects->Get_Count(); ++i)
    if (auto xml = Supports<IZBXMLObject>(objects->ProjectObjects(i)); xml && filter.Accepts(xml->TypeName()))
      list->AddXMLObject(xml);
  return list;
}

void TXMLObjectTypeRegistry::RegisterXMLObjectClass(const TMetaClass& cls) {
  TCoreIoC::Resolve<IZBXMLObjectTypeRegistry>()->RegisterXMLObjectClass(cls);
}
void TXMLObjectTypeRegistry::GetClassList(TStringList& list) {
  TCoreIoC::Resolve<IZBXMLObjectTypeRegistry>()->GetClassList(list);
}
const TMetaClass* TXMLObjectTypeRegistry::GetClass(const String& typeName) {
  return TCoreIoC::Resolve<IZBXMLObjectTypeRegistry>()->GetClass(typeName);
}

IZBXMLObjectListPtr TXMLObjectDesignService::GetXMLObjectList(const String& types) {
  return TCoreIoC::Resolve<IZBXMLObjectDesignServices>()->GetXMLObjectList(types);
}

void RegisterXMLObjectServices() {
  // The check keeps a registration that is already in the container and lets this function run
  // twice.
  if (!TCoreIoC::IsRegistered<IZBXMLObjectTypeRegistry>()) TCoreIoCRegister::RegisterType<IZBXMLObjectTypeRegistry, TZBXMLObjectTypeRegistry>(true);
  if (!TCoreIoC::IsRegistered<IZBXMLObjectDesignServices>()) TCoreIoCRegister::RegisterType<IZBXMLObjectDesignServices, TZBXMLObjectDesignServices>(true);
  TSerializationRegistry::RegisterClasses<TZBXMLObject>();
}

void RegisterXMLObjectTypes() { TXMLObjectTypeRegistry::RegisterXMLObjectClass(TZBXMLObject::MetaClass()); }

}  // namespace taskelo
