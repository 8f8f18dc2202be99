#!/usr/bin/env python3
"""Gives three folders the namespace of their name, and rewrites every use to match.

  src/services   tevra::core -> tevra::services
  src/commands   tevra::lib  -> tevra::commands
  src/vocabulary tevra::core -> tevra::vocabulary (console lines, debug forms, JSON depth)

The tests of those folders (tests/services, tests/commands) move with them. Every `core::X`
and `lib::X` whose X is declared in a moved folder becomes `services::X`, `vocabulary::X` or
`commands::X`, in every source of the tree. A file that shared the old namespace with X and no
longer does (src/core and its tests for the vocabulary, the services for src/core's names,
src/lib and its tests for the commands) names X with its new namespace where it used it bare.
Last, the list of folders still waiting for their namespace (tevra_namespace_pending in
cmake/source_rules.cmake) is emptied, so the layer check holds the tree to the result.

Run from anywhere: python3 tools/rename_namespaces.py [tree]. A second run changes nothing.
"""
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
AREAS = ["src", "app_config", "tools", "bench", "fuzz", "tests"]
EXTENSIONS = (".cpp", ".hpp", ".h", ".cc", ".inc")
# The sample trees of the tree checks are texts the checks read, not sources.
SKIP = ("tests/layers/",)

# (folder, old namespace, new namespace)
MOVES = [
    ("src/services", "core", "services"),
    ("src/commands", "lib", "commands"),
    ("src/vocabulary", "core", "vocabulary"),
]
# Test folders that follow their folder.
TEST_MOVES = [("tests/services", "core", "services"), ("tests/commands", "lib", "commands")]


def rel(path):
    return os.path.relpath(path, ROOT).replace(os.sep, "/")


def sources():
    for area in AREAS:
        for folder, _, files in os.walk(os.path.join(ROOT, area)):
            for name in sorted(files):
                path = os.path.join(folder, name)
                if name.endswith(EXTENSIONS) and not rel(path).startswith(SKIP):
                    yield path


# ---- Code without its comments and texts, for finding names

def code_parts(text):
    """Splits text into (is_code, piece): comments, string and character literals are not code."""
    parts = []
    i = 0
    start = 0
    n = len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                i += 1
                continue
            close = ")" + m.group(1) + '"'
            end = text.find(close, i + m.end())
            end = n if end < 0 else end + len(close)
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # a digit separator: 1'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            end = min(j + 1, n)
        else:
            i += 1
            continue
        if start < i:
            parts.append((True, text[start:i]))
        parts.append((False, text[i:end]))
        i = start = end
    if start < n:
        parts.append((True, text[start:]))
    return parts


def code_only(text):
    return "".join(p if is_code else " " * len(p) for is_code, p in code_parts(text))


# ---- The names a header declares at namespace scope

IDENT = r"[A-Za-z_][A-Za-z_0-9]*"


def declared_names(text, namespace):
    """Names declared directly in `namespace` blocks (not in classes, functions or nested ones)."""
    code = code_only(text)
    code = re.sub(r"^[ \t]*#.*$", "", code, flags=re.M)  # preprocessor lines
    names = set()
    stack = []  # the blocks open: the namespace each names, or None for any other block
    statement = ""
    for c in code:
        if c == "{":
            head = statement.strip()
            m = re.match(r"^(inline\s+)?namespace\s+([A-Za-z_:]*)\s*$", head)
            if m:
                stack.append(m.group(2) or "")
            else:
                if all(s is not None for s in stack) and current(stack) == namespace:
                    take_name(head, names)
                stack.append(None)
            statement = ""
        elif c == "}":
            if stack:
                stack.pop()
            statement = ""
        elif c == ";":
            if all(s is not None for s in stack) and current(stack) == namespace:
                take_name(statement.strip(), names)
            statement = ""
        else:
            statement += c
    return names


def current(stack):
    return "::".join(s for s in stack if s)


def take_name(head, names):
    head = re.sub(r"\s+", " ", head)
    head = re.sub(r"^template ?<.*?> ?", "", head)
    if not head or head.startswith(("namespace ", "using namespace", "friend ", "static_assert", "extern \"")):
        return
    m = re.match(r"^(?:enum(?: class| struct)?|class|struct|union) (?:\[\[[^\]]*\]\] )?(" + IDENT + r")", head)
    if m:
        names.add(m.group(1))
        return
    m = re.match(r"^using (" + IDENT + r") ?=", head)
    if m:
        names.add(m.group(1))
        return
    if head.startswith(("using ", "typedef ")):
        return
    if "(" in head:
        before = head[: head.index("(")]
        if "=" in before:  # a variable made by a call: `inline const X name = make(...)`
            before = before[: before.index("=")]
        if "operator" in before:
            return
        m = re.search(r"(" + IDENT + r") ?$", before)
        if m:
            names.add(m.group(1))
        return
    m = re.search(r"(" + IDENT + r") ?(?:\[[^\]]*\])* ?(?:=|\{|$)", head)
    if m:
        names.add(m.group(1))


def folder_names(folder, namespace):
    names = set()
    for path in sources():
        r = rel(path)
        if r.startswith(folder + "/") and r.endswith((".hpp", ".h")):
            names |= declared_names(open(path, encoding="utf-8").read(), "tevra::" + namespace)
    return names


# ---- Rewriting

def rewrite_code(text, fn):
    return "".join(fn(p) if is_code else p for is_code, p in code_parts(text))


