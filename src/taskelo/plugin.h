// The plug-in API: what an action package's shared library uses. The loader opens it with dlopen
// and calls its extern "C" entry points: Initialize() once, then ZBRegister(IPackageLoadContext*)
// to add system variables; object classes it provides implement the custom-action interfaces and
// reach their action through the context objects and late-bound calls (DispatchInvoke). Every
// class and function these headers declare is exported by libtaskelo.
#pragma once

#include "core/custom/action_context.h"
#include "core/custom/com_based_action.h"
#include "core/custom/context_objects.h"
#include "core/custom/package_loader.h"
#include "core/custom/user_action_info.h"
#include "platform/com/dispatch.h"
