// The CPython C API as the Python engine calls it, with libpython opened (dlopen) the first time
// an engine is made: a process that never runs a Python script does not load the interpreter,
// whose loading and relocation would cost every start-up a few milliseconds.
//
// The engine compiles against <Python.h> as usual, so every call is checked against the real
// declarations. python_api.cpp defines each function listed below under its own name, private to
// the library, forwarding to the address looked up once the library is open; the few data
// objects the headers' macros name (None, True, exception classes, type objects) are read through
// looked-up addresses by the macros at the end of this file. Include this header instead of
// <Python.h>; a call to a function missing from the list fails to link.
#pragma once

// The API's names hidden in libtaskelo: our definitions never compete with libpython's own
// exports, and a use of a name that is not defined here fails to link.
#define PyAPI_FUNC(RTYPE) __attribute__((visibility("hidden"))) RTYPE
#define PyAPI_DATA(RTYPE) extern __attribute__((visibility("hidden"))) RTYPE
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>

// name, parameters, arguments
#define TASKELO_PY_FUNCTIONS(X)                                                                          \
  X(Py_IsInitialized, (), ())                                                                            \
  X(Py_InitializeFromConfig, (const PyConfig* c), (c))                                                   \
  X(PyConfig_InitIsolatedConfig, (PyConfig * c), (c))                                                    \
  X(PyConfig_Clear, (PyConfig * c), (c))                                                                 \
  X(PyStatus_Exception, (PyStatus s), (s))                                                               \
  X(PyGILState_Ensure, (), ())                                                                           \
  X(PyGILState_Release, (PyGILState_STATE s), (s))                                                       \
  X(PyEval_SaveThread, (), ())                                                                           \
  X(PyEval_RestoreThread, (PyThreadState * t), (t))                                                      \
  X(PyEval_GetBuiltins, (), ())                                                                          \
  X(PyEval_EvalCode, (PyObject * c, PyObject * g, PyObject * l), (c, g, l))                              \
  X(PyRun_StringFlags, (const char* s, int m, PyObject* g, PyObject* l, PyCompilerFlags* f),             \
    (s, m, g, l, f))                                                                                     \
  X(Py_CompileStringExFlags, (const char* s, const char* n, int m, PyCompilerFlags* f, int o),           \
    (s, n, m, f, o))                                                                                     \
  X(PyThreadState_SetAsyncExc, (unsigned long id, PyObject* e), (id, e))                                 \
  X(PyThread_get_thread_ident, (), ())                                                                   \
  X(PyErr_Clear, (), ())                                                                                 \
  X(PyErr_Occurred, (), ())                                                                              \
  X(PyErr_Fetch, (PyObject * *t, PyObject** v, PyObject** b), (t, v, b))                                \
  X(PyErr_Restore, (PyObject * t, PyObject* v, PyObject* b), (t, v, b))                                  \
  X(PyErr_NormalizeException, (PyObject * *t, PyObject** v, PyObject** b), (t, v, b))                    \
  X(PyErr_GivenExceptionMatches, (PyObject * a, PyObject* b), (a, b))                                    \
  X(PyErr_SetString, (PyObject * e, const char* s), (e, s))                                              \
  X(_Py_Dealloc, (PyObject * o), (o))                                                                    \
  X(_PyObject_New, (PyTypeObject * t), (t))                                                              \
  X(PyObject_Free, (void* p), (p))                                                                       \
  X(PyObject_Str, (PyObject * o), (o))                                                                   \
  X(PyObject_GetAttrString, (PyObject * o, const char* n), (o, n))                                       \
  X(PyObject_GenericGetAttr, (PyObject * o, PyObject* n), (o, n))                                        \
  X(PyObject_Call, (PyObject * f, PyObject* a, PyObject* k), (f, a, k))                                  \
  X(PyObject_CallOneArg, (PyObject * f, PyObject* a), (f, a))                                            \
  X(PyCallable_Check, (PyObject * o), (o))                                                               \
  X(PyType_FromSpec, (PyType_Spec * s), (s))                                                             \
  X(PyType_IsSubtype, (PyTypeObject * a, PyTypeObject* b), (a, b))                                       \
  X(PyCMethod_New, (PyMethodDef * d, PyObject* s, PyObject* m, PyTypeObject* c), (d, s, m, c))           \
  X(PyBool_FromLong, (long v), (v))                                                                      \
  X(PyLong_FromLongLong, (long long v), (v))                                                             \
  X(PyLong_FromUnsignedLongLong, (unsigned long long v), (v))                                            \
  X(PyLong_AsLong, (PyObject * o), (o))                                                                  \
  X(PyLong_AsLongLongAndOverflow, (PyObject * o, int* overflow), (o, overflow))                          \
  X(PyLong_AsDouble, (PyObject * o), (o))                                                                \
  X(PyFloat_FromDouble, (double v), (v))                                                                 \
  X(PyFloat_AsDouble, (PyObject * o), (o))                                                               \
  X(PyUnicode_FromString, (const char* s), (s))                                                          \
  X(PyUnicode_DecodeUTF8, (const char* s, Py_ssize_t n, const char* e), (s, n, e))                       \
  X(PyUnicode_AsUTF8, (PyObject * o), (o))                                                               \
  X(PyUnicode_AsUTF8AndSize, (PyObject * o, Py_ssize_t* n), (o, n))                                      \
  X(PyUnicode_CompareWithASCIIString, (PyObject * o, const char* s), (o, s))                             \
  X(PyUnicode_IsIdentifier, (PyObject * o), (o))                                                         \
  X(PyList_New, (Py_ssize_t n), (n))                                                                     \
  X(PyTuple_New, (Py_ssize_t n), (n))                                                                    \
  X(PySequence_Fast, (PyObject * o, const char* m), (o, m))                                              \
  X(PyDict_New, (), ())                                                                                  \
  X(PyDict_Clear, (PyObject * d), (d))                                                                   \
  X(PyDict_Update, (PyObject * d, PyObject* other), (d, other))                                          \
  X(PyDict_Copy, (PyObject * d), (d))                                                                    \
  X(PyDict_SetItem, (PyObject * d, PyObject* k, PyObject* v), (d, k, v))                                 \
  X(PyDict_SetItemString, (PyObject * d, const char* k, PyObject* v), (d, k, v))                         \
  X(PyDict_GetItemString, (PyObject * d, const char* k), (d, k))                                         \
  X(PyDict_GetItemWithError, (PyObject * d, PyObject* k), (d, k))                                        \
  X(PyFrame_GetCode, (PyFrameObject * f), (f))                                                          \
  X(PyFrame_GetLasti, (PyFrameObject * f), (f))                                                         \
  X(PyEval_GetFrame, (), ())                                                                             \
  X(PyCode_GetCode, (PyCodeObject * c), (c))                                                             \
  X(PyObject_SetAttrString, (PyObject * o, const char* n, PyObject* v), (o, n, v))

