// "Python" on embedded CPython 3.
//
// One interpreter per process, started on first use and never finalized (extension modules
// cannot be unloaded safely). The GIL is taken for each call into the interpreter and released
// around every call into native objects, so parallel runs on other threads go on while one waits
// for the host. Each session gets a fresh globals dict: nothing of one run leaks into the next.
//
// Output: sys.stdout and sys.stderr are replaced once by a router that writes to the writer of
// the run on the current thread, so two runs in parallel never mix their lines; each complete
// line reaches the site's OnScriptOutput.
//
// Interrupt: another thread sets a flag and raises ScriptInterrupted (a BaseException, so a
// script's "except Exception" does not swallow it) asynchronously in the running thread. Taking
// the GIL for that is done by a helper thread waited for a bounded time, so an interrupting
// thread never hangs on a GIL held by a long native call. time.sleep is replaced by a sleep that
// the interrupt ends at once (TScriptStopScope), since the asynchronous exception lands only
// between two instructions. os.system is replaced the same way (ScriptShellCommand): the C
// library's system() would also set SIGINT to ignored for the whole process while it waits, so a
// Ctrl+C of the host would be lost.
//
// libpython itself is opened when the first engine is made (python_api.h); registering the
// language loads nothing.
#include "core/scripting/host/python_api.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/date_time.h"
#include "core/base/exceptions.h"
#include "core/base/strings.h"
#include "core/scripting/host/python_engine.h"
#include "core/scripting/host/engine_support.h"
#include "core/scripting/host/script_host_engine.h"

namespace taskelo {
namespace {

constexpr const char* kScriptFile = "<script>";
// The procedure wrapper: the body between these two lines is indented by one space before
// compiling, so a script's text is written without the indentation of its function.
constexpr const char16_t* kBodyEnd = u" pass  # end of procedure";

const char* const kBootstrap = R"PY(
import sys

class ScriptInterrupted(BaseException):
    pass

class _Null:
    def write(self, s):
        return len(s)
    def flush(self):
        pass

class _Router:
    # run_write (native) takes the text when a run is going on on this thread; anything written
    # outside a run goes where the stream went before.
    def __init__(self, fallback):
        self._fallback = fallback if fallback is not None else _Null()
    def write(self, s):
        s = str(s)
        if run_write(s):
            return len(s)
        return self._fallback.write(s)
    def flush(self):
        if not run_write(''):
            self._fallback.flush()
    def isatty(self):
        return False

sys.stdout = _Router(sys.stdout)
sys.stderr = _Router(sys.stderr)

import time
plain_sleep = time.sleep

import os, posix
def _system(command):
    return run_system(os.fsdecode(command))
_system.__doc__ = os.system.__doc__
os.system = posix.system = _system

# The instruction that reads an attribute in order to call it: LOAD_METHOD, or from 3.12 on
# LOAD_ATTR with the low bit of its argument set.
import opcode
load_method = opcode.opmap.get('LOAD_METHOD', -1)
load_attr_method = opcode.opmap['LOAD_ATTR'] if load_method < 0 else -1

def iterate(obj):
    for i in range(len(obj)):
        yield obj[i]

# Date-times cross as naive local time: an aware datetime is taken in the local zone first.
import datetime
date_type = datetime.date

def make_date(year, month, day, hour, minute, second, microsecond):
    return datetime.datetime(year, month, day, hour, minute, second, microsecond)

def date_parts(value):
    if isinstance(value, datetime.datetime):
        if value.tzinfo is not None:
            value = value.astimezone().replace(tzinfo=None)
        return (value.year, value.month, value.day, value.hour, value.minute, value.second, value.microsecond)
    return (value.year, value.month, value.day, 0, 0, 0, 0)

def literal_rows(text):
    # The rows (from 1) of text that begin inside a string literal, as Python's own tokenizer
    # sees them; what it reads before an error when the text has one.
    import io, token, tokenize
    fstring_start = getattr(token, 'FSTRING_START', None)
    fstring_end = getattr(token, 'FSTRING_END', None)
    rows = []
    depth = first = 0
    try:
        for t in tokenize.generate_tokens(io.StringIO(text).readline):
            if t.type == token.STRING:
                rows.extend(range(t.start[0] + 1, t.end[0] + 1))
            elif fstring_start is not None and t.type == fstring_start:
                if depth == 0:
                    first = t.start[0]
                depth += 1
            elif fstring_end is not None and t.type == fstring_end:
                depth -= 1
                if depth == 0:
                    rows.extend(range(first + 1, t.end[0] + 1))
    except (tokenize.TokenError, SyntaxError):
        pass
    return rows
)PY";

// Process-wide objects of the bootstrap; written once under g_init, read with the GIL.
std::once_flag g_init;
PyObject* g_interruptExc = nullptr;
PyTypeObject* g_dispatchType = nullptr;
PyTypeObject* g_memberType = nullptr;
PyObject* g_plainSleep = nullptr;
PyObject* g_iterate = nullptr;
PyObject* g_dateType = nullptr;
PyObject* g_makeDate = nullptr;
PyObject* g_dateParts = nullptr;
PyObject* g_literalRows = nullptr;
long g_loadMethod = -1;
long g_loadAttrMethod = -1;

class TGil {
 public:
  TGil() : state_(PyGILState_Ensure()) {}
  ~TGil() { PyGILState_Release(state_); }
  TGil(const TGil&) = delete;
  TGil& operator=(const TGil&) = delete;

 private:
  PyGILState_STATE state_;
};

// Owns one reference.
class TRef {
 public:
  TRef() = default;
  explicit TRef(PyObject* o) : o_(o) {}
  ~TRef() { Py_XDECREF(o_); }
  TRef(const TRef&) = delete;
  TRef& operator=(const TRef&) = delete;
  TRef(TRef&& r) noexcept : o_(r.o_) { r.o_ = nullptr; }
  TRef& operator=(TRef&& r) noexcept {
    if (this != &r) {
      Py_XDECREF(o_);
      o_ = r.o_;
      r.o_ = nullptr;
    }
    return *this;
  }
  PyObject* get() const { return o_; }
  PyObject* release() {
    PyObject* o = o_;
    o_ = nullptr;
    return o;
  }
  explicit operator bool() const { return o_ != nullptr; }

