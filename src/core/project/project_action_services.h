// What an action asks of the project it belongs to, beyond its variables and crypto algorithm
// (IVariablesProject): the file name, the action values kept in the project information side
// file, and the project-object services. The project implements it; actions find it on the
// root of their serialization tree.
#pragma once

#include <memory>

#include "core/base/interface.h"
#include "core/base/strings.h"

namespace taskelo {

class IProjectObjectService;
class IPropertySetService;
class IFileSetService;

class IProjectActionServices : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IProjectActionServices)
  // Empty for an unsaved project.
  virtual String GetFileName() = 0;
  // Stores a value in the side file's section of the action (in memory until saved).
  virtual void ProjectInfoActionPersistValue(const String& actionID, const String& valueName, const String& value) = 0;
  // Empty when nothing is stored.
  virtual String ProjectInfoActionRetrieveValue(const String& actionID, const String& valueName) = 0;
  virtual void ProjectInfoActionClearPersistValues(const String& actionID) = 0;
  virtual std::shared_ptr<IProjectObjectService> GetProjectObjectService() = 0;
  virtual std::shared_ptr<IPropertySetService> GetPropertySetService() = 0;
  virtual std::shared_ptr<IFileSetService> GetFileSetService() = 0;
};
using IProjectActionServicesPtr = std::shared_ptr<IProjectActionServices>;

}  // namespace taskelo
