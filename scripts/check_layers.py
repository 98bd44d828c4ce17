#!/usr/bin/env python3
"""Refuses an #include that goes up the layers.

Reads the layer table (src/layers.txt), maps every source under src/ to its layer and checks
each quoted include against the layers that layer builds on, directly or through others.
Prints one line per offending include and exits 1; prints a summary and exits 0 when clean.
Usage: check_layers.py [source root, default: the src/ beside this script's folder]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_table(path):
    lines = []  # (layer, deps, positive patterns, negative patterns) in match order
    deps = {}
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = "" if raw.lstrip().startswith("#") else raw.strip()
            if not line:
                continue
            fields = line.split()
            if len(fields) < 3:
                sys.exit(f"{path}:{number}: expected 'layer builds,on patterns...'")
            layer, below, patterns = fields[0], fields[1], fields[2:]
            below = [] if below == "-" else below.split(",")
            if layer in deps and deps[layer] != below:
                sys.exit(f"{path}:{number}: layer {layer} listed twice with different foundations")
            deps[layer] = below
            pos = [re.compile(p) for p in patterns if not p.startswith("!")]
            neg = [re.compile(p[1:]) for p in patterns if p.startswith("!")]
            lines.append((layer, pos, neg))
    for layer, below in deps.items():
        for b in below:
            if b not in deps:
                sys.exit(f"{path}: layer {layer} builds on unknown layer {b}")
    return lines, deps


def closure(deps):
    reach = {}

    def visit(layer, stack):
        if layer in reach:
            return reach[layer]
        if layer in stack:
            sys.exit("layer table has a cycle: " + " -> ".join(stack + [layer]))
        out = set()
        for b in deps[layer]:
            out.add(b)
            out |= visit(b, stack + [layer])
        reach[layer] = out
        return out

    for layer in deps:
        visit(layer, [])
    return reach


def layer_of(rel, lines):
    for layer, pos, neg in lines:
        if any(p.search(rel) for p in pos) and not any(n.search(rel) for n in neg):
            return layer
    return None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src"))
    lines, deps = read_table(os.path.join(src, "layers.txt"))
    reach = closure(deps)
    errors, files, includes = [], 0, 0
    for folder, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith((".h", ".hpp", ".cpp", ".cc")):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            layer = layer_of(rel, lines)
            if layer is None:
                errors.append(f"src/{rel}: belongs to no layer (add it to src/layers.txt)")
                continue
            files += 1
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                target = m.group(1)
                if not os.path.exists(os.path.join(src, target)):
                    continue  # a system or generated header, or one relative to the file
                includes += 1
                other = layer_of(target, lines)
                if other is None or other == layer or other in reach[layer]:
                    continue
                row = text.count("\n", 0, m.start()) + 1
                errors.append(f"src/{rel}:{row}: layer '{layer}' includes \"{target}\" of layer "
                              f"'{other}', which is not below it")
    for e in errors:
        print(e)
    if errors:
        print(f"check_layers: {len(errors)} include(s) against the layer order (src/layers.txt)")
        return 1
    print(f"check_layers: {files} files, {includes} includes, all downward")
    return 0


if __name__ == "__main__":
    sys.exit(main())
