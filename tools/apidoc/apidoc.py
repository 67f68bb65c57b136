#!/usr/bin/env python3
"""The API reference of the KX library, read from its headers.

Every facility class that LIBRARY (lib/kx.h) joins is one section; its public
members are listed with the comment above them (a comment heads the group of
declarations that follows it without a blank line) or beside them, the first
sentence as the summary, and the examples (examples/*/main.cpp) that call
them. Records (structs of namespace KX_Lib) and constants (enums) of the same
headers follow. Members after a line "// ---- Inside the library" are what the
frame loop and the other facilities call: listed apart, and not a game's API.

    apidoc.py SOURCE_DIR OUT_DIR          writes OUT_DIR/index.html
    apidoc.py SOURCE_DIR --check [KNOWN]  lists public operations without a comment; exit 1 for
                                          any not in the file KNOWN (one "header: KX.Name" a line)
"""
import html
import os
import re
import sys

DECL_END = re.compile(r"[;{}]\s*(//.*)?$")
INTERNAL = "// ---- Inside the library"


def strip_comment(line):
    i = line.find("//")
    return (line[:i], line[i + 2:].strip()) if i >= 0 else (line, "")


def facility_classes(src):
    """(class name, header path) for each base of LIBRARY, in order."""
    kx_h = open(os.path.join(src, "lib/kx.h"), encoding="utf-8").read()
    bases = re.findall(r"public\s+(Kx\w+)", kx_h[kx_h.index("class LIBRARY"):])
    headers = {}
    for root, _, files in os.walk(os.path.join(src, "lib")):
        for f in files:
            if f.endswith(".h"):
                path = os.path.join(root, f)
                for name in re.findall(r"^class\s+(Kx\w+)", open(path, encoding="utf-8").read(), re.M):
                    headers[name] = path
    return [(b, headers[b]) for b in bases if b in headers]


def member_name(decl):
    """The declared name of one public declaration, or None."""
    decl = re.sub(r"__attribute__\s*\(\(.*?\)\)", "", decl)
    decl = re.sub(r"\s+", " ", decl).strip()
    if not decl or decl.startswith(("using ", "friend ", "static_assert", "enum", "struct ", "class ", "template")):
        return None
    if "operator" in decl:
        return None
    if "(" in decl:
        head = decl[:decl.index("(")].strip()
        name = re.findall(r"[~\w]+$", head)
        if not name or name[0].startswith("~") or " " not in head and "::" not in head:
            return None   # constructors and destructors
        return name[0]
    head = re.split(r"[=\[{;]", decl)[0].strip()
    name = re.findall(r"(\w+)$", head)
    return name[0] if name else None


def parse_class(path, cls):
    """Public members of `cls`: dicts of name, declaration, comment, internal."""
    lines = open(path, encoding="utf-8").read().split("\n")
    start = next(i for i, l in enumerate(lines) if re.match(r"class\s+%s\b" % cls, l))
    members, comment, group, public, depth, decl = [], [], "", False, 0, ""
    internal = False
    for line in lines[start + 1:]:
        code, trailing = strip_comment(line)
        stripped = line.strip()
        if depth == 0 and re.match(r"^\s*};", line):
            break
        if depth == 0 and stripped.startswith(INTERNAL):
            internal, comment, group = True, [], ""
            continue
        if depth == 0 and re.match(r"^\s*(public|private|protected)\s*:", line):
            public = "public" in line
            comment, group = [], ""
            continue
        if depth == 0 and not decl:
            if stripped.startswith("//"):
                if group and not comment:
                    group = ""
                comment.append(stripped[2:].strip())
                continue
            if not stripped:
                comment, group = [], ""
                continue
            if comment:
                group, comment = " ".join(c for c in comment if not set(c) <= set("-")), []
        if depth == 0:
            decl += " " + code.strip()
        depth += code.count("{") - code.count("}")
        if depth == 0 and decl and DECL_END.search(code.rstrip() or ";"):
            if code.rstrip().endswith((";", "}")) or code.rstrip().endswith("{"):
                name = member_name(decl)
                if public and name:
                    members.append({"name": name, "decl": decl.strip(), "doc": trailing or group,
                                    "operation": "(" in decl, "internal": internal})
                decl = ""
    return members


