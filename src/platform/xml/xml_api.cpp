#include "platform/xml/xml_api.h"

#include <dlfcn.h>

#include "platform/process/run_time_library.h"

#if !defined(TASKELO_XML_LIBRARY) || !defined(TASKELO_XSLT_LIBRARY)
#error "TASKELO_XML_LIBRARY and TASKELO_XSLT_LIBRARY (the shared object names) come from the build"
#endif

namespace taskelo::xmllib {

#define TASKELO_XML_DEFINE(f) decltype(&::f) f = nullptr;
TASKELO_XML_FUNCTIONS(TASKELO_XML_DEFINE)
TASKELO_XSLT_FUNCTIONS(TASKELO_XML_DEFINE)
#undef TASKELO_XML_DEFINE
xmlFreeFunc* g_free = nullptr;

namespace {

// Looks every name of a list up in `library`; returns from the caller with why when one is missing.
#define TASKELO_XML_RESOLVE(f)                                  \
  f = reinterpret_cast<decltype(f)>(library.Symbol(#f));        \
  if (!f) return library.Error;

// Empty when the functions are ready; otherwise why not. The libraries are never closed: the
// addresses stay valid for the life of the process.
String OpenXml() {
  TRunTimeLibrary library = OpenRunTimeLibrary("TASKELO_XML_LIBRARY", TASKELO_XML_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!library.Handle) return library.Error;
  TASKELO_XML_FUNCTIONS(TASKELO_XML_RESOLVE)
  g_free = static_cast<xmlFreeFunc*>(library.Symbol("xmlFree"));
  return g_free ? String() : library.Error;
}

String OpenXslt() {
  TRunTimeLibrary library = OpenRunTimeLibrary("TASKELO_XSLT_LIBRARY", TASKELO_XSLT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!library.Handle) return library.Error;
  TASKELO_XSLT_FUNCTIONS(TASKELO_XML_RESOLVE)
  return {};
}

#undef TASKELO_XML_RESOLVE

}  // namespace

const String& LoadXml() {
  static const String error = [] {
    const String why = OpenXml();
    return why.empty() ? why : u"XML support is not available: " + why;
  }();
  return error;
}

const String& LoadXslt() {
  static const String error = [] {
    if (const String& xml = LoadXml(); !xml.empty()) return xml;
    const String why = OpenXslt();
    return why.empty() ? why : u"XSLT support is not available: " + why;
  }();
  return error;
}

}  // namespace taskelo::xmllib
