#!/usr/bin/env python3
"""Finds the coroutine forms that g++ 12 compiles into wrong code, and coroutine parameters
that may dangle (docs/architecture.md, "Coroutines on g++ 12", says which and why).

  scripts/check-coroutines.py BUILD_DIR [SOURCE...]
  scripts/check-coroutines.py --expect FILE...

The first form parses every translation unit of BUILD_DIR/compile_commands.json that is part of
the tree and holds a coroutine (or only the SOURCE files given), and prints each finding as
`file:line:col: rule: text`; it fails when there is one. The second form checks files whose
lines say what must be found on them (`// finds: rule`) and fails on a finding missed or one
too many: that is how the checker itself is tested.

It reads the code with libclang (Debian's python3-clang-14), with the compile commands' own
include paths and definitions, so types are known exactly: a temporary of a class whose
destructor is trivial, or one built by a constructor, is not reported.
"""

import json
import os
import re
import shlex
import sys
from concurrent.futures import ProcessPoolExecutor

sys.path.append("/usr/lib/python3/dist-packages")  # Debian's bindings, whatever python runs
try:
    import clang.cindex as ci
except ImportError:
    sys.exit("check-coroutines: python3-clang-14 is not installed (scripts/install-deps.sh)")

ci.Config.set_library_file("/usr/lib/llvm-14/lib/libclang.so.1")
ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))

# clang 14 does not announce the coroutine support that libstdc++'s <coroutine> and Asio test
# for, although it has it; these make both take the path g++ takes.
CLANG_ARGS = [
    "-D__cpp_impl_coroutine=201902L",
    "-DASIO_HAS_CO_AWAIT=1",
    "-DASIO_HAS_STD_COROUTINE=1",
    "-Wno-everything",
]

RULES = {
    "aggregate-in-await": "aggregate initialisation of `{type}` in a full-expression that "
    "suspends: g++ 12 destroys its members twice; build it in a statement of its own",
    "lambda-in-await": "lambda capturing `{type}` by copy in a full-expression that suspends: "
    "g++ 12 destroys its captures twice; name the lambda first",
    "spawned-lambda-captures": "lambda coroutine with captures called on a temporary closure "
    "and not awaited at once: its captures die when the full-expression ends; pass them as "
    "parameters",
    "reference-parameter": "coroutine parameter `{name}` of type `{type}`: what it refers to "
    "may die while the coroutine is suspended; take it by value",
}

K = ci.CursorKind
# Kinds libclang 14 reports that its Python module does not name (__builtin_bit_cast, ...).
for _id in range(1000):
    try:
        K.from_id(_id)
    except ValueError:
        setattr(K, f"KIND_{_id}", K(_id))
FUNCTION_KINDS = {K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE, K.LAMBDA_EXPR,
                  K.CONSTRUCTOR, K.DESTRUCTOR, K.CONVERSION_FUNCTION}
VIEW_TYPES = re.compile(r"^(const )?std::(basic_string_view|span)<")


_in_tree = {}


def in_tree(name):
    """True for a file of the tree's own code (not a system header, not a generated file)."""
    if name not in _in_tree:
        path = os.path.realpath(name)
        _in_tree[name] = (path.startswith(ROOT + os.sep) and
                          not os.path.relpath(path, ROOT).startswith("build"))
    return _in_tree[name]


# co_await written in the code, not in comments or literals, by file: a full-expression
# suspends when one lies inside its extent.
_awaits = {}
_LEX = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|'
                  r"'(?:\\.|[^'\\\n])*'|\bco_await\b", re.S)


def await_offsets(path):
    if path not in _awaits:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        _awaits[path] = [m.start() for m in _LEX.finditer(text) if m.group(0) == "co_await"]
    return _awaits[path]


def holds_await(path, start, end, skip):
    """True when a co_await lies in [start, end) outside the ranges in `skip`."""
    for at in await_offsets(path):
        if start <= at < end and not any(s <= at < e for s, e in skip):
            return True
    return False


