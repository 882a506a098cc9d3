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

LIBCLANG = "/usr/lib/llvm-14/lib/libclang.so.1"
ci.Config.set_library_file(LIBCLANG)
ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
# Folders of the tree that hold no code of its own.
NOT_CODE = ("build", ".", "node_modules")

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
    "spawned-lambda-captures": "lambda coroutine with captures called on a closure that dies "
    "before its task ends (a temporary not awaited at once, or a local of a function that is "
    "not a coroutine, which returns under the task): its captures die with it; pass them as "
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
CHARACTER_TYPES = {ci.TypeKind.CHAR_S, ci.TypeKind.CHAR_U, ci.TypeKind.SCHAR, ci.TypeKind.UCHAR,
                   ci.TypeKind.WCHAR, ci.TypeKind.CHAR16, ci.TypeKind.CHAR32}


_in_tree = {}


def in_tree(name):
    """True for a file of the tree's own code (not a system header, not a generated file)."""
    if name not in _in_tree:
        path = os.path.realpath(name)
        _in_tree[name] = (path.startswith(ROOT + os.sep) and
                          not os.path.relpath(path, ROOT).startswith("build"))
    return _in_tree[name]


# Comments and literals, where a keyword is only text.
_NOT_CODE = r'//[^\n]*|/\*.*?\*/|R"([^(]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|' \
    r"'(?:\\.|[^'\\\n])*'"
_DEFINE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(\w+)((?:\\\n|[^\n])*)", re.M)
_macros = None


def keyword_macros():
    """(names of macros that suspend, names of macros that make a coroutine), from every
    file of the tree: a co_await spelled by a macro is a co_await all the same."""
    global _macros
    if _macros is None:
        suspend, coroutine = set(), set()
        for path in coroutine_files():
            with open(path, encoding="utf-8", errors="replace") as f:
                text = re.sub(_NOT_CODE, " ", f.read(), flags=re.S)
            for m in _DEFINE.finditer(text):
                if re.search(r"\bco_(await|yield)\b", m.group(2)):
                    suspend.add(m.group(1))
                if COROUTINE.search(m.group(2)):
                    coroutine.add(m.group(1))
        _macros = (suspend, coroutine)
    return _macros


def lexer(words):
    """Finds comments, literals and the given words; the words are the matches that are code."""
    names = "|".join(sorted(re.escape(w) for w in words))
    return re.compile(_NOT_CODE + r"|\b(?:" + names + r")\b", re.S)


# co_await written in the code, not in comments or literals, by file: a full-expression
# suspends when one lies inside its extent.
_awaits = {}


def await_offsets(path):
    if path not in _awaits:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        words = {"co_await", "co_yield"} | keyword_macros()[0]
        _awaits[path] = [m.start() for m in lexer(words).finditer(text) if m.group(0) in words]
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
    words = {"co_await", "co_return", "co_yield"} | keyword_macros()[1]
    return any(m.group(0) in words for m in lexer(words).finditer(inner))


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


def named_closure(call):
    """The lambda that initialised the local variable whose operator() `call` calls, if any."""
    children = list(call.get_children())
    if not children:
        return None
    c = children[0]  # the object called
    while c.kind == K.UNEXPOSED_EXPR and len(list(c.get_children())) == 1:
        c = next(c.get_children())
    var = c.referenced if c.kind == K.DECL_REF_EXPR else None
    if var is None or var.kind != K.VAR_DECL or var.semantic_parent is None or \
            var.semantic_parent.kind not in FUNCTION_KINDS:
        return None
    closure = var.type.get_canonical().spelling
    for d in var.walk_preorder():
        if d.kind == K.LAMBDA_EXPR and d.type.get_canonical().spelling == closure:
            return d
    return None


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
        if kind == K.CALL_EXPR and calls_closure(cursor):
            check_closure_call(cursor)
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

    def check_closure_call(call):
        """A lambda coroutine called on a named closure, a local of a function that is not a
        coroutine: the function returns, and its closure with it, under the running task."""
        lam = named_closure(call)
        if lam is None or not list(lam.type.get_fields()):
            return
        body = body_of(lam)
        if body is None or not is_coroutine_body(lam.location.file.name, body,
                                                 lambda_ranges(body)):
            return
        owner = next((c for c in reversed(stack[:-1]) if c.kind in FUNCTION_KINDS), None)
        owner_body = body_of(owner) if owner is not None else None
        if owner_body is None or is_coroutine_body(owner.location.file.name, owner_body,
                                                   lambda_ranges(owner_body)):
            return  # a coroutine's closures live until it ends, after what it awaits
        runner = enclosing_call(stack, len(stack) - 1)
        if runner is not None and runner.spelling in RUNS_TO_COMPLETION:
            return
        report(call, "spawned-lambda-captures")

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
            # A pointer names an object, as a reference to non-const does; but a pointer to
            # const characters is a view of text (`s.c_str()` of a temporary, a buffer).
            c_text = (t.kind == ci.TypeKind.POINTER and t.get_pointee().is_const_qualified() and
                      t.get_pointee().get_canonical().kind in CHARACTER_TYPES)
            view = VIEW_TYPES.match(t.get_canonical().spelling) is not None
            if const_ref or t.kind == ci.TypeKind.RVALUEREFERENCE or view or c_text:
                report(p, "reference-parameter", name=p.spelling, type=t.spelling)

    visit(tu.cursor)
    return findings


