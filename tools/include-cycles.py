#!/usr/bin/env python3
"""Lists the circles among the files of a source folder (default src/app): a file
stands with its header as one unit (X.h and X.cpp), and unit A depends on unit B when
one of A's files has #include "B.h". Exits 1 when there is a circle."""
import os
import re
import sys

folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src", "app")
prefix = os.path.basename(os.path.normpath(folder)) + "/"
files = [f for f in os.listdir(folder) if f.endswith((".h", ".cpp"))]
stem = lambda name: name.rsplit(".", 1)[0]
uses = {}
for name in files:
    unit = uses.setdefault(stem(name), set())
    with open(os.path.join(folder, name), encoding="utf-8") as source:
        for line in source:
            m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
            if not m:
                continue
            included = m.group(1)
            if included.startswith(prefix):
                included = included[len(prefix):]
            if included in files and stem(included) != stem(name):
                unit.add(stem(included))

# Tarjan's strongly connected components: every component of more than one unit is a circle.
index, low, stack, on_stack, circles = {}, {}, [], set(), []
def visit(v):
    index[v] = low[v] = len(index)
    stack.append(v)
    on_stack.add(v)
    for w in sorted(uses.get(v, ())):
        if w not in index:
            visit(w)
            low[v] = min(low[v], low[w])
        elif w in on_stack:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        component = []
        while True:
            w = stack.pop()
            on_stack.discard(w)
            component.append(w)
            if w == v:
                break
        if len(component) > 1:
            circles.append(sorted(component))

for unit in sorted(uses):
    if unit not in index:
        visit(unit)
for circle in circles:
    print("circle: " + " ".join(circle))
sys.exit(1 if circles else 0)
