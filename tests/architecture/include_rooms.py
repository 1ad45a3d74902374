#!/usr/bin/env python3
"""Fails on an #include that climbs the app's rooms (docs/architecture.md).

Every header under a library's include/ folder in app/src and libs belongs to a room: the first
folder under app/src, or libs. A source or header of a room may include only headers of its own
room or of rooms on lower floors; runtime and infra share a floor and never include each other,
nor do protocol and platform. Tests (any tests/ folder) may include anything.

Usage: include_rooms.py [ROOT]   (ROOT defaults to the working folder)
Prints one line per climbing include, "<file>:<line>: <room> -> <room>: <include>", then a
total; exits 1 when there is any.
"""
import os
import re
import sys

FLOORS = {"libs": 0, "protocol": 1, "platform": 1, "application": 2, "runtime": 3, "infra": 3,
          "interface": 4, "bootstrap": 5}
INCLUDE = re.compile(r'\s*#\s*include\s*[<"]([^>"]+)[>"]')
SOURCES = (".h", ".cc", ".cpp", ".hpp")


def room_of(relative):
    parts = relative.split("/")
    if parts[0] == "libs":
        return "libs"
    if parts[:2] == ["app", "src"] and len(parts) > 2 and parts[2] in FLOORS:
        return parts[2]
    return None


def climbs(user, used):
    return user != used and FLOORS[used] >= FLOORS[user]


def walk(root):
    for top in ("libs", "app/src"):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, root).replace(os.sep, "/")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    files = list(walk(root))
    headers = {}
    for relative in files:
        match = re.search(r"/include/(.+)$", relative)
        if match and room_of(relative):
            headers[match.group(1)] = room_of(relative)
    rows = []
    for relative in files:
        user = room_of(relative)
        if not user or not relative.endswith(SOURCES) or "/tests/" in relative:
            continue
        with open(os.path.join(root, relative), errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match or match.group(1) not in headers:
                    continue
                used = headers[match.group(1)]
                if climbs(user, used):
                    rows.append(f"{relative}:{number}: {user} -> {used}: {match.group(1)}")
    for row in rows:
        print(row)
    print(f"upward includes: {len(rows)}")
    return 1 if rows else 0


if __name__ == "__main__":
    sys.exit(main())
