// The wizard service: the forwarding point through which wizards reach the host's editor
// (insert actions into the current action list, define project variables, register wizards).
// The library holds no editor: the host installs its IWizardService (TWizardServiceImpl in
// wizard_service_internal.h) and TCoreWizardService forwards every call to it. Without an
// installed service the calls answer neutrally, so wizards can run under the console runner.
//
// Classes are named by their class metadata (TMetaClass); objects by IInterfacePtr.
#pragma once

#include "core/base/export.h"

#include <memory>
#include <vector>

#include "core/base/interface.h"
#include "core/base/strings.h"

namespace taskelo {

class TMetaClass;

// The interface of a wizard. The host's wizards implement it; the library only passes them on.
class IWizard : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IWizard)
  TASKELO_INTERFACE_GUID("{44AD6164-6C60-46B8-8221-47BE0173BCD2}")
};

class IWizardService : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IWizardService)
  TASKELO_INTERFACE_GUID("{8221CDCF-BA6D-4887-9DF1-AB7D6BFEAD48}")
  // The class of the action type named actionName; null when the editor knows none.
  virtual const TMetaClass* GetActionClass(const String& actionName) = 0;
  // Inserts the first actionCount actions of the list at the editor's selection.
  virtual bool InsertActionsInCurrentList(const std::vector<IInterfacePtr>& actions, int actionCount) = 0;
  virtual void DefineProjectVariable(const String& name, const String& groupName, const String& defaultValue) = 0;
  virtual void RegisterWizardClass(const TMetaClass* wizardClass, const String& menuText, const String& menuHint,
                                   int bitmapResourceID, bool requiresProject) = 0;
  // Every action of the open project whose class is actionClass.
  virtual std::vector<IInterfacePtr> GetActionsOfType(const TMetaClass* actionClass) = 0;
  virtual void MarkSelectedProjectAsModified() = 0;
};

using IWizardServicePtr = std::shared_ptr<IWizardService>;

// Class operations forwarding to the installed IWizardService.
class TASKELO_API TCoreWizardService {
 public:
  TCoreWizardService() = delete;
  // Without a service: null. (The platform's answer was its root object class, which class
  // metadata does not have; callers test the result before use.)
  static const TMetaClass* GetActionClass(const String& actionName);
  // Without a service: false.
  static bool InsertActionsInCurrentList(const std::vector<IInterfacePtr>& actions, int actionCount);
  static void DefineProjectVariable(const String& name, const String& groupName, const String& defaultValue);
  static void RegisterWizardClass(const TMetaClass* wizardClass, const String& menuText, const String& menuHint,
                                  int bitmapResourceID, bool requiresProject);
  // Without a service: empty.
  static std::vector<IInterfacePtr> GetActionsOfType(const TMetaClass* actionClass);
  static void MarkSelectedProjectAsModified();
};

}  // namespace taskelo
