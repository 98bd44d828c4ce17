/*
 * Calls the registration procedure of each built-in data action unit in turn, so that whoever
 * prepares the built-in table needs one call here instead of including every unit's header itself.
 */
#include "core/builtin/builtin_data_actions.h"

#include "core/builtin/credential_actions.h"
#include "core/builtin/export_log.h"
#include "core/builtin/file_set_actions.h"
#include "core/builtin/property_set_actions.h"
#include "core/builtin/stack_queue_actions.h"
#include "core/builtin/status_actions.h"
#include "core/builtin/variable_actions.h"

namespace taskelo {

void RegisterBuiltinDataActions() {
  RegisterVariableActions();
  RegisterStackQueueActions();
  RegisterPropertySetActions();
  RegisterCredentialActions();
  RegisterFileSetActions();
  RegisterStatusActions();
  RegisterExportLogAction();
}

}  // namespace taskelo
