#!/usr/bin/env python3
"""Checks that the source tree's includes point only down the layers.

Each library folder has a level; a file may include headers of its own
folder and of folders on lower levels, never of a folder on its own level
(a peer) or above. The program (app/) reaches simulated hardware only
through the classes, never platform/sim/ directly. Developer tools, tests,
benchmarks and fuzz targets stand outside the layers and may include
anything.

Inside a folder with an inner order (framework/), each sub-folder may
include its own headers and those of the sub-folders below it, never one
above it.

    tools/check_layers.py            check the tree this script lives in
    tools/check_layers.py --levels   print the levels and inner orders

Exits 1, listing every offending include, when an include points up or
sideways, names a header that does not exist, or names a folder outside
the layers.
"""
import os
import re
import sys

# Lowest first; folders on one line are peers.
LEVELS = [
    ["base"],
    ["platform"],
    ["framework"],
    ["codegen"],
    ["engine"],
    ["formats", "audio", "video", "h264", "video_out"],
    ["library", "net"],
    ["ui"],
    ["app", "shell"],
]
# Outside the layers: they may include any library folder, and nothing in
# the layers may include them.
OUTSIDE = ["tools", "tests", "bench", "fuzz", "devsupport"]
# Sub-folders of a layer, lowest first: a sub-folder includes only its own
# headers and those of the sub-folders before it.
INNER = {"framework": ["runtime", "text", "object", "stream", "device", "context"]}
# Include prefixes a folder may not use although they lie below it.
FORBIDDEN = {"app": ["platform/sim/"],
             # The shell libraries link nothing of the program.
             "shell": ["framework/", "codegen/", "engine/", "formats/", "audio/", "video/", "h264/", "video_out/",
                       "library/", "net/", "ui/", "platform/sim/"]}

SOURCE = re.compile(r"\.(h|hpp|c|cc|cpp|inc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def level_of():
    levels = {}
    for number, folders in enumerate(LEVELS):
        for folder in folders:
            levels[folder] = number
    return levels


def inner_problem(folder, rel, target):
    """The fault of an include inside a layer with an inner order, or None."""
    order = INNER.get(folder)
    if not order or not target.startswith(folder + "/"):
        return None
    parts = rel.split("/")
    other = target.split("/")
    if len(parts) < 3 or len(other) < 3 or parts[1] not in order or other[1] not in order:
        return None
    if order.index(other[1]) <= order.index(parts[1]):
        return None
    return f"{folder}/{parts[1]}/ includes {folder}/{other[1]}/, which stands above it"


def check(root):
    levels = level_of()
    problems = []
    checked = 0
    for folder in levels:
        top = os.path.join(root, folder)
        for directory, _, names in os.walk(top):
            for name in sorted(names):
                if not SOURCE.search(name):
                    continue
                path = os.path.join(directory, name)
                rel = os.path.relpath(path, root)
                checked += 1
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        where = f"{rel}:{number}: \"{target}\""
                        if "/" not in target:
                            # Beside the including file.
                            if not os.path.exists(os.path.join(directory, target)):
                                problems.append(f"{where}: no such header beside the file")
                            continue
                        other = target.split("/", 1)[0]
                        if other in OUTSIDE:
                            problems.append(f"{where}: {folder}/ includes {other}/, which stands outside the layers")
                            continue
                        if other not in levels:
                            continue  # a generated header or a system path
                        if not os.path.exists(os.path.join(root, target)):
                            problems.append(f"{where}: no such header")
                        elif other != folder and levels[other] == levels[folder]:
                            problems.append(f"{where}: {folder}/ includes its peer {other}/")
                        elif levels[other] > levels[folder]:
                            problems.append(f"{where}: {folder}/ includes {other}/, which stands above it")
                        inner = inner_problem(folder, rel, target)
                        if inner:
                            problems.append(f"{where}: {inner}")
                        for prefix in FORBIDDEN.get(folder, []):
                            if target.startswith(prefix):
                                problems.append(f"{where}: {folder}/ may not include {prefix}")
    return checked, problems


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if "--levels" in argv:
        for folders in reversed(LEVELS):
            print("  ".join(f + "/" for f in folders))
        for folder, order in INNER.items():
            print(f"inside {folder}/: " + " -> ".join(order))
        return 0
    checked, problems = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print(f"check_layers: {len(problems)} include(s) against the layers in {checked} files")
        return 1
    print(f"check_layers: {checked} files, every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