def qualify_uses(piece, old, mapping):
    """`old::X` -> `new::X` for each X of mapping."""
    if not mapping:
        return piece
    alternatives = "|".join(sorted(mapping, key=len, reverse=True))
    pattern = re.compile(r"(?<![A-Za-z_0-9])" + old + r"::(" + alternatives + r")(?![A-Za-z_0-9])")
    return pattern.sub(lambda m: mapping[m.group(1)] + "::" + m.group(1), piece)


def qualify_bare(piece, mapping):
    """A bare X (not after `::`, `.`, `->` or inside a longer name) -> `new::X`."""
    if not mapping:
        return piece
    alternatives = "|".join(sorted(mapping, key=len, reverse=True))
    pattern = re.compile(r"(?<![A-Za-z_0-9:.>~])(" + alternatives + r")(?![A-Za-z_0-9])")

    def one(m):
        start = m.start()
        if piece[max(0, start - 2):start] == "->":
            return m.group(0)
        return mapping[m.group(1)] + "::" + m.group(1)

    return pattern.sub(one, piece)


def rename_blocks(text, old, new):
    text = re.sub(r"(?m)^(namespace tevra::)" + old + r"((?:::[a-z_:]+)? \{)", r"\g<1>" + new + r"\2", text)
    text = re.sub(r"(?m)^(\}  // namespace tevra::)" + old + r"\b", r"\g<1>" + new, text)
    return text


def opens(text, namespace):
    return re.search(r"(?m)^namespace tevra::" + namespace + r"(?:::[a-z_:]+)? \{", text) is not None


def main():
    # What each moved folder declares, and where it goes.
    core_names = folder_names("src/core", "core")
    lib_names = folder_names("src/lib", "lib")
    services = folder_names("src/services", "core") | folder_names("src/services", "services")
    vocabulary = folder_names("src/vocabulary", "core") | folder_names("src/vocabulary", "vocabulary")
    commands = folder_names("src/commands", "lib") | folder_names("src/commands", "commands")
    # A name declared on both sides stays where a bare use finds it today.
    core_uses = {name: "services" for name in services - core_names}
    core_uses.update({name: "vocabulary" for name in vocabulary - core_names - services})
    lib_uses = {name: "commands" for name in commands - lib_names}
    command_aliases = {}
    for path in sources():
        if rel(path).startswith("src/commands/") and path.endswith((".hpp", ".h")):
            for m in re.finditer(r"(?m)^namespace (" + IDENT + r") = ([A-Za-z_:]+);", open(path, encoding="utf-8").read()):
                command_aliases[m.group(1)] = m.group(2)

    changed = []
    for path in sources():
        r = rel(path)
        text = open(path, encoding="utf-8").read()
        before = text
        # The file's own blocks.
        moved_to = None
        for folder, old, new in MOVES + TEST_MOVES:
            if r.startswith(folder + "/"):
                moved_to = (old, new)
        was_core = opens(text, "core") or (moved_to and moved_to[0] == "core" and opens(text, moved_to[1]))
        was_lib = opens(text, "lib") or (moved_to and moved_to[0] == "lib" and opens(text, moved_to[1]))
        if moved_to:
            text = rename_blocks(text, *moved_to)
        # Qualified uses, everywhere.
        text = rewrite_code(text, lambda p: qualify_uses(qualify_uses(p, "core", core_uses), "lib", lib_uses))
        # Bare uses in files that shared the old namespace with the name.
        bare = {}
        if was_core and moved_to == ("core", "services"):
            bare.update({name: "core" for name in core_names - services})
            bare.update({name: "vocabulary" for name in vocabulary - services - core_names})
        elif was_core and moved_to is None:
            bare.update({name: "vocabulary" for name in vocabulary - core_names})
            bare.update({name: "services" for name in services - core_names})
        if was_lib and moved_to is None:
            bare.update({name: "commands" for name in commands - lib_names})
            # The commands' namespace aliases no longer reach the run's files: spelled out there.
            for alias, target in command_aliases.items():
                if not re.search(r"(?m)^namespace " + alias + r" = ", text):
                    text = rewrite_code(text, lambda p: re.sub(r"(?<![A-Za-z_0-9:])" + alias + r"::", target + "::", p))
        if bare:
            text = rewrite_bare(text, bare)
        if text != before:
            open(path, "w", encoding="utf-8").write(text)
            changed.append(r)

    rules = os.path.join(ROOT, "cmake", "source_rules.cmake")
    text = open(rules, encoding="utf-8").read()
    emptied = re.sub(r"(?m)^set\(tevra_namespace_pending [^)]*\)$", "set(tevra_namespace_pending)", text)
    if emptied != text:
        open(rules, "w", encoding="utf-8").write(emptied)
        changed.append(rel(rules))
    for r in changed:
        print(r)


def rewrite_bare(text, bare):
    """Bare uses outside preprocessor lines, but for the names the file declares itself."""
    own = set()
    for ns in ("core", "lib", "services", "commands", "vocabulary"):
        own |= declared_names(text, "tevra::" + ns)
    bare = {name: ns for name, ns in bare.items() if name not in own}
    return rewrite_code(text, lambda p: qualify_bare_outside_preprocessor(p, bare))


def qualify_bare_outside_preprocessor(piece, bare):
    lines = piece.split("\n")
    return "\n".join(line if line.lstrip().startswith("#") else qualify_bare(line, bare) for line in lines)


if __name__ == "__main__":
    main()
