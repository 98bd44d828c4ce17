// "JavaScript" on duktape.
//
// One heap per engine object, kept across sessions: a session's globals are deleted when it
// closes (scripts run as eval code, so their declarations are deletable), while what costs the
// most to build (the proxy handler, the constants object) stays installed until the registry
// changes, and script texts stay compiled for the next session that runs them. A heap whose script was interrupted is destroyed: its state is unknown.
//
// Rules that keep the heap sound:
//   - every entry point runs in a protected call (duk_pcompile, duk_pcall, duk_safe_call);
//   - duktape is built with C++ exceptions, so its own errors unwind through our functions with
//     destructors run; no exception of ours crosses a duktape frame: every native function
//     catches them (never with catch (...), which would swallow duktape's) and raises a script
//     error instead;
//   - a fatal handler for what duktape cannot recover from, and an allocator capped per heap;
//   - another thread interrupts a running script through the execution-timeout check, which
//     polls an atomic flag of the heap.
//
// Objects reach scripts as Proxy objects whose traps call IDispatch: member names fold ASCII
// case as the dispatch objects decide, the default member answers obj(i). Items with global
// members make their names global: an identifier that no global holds is asked of them when the
// script first reads it, and one an item knows becomes a global accessor of the session.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/base/date_time.h"
#include "core/base/output.h"
#include "core/base/small_lru.h"
#include "core/scripting/host/engine_support.h"
#include "core/scripting/host/script_host_engine.h"
#include "duktape.h"

namespace taskelo {
namespace {

struct THeapData {
  std::atomic<bool> interrupt{false};
  std::atomic<bool> interrupted{false};
  // Set with interrupt: ends a native wait of the running script (TScriptStopScope).
  TEvent stop;
  std::size_t used = 0;  // the heap's thread only
  std::size_t limit = kDefaultScriptHeapLimit;
  // The engine's items with global members, which answer the names no global holds.
  const std::vector<IDispatchPtr>* items = nullptr;
};

}  // namespace
}  // namespace taskelo

// Ours, compiled with duktape (cmake/duktape_call_site.inc): whether the script code that called
// the running native function fetches the value in order to call it.
extern "C" duk_bool_t taskelo_duk_caller_sets_up_call(duk_context* ctx);
// Also ours: the object on top (popped) becomes the binding object of an environment outside the
// global one, asked for the identifiers nothing else holds.
extern "C" void taskelo_duk_set_global_fallback(duk_context* ctx);
// Pushes an array of the objects reachable from the object at idx (the built-ins a script can
// change); the state of such objects, compared byte for byte, tells whether anything changed them.
extern "C" void taskelo_duk_push_reachable_objects(duk_context* ctx, duk_idx_t idx);
extern "C" duk_size_t taskelo_duk_objects_state(void* const* objs, duk_size_t n, unsigned char* buf, duk_size_t cap);
extern "C" duk_bool_t taskelo_duk_objects_unchanged(void* const* objs, duk_size_t n, const unsigned char* buf,
                                                    duk_size_t size);
// Deletes every own property of the object at idx; false when the object is not as an empty
// extensible object would be (a property could not be deleted, extensions prevented).
extern "C" duk_bool_t taskelo_duk_clear_own_properties(duk_context* ctx, duk_idx_t idx);

// Polled by duktape's executor (see cmake/Duktape.cmake); may not raise.
duk_bool_t taskelo_duk_exec_timeout_check(void* udata) {
  auto* h = static_cast<taskelo::THeapData*>(udata);
  if (h && h->interrupt.load(std::memory_order_relaxed)) {
    h->interrupted.store(true, std::memory_order_relaxed);
    return 1;
  }
  return 0;
}

