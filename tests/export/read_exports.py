#!/usr/bin/env python3
"""Reads what logreport --export and --metrics wrote with standard parsers and prints it in a
plain form that the tests compare: one line per item, each value hex-encoded UTF-8.

  read_exports.py json FILE   "section NAME-HEX TITLE-HEX FIELD:TYPE,..." then "row V V ..." per row
  read_exports.py csv FILE    "header N-HEX ..." then "row V V ..." per row (python's csv module)
  read_exports.py tsv FILE    the same for TSV, undoing its \\t \\n \\r \\\\ escapes
  read_exports.py prom FILE   "sample NAME LABEL=HEX,... VALUE" per sample (prometheus_client)
  read_exports.py mended FILE a JSON export whose rows hold "raw" (the bytes, hex) and "text"
                              (them as exported): "ok N" when every text is python's own
                              bytes.decode("utf-8", "replace") of the bytes, else the rows that differ

A value is i:DIGITS for a JSON number, t:HEX for a text and l:HEX for a list (its JSON, keys
in their order).  Exit status 77 when prometheus_client is not installed.
"""
import csv
import json
import sys


def hx(text):
    return text.encode("utf-8", "surrogatepass").hex()


def value(v):
    if isinstance(v, bool):
        raise SystemExit("a boolean in a row")
    if isinstance(v, int):
        return "i:%d" % v
    if isinstance(v, str):
        return "t:" + hx(v)
    if isinstance(v, list):
        return "l:" + hx(json.dumps(v, ensure_ascii=False, separators=(",", ":")))
    raise SystemExit("unexpected value %r" % (v,))


def read_json(path):
    with open(path, "rb") as f:
        data = f.read()
    doc = json.loads(data.decode("utf-8"))  # strict: the file must be UTF-8
    if set(doc) != {"generator", "generated", "inputs", "sections"}:
        raise SystemExit("unexpected keys %r" % sorted(doc))
    print("generator " + hx(doc["generator"]))
    for i in doc["inputs"]:
        print("input " + hx(i["name"]) + " " + hx(i["format"]) + " %d %d %d" % (i["bytes"], i["lines"], i["malformed"]))
    for s in doc["sections"]:
        fields = ",".join(hx(f["name"]) + ":" + f["type"] for f in s["fields"])
        print("section " + hx(s["name"]) + " " + hx(s["title"]) + " " + fields)
        names = [f["name"] for f in s["fields"]]
        for r in s["rows"]:
            if list(r) != names:
                raise SystemExit("row fields %r, declared %r" % (list(r), names))
            print("row " + " ".join(value(r[n]) for n in names))


def unescape_tsv(cell):
    out, i = [], 0
    while i < len(cell):
        c = cell[i]
        if c == "\\" and i + 1 < len(cell):
            out.append({"t": "\t", "n": "\n", "r": "\r", "\\": "\\"}.get(cell[i + 1], "\\" + cell[i + 1]))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def read_delimited(path, tsv):
    with open(path, newline="", encoding="utf-8") as f:
        if tsv:
            lines = f.read().split("\n")
            if lines and lines[-1] == "":
                lines.pop()
            rows = [[unescape_tsv(c) for c in line.split("\t")] for line in lines]
        else:
            rows = list(csv.reader(f, strict=True))
    if not rows:
        raise SystemExit("no header line")
    print("header " + " ".join(hx(n) for n in rows[0]))
    for r in rows[1:]:
        if len(r) != len(rows[0]):
            raise SystemExit("a row of %d fields under %d names" % (len(r), len(rows[0])))
        print("row " + " ".join("t:" + hx(c) for c in r))


def read_prom(path):
    try:
        from prometheus_client.parser import text_string_to_metric_families
    except ImportError:
        print("prometheus_client is not installed (Debian: python3-prometheus-client)", file=sys.stderr)
        sys.exit(77)
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    for family in text_string_to_metric_families(text):
        for s in family.samples:
            labels = ",".join(k + "=" + hx(v) for k, v in sorted(s.labels.items()))
            print("sample %s %s %r %s" % (s.name, labels or "-", s.value, family.type))


def check_mended(path):
    with open(path, "rb") as f:
        doc = json.loads(f.read().decode("utf-8"))
    n = 0
    for s in doc["sections"]:
        for r in s["rows"]:
            want = bytes.fromhex(r["raw"]).decode("utf-8", "replace")
            if r["text"] != want:
                print("differ " + r["raw"] + " " + hx(r["text"]) + " " + hx(want))
            n += 1
    print("ok %d" % n)


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "json":
        read_json(path)
    elif kind in ("csv", "tsv"):
        read_delimited(path, kind == "tsv")
    elif kind == "prom":
        read_prom(path)
    elif kind == "mended":
        check_mended(path)
    else:
        raise SystemExit("unknown kind " + kind)


main()
