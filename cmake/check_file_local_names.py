#!/usr/bin/env python3
"""Fails when two source files of one library (or test executable) keep a name of the same spelling,
in the same namespace, to themselves: a function, constant, variable or type declared in an
anonymous namespace, `static` at namespace scope, or a constant of a named namespace (which the
language keeps to its file as well). Compiled in one batch the two would clash, or worse, two
functions would silently become overloads of each other and a call could pick the other file's;
in different batches they wait for the day a file moves. Two exceptions, both safe in one batch:
a type alias every file spells alike (a redeclaration), and a function whose first parameter is a
tag (`describe(json::Tag<Row>)`, `describe_columns(sql::ColumnsTag<Row>)`), a hook found by its
record's type. Operators are left out, found by their operands' types as well.

Reads the listing CMake writes (lines "<target> <source>"), prints each clash with the files and
lines, and exits 1; exits 2 when the listing or a source cannot be read or holds nothing, so a
check that cannot run never passes.

    check_file_local_names.py LISTING
"""

import re
import sys
from collections import defaultdict

TOKEN = re.compile(
    r"""
    (?P<space>\s+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<raw>(?:u8|u|U|L)?R"(?P<delimiter>[^()\\\s]{0,16})\(.*?\)(?P=delimiter)")
  | (?P<string>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")
  | (?P<char>(?:u8|u|U|L)?'(?:\\.|[^'\\\n])*')
  | (?P<number>\.?\d(?:[\w.']|[eEpP][+-])*)
  | (?P<name>[A-Za-z_]\w*)
  | (?P<punct><=>|<<=|>>=|::|->|\[\[|\]\]|==|!=|<=|>=|&&|\|\||<<|>>|\+\+|--|[-+*/%&|^]=|.)
    """,
    re.VERBOSE | re.DOTALL,
)

CLASS_KEYS = {"struct", "class", "union", "enum"}
# Words that come before a '(' in a declaration without naming what it declares.
NOT_DECLARATORS = {
    "decltype", "alignas", "noexcept", "requires", "sizeof", "alignof", "typeof", "__attribute__",
    "operator", "static_assert", "explicit", "__declspec", "const", "volatile", "throw",
}


def tokens(text):
    """The tokens of `text` as (kind, text, line), preprocessor lines, comments and spaces left out."""
    # Continued preprocessor lines are joined first; then every directive is blanked, keeping lines.
    text = re.sub(r"\\\n", " \n", text)
    text = re.sub(r"^[ \t]*#[^\n]*", "", text, flags=re.MULTILINE)
    line = 1
    position = 0
    found = []
    while position < len(text):
        match = TOKEN.match(text, position)
        kind = match.lastgroup
        if kind in ("raw", "string", "char", "number", "name", "punct"):
            found.append((kind, match.group(), line))
        line += match.group().count("\n")
        position = match.end()
    return found


def skip_balanced(toks, index, opening, closing):
    """The index after the bracket closing the one at `index`."""
    depth = 0
    while index < len(toks):
        text = toks[index][1]
        if text == opening:
            depth += 1
        elif text == closing:
            depth -= 1
            if depth == 0:
                return index + 1
        index += 1
    raise ValueError(f"unbalanced '{opening}'")


def skip_angles(toks, index):
    """The index after the '>' closing the template argument list opened at `index`; brackets inside
    are skipped whole, so a '>' within parentheses does not end it."""
    depth = 0
    while index < len(toks):
        text = toks[index][1]
        if text in ("(", "[", "{"):
            index = skip_balanced(toks, index, text, {"(": ")", "[": "]", "{": "}"}[text])
            continue
        if text == "<":
            depth += 1
        elif text == ">":
            depth -= 1
            if depth == 0:
                return index + 1
        elif text == ">>":
            depth -= 2
            if depth <= 0:
                return index + 1
        elif text == ";":
            break
        index += 1
    raise ValueError("unbalanced '<'")


