// The contract every persisted object keeps: ISerializable and its base TSerializableObject
// (a GUID object ID, a weak link to the root of its tree, state flags, its persisted children),
// the cached, name-ordered property list of a class and the serialize name of an object, which
// every reader and writer uses.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/export.h"
#include "core/base/interface.h"
#include "core/foundation/metadata/meta_object.h"
#include "core/base/type_info.h"
#include "core/base/weak_reference.h"
#include "core/serialization/serialization_registry.h"

namespace taskelo {
TASKELO_API_BEGIN

class TEncoding;

// osReading while a reader fills the object, osWriting while a writer walks it, osDestroying
// set by subclasses as they start to die.
TASKELO_ENUM(TObjectState, std::uint8_t, osReading, osWriting, osDestroying);
TASKELO_SET(TObjectStates, TObjectState);

// Type tag of a dynamic property handed to ICustomPropertyWriter.
TASKELO_ENUM(TCustomPropType, std::uint8_t, ptString, ptInteger, ptBoolean, ptDouble, ptDateTime, ptStrings);

class ISerializable;
using ISerializablePtr = std::shared_ptr<ISerializable>;
// Called once per persisted child.
using TSerializeChildProc = std::function<void(const ISerializablePtr&)>;

class ISerializable : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ISerializable)
  TASKELO_INTERFACE_GUID("{8BEAA198-A97D-45BB-8E3C-FE8B2DB00BDB}")
  // Calls proc for every persisted child, in the order the writers emit them.
  virtual void GetChildren(const TSerializeChildProc& proc) = 0;
  // Takes a child a reader has just built and filled.
  virtual void AddChildObject(const ISerializablePtr& child) = 0;
  // The object whose published properties are persisted (a wrapper returns the wrapped one).
  virtual IMetaObject* GetImplementation() = 0;
  // Null when no root was set or the root has gone.
  virtual ISerializablePtr GetRootObject() const = 0;
  virtual void SetRootObject(const ISerializablePtr& value) = 0;
  virtual String GetObjectID() const = 0;
  virtual void SetObjectID(const String& value) = 0;
  virtual void SetObjectStates(TObjectStates value) = 0;
  virtual TObjectStates GetObjectStates() const = 0;
  // Called by readers once the object and all its children are read.
  virtual void Loaded() = 0;
  virtual void ResetID() = 0;
  virtual void RestoreID() = 0;
  virtual void ResetAllIDs() = 0;
  // Maps a property name found in an old file to its current name.
  virtual String GetRenamedProperty(const String& name) = 0;
};

// An object whose serialize name is decided per instance.
class ISerializeAs : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ISerializeAs)
  TASKELO_INTERFACE_GUID("{CF8342D8-6E07-4495-BBF3-9E86A8CEFB2A}")
  virtual String GetSerializeAs() const = 0;
};

// An object whose block in a project file means nothing without some property (a package action
// names its action type): the text reader asks it once its block is read, and a reason fails the
// read at the block's line.
class IReadCompleteness : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IReadCompleteness)
  // Empty when the block held what the object needs.
  virtual String GetMissingOnRead() const = 0;
};

// An object that keeps one child per name, whatever its letter case (a namespace keeps one
// variable per name): the readers ask it for the name of each child they give it, and say at
// load when a child has the name of an earlier one (TChildNameCheck), which it replaces.
class IUniqueChildNames : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IUniqueChildNames)
  // The name the object keys the child by (compared lower-cased); empty when none.
  virtual String GetChildName(const ISerializablePtr& child) const = 0;
};

class ICustomPropertyWriter : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICustomPropertyWriter)
  TASKELO_INTERFACE_GUID("{00131901-0EC2-4EAE-A5D7-5353A5033DC0}")
  virtual void WriteProperty(const String& name, TCustomPropType propType, const String& value) = 0;
};