namespace taskelo {
namespace {

constexpr const char* kHiddenDisp = DUK_HIDDEN_SYMBOL("disp");
constexpr const char* kHiddenTarget = DUK_HIDDEN_SYMBOL("target");
constexpr const char* kHiddenID = DUK_HIDDEN_SYMBOL("id");
constexpr const char* kHiddenName = DUK_HIDDEN_SYMBOL("name");
constexpr const char* kStashHandler = "handler";
constexpr const char* kStashMethodProto = "methodproto";
constexpr const char* kStashScripts = "scripts";
constexpr const char* kStashBuiltIns = "builtins";
constexpr const char* kStashItems = "items";
constexpr const char* kStashPristine = "pristine";
constexpr const char* kStashNames = "names";

// --- allocator: each block carries its size, so the heap's total can be capped ---
struct alignas(std::max_align_t) TBlockHeader {
  std::size_t size;
};

void* DukAlloc(void* udata, duk_size_t size) {
  auto* h = static_cast<THeapData*>(udata);
  if (size == 0) return nullptr;
  if (h->used + size > h->limit) return nullptr;
  auto* b = static_cast<TBlockHeader*>(std::malloc(sizeof(TBlockHeader) + size));
  if (!b) return nullptr;
  b->size = size;
  h->used += size;
  return b + 1;
}

void DukFree(void* udata, void* ptr) {
  if (!ptr) return;
  auto* h = static_cast<THeapData*>(udata);
  auto* b = static_cast<TBlockHeader*>(ptr) - 1;
  h->used -= b->size;
  std::free(b);
}

void* DukRealloc(void* udata, void* ptr, duk_size_t size) {
  if (!ptr) return DukAlloc(udata, size);
  if (size == 0) {
    DukFree(udata, ptr);
    return nullptr;
  }
  auto* h = static_cast<THeapData*>(udata);
  auto* b = static_cast<TBlockHeader*>(ptr) - 1;
  const std::size_t old = b->size;
  if (size > old && h->used + (size - old) > h->limit) return nullptr;
  auto* nb = static_cast<TBlockHeader*>(std::realloc(b, sizeof(TBlockHeader) + size));
  if (!nb) return nullptr;
  nb->size = size;
  h->used = h->used - old + size;
  return nb + 1;
}

// duktape calls it only for errors outside any protected call or for internal corruption;
// every entry point of ours is protected, so reaching it means the heap cannot be trusted, and
// it must not return.
void DukFatal(void*, const char* msg) {
  WriteOutput(TOutputKind::okError,
              std::string("taskelo: fatal JavaScript engine error: ") + (msg ? msg : "(no message)") + "\n");
  std::abort();
}

// --- text: duktape keeps strings as CESU-8, one UTF-8 sequence per UTF-16 unit ---
std::string ToCesu8(const String& s) {
  std::string out;
  out.reserve(s.size());
  for (char16_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

String FromCesu8(const char* p, std::size_t n) {
  String out;
  out.reserve(n);
  std::size_t i = 0;
  auto cont = [&](std::size_t k) -> unsigned { return i + k < n ? static_cast<unsigned char>(p[i + k]) & 0x3Fu : 0u; };
  while (i < n) {
    const unsigned char b = static_cast<unsigned char>(p[i]);
    if (b < 0x80) {
      out.push_back(b);
      i += 1;
    } else if ((b & 0xE0) == 0xC0) {
      out.push_back(static_cast<char16_t>(((b & 0x1Fu) << 6) | cont(1)));
      i += 2;
    } else if ((b & 0xF0) == 0xE0) {
      out.push_back(static_cast<char16_t>(((b & 0x0Fu) << 12) | (cont(1) << 6) | cont(2)));
      i += 3;
    } else if ((b & 0xF8) == 0xF0) {
      const std::uint32_t cp = ((b & 0x07u) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
      const std::uint32_t v = cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
      i += 4;
    } else {
      out.push_back(u'\uFFFD');
      i += 1;
    }
  }
  return out;
}

void PushString(duk_context* ctx, const String& s) {
  const std::string t = ToCesu8(s);
  duk_push_lstring(ctx, t.data(), t.size());
}

// Well-formed UTF-8 is CESU-8 already unless it holds a character beyond U+FFFF (four bytes),
// which duktape keeps as its two UTF-16 units, three bytes each. The bytes go in as they are
// when there is none (the engine's copy the only one made), else through one converted copy.
void PushUTF8(duk_context* ctx, const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t astral = 0;
  for (std::size_t i = 0; i < n; ++i) astral += p[i] >= 0xF0;
  if (astral == 0) {
    duk_push_lstring(ctx, s.data(), n);
    return;
  }
  std::string t;
  t.reserve(n + 2 * astral);
  for (std::size_t i = 0; i < n;) {
    if (p[i] < 0xF0) {
      t.push_back(static_cast<char>(p[i++]));
      continue;
    }
    const std::uint32_t v = (((p[i] & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) |
                             (p[i + 3] & 0x3Fu)) - 0x10000;
    for (const std::uint32_t unit : {0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF)}) {
      t.push_back(static_cast<char>(0xE0 | (unit >> 12)));
      t.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
      t.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
    i += 4;
  }
  duk_push_lstring(ctx, t.data(), t.size());
}

String GetString(duk_context* ctx, duk_idx_t idx) {
  duk_size_t n = 0;
  const char* p = duk_get_lstring(ctx, idx, &n);
  return p ? FromCesu8(p, n) : String();
}

// --- values ---
void PushVariant(duk_context* ctx, const Variant& v);
Variant ToVariant(duk_context* ctx, duk_idx_t idx);

IDispatchPtr* DispatchOfTarget(duk_context* ctx, duk_idx_t idx) {
  if (!duk_is_object(ctx, idx)) return nullptr;
  duk_get_prop_string(ctx, idx, kHiddenDisp);
  auto* p = static_cast<IDispatchPtr*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  return p;
}

duk_ret_t TargetFinalizer(duk_context* ctx) {
  duk_get_prop_string(ctx, 0, kHiddenDisp);
  delete static_cast<IDispatchPtr*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  duk_push_pointer(ctx, nullptr);
  duk_put_prop_string(ctx, 0, kHiddenDisp);
  return 0;
}

duk_ret_t TargetCall(duk_context*) { return 0; }  // never reached: the proxy's apply trap answers

bool IsOurKey(duk_context* ctx, duk_idx_t idx, const char* hidden) {
  duk_size_t n = 0;
  const char* p = duk_get_lstring(ctx, idx, &n);
  return p && n == std::strlen(hidden) && std::memcmp(p, hidden, n) == 0;
}

// A failure of ours becomes a script error; message is UTF-8.
// duktape's flag (not in its public header) that makes an error thrown from C take its line from
// the calling script, not from our source file.
constexpr duk_errcode_t kNoBlameFileLine = duk_errcode_t(1) << 24;

[[noreturn]] void RaiseScriptError(duk_context* ctx, const std::string& message) {
  duk_error_raw(ctx, DUK_ERR_ERROR | kNoBlameFileLine, nullptr, 0, "%s", message.c_str());
  std::abort();  // not reached: duk_error throws
}

std::string UnknownMember(const String& name) {
  return "Object doesn't support this property or method: " + ToUTF8(name);
}

// A property key as the member name a dispatch object is asked for: an index (obj[0]) is its
// decimal text, as collections take it.
String KeyText(duk_context* ctx, duk_idx_t idx) {
  if (duk_is_string(ctx, idx)) return GetString(ctx, idx);
  duk_dup(ctx, idx);
  duk_size_t n = 0;
  const char* p = duk_safe_to_lstring(ctx, -1, &n);
  String text = FromCesu8(p, n);
  duk_pop(ctx);
  return text;
}

// Invokes member id of the object held by the method function at fnIdx with the arguments from
// the stack's bottom up to argc, pushing the result.
duk_ret_t InvokeMethodOf(duk_context* ctx, duk_idx_t fnIdx, duk_idx_t argc) {
  fnIdx = duk_normalize_index(ctx, fnIdx);
  duk_get_prop_string(ctx, fnIdx, kHiddenTarget);
  IDispatchPtr* d = DispatchOfTarget(ctx, -1);
  duk_pop(ctx);
  duk_get_prop_string(ctx, fnIdx, kHiddenID);
  const int id = duk_get_int(ctx, -1);
  duk_pop(ctx);
  if (!d || !*d) RaiseScriptError(ctx, "The object has been released");
  std::string error;
  {
    std::vector<Variant> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (duk_idx_t i = 0; i < argc; ++i) args.push_back(ToVariant(ctx, i));
    Variant result;
    try {
      (*d)->Invoke(id, static_cast<TDispatchFlags>(DISPATCH_METHOD | DISPATCH_PROPERTYGET), args, result);
      PushVariant(ctx, result);
      return 1;
    } catch (const std::exception& e) {
      error = script_engine::MessageOf(e);
    }
  }
  RaiseScriptError(ctx, error);
}

// A method of a dispatch object as a callable: calls member id with the arguments.
duk_ret_t MethodCall(duk_context* ctx) {
  const duk_idx_t argc = duk_get_top(ctx);
  duk_push_current_function(ctx);
  return InvokeMethodOf(ctx, -1, argc);
}

// valueOf and toString of such a callable: the member called without arguments, so that a
// member read without parentheses still gives its value where a value is wanted.
duk_ret_t MethodValueOf(duk_context* ctx) {
  duk_push_this(ctx);
  return InvokeMethodOf(ctx, -1, 0);
}

duk_ret_t MethodToString(duk_context* ctx) {
  duk_push_this(ctx);
  InvokeMethodOf(ctx, -1, 0);
  duk_safe_to_string(ctx, -1);
  return 1;
}

// Pushes the object kept in the heap stash under key, made by build (which pushes it) the first
// time it is asked for.
void PushStashed(duk_context* ctx, const char* key, void (*build)(duk_context*)) {
  duk_push_heap_stash(ctx);
  if (!duk_get_prop_string(ctx, -1, key)) {
    duk_pop(ctx);
    build(ctx);
    duk_dup_top(ctx);
    duk_put_prop_string(ctx, -3, key);
  }
  duk_remove(ctx, -2);
}

// Pushes the value kept in the heap stash under key.
void PushFromStash(duk_context* ctx, const char* key) {
  duk_push_heap_stash(ctx);
  duk_get_prop_string(ctx, -1, key);
  duk_remove(ctx, -2);
}

// The prototype of those callables: the function prototype with the two above.
void PushMethodPrototype(duk_context* ctx) {
  PushStashed(ctx, kStashMethodProto, [](duk_context* c) {
    duk_push_object(c);
    duk_push_c_function(c, MethodCall, 0);
    duk_get_prototype(c, -1);
    duk_set_prototype(c, -3);
    duk_pop(c);
    duk_push_c_function(c, MethodValueOf, 0);
    duk_put_prop_string(c, -2, "valueOf");
    duk_push_c_function(c, MethodToString, 0);
    duk_put_prop_string(c, -2, "toString");
  });
}

void PushMethod(duk_context* ctx, duk_idx_t targetIdx, int id) {
  targetIdx = duk_normalize_index(ctx, targetIdx);
  duk_push_c_function(ctx, MethodCall, DUK_VARARGS);
  duk_dup(ctx, targetIdx);
  duk_put_prop_string(ctx, -2, kHiddenTarget);
  duk_push_int(ctx, id);
  duk_put_prop_string(ctx, -2, kHiddenID);
  PushMethodPrototype(ctx);
  duk_set_prototype(ctx, -2);
}

// Invokes member id of d with args (a read, or a call with arguments), pushing the result; a
// failure is the script's error.
void PushInvoked(duk_context* ctx, const IDispatchPtr& d, int id, std::vector<Variant> args) {
  std::string error;
  {
    Variant result;
    try {
      d->Invoke(id, static_cast<TDispatchFlags>(DISPATCH_METHOD | DISPATCH_PROPERTYGET), args, result);
      PushVariant(ctx, result);
      return;
    } catch (const std::exception& e) {
      error = script_engine::MessageOf(e);
    }
  }
  RaiseScriptError(ctx, error);
}

// Reads member id of the dispatch object held by the target at targetIdx, for the script code
// that called the running trap or accessor: where it calls the member at once (obj.M(...)), and
// for a method, a callable; otherwise the member's value.
void PushMember(duk_context* ctx, duk_idx_t targetIdx, const IDispatchPtr& d, int id) {
  if (script_engine::HandedOutAsCallable(d, id, taskelo_duk_caller_sets_up_call(ctx) != 0)) {
    PushMethod(ctx, targetIdx, id);
    return;
  }
  PushInvoked(ctx, d, id, {});
}

// toString of a dispatch object that has no member of that name: its default value when it
// has one, else its own ToString member, else "[object Object]".
duk_ret_t DispatchToString(duk_context* ctx) {
  duk_push_this(ctx);
  IDispatchPtr* d = DispatchOfTarget(ctx, -1);
  duk_pop(ctx);
  String text = u"[object Object]";
  if (d && *d) {
    std::vector<Variant> args;
    Variant result;
    bool got = false;
    try {
      (*d)->Invoke(DISPID_VALUE, static_cast<TDispatchFlags>(DISPATCH_METHOD | DISPATCH_PROPERTYGET), args, result);
      got = !result.IsObject();
    } catch (const std::exception&) {
    }
    if (!got) {
      try {
        const int id = (*d)->GetIDsOfNames(u"ToString");
        if (id != DISPID_UNKNOWN) {
          (*d)->Invoke(id, static_cast<TDispatchFlags>(DISPATCH_METHOD | DISPATCH_PROPERTYGET), args, result);
          got = !result.IsObject();
        }
      } catch (const std::exception&) {
      }
    }
    if (got) {
      try {
        text = result.AsString();
      } catch (const std::exception&) {
      }
    }
  }
  PushString(ctx, text);
  return 1;
}

void PutMember(duk_context* ctx, const IDispatchPtr& d, int id, duk_idx_t valueIdx) {
  std::string error;
  {
    std::vector<Variant> args{ToVariant(ctx, valueIdx)};
    Variant result;
    try {
      d->Invoke(id, DISPATCH_PROPERTYPUT, args, result);
      return;
    } catch (const std::exception& e) {
      error = script_engine::MessageOf(e);
    }
  }
  RaiseScriptError(ctx, error);
}

int IDOf(duk_context* ctx, const IDispatchPtr& d, const String& name) {
  std::string error;
  {
    try {
      return d->GetIDsOfNames(name);
    } catch (const std::exception& e) {
      error = script_engine::MessageOf(e);
    }
  }
  RaiseScriptError(ctx, error);
}

// Proxy traps: get(target, key, receiver), set(target, key, value, receiver), has(target, key),
// apply(target, this, args).
duk_ret_t TrapGet(duk_context* ctx) {
  if (IsOurKey(ctx, 1, kHiddenDisp)) {
    duk_get_prop_string(ctx, 0, kHiddenDisp);
    return 1;
  }
  IDispatchPtr* d = DispatchOfTarget(ctx, 0);
  if (duk_is_symbol(ctx, 1) || !d || !*d) {
    duk_dup(ctx, 1);
    duk_get_prop(ctx, 0);
    return 1;
  }
  const String name = KeyText(ctx, 1);
  // The conversion to text JavaScript asks for (exact names: a member "ToString" or "ValueOf" is
  // reached by its own spelling).
  if (name == u"toString") {
    duk_push_c_function(ctx, DispatchToString, 0);
    return 1;
  }
  if (name == u"valueOf") {
    duk_get_prop_string(ctx, 0, "valueOf");
    return 1;
  }
  const int id = IDOf(ctx, *d, name);
  if (id == DISPID_UNKNOWN) {
    duk_dup(ctx, 1);
    if (duk_has_prop(ctx, 0)) {  // what every object answers (valueOf ...)
      duk_dup(ctx, 1);
      duk_get_prop(ctx, 0);
      return 1;
    }
    // obj[0] of a collection whose items are no members of their own: its Item.
    int index = 0;
    const int item = script_engine::IndexItem(*d, name, index);
    if (item == DISPID_UNKNOWN) RaiseScriptError(ctx, UnknownMember(name));
    PushInvoked(ctx, *d, item, {Variant(index)});
    return 1;
  }
  PushMember(ctx, 0, *d, id);
  return 1;
}

duk_ret_t TrapSet(duk_context* ctx) {
  IDispatchPtr* d = DispatchOfTarget(ctx, 0);
  if (duk_is_symbol(ctx, 1) || !d || !*d) {
    duk_push_false(ctx);
    return 1;
  }
  const String name = KeyText(ctx, 1);
  const int id = IDOf(ctx, *d, name);
  if (id == DISPID_UNKNOWN) RaiseScriptError(ctx, UnknownMember(name));
  PutMember(ctx, *d, id, 2);
  duk_push_true(ctx);
  return 1;
}

duk_ret_t TrapHas(duk_context* ctx) {
  IDispatchPtr* d = DispatchOfTarget(ctx, 0);
  if (duk_is_symbol(ctx, 1) || !d || !*d) {
    duk_push_false(ctx);
    return 1;
  }
  duk_push_boolean(ctx, IDOf(ctx, *d, KeyText(ctx, 1)) != DISPID_UNKNOWN);
  return 1;
}

duk_ret_t TrapApply(duk_context* ctx) {
  IDispatchPtr* d = DispatchOfTarget(ctx, 0);
  if (!d || !*d) RaiseScriptError(ctx, "The object has been released");
  std::string error;
  {
    std::vector<Variant> args;
    const duk_size_t n = duk_get_length(ctx, 2);
    for (duk_size_t i = 0; i < n; ++i) {
      duk_get_prop_index(ctx, 2, static_cast<duk_uarridx_t>(i));
      args.push_back(ToVariant(ctx, -1));
      duk_pop(ctx);
    }
    Variant result;
    try {
      (*d)->Invoke(DISPID_VALUE, static_cast<TDispatchFlags>(DISPATCH_METHOD | DISPATCH_PROPERTYGET), args, result);
      PushVariant(ctx, result);
      return 1;
    } catch (const std::exception& e) {
      error = script_engine::MessageOf(e);
    }
  }
  RaiseScriptError(ctx, error);
}

void PushHandler(duk_context* ctx) {
  PushStashed(ctx, kStashHandler, [](duk_context* c) {
    duk_push_object(c);
    duk_push_c_function(c, TrapGet, 3);
    duk_put_prop_string(c, -2, "get");
    duk_push_c_function(c, TrapSet, 4);
    duk_put_prop_string(c, -2, "set");
    duk_push_c_function(c, TrapHas, 2);
    duk_put_prop_string(c, -2, "has");
    duk_push_c_function(c, TrapApply, 3);
    duk_put_prop_string(c, -2, "apply");
  });
}

// The target of a dispatch object's proxy: a function (so obj(i) can be called) holding the
// reference, released by its finalizer.
void PushDispatchTarget(duk_context* ctx, const IDispatchPtr& d) {
  duk_push_c_function(ctx, TargetCall, DUK_VARARGS);
  duk_push_c_function(ctx, TargetFinalizer, 1);
  duk_set_finalizer(ctx, -2);
  duk_push_pointer(ctx, new IDispatchPtr(d));
  duk_put_prop_string(ctx, -2, kHiddenDisp);
}

void PushDispatch(duk_context* ctx, const IDispatchPtr& d) {
  PushDispatchTarget(ctx, d);
  PushHandler(ctx);
  duk_push_proxy(ctx, 0);
}

void PushVariant(duk_context* ctx, const Variant& v) {
  switch (v.VarType()) {
    case varEmpty: duk_push_undefined(ctx); return;
    case varNull: duk_push_null(ctx); return;
    case varBoolean: duk_push_boolean(ctx, v.AsBoolean()); return;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
    case varSingle:
    case varDouble:
    case varCurrency: duk_push_number(ctx, v.AsDouble()); return;
    case varDate: {
      // TDateTime is local time: build the Date from its local parts.
      duk_get_global_string(ctx, "Date");
      int y, mo, d, h, mi, s, msec;
      DecodeDateTime(v.AsDateTime(), y, mo, d, h, mi, s, msec);
      duk_push_int(ctx, y);
      duk_push_int(ctx, mo - 1);
      duk_push_int(ctx, d);
      duk_push_int(ctx, h);
      duk_push_int(ctx, mi);
      duk_push_int(ctx, s);
      duk_push_int(ctx, msec);
      duk_new(ctx, 7);
      return;
    }
    case varOleStr:
    case varUString:
      if (const std::string* bytes = v.UTF8Bytes()) PushUTF8(ctx, *bytes);
      else PushString(ctx, v.AsString());
      return;
    case varDispatch:
    case varUnknown: {
      auto d = Supports<IDispatch>(v.AsObject());
      if (d) PushDispatch(ctx, d);
      else duk_push_null(ctx);
      return;
    }
    case varArray: {
      const auto& items = v.AsArray();
      duk_push_array(ctx);
      for (std::size_t i = 0; i < items.size(); ++i) {
        PushVariant(ctx, items[i]);
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
      }
      return;
    }
    default: PushString(ctx, VarToStr(v)); return;
  }
}

Variant ToVariant(duk_context* ctx, duk_idx_t idx) {
  idx = duk_normalize_index(ctx, idx);
  switch (duk_get_type(ctx, idx)) {
    case DUK_TYPE_UNDEFINED:
    case DUK_TYPE_NONE: return Variant();
    case DUK_TYPE_NULL: return Variant::Null();
    case DUK_TYPE_BOOLEAN: return Variant(static_cast<bool>(duk_get_boolean(ctx, idx)));
    case DUK_TYPE_NUMBER: {
      // Integral numbers within 32 bits pass as 4-byte integers, as the platform's engines pass them.
      const double d = duk_get_number(ctx, idx);
      if (std::isfinite(d) && d == std::floor(d) && d >= -2147483648.0 && d <= 2147483647.0 &&
          !(d == 0 && std::signbit(d)))
        return Variant(static_cast<std::int32_t>(d));
      return Variant(d);
    }
    case DUK_TYPE_STRING: return Variant(GetString(ctx, idx));
    case DUK_TYPE_OBJECT: {
      duk_get_prop_string(ctx, idx, kHiddenDisp);
      if (auto* p = static_cast<IDispatchPtr*>(duk_get_pointer(ctx, -1)); p && *p) {
        duk_pop(ctx);
        return Variant(IInterfacePtr(*p));
      }
      duk_pop(ctx);
      if (duk_is_array(ctx, idx)) {
        std::vector<Variant> items;
        const duk_size_t n = duk_get_length(ctx, idx);
        for (duk_size_t i = 0; i < n; ++i) {
          duk_get_prop_index(ctx, idx, static_cast<duk_uarridx_t>(i));
          items.push_back(ToVariant(ctx, -1));
          duk_pop(ctx);
        }
        return Variant::FromArray(std::move(items));
      }
      if (duk_is_function(ctx, idx)) return Variant();
      duk_get_global_string(ctx, "Date");
      const bool isDate = duk_instanceof(ctx, idx, -1);
      duk_pop(ctx);
      if (isDate) {
        auto part = [&](const char* fn) {
          duk_push_string(ctx, fn);
          duk_call_prop(ctx, idx, 0);
          const int r = duk_get_int(ctx, -1);
          duk_pop(ctx);
          return r;
        };
        TDateTime dt = 0;
        if (TryEncodeDateTime(part("getFullYear"), part("getMonth") + 1, part("getDate"), part("getHours"),
                              part("getMinutes"), part("getSeconds"), part("getMilliseconds"), dt))
          return Variant::FromDate(dt);
        return Variant::Null();
      }
      duk_dup(ctx, idx);
      duk_size_t n = 0;
      const char* p = duk_safe_to_lstring(ctx, -1, &n);
      Variant text(FromCesu8(p, n));
      duk_pop(ctx);
      return text;
    }
    case DUK_TYPE_POINTER:
    case DUK_TYPE_BUFFER:
    case DUK_TYPE_LIGHTFUNC:
    default: return Variant();
  }
}

// --- global names of items with global members ---
// The item and member an accessor of a global name stands for.
IDispatchPtr* AccessorTarget(duk_context* ctx, int& id) {
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, kHiddenTarget);
  IDispatchPtr* d = DispatchOfTarget(ctx, -1);
  duk_get_prop_string(ctx, -2, kHiddenID);
  id = duk_get_int(ctx, -1);
  duk_pop_3(ctx);
  if (!d || !*d) RaiseScriptError(ctx, "The object has been released");
  return d;
}

duk_ret_t GlobalGetter(duk_context* ctx) {
  int id = 0;
  IDispatchPtr* d = AccessorTarget(ctx, id);
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, kHiddenTarget);
  PushMember(ctx, -1, *d, id);
  return 1;
}

// Makes the name at nameIdx a global of the script's own, holding the value at valueIdx (deleted
// with the session).
void DefineOwnGlobal(duk_context* ctx, duk_idx_t nameIdx, duk_idx_t valueIdx) {
  nameIdx = duk_normalize_index(ctx, nameIdx);
  valueIdx = duk_normalize_index(ctx, valueIdx);
  duk_push_global_object(ctx);
  duk_dup(ctx, nameIdx);
  duk_dup(ctx, valueIdx);
  duk_def_prop(ctx, -3,
               DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                   DUK_DEFPROP_SET_ENUMERABLE);
  duk_pop(ctx);
}

// An assignment to a global name: the member's new value; a method (a global function) cannot
// take one, so the name becomes the script's own global, deleted with the session.
duk_ret_t GlobalSetter(duk_context* ctx) {
  int id = 0;
  IDispatchPtr* d = AccessorTarget(ctx, id);
  if (script_engine::KindOf(*d, id) != TDispMemberKind::Method) {
    PutMember(ctx, *d, id, 0);
    return 0;
  }
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, kHiddenName);
  DefineOwnGlobal(ctx, -1, 0);
  return 0;
}

// Defines name on the object at objIdx as an accessor of member dispID of item.
void DefineGlobalAccessor(duk_context* ctx, duk_idx_t objIdx, duk_idx_t nameIdx, const IDispatchPtr& item, int dispID) {
  objIdx = duk_normalize_index(ctx, objIdx);
  nameIdx = duk_normalize_index(ctx, nameIdx);
  duk_dup(ctx, nameIdx);
  PushDispatchTarget(ctx, item);
  duk_push_c_function(ctx, GlobalGetter, 0);
  duk_dup(ctx, -2);
  duk_put_prop_string(ctx, -2, kHiddenTarget);
  duk_push_int(ctx, dispID);
  duk_put_prop_string(ctx, -2, kHiddenID);
  duk_push_c_function(ctx, GlobalSetter, 1);
  duk_dup(ctx, -3);
  duk_put_prop_string(ctx, -2, kHiddenTarget);
  duk_push_int(ctx, dispID);
  duk_put_prop_string(ctx, -2, kHiddenID);
  duk_dup(ctx, nameIdx);
  duk_put_prop_string(ctx, -2, kHiddenName);
  duk_remove(ctx, -3);
  duk_def_prop(ctx, objIdx,
               DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_CONFIGURABLE |
                   DUK_DEFPROP_SET_ENUMERABLE);
}

THeapData* HeapDataOf(duk_context* ctx) {
  duk_memory_functions funcs;
  duk_get_memory_functions(ctx, &funcs);
  return static_cast<THeapData*>(funcs.udata);
}

// The first item with global members of the session that knows name, with the member's ID in
// dispID; null when none does.
const IDispatchPtr* FindGlobalMember(duk_context* ctx, const THeapData* h, const String& name, int& dispID) {
  if (!h->items) return nullptr;
  for (const IDispatchPtr& item : *h->items) {
    dispID = IDOf(ctx, item, name);
    if (dispID != DISPID_UNKNOWN) return &item;
  }
  return nullptr;
}

// The "has" trap of the environment outside the global one (target: the session's global
// object), asked only for an identifier that no global holds: the first item with global
// members that knows the name makes it a global accessor of the session, so later reads find it
// at once. Names are resolved as the script reads them, never guessed from its text.
duk_ret_t FallbackHas(duk_context* ctx) {
  const THeapData* h = HeapDataOf(ctx);
  if (!h->items || h->items->empty() || !duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) {
    duk_push_false(ctx);
    return 1;
  }
  int dispID = DISPID_UNKNOWN;
  const IDispatchPtr* item = FindGlobalMember(ctx, h, GetString(ctx, 1), dispID);
  if (item) DefineGlobalAccessor(ctx, 0, 1, *item, dispID);
  duk_push_boolean(ctx, item != nullptr);
  return 1;
}

// A global name of the names layer (see InstallGlobalNames) read through the global object, bare
// or as a property (this.F, globalThis.F): the first item with global members that knows it makes
// it a global accessor of the session, as the fallback does, and its value is read for the code
// that asked (a callable where that code calls it).
duk_ret_t LayerGetter(duk_context* ctx) {
  const THeapData* h = HeapDataOf(ctx);
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, kHiddenName);
  const duk_idx_t nameIdx = duk_get_top_index(ctx);
  int dispID = DISPID_UNKNOWN;
  const IDispatchPtr* item = FindGlobalMember(ctx, h, GetString(ctx, nameIdx), dispID);
  if (!item) return 0;  // no item of this session knows it
  duk_push_global_object(ctx);
  DefineGlobalAccessor(ctx, -1, nameIdx, *item, dispID);
  PushDispatchTarget(ctx, *item);
  PushMember(ctx, -1, *item, dispID);
  return 1;
}

// An assignment to a global name of the names layer: as GlobalSetter, a member that is no method
// takes the value; otherwise the name becomes the script's own global, deleted with the session.
duk_ret_t LayerSetter(duk_context* ctx) {
  const THeapData* h = HeapDataOf(ctx);
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, kHiddenName);
  int dispID = DISPID_UNKNOWN;
  const IDispatchPtr* item = FindGlobalMember(ctx, h, GetString(ctx, -1), dispID);
  if (item && script_engine::KindOf(*item, dispID) != TDispMemberKind::Method) {
    PutMember(ctx, *item, dispID, 0);
    return 0;
  }
  DefineOwnGlobal(ctx, -1, 0);
  return 0;
}

bool IsIdentStart(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$'; }
bool IsIdentPart(char16_t c) { return IsIdentStart(c) || (c >= u'0' && c <= u'9'); }

class TDuktapeEngine final : public IScriptHostEngine {
 public:
  // The heap data outlives every heap of the engine: Interrupt may touch it from another thread
  // while the owner replaces the heap.
  TDuktapeEngine() : data_(std::make_unique<THeapData>()) { data_->items = &items_; }
  ~TDuktapeEngine() override { DestroyHeap(); }

  bool Reopen(IScriptHostCallbacks* site) override {
    // Only a heap that ran the last session to its end holds that session's items.
    if (!ctx_ || data_->interrupted.load() || !registered_) return false;
    site_ = site;
    return true;
  }

  void Open(IScriptHostCallbacks* site) override {
    if (ctx_ && data_->interrupted.load()) DestroyHeap();
    if (!ctx_) CreateHeap();
    registered_ = true;
    site_ = site;
    items_.clear();
    // The named items of the last session stay until the site has registered this session's:
    // those it does not register again go before the session's first script runs.
    for (auto& item : named_) item.seen = false;
  }

  // A named item lives on the items object under the session's global object: a session that
  // registers the same object under the same name finds it there, and a script that assigns to
  // the name makes a global of its own, which the session's end deletes.
  bool AddNamedItem(const String& name, const IDispatchPtr& obj, bool globalMembers) override {
    if (!ctx_ || !obj) return false;
    if (globalMembers) {
      items_.push_back(obj);
      return true;
    }
    if (name.empty() || !IsIdentStart(name[0])) return false;
    for (char16_t c : name)
      if (!IsIdentPart(c)) return false;
    std::string key = ToCesu8(name);
    TNamedItem* same = nullptr;
    const TNamedItem* shared = nullptr;  // the same object under another name: one proxy serves both
    for (auto& item : named_) {
      if (item.name == key) same = &item;
      else if (item.object == obj.get()) shared = &item;
    }
    if (same && same->object == obj.get()) {
      same->seen = true;
      return true;
    }
    PushFromStash(ctx_, kStashItems);
    duk_push_lstring(ctx_, key.data(), key.size());
    if (shared)
      duk_get_prop_lstring(ctx_, -2, shared->name.data(), shared->name.size());
    else
      PushDispatch(ctx_, obj);
    duk_def_prop(ctx_, -3,
                 DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                     DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_FORCE);
    duk_pop(ctx_);
    if (same) {
      same->object = obj.get();
      same->seen = true;
    } else {
      named_.push_back({std::move(key), obj.get(), true});
    }
    return true;
  }

  void ForgetItems() override {
    for (auto& item : named_) item.seen = false;
    SweepItems();
    items_.clear();
    registered_ = false;
  }

  void InstallConstants(std::uint64_t version,
                        const std::function<std::vector<std::pair<String, Variant>>()>& constants) override {
    if (!ctx_ || (constants_installed_ && version == constants_version_)) return;
    PushFromStash(ctx_, kStashBuiltIns);
    duk_push_object(ctx_);
    PushFromStash(ctx_, kStashNames);
    duk_set_prototype(ctx_, -2);  // the global names come after the constants
    for (const auto& [name, value] : constants()) {
      PushString(ctx_, name);
      PushVariant(ctx_, value);
      duk_def_prop(ctx_, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_CLEAR_WRITABLE);
    }
    duk_set_prototype(ctx_, -2);  // the built-ins, and so every session's globals, inherit the constants
    duk_pop(ctx_);
    TakeBuiltInsState();  // the built-ins' prototype is the new constants
    constants_installed_ = true;
    constants_version_ = version;
  }

  // The global names are accessors of the names layer, under the built-ins and the constants, so
  // every session's global object inherits them: this.F, globalThis.F and 'F' in this find a
  // global function as a bare F does. Each resolves its name among the session's items when it
  // is read (LayerGetter). A name the built-ins, the constants or Object.prototype hold keeps
  // what it is. Made once per heap and version: a session pays nothing for them.
  void InstallGlobalNames(std::uint64_t version, const std::function<std::vector<String>()>& names) override {
    if (!ctx_ || (names_installed_ && version == names_version_)) return;
    PushFromStash(ctx_, kStashBuiltIns);
    PushFromStash(ctx_, kStashNames);
    taskelo_duk_clear_own_properties(ctx_, -1);
    for (const String& name : names()) {
      const std::string key = ToCesu8(name);
      if (key.empty() || duk_has_prop_lstring(ctx_, -2, key.data(), key.size())) continue;
      duk_push_lstring(ctx_, key.data(), key.size());
      duk_push_c_function(ctx_, LayerGetter, 0);
      duk_dup(ctx_, -2);
      duk_put_prop_string(ctx_, -2, kHiddenName);
      duk_push_c_function(ctx_, LayerSetter, 1);
      duk_dup(ctx_, -3);
      duk_put_prop_string(ctx_, -2, kHiddenName);
      duk_def_prop(ctx_, -4, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_CONFIGURABLE);
    }
    duk_pop_2(ctx_);
    TakeBuiltInsState();  // the layer is one of the built-ins a script must leave as it is
    names_installed_ = true;
    names_version_ = version;
  }

  void ParseScriptText(const String& text) override {
    if (!ctx_ || text.empty()) return;
    SweepItems();
    const TScriptStopScope stop(&data_->stop);
    if (PushCompiledScript(text)) RunTop(true);
  }

  Variant Eval(const String& expression) override {
    if (!ctx_) return Variant::Null();
    SweepItems();
    const TScriptStopScope stop(&data_->stop);
    if (!Compile(expression, DUK_COMPILE_EVAL)) return Variant::Null();
    if (!RunTop(false)) return Variant::Null();
    Variant r = ToVariantSafe(-1);
    duk_pop(ctx_);
    return r;
  }

  bool CheckSyntax(const String& text) override {
    if (!ctx_) return false;
    if (!Compile(text, DUK_COMPILE_EVAL)) return false;
    duk_pop(ctx_);
    return true;
  }

  Variant CallFunction(const String& name, std::vector<Variant>& args, bool& found) override {
    found = false;
    if (!ctx_) return Variant();
    SweepItems();
    duk_push_global_object(ctx_);
    PushString(ctx_, name);
    const bool isFn = duk_get_prop(ctx_, -2) && duk_is_callable(ctx_, -1);
    if (!isFn) {
      duk_pop_2(ctx_);
      return Variant();
    }
    found = true;
    duk_remove(ctx_, -2);
    const TScriptStopScope stop(&data_->stop);
    struct TCall {
      std::vector<Variant>* args;
    } call{&args};
    // Arguments are pushed inside a protected call too: a value may fail to convert.
    const duk_int_t rc = duk_safe_call(
        ctx_,
        [](duk_context* ctx, void* udata) -> duk_ret_t {
          auto* c = static_cast<TCall*>(udata);
          for (const Variant& v : *c->args) PushVariant(ctx, v);
          duk_call(ctx, static_cast<duk_idx_t>(c->args->size()));
          return 1;
        },
        &call, 1, 1);
    const bool stopped = StoppedDuringRun();
    if (rc != DUK_EXEC_SUCCESS || stopped) {
      ReportError(false);
      duk_pop(ctx_);
      return Variant();
    }
    Variant r = ToVariantSafe(-1);
    duk_pop(ctx_);
    return r;
  }

  void Interrupt() override {
    data_->interrupt.store(true);
    data_->stop.SetEvent();
  }

  bool WasInterrupted() const override { return data_->interrupted.load(); }

  void Close() override {
    if (!ctx_) return;
    site_ = nullptr;
    // A heap whose script was interrupted, or whose built-ins or global object a script changed
    // (Math.max = ..., String.prototype.x = ..., a global it cannot delete), is not handed to the
    // next script: the next session starts on a new heap, with the built-ins as they were made.
    if (data_->interrupted.load() || !RemoveSessionGlobals() || BuiltInsChanged()) DestroyHeap();
  }

 private:
  void CreateHeap() {
    data_->interrupt.store(false);
    data_->interrupted.store(false);
    data_->stop.ResetEvent();
    data_->used = 0;
    data_->limit = GetScriptHeapLimit();
    ctx_ = duk_create_heap(DukAlloc, DukRealloc, DukFree, data_.get(), DukFatal);
    if (!ctx_) throw Exception(u"Could not create the JavaScript engine");
    constants_installed_ = false;
    names_installed_ = false;
    named_.clear();
    // Three layers, from the bottom: the built-ins (the heap's own global object), the named
    // items, and the session's global object, which a session's declarations, accessors and
    // assignments land on and which the session's end empties. Every script text is compiled
    // against the session's global object (a compiled text keeps its global environment).
    duk_push_heap_stash(ctx_);
    duk_push_global_object(ctx_);
    duk_dup_top(ctx_);
    duk_put_prop_string(ctx_, -3, kStashBuiltIns);
    duk_push_object(ctx_);  // the global names, under the built-ins (and the constants)
    duk_get_prototype(ctx_, -2);
    duk_set_prototype(ctx_, -2);
    duk_dup_top(ctx_);
    duk_put_prop_string(ctx_, -4, kStashNames);
    duk_set_prototype(ctx_, -2);
    duk_push_object(ctx_);  // the named items
    duk_dup(ctx_, -2);
    duk_set_prototype(ctx_, -2);
    duk_dup_top(ctx_);
    duk_put_prop_string(ctx_, -4, kStashItems);
    items_object_ = duk_get_heapptr(ctx_, -1);
    duk_push_object(ctx_);  // the session's global object
    duk_dup(ctx_, -2);
    duk_set_prototype(ctx_, -2);
    // globalThis names the object scripts see as global (an assignment to it is the session's).
    duk_push_string(ctx_, "globalThis");
    duk_dup(ctx_, -2);
    duk_def_prop(ctx_, -4,
                 DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                     DUK_DEFPROP_CLEAR_ENUMERABLE);
    duk_set_global_object(ctx_);
    // Outside the global environment, a Proxy of the session's global object whose "has" trap
    // resolves a name no global holds among the items with global members.
    duk_push_global_object(ctx_);
    duk_push_object(ctx_);
    duk_push_c_function(ctx_, FallbackHas, 2);
    duk_put_prop_string(ctx_, -2, "has");
    duk_push_proxy(ctx_, 0);
    taskelo_duk_set_global_fallback(ctx_);
    // The built-ins as made, to tell at each session's end whether a script changed them.
    taskelo_duk_push_reachable_objects(ctx_, -2);
    const duk_size_t n = duk_get_length(ctx_, -1);
    builtins_.clear();
    for (duk_size_t i = 0; i < n; ++i) {
      duk_get_prop_index(ctx_, -1, static_cast<duk_uarridx_t>(i));
      builtins_.push_back(duk_get_heapptr(ctx_, -1));
      duk_pop(ctx_);
    }
    duk_put_prop_string(ctx_, -4, kStashPristine);  // keeps them reachable
    TakeBuiltInsState();
    duk_pop_3(ctx_);
  }

  // The state of the built-ins (taskelo_duk_objects_state) as they are now: the pristine state.
  void TakeBuiltInsState() {
    pristine_.resize(taskelo_duk_objects_state(builtins_.data(), builtins_.size(), nullptr, 0));
    taskelo_duk_objects_state(builtins_.data(), builtins_.size(), pristine_.data(), pristine_.size());
  }

  // Whether a script changed a built-in object since the heap was made: a property of one
  // added, deleted, assigned or redefined, its prototype set, it frozen or sealed. A few
  // thousand bytes compared per session.
  bool BuiltInsChanged() const {
    return !taskelo_duk_objects_unchanged(builtins_.data(), builtins_.size(), pristine_.data(), pristine_.size());
  }

  void DestroyHeap() {
    if (ctx_) duk_destroy_heap(ctx_);
    ctx_ = nullptr;
    registered_ = false;
    constants_installed_ = false;
    names_installed_ = false;
    compiled_.Clear();
    named_.clear();
    builtins_.clear();
    items_object_ = nullptr;
  }

  // Deletes the named items the site did not register since the session opened.
  void SweepItems() {
    if (!ctx_ || std::all_of(named_.begin(), named_.end(), [](const TNamedItem& i) { return i.seen; })) return;
    PushFromStash(ctx_, kStashItems);
    for (const TNamedItem& item : named_) {
      if (item.seen) continue;
      duk_push_lstring(ctx_, item.name.data(), item.name.size());
      duk_del_prop(ctx_, -2);
    }
    duk_pop(ctx_);
    std::erase_if(named_, [](const TNamedItem& i) { return !i.seen; });
  }

  // Pushes the compiled form of a script text: compiled once per heap and kept in the heap's
  // stash (sessions never see it), as the same texts come back for every event a package action
  // runs. Running it again declares its functions afresh in the new session. The least recently
  // used text makes room for a new one.
  bool PushCompiledScript(const String& text) {
    if (const TCompiled* kept = compiled_.Find([&](const TCompiled& c) { return SameStr(c.text, text); })) {
      if (StashedScript(kept->slot, false)) return true;
      compiled_.DropNewest();  // not there after all: compile it again
    }
    if (!Compile(text, DUK_COMPILE_EVAL)) return false;
    // The oldest entry's slot when the table is full, else one no entry holds (after an entry was
    // dropped above, the slots in use are no longer 0 to Size() - 1).
    int slot = 0;
    if (compiled_.Full()) {
      slot = compiled_.Oldest().slot;
      compiled_.DropOldest();
    } else {
      while (compiled_.Any([&](const TCompiled& c) { return c.slot == slot; })) ++slot;
    }
    if (StashedScript(slot, true)) compiled_.Add({text, slot});
    return true;
  }

  // Reads (push) or writes (store: the function on top, which stays) one slot of the stash's
  // script array, in a protected call. False when nothing was read or written.
  bool StashedScript(int slot, bool store) {
    struct TSlot {
      int slot;
      bool store;
      bool found;
    } d{slot, store, false};
    const duk_int_t rc = duk_safe_call(
        ctx_,
        [](duk_context* ctx, void* udata) -> duk_ret_t {
          auto* d = static_cast<TSlot*>(udata);
          duk_push_heap_stash(ctx);
          if (!duk_get_prop_string(ctx, -1, kStashScripts)) {
            duk_pop(ctx);
            duk_push_array(ctx);
            duk_dup_top(ctx);
            duk_put_prop_string(ctx, -3, kStashScripts);
          }
          if (d->store) {
            duk_dup(ctx, -3);  // the caller's function, under the two pushed here
            duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(d->slot));
            d->found = true;
            duk_pop_2(ctx);
            return 0;
          }
          d->found = duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(d->slot)) != 0 && duk_is_function(ctx, -1);
          duk_remove(ctx, -2);
          duk_remove(ctx, -2);
          return 1;
        },
        &d, 0, 1);
    if (store) {
      duk_pop(ctx_);  // the safe call's result; the function stays below it
      return rc == DUK_EXEC_SUCCESS && d.found;
    }
    if (rc == DUK_EXEC_SUCCESS && d.found) return true;
    duk_pop(ctx_);
    return false;
  }

