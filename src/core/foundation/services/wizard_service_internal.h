// The slot that holds the host's wizard service. Empty until the host installs one; emptied
// when the library unloads. Installation and reads may come from different threads, so the
// slot is locked.
#pragma once

#include "core/base/export.h"

#include "core/foundation/services/wizard_service.h"

namespace taskelo {

class TASKELO_API TWizardServiceImpl {
 public:
  TWizardServiceImpl() = delete;
  // The installed service; empty when none.
  static IWizardServicePtr Service();
  // Installs the host's service; an empty pointer removes it.
  static void SetService(IWizardServicePtr service);
};

}  // namespace taskelo