 private:
  PyObject* o_ = nullptr;
};

String PyText(PyObject* o) {
  if (!o) return {};
  TRef s(PyObject_Str(o));
  if (!s) {
    PyErr_Clear();
    return {};
  }
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(s.get(), &n);
  if (!p) {
    PyErr_Clear();
    return {};
  }
  return FromUTF8(std::string_view(p, static_cast<std::size_t>(n)));
}

PyObject* PyFromString(const String& s) {
  const std::string u = ToUTF8(s);
  return PyUnicode_DecodeUTF8(u.data(), static_cast<Py_ssize_t>(u.size()), "replace");
}

// --- native objects ---------------------------------------------------------------------------

struct TPyDispatch {
  PyObject_HEAD IDispatchPtr* disp;
};

struct TPyMember {
  PyObject_HEAD IDispatchPtr* disp;
  int id;
};

PyObject* ToPython(const Variant& v);
Variant FromPython(PyObject* o);

PyObject* WrapDispatch(const IDispatchPtr& d) {
  auto* w = PyObject_New(TPyDispatch, g_dispatchType);
  if (!w) return nullptr;
  w->disp = new IDispatchPtr(d);
  return reinterpret_cast<PyObject*>(w);
}

PyObject* WrapMember(const IDispatchPtr& d, int id) {
  auto* w = PyObject_New(TPyMember, g_memberType);
  if (!w) return nullptr;
  w->disp = new IDispatchPtr(d);
  w->id = id;
  return reinterpret_cast<PyObject*>(w);
}

// A date-time as datetime.datetime, from its local parts as JavaScript's Date is built: null with
// the error set when Python's datetime cannot hold it.
PyObject* DateToPython(TDateTime value) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  TRef args(PyTuple_New(7));
  if (!args) return nullptr;
  const int parts[] = {y, mo, d, h, mi, s, ms * 1000};
  for (Py_ssize_t i = 0; i < 7; ++i) {
    PyObject* n = PyLong_FromLongLong(parts[i]);
    if (!n) return nullptr;
    PyTuple_SET_ITEM(args.get(), i, n);
  }
  return PyObject_Call(g_makeDate, args.get(), nullptr);
}

// A datetime.date or datetime.datetime as a date-time variant, to the millisecond; none (no error
// left set) when its parts cannot be read, as for an aware one that leaves the local zone's range.
std::optional<Variant> DateFromPython(PyObject* o) {
  TRef parts(PyObject_CallOneArg(g_dateParts, o));
  long p[7] = {};
  bool read = parts && PyTuple_Check(parts.get()) && PyTuple_GET_SIZE(parts.get()) == 7;
  for (Py_ssize_t i = 0; read && i < 7; ++i) p[i] = PyLong_AsLong(PyTuple_GET_ITEM(parts.get(), i));
  TDateTime value = 0;
  if (!read || PyErr_Occurred() ||
      !TryEncodeDateTime(static_cast<int>(p[0]), static_cast<int>(p[1]), static_cast<int>(p[2]),
                         static_cast<int>(p[3]), static_cast<int>(p[4]), static_cast<int>(p[5]),
                         static_cast<int>(p[6] / 1000), value)) {
    PyErr_Clear();
    return std::nullopt;
  }
  return Variant::FromDate(value);
}

PyObject* ToPython(const Variant& v) {
  switch (v.VarType()) {
    case varEmpty:
    case varNull: Py_RETURN_NONE;
    case varBoolean: return PyBool_FromLong(v.AsBoolean() ? 1 : 0);
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64: return PyLong_FromLongLong(v.AsInt64());
    case varUInt64: return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(v.AsInt64()));
    case varSingle:
    case varDouble:
    case varCurrency: return PyFloat_FromDouble(v.AsDouble());
    case varDate: return DateToPython(v.AsDateTime());
    case varDispatch:
    case varUnknown: {
      auto d = Supports<IDispatch>(v.AsObject());
      if (!d) Py_RETURN_NONE;
      return WrapDispatch(d);
    }
    default: break;
  }
  if (v.IsArray()) {
    const auto& items = v.AsArray();
    TRef list(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
      PyObject* item = ToPython(items[i]);
      if (!item) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
  }
  // A text kept as UTF-8 is decoded from its bytes, without a wide copy first.
  if (const std::string* bytes = v.UTF8Bytes())
    return PyUnicode_DecodeUTF8(bytes->data(), static_cast<Py_ssize_t>(bytes->size()), "replace");
  return PyFromString(v.AsString());
}

Variant FromPython(PyObject* o) {
  if (!o || o == Py_None) return Variant();
  if (PyBool_Check(o)) return Variant(o == Py_True);
  if (PyLong_Check(o)) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow != 0) return Variant(PyLong_AsDouble(o));
    if (n >= INT32_MIN && n <= INT32_MAX) return Variant(static_cast<std::int32_t>(n));
    return Variant(static_cast<std::int64_t>(n));
  }
  if (PyFloat_Check(o)) return Variant(PyFloat_AsDouble(o));
  if (PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject*>(g_dateType))) {
    if (std::optional<Variant> date = DateFromPython(o)) return *date;
  }
  if (PyObject_TypeCheck(o, g_dispatchType)) {
    auto* w = reinterpret_cast<TPyDispatch*>(o);
    return w->disp ? Variant(IInterfacePtr(*w->disp)) : Variant();
  }
  if (PyList_Check(o) || PyTuple_Check(o)) {
    TRef seq(PySequence_Fast(o, "a sequence"));
    std::vector<Variant> items;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    for (Py_ssize_t i = 0; i < n; ++i) items.push_back(FromPython(PySequence_Fast_GET_ITEM(seq.get(), i)));
    return Variant::FromArray(std::move(items));
  }
  return Variant(PyText(o));
}

// Calls into the native object with the GIL released: a slow or blocking member does not hold
// up other runs. False (a Python exception set) when the member raised.
bool InvokeNative(const IDispatchPtr& d, int id, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) {
  std::string error;
  Py_BEGIN_ALLOW_THREADS
  try {
    d->Invoke(id, flags, args, result);
  } catch (const std::exception& e) {
    error = script_engine::MessageOf(e);
    if (error.empty()) error = "native call failed";
  }
  Py_END_ALLOW_THREADS
  if (!error.empty()) {
    PyErr_SetString(PyExc_RuntimeError, error.c_str());
    return false;
  }
  return true;
}

bool ArgsFromTuple(PyObject* args, std::vector<Variant>& out) {
  const Py_ssize_t n = args ? PyTuple_GET_SIZE(args) : 0;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) out.push_back(FromPython(PyTuple_GET_ITEM(args, i)));
  return !PyErr_Occurred();
}

int LookupMember(const IDispatchPtr& d, PyObject* name, String& text) {
  text = PyText(name);
  int id = DISPID_UNKNOWN;
  try {
    id = d->GetIDsOfNames(text);
  } catch (const std::exception&) {
    id = DISPID_UNKNOWN;
  }
  if (id == DISPID_UNKNOWN) {
    const std::string msg = "Object doesn't support this property or method: " + ToUTF8(text);
    PyErr_SetString(PyExc_AttributeError, msg.c_str());
  }
  return id;
}

void DispatchDealloc(PyObject* self) {
  auto* w = reinterpret_cast<TPyDispatch*>(self);
  delete w->disp;
  w->disp = nullptr;
  PyObject_Free(self);
}

