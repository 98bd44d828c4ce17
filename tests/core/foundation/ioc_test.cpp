/*
 * Exercises the service registry through a fixture that empties it and registers one transient and
 * two singleton services before each test. The tests resolve, release or re-register them and
 * judge the outcome by pointer identity, by the number of Shared constructions or by exception
 * text. The registry is process-wide, so teardown empties it again and restores the load-time
 * registrations. The last test needs no fixture: it runs core start-up and shutdown.
 */
#include "core/foundation/services/ioc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/init/core_init.h"
#include "core/base/weak_reference.h"

namespace taskelo {
namespace {

class ITransient : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ITransient)
};
class IShared : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IShared)
};
class IOuter : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IOuter)
  virtual std::shared_ptr<IShared> Inner() const = 0;
};
// The fixture never registers this one, so tests can use it as a missing service or bind it to a
// class that does not implement it.
class IUnimplemented : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IUnimplemented)
};

class Transient : public TInterfacedObject, public virtual ITransient {};

// Atomic because racing threads may run the constructor; SetUp zeroes it, so a test counts only
// its own builds.
std::atomic<int> g_shared_built{0};
class Shared : public TInterfacedObject, public virtual IShared {
 public:
  Shared() {
    ++g_shared_built;
    Sleep(2);  // widen the window in which racing resolutions could build twice
  }
};

// A constructor that resolves another service under the registry lock.
class Outer : public TInterfacedObject, public virtual IOuter {
 public:
  Outer() : inner_(TCoreIoC::Resolve<IShared>()) {}
  std::shared_ptr<IShared> Inner() const override { return inner_; }

 private:
  std::shared_ptr<IShared> inner_;
};

class IoCTest : public testing::Test {
 protected:
  void SetUp() override {
    // Drops registrations as well as instances. A leftover entry for one of these interfaces would
    // make RegisterType raise.
    TCoreIoC::ReleaseSingletons();
    g_shared_built = 0;
    TCoreIoCRegister::RegisterType<ITransient, Transient>(false);
    TCoreIoCRegister::RegisterType<IShared, Shared>(true);
    TCoreIoCRegister::RegisterType<IOuter, Outer>(true);
  }
  void TearDown() override {
    // Must come before the next call, or it would wipe the services just put back.
    TCoreIoC::ReleaseSingletons();
    RegisterLoadTimeServices();
  }
};

TEST_F(IoCTest, TransientIsNewSingletonIsShared) {
  // Both objects are alive while they are compared, so a reused address cannot make two builds
  // look like one.
  EXPECT_NE(TCoreIoC::Resolve<ITransient>(), TCoreIoC::Resolve<ITransient>());
  EXPECT_EQ(TCoreIoC::Resolve<IShared>(), TCoreIoC::Resolve<IShared>());
  EXPECT_EQ(g_shared_built.load(), 1);
}

TEST_F(IoCTest, NamedRegistrationsMatchAnyLetterCase) {
  // Registration accepts a class that does not implement the interface. The same name also serves
  // two interfaces, since the key is type plus name.
  TCoreIoCRegister::RegisterType<IUnimplemented, Transient>(false, u"Special");
  TCoreIoCRegister::RegisterType<ITransient, Transient>(false, u"Special");
  EXPECT_NE(TCoreIoC::Resolve<ITransient>(u"sPECIAL"), nullptr);
  EXPECT_TRUE(TCoreIoC::IsRegistered<ITransient>(u"SPECIAL"));
  try {
    TCoreIoC::Resolve<IUnimplemented>();  // only the named key exists
    FAIL();
  } catch (const EIoCResolutionException& e) {
    EXPECT_EQ(e.Message(), u"No implementation registered for type IUnimplemented");
  }
}

TEST_F(IoCTest, DuplicateRegistrationKeepsTheFirst) {
  auto first = TCoreIoC::Resolve<IShared>();
  try {
    // Asks for a transient where a singleton exists: the key alone decides, so the differing flag
    // does not make this a new registration.
    TCoreIoCRegister::RegisterType<IShared, Shared>(false);
    FAIL();
  } catch (const EIoCException& e) {
    EXPECT_EQ(e.Message(), u"An implementation for type IShared with name  is already registered with IoC");
  }
  EXPECT_EQ(TCoreIoC::Resolve<IShared>(), first);
}