_destructor_cache = {}


def record_members(t):
    """The declarations inside the definition of record type `t`. An implicit instantiation of
    a template shows none, so its template's are read instead."""
    decl = t.get_declaration()
    decl = decl.get_definition() or decl
    children = list(decl.get_children())
    if not children:
        template = ci.conf.lib.clang_getSpecializedCursorTemplate(decl)
        if template is not None and not template.kind.is_invalid():
            template = template.get_definition() or template
            children = list(template.get_children())
    return children


def nontrivial_destructor(t):
    """True when destroying a value of type `t` runs code. A base whose type is not known
    until the template is instantiated counts as one that does."""
    t = t.get_canonical()
    if t.kind == ci.TypeKind.CONSTANTARRAY:
        return nontrivial_destructor(t.element_type)
    if t.kind != ci.TypeKind.RECORD:
        return False
    key = t.spelling
    if key in _destructor_cache:
        return _destructor_cache[key]
    _destructor_cache[key] = False  # a type that holds itself through a pointer
    found = False
    for child in record_members(t):
        if child.kind == K.DESTRUCTOR and not child.is_default_method():
            found = True
        elif child.kind == K.CXX_BASE_SPECIFIER:
            base = child.type.get_canonical()
            found = base.kind != ci.TypeKind.RECORD or nontrivial_destructor(base)
        if found:
            break
    # The fields of the type itself, template arguments filled in; a closure's captures too.
    found = found or any(nontrivial_destructor(f.type) for f in t.get_fields())
    _destructor_cache[key] = found
    return found


def is_coroutine_body(path, body, nested):
    text_range = (body.extent.start.offset, body.extent.end.offset)
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    inner = text[text_range[0]:text_range[1]]
    for s, e in nested:
        inner = inner[: s - text_range[0]] + " " * (e - s) + inner[e - text_range[0]:]
    inner = _LEX.sub(lambda m: m.group(0) if m.group(0) == "co_await" else " ", inner)
    return re.search(r"\b(co_await|co_return|co_yield)\b", inner) is not None


def body_of(cursor):
    """The body of a function or lambda: a compound statement, or the statement clang wraps
    a coroutine's in. None for a declaration without one."""
    body = None
    for child in cursor.get_children():
        if child.kind.is_statement():
            body = child
    return body


def lambda_ranges(cursor):
    """Extents of the lambda bodies below `cursor`: their co_awaits are theirs, not its."""
    out = []
    for c in cursor.walk_preorder():
        if c.kind == K.LAMBDA_EXPR and c != cursor:
            body = body_of(c)
            if body is not None:
                out.append((body.extent.start.offset, body.extent.end.offset))
    return out


def full_expression(stack):
    """The cursor of the full-expression that holds the last cursor of `stack`."""
    for i in range(len(stack) - 1, 0, -1):
        parent = stack[i - 1]
        if (parent.kind.is_statement() or parent.kind in (K.VAR_DECL, K.FIELD_DECL, K.PARM_DECL)
                or parent.kind in FUNCTION_KINDS):
            if parent.kind == K.VAR_DECL:
                return parent
            return stack[i]
    return stack[-1]


def awaited_at_once(stack):
    """True when the call at the top of `stack` is the operand of a co_await in the same
    full-expression (its closure then lives until the coroutine has finished)."""
    call = stack[-1]
    root = full_expression(stack)
    path = call.location.file.name
    start = root.extent.start.offset
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    before = text[start:call.extent.start.offset]
    return re.search(r"\bco_await\s*(std::move\s*\(\s*)?$", before) is not None


# Calls that run the task they are given to its end before they return, so a closure built in
# their argument outlives its coroutine: rt::block_on, and the tests' `run`, which wraps it.
RUNS_TO_COMPLETION = {"block_on", "run"}


