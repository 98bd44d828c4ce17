#include "platform/zip/zip_api.h"

#include <dlfcn.h>

#include <cstdlib>

#ifndef TASKELO_ZIP_LIBRARY
#error "TASKELO_ZIP_LIBRARY (libzip's shared object name) comes from the build"
#endif

namespace taskelo::ziplib {

TZipApi g_api;

namespace {

// Empty when the table is filled; otherwise why not.
String OpenZip() {
  // TASKELO_ZIP_LIBRARY in the environment names another file to open; the tests point it at a
  // file that does not exist to see how a process without libzip fares.
  const char* file = std::getenv("TASKELO_ZIP_LIBRARY");
  if (!file || !*file) file = TASKELO_ZIP_LIBRARY;
  // Never closed: the table stays valid for the life of the process.
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    return FromUTF8(why ? why : file);
  }
  TZipApi api;
#define TASKELO_ZIP_RESOLVE(f, params, args)                                    \
  api.f = reinterpret_cast<decltype(api.f)>(dlsym(library, #f));                \
  if (!api.f) return FromUTF8(file) + u": " + FromUTF8(#f) + u" is missing";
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
#define TASKELO_ZIP_FORWARD(f, params, args)                                \
  extern "C" auto f params->decltype(::taskelo::ziplib::g_api.f args) {     \
    return ::taskelo::ziplib::g_api.f args;                                 \
  }
TASKELO_ZIP_FUNCTIONS(TASKELO_ZIP_FORWARD)
#undef TASKELO_ZIP_FORWARD