TEST_F(IoCTest, ReleaseSingletonBuildsANewInstance) {
  // Holding the first object keeps its address occupied, so the comparison with the second is
  // reliable.
  auto first = TCoreIoC::Resolve<IShared>();
  TCoreIoC::ReleaseSingleton<IShared>();
  auto second = TCoreIoC::Resolve<IShared>();
  EXPECT_NE(first, second);
  TCoreIoC::ReleaseSingleton<ITransient>();  // transient: nothing to release
  // A type that was never registered raises, unlike a registered transient.
  EXPECT_THROW(TCoreIoC::ReleaseSingleton<IUnimplemented>(), EIoCResolutionException);
}

TEST_F(IoCTest, ReleaseSingletonsForgetsEveryRegistration) {
  auto kept = TCoreIoC::Resolve<IShared>();
  TCoreIoC::ReleaseSingletons();
  EXPECT_NE(kept, nullptr);  // handed-out objects stay alive with their holders
  EXPECT_THROW(TCoreIoC::Resolve<IShared>(), EIoCResolutionException);
  EXPECT_THROW(TCoreIoC::Resolve<ITransient>(), EIoCResolutionException);
  TCoreIoCRegister::RegisterType<IShared, Shared>(true);
  EXPECT_NE(TCoreIoC::Resolve<IShared>(), kept);
}

TEST_F(IoCTest, WrongImplementationAndEmptyFactory) {
  TCoreIoCRegister::RegisterType<IUnimplemented, Transient>(true);
  // The second pass checks that a failed singleton build leaves nothing behind that would change
  // the answer.
  for (int i = 0; i < 2; ++i) {
    try {
      TCoreIoC::Resolve<IUnimplemented>();
      FAIL();
    } catch (const EIoCResolutionException& e) {
      EXPECT_EQ(e.Message(), u"The Implementation registered for type IUnimplemented does not actually implement IUnimplemented");
    }
  }
  // A factory may be registered whatever it returns; its null result is only noticed on resolving.
  TCoreIoCRegister::RegisterFactory<ITransient>(false, [] { return std::shared_ptr<ITransient>(); }, u"empty");
  try {
    TCoreIoC::Resolve<ITransient>(u"empty");
    FAIL();
  } catch (const EIoCResolutionException& e) {
    EXPECT_EQ(e.Message(), u"The Activator Delegate registered for type ITransient did not instantiate an instance");
  }
}

TEST_F(IoCTest, ConstructorResolvingAnotherServiceDoesNotDeadlock) {
  // Building Outer re-enters the registry on the same thread, so a lock that is not re-entrant
  // would show as a hang here.
  auto outer = TCoreIoC::Resolve<IOuter>();
  EXPECT_EQ(outer->Inner(), TCoreIoC::Resolve<IShared>());
}

TEST_F(IoCTest, RacingFirstResolutionsBuildOneInstance) {
  // Sized up front: each thread writes its own slot, so the vector needs no lock.
  std::vector<std::shared_ptr<IShared>> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = TCoreIoC::Resolve<IShared>(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_shared_built.load(), 1);
  for (auto& g : got) EXPECT_EQ(g, got[0]);
}

TEST_F(IoCTest, ConcurrentReleaseAndResolveStaySafe) {
  std::atomic<bool> stop{false};
  std::thread releaser([&] {
    // Each release forces a rebuild on the next resolve, which must return the old or a new
    // instance, but never null.
    for (int i = 0; i < 200; ++i) TCoreIoC::ReleaseSingleton<IShared>();
    stop = true;
  });
  while (!stop) ASSERT_NE(TCoreIoC::Resolve<IShared>(), nullptr);
  releaser.join();
}

TEST(CoreInit, RunsOnceAndShutDownFirstIsHarmless) {
  ShutDownCore();  // before InitCore: nothing happens
  InitCore();
  EXPECT_TRUE(IsCoreInitialized());
  InitCore();  // a second call does nothing (no duplicate-key error)
  ShutDownCore();
  // Shutting down does not clear the initialized state.
  EXPECT_TRUE(IsCoreInitialized());
  // Adding or removing a start-up step means changing this number.
  EXPECT_EQ(InitCoreStepNames().size(), 25u);
}

}  // namespace
}  // namespace taskelo
