#include "core/scripting/host/python_api.h"

#include <dlfcn.h>

#include "core/base/exceptions.h"
#include "core/base/strings.h"
#include "platform/process/run_time_library.h"

#ifndef TASKELO_PYTHON_LIBRARY
#error "TASKELO_PYTHON_LIBRARY (libpython's shared object name) comes from the build"
#endif

namespace taskelo::python {

TPythonApi g_api;

namespace {

// Empty when the table is filled; otherwise why not.
String OpenPython() {
  // Global: extension modules (_ctypes, ...) find the C API in the process's global scope.
  // Never closed: a started interpreter cannot be unloaded.
  TRunTimeLibrary library =
      OpenRunTimeLibrary("TASKELO_PYTHON_LIBRARY", TASKELO_PYTHON_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
  if (!library.Handle) return library.Error;
  TPythonApi api;
  // The symbol's name is only ever stringized: the data names are macros here.
#define TASKELO_PY_RESOLVE(member, symbol)                                      \
  api.member = reinterpret_cast<decltype(api.member)>(library.Symbol(#symbol)); \
  if (!api.member) return library.Error;
#define TASKELO_PY_RESOLVE_FUNCTION(f, params, args) TASKELO_PY_RESOLVE(f, f)
  TASKELO_PY_FUNCTIONS(TASKELO_PY_RESOLVE_FUNCTION)
  TASKELO_PY_DATA(TASKELO_PY_RESOLVE)
#undef TASKELO_PY_RESOLVE_FUNCTION
#undef TASKELO_PY_RESOLVE
  g_api = api;
  return {};
}

}  // namespace

void LoadPython() {
  static const String error = OpenPython();
  if (!error.empty()) throw Exception(u"Python is not available: " + error);
}

}  // namespace taskelo::python

// The API's functions under their own names (hidden, as declared), each calling the address
// looked up above.
#define TASKELO_PY_FORWARD(f, params, args) TASKELO_RUN_TIME_FORWARD(::taskelo::python::g_api, f, params, args)
TASKELO_PY_FUNCTIONS(TASKELO_PY_FORWARD)
#undef TASKELO_PY_FORWARD
