#!/usr/bin/env python3
"""Links, against an installed copy, a program that references every function, variable and class
its public headers declare.

The public headers are those a host or a plug-in sees: taskelo/host.h and taskelo/plugin.h with
everything they include, the base types (core/base, exported whole) and the stand-alone libraries'
headers (yaml, http, cmdline). clang reads them as a program built against the copy would
(-ast-dump=json); from the declarations found there, the check writes

  - a C source that takes the address of every function and variable the headers declare but do
    not define (their mangled names): each must be defined by the installed libraries;
  - a C++ source, compiled with the copy's pkg-config flags, that takes typeid of every
    polymorphic class the headers define: a class whose virtual table lies in the library needs
    its type information exported;

and links them into one program (every symbol bound at load: -z now) and runs it. A declaration
no installed library exports is listed with its header and line first (from the libraries'
symbol tables), so a failure names what to export.

Not referenced: templates and inline functions (compiled into their users), functions declared
= default or = delete on their first declaration, pure virtual functions (never called directly;
a pure destructor is), in-class constants, and what lies in an anonymous namespace.

Usage: check_exports.py PREFIX WORKDIR   (PREFIX: the installed copy; WORKDIR: scratch space)
"""

import json
import os
import subprocess
import sys

CLANG = os.environ.get("CLANGXX", "clang++-14")
CXX = os.environ.get("CXX", "g++")
CC = os.environ.get("CC", "gcc")

FUNCTIONS = {"FunctionDecl", "CXXMethodDecl", "CXXConstructorDecl", "CXXDestructorDecl",
             "CXXConversionDecl"}
BODIES = {"CompoundStmt", "CXXTryStmt"}


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if r.returncode != 0:
        sys.exit("check_exports: failed: %s\n%s%s" % (" ".join(cmd), r.stdout[-4000:], r.stderr[-8000:]))
    return r.stdout


def pkg_config(prefix, *args):
    pc_dir = None
    for root, _, files in os.walk(prefix):
        if "taskelo.pc" in files:
            pc_dir = root
    if pc_dir is None:
        sys.exit("check_exports: no taskelo.pc under " + prefix)
    env = dict(os.environ, PKG_CONFIG_PATH=pc_dir)
    return run(["pkg-config", *args, "taskelo"], env=env).split()


def public_headers(include_dir):
    """The headers the translation unit includes; what they include comes with them."""
    headers = ["taskelo/host.h", "taskelo/plugin.h"]
    for top in ("core/base", "yaml", "http", "cmdline"):
        for root, _, files in os.walk(os.path.join(include_dir, top)):
            for f in sorted(files):
                if f.endswith(".h"):
                    headers.append(os.path.relpath(os.path.join(root, f), include_dir))
    return sorted(set(headers))


def read_roots(text):
    """The dump with a filter is a series of JSON objects, one per matching declaration."""
    decoder = json.JSONDecoder()
    i, n = 0, len(text)
    while True:
        while i < n and text[i].isspace():
            i += 1
        if i >= n:
            return
        obj, i = decoder.raw_decode(text, i)
        yield obj


class Locations:
    """clang's JSON names a location's file and line only where they differ from the location
    written before; this replays the dump in its order and gives each declaration its own."""

    def __init__(self):
        self.file = None
        self.line = None

    def bare(self, loc):
        if "offset" in loc:
            if "file" in loc:
                self.file = loc["file"]
            if "line" in loc:
                self.line = loc["line"]

    def location(self, loc):
        if "spellingLoc" in loc:
            self.bare(loc["spellingLoc"])
            self.bare(loc["expansionLoc"])
        else:
            self.bare(loc)
        return self.file, self.line

    def replay(self, value):
        if isinstance(value, list):
            for v in value:
                self.replay(v)
            return
        if not isinstance(value, dict):
            return
        for key, v in list(value.items()):
            if key == "loc" and isinstance(v, dict):
                value["_where"] = self.location(v)
            elif key == "range" and isinstance(v, dict):
                for end in ("begin", "end"):
                    if isinstance(v.get(end), dict):
                        self.location(v[end])
            elif key in ("spellingLoc", "expansionLoc"):
                self.bare(v)
            elif key == "includedFrom":
                continue
            elif isinstance(v, (dict, list)):
                self.replay(v)


