#include "core/foundation/ioc.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "core/foundation/format.h"

namespace taskelo {

namespace {

struct Registration {
  String interfaceName;
  ioc_internal::Factory classFactory;
  ioc_internal::Factory activator;
  bool singleton = false;
  std::atomic<IInterfacePtr> instance;  // the built singleton; read without the build lock
};

struct Store {
  std::shared_mutex mapLock;  // guards registrations (structure only)
  std::unordered_map<String, std::unique_ptr<Registration>> registrations;
  std::recursive_mutex buildLock;  // serialises every object the registry builds
};

std::atomic<std::shared_ptr<Store>> g_store;

// Created on first use by whichever thread gets there; a loser's store is dropped.
std::shared_ptr<Store> GetStore() {
  std::shared_ptr<Store> store = g_store.load();
  if (store) return store;
  auto fresh = std::make_shared<Store>();
  if (g_store.compare_exchange_strong(store, fresh)) return fresh;
  return store;  // another thread installed one first
}

String MakeKey(StringView interfaceName, StringView name) {
  String key(interfaceName);
  if (!name.empty()) {
    key += u'_';
    key += name;
  }
  return LowerCase(key);
}

Registration* Find(Store& store, StringView interfaceName, StringView name) {
  std::shared_lock lock(store.mapLock);
  auto it = store.registrations.find(MakeKey(interfaceName, name));
  return it == store.registrations.end() ? nullptr : it->second.get();
}

[[noreturn]] void NotRegistered(StringView interfaceName) {
  throw EIoCResolutionException(Format(u"No implementation registered for type %s", {interfaceName}));
}

IInterfacePtr Build(const Registration& reg) {
  if (reg.classFactory) return reg.classFactory();
  IInterfacePtr obj = reg.activator ? reg.activator() : nullptr;
  if (!obj)
    throw EIoCResolutionException(
        Format(u"The Activator Delegate registered for type %s did not instantiate an instance", {reg.interfaceName}));
  return obj;
}

IInterfacePtr Checked(const Registration& reg, IInterfacePtr obj, ioc_internal::ImplementsCheck implements) {
  if (!obj || !implements(obj))
    throw EIoCResolutionException(Format(u"The Implementation registered for type %s does not actually implement %s",
                                         {reg.interfaceName, reg.interfaceName}));
  return obj;
}

}  // namespace

namespace ioc_internal {

void Register(StringView interfaceName, StringView name, bool singleton, Factory classFactory, Factory activator) {
  std::shared_ptr<Store> store = GetStore();
  String key = MakeKey(interfaceName, name);
  std::unique_lock lock(store->mapLock);
  if (store->registrations.count(key))
    throw EIoCException(Format(u"An implementation for type %s with name %s is already registered with IoC",
                               {interfaceName, name}));
  auto reg = std::make_unique<Registration>();
  reg->interfaceName = String(interfaceName);
  reg->classFactory = std::move(classFactory);
  reg->activator = std::move(activator);
  reg->singleton = singleton;
  store->registrations.emplace(std::move(key), std::move(reg));
}

IInterfacePtr Resolve(StringView interfaceName, StringView name, ImplementsCheck implements) {
  std::shared_ptr<Store> store = GetStore();  // keeps the store alive through this call
  Registration* reg = Find(*store, interfaceName, name);
  if (!reg) NotRegistered(interfaceName);
  if (!reg->singleton) {
    std::lock_guard lock(store->buildLock);
    return Checked(*reg, Build(*reg), implements);
  }
  if (IInterfacePtr built = reg->instance.load()) return Checked(*reg, std::move(built), implements);
  std::lock_guard lock(store->buildLock);
  IInterfacePtr instance = reg->instance.load();
  if (!instance) {
    instance = Build(*reg);
    // Stored before the check, so a wrong implementation fails the same way every time.
    reg->instance.store(instance);
  }
  return Checked(*reg, std::move(instance), implements);
}

void ReleaseSingleton(StringView interfaceName) {
  std::shared_ptr<Store> store = GetStore();
  Registration* reg = Find(*store, interfaceName, {});
  if (!reg) NotRegistered(interfaceName);
  if (!reg->singleton) return;
  IInterfacePtr old;
  {
    std::lock_guard lock(store->buildLock);
    old = reg->instance.exchange(nullptr);
  }
  // old is released here, outside the lock: its destructor may resolve or release services.
}

bool IsRegistered(StringView interfaceName, StringView name) {
  std::shared_ptr<Store> store = GetStore();
  return Find(*store, interfaceName, name) != nullptr;
}

}  // namespace ioc_internal

void TCoreIoC::ReleaseSingletons() {
  // Resolutions already running keep their own reference to the old store.
  std::shared_ptr<Store> old = g_store.exchange(nullptr);
}

}  // namespace taskelo
