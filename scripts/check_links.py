#!/usr/bin/env python3
"""The layer check at link level: which folder's code calls which.

scripts/check_layers.sh holds the includes to the layer order; this holds the
built objects to it. It reads every object's defined and undefined symbols
(nm), resolves each undefined symbol to the object that defines it, and
reports each reference from a folder to a folder that folder may not see:

    support -> frame -> sql -> dal -> engine -> stmt
    support -> http -> crm (which sees the link interface of dal)

A reference against the order passes only when scripts/link_seams.txt
declares it (folder, folder, symbol, and why). A declared seam that no object
uses any more fails too, so the list shrinks with the code and never holds
more than is used.

Only strong definitions (T, D, B, R) count: weak ones (W, V) are inline
functions and template instances of headers, which every user carries and
the include check already holds to the order. Symbols of other libraries are
not looked at.

Usage:
  check_links.py OBJECT_DIR            check the objects under OBJECT_DIR (the
                                       folder of an object is the name of the
                                       directory that holds it)
  check_links.py --objects-from FILE   the objects named in FILE, one a line
  check_links.py --listing FILE        the same over `nm -A -C` output
  check_links.py --figures OBJECT_DIR  print the layering figures instead:
                                       objects that all reach one another,
                                       STMT's fields, engine functions that
                                       take a STMT*, calls between folders
  --seams FILE                         the declared seams (default: beside
                                       this script)
  --src DIR                            the source tree for --figures
Exit status: 0 clean, 1 a reference against the order or a stale seam, 2 bad
use.
"""
import argparse
import collections
import os
import re
import subprocess
import sys

# Which folders a folder may call; the same order as scripts/check_layers.sh.
ALLOWED = {
    "support": set(),
    "frame": {"support"},
    "sql": {"support", "frame"},
    "dal": {"support", "frame", "sql"},
    "engine": {"support", "frame", "sql", "dal"},
    "stmt": {"support", "frame", "sql", "dal", "engine"},
    "http": {"support"},
    "crm": {"support", "http", "dal"},
    "setup": set(),
}
STRONG = set("TDBR")
HERE = os.path.dirname(os.path.abspath(__file__))


def bare_name(symbol):
    """A demangled symbol without its parameter list and ABI tags: `f(STMT*)`
    is `f`."""
    symbol = re.sub(r"\[abi:[^\]]*\]", "", symbol)
    depth = 0
    for i, c in enumerate(symbol):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0 and not symbol[:i].endswith("operator"):
            return symbol[:i]
    return symbol


def parse_listing(lines):
    """`nm -A -C` lines into {object: (defined set, undefined set, all defined)}.

    A line is `object:value type name` or `object: <blanks> U name`."""
    objects = collections.defaultdict(lambda: (set(), set(), {}))
    pattern = re.compile(r"^(.*?\.o):\s*([0-9a-fA-F]*)\s+([A-Za-z?-])\s+(.*)$")
    for line in lines:
        line = line.rstrip("\n")
        m = pattern.match(line)
        if not m:
            continue
        obj, _, kind, name = m.groups()
        defined, undefined, every = objects[obj]
        if kind == "U":
            undefined.add(name)
        elif kind in STRONG:
            defined.add(name)
            every[name] = kind
        elif kind in "tdbr":
            every[name] = kind
    return objects


def nm_listing(files, where):
    if not files:
        sys.exit("check_links: no object files in %s (build first)" % where)
    files = sorted(files)
    out = subprocess.run(["nm", "-A", "-C"] + files, check=True, capture_output=True, text=True).stdout
    return out.splitlines()


def folder_of(obj):
    return os.path.basename(os.path.dirname(obj))


def references(objects):
    """Every (object, symbol, defining object) of a reference between objects."""
    owner = {}
    for obj, (defined, _, _) in objects.items():
        for name in defined:
            owner.setdefault(name, obj)
    for obj, (_, undefined, _) in objects.items():
        for name in undefined:
            target = owner.get(name)
            if target and target != obj:
                yield obj, name, target


def read_seams(path):
    """Declared seams: `from to symbol  # why`, one a line; # starts a comment."""
    seams = {}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            parts = text.split(None, 2)
            if len(parts) != 3 or parts[0] not in ALLOWED or parts[1] not in ALLOWED:
                sys.exit("%s:%d: not `from-folder to-folder symbol`" % (path, number))
            seams[(parts[0], parts[1], parts[2].strip())] = number
    return seams


