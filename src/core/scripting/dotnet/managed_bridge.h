// The native half of the managed bridge: values cross between Variant and managed objects, and
// native objects (anything with IDispatch) reach managed code as Taskelo.Bridge.NativeObject, a
// handle into a table here that its finalizer releases. Managed code calls them late-bound
// through the internal calls registered here. Internal to the dotnet folder; every function
// must be called on a thread attached to the runtime, inside the domain it names.
#pragma once

#if TASKELO_HAVE_MONO

#include <cstdint>

#include "core/base/variant.h"
#include "core/scripting/dotnet/mono_api.h"

namespace taskelo::mono {

// What marshalling needs of the bridge assembly loaded in one domain.
struct TBridgeTypes {
  MonoDomain* Domain = nullptr;
  MonoClass* NativeObject = nullptr;
  MonoClassField* Handle = nullptr;
  MonoClass* DateTime = nullptr;            // System.DateTime
  MonoMethod* DateFromNative = nullptr;     // Host.DateFromNative(double)
  MonoMethod* DateToNative = nullptr;       // Host.DateToNative(DateTime)
  std::uint64_t Generation = 0;
};

// Registers the bridge's internal calls (once, when the runtime starts).
void RegisterBridgeCalls();
// A managed value for the variant: null for Empty, Null and objects that are neither managed
// objects of this domain nor native objects with IDispatch. A date-time is a System.DateTime
// (Kind Unspecified, the same local time); raises for one outside the years DateTime holds.
MonoObject* ToManaged(const TBridgeTypes& types, const Variant& value);
// The variant for a managed value; a System.DateTime is a date-time (one of Kind Utc in local
// time), other managed objects become TManagedObject.
Variant FromManaged(const TBridgeTypes& types, MonoObject* value);
String FromManagedString(MonoString* text);
MonoString* ToManagedString(MonoDomain* domain, const String& text);
// Native objects handed to managed code and not released yet (for tests).
int LiveNativeHandles();

}  // namespace taskelo::mono

#endif
