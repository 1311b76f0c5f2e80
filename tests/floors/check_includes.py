#!/usr/bin/env python3
"""Checks the core, the server and the desktop program against the rules in floors.txt;
prints file:line and the broken rule for each problem:

- every #include of one of our headers ("..." or <...>) against the floors;
- includes from one engine area into another against the engine areas' "uses" lines;
- the namespace a header declares its names in against its folder;
- every co_spawn( outside core/src/task/ against the "spawn" lines.

usage: check_includes.py <source root> [floors table]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
SPAWN = re.compile(r'\bco_spawn\s*\(')
# Where each folder's files live; a file's folder is its first path part below the root
# (core/src/<folder>/...), or the program itself for server/src and desktop/src.
ROOTS = [("core/src", None), ("server/src", "server"), ("desktop/src", "desktop")]
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".c", ".ipp", ".inc")
HEADER_SUFFIXES = (".hpp", ".h", ".ipp", ".inc")
# The one folder whose files may start coroutines on any executor: it is where the task
# primitives that make that safe are built.
SPAWN_HOME = "task/"


class Table:
    def __init__(self):
        self.floor_of = {}
        self.allowances = []   # include allowed against the floors
        self.uses = {}         # engine area -> {area it may include: line of the table}
        self.namespaces = {}   # folder -> [(namespace, exact)]
        self.spawns = {}       # file -> (co_spawn count, line of the table)
        self.problems = []


def read_table(path):
    t = Table()
    floors = 0
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            where = f"{path}:{number}"
            if words[0] == "floor" and len(words) > 1:
                for folder in words[1:]:
                    if folder in t.floor_of:
                        t.problems.append(f"{where}: {folder} is on two floors")
                    t.floor_of[folder] = floors
                floors += 1
            elif words[0] == "allow" and len(words) > 3:
                t.allowances.append({"from": words[1], "to": words[2], "line": number, "used": False})
            elif words[0] == "uses" and len(words) > 2:
                if words[1] in t.uses:
                    t.problems.append(f"{where}: engine area {words[1]} has two 'uses' lines")
                t.uses[words[1]] = {area: number for area in words[2:]}
            elif words[0] == "namespace" and len(words) > 2:
                t.namespaces[words[1]] = [(n.lstrip("="), n.startswith("=")) for n in words[2:]]
            elif words[0] == "spawn" and len(words) > 3 and words[2].isdigit():
                t.spawns[words[1]] = (int(words[2]), number)
            else:
                t.problems.append(f"{where}: neither 'floor <folders>', 'allow <file> <header> <reason>', "
                                  f"'uses <engine area> <areas>', 'namespace <folder> <namespaces>' nor "
                                  f"'spawn <file> <count> <reason>'")
    return t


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


def included_name(root, path, target, quoted):
    """The included header as "<folder>/<path>", found the way the compiler looks for it:
    a quoted name beside the including file first, then (either spelling) on the include
    path (core/src, and the server's and the desktop program's own folders). A quoted
    name found nowhere (a generated header) goes by its first path part; a bracketed one
    found nowhere is a system header, and None."""
    candidates = [os.path.join(os.path.dirname(path), target)] if quoted else []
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
    return target if quoted else None


def engine_area(name):
    """The engine area a file belongs to ("engine/<area>/..."), or None for the engine's
    own files and everything outside it."""
    parts = name.split("/")
    return parts[1] if len(parts) > 2 and parts[0] == "engine" else None


def strip_code(text):
    """The text with comments, string and character literals blanked (newlines kept, so
    line numbers stay) and preprocessor lines dropped."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            # A directive, with its continuation lines.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append("\n")
                    i += 2
                    continue
                i += 1
            continue
        line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
            continue
        raw = re.match(r'(?:u8|u|U|L)?R"([^(\s]*)\(', text[i:i + 24])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = text.find(")" + raw.group(1) + '"', i)
            end = n if end < 0 else end + len(raw.group(1)) + 2
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
            continue
        if c in "\"'":
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum():
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
            continue
        if c == "\n":
            line_start = True
        out.append(c)
        i += 1
    return "".join(out)