def enclosing_call(stack, index):
    """The call expression that holds stack[index], looking through implicit conversions."""
    for i in range(index - 1, -1, -1):
        c = stack[i]
        if c.kind == K.CALL_EXPR:
            return c
        if c.kind != K.UNEXPOSED_EXPR:
            return None
    return None


def calls_closure(call):
    """True when `call` calls a closure's operator(), not a function the closure is handed
    to (a std::function built from it is a call expression too)."""
    target = call.referenced
    return target is not None and target.kind == K.CXX_METHOD and target.spelling == "operator()"


def check_tu(entry):
    path, args = entry
    index = ci.Index.create()
    tu = index.parse(path, args=args + CLANG_ARGS)
    findings = []
    for d in tu.diagnostics:
        if d.severity >= ci.Diagnostic.Error:
            loc = d.location
            where = loc.file.name if loc.file else path
            findings.append((where, loc.line, loc.column, "parse-error", d.spelling))
    stack = []

    def report(cursor, rule, **fields):
        loc = cursor.location
        findings.append((loc.file.name, loc.line, loc.column, rule, RULES[rule].format(**fields)))

    def visit(cursor):
        loc = cursor.location
        if loc.file is not None and not in_tree(loc.file.name):
            return
        stack.append(cursor)
        kind = cursor.kind
        if kind in FUNCTION_KINDS:
            check_function(cursor)
        if kind == K.INIT_LIST_EXPR:
            t = cursor.type.get_canonical()
            if t.kind == ci.TypeKind.RECORD and nontrivial_destructor(t):
                root = full_expression(stack)
                if holds_await(loc.file.name, root.extent.start.offset, root.extent.end.offset,
                               lambda_ranges(root)):
                    report(cursor, "aggregate-in-await", type=cursor.type.spelling)
        if kind == K.LAMBDA_EXPR:
            check_lambda(cursor)
        for child in cursor.get_children():
            visit(child)
        stack.pop()

    def check_lambda(cursor):
        loc = cursor.location
        root = full_expression(stack)
        copies = [f.type.spelling for f in cursor.type.get_fields()
                  if f.type.kind not in (ci.TypeKind.LVALUEREFERENCE, ci.TypeKind.RVALUEREFERENCE)
                  and nontrivial_destructor(f.type)]
        if copies and holds_await(loc.file.name, root.extent.start.offset,
                                  root.extent.end.offset, lambda_ranges(root)):
            report(cursor, "lambda-in-await", type=", ".join(sorted(set(copies))))
        # A lambda coroutine called where it is written: `[..]() -> Task<> {..}()`.
        if not list(cursor.type.get_fields()):
            return
        call = enclosing_call(stack, len(stack) - 1)
        body = body_of(cursor)
        if (call is None or body is None or not calls_closure(call) or
                not is_coroutine_body(loc.file.name, body, lambda_ranges(body))):
            return
        depth = stack.index(call)
        if awaited_at_once(stack[: depth + 1]):
            return
        runner = enclosing_call(stack, depth)
        if runner is not None and runner.spelling in RUNS_TO_COMPLETION:
            return
        report(cursor, "spawned-lambda-captures")

    def check_function(cursor):
        body = body_of(cursor)
        if body is None or cursor.location.file is None:
            return
        if not is_coroutine_body(cursor.location.file.name, body, lambda_ranges(body)):
            return
        for p in cursor.get_children():
            if p.kind != K.PARM_DECL:
                continue
            # A reference to const binds to a temporary, a view to a buffer the caller may
            # free: both may die while the coroutine sleeps. A reference to non-const names
            # an object the caller owns and keeps for the task's life, as `this` does.
            t = p.type
            const_ref = (t.kind == ci.TypeKind.LVALUEREFERENCE and
                         t.get_pointee().is_const_qualified())
            view = VIEW_TYPES.match(t.get_canonical().spelling) is not None
            if const_ref or t.kind == ci.TypeKind.RVALUEREFERENCE or view:
                report(p, "reference-parameter", name=p.spelling, type=t.spelling)

    visit(tu.cursor)
    return findings