def records(path):
    """(name, comment) of each struct of the header, and (name, comment) of its enums' constants."""
    lines = open(path, encoding="utf-8").read().split("\n")
    recs, consts, comment = [], [], []
    for line in lines:
        s = line.strip()
        if s.startswith("//"):
            comment.append(s[2:].strip())
            continue
        m = re.match(r"struct\s+([A-Z][A-Z0-9_]+)\s*\{", s)
        if m:
            recs.append((m.group(1), " ".join(comment)))
        m = re.match(r"enum\s*(?:class\s+\w+\s*)?:\s*\w+\s*\{(.*)", s)
        if m and not line.startswith(" "):
            names = re.findall(r"\b([A-Z][A-Z0-9_]+)\b", m.group(1))
            consts.append((", ".join(names), " ".join(comment)))
        comment = [] if s or not comment else comment
        if not s:
            comment = []
    return recs, consts


def summary(doc):
    m = re.match(r"(.+?[.:;])(\s|$)", doc)
    return m.group(1) if m else doc


def example_uses(src):
    uses = {}
    folder = os.path.join(src, "examples")
    for name in sorted(os.listdir(folder)):
        main = os.path.join(folder, name, "main.cpp")
        if os.path.isfile(main):
            for call in set(re.findall(r"\bKX\.(\w+)", open(main, encoding="utf-8").read())):
                uses.setdefault(call, []).append(name)
    return uses


def main():
    src = sys.argv[1]
    facilities = [(cls, path, parse_class(path, cls)) for cls, path in facility_classes(src)]
    if len(sys.argv) > 2 and sys.argv[2] == "--check":
        known = set()
        if len(sys.argv) > 3:
            known = {l.strip() for l in open(sys.argv[3], encoding="utf-8") if l.strip() and not l.startswith("#")}
        missing = ["%s: KX.%s" % (os.path.relpath(p, src), m["name"])
                   for _, p, ms in facilities for m in ms if m["operation"] and not m["doc"] and not m["internal"]]
        new = [m for m in missing if m not in known]
        for m in new:
            print("%s has no comment" % m)
        for m in sorted(known - set(missing)):
            print("%s is documented now: take it off %s" % (m, sys.argv[3]))
        ops = sum(1 for _, _, ms in facilities for m in ms if m["operation"] and not m["internal"])
        print("%d operations of the game's API in %d facilities: %d without a comment, %d of them new" %
              (ops, len(facilities), len(missing), len(new)))
        return 1 if new else 0
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)
    uses = example_uses(src)
    e = html.escape
    page = ["<!doctype html><meta charset=utf-8><title>KX API reference</title>",
            "<style>body{font-family:sans-serif;max-width:70em;margin:auto}code{background:#f3f3f3}"
            "td{vertical-align:top;padding:2px 8px}h2{border-bottom:1px solid #ccc}</style>",
            "<h1>KX API reference</h1><p>Every public member of <code>KX</code>, by facility. "
            "A game calls them on the one global object: <code>KX.Image_Load(\"a.png\")</code>.</p><ul>"]
    for cls, path, _ in facilities:
        page.append('<li><a href="#%s">%s</a> <small>%s</small></li>' % (cls, cls, e(os.path.relpath(path, src))))
    page.append("</ul>")
    for cls, path, members in facilities:
        head = open(path, encoding="utf-8").read().split("\n")
        intro = " ".join(l.strip()[2:].strip() for l in head if l.startswith("//")).strip()
        page.append('<h2 id="%s">%s</h2><p><small>%s</small></p><p>%s</p><table>' %
                    (cls, cls, e(os.path.relpath(path, src)), e(intro[:600])))
        for inside in (False, True):
            rows = [m for m in members if m["internal"] == inside]
            if inside and rows:
                page.append("</table><details><summary>Inside the library: what the frame loop and the other "
                            "facilities call (%d)</summary><table>" % len(rows))
            for m in rows:
                ex = ", ".join('<a href="../../examples/%s/main.cpp">%s</a>' % (n, n) for n in uses.get(m["name"], []))
                page.append("<tr><td><code>%s</code></td><td>%s</td><td>%s</td></tr>" %
                            (e(m["decl"]), e(summary(m["doc"])), ex))
            if inside and rows:
                page.append("</table></details><table>")
        page.append("</table>")
        recs, consts = records(path)
        if recs:
            page.append("<h3>Records</h3><table>" + "".join(
                "<tr><td><code>KX_Lib::%s</code></td><td>%s</td></tr>" % (n, e(summary(c))) for n, c in recs) + "</table>")
        if consts:
            page.append("<h3>Constants</h3><table>" + "".join(
                "<tr><td><code>%s</code></td><td>%s</td></tr>" % (e(n), e(summary(c))) for n, c in consts) + "</table>")
    with open(os.path.join(out, "index.html"), "w", encoding="utf-8") as f:
        f.write("\n".join(page))
    print("API reference: %s" % os.path.join(out, "index.html"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
