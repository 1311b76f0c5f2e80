#!/usr/bin/env python3
"""The floors check on small trees: each case writes a few files that break one rule (or
keep it) and looks for the problem the check must print.

usage: check_includes_test.py   (exits 1 with the failed cases)
"""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_includes.py")

TABLE = """\
floor util task
floor net
floor shop sync
floor engine
namespace util =quorl quorl::util
uses shop sync
spawn net/listen.cpp 1 an accepted connection, its end logged
"""

# A tree that keeps every rule: the cases below add one file each.
BASE = {
    "core/src/util/error.hpp": "#pragma once\nnamespace quorl {\nclass Error {};\n}\n",
    "core/src/net/tcp.hpp": '#pragma once\n#include "util/error.hpp"\nnamespace quorl::net {\nint dial();\n}\n',
    "core/src/net/listen.cpp": "void f() { co_spawn(io, serve(), log_end); }\n",
    "core/src/sync/part.hpp": "#pragma once\nnamespace quorl::sync {\nstruct Part {};\n}\n",
    "core/src/engine/sync/part.hpp": "#pragma once\nnamespace quorl::engine::sync {\nint part();\n}\n",
    "core/src/engine/shop/methods.cpp": '#include "engine/sync/part.hpp"\n',
    "core/src/engine/shop/shop.hpp": "#pragma once\nnamespace quorl::engine::shop {\nint part();\n}\n",
}

# (what the case shows, the file it adds or replaces, its text, a text the output must hold;
# None when the check must pass)
CASES = [
    ("the tree as it is", None, None, None),
    ("a quoted include from a floor above", "core/src/net/a.cpp", '#include "sync/part.hpp"\n',
     "net may not include sync"),
    ("a bracketed include from a floor above", "core/src/net/a.cpp", "#include <sync/part.hpp>\n",
     "net may not include sync"),
    ("a bracketed system header", "core/src/net/a.cpp", "#include <string>\n#include <boost/asio.hpp>\n", None),
    ("an include beside it on its floor", "core/src/shop/a.cpp", '#include "sync/part.hpp"\n',
     "on its own floor"),
    ("an engine area pair nobody listed", "core/src/engine/sync/a.cpp", '#include <engine/shop/shop.hpp>\n',
     "engine area sync may not use engine area shop"),
    ("a listed pair no include needs", "core/src/engine/shop/methods.cpp", "\n",
     "engine area shop no longer includes engine area sync"),
    ("a spawn in an unlisted file", "core/src/net/a.cpp", "void g() {\n  co_spawn(ex, hop(), use_awaitable);\n}\n",
     "a.cpp:2: co_spawn outside task/"),
    ("a second spawn in a listed file", "core/src/net/listen.cpp",
     "void f() { co_spawn(io, serve(), log_end); }\nvoid g() { co_spawn (io, more(), log_end); }\n",
     "2 co_spawn (lines 1, 2), but"),
    ("a listed spawn gone", "core/src/net/listen.cpp", "void f() {}\n", "matches no co_spawn any more"),
    ("a spawn in the task folder", "core/src/task/pool.cpp", "void f() { co_spawn(a, b(), c); }\n", None),
    ("a spawn in a comment or a text", "core/src/net/a.cpp",
     '// co_spawn(x)\n/* co_spawn(y) */\nconst char* t = "co_spawn(z)";\n', None),
    ("a name declared in another folder's namespace", "core/src/net/b.hpp",
     "#pragma once\nnamespace quorl::sync {\nint stray();\n}\n", "b.hpp:3: declares a name in quorl::sync"),
    ("an engine area's name in its folder's namespace", "core/src/engine/sync/events.hpp",
     "#pragma once\nnamespace quorl::sync {\nstruct Event {};\n}\n", "declares a name in quorl::sync"),
    ("forward declarations of another folder's names", "core/src/net/b.hpp",
     "#pragma once\nnamespace quorl::sync {\nstruct Part;\nclass Other;\n}\nnamespace quorl::net {\n"
     "struct Own { int f() { return 1; } };\n}\n", None),
    ("a nested namespace of its own", "core/src/net/b.hpp",
     "#pragma once\nnamespace quorl {\nnamespace net::detail {\ninline int x = 1;\n}\n}\n", None),
    ("util's exact quorl and nothing below it but its own", "core/src/util/b.hpp",
     "#pragma once\nnamespace quorl::net {\nint stray();\n}\n", "declares a name in quorl::net"),
]


def write(root, files):
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)


def main():
    failed = []
    for what, name, text, wanted in CASES:
        with tempfile.TemporaryDirectory() as root:
            files = dict(BASE)
            if name is not None:
                files[name] = text
            write(root, files)
            table = os.path.join(root, "floors.txt")
            with open(table, "w", encoding="utf-8") as out:
                out.write(TABLE)
            run = subprocess.run([sys.executable, CHECK, root, table], capture_output=True, text=True)
            said = run.stdout + run.stderr
            if wanted is None and run.returncode != 0:
                failed.append(f"{what}: the check failed:\n{said}")
            elif wanted is not None and (run.returncode == 0 or wanted not in said):
                failed.append(f"{what}: wanted a problem with \"{wanted}\", the check said:\n{said}")
    for f in failed:
        print(f)
    print(f"{len(CASES) - len(failed)} of {len(CASES)} cases hold")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