// Whether the running script reads the attribute in order to call it at once (obj.Name(...)):
// the instruction it executes is the one that loads a method.
bool ReadForCall() {
  PyFrameObject* frame = PyEval_GetFrame();  // borrowed
  if (!frame) return false;
  const int lasti = PyFrame_GetLasti(frame);
  if (lasti < 0) return false;
  TRef code(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
  TRef bytes(code ? PyCode_GetCode(reinterpret_cast<PyCodeObject*>(code.get())) : nullptr);
  if (!bytes || !PyBytes_Check(bytes.get())) {
    PyErr_Clear();
    return false;
  }
  if (lasti + 1 >= PyBytes_GET_SIZE(bytes.get())) return false;
  const auto* ops = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(bytes.get()));
  const long op = ops[lasti];
  return op == g_loadMethod || (op == g_loadAttrMethod && (ops[lasti + 1] & 1) != 0);
}

// Invokes member id of d with args (none: a read): the result as a Python object, or null with
// the error set when the member raised.
PyObject* InvokeMember(const IDispatchPtr& d, int id, std::vector<Variant> args) {
  Variant result;
  if (!InvokeNative(d, id, static_cast<TDispatchFlags>(DISPATCH_METHOD | DISPATCH_PROPERTYGET), args, result))
    return nullptr;
  return ToPython(result);
}

// Member id as Python sees it: a callable where the script calls it at once and for a method
// (script_engine::HandedOutAsCallable); otherwise its value.
PyObject* GetMember(const IDispatchPtr& d, int id, bool forCall) {
  if (script_engine::HandedOutAsCallable(d, id, forCall)) return WrapMember(d, id);
  return InvokeMember(d, id, {});
}

PyObject* DispatchGetAttr(PyObject* self, PyObject* name) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(name, &n);
  if (p && n >= 2 && p[0] == '_' && p[1] == '_') return PyObject_GenericGetAttr(self, name);
  auto* w = reinterpret_cast<TPyDispatch*>(self);
  if (!w->disp || !*w->disp) {
    PyErr_SetString(PyExc_RuntimeError, "The object has been released");
    return nullptr;
  }
  const IDispatchPtr d = *w->disp;
  String text;
  const int id = LookupMember(d, name, text);
  if (id == DISPID_UNKNOWN) return nullptr;
  return GetMember(d, id, ReadForCall());
}

// A subscript (obj[0], obj['name']) is the member of that name: collections take an index as its
// decimal text. An index that is no member of the object is its Item (script_engine::IndexItem).
PyObject* DispatchSubscript(PyObject* self, PyObject* key) {
  auto* w = reinterpret_cast<TPyDispatch*>(self);
  if (!w->disp || !*w->disp) {
    PyErr_SetString(PyExc_RuntimeError, "The object has been released");
    return nullptr;
  }
  TRef name(PyObject_Str(key));
  if (!name) return nullptr;
  const IDispatchPtr d = *w->disp;
  String text;
  const int id = LookupMember(d, name.get(), text);
  if (id != DISPID_UNKNOWN) return GetMember(d, id, false);
  int index = 0;
  const int item = script_engine::IndexItem(d, text, index);
  if (item == DISPID_UNKNOWN) return nullptr;  // the unknown member's AttributeError
  PyErr_Clear();
  return InvokeMember(d, item, {Variant(index)});
}

// len(obj): its Count.
Py_ssize_t DispatchLength(PyObject* self) {
  auto* w = reinterpret_cast<TPyDispatch*>(self);
  if (!w->disp || !*w->disp) {
    PyErr_SetString(PyExc_RuntimeError, "The object has been released");
    return -1;
  }
  const IDispatchPtr d = *w->disp;
  TRef name(PyUnicode_FromString("Count"));
  String text;
  const int id = name ? LookupMember(d, name.get(), text) : DISPID_UNKNOWN;
  if (id == DISPID_UNKNOWN) return -1;
  TRef count(InvokeMember(d, id, {}));
  if (!count) return -1;
  if (!PyLong_Check(count.get())) {
    PyErr_SetString(PyExc_TypeError, "The object's Count is not a number");
    return -1;
  }
  const long n = PyLong_AsLong(count.get());
  if (n < 0 && !PyErr_Occurred()) return 0;
  return static_cast<Py_ssize_t>(n);
}

// for x in obj: obj[0] ... obj[Count - 1].
PyObject* DispatchIter(PyObject* self) { return PyObject_CallOneArg(g_iterate, self); }

// A native object is true, whatever its Count (len would otherwise decide).
int DispatchBool(PyObject*) { return 1; }

// str(obj): the object's default value when it has one, else its own ToString member.
PyObject* DispatchStr(PyObject* self) {
  auto* w = reinterpret_cast<TPyDispatch*>(self);
  if (w->disp && *w->disp) {
    const IDispatchPtr d = *w->disp;
    std::vector<Variant> args;
    Variant result;
    bool got = false;
    Py_BEGIN_ALLOW_THREADS
    try {
      d->Invoke(DISPID_VALUE, static_cast<TDispatchFlags>(DISPATCH_METHOD | DISPATCH_PROPERTYGET), args, result);
      got = !result.IsObject();
    } catch (const std::exception&) {
    }
    if (!got) {
      try {
        const int id = d->GetIDsOfNames(u"ToString");
        if (id != DISPID_UNKNOWN) {
          d->Invoke(id, static_cast<TDispatchFlags>(DISPATCH_METHOD | DISPATCH_PROPERTYGET), args, result);
          got = !result.IsObject();
        }
      } catch (const std::exception&) {
      }
    }
    Py_END_ALLOW_THREADS
    if (got) {
      try {
        return PyFromString(result.AsString());
      } catch (const std::exception&) {
      }
    }
  }
  return PyUnicode_FromString("<native object>");
}

int DispatchSetAttr(PyObject* self, PyObject* name, PyObject* value) {
  auto* w = reinterpret_cast<TPyDispatch*>(self);
  if (!value) {
    PyErr_SetString(PyExc_AttributeError, "Members of a native object cannot be deleted");
    return -1;
  }
  if (!w->disp || !*w->disp) {
    PyErr_SetString(PyExc_RuntimeError, "The object has been released");
    return -1;
  }
  const IDispatchPtr d = *w->disp;
  String text;
  const int id = LookupMember(d, name, text);
  if (id == DISPID_UNKNOWN) return -1;
  std::vector<Variant> args{FromPython(value)};
  Variant result;
  return InvokeNative(d, id, DISPATCH_PROPERTYPUT, args, result) ? 0 : -1;
}

PyObject* DispatchCall(PyObject* self, PyObject* args, PyObject*) {
  auto* w = reinterpret_cast<TPyDispatch*>(self);
  if (!w->disp || !*w->disp) {
    PyErr_SetString(PyExc_RuntimeError, "The object has been released");
    return nullptr;
  }
  std::vector<Variant> a;
  if (!ArgsFromTuple(args, a)) return nullptr;
  Variant result;
  if (!InvokeNative(*w->disp, DISPID_VALUE, static_cast<TDispatchFlags>(DISPATCH_METHOD | DISPATCH_PROPERTYGET), a,
                    result))
    return nullptr;
  return ToPython(result);
}

