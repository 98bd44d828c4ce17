/*
 * Each static call here fetches the installed service afresh through
 * TWizardServiceImpl::Service(), so a service installed or removed between two calls takes effect
 * at the next one. Nothing is cached in this class. With an empty slot, queries return a neutral
 * value and commands do nothing.
 */
#include "core/foundation/services/wizard_service.h"

#include "core/foundation/services/wizard_service_internal.h"

namespace taskelo {

const TMetaClass* TCoreWizardService::GetActionClass(const String& actionName) {
  // The local pointer shares ownership, so the service outlives this call even if another thread
  // replaces it meanwhile. The slot's lock is already released when the service runs, so the
  // service may itself use the slot.
  auto service = TWizardServiceImpl::Service();
  return service ? service->GetActionClass(actionName) : nullptr;
}

bool TCoreWizardService::InsertActionsInCurrentList(const std::vector<IInterfacePtr>& actions, int actionCount) {
  auto service = TWizardServiceImpl::Service();
  return service ? service->InsertActionsInCurrentList(actions, actionCount) : false;
}

void TCoreWizardService::DefineProjectVariable(const String& name, const String& groupName,
                                               const String& defaultValue) {
  if (auto service = TWizardServiceImpl::Service()) service->DefineProjectVariable(name, groupName, defaultValue);
}

void TCoreWizardService::RegisterWizardClass(const TMetaClass* wizardClass, const String& menuText,
                                             const String& menuHint, int bitmapResourceID, bool requiresProject) {
  if (auto service = TWizardServiceImpl::Service())
    service->RegisterWizardClass(wizardClass, menuText, menuHint, bitmapResourceID, requiresProject);
}

std::vector<IInterfacePtr> TCoreWizardService::GetActionsOfType(const TMetaClass* actionClass) {
  auto service = TWizardServiceImpl::Service();
  return service ? service->GetActionsOfType(actionClass) : std::vector<IInterfacePtr>{};
}

void TCoreWizardService::MarkSelectedProjectAsModified() {
  if (auto service = TWizardServiceImpl::Service()) service->MarkSelectedProjectAsModified();
}

}  // namespace taskelo
