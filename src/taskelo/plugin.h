// The plug-in API: what an action package's shared library uses. The loader opens it with dlopen
// and calls its extern "C" entry points: Initialize() once, then ZBRegister(IPackageLoadContext*).
// There a plug-in
//   - adds system variables through the load context;
//   - registers action types of its own: a class derived from TZBAction (or from
//     TZBDotNetBackedAction, whose behaviour is a .NET class and whose settings are published
//     properties marked with PropertyDefinition), described with TASKELO_META_CLASS /
//     TASKELO_DEFINE_META (with a SerializeAs class attribute: the name projects store it under),
//     made known to the project readers with TSerializationRegistry::RegisterClass<T>() and
//     entered with ActionService()->RegisterAction(category, &T::MetaClass(), icon); such an
//     action may have script events of its own (AddActionScripts, InitialiseScriptParams: the
//     script objects and their parameters, IZBActionScript), run with ExecuteScript;
//   - makes object classes for package actions of type "ComObject" available under a ProgID
//     (TComActivationRegistry::RegisterFactory); the objects implement the custom-action
//     interfaces and reach their action through the context objects (late-bound, DispatchInvoke)
//     and the action info objects (TZBUserActionInfo, TZBActionInfo);
//   - reads, authors and edits packages through the definition interfaces (IZBUserActionPackageDef,
//     IZBUserActionDef, IZBUserActionEventDef, IZBUserActionPropertyPageDef, IZBUserOptionsDef,
//     IZBUserPropertySetDef, IZBUserActionPropertyDef, IZBUserScriptDef with its
//     IZBUserActionScriptParamsDef of IZBUserActionScriptParamDef; a new package from
//     TCustomActionPackageDef::NewActionPackageDef, a new definition of any of these from the
//     service registry, TCoreIoC::Resolve<interface>()), looks definitions up (TCoreCustomActions)
//     and writes enciphered packages (ExportActionPackage);
//   - prepares a program's environment and an action's mail through the interfaces custom code
//     is handed (ICustomEnvironmentBlock with ICustomEnvironmentBlockPrivate, ICustomActionMessage;
//     new ones from TCoreIoC::Resolve<interface>());
//   - reaches a project's stacks and queues (IZBList, found through the project-object service in
//     the category "ListObject"), lists them (ZBListDesignServices) and registers list types of
//     its own (ZBListTypeRegistry).
// Every class and function these headers declare, and the headers they include in turn, is
// exported by libtaskelo.
#pragma once

#include "core/actions/action.h"
#include "core/actions/action_script.h"
#include "core/actions/action_service.h"
#include "core/builtin/stack_queue_actions.h"
#include "core/custom/action_context.h"
#include "core/custom/action_info.h"
#include "core/custom/com_based_action.h"
#include "core/custom/context_objects.h"
#include "core/custom/custom_action_service.h"
#include "core/custom/custom_environment.h"
#include "core/custom/custom_interfaces.h"
#include "core/custom/custom_types.h"
#include "core/custom/dotnet_backed_action.h"
#include "core/custom/package_loader.h"
#include "core/custom/user_action_info.h"
#include "core/foundation/metadata/class_info.h"
#include "core/foundation/services/custom_action_defs.h"
#include "core/foundation/services/ioc.h"
#include "core/serialization/serialization_registry.h"
#include "platform/com/dispatch.h"