// An object with dynamic properties beside its published ones.
class ICustomPropertyObject : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICustomPropertyObject)
  TASKELO_INTERFACE_GUID("{A5988986-651E-4ABB-95BB-90F5E1BBC3DA}")
  virtual void UpdateProperty(const String& name, const String& value) = 0;
  virtual bool HasProperty(const String& name) = 0;
  virtual void WriteProperties(ICustomPropertyWriter& writer) = 0;
};

// Base of every persisted object. The object ID is never empty; the root link is weak.
// The base has no children and ignores AddChildObject.
class TASKELO_API TSerializableObject : public TWeakReferencedObject, public virtual ISerializable, public virtual IMetaObject {
  TASKELO_META_CLASS(TSerializableObject, void)

  TSerializableObject();
  ~TSerializableObject() override = default;

  // Second stage of creation by a reader: the base keeps the class name under which the
  // legacy reader found the object; subclasses that need their parent take it here.
  virtual void CreateEx(const ISerializablePtr& parentObject, const String& originalClass);

  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const ISerializablePtr& child) override;
  IMetaObject* GetImplementation() override { return this; }
  ISerializablePtr GetRootObject() const override;
  void SetRootObject(const ISerializablePtr& value) override;
  String GetObjectID() const override { return ID(); }
  void SetObjectID(const String& value) override { SetID(value); }
  void SetObjectStates(TObjectStates value) override { FObjectStates.store(value.Mask()); }
  TObjectStates GetObjectStates() const override { return TObjectStates::FromMask(FObjectStates.load()); }
  void Loaded() override {}
  void ResetID() override;
  void RestoreID() override;
  void ResetAllIDs() override;
  String GetRenamedProperty(const String& name) override { return name; }

  // Public, not published: no writer persists them as properties. A new object's ID is made
  // when first asked for (from any thread): a reader gives most objects the ID in the file, or
  // none is ever asked for.
  const String& ID() const noexcept {
    return FIdState.load(std::memory_order_acquire) == kIdMade ? FId : MakeID();
  }
  void SetID(const String& value) {
    FId = value;
    FIdState.store(kIdMade, std::memory_order_release);
  }
  const String& OriginalClass() const noexcept { return FOriginalClass; }

 private:
  const String& MakeID() const noexcept;

  std::weak_ptr<ISerializable> FRootObject;
  static constexpr std::uint8_t kIdNone = 0, kIdMaking = 1, kIdMade = 2;
  mutable std::atomic<std::uint8_t> FIdState{kIdNone};
  mutable String FId;  // written once by MakeID, else only while no other thread uses the object
  String FOriginalClass;
  std::atomic<std::uint64_t> FObjectStates{0};
};

// Creates an object of a registered class the way readers do: a new instance, then CreateEx.
// Raises EInvalidCast when the class is not serializable.
ISerializablePtr CreateSerializable(const TMetaClass& cls, const ISerializablePtr& parentObject,
                                    const String& originalClass);

// The cached property list of a class under one serialize name: its published properties in
// name order (ignoring ASCII case), which is the order every writer emits them in.
class TRttiCacheItem {
 public:
  const TMetaClass* rType = nullptr;
  TPropertyRange props;
  String typeName;
};

// The cached list of obj's class, never null. Cached per class (and per serialize name, for
// classes that choose theirs per instance); safe to call from any thread.
const TRttiCacheItem& GetObjectTypeInfo(const IMetaObject& obj);
// The name obj is written under: its ISerializeAs answer, else its class's registered name,
// else empty.
String GetSerializeName(const IMetaObject& obj);

// The encoding project files are written in, by name ("UTF-16" at start; exactly "UTF-8"
// selects UTF-8).
String FileEncoding();
void SetFileEncoding(const String& name);
const TEncoding* GetDefaultFileEncoding();

