// XML objects: named project objects that carry an XML document and the file it came from, so
// that actions can find a loaded document by name; their list, type registry and design
// service.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core/base/string_list.h"
#include "core/project/project_object_interfaces.h"
#include "core/serialization/serialization_common.h"

namespace taskelo {

class TXMLDocument;
class TMetaClass;

class IZBXMLObject : public virtual IProjectObject {
 public:
  TASKELO_INTERFACE(IZBXMLObject)
  TASKELO_INTERFACE_GUID("{CFD23B90-9139-46FF-A472-95736F51C2D0}")
  virtual String Get_Category() = 0;
  virtual String Get_Name() = 0;
  virtual void Set_Name(const String& value) = 0;
  virtual void Reset() = 0;
  virtual String TypeName() = 0;
  virtual String GetCategory() = 0;
  virtual String GetName() = 0;
  virtual void SetName(const String& value) = 0;
  virtual IInterfacePtr GetObject() = 0;
  virtual std::shared_ptr<TXMLDocument> GetXMLObject() = 0;
  virtual void SetXMLObject(const std::shared_ptr<TXMLDocument>& document) = 0;
  virtual String GetSourceFile() = 0;
  virtual void SetSourceFile(const String& path) = 0;
};
using IZBXMLObjectPtr = std::shared_ptr<IZBXMLObject>;

class IZBXMLObjectList : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBXMLObjectList)
  TASKELO_INTERFACE_GUID("{1C5140A6-C5D1-41D9-94F5-9DA4DCD70102}")
  virtual int GetCount() = 0;
  // Raises EListError outside the list.
  virtual IZBXMLObjectPtr GetXMLObject(int index) = 0;
  // Null when no object has the name (ASCII case ignored).
  virtual IZBXMLObjectPtr FindXMLObjectByName(const String& name) = 0;
};
using IZBXMLObjectListPtr = std::shared_ptr<IZBXMLObjectList>;

class IZBXMLObjectListPrivate : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBXMLObjectListPrivate)
  TASKELO_INTERFACE_GUID("{9CC35888-B1AB-4474-B6FC-6A774F2B6F3B}")
  virtual void AddXMLObject(const IZBXMLObjectPtr& object) = 0;
};

class IZBXMLObjectTypeRegistry : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBXMLObjectTypeRegistry)
  TASKELO_INTERFACE_GUID("{C312EBC7-4FB5-4E32-AB09-AC2061341E16}")
  // Keyed by the class's type name; a name already present is ignored.
  virtual void RegisterXMLObjectClass(const TMetaClass& cls) = 0;
  // Replaces list's contents with the type names in registration order.
  virtual void GetClassList(TStringList& list) = 0;
  // Null for an unknown name.
  virtual const TMetaClass* GetClass(const String& typeName) = 0;
};

class IZBXMLObjectDesignServices : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBXMLObjectDesignServices)
  TASKELO_INTERFACE_GUID("{EE5CF784-B281-4046-8909-E9750D0B596F}")
  // The design project's XML objects whose type name is one of the comma-separated types
  // (all of them when types is empty).
  virtual IZBXMLObjectListPtr GetXMLObjectList(const String& types) = 0;
};

// Declared for the editor's XML tools; nothing here implements it.
class IZBXMLObjectAPI : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBXMLObjectAPI)
  TASKELO_INTERFACE_GUID("{17D507BD-9F79-4C9C-81BD-C88F306603C0}")
};

// Only the name is persisted: a reloaded project has no document and no source file until an
// action loads one again. Reset keeps the document.
class TZBXMLObject : public TSerializableObject, public virtual IZBXMLObject {
  TASKELO_META_CLASS(TZBXMLObject, TSerializableObject)

  // The type name of the class; derived classes declare their own.
  static String GetTypeName() { return u"BaseXMLObject"; }

  String Get_Category() override { return GetCategory(); }
  String Get_Name() override { return FName; }
  void Set_Name(const String& value) override { FName = value; }
  void Reset() override {}
  String TypeName() override { return GetTypeName(); }
  String GetCategory() override { return cXMLObjectCategory; }
  String GetName() override { return FName; }
  void SetName(const String& value) override { FName = value; }
  IInterfacePtr GetObject() override { return SharedThis<IInterface>(); }
  std::shared_ptr<TXMLDocument> GetXMLObject() override;
  void SetXMLObject(const std::shared_ptr<TXMLDocument>& document) override;
  String GetSourceFile() override;
  void SetSourceFile(const String& path) override;

 private:
  String FName;
  // Set by actions on any thread while others read it.
  std::mutex FLock;
  String FSourceFile;                          // guarded by FLock
  std::shared_ptr<TXMLDocument> FXMLObject;    // guarded by FLock
};

class TZBXMLObjectList : public TInterfacedObject, public virtual IZBXMLObjectList, public virtual IZBXMLObjectListPrivate {
 public:
  int GetCount() override { return static_cast<int>(FXMLObjectList.size()); }
  IZBXMLObjectPtr GetXMLObject(int index) override;
  IZBXMLObjectPtr FindXMLObjectByName(const String& name) override;
  void AddXMLObject(const IZBXMLObjectPtr& object) override { FXMLObjectList.push_back(object); }

 private:
  std::vector<IZBXMLObjectPtr> FXMLObjectList;
};

class TZBXMLObjectTypeRegistry : public TInterfacedObject, public virtual IZBXMLObjectTypeRegistry {
 public:
  void RegisterXMLObjectClass(const TMetaClass& cls) override;
  void GetClassList(TStringList& list) override;
  const TMetaClass* GetClass(const String& typeName) override;

 private:
  std::mutex FLock;
  std::vector<std::pair<String, const TMetaClass*>> FClasses;  // guarded by FLock
};

class TZBXMLObjectDesignServices : public TInterfacedObject, public virtual IZBXMLObjectDesignServices {
 public:
  IZBXMLObjectListPtr GetXMLObjectList(const String& types) override;
};

// Class-level access to the registered singletons.
class TXMLObjectTypeRegistry {
 public:
  static void RegisterXMLObjectClass(const TMetaClass& cls);
  static void GetClassList(TStringList& list);
  static const TMetaClass* GetClass(const String& typeName);
};

class TXMLObjectDesignService {
 public:
  static IZBXMLObjectListPtr GetXMLObjectList(const String& types);
};

// Load time: the two singletons and the serializable class.
void RegisterXMLObjectServices();
// Start-up: the one built-in type, "BaseXMLObject".
void RegisterXMLObjectTypes();

}  // namespace taskelo
