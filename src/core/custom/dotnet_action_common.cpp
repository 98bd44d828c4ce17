/*
 * Holds the error texts and guarded calls that the two .NET action classes use on their objects.
 * Failures while executing or terminating end as messages on the action, whereas a .NET failure in
 * a design-time call goes back to the caller as a plain Exception with its details in the text.
 */
#include "core/custom/dotnet_action_common.h"

namespace taskelo::dotnet_action {

String WithDetails(const String& prefix, const ECLRException& e) {
  String text = prefix + e.Message() + u"\r\nSource : " + e.Source();
  if (!e.StackTrace().empty()) text += u"\r\nStackTrace : " + e.StackTrace();
  return text;
}

void LogExecuteFailure(TZBAction& action, const Exception& e) {
  action.SendMessage(u"Error executing Action : " + e.Message(), Error);
  if (const auto* clr = dynamic_cast<const ECLRException*>(&e)) {
    action.SendMessage(u"Source     : " + clr->Source(), Error);
    if (!clr->StackTrace().empty()) action.SendMessage(u"StackTrace : " + clr->StackTrace(), Error);
  }
}

void TerminateRunning(TZBAction& action, const TManagedObjectPtr& object, const IDispatchPtr& context) {
  // Callers pass null when no OnExecute is running, so a stop that comes too late ends here.
  if (!object || !action.GetCanTerminate()) return;
  try {
    std::vector<Variant> args{Obj(context)};
    CoreAssemblyCache().Call(object, u"ICustomAction", u"Terminate", args);
  } catch (const Exception& e) {
    action.SendMessage(u"Error terminating action : " + e.Message(), Error);
  }
}

void CallDesignTime(const TManagedObjectPtr& object, const IDispatchPtr& context, const char16_t* iface,
                    const char16_t* method, const String& prefix) {
  if (!object || !CoreAssemblyCache().Supports(object, iface)) return;
  std::vector<Variant> args{Obj(context)};
  try {
    CoreAssemblyCache().Call(object, iface, method, args);
  } catch (const ECLRException& e) {
    // Only a .NET failure is reworded; another Exception reaches the caller without the prefix.
    throw Exception(WithDetails(prefix, e));
  }
}

}  // namespace taskelo::dotnet_action
