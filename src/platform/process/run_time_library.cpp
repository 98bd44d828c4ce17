/*
 * Opens shared libraries with dlopen and looks up symbols in them, keeping a failure as text in
 * Error instead of throwing it.
 */
#include "platform/process/run_time_library.h"

#include <dlfcn.h>

#include "core/base/io/process_environment.h"

namespace taskelo {

void* TRunTimeLibrary::Symbol(const char* name) {
  void* address = Handle ? dlsym(Handle, name) : nullptr;
  // Only the first failure is kept, so a failed open is not hidden by later lookups.
  if (!address && Error.empty()) Error = FromUTF8(File) + u": " + FromUTF8(name) + u" is missing";
  return address;
}

TRunTimeLibrary OpenRunTimeLibrary(const char* overrideVariable, const char* soname, int flags) {
  TRunTimeLibrary library;
  const std::string file = ProcessEnvironmentValue(overrideVariable);
  library.File = file.empty() ? soname : file;
  library.Handle = dlopen(library.File.c_str(), flags);
  if (!library.Handle) {
    const char* why = dlerror();
    library.Error = FromUTF8(why ? std::string(why) : library.File);
  }
  return library;
}

}  // namespace taskelo
