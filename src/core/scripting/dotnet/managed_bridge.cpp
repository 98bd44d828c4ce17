/*
 * Carries values and calls between native code and the Mono runtime. ToManaged and FromManaged
 * convert simple values by copying them; objects cross as references instead. A native object
 * becomes a managed NativeObject holding a number from the handle table, and a managed object
 * becomes a TManagedObject holding a GC handle. When managed code calls a NativeObject,
 * IcallInvoke finds the object by its number, converts the arguments, dispatches the call and
 * converts the result; IcallRelease drops the table entry. RegisterBridgeCalls has to run before
 * managed code first uses either call.
 */
#include "core/scripting/dotnet/managed_bridge.h"

#if TASKELO_HAVE_MONO

#include <cmath>
#include <mutex>
#include <unordered_map>

#include "core/base/date_time.h"
#include "core/scripting/core_scripting_service.h"
#include "core/scripting/dotnet/clr_host.h"
#include "platform/com/dispatch.h"

namespace taskelo::mono {

namespace {

// Managed code holds numbers and not native pointers, so a stale number is simply not found. The
// shared pointer kept here holds the object alive until its number is released. An object passed
// out twice gets two independent entries.
struct THandleTable {
  std::mutex lock;
  std::unordered_map<std::intptr_t, IInterfacePtr> objects;  // guarded by lock
  std::intptr_t next = 0;                                     // guarded by lock
};

THandleTable& Handles() {
  static auto* table = new THandleTable;  // finalizers may run while the process exits
  return *table;
}

std::intptr_t AddHandle(IInterfacePtr object) {
  auto& t = Handles();
  std::lock_guard<std::mutex> g(t.lock);
  // Counting up before use makes 1 the first number. 0 is never handed out, so a NativeObject
  // whose field was never set finds nothing.
  std::intptr_t h = ++t.next;
  t.objects.emplace(h, std::move(object));
  return h;
}

// Returns a shared pointer of its own, so the object lives through the caller's work even if its
// number is released meanwhile on the finalizer thread.
IInterfacePtr FindHandle(std::intptr_t h) {
  auto& t = Handles();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.objects.find(h);
  return it == t.objects.end() ? nullptr : it->second;
}

// The managed types of this call: the domain the thread is in.
TBridgeTypes CurrentTypes();

// Taskelo.Bridge.Native.Invoke: a late-bound call of a native object from managed code. A
// failure comes back as the error text, which the managed side raises as NativeException: no
// C++ exception ever crosses a managed frame.
MonoObject* IcallInvoke(std::intptr_t handle, MonoString* name, std::int32_t flags, MonoArray* args, MonoString** error) {
  const TMonoApi& api = *Api();
  TBridgeTypes types = CurrentTypes();
  *error = nullptr;
  try {
    IInterfacePtr object = FindHandle(handle);
    if (!object) throw Exception(u"The native object is no longer available");
    std::vector<Variant> values;
    std::uintptr_t n = args ? api.mono_array_length(args) : 0;
    // A null array means no arguments. The values are converted into a separate vector, and
    // nothing is written back to args after the call.
    for (std::uintptr_t i = 0; i < n; ++i)
      values.push_back(FromManaged(types, *reinterpret_cast<MonoObject**>(api.mono_array_addr_with_size(args, sizeof(MonoObject*), i))));
    Variant result = DispatchInvoke(object, FromManagedString(name), static_cast<TDispatchFlags>(flags), std::move(values));
    return ToManaged(types, result);
  } catch (const std::exception& e) {
    // Our own exceptions carry a UTF-16 message; other standard ones only have the bytes of
    // what(), read here as UTF-8.
    const auto* ours = dynamic_cast<const Exception*>(&e);
    *error = ToManagedString(types.Domain, ours ? ours->Message() : FromUTF8(e.what()));
  } catch (...) {
    *error = ToManagedString(types.Domain, u"Unknown native failure");
  }
  // A null result alone does not mean failure, since an empty Variant also converts to null. The
  // caller has to look at error to tell the two apart.
  return nullptr;
}

// Taskelo.Bridge.Native.Release: the finalizer of a NativeObject.
void IcallRelease(std::intptr_t handle) {
  // The object is moved out and destroyed only after the lock is released: its destructor can run
  // arbitrary code, and one that came back to the table would block on this non-recursive mutex.
  IInterfacePtr object;
  {
    auto& t = Handles();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.objects.find(handle);
    // Releasing a number that is no longer in the table does nothing.
    if (it == t.objects.end()) return;
    object = std::move(it->second);
    t.objects.erase(it);
  }
  try {
    object.reset();  // a native destructor never throws, but the finalizer thread must not see one
  } catch (...) {
  }
}

}  // namespace

// Defined by the host: the bridge types of the thread's current domain.
TBridgeTypes CurrentBridgeTypes();

namespace {
TBridgeTypes CurrentTypes() { return CurrentBridgeTypes(); }
}  // namespace

// The names must match the extern methods of the bridge class, and the C++ signatures must match
// their parameters: the casts to a plain pointer remove any check by the compiler.
void RegisterBridgeCalls() {
  const TMonoApi& api = *Api();
  api.mono_add_internal_call("Taskelo.Bridge.Native::Invoke", reinterpret_cast<const void*>(&IcallInvoke));
  api.mono_add_internal_call("Taskelo.Bridge.Native::Release", reinterpret_cast<const void*>(&IcallRelease));
}

int LiveNativeHandles() {
  auto& t = Handles();
  std::lock_guard<std::mutex> g(t.lock);
  return static_cast<int>(t.objects.size());
}

// Null becomes an empty text. The length is passed along, so zero characters inside the text are
// kept.
String FromManagedString(MonoString* text) {
  if (!text) return String();
  const TMonoApi& api = *Api();
  return String(reinterpret_cast<const char16_t*>(api.mono_string_chars(text)),
                static_cast<std::size_t>(api.mono_string_length(text)));
}

MonoString* ToManagedString(MonoDomain* domain, const String& text) {
  return Api()->mono_string_new_utf16(domain, reinterpret_cast<const mono_unichar2*>(text.data()),
                                      static_cast<std::int32_t>(text.size()));
}

namespace {
// Well-formed UTF-8 made straight into a runtime string of its UTF-16 length: the runtime's copy
// is the only wide one (a text read from a program may be hundreds of megabytes).
MonoString* ManagedStringOfUTF8(MonoDomain* domain, const std::string& utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  std::size_t units = 0;
  // Counts UTF-16 units: one for each byte that starts a character, and one more for a four-byte
  // start, which needs a surrogate pair. The euro sign E2 82 AC counts 1; F0 9F 98 80 counts 2.
  for (std::size_t i = 0; i < n; ++i) units += ((p[i] & 0xC0) != 0x80) + (p[i] >= 0xF0);
  if (units > static_cast<std::size_t>(INT32_MAX))
    throw Exception(u"A text of " + UIntToStr(static_cast<std::uint64_t>(n)) + u" bytes is too long for a .NET string");
  const TMonoApi& api = *Api();
  MonoString* text = api.mono_string_new_size(domain, static_cast<std::int32_t>(units));
  auto* out = reinterpret_cast<char16_t*>(api.mono_string_chars(text));
  // Decodes straight into the string's own buffer with no bounds checks. The bytes must be well
  // formed, so that each lead byte has its continuation bytes and the output fills exactly the
  // units counted above.
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      *out++ = b;
      i += 1;
    } else if (b < 0xE0) {
      *out++ = static_cast<char16_t>(((b & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu));
      i += 2;
    } else if (b < 0xF0) {
      *out++ = static_cast<char16_t>(((b & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu));
      i += 3;
    } else {
      // F0 9F 98 80 decodes to 0x1F600; less 0x10000 that is 0xF600, whose upper ten bits give
      // 0xD83D and lower ten 0xDE00.
      const std::uint32_t v = (((b & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) |
                               (p[i + 3] & 0x3Fu)) - 0x10000;
      *out++ = static_cast<char16_t>(0xD800 + (v >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
      i += 4;
    }
  }
  return text;
}
}  // namespace

// Null stands for several things here: an empty or null Variant, a managed object from another
// domain generation, and a native object that cannot be called late-bound.
MonoObject* ToManaged(const TBridgeTypes& types, const Variant& value) {
  const TMonoApi& api = *Api();
  MonoDomain* d = types.Domain;
  switch (value.VarType()) {
    case varEmpty:
    case varNull: return nullptr;
    case varBoolean: {
      MonoBoolean b = value.AsBoolean() ? 1 : 0;
      return api.mono_value_box(d, api.mono_get_boolean_class(), &b);
    }
    // Integers are widened to two managed types, Int32 here and Int64 below, so the original width
    // is lost on a round trip: a varByte comes back as a 32-bit integer.
    case varShortInt:
    case varByte:
    case varSmallint:
    case varWord:
    case varInteger: {
      std::int32_t i = value.AsInteger();
      return api.mono_value_box(d, api.mono_get_int32_class(), &i);
    }
    // An unsigned 32-bit value goes here because its upper half, such as 4294967295, does not fit
    // an Int32.
    case varLongWord:
    case varInt64:
    case varUInt64: {
      std::int64_t i = value.AsInt64();
      return api.mono_value_box(d, api.mono_get_int64_class(), &i);
    }
    case varSingle:
    case varDouble:
    case varCurrency: {
      double x = value.AsDouble();
      return api.mono_value_box(d, api.mono_get_double_class(), &x);
    }
    case varDate: {
      double days = value.AsDateTime();
      // For a value-type parameter the runtime expects the address of the raw value, not a boxed
      // object. Passing exc makes a managed exception come back in it.
      void* params[] = {&days};
      MonoObject* exc = nullptr;
      MonoObject* date = api.mono_runtime_invoke(types.DateFromNative, nullptr, params, &exc);
      if (exc || !date)
        throw Exception(u"The date-time " + DateTimeToStr(days) +
                        u" is outside the years a .NET DateTime holds here (100 to 9999)");
      return date;
    }
    case varDispatch:
    case varUnknown: {
      IInterfacePtr object = value.AsObject();
      // A managed object that went through native code is unwrapped to itself, not wrapped again.
      // Its handle is used only if the generation matches, because handles from an unloaded domain
      // are dead.
      if (auto managed = Supports<TManagedObject>(object))
        return managed->Generation() == types.Generation ? api.mono_gchandle_get_target(managed->Handle()) : nullptr;
      if (!Supports<IDispatch>(object)) {
        // An object without late binding of its own is shown through its dispatch wrapper.
        try {
          object = CoreScriptingService()->GetDispatchWrapper(object, false).AsObject();
        } catch (const Exception&) {
          object.reset();
        }
        if (!Supports<IDispatch>(object)) return nullptr;
      }
      // Allocating this way runs no constructor, so the handle field must be set by hand. The
      // table entry then belongs to this wrapper and stays until IcallRelease is called with its
      // number.
      MonoObject* wrapper = api.mono_object_new(d, types.NativeObject);
      std::intptr_t h = AddHandle(std::move(object));
      api.mono_field_set_value(wrapper, types.Handle, &h);
      return wrapper;
    }
    default:  // text, and anything else as its text
      // Text held as UTF-8 bytes skips AsString, which would need a second wide copy.
      if (const std::string* bytes = value.UTF8Bytes()) return reinterpret_cast<MonoObject*>(ManagedStringOfUTF8(d, *bytes));
      return reinterpret_cast<MonoObject*>(ToManagedString(d, value.AsString()));
  }
}

Variant FromManaged(const TBridgeTypes& types, MonoObject* value) {
  if (!value) return Variant();
  const TMonoApi& api = *Api();
  MonoClass* cls = api.mono_object_get_class(value);
  void* raw = nullptr;
  // Unboxing is valid only for value types, so it waits until a class test has matched.
  auto unbox = [&]() { return raw ? raw : (raw = api.mono_object_unbox(value)); };
  // The tests compare exact classes, so an enum or a type not listed falls through to the end and
  // travels as a TManagedObject.
  if (cls == api.mono_get_string_class()) return Variant(FromManagedString(reinterpret_cast<MonoString*>(value)));
  if (cls == api.mono_get_boolean_class()) return Variant(*static_cast<MonoBoolean*>(unbox()) != 0);
  if (cls == api.mono_get_int32_class()) return Variant(*static_cast<std::int32_t*>(unbox()));
  if (cls == api.mono_get_int64_class()) return Variant(*static_cast<std::int64_t*>(unbox()));
  if (cls == api.mono_get_int16_class()) return Variant(*static_cast<std::int16_t*>(unbox()));
  if (cls == api.mono_get_byte_class()) return Variant(*static_cast<std::uint8_t*>(unbox()));
  if (cls == api.mono_get_uint32_class()) return Variant(*static_cast<std::uint32_t*>(unbox()));
  if (cls == api.mono_get_double_class()) return Variant(*static_cast<double*>(unbox()));
  if (cls == api.mono_get_single_class()) return Variant(static_cast<double>(*static_cast<float*>(unbox())));
  if (cls == types.DateTime) {
    void* params[] = {unbox()};
    MonoObject* exc = nullptr;
    MonoObject* days = api.mono_runtime_invoke(types.DateToNative, nullptr, params, &exc);
    // A null result, a managed exception and a non-finite number all end up failing the one check
    // below.
    const double value = days && !exc ? *static_cast<double*>(api.mono_object_unbox(days)) : NAN;
    if (!std::isfinite(value)) throw Exception(u"A .NET DateTime before the year 100 is no date-time here");
    return Variant::FromDate(value);
  }
  // A native object coming home is looked up by its number, so the caller gets the object stored
  // in the table and no wrapper around a wrapper. A released number gives a null Variant.
  if (cls == types.NativeObject) {
    std::intptr_t h = 0;
    api.mono_field_get_value(value, types.Handle, &h);
    IInterfacePtr object = FindHandle(h);
    return object ? Variant(object) : Variant::Null();
  }
  // The 0 asks for an unpinned strong handle: the collector may move the object but not free it.
  // The generation is stored with it so that ToManaged can refuse it after a change of domain.
  return Variant(std::static_pointer_cast<IInterface>(
      std::make_shared<TManagedObject>(api.mono_gchandle_new(value, 0), types.Generation)));
}

}  // namespace taskelo::mono

#endif