// The hook that decides whether a reader raises for a type name nobody registered (it sets
// raiseException); without a hook such objects are skipped.
using TClassNotFoundProc = std::function<void(const String& className, bool& raiseException)>;
TASKELO_API void SetClassNotFoundProc(TClassNotFoundProc proc);
TClassNotFoundProc ClassNotFoundProc();
// Asks the hook about a name; true when the reader must raise.
bool ShouldRaiseClassNotFound(const String& className);

// The hook told, after a project file was read, of each property name that no property of its
// object has (the reader ignored its value): the name as written, lower-cased, the element name
// of its object and its line. Without a hook such names stay unsaid.
using TUnknownPropertyProc = std::function<void(const String& name, const String& owner, int line)>;
TASKELO_API void SetUnknownPropertyProc(TUnknownPropertyProc proc);
void ReportUnknownProperty(const String& name, const String& owner, int line);

// What a project writer writes of the object in clear, as (property name lower-cased, text):
// its stored published properties of every type that is written as a value (text, numbers,
// enumerations, lists; not those written enciphered, not child objects) and its dynamic
// properties.
std::vector<std::pair<String, String>> ClearValuesOf(const ISerializablePtr& obj);

// A value a project writer would write in clear that holds a password's value the process knows
// (TSecretRegistry).
struct TSecretInClear {
  struct TLink {
    ISerializablePtr Object;
    int Index = 0;  // its place among its parent's children (GetChildren); 0 for the root
  };
  std::vector<TLink> Chain;  // from the root to the object that holds the value
  String Property;           // lower-cased
  String Value;
  String Owner;  // the object's serialize name
};

// Walks the tree from root in writing order and hands each value written in clear that holds a
// known secret to refused; the first it refuses is put in found and the walk ends (true). False at
// once when no secret is known.
bool FindSecretInClear(const ISerializablePtr& root, const std::function<bool(const TSecretInClear&)>& refused,
                       TSecretInClear& found);

// While one lives, the unknown-property hook is not told on this thread (a file read again only
// to compare with has been reported already).
class TQuietUnknownProperties {
 public:
  TQuietUnknownProperties();
  ~TQuietUnknownProperties();
  TQuietUnknownProperties(const TQuietUnknownProperties&) = delete;
  TQuietUnknownProperties& operator=(const TQuietUnknownProperties&) = delete;
};

// A member that names no property of its object, as a reader keeps it: its value was ignored.
struct TIgnoredProperty {
  String Name;   // as written, lower-cased
  String Owner;  // the element name of its object
  int Line = 0;
};
// Tells the hook of each, in order.
void ReportUnknownProperties(const std::vector<TIgnoredProperty>& ignored);

// The hook told, after a project file was read, of what the reader took although the file
// meant something else by it: a line of text naming what and where ("variable \"Report\", line
// 30, replaces variable \"REPORT\", line 24: ..."). Without a hook such lines stay unsaid.
using TReadWarningProc = std::function<void(const String& text)>;
TASKELO_API void SetReadWarningProc(TReadWarningProc proc);
// Tells the hook of each, in order (nothing on a thread with a TQuietUnknownProperties).
void ReportReadWarnings(const std::vector<String>& warnings);

// What a reader keeps of the children it gives objects that keep one child per name
// (IUniqueChildNames): a child whose name an earlier child of the same object had makes a
// warning naming both lines. Objects of other classes cost one interface query per parent.
class TChildNameCheck {
 public:
  // Before parent takes child, which the file names element at line.
  void Note(const ISerializablePtr& parent, const ISerializablePtr& child, StringView element, int line);
  const std::vector<String>& Warnings() const noexcept { return FWarnings; }
  void Clear();

 private:
  struct TSeen {
    String Name;
    int Line = 0;
  };
  ISerializablePtr FLastParent;  // held, so that its address is not another's
  IUniqueChildNames* FLastUnique = nullptr;
  std::vector<std::pair<ISerializablePtr, std::unordered_map<String, TSeen>>> FSeen;  // by parent, by key
  std::vector<String> FWarnings;
};

TASKELO_API_END
}  // namespace taskelo