class Collector:
    def __init__(self, include_dir):
        self.include_dir = os.path.realpath(include_dir) + os.sep
        self.symbols = {}       # mangled name -> (qualified name, where)
        self.defined = set()    # mangled names some header defines (inline out of the class)
        self.classes = {}       # qualified name -> where (polymorphic, nameable)

    def public(self, node):
        where = node.get("_where")
        return bool(where and where[0] and os.path.realpath(where[0]).startswith(self.include_dir))

    def where(self, node):
        f, line = node["_where"]
        return "%s:%s" % (os.path.relpath(os.path.realpath(f), self.include_dir), line)

    def scope(self, node, names, nameable, in_record=False):
        for child in node.get("inner", []):
            kind = child.get("kind")
            if kind == "NamespaceDecl":
                if "name" in child:  # an anonymous namespace is each includer's own
                    self.scope(child, names + [child["name"]], nameable)
            elif kind == "LinkageSpecDecl":
                self.scope(child, names, nameable, in_record)
            elif kind == "CXXRecordDecl":
                self.record(child, names, nameable)
            elif kind in FUNCTIONS:
                self.function(child, names)
            elif kind == "VarDecl":
                self.variable(child, names, in_record)
            # Templates, their specializations, friends, aliases, enums: nothing to link.

    def record(self, node, names, nameable):
        if node.get("isImplicit") or not node.get("completeDefinition") or "name" not in node:
            return
        qualified = names + [node["name"]]
        nameable = nameable and node.get("access", "public") == "public"
        if nameable and self.public(node) and node.get("definitionData", {}).get("isPolymorphic"):
            self.classes["::".join(qualified)] = self.where(node)
        self.scope(node, qualified, nameable, in_record=True)

    def function(self, node, names):
        mangled = node.get("mangledName")
        if not mangled:
            return
        has_body = any(c.get("kind") in BODIES for c in node.get("inner", []))
        inline = (has_body or node.get("inline") or node.get("constexpr") or node.get("consteval")
                  or node.get("explicitlyDefaulted") or node.get("explicitlyDeleted"))
        if inline:
            self.defined.add(mangled)
            return
        if node.get("isImplicit") or not self.public(node):
            return
        if node.get("kind") == "FunctionDecl" and node.get("storageClass") == "static":
            return  # internal linkage (a static member function is a CXXMethodDecl)
        if node.get("pure") and node.get("kind") != "CXXDestructorDecl":
            return
        self.symbols.setdefault(mangled, ("::".join(names + [node.get("name", "?")]), self.where(node)))

    def variable(self, node, names, in_record):
        mangled = node.get("mangledName")
        if not mangled or not self.public(node):
            return
        # Constants with their value in the header are read there; a thread-local variable is
        # reached through a wrapper its users make.
        if node.get("inline") or node.get("constexpr") or "init" in node or node.get("tls"):
            return
        storage = node.get("storageClass")
        # A namespace-scope variable needs the library's definition when declared extern; a
        # class's static data member always does.
        if storage == "extern" or (storage == "static" and in_record):
            self.symbols.setdefault(mangled, ("::".join(names + [node["name"]]), self.where(node)))