void MemberDealloc(PyObject* self) {
  auto* w = reinterpret_cast<TPyMember*>(self);
  delete w->disp;
  w->disp = nullptr;
  PyObject_Free(self);
}

PyObject* MemberCall(PyObject* self, PyObject* args, PyObject*) {
  auto* w = reinterpret_cast<TPyMember*>(self);
  if (!w->disp || !*w->disp) {
    PyErr_SetString(PyExc_RuntimeError, "The object has been released");
    return nullptr;
  }
  std::vector<Variant> a;
  if (!ArgsFromTuple(args, a)) return nullptr;
  Variant result;
  if (!InvokeNative(*w->disp, w->id, static_cast<TDispatchFlags>(DISPATCH_METHOD | DISPATCH_PROPERTYGET), a, result))
    return nullptr;
  return ToPython(result);
}

// A type of the given slots (the terminating entry is added).
PyTypeObject* MakeType(const char* name, std::size_t size, std::vector<PyType_Slot> slots) {
  slots.push_back({0, nullptr});
  PyType_Spec spec{name, static_cast<int>(size), 0, Py_TPFLAGS_DEFAULT, slots.data()};
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

template <typename F>
PyType_Slot Slot(int id, F f) {
  return {id, reinterpret_cast<void*>(f)};
}

// time.sleep while a script runs: a stop of the script ends it at once (raising ScriptInterrupted).
// Elsewhere (a thread the script started), and for an argument it does not take, the plain one.
PyObject* InterruptibleSleep(PyObject*, PyObject* arg) {
  if (!CurrentScriptStop()) return PyObject_CallOneArg(g_plainSleep, arg);
  const double seconds = PyFloat_AsDouble(arg);
  if (PyErr_Occurred() || !(seconds >= 0)) {
    PyErr_Clear();
    return PyObject_CallOneArg(g_plainSleep, arg);  // which says what is wrong with it
  }
  bool slept = true;
  Py_BEGIN_ALLOW_THREADS
  slept = ScriptSleep(seconds);
  Py_END_ALLOW_THREADS
  if (!slept) {
    PyErr_SetString(g_interruptExc, script_engine::kInterruptedText);
    return nullptr;
  }
  Py_RETURN_NONE;
}

// What the run going on on this thread writes to: the line begun so far and the site that gets
// each complete line. An engine's run installs its own and puts back the one it found, so a run
// nested on the same thread (a script calling into the host, which runs another) writes to its
// own site and the outer run's lines go on to the outer site; parallel runs never mix lines.
struct TRunOutput {
  IScriptHostCallbacks* site = nullptr;
  std::string line;  // UTF-8
};
thread_local TRunOutput* t_runOutput = nullptr;

// run_system(command) of the bootstrap, behind os.system: the command's wait status; a stop of
// the script running on this thread ends the command and the script (raising ScriptInterrupted).
// In a run, the command's output goes to the run's site as a program's goes to its action's log;
// elsewhere (a thread the script started) it is this process's.
PyObject* RunSystem(PyObject*, PyObject* text) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(text, &n);
  if (!p) return nullptr;
  const std::string command(p, static_cast<std::size_t>(n));
  TShellOutput output;
  if (IScriptHostCallbacks* site = t_runOutput ? t_runOutput->site : nullptr)
    output = [site](const String& lines, bool error) {
      try {
        site->OnProgramOutput(lines, error);
      } catch (const std::exception&) {
        // Output is best effort: a failing log must not fail the script.
      }
    };
  int status = -1;
  bool ran = true;
  std::optional<std::string> failure;
  Py_BEGIN_ALLOW_THREADS
  try {
    ran = ScriptShellCommand(command, status, output);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  Py_END_ALLOW_THREADS
  if (failure) {
    PyErr_SetString(PyExc_RuntimeError, failure->c_str());
    return nullptr;
  }
  if (!ran) {
    PyErr_SetString(g_interruptExc, script_engine::kInterruptedText);
    return nullptr;
  }
  return PyLong_FromLongLong(status);
}

// Hands a line to the site, without the GIL: the host may take its time.
void EmitLine(IScriptHostCallbacks* site, std::string_view line) {
  if (!site) return;
  const String text = FromUTF8(line);
  Py_BEGIN_ALLOW_THREADS
  try {
    site->OnScriptOutput(text);
  } catch (const std::exception&) {
    // Output is best effort: a failing log must not fail the script.
  }
  Py_END_ALLOW_THREADS
}

// run_write(text) of the bootstrap: True when a run on this thread took the text (each complete
// line goes to its site without its line end), False when no run is going on here.
PyObject* RunWrite(PyObject*, PyObject* text) {
  TRunOutput* out = t_runOutput;
  if (!out) return PyBool_FromLong(0);
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(text, &n);
  if (!p) return nullptr;
  out->line.append(p, static_cast<std::size_t>(n));
  std::size_t from = 0;
  for (std::size_t eol; (eol = out->line.find('\n', from)) != std::string::npos; from = eol + 1) {
    std::string_view line(out->line.data() + from, eol - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    EmitLine(out->site, line);
  }
  out->line.erase(0, from);
  return PyBool_FromLong(1);
}

// Opens libpython and starts the interpreter once for the process; leaves the GIL released.
void EnsurePython() {
  python::LoadPython();
  std::call_once(g_init, [] {
    const bool ours = !Py_IsInitialized();
    if (ours) {
      PyConfig config;
      PyConfig_InitIsolatedConfig(&config);
      config.install_signal_handlers = 0;  // the host owns the process's signals
      PyStatus st = Py_InitializeFromConfig(&config);
      PyConfig_Clear(&config);
      if (PyStatus_Exception(st))
        throw Exception(u"Could not start the Python interpreter: " + FromUTF8(st.err_msg ? st.err_msg : "unknown error"));
    }
    {
      TGil gil;
      TRef dict(PyDict_New());
      PyDict_SetItemString(dict.get(), "__builtins__", PyEval_GetBuiltins());
      static PyMethodDef writeDef{"run_write", &RunWrite, METH_O, nullptr};
      TRef write(PyCFunction_New(&writeDef, nullptr));
      if (write) PyDict_SetItemString(dict.get(), "run_write", write.get());
      static PyMethodDef systemDef{"run_system", &RunSystem, METH_O, nullptr};
      TRef system(PyCFunction_New(&systemDef, nullptr));
      if (system) PyDict_SetItemString(dict.get(), "run_system", system.get());
      TRef r(PyRun_String(kBootstrap, Py_file_input, dict.get(), dict.get()));
      if (!r) {
        const String detail = PyErr_Occurred() ? [] {
          PyObject *t, *v, *tb;
          PyErr_Fetch(&t, &v, &tb);
          String s = PyText(v);
          Py_XDECREF(t);
          Py_XDECREF(v);
          Py_XDECREF(tb);
          return s;
        }()
                                               : String();
        throw Exception(u"Could not start the Python interpreter: " + detail);
      }
      auto take = [&](const char* n) {
        PyObject* o = PyDict_GetItemString(dict.get(), n);
        Py_XINCREF(o);
        return o;
      };
      g_interruptExc = take("ScriptInterrupted");
      g_plainSleep = take("plain_sleep");
      g_iterate = take("iterate");
      g_dateType = take("date_type");
      g_makeDate = take("make_date");
      g_dateParts = take("date_parts");
      g_literalRows = take("literal_rows");
      auto number = [&](const char* n) {
        PyObject* o = PyDict_GetItemString(dict.get(), n);
        return o ? PyLong_AsLong(o) : -1L;
      };
      g_loadMethod = number("load_method");
      g_loadAttrMethod = number("load_attr_method");
      g_dispatchType = MakeType("taskelo.NativeObject", sizeof(TPyDispatch),
                                {Slot(Py_tp_dealloc, DispatchDealloc), Slot(Py_tp_getattro, DispatchGetAttr),
                                 Slot(Py_tp_setattro, DispatchSetAttr), Slot(Py_tp_call, DispatchCall),
                                 Slot(Py_mp_subscript, DispatchSubscript), Slot(Py_mp_length, DispatchLength),
                                 Slot(Py_tp_iter, DispatchIter), Slot(Py_nb_bool, DispatchBool),
                                 Slot(Py_tp_str, DispatchStr)});
      g_memberType = MakeType("taskelo.NativeMethod", sizeof(TPyMember),
                              {Slot(Py_tp_dealloc, MemberDealloc), Slot(Py_tp_call, MemberCall)});
      static PyMethodDef sleepDef{"sleep", &InterruptibleSleep, METH_O,
                                  "sleep(seconds): the calling thread sleeps; a stop of the script ends it."};
      TRef sleep(PyCFunction_New(&sleepDef, nullptr));
      PyObject* time = PyDict_GetItemString(dict.get(), "time");
      if (!g_dispatchType || !g_memberType || !sleep || !time || !g_dateType || !g_makeDate || !g_dateParts ||
          PyObject_SetAttrString(time, "sleep", sleep.get()) != 0) {
        PyErr_Clear();
        throw Exception(u"Could not start the Python interpreter: the native object types");
      }
    }
    if (ours) PyEval_SaveThread();
  });
}

// For each of the count lines of text, whether it begins inside a string literal. With the GIL.
std::vector<bool> LiteralLines(const String& text, std::size_t count) {
  std::vector<bool> inside(count, false);
  if (text.find_first_of(u"'\"") == String::npos) return inside;  // no literal at all
  TRef arg(PyFromString(text));
  TRef rows(arg ? PyObject_CallOneArg(g_literalRows, arg.get()) : nullptr);
  TRef seq(rows ? PySequence_Fast(rows.get(), "rows") : nullptr);
  if (!seq) {
    PyErr_Clear();
    return inside;
  }
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
    const long row = PyLong_AsLong(PySequence_Fast_GET_ITEM(seq.get(), i));
    if (row >= 1 && static_cast<std::size_t>(row) <= count) inside[static_cast<std::size_t>(row - 1)] = true;
  }
  PyErr_Clear();
  return inside;
}

// What a run needs to be interrupted from another thread; shared with the interrupting helper,
// which may outlive the engine when its bounded wait runs out.
struct TRunState {
  std::mutex lock;
  bool running = false;         // GUARDED_BY(lock)
  unsigned long threadId = 0;   // GUARDED_BY(lock)
};

// Each procedure the engine wrapped is its "def ...:" line, the body written without indentation
// of its own, and the end line. The body gets one space of indentation by logical line: a line
// that begins inside a string literal (the rest of a triple-quoted string) keeps its text, as
// Python's tokenizer tells. Everything else keeps its own (common scripts and the project's global
// script come after the end line and may hold top-level definitions of their own). The body may
// itself hold top-level "def" lines: the header is the first one after the previous end line.
// With the GIL. indented, when given, tells for each line of the text whether it was indented.
String IndentProcedureBodies(const String& text, std::vector<bool>* indented = nullptr) {
  if (text.find(kBodyEnd) == String::npos) return text;
  std::vector<String> lines;
  for (std::size_t pos = 0;;) {
    const std::size_t eol = text.find(u'\n', pos);
    lines.push_back(text.substr(pos, eol == String::npos ? String::npos : eol - pos));
    if (eol == String::npos) break;
    pos = eol + 1;
  }
  auto bare = [&](std::size_t i) {
    StringView b(lines[i]);
    if (!b.empty() && b.back() == u'\r') b.remove_suffix(1);
    return b;
  };
  std::size_t from = 0;  // the first line after the previous end line
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (bare(i) != StringView(kBodyEnd)) continue;
    for (std::size_t h = from; h < i; ++h) {
      const StringView b = bare(h);
      if (!(b.starts_with(u"def ") && b.find(u"):") != StringView::npos)) continue;
      String body;
      for (std::size_t k = h + 1; k < i; ++k) (body += bare(k)) += u'\n';
      const std::vector<bool> inLiteral = LiteralLines(body, i - h - 1);
      for (std::size_t k = h + 1; k < i; ++k)
        if (!bare(k).empty() && !inLiteral[k - h - 1]) {
          lines[k].insert(0, 1, u' ');
          if (indented) {
            indented->resize(lines.size(), false);
            (*indented)[k] = true;
          }
        }
      break;
    }
    from = i + 1;
  }
  String out;
  out.reserve(text.size() + 64);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += u'\n';
    out += lines[i];
  }
  return out;
}