TOKEN = re.compile(r"[A-Za-z_]\w*(?:\s*::\s*[A-Za-z_]\w*)*|::|\S")
FORWARD = re.compile(r"^(?:template\s*<.*>\s*)?(?:class|struct|union|enum(?:\s+(?:class|struct))?)\s+"
                     r"[A-Za-z_]\w*(?:\s*:\s*[\w:\s]+)?\s*;$", re.S)


def declarations(code):
    """Each declaration at namespace scope, as (the namespace it is in, its line, whether it
    only names what is declared elsewhere). Namespace blocks are entered; a declaration's
    own braces (a class, a function, an initialiser) are skipped whole."""
    tokens = [(m.group(0), code.count("\n", 0, m.start()) + 1) for m in TOKEN.finditer(code)]
    stack = []       # one entry per open namespace block: its names
    found = []
    statement = []   # the tokens of the declaration being read, with a body or not
    has_body = False
    first_line = 0
    i = 0

    def flush():
        nonlocal statement, has_body
        if statement:
            spelled = " ".join(statement)
            neutral = (spelled.startswith("using namespace") or spelled.startswith("static_assert")
                       or spelled.startswith("template < >") or spelled.startswith("extern template"))
            forward = not has_body and FORWARD.match(spelled) is not None
            if not neutral:
                found.append(("::".join(n for names in stack for n in names), first_line, forward))
        statement, has_body = [], False

    while i < len(tokens):
        word, line = tokens[i]
        if not statement and word in ("namespace", "inline") and i + 1 < len(tokens):
            j = i + 1 if word == "namespace" else i + 2
            if word == "inline" and tokens[i + 1][0] != "namespace":
                first_line = line
                statement.append(word)
                i += 1
                continue
            name = tokens[j][0] if j < len(tokens) else ""
            if name == "{":
                stack.append([])  # an unnamed namespace adds nothing to the name
                i = j + 1
                continue
            if j + 1 < len(tokens) and tokens[j + 1][0] == "{":
                stack.append([re.sub(r"\s+", "", name)])
                i = j + 2
                continue
            # namespace a = b; is an alias and declares a name like any other.
        if word == "}" and not statement:
            if stack:
                stack.pop()
            i += 1
            continue
        if word == "{":
            depth = 0
            while i < len(tokens):
                if tokens[i][0] == "{":
                    depth += 1
                elif tokens[i][0] == "}":
                    depth -= 1
                    if depth == 0:
                        break
                i += 1
            has_body = True
            statement.append("{}")
            i += 1
            # A function's body ends its declaration; a class's is followed by its ';'.
            if i >= len(tokens) or tokens[i][0] != ";":
                prior = statement[-2] if len(statement) > 1 else ""
                if prior in (")", "const", "noexcept", "override", "final") or prior.startswith("->"):
                    flush()
            continue
        if word == ";":
            statement.append(";")
            flush()
            i += 1
            continue
        if not statement:
            first_line = line
        statement.append(word)
        i += 1
    return found


def expected_namespaces(table, name):
    """The namespaces a header of `name` may declare names in, as (namespace, exact)."""
    folder = name.split("/")[0]
    if folder in table.namespaces:
        return table.namespaces[folder]
    area = engine_area(name)
    if area is not None:
        return [(f"quorl::engine::{area}", False)]
    return [(f"quorl::{folder}", False)]


