#include "core/foundation/services/ioc.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "core/base/export.h"
#include "core/base/format.h"
#include "core/base/strings.h"

namespace taskelo {

namespace {

struct Registration {
  String interfaceName;
  ioc_internal::Factory classFactory;
  ioc_internal::Factory activator;
  bool singleton = false;

  // The built singleton. Readers take only the shared side of instanceLock, never the build
  // lock, so reading a built singleton does not wait for a constructor running elsewhere.
  IInterfacePtr LoadInstance() const {
    std::shared_lock lock(instanceLock);
    return instance;
  }
  IInterfacePtr ExchangeInstance(IInterfacePtr value) {
    std::unique_lock lock(instanceLock);
    std::swap(instance, value);
    return value;
  }

 private:
  mutable std::shared_mutex instanceLock;
  IInterfacePtr instance;  // guarded by instanceLock
};

struct Store {
  std::shared_mutex mapLock;  // guards registrations (structure only)
  // Keyed case-blind (keys are stored lower-cased too), so that a look-up builds no key.
  std::unordered_map<String, std::unique_ptr<Registration>, TextHash, TextEqual> registrations;
  std::recursive_mutex buildLock;  // serialises every object the registry builds
};

// The process-wide store, created on first use and dropped by ReleaseSingletons. The holder is
// allocated on first use and never freed, so registrations made by static initialisers of any
// unit, and resolutions during process exit, find it.
struct StoreHolder {
  std::mutex lock;
  std::shared_ptr<Store> store;  // guarded by lock
};

StoreHolder& Holder() {
  static StoreHolder* holder = new StoreHolder;
  return *holder;
}

std::shared_ptr<Store> GetStore() {
  StoreHolder& h = Holder();
  std::lock_guard lock(h.lock);
  if (!h.store) h.store = std::make_shared<Store>();
  return h.store;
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
  // The key is composed on the stack: resolving a service allocates nothing.
  constexpr std::size_t kInlineKey = 128;
  char16_t buffer[kInlineKey];
  String spilled;
  StringView key = interfaceName;
  if (!name.empty()) {
    const std::size_t size = interfaceName.size() + 1 + name.size();
    char16_t* out = buffer;
    if (size > kInlineKey) {
      spilled.resize(size);
      out = spilled.data();
    }
    interfaceName.copy(out, interfaceName.size());
    out[interfaceName.size()] = u'_';
    name.copy(out + interfaceName.size() + 1, name.size());
    key = StringView(out, size);
  }
  std::shared_lock lock(store.mapLock);
  auto it = store.registrations.find(key);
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
  if (IInterfacePtr built = reg->LoadInstance()) return Checked(*reg, std::move(built), implements);
  std::lock_guard lock(store->buildLock);
  IInterfacePtr instance = reg->LoadInstance();
  if (!instance) {
    instance = Build(*reg);
    // Stored before the check, so a wrong implementation fails the same way every time.
    reg->ExchangeInstance(instance);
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
    old = reg->ExchangeInstance(nullptr);
  }
  // old is released here, outside the lock: its destructor may resolve or release services.
}

bool IsRegistered(StringView interfaceName, StringView name) {
  std::shared_ptr<Store> store = GetStore();
  return Find(*store, interfaceName, name) != nullptr;
}

}  // namespace ioc_internal

// Exported for the hosts (they release every service when they end); the declaration in ioc.h
// stays unmarked so that the header, included nearly everywhere, does not change.
TASKELO_API void TCoreIoC::ReleaseSingletons() {
  // Resolutions already running keep their own reference to the old store.
  std::shared_ptr<Store> old;
  {
    StoreHolder& h = Holder();
    std::lock_guard lock(h.lock);
    old.swap(h.store);
  }
  // The old store, with the singletons it holds, is freed here, outside the holder's lock.
}

}  // namespace taskelo