// The identifiers a text writes only right after a "." (blanks and continued lines between
// allowed), never on their own: attribute names. Conservative: a word that also stands on its own
// anywhere (in a string, a comment) is not one, nor one after a "." that ends a line (a float
// such as "1.", a comment's full stop) or follows a "#" on its line (in a comment, or maybe so),
// and names beginning with "__" never are.
std::unordered_set<std::string> AttributeOnlyNames(const String& text) {
  auto identStart = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c >= 0x80; };
  auto identPart = [&](char16_t c) { return identStart(c) || (c >= u'0' && c <= u'9'); };
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\f'; };
  // Where the text before `at` ends once blanks and backslash-continued line breaks are skipped.
  auto skipBack = [&](std::size_t at) {
    for (;;) {
      while (at > 0 && blank(text[at - 1])) --at;
      if (at >= 2 && text[at - 1] == u'\n' && text[at - 2] == u'\\') at -= 2;
      else if (at >= 3 && text[at - 1] == u'\n' && text[at - 2] == u'\r' && text[at - 3] == u'\\') at -= 3;
      else return at;
    }
  };
  // Whether a "#" comes before position `at` on its line.
  auto afterHash = [&](std::size_t at) {
    while (at > 0 && text[at - 1] != u'\n' && text[at - 1] != u'\r')
      if (text[--at] == u'#') return true;
    return false;
  };
  std::unordered_set<std::string> afterDot, alone;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    if (!identStart(text[i]) || (i > 0 && identPart(text[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < n && identPart(text[end])) ++end;
    const std::size_t before = skipBack(i);
    const bool attribute = before > 0 && text[before - 1] == u'.' && !afterHash(before - 1);
    (attribute ? afterDot : alone).insert(ToUTF8(StringView(text).substr(i, end - i)));
    i = end;
  }
  std::unordered_set<std::string> only;
  for (const std::string& name : afterDot)
    if (!alone.count(name) && name.rfind("__", 0) != 0) only.insert(name);
  return only;
}

// What compiling a text gives, kept for the next session that runs the same text: a code object
// runs in any globals dict, so a package event or condition that runs again and again is compiled
// once per process, not once per run. The names the code uses are kept with it, since every
// session asks for them.
struct TCompiledNames {
  std::vector<std::string> names;
};

// The compiled texts, most recently used first, within a bound of entries and of text: an
// application whose scripts are made up as it runs cannot grow it without end. Called with the
// GIL held; the lock guards the table, since a session may let the GIL go between two calls.
// Nothing that may run Python code (a release can start the collector, whose finalizers may let
// the GIL go) is done under the lock: a thread waiting for it while holding the GIL would never
// get it.
class TCodeCache {
 public:
  static TCodeCache& Instance() {
    // Never destroyed: the interpreter is never finalized, and a reference must not be released
    // at exit, when it may be gone.
    static TCodeCache* cache = new TCodeCache;
    return *cache;
  }

  // A new reference to the code of this text, and its names; null when it is not kept.
  PyObject* Find(const String& key, std::shared_ptr<const TCompiledNames>& names) {
    std::lock_guard<std::mutex> g(FLock);
    auto it = FIndex.find(key);
    if (it == FIndex.end()) return nullptr;
    FEntries.splice(FEntries.begin(), FEntries, it->second);
    Py_INCREF(it->second->code);
    names = it->second->names;
    return it->second->code;
  }

  // Keeps the code of a text (a reference of its own) with its names.
  void Add(const String& key, PyObject* code, std::shared_ptr<const TCompiledNames> names) {
    std::list<TEntry> dropped;
    {
      std::lock_guard<std::mutex> g(FLock);
      if (Bytes(key) > kMaxBytes || FIndex.count(key)) return;
      Py_INCREF(code);
      FEntries.push_front(TEntry{key, code, std::move(names)});
      FIndex.emplace(FEntries.front().key, FEntries.begin());
      FBytes += Bytes(key);
      while (FEntries.size() > kMaxEntries || FBytes > kMaxBytes) {
        const auto last = std::prev(FEntries.end());
        FBytes -= Bytes(last->key);
        FIndex.erase(last->key);
        dropped.splice(dropped.end(), FEntries, last);
      }
    }
    for (TEntry& e : dropped) Py_DECREF(e.code);
  }

 private:
  struct TEntry {
    String key;  // the mode, then the text compiled
    PyObject* code;
    std::shared_ptr<const TCompiledNames> names;
  };
  static std::size_t Bytes(const String& key) { return key.size() * sizeof(char16_t); }
  static constexpr std::size_t kMaxEntries = 512;
  static constexpr std::size_t kMaxBytes = 8u << 20;
  std::mutex FLock;
  std::list<TEntry> FEntries;                                           // guarded by FLock
  std::unordered_map<StringView, std::list<TEntry>::iterator> FIndex;  // guarded by FLock
  std::size_t FBytes = 0;                                               // guarded by FLock
};

// The globals a session starts from: the built-ins, the script's module name and the registry's
// named constants, made once per version of the registry; each session's globals are a copy of
// it (one step, where setting some hundred names one by one took longer than the script). As in
// TCodeCache, templates are made and released outside the lock.
class TSessionTemplate {
 public:
  static constexpr std::uint64_t kNoConstants = ~std::uint64_t{0};

  // A new reference to the newest template, and the version of its constants.
  static PyObject* Newest(std::uint64_t& version) {
    Instance& t = Get();
    {
      std::lock_guard<std::mutex> g(t.lock);
      if (t.dict) {
        version = t.version;
        Py_INCREF(t.dict);
        return t.dict;
      }
    }
    PyObject* made = Make(nullptr);  // outside the lock: see the class comment
    if (!made) {
      version = kNoConstants;
      return nullptr;
    }
    PyObject* lost = nullptr;
    {
      std::lock_guard<std::mutex> g(t.lock);
      if (t.dict) lost = made;  // another session made one meanwhile
      else t.dict = made;
      version = t.version;
      Py_INCREF(t.dict);
      made = t.dict;
    }
    Py_XDECREF(lost);
    return made;
  }

  // A new reference to the template with the constants of this version, made when it is not the
  // newest one (constants is asked only then).
  static PyObject* Of(std::uint64_t version, const std::function<std::vector<std::pair<String, Variant>>()>& constants) {
    Instance& t = Get();
    {
      std::lock_guard<std::mutex> g(t.lock);
      if (t.dict && t.version == version) {
        Py_INCREF(t.dict);
        return t.dict;
      }
    }
    PyObject* made = Make(&constants);
    if (!made) return nullptr;
    PyObject* old = nullptr;
    {
      std::lock_guard<std::mutex> g(t.lock);
      old = t.dict;
      t.dict = made;
      t.version = version;
      Py_INCREF(made);
    }
    Py_XDECREF(old);
    return made;
  }

 private:
  struct Instance {
    std::mutex lock;
    PyObject* dict = nullptr;              // guarded by lock; never released at exit: see TCodeCache
    std::uint64_t version = kNoConstants;  // guarded by lock
  };
  static Instance& Get() {
    static Instance* t = new Instance;
    return *t;
  }
  static PyObject* Make(const std::function<std::vector<std::pair<String, Variant>>()>* constants) {
    TRef dict(PyDict_New());
    if (!dict) {
      PyErr_Clear();
      return nullptr;
    }
    PyDict_SetItemString(dict.get(), "__builtins__", PyEval_GetBuiltins());
    TRef name(PyUnicode_FromString("__script__"));
    PyDict_SetItemString(dict.get(), "__name__", name.get());
    if (constants)
      for (const auto& [n, v] : (*constants)()) {
        TRef key(PyFromString(n));
        TRef value(ToPython(v));
        if (key && value) PyDict_SetItem(dict.get(), key.get(), value.get());
      }
    PyErr_Clear();
    return dict.release();
  }
};

// An item's name as a Python string, made once: every session names the same few items. A new
// reference; null when the name is not an identifier (the item is then reached through its
// global members only). With the GIL.
PyObject* ItemName(const String& name) {
  static std::mutex lock;
  // Guarded by lock; never released: see TCodeCache.
  static auto* names = new std::unordered_map<String, PyObject*>;
  {
    std::lock_guard<std::mutex> g(lock);
    if (auto it = names->find(name); it != names->end()) {
      Py_XINCREF(it->second);
      return it->second;
    }
  }
  TRef made(PyFromString(name));
  if (made && PyUnicode_IsIdentifier(made.get()) != 1) made = TRef();
  PyErr_Clear();
  std::lock_guard<std::mutex> g(lock);
  if (names->size() < 1024 && names->emplace(name, made.get()).second) Py_XINCREF(made.get());
  return made.release();
}

class TPythonEngine final : public IScriptHostEngine {
 public:
  TPythonEngine() { EnsurePython(); }
  ~TPythonEngine() override {
    try {
      Close();
    } catch (...) {
    }
  }

  void Open(IScriptHostCallbacks* site) override {
    Close();
    FSite = site;
    FInterrupt = false;
    FInterrupted = false;
    FStop.ResetEvent();
    TGil gil;
    TRef start(TSessionTemplate::Newest(FGlobalsVersion));
    FGlobals = start ? PyDict_Copy(start.get()) : nullptr;
    if (!FGlobals) {
      PyErr_Clear();
      FGlobals = PyDict_New();
      PyDict_SetItemString(FGlobals, "__builtins__", PyEval_GetBuiltins());
      FGlobalsVersion = TSessionTemplate::kNoConstants;
    }
  }

  bool AddNamedItem(const String& name, const IDispatchPtr& obj, bool globalMembers) override {
    if (!FGlobals || !obj) return false;
    if (globalMembers) FGlobalItems.push_back(obj);
    TGil gil;
    TRef n(ItemName(name));  // null when the name is not an identifier
    if (n) {
      TRef w(WrapDispatch(obj));
      if (w) PyDict_SetItem(FGlobals, n.get(), w.get());
    }
    PyErr_Clear();
    return n || globalMembers;
  }

  void InstallConstants(std::uint64_t version,
                        const std::function<std::vector<std::pair<String, Variant>>()>& constants) override {
    if (!FGlobals || version == FGlobalsVersion) return;  // the session started from them
    TGil gil;
    TRef tpl(TSessionTemplate::Of(version, constants));
    if (tpl && PyDict_Update(FGlobals, tpl.get()) == 0) FGlobalsVersion = version;
    PyErr_Clear();
  }

  void ParseScriptText(const String& text) override {
    if (!FGlobals || text.empty()) return;
    TGil gil;
    TRef code(Compile(text, Py_file_input));
    if (!code) return;
    TRef r(Run(code.get()));
  }

  Variant Eval(const String& expression) override {
    if (!FGlobals) return Variant::Null();
    TGil gil;
    TRef code(Compile(expression, Py_eval_input));
    if (!code) return Variant::Null();
    TRef r(Run(code.get()));
    if (!r) return Variant::Null();
    return FromPython(r.get());
  }

  bool CheckSyntax(const String& text) override {
    TGil gil;
    TRef code(Compile(text, Py_file_input, false));
    return static_cast<bool>(code);
  }

  Variant CallFunction(const String& name, std::vector<Variant>& args, bool& found) override {
    found = false;
    if (!FGlobals) return Variant();
    TGil gil;
    TRef n(PyFromString(name));
    PyObject* f = n ? PyDict_GetItemWithError(FGlobals, n.get()) : nullptr;  // borrowed
    if (!f || !PyCallable_Check(f)) {
      PyErr_Clear();
      return Variant();
    }
    found = true;
    TRef fn(f);
    Py_INCREF(f);
    TRef tuple(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
    for (std::size_t i = 0; i < args.size(); ++i) {
      PyObject* a = ToPython(args[i]);
      if (!a) {
        ReportError();
        return Variant();
      }
      PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), a);
    }
    if (!BeginRun()) return Variant();
    TRef r(PyObject_Call(fn.get(), tuple.get(), nullptr));
    EndRun();
    if (!r) {
      ReportError();
      return Variant();
    }
    return FromPython(r.get());
  }

  void Interrupt() override {
    FInterrupt = true;
    FStop.SetEvent();
    auto state = FRunState;
    {
      std::lock_guard<std::mutex> g(state->lock);
      if (!state->running) return;  // the next run start sees the flag
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> waited = done->get_future();
    std::thread helper([state, done] {
      {
        TGil gil;
        std::lock_guard<std::mutex> g(state->lock);
        if (state->running) PyThreadState_SetAsyncExc(state->threadId, g_interruptExc);
      }
      done->set_value();
    });
    if (waited.wait_for(std::chrono::seconds(2)) == std::future_status::ready) helper.join();
    else helper.detach();  // the GIL is held by a long native call; the exception lands when it returns
  }

  bool WasInterrupted() const override { return FInterrupted.load(); }

  void Close() override {
    if (!FGlobals) return;
    {
      TGil gil;
      PyDict_Clear(FGlobals);
      Py_CLEAR(FGlobals);
    }
    FGlobalItems.clear();
    FSite = nullptr;
  }

 private:
  // Compiles text, or takes the code kept from an earlier compile of the same text; on a syntax
  // error reports it and answers null.
  PyObject* Compile(const String& text, int mode, bool resolve = true) {
    String key(1, static_cast<char16_t>(u'0' + mode));
    key += text;
    std::shared_ptr<const TCompiledNames> names;
    PyObject* code = TCodeCache::Instance().Find(key, names);
    if (!code) {
      std::vector<bool> indented;
      const std::string src = ToUTF8(mode == Py_file_input ? IndentProcedureBodies(text, &indented) : text);
      code = Py_CompileString(src.c_str(), kScriptFile, mode);
      if (!code) {
        ReportError(&indented);
        return nullptr;
      }
      auto made = std::make_shared<TCompiledNames>();
      std::unordered_set<std::string> found;
      CollectNames(code, found);
      // A name the text only ever writes after a "." is an attribute, never read as a global:
      // the items need not be asked for it at every session.
      const std::unordered_set<std::string> attributesOnly = AttributeOnlyNames(text);
      for (const std::string& n : found)
        if (!attributesOnly.count(n)) made->names.push_back(n);
      names = made;
      TCodeCache::Instance().Add(key, code, std::move(made));
    }
    if (resolve && FGlobals) ResolveGlobalNames(names->names);
    return code;
  }

  // Names the code uses that are neither globals nor built-ins, and that an item with global
  // members knows, become globals holding the member's value (a method stays callable).
  void ResolveGlobalNames(const std::vector<std::string>& names) {
    if (FGlobalItems.empty()) return;
    PyObject* builtins = PyEval_GetBuiltins();
    for (const std::string& n : names) {
      if (PyDict_GetItemString(FGlobals, n.c_str()) || PyDict_GetItemString(builtins, n.c_str())) continue;
      const String name = FromUTF8(n);
      for (const IDispatchPtr& item : FGlobalItems) {
        int id = DISPID_UNKNOWN;
        try {
          id = item->GetIDsOfNames(name);
        } catch (const std::exception&) {
          id = DISPID_UNKNOWN;
        }
        if (id == DISPID_UNKNOWN) continue;
        TRef value(GetMember(item, id, false));
        if (!value) {
          PyErr_Clear();
          continue;
        }
        PyDict_SetItemString(FGlobals, n.c_str(), value.get());
        PyErr_Clear();
        break;
      }
    }
  }

  static void CollectNames(PyObject* code, std::unordered_set<std::string>& names) {
    TRef coNames(PyObject_GetAttrString(code, "co_names"));
    if (coNames && PyTuple_Check(coNames.get())) {
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(coNames.get()); ++i) {
        const char* s = PyUnicode_AsUTF8(PyTuple_GET_ITEM(coNames.get(), i));
        if (s) names.insert(s);
      }
    }
    TRef consts(PyObject_GetAttrString(code, "co_consts"));
    if (consts && PyTuple_Check(consts.get())) {
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(consts.get()); ++i) {
        PyObject* c = PyTuple_GET_ITEM(consts.get(), i);
        if (PyCode_Check(c)) CollectNames(c, names);
      }
    }
    PyErr_Clear();
  }

  PyObject* Run(PyObject* code) {
    if (!BeginRun()) return nullptr;
    PyObject* r = PyEval_EvalCode(code, FGlobals, FGlobals);
    EndRun();
    if (!r) ReportError();
    return r;
  }

  // With the GIL: sends this thread's output to the session's site and marks the run
  // interruptible. False (the interrupt reported) when an interrupt came before the run started.
  bool BeginRun() {
    if (FDepth++ > 0) return true;
    FStopScope.emplace(&FStop);
    FOutput.site = FSite;
    FOutput.line.clear();
    FOuterOutput = t_runOutput;
    t_runOutput = &FOutput;
    PyErr_Clear();
    {
      // The flag is read after running is set: an interrupt either finds the run or is seen here.
      std::lock_guard<std::mutex> g(FRunState->lock);
      FRunState->running = true;
      FRunState->threadId = PyThread_get_thread_ident();
    }
    if (FInterrupt.load()) {
      EndRun();
      FInterrupted = true;
      ReportInterrupted();
      return false;
    }
    return true;
  }

  void EndRun() {
    if (--FDepth > 0) return;
    FStopScope.reset();
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    {
      std::lock_guard<std::mutex> g(FRunState->lock);
      FRunState->running = false;
      // An interrupt that arrived as the run ended must not hit the thread's next run.
      PyThreadState_SetAsyncExc(FRunState->threadId, nullptr);
    }
    // The last line, when the script did not end it.
    if (!FOutput.line.empty()) EmitLine(FOutput.site, FOutput.line);
    FOutput.line.clear();
    t_runOutput = FOuterOutput;
    PyErr_Clear();
    PyErr_Restore(t, v, tb);
  }

  // line: where the script was stopped (from 0), -1 when it had not started.
  void ReportInterrupted(int line = -1) {
    TScriptError e;
    e.Source = u"Python runtime error";
    e.Description = FromUTF8(script_engine::kInterruptedText);
    e.Line = line;
    if (FSite) FSite->OnScriptError(e);
  }

  // The line (from 0) of the innermost frame of a traceback that belongs to the script; -1 when
  // none does.
  static int ScriptLineOf(PyObject* tb) {
    int line = -1;
    for (PyObject* cur = tb; cur && cur != Py_None;) {
      auto* tbo = reinterpret_cast<PyTracebackObject*>(cur);
      PyCodeObject* code = PyFrame_GetCode(tbo->tb_frame);
      if (code) {
        if (PyUnicode_CompareWithASCIIString(code->co_filename, kScriptFile) == 0)
          line = std::max(0, tbo->tb_lineno - 1);
        Py_DECREF(code);
      }
      cur = reinterpret_cast<PyObject*>(tbo->tb_next);
    }
    return line;
  }

  // With the GIL and an error set: reports it to the site and clears it. indented tells which
  // lines of the compiled text the engine indented (a syntax error's column is the author's).
  void ReportError(const std::vector<bool>* indented = nullptr) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    TRef t(type), v(value), b(tb);
    if (!type) return;
    TScriptError e;
    // A run that fails after an interrupt came is an interrupted run, whatever the last native
    // call raised on its way out.
    if (PyErr_GivenExceptionMatches(type, g_interruptExc) || FInterrupt.load()) {
      FInterrupted = true;
      ReportInterrupted(ScriptLineOf(tb));
      return;
    }
    if (PyErr_GivenExceptionMatches(type, PyExc_SyntaxError)) {
      e.Source = u"Python compilation error";
      TRef msg(PyObject_GetAttrString(value, "msg"));
      TRef line(PyObject_GetAttrString(value, "lineno"));
      TRef offset(PyObject_GetAttrString(value, "offset"));
      PyErr_Clear();
      e.Description = msg ? PyText(msg.get()) : PyText(value);
      // "... (detected at line N)" counts the lines of the text the engine ran; the line is
      // reported on its own, as its author counts it.
      const std::size_t detected = e.Description.rfind(u" (detected at line ");
      if (detected != String::npos && e.Description.ends_with(u")")) e.Description.resize(detected);
      if (line && PyLong_Check(line.get())) e.Line = std::max(0L, PyLong_AsLong(line.get()) - 1);
      if (offset && PyLong_Check(offset.get())) {
        e.Char = std::max(0L, PyLong_AsLong(offset.get()) - 1);
        if (indented && e.Line >= 0 && static_cast<std::size_t>(e.Line) < indented->size() &&
            (*indented)[static_cast<std::size_t>(e.Line)])
          e.Char = std::max(0, e.Char - 1);
      }
    } else {
      e.Source = u"Python runtime error";
      TRef typeName(PyObject_GetAttrString(type, "__name__"));
      const String detail = PyText(value);
      e.Description = PyText(typeName.get()) + (detail.empty() ? String() : u": " + detail);
      e.Line = std::max(0, ScriptLineOf(tb));
    }
    PyErr_Clear();
    if (FSite) FSite->OnScriptError(e);
  }

  IScriptHostCallbacks* FSite = nullptr;
  PyObject* FGlobals = nullptr;  // the session's globals; touched with the GIL
  std::vector<IDispatchPtr> FGlobalItems;
  // The version of the registry's constants the session's globals hold.
  std::uint64_t FGlobalsVersion = TSessionTemplate::kNoConstants;
  TRunOutput FOutput;                    // this session's output while it runs
  TRunOutput* FOuterOutput = nullptr;    // the output of the run this one is nested in
  int FDepth = 0;  // nested runs of the session's thread (a script calling back into the host)
  std::shared_ptr<TRunState> FRunState = std::make_shared<TRunState>();
  std::atomic<bool> FInterrupt{false};
  std::atomic<bool> FInterrupted{false};
  TEvent FStop;  // set by Interrupt: ends a wait of the running script (time.sleep)
  std::optional<TScriptStopScope> FStopScope;  // while a run of the session's thread goes on
};

}  // namespace

void RegisterPythonScriptHostEngine() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterScriptHostEngine(u"Python", [] { return std::unique_ptr<IScriptHostEngine>(new TPythonEngine); });
  });
}

String PythonProcedureEnd() { return kBodyEnd; }

}  // namespace taskelo
