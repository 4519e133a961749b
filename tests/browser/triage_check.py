"""The report as a triage page, checked in Chromium through the DevTools protocol: at 1280 and
390 px, light and dark, at 360 px, and printed without background graphics, on the real logs,
reports after several nightly runs with a state (of a real log, and of generated logs with
--site, which fill every list of #attention), the hostile report and the sample report.

- every page parses without one error by parse5 (the HTML standard's parser), and axe-core
  finds no violation in it, light or dark, at either width (both from npm, installed into the
  output directory from tests/browser/package-lock.json; skipped with a message without npm);
- at 390 and 360 px nothing scrolls sideways; #attention starts within the first 900 px at every
  width and names the broken links new since the last run (their count, the ones with most hits)
  and the 5xx URLs counted here from the logs, each link leading to an element of the page;
- on a phone's first screen (390x844, and 360x640, a small phone) every list of #attention shows
  its heading and its first row, of at most two lines; a list that shows only its first rows has
  a visible link that, followed, shows all of them, and a row cut from the screen shows when its
  link has the focus; no row is out of a screen reader's reach;
- printed, every bar and trend is drawn by a border (which prints without background graphics)
  and the chart by SVG, every row of #attention is printed (also from a phone's window), and
  nothing is wider than the paper.
Screenshots of every page in every mode go to the output directory.

Each page is loaded once for the wide window and once for the phones, and checked in each of
their modes in turn (LOADS), and once printed; --shard I/N checks the I-th of N shares of these,
so that ctest runs the shards side by side on the reports that reports.py made once (the parse5
check is --parse5).  Without --reports, the script makes the reports first and checks all."""

import argparse
import gzip
import json
import re
import shutil
import subprocess
import sys
from pathlib import Path

import cdp
import check_report

HERE = Path(__file__).resolve().parent
WIDTHS = {"desktop": (1280, 900), "phone": (390, 844), "small": (360, 640)}
# The modes of a page that one load of it is checked in, one after another (the window and the
# colour scheme changed in place): axe and the dark scheme at 1280 and 390 px; 360 px, which has
# the same phone layout as 390 px, light and without axe.
LOADS = {"desktop": [(False, "desktop"), (True, "desktop")],
         "phone": [(False, "phone"), (True, "phone"), (False, "small")]}
# The widths whose first screen must show every list of #attention.
PHONES = ("phone", "small")
AXE_WIDTHS = ("desktop", "phone")
FIRST_SCREEN = 900

MEASURE = r"""(() => {
  const a = document.getElementById('attention');
  const shown = e => { const r = e.getBoundingClientRect(); return e.getClientRects().length > 0 && r.width > 2 && r.height > 2; };
  const lists = a ? [...a.querySelectorAll('.att')].map(s => {
    const h = s.querySelector('h3'), rows = [...s.querySelectorAll('li')], first = rows[0];
    const line = parseFloat(getComputedStyle(first || h).lineHeight);
    const more = [...s.querySelectorAll('a[href^="#"]')].filter(l => !l.closest('li') && shown(l));
    // A row a screen reader would not reach: left out of the layout, invisible or hidden from it.
    const unread = rows.filter(r => getComputedStyle(r).display === 'none' || getComputedStyle(r).visibility !== 'visible' ||
                                    r.closest('[aria-hidden="true"]'));
    return {title: h ? h.textContent : '', headingBottom: h ? h.getBoundingClientRect().bottom + window.scrollY : -1,
            rows: rows.length, shownRows: rows.filter(shown).length, unreadRows: unread.length,
            firstBottom: first ? first.getBoundingClientRect().bottom + window.scrollY : -1,
            firstLines: first ? first.getBoundingClientRect().height / line : 0,
            more: more.map(l => l.getAttribute('href').slice(1))};
  }) : [];
  const links = a ? [...a.querySelectorAll('a[href^="#"]')].map(l => l.getAttribute('href').slice(1)) : [];
  return {
    scrollWidth: document.documentElement.scrollWidth,
    width: window.innerWidth,
    attentionTop: a ? a.getBoundingClientRect().top + window.scrollY : -1,
    attentionText: a ? a.textContent : '',
    newCount: (document.querySelector('#att-new .count') || {}).textContent || null,
    targetsMissing: links.filter(id => !document.getElementById(id)),
    links: links.length,
    lists: lists,
    background: getComputedStyle(document.body).backgroundColor,
  };
})()"""

