// The host API: what a program that loads and runs projects uses (qxcmd is one). Start the core
// (InitCore), make an application, load a project, run it with a project runner, and read the
// run log. Every class and function these headers declare, and the headers they include in
// turn, is exported by libtaskelo; the base types (core/base: strings, variants, exceptions,
// streams, files, threads) come with them. The host's own entry points come too: releasing the
// services at the end (TCoreIoC::ReleaseSingletons), marking an editor (SetIsIDE), its error
// reporter and stack-trace builder, its wizard service, the general and encryption option
// groups, and the CI server's build context and trigger files.
#pragma once

#include "core/builtin/export_log.h"
#include "core/ci/meridox_context_impl.h"
#include "core/custom/custom_action_service.h"
#include "core/engine/project_runner.h"
#include "core/engine/return_codes.h"
#include "core/engine/stepper.h"
#include "core/engine/target_root.h"
#include "core/foundation/messaging/messages.h"
#include "core/foundation/messaging/messaging.h"
#include "core/foundation/messaging/messaging_internal.h"
#include "core/foundation/options/options_crypto.h"
#include "core/foundation/options/options_general.h"
#include "core/foundation/options/options_interfaces.h"
#include "core/foundation/services/core_constants.h"
#include "core/foundation/services/core_utils.h"
#include "core/foundation/services/ioc.h"
#include "core/foundation/services/wizard_service_internal.h"
#include "core/init/core_init.h"
#include "core/logging/application_run_log.h"
#include "core/logging/log_options.h"
#include "core/project/application.h"
#include "core/project/trigger_files.h"
#include "core/project/validation_error_list.h"
#include "core/scripting/python_script_engine.h"
#include "core/serialization/serialization_common.h"
#include "platform/fs/dir_search.h"
