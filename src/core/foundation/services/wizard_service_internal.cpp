#include "core/foundation/services/wizard_service_internal.h"

#include <mutex>

namespace taskelo {

namespace {
struct ServiceSlot {
  std::mutex lock;
  IWizardServicePtr service;  // guarded by lock
};
ServiceSlot& WizardSlot() {
  static ServiceSlot slot;
  return slot;
}
}  // namespace

IWizardServicePtr TWizardServiceImpl::Service() {
  ServiceSlot& s = WizardSlot();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.service;
}

void TWizardServiceImpl::SetService(IWizardServicePtr service) {
  ServiceSlot& s = WizardSlot();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.service.swap(service);
  }
  // The previous service is released here, outside the lock.
}

}  // namespace taskelo