# In the list headed title: gives the focus to the link of its last row (as the tab key does)
# and says whether that row shows, then follows the link to id (as a tap on it does) and counts
# the rows shown: [focused row shown, shown, all].
REVEAL = r"""((id, title) => {
  const s = [...document.querySelectorAll('#attention .att')].find(e => (e.querySelector('h3') || {}).textContent === title);
  const shown = e => { const r = e.getBoundingClientRect(); return e.getClientRects().length > 0 && r.width > 2 && r.height > 2; };
  const rows = s ? [...s.querySelectorAll('li')] : [];
  const last = rows.length ? rows[rows.length - 1].querySelector('a') : null;
  if (last) last.focus();
  const focused = last ? shown(last.closest('li')) : true;
  if (last) last.blur();
  location.hash = '#' + id;
  return [focused, rows.filter(shown).length, rows.length];
})"""

PRINTED = r"""(() => {
  const r = {bars: 0, barsBorderless: 0, sparks: 0, sparksBorderless: 0, chartShapes: 0,
             scrollWidth: document.documentElement.scrollWidth, width: window.innerWidth,
             attentionRows: 0, attentionRowsHidden: 0};
  for (const e of document.querySelectorAll('#attention li')) {
    r.attentionRows++;
    const b = e.getBoundingClientRect();
    if (!(e.getClientRects().length > 0 && b.width > 2 && b.height > 2)) r.attentionRowsHidden++;
  }
  for (const e of document.querySelectorAll('.b')) {
    if (/\bw0\b/.test(e.className)) continue;
    r.bars++;
    if (!(parseFloat(getComputedStyle(e).borderTopWidth) > 0)) r.barsBorderless++;
  }
  for (const e of document.querySelectorAll('.spark i')) {
    if (/\bh0\b/.test(e.className)) continue;
    r.sparks++;
    if (!(parseFloat(getComputedStyle(e).borderLeftWidth) > 0)) r.sparksBorderless++;
  }
  r.chartShapes = document.querySelectorAll('.chart svg rect').length;
  return r;
})()"""

AXE = ("axe.run(document, {resultTypes: ['violations']}).then(r => r.violations.map(v => ({id: v.id, "
       "impact: v.impact, nodes: v.nodes.length, first: v.nodes.slice(0, 2).map(n => n.target.join(' ') + ': ' + "
       "(n.failureSummary || '').slice(0, 300))})))")


def pageerrors_empty_link(violation):
    """PageErrors writes an empty request as a link with no text and an empty target, as its cells
    must be; the page's style sheet gives it the words "(empty request)", which browsers show and
    give to screen readers, but axe does not count text made by the style sheet.  That one rule on
    those links alone is accepted."""
    return violation["id"] == "link-name" and all(n.startswith('a[href=""]:') for n in violation["first"]) \
        and violation["nodes"] <= 2