  // Deletes every own property of the session's global object (declarations of eval code,
  // accessors, assignments, names defined with Object.defineProperty): the built-ins and the
  // items below it are what the next session finds. False when the object cannot be made as it
  // was: a name it cannot delete, its prototype replaced, extensions prevented.
  bool RemoveSessionGlobals() {
    duk_push_global_object(ctx_);
    bool clean = taskelo_duk_clear_own_properties(ctx_, -1) != 0;
    duk_get_prototype(ctx_, -1);
    clean = clean && duk_get_heapptr(ctx_, -1) == items_object_;
    duk_pop_2(ctx_);
    return clean;
  }

  bool Compile(const String& text, duk_uint_t flags) {
    const std::string src = ToCesu8(text);
    duk_push_string(ctx_, "script");
    if (duk_pcompile_lstring_filename(ctx_, flags, src.data(), src.size()) != 0) {
      ReportError(true);
      duk_pop(ctx_);
      return false;
    }
    return true;
  }

  // An interrupt that came while the script ran ends it as interrupted, also when the script ended
  // before the executor looked (the stop ended a native wait that was its last call).
  bool StoppedDuringRun() {
    if (!data_->interrupt.load()) return false;
    data_->interrupted.store(true);
    return true;
  }

  // Calls the compiled code on top; on success leaves its value (popped when dropResult).
  bool RunTop(bool dropResult) {
    const bool failed = duk_pcall(ctx_, 0) != DUK_EXEC_SUCCESS;
    if (StoppedDuringRun() || failed) {
      ReportError(false);
      duk_pop(ctx_);
      return false;
    }
    if (dropResult) duk_pop(ctx_);
    return true;
  }

