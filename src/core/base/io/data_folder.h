// The folder of the library's own run-time files: the HTML export's style sheets, the .NET
// framework table (DotNetConfig.xml) and the managed bridge assembly (Taskelo.Bridge.dll).
//
// It is found from where the library itself was loaded, never from a path compiled in, so that an
// installed copy works wherever its prefix lies and whether or not the tree it was built from
// still exists. Two layouts are looked for, in this order:
//   - installed: <libdir>/<the way from libdir to the data folder, e.g. "../share/taskelo">;
//   - the build tree: <folder of the library or test program>/../share/taskelo, where the build
//     places (or links) the same files.
// In a program that links the core statically (the in-tree tests), "the library" is the program.
#pragma once

#include "core/base/strings.h"

namespace taskelo {

// The data folder with a trailing separator; empty when neither layout has one. Found once per
// process.
String GetTaskeloDataFolder();

// The file of the library that holds this code (or the program, when linked statically),
// absolute and with links resolved; empty when the loader cannot say.
String GetTaskeloLibraryFile();

}  // namespace taskelo
