// Late binding: our own stand-in for COM's IDispatch. An object shown to scripts (or handed to
// the runtime by a script, such as a script's date object) maps a member name to an id and is
// then invoked by id as a method, a property read or a property write, with variant arguments.
//
// The scripting layer builds its dispatch wrappers on this interface; other code only calls it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/foundation/interface.h"
#include "core/foundation/variant.h"

namespace taskelo {

// How a member is invoked. A script's `obj.X` may be either a method call or a property read,
// so both bits may be set together.
enum TDispatchFlags : std::uint16_t {
  DISPATCH_METHOD = 1,
  DISPATCH_PROPERTYGET = 2,
  DISPATCH_PROPERTYPUT = 4,
};

// The id of an unknown member.
constexpr int DISPID_UNKNOWN = -1;

class IDispatch : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IDispatch)
  TASKELO_INTERFACE_GUID("{00020400-0000-0000-C000-000000000046}")
  // The member's id (member names match ignoring case), or DISPID_UNKNOWN.
  virtual int GetIDsOfNames(const String& name) = 0;
  // Invokes member dispID. args are in the script's order (first argument first); a method may
  // write by-reference arguments back into them. A property write passes the new value as the
  // last argument. Failures are raised as exceptions (an unknown id included).
  virtual void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) = 0;
};
using IDispatchPtr = std::shared_ptr<IDispatch>;

// Calls a member by name: the object must implement IDispatch and know the name. Raises
// EVariantError "Method '<name>' not supported by automation object" otherwise, or what the
// member raises.
Variant DispatchInvoke(const IInterfacePtr& obj, const String& name, TDispatchFlags flags,
                       std::vector<Variant> args = {});

}  // namespace taskelo
