#include "platform/zip/zip_api.h"

#include <dlfcn.h>

#include "platform/process/run_time_library.h"

#ifndef TASKELO_ZIP_LIBRARY
#error "TASKELO_ZIP_LIBRARY (libzip's shared object name) comes from the build"
#endif

namespace taskelo::ziplib {

TZipApi g_api;

namespace {

// Empty when the table is filled; otherwise why not.
String OpenZip() {
  // Never closed: the table stays valid for the life of the process.
  TRunTimeLibrary library = OpenRunTimeLibrary("TASKELO_ZIP_LIBRARY", TASKELO_ZIP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!library.Handle) return library.Error;
  TZipApi api;
#define TASKELO_ZIP_RESOLVE(f, params, args)                               \
  api.f = reinterpret_cast<decltype(api.f)>(library.Symbol(#f));           \
  if (!api.f) return library.Error;
  TASKELO_ZIP_FUNCTIONS(TASKELO_ZIP_RESOLVE)
#undef TASKELO_ZIP_RESOLVE
  g_api = api;
  return {};
}

}  // namespace

const String& LoadZip() {
  static const String error = [] {
    const String why = OpenZip();
    return why.empty() ? why : u"zip support is not available: " + why;
  }();
  return error;
}

}  // namespace taskelo::ziplib

// The API's functions under their own names (hidden, as declared), each calling the address
// looked up above.
#define TASKELO_ZIP_FORWARD(f, params, args) TASKELO_RUN_TIME_FORWARD(::taskelo::ziplib::g_api, f, params, args)
TASKELO_ZIP_FUNCTIONS(TASKELO_ZIP_FORWARD)
#undef TASKELO_ZIP_FORWARD
