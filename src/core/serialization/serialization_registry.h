// The process-wide table between persisted classes and the type names that project files use.
//
// Each class registers once under a lower-case serialize name ("project", "target",
// "action.group"), with the aliases under which older files named it; the registry also keeps
// old class names for the legacy KDXML reader, the new names of renamed enumeration values and
// converters for property types whose name changed. Readers of every format create objects only
// through it.
//
// Concurrency: registration happens at start-up and when action packages are (re)loaded, while
// run threads may be reading; every table is behind one shared lock (readers share it). Names
// handed out by reference are interned and stay valid for the life of the process.
#pragma once

#include <functional>
#include <vector>

#include "core/base/exceptions.h"
#include "core/base/export.h"
#include "core/foundation/metadata/meta_object.h"
#include "core/base/type_info.h"

namespace taskelo {
TASKELO_API_BEGIN

class ISerializeAs;

// The class's serialize name (used by RegisterClass when no name is passed).
class SerializeAs : public TCustomAttribute {
 public:
  explicit SerializeAs(StringView name) : FName(name) {}
  const String& Name() const noexcept { return FName; }

 private:
  String FName;
};

// A further serialize name under which readers accept the class; any number per class.
class SerializeAsAlias : public TCustomAttribute {
 public:
  explicit SerializeAsAlias(StringView oldName) : FName(oldName) {}
  const String& Name() const noexcept { return FName; }

 private:
  String FName;
};

// An old class name that the KDXML reader maps to this class.
class SerializeClassAlias : public TCustomAttribute {
 public:
  explicit SerializeClassAlias(StringView oldName) : FName(oldName) {}
  const String& Name() const noexcept { return FName; }

 private:
  String FName;
};

// On a property: the KDXML writer writes it even when it is not stored or holds its default.
class SerializeIfForced : public TCustomAttribute {};

// On a string property: the text and XML formats store it as cipher text, under the password
// when it is not empty, else under the algorithm's built-in key.
class SerializeEncrypted : public TCustomAttribute {
 public:
  explicit SerializeEncrypted(StringView password = {}) : FPassword(password) {}
  const String& Password() const noexcept { return FPassword; }

 private:
  String FPassword;
};

// A file names a type that no class is registered under.
class ESerializableClassNotFound : public Exception {
 public:
  ESerializableClassNotFound(String className, String message)
      : Exception(std::move(message)), FClassType(std::move(className)) {}
  const char16_t* ClassName() const noexcept override { return u"ESerializableClassNotFound"; }
  const String& ClassType() const noexcept { return FClassType; }

 private:
  String FClassType;
};

class TSerializationRegistry {
 public:
  using TTypeConversion = std::function<String(const String&)>;

  // Registers a class under serializeName, or the name of its SerializeAs attribute. Without
  // either, only TSerializableObject, a class named "TZBAction" and classes implementing
  // ISerializeAs are registered (under their class name); any other class is silently left out.
  // The first class registered under a serialize name keeps it.
  template <typename C>
  static void RegisterClass(StringView serializeName = {}) {
    RegisterClass(C::MetaClass(), serializeName, std::is_base_of_v<ISerializeAs, C>);
  }
  static void RegisterClass(const TMetaClass& cls, StringView serializeName = {}, bool implementsSerializeAs = false);
  template <typename... C>
  static void RegisterClasses() {
    (RegisterClass<C>(), ...);
  }
  static void RegisterClassAlias(const TMetaClass& cls, StringView oldClassName);
  static void RegisterTypeConversion(StringView oldTypeName, StringView newTypeName, TTypeConversion conversion);
  static void RegisterEnumValueAlias(const TTypeInfo& enumType, StringView oldName, StringView newName);
  template <typename E>
  static void RegisterEnumValueAlias(StringView oldName, StringView newName) {
    RegisterEnumValueAlias(TypeInfoOf<E>(), oldName, newName);
  }
  // A serialize name for a class that stands in for many types (package-defined ones), with an
  // ID text that FindClass hands back. Raises Exception "Serialization type name : <name> is
  // already registered!" when the name is taken.
  static void RegisterProxy(const TMetaClass& cls, StringView serializeName, StringView id);
  // The class FindClass gives for an unregistered name that begins with prefix (any letter
  // case): one class that stands in for a family of per-instance names whose definitions may
  // be missing, so that reading such an object keeps it instead of dropping it. Registered
  // names always win; the first class registered for a prefix keeps it.
  static void RegisterClassPrefix(const TMetaClass& cls, StringView prefix);

  // By serialize name or alias, any letter case, else by a registered prefix; null (and an
  // empty id) when absent.
  static const TMetaClass* FindClass(StringView serializeName, String& id);
  static const TMetaClass* FindClass(StringView serializeName);
  // True when the name itself (or an alias) is registered; false for a name found only by a
  // registered prefix.
  static bool IsRegisteredName(StringView serializeName);
  // By class name, old class names mapped first; null when absent.
  static const TMetaClass* FindClassByClassName(StringView className);
  // The lower-case serialize name of a class, empty when it is not registered.
  static String FindSerializeName(const TMetaClass& cls);
  // The same as an interned name (stable for the life of the process); null when not registered.
  static const String* FindSerializeNameRef(const TMetaClass& cls);
  static String GetClassAlias(StringView className);
  // The new name of an enumeration value; the name unchanged when none is registered.
  static String GetEnumValueAlias(const TTypeInfo& enumType, StringView oldName);
  static TTypeConversion GetTypeConvertor(StringView oldTypeName, StringView newTypeName);
  // Every class registered under a serialize name (proxies included), each once, in no
  // particular order: for checks that must cover all persisted classes.
  static std::vector<const TMetaClass*> RegisteredClasses();
};

TASKELO_API_END
}  // namespace taskelo
