#!/usr/bin/env python3
"""Checks every #include "..." line of the core, the server and the desktop program
against the floors in floors.txt; prints file:line and the broken rule for each one.

usage: check_includes.py <source root> [floors table]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# Where each folder's files live; a file's folder is its first path part below the root
# (core/src/<folder>/...), or the program itself for server/src and desktop/src.
ROOTS = [("core/src", None), ("server/src", "server"), ("desktop/src", "desktop")]
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".c", ".ipp", ".inc")


def read_table(path):
    floor_of, allowances, problems = {}, [], []
    floors = 0
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if words[0] == "floor" and len(words) > 1:
                for folder in words[1:]:
                    if folder in floor_of:
                        problems.append(f"{path}:{number}: {folder} is on two floors")
                    floor_of[folder] = floors
                floors += 1
            elif words[0] == "allow" and len(words) > 3:
                allowances.append({"from": words[1], "to": words[2], "line": number, "used": False})
            else:
                problems.append(f"{path}:{number}: neither 'floor <folders>' nor 'allow <file> <header> <reason>'")
    return floor_of, allowances, problems


def covers(prefix, name):
    return name == prefix or name.startswith(prefix.rstrip("/") + "/")


def sources(root):
    """Every source file below the roots, as (its path, its name in the table)."""
    for base, program in ROOTS:
        top = os.path.join(root, base)
        for folder, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.join(folder, name)
                    inside = os.path.relpath(path, top).replace(os.sep, "/")
                    # The name a file goes by in the table: "<folder>/<path inside it>".
                    yield path, (f"{program}/{inside}" if program else inside)


def included_name(root, path, target):
    """The included header as "<folder>/<path>", found the way the compiler looks for a
    quoted name: beside the including file first, then on the include path (core/src,
    and the server's and the desktop program's own folders). A name found nowhere (a
    generated header) goes by its first path part."""
    candidates = [os.path.join(os.path.dirname(path), target)]
    candidates += [os.path.join(root, base, target) for base, _ in ROOTS]
    for candidate in candidates:
        candidate = os.path.normpath(candidate)
        if not os.path.isfile(candidate):
            continue
        for base, program in ROOTS:
            inside = os.path.relpath(candidate, os.path.join(root, base))
            if not inside.startswith(".."):
                inside = inside.replace(os.sep, "/")
                return f"{program}/{inside}" if program else inside
    return target


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = argv[1]
    table = argv[2] if len(argv) > 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "floors.txt")
    floor_of, allowances, problems = read_table(table)
    checked = 0
    for path, name in sources(root):
        folder = name.split("/")[0]
        shown = os.path.relpath(path, root)
        if folder not in floor_of:
            problems.append(f"{shown}: folder '{folder}' is on no floor of {table}")
            continue
        with open(path, encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                found = INCLUDE.match(line)
                if not found:
                    continue
                checked += 1
                target = included_name(root, path, found.group(1))
                other = target.split("/")[0] if "/" in target else None
                if other is None or other not in floor_of:
                    problems.append(f"{shown}:{number}: includes \"{found.group(1)}\", which is in no folder of {table}")
                    continue
                if other == folder or floor_of[other] < floor_of[folder]:
                    continue
                allowed = [a for a in allowances if covers(a["from"], name) and covers(a["to"], target)]
                if allowed:
                    for a in allowed:
                        a["used"] = True
                    continue
                where = "on its own floor" if floor_of[other] == floor_of[folder] else "on a floor above it"
                problems.append(f"{shown}:{number}: includes \"{found.group(1)}\": {folder} may not include {other}, "
                                f"which is {where}")
    for a in allowances:
        if not a["used"]:
            problems.append(f"{table}:{a['line']}: allowance {a['from']} -> {a['to']} matches no include any more; "
                            f"remove it")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} problem(s) with the include floors")
        return 1
    if checked == 0:
        print(f"no include lines found under {root}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
