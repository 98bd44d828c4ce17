// What the two .NET action classes share: calling the object's contract through the assembly
// cache with the texts both log. Internal to the custom-action folder.
#pragma once

#include "core/actions/action.h"
#include "core/scripting/dotnet/clr_host.h"
#include "platform/com/dispatch.h"

namespace taskelo::dotnet_action {

// The interface every .NET custom action implements.
inline constexpr const char16_t* kActionInterface = u"ICustomAction";

inline Variant Obj(const IDispatchPtr& d) { return Variant(std::static_pointer_cast<IInterface>(d)); }

// message + CR LF "Source : " ... and, when there is one, CR LF "StackTrace : " ...
String WithDetails(const String& prefix, const ECLRException& e);
// Logs a failed execution: "Error executing Action : " + message, and for a .NET failure its
// source and stack trace, each at Error.
void LogExecuteFailure(TZBAction& action, const Exception& e);
// Calls ICustomAction.Terminate when the action may be terminated and an object is running.
void TerminateRunning(TZBAction& action, const TManagedObjectPtr& object, const IDispatchPtr& context);
// Calls a design-time member (one context argument) when the object implements the
// interface; a .NET failure is raised with the prefix, its source and stack trace.
void CallDesignTime(const TManagedObjectPtr& object, const IDispatchPtr& context, const char16_t* iface,
                    const char16_t* method, const String& prefix);

}  // namespace taskelo::dotnet_action
