#include "core/scripting/host/python_api.h"

#include <dlfcn.h>

#include <cstdlib>

#include "core/base/exceptions.h"
#include "core/base/strings.h"

#ifndef TASKELO_PYTHON_LIBRARY
#error "TASKELO_PYTHON_LIBRARY (libpython's shared object name) comes from the build"
#endif

namespace taskelo::python {

TPythonApi g_api;

namespace {

// Empty when the table is filled; otherwise why not.
String OpenPython() {
  // TASKELO_PYTHON_LIBRARY in the environment names another file to open; the tests point it at
  // a file that does not exist to see how a process without Python fares.
  const char* file = std::getenv("TASKELO_PYTHON_LIBRARY");
  if (!file || !*file) file = TASKELO_PYTHON_LIBRARY;
  // Global: extension modules (_ctypes, ...) find the C API in the process's global scope.
  void* library = dlopen(file, RTLD_NOW | RTLD_GLOBAL);
  if (!library) {
    const char* why = dlerror();
    return FromUTF8(why ? why : file);
  }
  // Never closed: a started interpreter cannot be unloaded.
  TPythonApi api;
  // The symbol's name is only ever stringized: the data names are macros here.
#define TASKELO_PY_RESOLVE(member, symbol)                                         \
  api.member = reinterpret_cast<decltype(api.member)>(dlsym(library, #symbol));    \
  if (!api.member) return FromUTF8(file) + u": " + FromUTF8(#symbol) + u" is missing";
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
#define TASKELO_PY_FORWARD(f, params, args)                                   \
  extern "C" auto f params->decltype(::taskelo::python::g_api.f args) {       \
    return ::taskelo::python::g_api.f args;                                   \
  }
TASKELO_PY_FUNCTIONS(TASKELO_PY_FORWARD)
#undef TASKELO_PY_FORWARD