def exported(lib_dir):
    """What the installed libraries define for others: the shared library's dynamic symbols and
    the static libraries' global ones."""
    names = set()
    for f in sorted(os.listdir(lib_dir)):
        path = os.path.join(lib_dir, f)
        if not f.startswith("libtaskelo") or os.path.islink(path):
            continue
        if ".so" in f:
            out = run(["nm", "-D", "--defined-only", path])
        elif f.endswith(".a"):
            out = run(["nm", "-g", "--defined-only", path])
        else:
            continue
        for line in out.splitlines():
            parts = line.split()
            if len(parts) >= 3:
                names.add(parts[2].split("@")[0])
    return names


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    prefix, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(work, exist_ok=True)
    cflags = pkg_config(prefix, "--cflags")
    include_dir = next((f[2:] for f in cflags if f.startswith("-I") and f.endswith("taskelo")), None)
    if include_dir is None:
        sys.exit("check_exports: taskelo.pc names no include folder: " + " ".join(cflags))
    lib_dir = pkg_config(prefix, "--variable=libdir")[0]
    # The stand-alone libraries (static) before the core they use, and the libcurl the HTTP one
    # calls.
    archives = sorted(os.path.join(lib_dir, f) for f in os.listdir(lib_dir)
                      if f.startswith("libtaskelo") and f.endswith(".a"))
    libs = archives + pkg_config(prefix, "--libs") + run(["pkg-config", "--libs", "libcurl"]).split()

    headers = public_headers(include_dir)
    tu = os.path.join(work, "public_headers.cpp")
    with open(tu, "w") as f:
        f.writelines('#include "%s"\n' % h for h in headers)
    dump = run([CLANG, "-std=c++20", "-fsyntax-only", *cflags, "-Xclang", "-ast-dump=json",
                "-Xclang", "-ast-dump-filter=taskelo", tu])

    collector = Collector(include_dir)
    for root in read_roots(dump):
        if root.get("kind") != "NamespaceDecl" or root.get("name") != "taskelo":
            continue
        Locations().replay(root)
        collector.scope({"inner": [root]}, [], True)
    symbols = {m: s for m, s in collector.symbols.items() if m not in collector.defined}
    if not symbols:
        sys.exit("check_exports: found no declaration in the public headers (is the dump readable?)")

    have = exported(lib_dir)
    missing = sorted((s[1], s[0], m) for m, s in symbols.items() if m not in have)
    if missing:
        demangled = run(["c++filt"], input="\n".join(m for _, _, m in missing)).splitlines()
        print("check_exports: %d declaration(s) of the public headers are not exported by the "
              "installed libraries:" % len(missing), file=sys.stderr)
        for (where, _, _), name in zip(missing, demangled):
            print("  %s: %s" % (where, name), file=sys.stderr)
        sys.exit(1)

    # The program: every symbol's address (C, by mangled name), every polymorphic class's typeid.
    refs = os.path.join(work, "references.c")
    with open(refs, "w") as f:
        for m in sorted(symbols):
            f.write("extern char %s[];\n" % m)
        f.write("void *taskelo_references[] = {\n")
        f.writelines("  %s,\n" % m for m in sorted(symbols))
        f.write("};\n")
    types = os.path.join(work, "types.cpp")
    with open(types, "w") as f:
        f.writelines('#include "%s"\n' % h for h in headers)
        f.write("#include <cstdio>\n#include <typeinfo>\n")
        f.write("extern \"C\" void *taskelo_references[%d];\n" % len(symbols))
        f.write("extern const std::type_info *const taskelo_types[] = {\n")
        f.writelines("  &typeid(%s),\n" % c for c in sorted(collector.classes))
        f.write("  nullptr};\n")
        f.write("int main() {\n  std::printf(\"%%d functions and variables, %%d classes\\n\", %d, %d);\n"
                "  return taskelo_references[0] ? 0 : 1;\n}\n"
                % (len(symbols), len(collector.classes)))
    program = os.path.join(work, "references")
    run([CC, "-c", "-w", "-o", refs + ".o", refs])
    run([CXX, "-std=c++20", "-c", "-o", types + ".o", types, *cflags])
    run([CXX, "-o", program, types + ".o", refs + ".o", *libs, "-Wl,-rpath," + lib_dir,
         "-Wl,-z,now"])
    counts = run([program]).strip()
    print("check_exports: a program built against the installed copy links every declaration of "
          "its public headers (%s)" % counts)


if __name__ == "__main__":
    main()