COROUTINE = re.compile(r"\bco_(await|return|yield)\b")


def coroutine_headers():
    """(path, names it is included by) of each header in the tree that holds a coroutine."""
    out = []
    for top in ("app", "core", "platform", "sim", "tests", "bench"):
        for folder, _, names in os.walk(os.path.join(ROOT, top)):
            for name in names:
                if not name.endswith(".hpp"):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    if not COROUTINE.search(f.read()):
                        continue
                rel = os.path.relpath(path, ROOT).split(os.sep)
                spellings = {name}
                if "include" in rel:
                    spellings.add("/".join(rel[rel.index("include") + 1:]))
                out.append((path, tuple(sorted(spellings))))
    return out


def compile_entries(build_dir, only):
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        db = json.load(f)
    entries = []
    # A header's coroutines are read in the first file that includes it.
    unread = set(coroutine_headers()) if not only else set()
    for e in db:
        path = os.path.realpath(e["file"])
        if not in_tree(path) or (only and path not in only):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        included = {h for h in unread if any(text.count('"' + t + '"') for t in h[1])}
        if not only and not COROUTINE.search(text) and not included:
            continue
        unread -= included
        words = shlex.split(e["command"]) if "command" in e else e["arguments"]
        args, skip = [], False
        for w in words[1:]:
            if skip:
                skip = False
                continue
            if w in ("-o", "-MF", "-MT", "-MQ"):
                skip = True
                continue
            if w in ("-c", "-MD", "-MMD") or w == e["file"] or w.startswith("-W") or \
                    w.startswith("-f") and "sanitize" in w:
                continue
            args.append(w)
        entries.append((path, args))
    return entries


def run(entries):
    seen = set()
    workers = min(len(entries), os.cpu_count() or 1) or 1
    with ProcessPoolExecutor(max_workers=workers) as pool:
        for found in pool.map(check_tu, entries):
            seen.update(found)
    return sorted(seen)


EXPECT = re.compile(r"//\s*finds:\s*([a-z-]+(?:\s*,\s*[a-z-]+)*)")


def expect(files):
    include = ["-I" + os.path.join(ROOT, "platform/rt/include")]
    entries = [(os.path.realpath(f), ["-std=c++20", "-DASIO_STANDALONE", "-DASIO_NO_DEPRECATED",
                                      *include]) for f in files]
    found = run(entries)
    wanted = set()
    for path, _ in entries:
        with open(path) as f:
            for number, line in enumerate(f, 1):
                m = EXPECT.search(line)
                if m:
                    for rule in m.group(1).split(","):
                        wanted.add((path, number, rule.strip()))
    got = {(p, line, rule) for p, line, _, rule, _ in found}
    failed = False
    for p, line, rule in sorted(wanted - got):
        print(f"{os.path.relpath(p, ROOT)}:{line}: missed: {rule}")
        failed = True
    for p, line, col, rule, text in found:
        if (p, line, rule) not in wanted:
            print(f"{os.path.relpath(p, ROOT)}:{line}:{col}: not expected: {rule}: {text}")
            failed = True
    print(f"check-coroutines: {len(wanted)} expected findings, {len(got)} found")
    return 1 if failed else 0


def main(argv):
    if len(argv) >= 2 and argv[1] == "--expect":
        return expect(argv[2:])
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    only = {os.path.realpath(p) for p in argv[2:]}
    entries = compile_entries(argv[1], only)
    found = run(entries)
    for p, line, col, rule, text in found:
        print(f"{os.path.relpath(p, ROOT)}:{line}:{col}: {rule}: {text}")
    print(f"check-coroutines: {len(entries)} files read, {len(found)} findings")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