def declared_name(statement):
    """The name a namespace-scope declaration (its tokens up to its body or its end) declares, with
    its kind ("type", "function", "value" or "alias <what it names>") and its line; or None when it
    declares none of its own (a using-directive, an out-of-line member, a macro's invocation)."""
    toks = list(statement)
    index = 0
    # Leading template heads and attributes say nothing of the name.
    while index < len(toks):
        text = toks[index][1]
        if text == "template" and index + 1 < len(toks) and toks[index + 1][1] == "<":
            index = skip_angles(toks, index + 1)
        elif text == "[[":
            while index < len(toks) and toks[index][1] != "]]":
                index += 1
            index += 1
        else:
            break
    toks = toks[index:]
    if not toks:
        return None
    first = toks[0][1]
    if first == "using":
        if len(toks) >= 3 and toks[1][0] == "name" and toks[2][1] == "=":
            # An alias is a redeclaration, which the language allows, where every file spells it alike.
            return toks[1][1], "alias " + " ".join(t[1] for t in toks[3:]), toks[1][2]
        return None
    if first == "typedef":
        names = [t for t in toks if t[0] == "name"]
        return (names[-1][1], "type", names[-1][2]) if names else None
    if first in ("namespace", "static_assert", "extern", "friend", "asm"):
        return None
    # A macro's invocation at namespace scope (a test, a formatter declaration) declares nothing here.
    if toks[0][0] == "name" and re.fullmatch(r"[A-Z][A-Z0-9_]*", first) and len(toks) > 1 and toks[1][1] == "(":
        return None
    specifiers = [t[1] for t in toks]
    key_at = next((i for i, t in enumerate(toks) if t[1] in CLASS_KEYS), None)
    if key_at is not None and all(t[0] == "name" for t in toks[:key_at]):
        # struct Name {...}, enum class Name : int {...}, struct Name; and struct Name {...} value;
        index = key_at + 1
        if index < len(toks) and toks[index][1] in ("class", "struct"):
            index += 1
        while index < len(toks) and toks[index][1] in ("[[", "alignas"):
            index = skip_balanced(toks, index + 1, "(", ")") if toks[index][1] == "alignas" else index + 1
            while index < len(toks) and toks[index - 1][1] != "]]":
                index += 1
        if index < len(toks) and toks[index][0] == "name":
            if index + 1 < len(toks) and toks[index + 1][1] in ("::", "<"):
                return None  # a specialisation or a nested class defined out of line
            if "{" in specifiers or index + 1 == len(toks) or toks[index + 1][1] in (":", "final", ";"):
                return toks[index][1], "type", toks[index][2]
        return None
    # A function or a variable: the name before the first '(', '=', '{', '[' or ';' at depth 0, past
    # the template arguments of its type.
    index = 0
    last_name = None
    while index < len(toks):
        kind, text, _ = toks[index]
        if text == "<" and last_name is not None:
            index = skip_angles(toks, index)
            last_name = None
            continue
        if text == "(":
            if last_name is not None and last_name[1] not in NOT_DECLARATORS:
                break
            index = skip_balanced(toks, index, "(", ")")
            last_name = None
            continue
        if text in ("=", "{", "[", ";", ",", ":"):
            break
        if text == "operator":
            return None  # operators are found by their operand types, not by a name of their own
        if kind == "name":
            qualified = index > 0 and toks[index - 1][1] == "::"
            last_name = None if qualified else toks[index]
            if qualified:
                last_name = ("qualified", "", 0)
        index += 1
    if last_name is None or last_name[0] == "qualified":
        return None
    function = index < len(toks) and toks[index][1] == "("
    if function and re.fullmatch(r"(\w+::)*\w*Tag", "".join(t[1] for t in toks[index + 1:index + 6]).split("<")[0]):
        return None  # a hook keyed by its tag's record type (describe, describe_columns), found by that type
    return last_name[1], "function" if function else "value", last_name[2]