def check(objects, seams, seams_path):
    against = collections.defaultdict(set)  # (from, to, symbol) -> objects
    for obj, name, target in references(objects):
        source, dest = folder_of(obj), folder_of(target)
        if source == dest:
            continue
        if source not in ALLOWED:
            against[(source, dest, "(folder has no place in the layer order)")].add(obj)
            continue
        if dest in ALLOWED[source]:
            continue
        against[(source, dest, bare_name(name))].add(os.path.basename(obj))
    bad = 0
    for key in sorted(against):
        if key in seams:
            continue
        source, dest, name = key
        print("%s calls %s: %s (from %s)" % (source, dest, name, ", ".join(sorted(against[key]))))
        bad = 1
    for key, number in sorted(seams.items(), key=lambda kv: kv[1]):
        if key not in against:
            print("%s:%d: seam %s -> %s %s is no longer used: remove it" % (seams_path, number, *key))
            bad = 1
    if bad:
        print("link check failed: see the order in scripts/check_links.py and the seams in %s" % seams_path,
              file=sys.stderr)
    return bad


def largest_component(objects):
    """Size of the largest set of objects that all reach one another."""
    graph = collections.defaultdict(set)
    for obj, _, target in references(objects):
        graph[obj].add(target)
    nodes = sorted(objects)
    index, low, on_stack, stack, best = {}, {}, set(), [], []
    counter = [0]
    for root in nodes:
        if root in index:
            continue
        work = [(root, iter(sorted(graph[root])))]
        index[root] = low[root] = counter[0]
        counter[0] += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > len(best):
                    best = component
    return best


def struct_fields(header, name):
    """Member declarations of `struct name { ... };` in a header."""
    text = open(header).read()
    m = re.search(r"^struct %s \{\n(.*?)^\};" % re.escape(name), text, re.S | re.M)
    if not m:
        return 0
    count = 0
    for line in m.group(1).splitlines():
        code = line.split("//", 1)[0].strip()
        if code.endswith(";") and ("(" not in code or "(*" in code):
            count += 1
    return count


def figures(objects, src):
    component = largest_component(objects)
    print("objects: %d" % len(objects))
    print("largest set of objects that all reach one another: %d" % len(component))
    by_folder = collections.Counter(folder_of(o) for o in component)
    print("  by folder: " + ", ".join("%s %d" % kv for kv in sorted(by_folder.items())))
    print("STMT fields: %d" % struct_fields(os.path.join(src, "frame", "handles.h"), "STMT"))
    engine_functions = set()  # (object, function): a file's own static functions count apart
    taking_stmt = set()
    for obj, (_, _, every) in objects.items():
        if folder_of(obj) != "engine":
            continue
        for name, kind in every.items():
            if kind not in "Tt" or "(" not in name or "[clone" in name:
                continue
            engine_functions.add((obj, name))
            params = name[len(bare_name(name)):]
            if re.search(r"\bSTMT\s*\*", params):
                taking_stmt.add((obj, name))
    print("engine functions: %d, taking a STMT*: %d" % (len(engine_functions), len(taking_stmt)))
    calls = collections.defaultdict(set)
    for obj, name, target in references(objects):
        calls[(folder_of(obj), folder_of(target))].add(bare_name(name))
    print("calls between folders against the order (distinct symbols):")
    for (source, dest), names in sorted(calls.items()):
        if source != dest and source in ALLOWED and dest not in ALLOWED[source]:
            print("  %s -> %s: %d  (%s)" % (source, dest, len(names), " ".join(sorted(names))))


def main():
    ap = argparse.ArgumentParser(description="The layer check at link level.")
    ap.add_argument("object_dir", nargs="?")
    ap.add_argument("--listing")
    ap.add_argument("--objects-from")
    ap.add_argument("--seams", default=os.path.join(HERE, "link_seams.txt"))
    ap.add_argument("--figures", action="store_true")
    ap.add_argument("--src", default=os.path.join(os.path.dirname(HERE), "src"))
    args = ap.parse_args()
    if sum(1 for a in (args.object_dir, args.listing, args.objects_from) if a) != 1:
        ap.print_usage(sys.stderr)
        return 2
    if args.listing:
        with open(args.listing) as f:
            objects = parse_listing(f)
    elif args.objects_from:
        with open(args.objects_from) as f:
            files = [line.strip() for line in f if line.strip()]
        objects = parse_listing(nm_listing(files, args.objects_from))
    else:
        files = []
        for root, _, names in os.walk(args.object_dir):
            files += [os.path.join(root, n) for n in names if n.endswith(".o")]
        objects = parse_listing(nm_listing(files, args.object_dir))
    if args.figures:
        figures(objects, args.src)
        return 0
    return check(objects, read_seams(args.seams), args.seams)


if __name__ == "__main__":
    sys.exit(main())