// The data objects, each read through its address: member, symbol.
#define TASKELO_PY_DATA(X)                                                                               \
  X(NoneObject, _Py_NoneStruct) X(TrueObject, _Py_TrueStruct) X(BoolType, PyBool_Type)                   \
  X(FloatType, PyFloat_Type) X(CodeType, PyCode_Type) X(RuntimeError, PyExc_RuntimeError)                \
  X(AttributeError, PyExc_AttributeError) X(SyntaxError, PyExc_SyntaxError)                              \
  X(TypeError, PyExc_TypeError)

namespace taskelo::python {

struct TPythonApi {
#define TASKELO_PY_FUNCTION_MEMBER(f, params, args) decltype(&::f) f = nullptr;
#define TASKELO_PY_DATA_MEMBER(m, d) decltype(&::d) m = nullptr;
  TASKELO_PY_FUNCTIONS(TASKELO_PY_FUNCTION_MEMBER)
  TASKELO_PY_DATA(TASKELO_PY_DATA_MEMBER)
#undef TASKELO_PY_FUNCTION_MEMBER
#undef TASKELO_PY_DATA_MEMBER
};

// Filled once by LoadPython; read without a lock afterwards (every engine is made after it).
extern TPythonApi g_api;

// Opens libpython and looks up the table, once for the process (the first caller does the work,
// the others wait for it). Raises "Python is not available: ..." (what the loader said) when the
// library or one of its functions is missing; each later call raises the same.
void LoadPython();

}  // namespace taskelo::python

// The headers' macros (Py_None, PyFloat_Check, ...) name these objects; the names now read the
// looked-up addresses.
#define _Py_NoneStruct (*::taskelo::python::g_api.NoneObject)
#define _Py_TrueStruct (*::taskelo::python::g_api.TrueObject)
#define PyBool_Type (*::taskelo::python::g_api.BoolType)
#define PyFloat_Type (*::taskelo::python::g_api.FloatType)
#define PyCode_Type (*::taskelo::python::g_api.CodeType)
#define PyExc_RuntimeError (*::taskelo::python::g_api.RuntimeError)
#define PyExc_AttributeError (*::taskelo::python::g_api.AttributeError)
#define PyExc_SyntaxError (*::taskelo::python::g_api.SyntaxError)
#define PyExc_TypeError (*::taskelo::python::g_api.TypeError)
