#!/usr/bin/env python3
"""Checks that the source folders include one another in one direction only.

The application layer is split into rooms, each a folder under modules/, and
each room may include the headers of the rooms below it and never those of
a room above it or beside it:

    ControllerGlue -> Values -> App -> Browser | Mixing | Store -> Deck
                   -> Worker -> AppCore -> engine modules and platform/

The engine modules (every other folder under modules/) and the Linux layers
in platform/ never include the application layer. The front end in desktop/
sits above everything. Tests, benchmarks and fuzz targets are not checked.

A quoted include names a header by its file name (header names are unique in
the tree); the header's folder decides its room.

usage: check-layout.py [SOURCE_DIR]     lists the includes between folders
                                        and fails on one that points up
       check-layout.py --self-test [SOURCE_DIR]
                                        plants wrong includes into a copy of
                                        the tree's file list and fails unless
                                        each one is caught
"""
import collections
import os
import re
import sys

# Rank of each room: a file may include a header of its own room or of a
# room with a lower rank. Rooms of equal rank do not include one another.
APP_ROOMS = {
    "modules/ControllerGlue": 8,
    "modules/Values": 7,
    "modules/App": 6,
    "modules/Browser": 5,
    "modules/Mixing": 5,
    "modules/Store": 5,
    "modules/Deck": 4,
    "modules/Worker": 3,
    "modules/AppCore": 2,
}
ENGINE_RANK = 1  # every other folder under modules/, and platform/
FRONT_END = ("desktop", 9)
SCANNED = ("modules", "platform", "desktop")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def room_of(rel):
    """The room (name, rank) of a file given relative to the source folder."""
    for folder, rank in APP_ROOMS.items():
        if rel.startswith(folder + "/"):
            return folder, rank
    if rel.startswith(FRONT_END[0] + "/"):
        return FRONT_END
    return "engine", ENGINE_RANK


def read_tree(src):
    """{relative path: text} of every C/C++ file in the scanned folders."""
    files = {}
    for top in SCANNED:
        for dirpath, _, names in os.walk(os.path.join(src, top)):
            for name in names:
                if name.endswith((".h", ".hpp", ".cpp", ".c")):
                    path = os.path.join(dirpath, name)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        files[os.path.relpath(path, src)] = f.read()
    return files


def check(files):
    """Returns (edges, wrong, problems): include counts between rooms, the
    includes that point the wrong way, and headers named twice."""
    headers = collections.defaultdict(list)
    for rel in files:
        if rel.endswith((".h", ".hpp")):
            headers[os.path.basename(rel)].append(rel)
    problems = [f"header name {name} is used by {', '.join(sorted(paths))}"
                for name, paths in headers.items() if len(paths) > 1
                and len({room_of(p)[0] for p in paths}) > 1]
    edges = collections.Counter()
    wrong = []
    for rel, text in sorted(files.items()):
        src_room, src_rank = room_of(rel)
        for inc in INCLUDE.findall(text):
            paths = headers.get(os.path.basename(inc))
            if not paths:
                continue  # a system or third-party header
            dst_room, dst_rank = room_of(paths[0])
            if dst_room == src_room:
                continue
            edges[(src_room, dst_room)] += 1
            if dst_rank >= src_rank:
                wrong.append(f"{rel} includes {inc} ({src_room} -> {dst_room})")
    return edges, wrong, problems


def report(edges, wrong, problems):
    print("includes between folders (from -> to: count):")
    for (a, b), n in sorted(edges.items()):
        print(f"  {a} -> {b}: {n}")
    for line in problems:
        print("error: " + line)
    for line in wrong:
        print("wrong direction: " + line)
    return not wrong and not problems


def self_test(src):
    files = read_tree(src)
    _, wrong, problems = check(files)
    if wrong or problems:
        print("the tree itself has wrong includes; run without --self-test")
        return False
    planted = {
        # a deck file reaching up into the skin command layer
        "modules/Deck/PlantedDeck.cpp": '#include "VellmixSkinInterface.h"\n',
        # an engine module including the application object
        "modules/Audio/PlantedEngine.cpp": '#include "Vellmix.h"\n',
        # rooms of the same rank reaching across
        "modules/Browser/PlantedBrowser.cpp": '#include "VellmixAudioDevice.h"\n',
        # the hub including a room above it
        "modules/AppCore/PlantedCore.h": '#include "VellmixPlayer.h"\n',
        # the platform layer including a room
        "platform/PlantedPlatform.cpp": '#include "VellmixBrowser.h"\n',
    }
    ok = True
    for rel, text in planted.items():
        _, wrong, _ = check(dict(files, **{rel: text}))
        caught = any(line.startswith(rel + " ") for line in wrong)
        print(f"{'caught' if caught else 'MISSED'}: {rel}: {text.strip()}")
        ok = ok and caught
    # The same includes pointing down pass.
    fine = {
        "modules/Values/PlantedValues.cpp": '#include "VellmixPlayer.h"\n#include "Vellmix.h"\n',
        "desktop/PlantedFrontEnd.cpp": '#include "VellmixSkinInterface.h"\n',
    }
    _, wrong, _ = check(dict(files, **fine))
    for line in wrong:
        print("wrongly refused: " + line)
    return ok and not wrong


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    src = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), ".."))
    if "--self-test" in argv:
        return 0 if self_test(src) else 1
    return 0 if report(*check(read_tree(src))) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