def namespace_allowed(namespace, allowed):
    for wanted, exact in allowed:
        if namespace == wanted or (not exact and namespace.startswith(wanted + "::")):
            return True
    return False


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = argv[1]
    table_path = argv[2] if len(argv) > 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "floors.txt")
    table = read_table(table_path)
    floor_of, allowances, problems = table.floor_of, table.allowances, table.problems
    used_pairs = set()
    spawns_seen = {}
    checked = 0
    for path, name in sources(root):
        folder = name.split("/")[0]
        shown = os.path.relpath(path, root)
        if folder not in floor_of:
            problems.append(f"{shown}: folder '{folder}' is on no floor of {table_path}")
            continue
        with open(path, encoding="utf-8", errors="replace") as source:
            text = source.read()
        for number, line in enumerate(text.splitlines(), 1):
            found = INCLUDE.match(line)
            if not found:
                continue
            quoted = found.group(1) is not None
            spelled = found.group(1) if quoted else found.group(2)
            shown_include = f'"{spelled}"' if quoted else f"<{spelled}>"
            target = included_name(root, path, spelled, quoted)
            if target is None:
                continue  # a system or library header
            checked += 1
            other = target.split("/")[0] if "/" in target else None
            if other is None or other not in floor_of:
                problems.append(f"{shown}:{number}: includes {shown_include}, which is in no folder of {table_path}")
                continue
            area, other_area = engine_area(name), engine_area(target)
            if area is not None and other_area is not None and area != other_area:
                line_of = table.uses.get(area, {}).get(other_area)
                if line_of is None:
                    problems.append(f"{shown}:{number}: includes {shown_include}: engine area {area} may not use "
                                    f"engine area {other_area} (no 'uses {area} ... {other_area}' in {table_path})")
                else:
                    used_pairs.add((area, other_area))
                continue
            if other == folder or floor_of[other] < floor_of[folder]:
                continue
            allowed = [a for a in allowances if covers(a["from"], name) and covers(a["to"], target)]
            if allowed:
                for a in allowed:
                    a["used"] = True
                continue
            where = "on its own floor" if floor_of[other] == floor_of[folder] else "on a floor above it"
            problems.append(f"{shown}:{number}: includes {shown_include}: {folder} may not include {other}, "
                            f"which is {where}")
        code = strip_code(text)
        if not covers(SPAWN_HOME, name):
            for m in SPAWN.finditer(code):
                spawns_seen.setdefault(name, []).append((shown, code.count("\n", 0, m.start()) + 1))
        if name.endswith(HEADER_SUFFIXES):
            allowed = expected_namespaces(table, name)
            wrong = set()
            for namespace, number, forward in declarations(code):
                if forward or namespace_allowed(namespace, allowed) or (namespace, number) in wrong:
                    continue
                wrong.add((namespace, number))
                wanted = " or ".join(n if exact else f"{n} (or one below it)" for n, exact in allowed)
                home = f"engine/{engine_area(name)}" if engine_area(name) else folder
                problems.append(f"{shown}:{number}: declares a name in {namespace or 'the global namespace'}; "
                                f"a header of {home} declares in {wanted}")
    for name, seen in sorted(spawns_seen.items()):
        listed = table.spawns.get(name)
        if listed is None:
            for shown, number in seen:
                problems.append(f"{shown}:{number}: co_spawn outside {SPAWN_HOME}: hop with the task primitive, or "
                                f"own the work with a task::Task; a spawn that neither can do is listed in "
                                f"{table_path} with its reason")
        elif listed[0] != len(seen):
            where = ", ".join(str(number) for _, number in seen)
            problems.append(f"{seen[0][0]}: {len(seen)} co_spawn (lines {where}), but {table_path}:{listed[1]} "
                            f"lists {listed[0]}: a new one needs its reason, a removed one its line changed")
    for name, (count, number) in sorted(table.spawns.items()):
        if name not in spawns_seen:
            problems.append(f"{table_path}:{number}: spawn {name} matches no co_spawn any more; remove it")
    for area, others in sorted(table.uses.items()):
        for other, number in sorted(others.items()):
            if (area, other) not in used_pairs:
                problems.append(f"{table_path}:{number}: engine area {area} no longer includes engine area "
                                f"{other}; remove it from the 'uses' line")
    for a in allowances:
        if not a["used"]:
            problems.append(f"{table_path}:{a['line']}: allowance {a['from']} -> {a['to']} matches no include any "
                            f"more; remove it")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} problem(s) with the floors")
        return 1
    if checked == 0:
        print(f"no include lines found under {root}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
