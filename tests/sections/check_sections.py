#!/usr/bin/env python3
"""Checks the StatusOverview and BrokenLinks sections against counts made here from the logs.

On the real Combined, vhost-combined and W3C logs it runs logreport with --export, reads the
JSON with python's json module, and compares every status count of the overview, and for every
broken link its hits, first and last seen and top referrer, with a count of its own made from the
formats' rules alone (regular expressions, datetime).  The report page's own status table is
checked too.  Then it splits a log of several days into nightly parts, runs logreport with a
state file on each, and checks that the rows equal one run over everything (ties aside), and that
the "new" mark shows on the rows first seen that night.

Exit status: 0 every check passed, 1 a check failed, 77 the real logs are absent.
Only the standard library is used.
"""

import argparse
import datetime
import gzip
import html
import json
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
LOGS = SOURCE.parent / "shared" / "logs"
SKIPPED = 77

FAILED = []


def expect(condition, message):
    if not condition:
        FAILED.append(message)
        print("FAIL: " + message, file=sys.stderr)
    return condition


COMMON = re.compile(rb'^(?P<prefix>.*?)\[(?P<time>[^\]]+)\] "(?P<request>(?:[^"\\]|\\.)*)" (?P<status>\d{3}|-) (?:\d+|-)'
                    rb'(?: "(?P<referrer>(?:[^"\\]|\\.)*)" "(?:[^"\\]|\\.)*")?')
TARGET = re.compile(rb"[A-Za-z0-9_.\-]+ ([^ ]+)(?: HTTP/[0-9]+\.[0-9]+)?")


def text(b):
    return b.decode("utf-8", errors="replace")


def common_records(data, vhost_first):
    """(status, vhost, url, unix time, referrer or None) for each line of a Common-family log."""
    for line in data.split(b"\n"):
        line = line.rstrip(b"\r")
        m = COMMON.match(line)
        if not m:
            continue
        status = 0 if m.group("status") == b"-" else int(m.group("status"))
        t = m.group("request")
        target = TARGET.fullmatch(t)
        url = target.group(1) if target else t
        when = datetime.datetime.strptime(m.group("time").decode(), "%d/%b/%Y:%H:%M:%S %z").timestamp()
        ref = m.group("referrer")
        ref = None if ref in (None, b"-", b"") else ref
        vhost = ""
        if vhost_first:
            fields = m.group("prefix").split()
            host = fields[-4].decode().lower() if len(fields) >= 4 else "-"
            host = re.sub(r":\d+$", "", host)
            vhost = "" if host in ("-", "") else host
        yield status, vhost, text(url), int(when), None if ref is None else text(ref)


def w3c_records(data):
    columns = {}
    for line in data.split(b"\n"):
        line = line.rstrip(b"\r")
        if not line:
            continue
        if line.startswith(b"#"):
            if line.lower().startswith(b"#fields:"):
                columns = {name.decode().lower(): i for i, name in enumerate(line[8:].split())}
            continue
        f = line.split(b" ")
        get = lambda name: f[columns[name]] if name in columns and columns[name] < len(f) else b"-"
        url = get("cs-uri-stem")
        if get("cs-uri-query") != b"-":
            url += b"?" + get("cs-uri-query")
        status = 0 if get("sc-status") == b"-" else int(get("sc-status"))
        when = datetime.datetime.strptime((get("date") + b" " + get("time")).decode(), "%Y-%m-%d %H:%M:%S")
        when = when.replace(tzinfo=datetime.timezone.utc).timestamp()
        host = get("cs-host") if "cs-host" in columns else get("s-sitename")
        host = host.decode().lower()
        ref = get("cs(referer)")
        yield status, "" if host == "-" else host, text(url), int(when), None if ref in (b"-", b"") else text(ref)