  Variant ToVariantSafe(duk_idx_t idx) {
    struct TConv {
      duk_idx_t idx;
      Variant out;
    } c{duk_normalize_index(ctx_, idx), {}};
    if (duk_safe_call(
            ctx_,
            [](duk_context* ctx, void* udata) -> duk_ret_t {
              auto* c = static_cast<TConv*>(udata);
              c->out = ToVariant(ctx, c->idx);
              return 0;
            },
            &c, 0, 1) != DUK_EXEC_SUCCESS)
      c.out = Variant::Null();
    duk_pop(ctx_);
    return c.out;
  }

  // Reports the error value on top of the stack to the site.
  void ReportError(bool compile) {
    TScriptError e;
    e.Source = compile ? u"JavaScript compilation error" : u"JavaScript runtime error";
    if (data_->interrupted.load()) {
      // Where the script was stopped when the executor stopped it; no line when it had ended.
      e.Description = FromUTF8(script_engine::kInterruptedText);
      e.Line = -1;
      if (duk_is_error(ctx_, -1)) {
        duk_get_prop_string(ctx_, -1, "lineNumber");
        e.Line = duk_get_int(ctx_, -1) - 1;
        duk_pop(ctx_);
      }
    } else if (duk_is_error(ctx_, -1)) {
      duk_get_prop_string(ctx_, -1, "message");
      e.Description = GetString(ctx_, -1);
      duk_pop(ctx_);
      duk_get_prop_string(ctx_, -1, "name");
      const String name = GetString(ctx_, -1);
      duk_pop(ctx_);
      duk_get_prop_string(ctx_, -1, "lineNumber");
      const int line = duk_get_int(ctx_, -1);
      duk_pop(ctx_);
      e.Line = std::max(0, line - 1);
      // A syntax error's message ends with the line of the text the engine ran; the line is
      // reported on its own, as its author counts it.
      const String suffix = u" (line " + IntToStr(line) + u")";
      if (e.Description.size() > suffix.size() && e.Description.ends_with(suffix))
        e.Description.resize(e.Description.size() - suffix.size());
      if (!name.empty() && name != u"Error") e.Description = name + u": " + e.Description;
    } else {
      duk_dup_top(ctx_);
      duk_size_t n = 0;
      const char* p = duk_safe_to_lstring(ctx_, -1, &n);
      e.Description = FromCesu8(p, n);
      duk_pop(ctx_);
    }
    if (site_) site_->OnScriptError(e);
  }

