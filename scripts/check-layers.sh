#!/usr/bin/env python3
"""Refuses an #include that goes up a floor of the tree, or under the platform layer.

Usage: check-layers.sh [ROOT]   (ROOT defaults to the tree this script is in)

Every C++ source and header under a path of the table below may include what
lies on its own floor or below. Floors with the same number and different
names (daemon and client) stand side by side and may not include each other.
Paths outside the table (tests/, bench/, fuzz/, tools' generated files, system
and build-setting headers) are not checked for floors, and tests/, bench/ and
fuzz/ may include any floor. Inside daemon/, each part (a file stem:
rtzqueue.h and rtzqueue.cpp) stands on a floor of the daemon's own (the
table DAEMON_PARTS below) and may include only parts of lower daemon floors;
a daemon file of no part is a fault too. Apart from that, the private headers of the
platform layer (platform/posix/..., platform/win32/...) may be included only
by platform/ itself and by its tests, tests/platform/: nowhere else in the
tree, tests, bench/ and fuzz/ included. Exit status 0 when every include
keeps both rules, 1 (each offending include named as file:line) otherwise,
2 for a usage error.
"""
import os
import re
import sys

# (path prefix, floor number, floor name), the longest prefix wins. A prefix
# that ends in "/" is a folder, any other a file stem (znenv.h, znenv.cpp).
FLOORS = [
    ("platform/", 0, "platform"),
    ("lib/znlib/znenv", 1, "znground"),
    ("lib/znlib/znconfig", 1, "znground"),
    ("lib/znlib/znlib", 2, "znlib"),
    ("lib/znlib/exit/", 1, "znground"),
    ("lib/znlib/mem/", 1, "znground"),
    ("lib/znlib/strings/", 1, "znground"),
    ("lib/znlib/fs/", 1, "znground"),
    ("lib/znlib/regexp/", 2, "znlib"),
    ("lib/znlib/format/", 2, "znlib"),
    ("lib/znlib/err/", 2, "znlib"),
    ("lib/znlib/msg/", 2, "znlib"),
    ("ipc/", 3, "ipc"),
    ("daemon/", 4, "daemon"),
    ("client/", 4, "client"),
    ("tools/", 5, "tools"),
]
# The daemon's parts by file stem: (floor, what it is). A part includes only
# parts on lower floors, so that none of them calls up.
DAEMON_PARTS = {
    "daemon/rtz": (0, "the shared state"),
    "daemon/rtzlist": (0, "the list shapes"),
    "daemon/rtztrace": (1, "the trace writer"),
    "daemon/rtzwindows": (1, "the records of client windows"),
    "daemon/rtzindex": (1, "the indexes"),
    "daemon/rtzqueue": (2, "the request queue"),
    "daemon/rtzmembers": (2, "the deliveries to member windows"),
    "daemon/rtzmonitor": (3, "the monitor window"),
    "daemon/rtzhandlers": (4, "the handlers"),
    "daemon/rtzdispatch": (5, "the dispatcher"),
    "daemon/rtzmain": (6, "the entry"),
    "daemon/main_posix": (7, "the POSIX main"),
    "daemon/main_win32": (7, "the Win32 main"),
}
# Folders searched for a quoted include, after the including file's own: the
# tree, the library folder and the client library's public headers
# ("rtz/client/...").
INCLUDE_ROOTS = ["", "lib/", "client/include/"]
SOURCE_SUFFIXES = (".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# Any include, quoted or angled, for the rule of the private headers.
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s*(["<])([^">]+)[">]')
# The private headers of the platform layer, and the only folders that may
# include them.
PRIVATE = ("platform/posix/", "platform/win32/")
PRIVATE_USERS = ("platform/", "tests/platform/")
# Folders of the tree never searched for the rule: build trees, hidden
# folders, and the layer check's own fixture (a tree of planted faults).
SKIPPED = ("tests/system/layers/fixture/",)


def floor_of(path):
    best = None
    for prefix, number, name in FLOORS:
        if path.startswith(prefix) and (best is None or len(prefix) > len(best[0])):
            best = (prefix, number, name)
    return None if best is None else (best[1], best[2])


def resolve(root, including, target):
    """The tree path of a quoted include, or None when it is not in the tree."""
    folders = [os.path.dirname(including)] + INCLUDE_ROOTS
    for folder in folders:
        candidate = os.path.normpath(os.path.join(folder, target))
        if candidate.startswith(".."):
            continue
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate.replace(os.sep, "/")
    return None


def sources(root):
    for prefix, _, _ in FLOORS:
        top = prefix if prefix.endswith("/") else os.path.dirname(prefix) + "/"
        base = os.path.join(root, top)
        if not os.path.isdir(base):
            continue
        for folder, subfolders, files in os.walk(base):
            subfolders.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    rel = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                    yield rel


def stem_of(path):
    return os.path.splitext(path)[0]


def check_daemon_part(rel, target):
    """Why an include from one daemon file to another goes wrong, or None."""
    own, other = stem_of(rel), stem_of(target)
    if own == other:
        return None
    if own not in DAEMON_PARTS:
        return "from %s, which is on no floor of the daemon (DAEMON_PARTS)" % rel
    if other not in DAEMON_PARTS:
        return "to %s, which is on no floor of the daemon (DAEMON_PARTS)" % target
    a, b = DAEMON_PARTS[own][0], DAEMON_PARTS[other][0]
    if b < a:
        return None
    return "%s from the daemon's %s (floor %d) to %s (floor %d)" % (
        "up" if b > a else "sideways", os.path.basename(own), a, os.path.basename(other), b)


def check(root):
    faults = []
    seen = set()
    for rel in sources(root):
        if rel in seen:
            continue
        seen.add(rel)
        own = floor_of(rel)
        if own is None:
            continue
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = resolve(root, rel, m.group(1))
                if target is None:
                    continue
                other = floor_of(target)
                if other is None:
                    continue
                if other == own:
                    part = check_daemon_part(rel, target) if rel.startswith("daemon/") else None
                    if part is not None:
                        faults.append('%s:%d: #include "%s" goes %s' % (rel, number, m.group(1), part))
                    continue
                if other[0] > own[0]:
                    why = "up from %s to %s" % (own[1], other[1])
                elif other[0] == own[0]:
                    why = "sideways from %s to %s" % (own[1], other[1])
                else:
                    continue
                faults.append('%s:%d: #include "%s" goes %s' % (rel, number, m.group(1), why))
    return faults


def all_sources(root):
    """Every C++ source and header of the tree, in a fixed order."""
    for folder, subfolders, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root).replace(os.sep, "/")
        rel_folder = "" if rel_folder == "." else rel_folder + "/"
        subfolders[:] = sorted(
            d for d in subfolders
            if not d.startswith(".") and not (rel_folder == "" and d.startswith("build"))
            and not (rel_folder + d + "/").startswith(SKIPPED))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield rel_folder + name


def check_private(root):
    """The includes of platform/posix/ and platform/win32/ outside the folders allowed them."""
    faults = []
    for rel in all_sources(root):
        if rel.startswith(PRIVATE_USERS):
            continue
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = ANY_INCLUDE.match(line)
                if not m:
                    continue
                name = m.group(2)
                target = resolve(root, rel, name) or os.path.normpath(name).replace(os.sep, "/")
                if target.startswith(PRIVATE):
                    written = '"%s"' % name if m.group(1) == '"' else "<%s>" % name
                    faults.append("%s:%d: #include %s reaches under the platform layer (only platform/ and "
                                  "tests/platform/ may)" % (rel, number, written))
    return faults


def main(argv):
    if len(argv) > 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    root = argv[1] if len(argv) == 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    if not os.path.isdir(root):
        print("check-layers: no folder %s" % root, file=sys.stderr)
        return 2
    faults = check(os.path.abspath(root)) + check_private(os.path.abspath(root))
    for fault in faults:
        print(fault)
    if faults:
        print("check-layers: %d include(s) break the floors" % len(faults), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
