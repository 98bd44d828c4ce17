// A library the process opens by name when it first needs it (dlopen), instead of linking it:
// processes that never use it neither load nor relocate it.
#pragma once

#include <string>

#include "core/base/strings.h"

namespace taskelo {

struct TRunTimeLibrary {
  void* Handle = nullptr;  // never closed: what was looked up in it stays valid
  std::string File;        // the file asked for
  String Error;            // why it did not open (empty when it did)

  // The address of a symbol, or nullptr (and Error says which is missing).
  void* Symbol(const char* name);
};

// Opens `soname`, or the file named by the environment variable `overrideVariable` when that is
// set (tests point it at a file that does not exist), with the dlopen flags given.
TRunTimeLibrary OpenRunTimeLibrary(const char* overrideVariable, const char* soname, int flags);

}  // namespace taskelo

// For an X-macro list of a library's functions (name, parameters, arguments): defines each under
// its own name, calling the address looked up into `table` (a struct with a member per name).
#define TASKELO_RUN_TIME_FORWARD(table, f, params, args) \
  extern "C" auto f params->decltype(table.f args) { return table.f args; }