def iso(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def expected_of(records):
    statuses, links = {}, {}
    for status, vhost, url, when, ref in records:
        statuses[status] = statuses.get(status, 0) + 1
        if status < 400:
            continue
        link = links.setdefault((status, vhost, url), {"hits": 0, "first": when, "last": when, "refs": {}, "none": 0})
        link["hits"] += 1
        link["first"] = min(link["first"], when)
        link["last"] = max(link["last"], when)
        if ref is None:
            link["none"] += 1
        else:
            link["refs"][ref] = link["refs"].get(ref, 0) + 1
    return statuses, links


def run(logreport, args, cwd):
    proc = subprocess.run([str(logreport)] + args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=300)
    err = proc.stderr.decode("utf-8", errors="replace")
    for report in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
        if report in err:
            raise RuntimeError("sanitizer report from logreport:\n" + err)
    return proc.returncode, err


def sections_of(export):
    return {s["name"]: s for s in json.loads(Path(export).read_text(encoding="utf-8"))["sections"]}


def status_table(page):
    """Status -> requests as the page's "By status" table shows them."""
    raw = page.read_text(encoding="utf-8", errors="replace")
    start = raw.find('<span class="plugin">StatusOverview</span>')
    part = raw[raw.find("<h3>By status</h3>", start):raw.find("</table>", raw.find("<h3>By status</h3>", start))]
    shown = {}
    for label, n in re.findall(r'<tr><th scope="row">([^<]*)</th><td class="num">([\d,]+)</td>', part):
        shown[0 if label.startswith("-") else int(label.split()[0])] = int(n.replace(",", ""))
    return shown


def check_log(logreport, name, data, records, work):
    path = LOGS / name
    statuses, links = expected_of(records)
    export, page = work / (name + ".json"), work / (name + ".html")
    code, err = run(logreport, [str(path), "-q", "--set", "MaxListLength=0", "--set", "BrokenLinksReferrerLimit=100000",
                                "--export", str(export), "-o", str(page)], work)
    if not expect(code == 0, "%s: logreport exited %d: %s" % (name, code, err)):
        return
    got = sections_of(export)
    overview = {r["status"]: r["requests"] for r in got["StatusOverview"]["rows"]}
    expect(overview == statuses, "%s: overview %r, counted %r" % (name, overview, statuses))
    expect(status_table(page) == statuses, "%s: the page's status table %r, counted %r" % (name, status_table(page), statuses))
    rows = {(r["status"], r["vhost"], r["url"]): r for r in got["BrokenLinks"]["rows"]}
    expect(set(rows) == set(links), "%s: broken links differ: only shown %r, only counted %r"
           % (name, sorted(set(rows) - set(links))[:5], sorted(set(links) - set(rows))[:5]))
    top_checked = 0
    for key, want in links.items():
        row = rows.get(key)
        if row is None:
            continue
        expect(row["hits"] == want["hits"], "%s: %r hits %d, counted %d" % (name, key, row["hits"], want["hits"]))
        expect(row["first_seen"] == iso(want["first"]) and row["last_seen"] == iso(want["last"]),
               "%s: %r seen %s to %s, counted %s to %s" % (name, key, row["first_seen"], row["last_seen"],
                                                          iso(want["first"]), iso(want["last"])))
        refs = {r["referrer"]: r["hits"] for r in row["referrers"]}
        expect(refs == want["refs"] and row["no_referrer"] == want["none"] and row["other_referrers"] == 0,
               "%s: %r referrers %r (none %d), counted %r (none %d)" % (name, key, refs, row["no_referrer"],
                                                                        want["refs"], want["none"]))
        counts = sorted(want["refs"].values(), reverse=True)
        if counts and (len(counts) == 1 or counts[0] > counts[1]):
            top = max(want["refs"], key=want["refs"].get)
            expect(row["referrers"][0]["referrer"] == top, "%s: %r top referrer %r, counted %r"
                   % (name, key, row["referrers"][0]["referrer"], top))
            top_checked += 1
    # With the default limit every hit is still counted once: by a referrer, as none, or as other.
    limited = work / (name + ".limited.json")
    run(logreport, [str(path), "-q", "--set", "BrokenLinksReferrerLimit=2", "--export", str(limited)], work)
    for r in sections_of(limited)["BrokenLinks"]["rows"]:
        total = sum(x["hits"] for x in r["referrers"]) + r["no_referrer"] + r["other_referrers"]
        expect(len(r["referrers"]) <= 2 and total == r["hits"],
               "%s: with a limit of 2 referrers, %r holds %d referrers and %d of %d hits"
               % (name, r["url"], len(r["referrers"]), total, r["hits"]))
    print("check_sections: %s: %d statuses, %d broken links, %d top referrers as counted"
          % (name, len(statuses), len(links), top_checked))


# The cell of a row: the status (in the element its anchor is on), the URL (a link with --site,
# else text), the new mark; a long cell after an excerpt in its <summary>.
NEW_ROW = re.compile(r'<td data-label="Status - URL">(?:<details[^>]*><summary>.*?</summary><div>)?'
                     r'(?:<span id="[^"]*">)?(\d+)(?:</span>)? -  (?:<a href=\'[^\']*\'>)?(.*?)(?:</a>)?'
                     r'( <span class="new">new</span>)?(?:</div></details>)?</td>')


def mended(url):
    """The URL as the page shows it: C0 controls but tab and line feed, DEL, C1 controls and
    noncharacters as U+FFFD."""
    out = []
    for ch in url:
        c = ord(ch)
        control = (c < 0x20 and ch not in "\t\n") or 0x7F <= c <= 0x9F
        out.append("\ufffd" if control or 0xFDD0 <= c <= 0xFDEF or (c & 0xFFFE) == 0xFFFE else ch)
    return "".join(out)


def new_rows(page):
    raw = page.read_text(encoding="utf-8", errors="replace")
    part = raw[raw.find('<span class="plugin">BrokenLinks</span>'):]
    part = part[:part.find("</table>")]
    return {(int(s), html.unescape(u)) for s, u, new in NEW_ROW.findall(part) if new}


def comparable(section):
    rows = {}
    for r in section["rows"]:
        r = dict(r)
        if "referrers" in r:
            r["referrers"] = {x["referrer"]: x["hits"] for x in r["referrers"]}
        key = tuple(r[k] for k in ("status", "vhost", "url") if k in r)
        rows[key] = r
    return rows


def check_nights(logreport, work):
    name = "apache-combined-honeynet-2004.log"
    data = (LOGS / name).read_bytes()
    lines = [l for l in data.split(b"\n") if l]
    day = lambda l: COMMON.match(l).group("time")[:11] if COMMON.match(l) else b""
    days = sorted({day(l) for l in lines}, key=lambda d: datetime.datetime.strptime(d.decode(), "%d/%b/%Y"))
    nights = [days[:2], days[2:4], days[4:]]
    state = work / "nights.state"
    seen = set()
    for i, part in enumerate(nights):
        night = work / ("night%d.log" % i)
        night.write_bytes(b"".join(l + b"\n" for l in lines if day(l) in part))
        page = work / ("night%d.html" % i)
        code, err = run(logreport, [night.name, "-q", "--set", "MaxListLength=0", "--state", state.name,
                                    "--export", "night%d.json" % i, "-o", page.name], work)
        expect(code == 0, "night %d: logreport exited %d: %s" % (i, code, err))
        keys = {(s, mended(u)) for s, _, u, _, _ in common_records(night.read_bytes(), False) if s >= 400}
        first = keys - seen
        seen |= keys
        expect(new_rows(page) == first, "night %d: rows marked new %r, first failed that night %r"
               % (i, sorted(new_rows(page))[:5], sorted(first)[:5]))
    whole = work / "whole.json"
    run(logreport, ["night0.log", "night1.log", "night2.log", "-q", "--export", whole.name], work)
    nightly, once = sections_of(work / "night2.json"), sections_of(whole)
    for section in ("StatusOverview", "BrokenLinks"):
        expect(comparable(nightly[section]) == comparable(once[section]),
               "%s: the nightly runs' rows differ from one run over everything" % section)
    print("check_sections: %d nights of %s: the same rows as one run, new marks on the night a URL first failed"
          % (len(nights), name))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--logreport", required=True, type=Path)
    args = parser.parse_args()
    if not LOGS.is_dir():
        print("check_sections: skipped: %s is absent" % LOGS)
        return SKIPPED
    logreport = args.logreport.resolve()
    with tempfile.TemporaryDirectory(prefix="logreport-sections-") as tmp:
        work = Path(tmp)
        for name, vhost in (("nginx-combined-podcast.log", False), ("apache-vhost-combined-dmjacas.log", True),
                            ("apache-combined-honeynet-2004.log", False)):
            data = (LOGS / name).read_bytes()
            check_log(logreport, name, data, list(common_records(data, vhost)), work)
        name = "iis-w3c-waikolai-u_ex091107.log"
        check_log(logreport, name, None, list(w3c_records((LOGS / name).read_bytes())), work)
        check_nights(logreport, work)
    print("check_sections: %d failed" % len(FAILED))
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main())