def file_local_names(path):
    """The names `path` keeps to itself, each with its namespaces, as {name: (first line, kind)}."""
    with open(path, encoding="utf-8") as source:
        toks = tokens(source.read())
    names = {}

    def scan(index, end, local, where):
        """Scans the declarations of a namespace body toks[index:end]; `local` when it is anonymous."""
        statement = []
        while index < end:
            kind, text, line = toks[index]
            if not statement and text == ";":
                index += 1
                continue
            if not statement and text == "namespace" or (
                not statement and text == "inline" and index + 1 < end and toks[index + 1][1] == "namespace"
            ):
                if text == "inline":
                    index += 1
                probe = index + 1
                named = []
                while toks[probe][1] != "{":
                    if toks[probe][1] == "=":  # a namespace alias
                        break
                    if toks[probe][0] == "name" and toks[probe][1] != "inline":
                        named.append(toks[probe][1])
                    probe += 1
                if toks[probe][1] == "=":
                    while toks[index][1] != ";":
                        index += 1
                    index += 1
                    continue
                close = skip_balanced(toks, probe, "{", "}")
                scan(probe + 1, close - 1, local or not named, where + named)
                index = close
                continue
            if not statement and text == "extern" and index + 2 < end and toks[index + 1][0] == "string" \
                    and toks[index + 2][1] == "{":
                close = skip_balanced(toks, index + 2, "{", "}")
                scan(index + 3, close - 1, local, where)
                index = close
                continue
            if text == "{":
                close = skip_balanced(toks, index, "{", "}")
                # An operator's own symbol ("operator=", "operator()") is part of its name.
                words = [w if i == 0 or statement[i - 1][1] != "operator" else "operator"
                         for i, w in enumerate(t[1] for t in statement)]
                equal = words.index("=") if "=" in words else len(words)
                parameters = words.index("(") if "(" in words else len(words)
                is_class = any(w in CLASS_KEYS for w in words) and equal == parameters == len(words)
                is_function = not is_class and parameters < equal
                statement.append(toks[index])
                index = close
                if is_function:
                    record(statement, local, where)
                    statement = []
                continue
            if text in ("(", "["):
                close = skip_balanced(toks, index, text, ")" if text == "(" else "]")
                statement.extend(toks[index:close])
                index = close
                continue
            if text == ";":
                record(statement, local, where)
                statement = []
                index += 1
                continue
            statement.append(toks[index])
            index += 1
        if statement:
            raise ValueError(f"a declaration without its end near line {statement[0][2]}")

    def record(statement, local, where):
        words = [t[1] for t in statement]
        # Only what is spelt before the first bracket is the declaration's own specifiers.
        head = []
        for word in words:
            if word in ("(", "{", "=", "["):
                break
            head.append(word)
        found = declared_name(statement)
        if not found:
            return
        name, kind, line = found
        if kind.startswith("alias "):
            names.setdefault("::".join(where + [name]), (line, kind))
            return
        # A namespace-scope constant that is neither extern nor inline has internal linkage too.
        constant = kind == "value" and ("const" in head or "constexpr" in head) and not (
            {"extern", "inline"} & set(head))
        if local or "static" in head or constant:
            names.setdefault("::".join(where + [name]), (line, kind))

    scan(0, len(toks), False, [])
    return names


def main(arguments):
    if len(arguments) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    targets = defaultdict(list)
    try:
        with open(arguments[0], encoding="utf-8") as listing:
            for entry in listing.read().splitlines():
                if entry.strip():
                    target, path = entry.split(" ", 1)
                    targets[target].append(path)
    except (OSError, ValueError) as error:
        print(f"cannot read the listing {arguments[0]}: {error}", file=sys.stderr)
        return 2
    if not targets:
        print(f"the listing {arguments[0]} names no sources", file=sys.stderr)
        return 2
    clashes = []
    for target, paths in sorted(targets.items()):
        owners = defaultdict(list)
        kinds = defaultdict(set)
        for path in paths:
            try:
                for name, (line, kind) in file_local_names(path).items():
                    owners[name].append(f"{path}:{line}")
                    kinds[name].add(kind)
            except (OSError, UnicodeDecodeError, ValueError) as error:
                print(f"cannot read {path}: {error}", file=sys.stderr)
                return 2
        for name, places in sorted(owners.items()):
            alike_aliases = len(kinds[name]) == 1 and next(iter(kinds[name])).startswith("alias ")
            if len(places) > 1 and not alike_aliases:
                clashes.append(f"{target}: '{name}' is kept to itself by {len(places)} files: " + ", ".join(places))
    for clash in clashes:
        print(clash)
    if clashes:
        print(f"{len(clashes)} file-local names are spelt alike within one target; rename one of each, "
              "or share one definition from a header")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