  duk_context* ctx_ = nullptr;
  std::unique_ptr<THeapData> data_;
  IScriptHostCallbacks* site_ = nullptr;
  std::vector<IDispatchPtr> items_;  // items with global members, in registration order
  // The named items on the items object, by name; seen: registered again since the session
  // opened. An object is held by its proxy there (while the entry stays, its address is its own).
  struct TNamedItem {
    std::string name;
    const IDispatch* object;
    bool seen;
  };
  std::vector<TNamedItem> named_;
  // The items of the last session are all here (named_, items_): Reopen may keep them.
  bool registered_ = false;
  bool constants_installed_ = false;
  std::uint64_t constants_version_ = 0;
  bool names_installed_ = false;
  std::uint64_t names_version_ = 0;
  struct TCompiled {
    String text;
    int slot;
  };
  static constexpr std::size_t kCompiledScripts = 32;
  TSmallLru<TCompiled, kCompiledScripts> compiled_;  // the texts in the stash
  // The built-in objects (kept reachable in the stash) and their state when the heap was made.
  std::vector<void*> builtins_;
  std::vector<unsigned char> pristine_;
  void* items_object_ = nullptr;  // the prototype of the session's global object (kept in the stash)
};

struct TRegisterDuktape {
  TRegisterDuktape() {
    RegisterScriptHostEngine(u"JavaScript", [] { return std::unique_ptr<IScriptHostEngine>(new TDuktapeEngine); });
  }
} g_register_duktape;

}  // namespace
}  // namespace taskelo