COROUTINE = re.compile(r"\bco_(await|return|yield)\b")
SOURCE = (".cpp", ".cc", ".cxx")
HEADER = (".hpp", ".h", ".hh", ".hxx")


def coroutine_files():
    """Every file of the tree's code that holds a coroutine keyword, wherever it lies."""
    out = []
    for folder, dirs, names in os.walk(ROOT):
        if folder == ROOT:
            dirs[:] = [d for d in dirs if not d.startswith(NOT_CODE)]
        for name in names:
            if not name.endswith(SOURCE + HEADER):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                if COROUTINE.search(f.read()):
                    out.append(path)
    return out


def coroutine_headers(files):
    """(path, names it is included by) of each header among `files`."""
    out = []
    for path in files:
        if not path.endswith(HEADER):
            continue
        rel = os.path.relpath(path, ROOT).split(os.sep)
        spellings = {rel[-1]}
        if "include" in rel:
            spellings.add("/".join(rel[rel.index("include") + 1:]))
        out.append((path, tuple(sorted(spellings))))
    return out


def checker_forms(path):
    """True for a file that only the checker's own test reads (it says what must be found)."""
    with open(path, encoding="utf-8", errors="replace") as f:
        return EXPECT.search(f.read()) is not None


def compile_entries(build_dir, only):
    """The (file, arguments) to read, and what of the tree's coroutine code none of them
    reaches: a file that no compile command builds, a header that no built file includes."""
    commands = os.path.join(build_dir, "compile_commands.json")
    if not os.path.isfile(commands):
        sys.exit(f"check-coroutines: {commands} is missing: configure the build with "
                 "CMAKE_EXPORT_COMPILE_COMMANDS (the top CMakeLists.txt sets it)")
    with open(commands) as f:
        db = json.load(f)
    entries = []
    files = coroutine_files() if not only else []
    # A header's coroutines are read in the first file that includes it.
    unread = set(coroutine_headers(files))
    unbuilt = {p for p in files if p.endswith(SOURCE) and not checker_forms(p)}
    for e in db:
        path = os.path.realpath(os.path.join(e.get("directory", ""), e["file"]))
        if not in_tree(path) or (only and path not in only):
            continue
        unbuilt.discard(path)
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
    return entries, sorted(unbuilt) + sorted(h[0] for h in unread)


def run(entries):
    seen = set()
    workers = min(len(entries), len(os.sched_getaffinity(0))) or 1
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


def load_libclang():
    """Fails at once, with the reason, when libclang cannot be loaded: every worker would."""
    try:
        ci.Index.create()
    except Exception as e:  # LibclangError, OSError: the text says which
        sys.exit(f"check-coroutines: cannot load {LIBCLANG} (python3-clang-14, "
                 f"scripts/install-deps.sh): {e}")


def main(argv):
    load_libclang()
    if len(argv) >= 2 and argv[1] == "--expect":
        return expect(argv[2:])
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    only = {os.path.realpath(p) for p in argv[2:]}
    entries, unreached = compile_entries(argv[1], only)
    if not entries:
        sys.exit(f"check-coroutines: no file of the tree to read in {argv[1]}")
    found = run(entries)
    for p, line, col, rule, text in found:
        print(f"{os.path.relpath(p, ROOT)}:{line}:{col}: {rule}: {text}")
    # Code the compile commands do not reach is not checked: that fails too, loudly.
    for p in unreached:
        print(f"{os.path.relpath(p, ROOT)}: not read: no compile command of {argv[1]} builds "
              "or includes it (configure with every part on)")
    print(f"check-coroutines: {len(entries)} files read, {len(found)} findings, "
          f"{len(unreached)} not read")
    return 1 if found or unreached else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
