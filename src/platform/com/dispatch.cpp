#include "platform/com/dispatch.h"

#include "core/foundation/exceptions.h"

namespace taskelo {

Variant DispatchInvoke(const IInterfacePtr& obj, const String& name, TDispatchFlags flags, std::vector<Variant> args) {
  auto disp = std::dynamic_pointer_cast<IDispatch>(obj);
  const int id = disp ? disp->GetIDsOfNames(name) : DISPID_UNKNOWN;
  if (id == DISPID_UNKNOWN) throw EVariantError(u"Method '" + name + u"' not supported by automation object");
  Variant result;
  disp->Invoke(id, flags, args, result);
  return result;
}

}  // namespace taskelo
