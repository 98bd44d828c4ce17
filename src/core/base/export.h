// TASKELO_API marks what libtaskelo exports above its base types: the classes and functions that
// hosts (qxcmd, a program built against an installed copy) and plug-ins (action packages' shared
// libraries) call. The layers above base compile with hidden visibility, so everything unmarked
// stays inside the library and can change without breaking them; the base types (this folder)
// are their common vocabulary and are exported whole. In-tree tests link the layers' objects
// directly and see everything.
//
// A marked class exports its members, vtable and type information. Templates, interfaces of pure
// virtual functions and inline functions need no mark.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define TASKELO_API __attribute__((visibility("default")))
#else
#define TASKELO_API
#endif

// Everything declared between these two is exported: for the headers that are public as a whole
// (each wraps its namespace's contents). Single declarations elsewhere take TASKELO_API.
#if defined(__GNUC__) || defined(__clang__)
#define TASKELO_API_BEGIN _Pragma("GCC visibility push(default)")
#define TASKELO_API_END _Pragma("GCC visibility pop")
#else
#define TASKELO_API_BEGIN
#define TASKELO_API_END
#endif
