#!/usr/bin/env python3
"""Checks that the layers point one way.

1. Includes: a source under a folder may include our own headers only from the folders its
   layer stands on (app/windows -> controller -> engine -> logging, platform below all), and
   nothing from the controller down includes a Qt Widgets header.
2. Libraries: with --graphviz DOT, the CMake target graph of our libraries has no cycle.

Exit status 0 when both hold; every breach is printed as "file: includes header".
"""

import argparse
import os
import re
import sys

# The engine's shared records: the parts below the engine object may read these.
ENGINE_RECORDS = {"engine/tables.h", "engine/codec_description.h", "engine/initlive.h", "engine/payload_record.h",
                  "engine/util.h"}

# What each folder may include besides itself. A key is a folder prefix; the longest match wins.
# An entry is a folder prefix ("engine/codecs/") or one header ("engine/tables.h").
ALLOWED = {
    "logging/": ["logging/"],
    "platform/": ["platform/", "logging/"],
    "ipc/": ["ipc/", "platform/", "logging/"],
    "engine/": ["engine/", "logging/", "platform/"],
    "engine/codecs/": ["engine/codecs/", "logging/"],
    "engine/transports/": ["engine/transports/", "engine/codecs/mpeg_audio.h", *ENGINE_RECORDS, "logging/"],
    "engine/sip/": ["engine/sip/", *ENGINE_RECORDS, "logging/"],
    "engine/rtp/": ["engine/rtp/", "engine/codecs/", "engine/transports/", *ENGINE_RECORDS, "logging/"],
    "engine/soundfile/": ["engine/soundfile/", "engine/codecs/", "engine/util.h", "logging/"],
    "audio/": ["audio/", "platform/", "logging/"],
    "media/": ["media/", "engine/", "platform/", "logging/"],
    "controller/": ["controller/", "engine/", "audio/", "media/", "ipc/", "platform/", "logging/"],
    "settings/": ["settings/", "audio/", "ipc/", "platform/", "logging/"],
    "phonebook/": ["phonebook/", "engine/", "ipc/", "platform/", "logging/"],
    "video/": ["video/", "media/", "engine/", "audio/", "platform/", "logging/"],
    # The instance manager is a program of its own beside the studio program: it never reads app/.
    "manager/": ["manager/", "controller/", "settings/", "phonebook/", "video/", "media/", "engine/", "audio/", "ipc/",
                 "platform/", "logging/"],
    # The studio program stands on everything.
    "app/": ["app/", "manager/", "controller/", "settings/", "phonebook/", "video/", "media/", "engine/", "audio/",
             "ipc/", "platform/", "logging/"],
}

# Folders that run without a display: no Qt Widgets header (the controller tells its host).
NO_WIDGETS = ("platform/", "ipc/", "engine/", "audio/", "media/", "controller/")

# The headers of Qt Widgets: read from the installed module where it is found, else these.
WIDGET_DIRS = ("/usr/include/x86_64-linux-gnu/qt6/QtWidgets", "/usr/include/aarch64-linux-gnu/qt6/QtWidgets",
               "/usr/include/qt6/QtWidgets")
WIDGET_FALLBACK = {"QApplication", "QMessageBox", "QWidget", "QPushButton", "QDialog", "QMainWindow", "QLabel",
                   "QInputDialog", "QFileDialog", "QProgressDialog", "QSystemTrayIcon", "QMenu", "QAction"}

# Our own top folders; includes of anything else (Qt, the C library, outside libraries) are
# not ours to check.
OWN = ("app/", "audio/", "controller/", "engine/", "ipc/", "logging/", "manager/", "media/", "phonebook/",
       "platform/", "settings/", "video/")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s+<(?:QtWidgets/)?(Q\w+)>', re.M)


def widget_headers():
    for d in WIDGET_DIRS:
        if os.path.isdir(d):
            return {n for n in os.listdir(d) if n.startswith("Q") and "." not in n} | {"QtWidgets"}
    return WIDGET_FALLBACK | {"QtWidgets"}


def rule_for(path):
    best = None
    for prefix in ALLOWED:
        if path.startswith(prefix) and (best is None or len(prefix) > len(best)):
            best = prefix
    return best


def allowed(header, entries):
    return any(header == e or (e.endswith("/") and header.startswith(e)) for e in entries)


def check_includes(root):
    breaches = []
    widgets = widget_headers()
    for top in ALLOWED:
        if top.count("/") != 1:
            continue
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in files:
                if not name.endswith((".h", ".cpp")):
                    continue
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, root).replace(os.sep, "/")
                entries = ALLOWED[rule_for(rel)]
                with open(full, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for header in INCLUDE.findall(text):
                    if header.startswith(OWN) and not allowed(header, entries):
                        breaches.append(f"{rel}: includes {header}")
                if rel.startswith(NO_WIDGETS):
                    for header in SYSTEM_INCLUDE.findall(text):
                        if header in widgets:
                            breaches.append(f"{rel}: includes the widget header <{header}>")
    return breaches


def library_cycles(dot_path):
    """Cycles among our libraries in a CMake --graphviz file."""
    names, edges = {}, {}
    node = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]+)"')
    edge = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"')
    with open(dot_path, encoding="utf-8") as f:
        for line in f:
            m = node.match(line)
            if m:
                names[m.group(1)] = m.group(2)
                continue
            m = edge.match(line)
            if m:
                edges.setdefault(m.group(1), set()).add(m.group(2))
    ours = {n for n, label in names.items() if label.startswith("brenva_")}
    graph = {n: {t for t in edges.get(n, ()) if t in ours} for n in ours}
    # Depth-first search; a grey node met again closes a cycle.
    colour, cycles, stack = {}, [], []

    def visit(n):
        colour[n] = "grey"
        stack.append(n)
        for t in sorted(graph[n]):
            if colour.get(t) == "grey":
                cycles.append([names[x] for x in stack[stack.index(t):]] + [names[t]])
            elif t not in colour:
                visit(t)
        stack.pop()
        colour[n] = "black"

    for n in sorted(ours):
        if n not in colour:
            visit(n)
    return cycles, len(ours)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root", help="the source tree")
    ap.add_argument("--graphviz", help="a CMake --graphviz file of that tree")
    args = ap.parse_args()
    failed = False
    for b in check_includes(args.root):
        print(b)
        failed = True
    if args.graphviz:
        cycles, count = library_cycles(args.graphviz)
        if count == 0:
            print(f"{args.graphviz}: no brenva_ library in the graph")
            failed = True
        for c in cycles:
            print("library cycle: " + " -> ".join(c))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