def npm_tools(out):
    """The directory whose node_modules hold axe-core and parse5 as the lock file pins them, and
    "", or None and why npm cannot provide them."""
    tools = out / "npm"
    lock = (HERE / "package-lock.json").read_bytes()
    ready = (tools / "node_modules" / "axe-core" / "axe.min.js").exists() and (tools / "node_modules" / "parse5").exists()
    if not ready or (tools / "package-lock.json").read_bytes() != lock:
        if shutil.which("npm") is None or shutil.which("node") is None:
            return None, "npm is not installed (scripts/install-deps.sh --browser installs it)"
        tools.mkdir(parents=True, exist_ok=True)
        for name in ("package.json", "package-lock.json"):
            shutil.copyfile(HERE / name, tools / name)
        proc = subprocess.run(["npm", "ci", "--ignore-scripts", "--no-audit", "--no-fund"], cwd=tools,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        if proc.returncode != 0:
            return None, "npm ci failed:\n" + proc.stdout.decode(errors="replace")[-1500:]
    shutil.copyfile(HERE / "parse_html.mjs", tools / "parse_html.mjs")
    return tools, ""


def parse_errors(tools, pages):
    proc = subprocess.run(["node", str(tools / "parse_html.mjs")] + [str(p) for p in pages], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    if proc.returncode != 0:
        raise RuntimeError("parse5 failed: " + proc.stderr.decode(errors="replace")[-1500:])
    return json.loads(proc.stdout)


# --- what the attention block must hold, counted here from the logs --------------------------

LINE = re.compile(rb'\[(\d\d)/(\w\w\w)/(\d{4}):[^\]]*\] "((?:[^"\\]|\\.)*)" (\d{3}) ')
TARGET = re.compile(rb"[A-Za-z0-9_.\-]+ ([^ ]+)(?: HTTP/[0-9]+\.[0-9]+)?")


def errors_of(data, lowest):
    """(status, URL) -> hits for the requests of a Common-family log with a status of lowest or
    above, and the day of each line in order."""
    counts = {}
    for line in data.split(b"\n"):
        m = LINE.search(line)
        if not m or int(m.group(5)) < lowest:
            continue
        t = TARGET.fullmatch(m.group(4))
        url = (t.group(1) if t else m.group(4)).decode("utf-8", errors="replace")
        key = (int(m.group(5)), url)
        counts[key] = counts.get(key, 0) + 1
    return counts


def top(counts, n=20):
    return sorted(counts.items(), key=lambda kv: (-kv[1], "%03d\t\t%s" % kv[0]))[:n]


def shown(url):
    """The start of a URL as the page shows it: control characters and noncharacters as U+FFFD."""
    out = []
    for ch in url[:60]:
        c = ord(ch)
        bad = (c < 0x20 and ch not in "\t\n") or 0x7F <= c <= 0x9F or 0xFDD0 <= c <= 0xFDEF or (c & 0xFFFE) == 0xFFFE
        out.append("\ufffd" if bad or 0x202A <= c <= 0x202E or 0x2066 <= c <= 0x2069 else ch)
    return "".join(out)


def days_of(log):
    """The lines of log split by day, up to and with its busiest day after the first."""
    days = {}
    for line in log.read_bytes().splitlines(keepends=True):
        m = LINE.search(line)
        days.setdefault(m.group(3) + m.group(2) + m.group(1) if m else b"", []).append(line)
    order = list(days.values())
    busiest = max(range(1, len(order)), key=lambda i: len(order[i]))
    return [b"".join(lines) for lines in order[:busiest + 1]]


def generated_nights(loggen, count=7, lines=300):
    """count nights of the generator's Combined log, each of another seed (so other junk paths
    404 each night), referred from https://www.example.org/."""
    return [subprocess.run([str(loggen), "--lines", str(lines), "--seed", str(40 + i)], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, check=True, timeout=60).stdout for i in range(count)]


def nightly_pages(logreport, run, nights, out, stem, extra=()):
    """Runs each of nights (the bytes of a log) as one night with a state, and returns the report
    after the last with (status, URL) -> hits of the broken links first seen that night and of
    the 5xx of every night."""
    state = out / (stem + ".state")
    for p in (state, Path(str(state) + ".lock")):
        if p.exists():
            p.unlink()
    seen, server = {}, {}
    page = out / (stem + ".html")
    for i, data in enumerate(nights):
        night = out / ("%s%02d.log" % (stem, i))
        night.write_bytes(data)
        code, err = run(logreport, ["-q", "--state", str(state), str(night), "-o", str(page)] + list(extra), out)
        if code != 0:
            raise RuntimeError("night %d: logreport exited %d: %s" % (i, code, err))
        tonight = errors_of(data, 400)
        for k, v in errors_of(data, 500).items():
            server[k] = server.get(k, 0) + v
        if i == len(nights) - 1:
            return page, {k: v for k, v in tonight.items() if k not in seen}, server
        seen.update(tonight)
    raise AssertionError("no night")


def make_reports(logreport, out, loggen=None):
    """Writes the reports the triage checks open into out: one per real log, the one after the
    busiest of several nightly runs with a state, the one after a week of generated nights with
    --site (without loggen, the generator beside logreport), the hostile and the sample report.
    Returns the pages as [{"name", "page", "want"}] (want: what #attention must name, as lists of
    [status, URL, hits], or None) and what failed."""
    out = out.resolve()
    run = lambda a, cwd: check_report.run_logreport(logreport, ["-q"] + a, cwd=cwd)
    run_night = lambda binary, a, cwd: check_report.run_logreport(binary, a, cwd=cwd)
    source = check_report.SOURCE
    logs = source.parent / "shared" / "logs"
    pages, failed = [], []
    as_rows = lambda counts: [[status, url, hits] for (status, url), hits in counts.items()]
    if logs.exists():
        for log in sorted(logs.iterdir()):
            if not log.name.endswith((".log", ".log.gz")):
                continue
            page = out / ("real-" + log.name.split(".")[0] + ".html")
            code, err = run([str(log), "-o", str(page)], out)
            if code != 0:
                failed.append("logreport on %s exited %d: %s" % (log.name, code, err))
            data = log.read_bytes()
            if log.name.endswith(".gz"):
                data = gzip.decompress(data)
            pages.append({"name": log.name, "page": str(page), "want": {"new": None, "5xx": as_rows(errors_of(data, 500))}})
        nights = days_of(logs / "apache-combined-honeynet-2004.log")
        night_page, new, _ = nightly_pages(logreport, run_night, nights, out, "nights")
        pages.append({"name": "%d nights with a state" % len(nights), "page": str(night_page), "want": {"new": as_rows(new), "5xx": []}})
    else:
        print("triage_check: %s is absent: the triage checks use the generated, sample and hostile reports only" % logs)
    loggen = Path(loggen) if loggen else Path(logreport).resolve().parent / "loggen"
    if loggen.exists():
        nights = generated_nights(loggen)
        week, new, server = nightly_pages(logreport, run_night, nights, out, "week",
                                          ["--site", "https://www.example.org/", "--title", "www.example.org",
                                           "--set", "MaxListLength=20"])
        pages.append({"name": "%d generated nights with --site" % len(nights), "page": str(week),
                      "want": {"new": as_rows(new), "5xx": as_rows(server)}})
    else:
        print("triage_check: %s is absent: no report of generated nights" % loggen)
    log, _, _, _ = check_report.hostile_log()
    (out / "hostile.log").write_bytes(log)
    hostile = out / "hostile.html"
    code, err = run(["hostile.log", "-o", str(hostile), "--set", "MaxListLength=0"], out)
    if code != 0:
        failed.append("logreport on the hostile log exited %d: %s" % (code, err))
    samples = ["samples/" + n for n in ("access.log", "access.log.1.gz", "iis-u_ex231114.log")]
    sample = out / "sample.html"
    code, err = run(samples + ["--title", "Sample site", "-o", str(sample)], source)
    if code != 0:
        failed.append("logreport on the sample logs exited %d: %s" % (code, err))
    pages += [{"name": "hostile report", "page": str(hostile), "want": None},
              {"name": "sample report", "page": str(sample), "want": None}]
    return pages, failed


def units(pages, axe):
    """What one browser does on one page: ("screen", page, load) for each of LOADS, ("print",
    page, "") for the printout; each with a rough cost (axe's time grows with the page's size)."""
    out = []
    for page in pages:
        size = Path(page["page"]).stat().st_size
        for load, modes in LOADS.items():
            cost = sum((size if axe and label in AXE_WIDTHS else size // 8) + 20000 for _, label in modes)
            out.append((cost, ("screen", page["name"], load)))
        out.append((size // 4 + 20000, ("print", page["name"], "")))
    return out


def shard(units, index, count):
    """The units of shard index (0-based) of count: the costliest first, each to the shard with
    the least so far, so that the shards take about as long.  Every shard computes the same split."""
    loads = [0] * count
    mine = []
    for cost, unit in sorted(units, key=lambda u: (-u[0], u[1])):
        k = loads.index(min(loads))
        loads[k] += cost
        if k == index:
            mine.append(unit)
    return mine


def check_first_screen(checks, b, mode, m, height, follow):
    """On a phone: each list's heading and first row within the first screen, the row compact,
    and a list cut short on the screen with a link; with follow, that its link shows all its rows
    (which leaves the page scrolled, with a :target)."""
    for l in m["lists"]:
        name = "%s: the list %r" % (mode, l["title"])
        checks.expect(l["unreadRows"] == 0, "%s: %d of its %d rows are out of a screen reader's reach"
                      % (name, l["unreadRows"], l["rows"]))
        checks.expect(0 <= l["headingBottom"] <= height, "%s ends at %d px, below the first screen of %d"
                      % (name, l["headingBottom"], height))
        if l["rows"] == 0:
            continue
        checks.expect(l["firstBottom"] <= height, "%s: its first row ends at %d px, below the first screen of %d"
                      % (name, l["firstBottom"], height))
        checks.expect(l["firstLines"] <= 2.5, "%s: its first row takes %.1f lines" % (name, l["firstLines"]))
        if l["shownRows"] == l["rows"]:
            continue
        if checks.expect(l["more"], "%s shows %d of its %d rows and no link to the rest" % (name, l["shownRows"], l["rows"])) \
                and follow:
            focused, shown, rows = b.evaluate("%s(%s, %s)" % (REVEAL, json.dumps(l["more"][0]), json.dumps(l["title"])))
            checks.expect(focused, "%s: its last row does not show when its link has the focus" % name)
            checks.expect(shown == rows, "%s: its link #%s shows %d of its %d rows" % (name, l["more"][0], shown, rows))


def check_screen(checks, b, page, want, load, shots, axe_source):
    """The page in each mode of LOADS[load], loaded once."""
    path = Path(page["page"])
    modes = LOADS[load]
    injected = False
    for i, (dark, label) in enumerate(modes):
        width, height = WIDTHS[label]
        mode = "%s %s %s" % (page["name"], label, "dark" if dark else "light")
        if i == 0:
            b.open(path.resolve().as_uri(), width, height, dark=dark)
        else:
            b.emulate(width, height, dark=dark)
        m = b.evaluate(MEASURE)
        b.screenshot(shots / ("%s-%s%s.png" % (path.stem, label, "-dark" if dark else "")))
        check_layout(checks, mode, m, want, dark, width)
        if axe_source is not None and label in AXE_WIDTHS:
            if not injected:
                b.evaluate(axe_source)
                injected = True
            violations = [v for v in b.evaluate(AXE, await_promise=True, timeout=120) if not pageerrors_empty_link(v)]
            checks.expect(not violations, "%s: axe finds %s" % (mode, json.dumps(violations)[:1500]))
        if label in PHONES:
            # Last of all: following the lists' links scrolls the page and makes one its target.
            check_first_screen(checks, b, mode, m, height, follow=i == len(modes) - 1)
        print("triage_check: %s: attention at %d px, %d px wide" % (mode, m["attentionTop"], m["scrollWidth"]))


def check_layout(checks, mode, m, want, dark, width):
    """Nothing sideways, #attention near the top naming what it must, its links leading somewhere."""
    checks.expect(m["scrollWidth"] <= width, "%s: the page is %d px wide, scrolls sideways" % (mode, m["scrollWidth"]))
    checks.expect(0 <= m["attentionTop"] < FIRST_SCREEN, "%s: #attention starts at %s px" % (mode, m["attentionTop"]))
    checks.expect(not m["targetsMissing"], "%s: attention links lead nowhere: %r" % (mode, m["targetsMissing"][:5]))
    if dark:
        checks.expect(m["background"] != "rgb(255, 255, 255)", "%s: the page stays white" % mode)
    if want is not None and not dark:
        text = m["attentionText"]
        for (status, url), hits in top(want["5xx"]):
            checks.expect("%d %s" % (status, shown(url)) in text, "%s: #attention does not name the 5xx %d %s" % (mode, status, url))
        if want["new"] is not None:
            count = "{:,}".format(len(want["new"]))
            checks.expect(m["newCount"] == count, "%s: #attention counts %r new links, %s were first seen" % (mode, m["newCount"], count))
            for (status, url), hits in top(want["new"]):
                checks.expect("%d %s" % (status, shown(url)) in text, "%s: #attention does not name the new link %d %s" % (mode, status, url))


def check_print(checks, b, page, shots):
    """Printed: borders for bars and trends, SVG for the chart, nothing wider than the paper."""
    name, path = page["name"], Path(page["page"])
    b.open(path.resolve().as_uri(), 794, 1123, media="print")
    p = b.evaluate(PRINTED)
    checks.expect(p["barsBorderless"] == 0 and p["sparksBorderless"] == 0,
                  "%s printed: %d of %d bars and %d of %d trend bars have no border to print"
                  % (name, p["barsBorderless"], p["bars"], p["sparksBorderless"], p["sparks"]))
    checks.expect(p["scrollWidth"] <= p["width"], "%s printed: %d px wide on a page of %d" % (name, p["scrollWidth"], p["width"]))
    checks.expect(p["attentionRowsHidden"] == 0, "%s printed: %d of the %d rows of #attention are not printed"
                  % (name, p["attentionRowsHidden"], p["attentionRows"]))
    # Printed from a phone's window: the phone's layout must not reach the paper either.
    width, height = WIDTHS["small"]
    b.emulate(width, height, media="print")
    narrow = b.evaluate(PRINTED)
    checks.expect(narrow["attentionRowsHidden"] == 0, "%s printed at %d px: %d of the %d rows of #attention are not printed"
                  % (name, width, narrow["attentionRowsHidden"], narrow["attentionRows"]))
    b.emulate(794, 1123, media="print")
    pdf = b.print_pdf(shots / (path.stem + ".pdf"))
    sheets = len(re.findall(rb"/Type\s*/Page[^s]", pdf))
    print("triage_check: %s: printed on %d pages, %d bars, %d trend bars, %d chart shapes, %d attention rows"
          % (name, sheets, p["bars"], p["sparks"], p["chartShapes"], p["attentionRows"]))


def check_parse5(checks, manifest):
    tools = manifest["npm"]
    if tools is None:
        return False
    pages = manifest["triage"]
    errors = parse_errors(Path(tools), [p["page"] for p in pages])
    for page in pages:
        got = errors.get(page["page"], [])
        checks.expect(not got, "%s: parse5 reports %d parse errors, the first %r" % (page["name"], len(got), got[:3]))
    print("triage_check: parse5: %d reports parsed, %d parse errors" % (len(pages), sum(len(e) for e in errors.values())))
    return True


def check_shard(checks, browser, manifest, index, count, out):
    tools = manifest["npm"]
    axe_source = None
    if tools is not None:
        axe_source = (Path(tools) / "node_modules" / "axe-core" / "axe.min.js").read_text(encoding="utf-8")
    else:
        print("triage_check: the axe-core checks are skipped: " + manifest["npm_missing"])
    pages = {p["name"]: p for p in manifest["triage"]}
    for p in pages.values():
        if p["want"] is not None:
            p["want"] = {k: None if v is None else {(s, u): h for s, u, h in v} for k, v in p["want"].items()}
    shots = out / "triage"
    shots.mkdir(parents=True, exist_ok=True)
    mine = shard(units(manifest["triage"], axe_source is not None), index, count)
    with cdp.Browser(browser) as b:
        for kind, name, load in mine:
            if kind == "screen":
                check_screen(checks, b, pages[name], pages[name]["want"], load, shots, axe_source)
            else:
                check_print(checks, b, pages[name], shots)
    print("triage_check: shard %d of %d: %d pages and modes; screenshots and printouts in %s" % (index + 1, count, len(mine), shots))


def prepare(logreport, out, loggen=None):
    """The reports, the npm tools, and out/reports.json, which names them; returns what failed."""
    out.mkdir(parents=True, exist_ok=True)
    pages, failed = make_reports(logreport, out, loggen)
    tools, missing = npm_tools(out)
    manifest = {"triage": pages, "npm": None if tools is None else str(tools), "npm_missing": missing}
    (out / "reports.json").write_text(json.dumps(manifest), encoding="utf-8")
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--logreport", help="the logreport binary, to make the reports when --reports has none")
    parser.add_argument("--loggen", help="the log generator (default: loggen beside the logreport binary)")
    parser.add_argument("--reports", type=Path, help="the directory prepared by reports.py (default: made now in --out)")
    parser.add_argument("--out", required=True, type=Path, help="directory for screenshots and printouts")
    parser.add_argument("--shard", default="1/1", help="I/N: the I-th of N shares of the pages and modes (default: all)")
    parser.add_argument("--parse5", action="store_true", help="only parse every report with parse5")
    parser.add_argument("--chromium", help="the Chromium binary (default: $CHROMIUM, else chromium on PATH)")
    args = parser.parse_args()
    checks = check_report.Checks()
    reports = args.reports
    if reports is None:
        if not args.logreport:
            parser.error("--logreport is needed to make the reports")
        reports = args.out
        for message in prepare(args.logreport, reports, args.loggen):
            checks.expect(False, message)
    manifest = json.loads((reports / "reports.json").read_text(encoding="utf-8"))
    if args.parse5:
        if not check_parse5(checks, manifest):
            print("triage_check: skipped: " + manifest["npm_missing"])
            return check_report.SKIPPED
    else:
        browser = check_report.find_browser(args.chromium)
        if browser is None:
            print("triage_check: skipped: Chromium is not installed (scripts/install-deps.sh --browser installs it)")
            return check_report.SKIPPED
        if args.reports is None:
            check_parse5(checks, manifest)
        index, count = (int(n) for n in args.shard.split("/"))
        args.out.mkdir(parents=True, exist_ok=True)
        check_shard(checks, browser, manifest, index - 1, count, args.out)
    print("triage_check: %d passed, %d failed" % (checks.passed, len(checks.failed)))
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
