// A process-wide publish/subscribe service through which hosts learn that a project run started
// or completed. Messages are delivered synchronously on the sender's thread (for runs, the
// processing thread); the message is valid only during the call.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/export.h"
#include "core/base/interface.h"
#include "core/foundation/services/project_interface.h"

namespace taskelo {
TASKELO_API_BEGIN

TASKELO_ENUM(TProjectStartMode, std::uint8_t, smRun, smRunSelectedAction, smRunSelectedActionAndChildren,
             smStartFromAction, smContinue);

struct TProjectStartedMessage {
  static constexpr std::uint32_t ID = 1281;
  std::uint32_t Msg = ID;
  IZBProjectPtr Project;
  TProjectStartMode StartMode = TProjectStartMode::smRun;
  bool IsIncludedProject = false;
  TProjectStartedMessage(IZBProjectPtr project, TProjectStartMode startMode, bool isIncludedProject)
      : Project(std::move(project)), StartMode(startMode), IsIncludedProject(isIncludedProject) {}
};

struct TProjectCompletedMessage {
  static constexpr std::uint32_t ID = 1282;
  std::uint32_t Msg = ID;
  IZBProjectPtr Project;
  bool Result = false;
  bool IsIncludedProject = false;
  TProjectCompletedMessage(IZBProjectPtr project, bool result, bool isIncludedProject)
      : Project(std::move(project)), Result(result), IsIncludedProject(isIncludedProject) {}
};

class IProjectRunnerMessageSubscriber : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IProjectRunnerMessageSubscriber)
  TASKELO_INTERFACE_GUID("{D22ADAC4-A5E0-4A95-A622-B54D2E22E8F3}")
  // message points at one of the records above; its first field is its id.
  virtual void HandleProjectMessage(const void* message) = 0;
};
using IProjectRunnerMessageSubscriberPtr = std::shared_ptr<IProjectRunnerMessageSubscriber>;

class IProjectRunnerMessageService : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IProjectRunnerMessageService)
  TASKELO_INTERFACE_GUID("{916E4B35-FCA2-4242-B6F5-3FF614BFA943}")
  // filter 0 takes every message; otherwise a message whose id's bits are all in the filter.
  // False (and the first filter kept) when already subscribed.
  virtual bool SubScribe(const IProjectRunnerMessageSubscriberPtr& subscriber, int filter) = 0;
  virtual void UnSubScribe(const IProjectRunnerMessageSubscriberPtr& subscriber) = 0;
  virtual void SendProjectMessage(const void* message) = 0;
};
using IProjectRunnerMessageServicePtr = std::shared_ptr<IProjectRunnerMessageService>;

class TProjectMessageService : public virtual IProjectRunnerMessageService {
 public:
  bool SubScribe(const IProjectRunnerMessageSubscriberPtr& subscriber, int filter) override;
  void UnSubScribe(const IProjectRunnerMessageSubscriberPtr& subscriber) override;
  // Delivers to a snapshot of the subscribers taken under the lock, outside it, so a subscriber
  // may (un)subscribe from its handler.
  void SendProjectMessage(const void* message) override;

 private:
  struct TEntry {
    IProjectRunnerMessageSubscriberPtr Subscriber;
    int Filter = 0;
  };
  std::mutex FLock;
  std::vector<TEntry> FSubscribers;  // guarded by FLock; subscription order
};

// The single service of the process, made on first call (thread-safe).
IProjectRunnerMessageServicePtr ProjectRunnerMessageService();

TASKELO_API_END
}  // namespace taskelo
