// The process-wide service registry: maps an interface to the class that implements it, builds
// implementation objects on demand and keeps the one instance of each singleton service.
//
// Keys are the interface's declared name (TASKELO_INTERFACE), plus "_" and the registration
// name when one is given, folded to lower case (ASCII only): "IProcess" and "iprocess" are one
// key, and a registration name is part of the key.
//
// Concurrency: registration happens at start-up on one thread, but is locked all the same.
// Every object the registry builds, transient or singleton, is built under one re-entrant lock,
// so a constructor may resolve other services. Reading a built singleton never waits for that
// lock (it takes only a per-registration shared lock), and ReleaseSingleton racing a resolution
// is safe: the caller gets either the old instance or a new one, never a torn pointer.
#pragma once

#include <functional>
#include <memory>

#include "core/base/exceptions.h"
#include "core/base/export.h"
#include "core/base/interface.h"

namespace taskelo {
TASKELO_API_BEGIN

TASKELO_DECLARE_EXCEPTION(EIoCException, Exception);
TASKELO_DECLARE_EXCEPTION(EIoCRegistrationException, EIoCException);
TASKELO_DECLARE_EXCEPTION(EIoCResolutionException, EIoCException);

namespace ioc_internal {

using Factory = std::function<IInterfacePtr()>;
// True when the object implements the registered interface.
using ImplementsCheck = bool (*)(const IInterfacePtr&);

void Register(StringView interfaceName, StringView name, bool singleton, Factory classFactory, Factory activator);
IInterfacePtr Resolve(StringView interfaceName, StringView name, ImplementsCheck implements);
void ReleaseSingleton(StringView interfaceName);
bool IsRegistered(StringView interfaceName, StringView name);

template <typename I>
bool Implements(const IInterfacePtr& obj) {
  return Supports<I>(obj) != nullptr;
}

}  // namespace ioc_internal

class TCoreIoCRegister {
 public:
  // Registers TImplementation (built by its parameterless constructor) for TInterface. Raises
  // EIoCException "An implementation for type %s with name %s is already registered with IoC"
  // when the key is taken; the first registration stays.
  template <typename TInterface, typename TImplementation>
  static void RegisterType(bool singleton, StringView name = {}) {
    ioc_internal::Register(TInterface::InterfaceName(), name, singleton,
                           [] { return IInterfacePtr(std::make_shared<TImplementation>()); }, nullptr);
  }

  // Registers a factory for TInterface, used when no class is registered.
  template <typename TInterface>
  static void RegisterFactory(bool singleton, std::function<std::shared_ptr<TInterface>()> factory,
                              StringView name = {}) {
    ioc_internal::Register(TInterface::InterfaceName(), name, singleton, nullptr,
                           [f = std::move(factory)]() -> IInterfacePtr { return f(); });
  }
};

class TCoreIoC {
 public:
  // An object implementing T; a new one per call for transient registrations, the one stored
  // instance for singletons. Raises EIoCResolutionException.
  template <typename T>
  static std::shared_ptr<T> Resolve(StringView name = {}) {
    return Supports<T>(
        ioc_internal::Resolve(T::InterfaceName(), name, &ioc_internal::Implements<T>));
  }

  template <typename T>
  static bool IsRegistered(StringView name = {}) {
    return ioc_internal::IsRegistered(T::InterfaceName(), name);
  }

  // Forgets the singleton of T (registered without a name); the next resolution builds a new one.
  template <typename T>
  static void ReleaseSingleton() {
    ioc_internal::ReleaseSingleton(T::InterfaceName());
  }

  // Frees every registration and the singletons they hold; later resolutions fail until
  // services are registered again.
  static void ReleaseSingletons();
};

TASKELO_API_END
}  // namespace taskelo
