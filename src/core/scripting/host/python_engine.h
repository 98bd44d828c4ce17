// "Python" on embedded CPython 3 (see python_engine.cpp).
#pragma once

#include "core/base/strings.h"

namespace taskelo {

// Registers the "Python" script-host engine (once; later calls do nothing). The interpreter
// starts when the first engine is made.
void RegisterPythonScriptHostEngine();

// The line that ends a procedure's body: the engine indents the lines between a "def ...:" line
// and this one, so scripts are written without the indentation of their function.
String PythonProcedureEnd();

}  // namespace taskelo
