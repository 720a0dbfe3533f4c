#!/usr/bin/env python3
"""Finds circles in the tree's include graph.

A source and the header of the same name are read as one unit (core/nwa.cpp
with core/nwa.h); an edge runs from a unit to each unit whose header one of
its files includes with "...". Prints every circle, each unit with the units
of the circle it includes, and exits 1 when there is one.

  tools/include_graph.py [TREE]
"""
import os
import re
import sys

SOURCES = ('.h', '.hpp', '.c', '.cc', '.cpp')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def files_of(tree):
    for folder, subfolders, names in os.walk(tree):
        # Build folders, fetched dependencies and version control are not the tree's code.
        subfolders[:] = [s for s in subfolders if not s.startswith(('build', '.')) and s not in ('deps', 'node_modules')]
        for name in names:
            if name.endswith(SOURCES):
                yield os.path.relpath(os.path.join(folder, name), tree)


def graph(tree):
    files = set(files_of(tree))
    unit = lambda path: os.path.splitext(path)[0]
    edges = {}
    for path in sorted(files):
        targets = edges.setdefault(unit(path), set())
        with open(os.path.join(tree, path), errors='replace') as source:
            for line in source:
                match = INCLUDE.match(line)
                if not match:
                    continue
                name = match.group(1)
                # As the compiler looks: beside the file first, then from the tree's root.
                for candidate in (os.path.normpath(os.path.join(os.path.dirname(path), name)), os.path.normpath(name)):
                    if candidate in files:
                        if unit(candidate) != unit(path):
                            targets.add(unit(candidate))
                        break
    return edges


def circles(edges):
    """The strongly connected components of more than one unit (Tarjan's, without recursion)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for root in sorted(edges):
        if root in index:
            continue
        work = [(root, iter(sorted(edges[root])))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, ())))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def main():
    tree = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
    edges = graph(tree)
    found = circles(edges)
    for component in found:
        members = set(component)
        print('a circle of %d units:' % len(component))
        for member in component:
            print('  %s -> %s' % (member, ', '.join(sorted(edges[member] & members))))
    if not found:
        print('%d units, no circle' % len(edges))
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
