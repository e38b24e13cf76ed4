#!/usr/bin/env python3
"""The include graph of setup.exe's own code, checked.

The build already refuses an include into a library a target does not link
(cmake/Layers.cmake, publish_headers). What it cannot see, this does:

- a layer that includes what it must not: every include of a file in a declared layer
  ("engine/tree") points into that layer or into one below it (--layer gives each layer
  the layers it stands on; what those stand on counts too);
- an include by a relative path ("../x.h"), which walks around the include roots;
- a loop of files: file a uses what file b implements and b, through any number of
  files, what a implements. A header's implementers are the .cpp of its stem and every
  .cpp without a header of its own whose first include it is, from its own folder
  (TreeRun.cpp implements TreeInstall.h, say).

And one dialect in all of it: a null pointer is NULL (never nullptr), and a member is
named m_name (never name_).

Prints what it found and exits 1 on any fault; --loops prints the loops only, to
measure a tree that has them.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCES = (".h", ".cpp", ".c")


def read_tree(source, folders):
    """{path: [quoted includes]} for every source file below the folders."""
    files, texts = {}, {}
    for folder in folders:
        for dirpath, dirnames, names in os.walk(os.path.join(source, folder)):
            dirnames.sort()
            for name in sorted(names):
                if name.endswith(SOURCES):
                    full = os.path.join(dirpath, name)
                    rel = os.path.relpath(full, source).replace(os.sep, "/")
                    with open(full, encoding="utf-8", errors="replace") as f:
                        texts[rel] = f.read()
                    files[rel] = INCLUDE.findall(texts[rel])
    return files, texts


def parse_layers(specs):
    """"engine/tree=engine/host,engine/config" -> {layer: set of layers it stands on}."""
    layers = {}
    for spec in specs:
        name, _, deps = spec.partition("=")
        layers[name.strip("/")] = {d.strip("/") for d in deps.split(",") if d.strip()}
    for name, deps in layers.items():
        unknown = deps - set(layers)
        if unknown:
            raise SystemExit("check_layers: layer %s stands on undeclared %s" % (name, ", ".join(sorted(unknown))))
    return layers


def below(layers):
    """Each layer's closure: everything it may include besides itself."""
    closure = {}
    for name in layers:
        seen, todo = set(), list(layers[name])
        while todo:
            d = todo.pop()
            if d not in seen:
                seen.add(d)
                todo.extend(layers[d])
        closure[name] = seen
    return closure


def layer_of(path, layers):
    best = None
    for name in layers:
        if path.startswith(name + "/") and "/" not in path[len(name) + 1:]:
            if best is None or len(name) > len(best):
                best = name
    return best


def direction_faults(files, layers):
    closure = below(layers)
    faults = []
    for path, includes in sorted(files.items()):
        mine = layer_of(path, layers)
        for inc in includes:
            if inc.startswith("../") or "/../" in inc or inc.startswith("./"):
                faults.append("%s: includes \"%s\" by a relative path" % (path, inc))
                continue
            if inc not in files:
                continue  # a system, generated or outside header
            theirs = layer_of(inc, layers)
            if mine is None or theirs == mine:
                continue
            # A file of no declared layer is below nothing.
            if theirs is None or theirs not in closure[mine]:
                faults.append("%s: %s includes %s, which is not below it (%s stands on %s)"
                              % (path, mine, inc, mine, ", ".join(sorted(closure[mine])) or "nothing"))
    return faults


DECLARED = re.compile(r"^(?:class|struct)\s+(\w+)\s*[:{]|^[A-Za-z_][^;(]*?\b(\w+)\s*\(", re.M)
DEFINED = re.compile(r"^[A-Za-z_][^;(=]*?\b(\w+)(?:::\w+)?\s*\([^;]*$", re.M)


COMMENTS = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def declared(text):
    """The classes and functions a header declares at its outer level."""
    return {a or b for a, b in DECLARED.findall(COMMENTS.sub("", text))}


def defined(text):
    """The classes (by their members) and functions a .cpp defines at its outer level."""
    return set(DEFINED.findall(COMMENTS.sub("", text)))


NULLPTR = re.compile(r"\bnullptr\b")
TRAILING_MEMBER = re.compile(r"\b[a-z][A-Za-z0-9]*_\b")
STRINGS = re.compile(r'"(?:\\.|[^"\\\n])*"' + r"|'(?:\\.|[^'\\\n])*'")


def dialect_faults(texts):
    faults = []
    for path, text in sorted(texts.items()):
        code = STRINGS.sub('""', COMMENTS.sub("", text))
        for pattern, what in ((NULLPTR, "nullptr (our null is NULL)"),
                              (TRAILING_MEMBER, "a name ending in _ (our members are m_name)")):
            m = pattern.search(code)
            if m:
                faults.append("%s: %s: %s" % (path, what, m.group(0)))
    return faults


def implementers(files, texts):
    """{header: the .cpp files that implement it}: the .cpp of its stem, and any .cpp that
    defines a function or a member of a class the header declares."""
    names = {p: declared(texts[p]) for p in files if p.endswith(".h")}
    impl = {p: set() for p in names}
    for path, includes in files.items():
        if path.endswith(".h"):
            continue
        own = os.path.splitext(path)[0] + ".h"
        if own in impl:
            impl[own].add(path)
        mine = defined(texts[path])
        for inc in includes:
            if inc in impl and inc != own and names[inc] & mine:
                impl[inc].add(path)
    return impl


def uses(files, texts):
    """{implementation file: implementation files whose headers it reaches}."""
    impl = implementers(files, texts)
    graph = {}
    for path, includes in files.items():
        if path.endswith(".h"):
            continue
        seen, todo, out = set(), list(includes), set()
        while todo:
            inc = todo.pop()
            if inc in seen or inc not in files:
                continue
            seen.add(inc)
            todo.extend(files[inc])
            # Files that implement one header together (a class split by job) are one
            # piece: they do not form a loop through it.
            if path not in impl.get(inc, ()):
                out |= impl.get(inc, set())
        out.discard(path)
        graph[path] = out
    return graph


def loops(graph):
    """The strongly connected parts of more than one file (Tarjan, without recursion)."""
    index, low, on, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on.add(start)
        while work:
            node, edges = work[-1]
            advanced = False
            for nxt in edges:
                if nxt not in graph:
                    continue
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on.add(nxt)
                    work.append((nxt, iter(sorted(graph[nxt]))))
                    advanced = True
                    break
                if nxt in on:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                part = []
                while True:
                    n = stack.pop()
                    on.discard(n)
                    part.append(n)
                    if n == node:
                        break
                if len(part) > 1:
                    found.append(sorted(part))
    return sorted(found)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--source", required=True, help="the repository's root")
    ap.add_argument("--scan", action="append", required=True, help="a folder of the product's code")
    ap.add_argument("--layer", action="append", default=[], help="layer=layer,layer: what a layer stands on")
    ap.add_argument("--loops", action="store_true", help="print the loops of files and nothing else")
    args = ap.parse_args(argv)
    files, texts = read_tree(args.source, args.scan)
    found = loops(uses(files, texts))
    if args.loops:
        for part in found:
            print("%d %s" % (len(part), " ".join(part)))
        return 0
    faults = direction_faults(files, parse_layers(args.layer)) + dialect_faults(texts)
    for part in found:
        faults.append("loop of files: " + " -> ".join(part))
    for f in faults:
        print("FAIL " + f)
    print("%d files, %d layers checked, %d problems" % (len(files), len(args.layer), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
