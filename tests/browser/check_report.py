#!/usr/bin/env python3
"""Opens logreport's reports in headless Chromium and checks what the browser made of them.

For a report of a hostile log (markup, script URLs, bad bytes) and one of a real log, it reads
the DOM that Chromium built (serialised as --dump-dom does) and checks the table's rows against
counts made here from the log, that no element or attribute came from log text, and that every
link is relative or http(s) by the browser's own URL rules.  It shows that the page's Content-Security-Policy is
in force: a copy with one byte of the style block changed is refused (Chromium's console says so,
and its screenshot differs from the original's, while the same copy without the policy looks
exactly like the original).  It saves desktop and phone screenshots in the output directory.
These are independent parts (--part), which open their pages one after another in one Chromium
driven through the DevTools protocol (cdp.py), on the reports that reports.py made once; without
--reports, the script makes them itself first.

Exit status: 0 every check passed, 1 a check failed, 77 Chromium is not installed.
Only the standard library is used.
"""

import argparse
import base64
import hashlib
import html.parser
import json
import os
import re
import shutil
import subprocess
import sys
import time
import zlib
from pathlib import Path

import cdp

SOURCE = Path(__file__).resolve().parents[2]
SKIPPED = 77

DESKTOP = (1280, 900)
PHONE = (390, 844)

# What the report's own markup uses; anything else in the DOM came from somewhere else.
REPORT_TAGS = {
    "html", "head", "meta", "title", "style", "body", "header", "h1", "main", "section", "h2",
    "h3", "dl", "dt", "dd", "p", "div", "table", "thead", "tbody", "tr", "th", "td", "a", "time",
    "span", "footer", "details", "summary", "strong", "i", "br", "ol", "li", "figure", "figcaption",
    # The chart's SVG: only numbers and dates reach it.
    "svg", "defs", "pattern", "rect", "circle", "line", "g",
}
REPORT_ATTRIBUTES = {
    "lang", "charset", "http-equiv", "content", "name", "href", "id", "class", "scope",
    "datetime", "aria-labelledby", "aria-hidden", "title", "data-label", "role", "focusable", "width",
    "height", "x", "y", "x1", "x2", "y1", "y2", "cx", "cy", "r", "patternunits", "patterntransform",
}
NEVER_TAGS = {"script", "img", "iframe", "object", "embed", "math", "form", "input",
              "link", "base", "frame", "frameset", "video", "audio", "source", "noscript"}


class Checks:
    """Counts checks and keeps the message of each that failed."""

    def __init__(self):
        self.passed = 0
        self.failed = []

    def expect(self, condition, message):
        if condition:
            self.passed += 1
        else:
            self.failed.append(message)
            print("FAIL: " + message, file=sys.stderr)
        return condition


def mended(data):
    """Bytes as the report shows them: decoded with one U+FFFD per maximal invalid part, then
    U+FFFD for C0 controls but tab and line feed, DEL, C1 controls, noncharacters and the
    bidirectional embeddings, overrides and isolates."""
    out = []
    for ch in data.decode("utf-8", errors="replace"):
        c = ord(ch)
        control = (c < 0x20 and ch not in "\t\n") or 0x7F <= c <= 0x9F
        nonchar = 0xFDD0 <= c <= 0xFDEF or (c & 0xFFFE) == 0xFFFE
        bidi = 0x202A <= c <= 0x202E or 0x2066 <= c <= 0x2069
        out.append("\ufffd" if control or nonchar or bidi else ch)
    return "".join(out)


def browser_scheme(href):
    """The scheme a browser finds in an href ('' for a relative URL): leading and trailing C0
    controls and spaces dropped, tabs and line breaks removed, then ALPHA *(ALPHA / DIGIT / + - .)
    up to a colon."""
    url = href.strip("".join(chr(c) for c in range(0x21)))
    url = re.sub("[\t\n\r]", "", url)
    m = re.match(r"([A-Za-z][A-Za-z0-9+.\-]*):", url)
    return m.group(1).lower() if m else ""


class DomReader(html.parser.HTMLParser):
    """Every start tag with its attributes, the style text, and the rows of PageErrors's graph table."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags = []  # (name, [(attribute, value)])
        self.style = ""
        self.rows = []  # {"cells": [text...], "href": str or None, "link": str}
        self._stack = []
        self._in_graph = False
        self._in_body = False
        self._row = None
        self._cell = None
        self._link = None
        self._plugin = None  # the plug-in named in the heading of the section being read
        self._plugin_text = None
        self._in_summary = False

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, attrs))
        self._stack.append(tag)
        classes = (dict(attrs).get("class") or "").split()
        if tag == "section":
            self._plugin = None
        elif tag == "span" and "plugin" in classes and "h2" in self._stack:
            self._plugin_text = []
        if tag == "table" and "graph" in classes and self._plugin == "PageErrors":
            self._in_graph = True
        elif tag == "tbody" and self._in_graph:
            self._in_body = True
        elif tag == "tr" and self._in_body:
            self._row = {"cells": [], "href": None, "link": "", "links": 0}
        elif tag in ("td", "th") and self._row is not None:
            self._cell = []
        elif tag == "summary" and self._row is not None:
            self._in_summary = True  # a clamped cell's excerpt; the cell itself follows
        elif tag == "a" and self._row is not None:
            self._row["href"] = dict(attrs).get("href")
            self._row["links"] += 1
            self._link = []

    def handle_endtag(self, tag):
        if self._stack and self._stack[-1] == tag:
            self._stack.pop()
        if tag == "span" and self._plugin_text is not None:
            self._plugin = "".join(self._plugin_text)
            self._plugin_text = None
        if tag == "summary":
            self._in_summary = False
        if tag == "a" and self._link is not None:
            self._row["link"] = "".join(self._link)
            self._link = None
        elif tag in ("td", "th") and self._cell is not None:
            self._row["cells"].append("".join(self._cell))
            self._cell = None
        elif tag == "tr" and self._row is not None:
            self.rows.append(self._row)
            self._row = None
        elif tag == "tbody":
            self._in_body = False
        elif tag == "table":
            self._in_graph = False

    def handle_data(self, data):
        if self._plugin_text is not None:
            self._plugin_text.append(data)
        if self._stack and self._stack[-1] == "style":
            self.style += data
        if self._in_summary:
            return
        if self._cell is not None:
            self._cell.append(data)
        if self._link is not None:
            self._link.append(data)


# The DOM as Chromium's --dump-dom serialises it: the doctype, then the root element's markup.
DOM_TEXT = ("(document.doctype ? new XMLSerializer().serializeToString(document.doctype) + '\\n' : '') + "
            "document.documentElement.outerHTML")


class Pages:
    """One headless Chromium, started when the first page is opened, in which the checks open their
    pages one after another (a window of a given size, not a phone's): the DOM it builds, a
    screenshot, and what its console says about the page's security policy.  A Chromium start
    costs more processor time than most of these pages."""

    def __init__(self, binary):
        self.binary = binary
        self._browser = None

    def _open(self, page, size):
        if self._browser is None:
            self._browser = cdp.Browser(self.binary, timeout=120)
            self._browser.call("Log.enable")
        b = self._browser
        b._events = [e for e in b._events if e["method"] != "Log.entryAdded"]
        b.open(Path(page).resolve().as_uri(), size[0], size[1], mobile=False)
        return b

    def dump_dom(self, page):
        return self._open(page, DESKTOP).evaluate(DOM_TEXT)

    def screenshot(self, page, png, size):
        """Saves the page as it shows in a window of size; returns what the console said while it
        loaded (the refusals of the page's security policy among it), a line a message."""
        if png.exists():
            png.unlink()
        b = self._open(page, size)
        b.screenshot(png)
        if not png.exists():
            raise RuntimeError("Chromium wrote no screenshot " + str(png))
        return "\n".join(e["params"]["entry"].get("text", "").replace("\n", " ")
                         for e in b._events if e["method"] == "Log.entryAdded")

    def evaluate(self, expression):
        """The value of expression in the page opened last."""
        return self._browser.evaluate(expression)

    def close(self):
        if self._browser is not None:
            self._browser.close()
            self._browser = None


def png_pixels(png):
    """The image size and its decompressed scanlines: equal for equal pictures from one encoder."""
    data = png.read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise RuntimeError(str(png) + " is not a PNG")
    pos, header, idat = 8, b"", []
    while pos < len(data):
        length = int.from_bytes(data[pos:pos + 4], "big")
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat.append(body)
        pos += 12 + length
    return header, zlib.decompress(b"".join(idat))


def run_logreport(binary, args, cwd=None):
    proc = subprocess.run([str(Path(binary).resolve())] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=300, cwd=cwd)
    err = proc.stderr.decode("utf-8", errors="replace")
    for report in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
        if report in err:
            raise RuntimeError("sanitizer report from logreport:\n" + err)
    return proc.returncode, err


REQUEST = re.compile(rb'\[[^\]]*\] "((?:[^"\\]|\\.)*)" (\d{3}|-) (?:\d+|-)(?: |$)')
TARGET = re.compile(rb"[A-Za-z0-9_.\-]+ ([^ ]+)(?: HTTP/[0-9]+\.[0-9]+)?")


def count_errors(log):
    """(status, URL as shown) -> hits for every request above 200 in a Common-family log: the URL
    is the request target, or the whole request text when it is not METHOD TARGET [VERSION]."""
    counts = {}
    for line in log.split(b"\n"):
        if line.endswith(b"\r"):
            line = line[:-1]
        m = REQUEST.search(line)
        if not m or m.group(2) == b"-" or int(m.group(2)) <= 200:
            continue
        target = TARGET.fullmatch(m.group(1))
        url = target.group(1) if target else m.group(1)
        key = (int(m.group(2)), mended(url))
        counts[key] = counts.get(key, 0) + 1
    return counts


def combined(request, status, referrer=b"-", agent=b"Mozilla/5.0"):
    return (b'192.0.2.7 - - [10/Oct/2023:13:55:36 +0000] "' + request + b'" ' + status +
            b' 512 "' + referrer + b'" "' + agent + b'"')


# (referrer, user agent) as logged, each on a request of its own: BrokenLinks shows referrers.
HOSTILE_REFERRERS = [
    (b"<script>alert(1)</script>", b"<script>alert(2)</script>"),
    (b"javascript:alert(3)", b"\\\"><img src=x onerror=alert(4)>"),
    (b"\\\"><svg/onload=alert(5)>", b"Mozilla/5.0 <iframe src=javascript:alert(6)>"),
    (b"http://evil.example/'onmouseover='alert(7)", b"\xe2\x80\xae\x01\xff"),
    (b"//evil.example/x", b"-"),
    (b"https://www.example.org/" + b"R" * 9000, b"-"),
]


TLS_HELLO = bytes([0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xFC, 0x03, 0x03]) + bytes(
    (i * 73 + 41) % 256 for i in range(32)).replace(b"\n", b"\x8a").replace(b'"', b"\x8a").replace(b"\\", b"\x8a")

# (request as logged, status, times, URL the report shows or None for the whole request,
#  whether the href must get "./" in front: a foreign scheme, or "//host" however spelt).  The first three have hits no other row has.
HOSTILE = [
    (b"GET <script>alert(1)</script> HTTP/1.1", b"404", 7, b"<script>alert(1)</script>", False),
    (b"GET javascript:alert(1) HTTP/1.1", b"404", 6, b"javascript:alert(1)", True),
    (b"GET '><img src=x onerror=alert(1)> HTTP/1.1", b"404", 5, None, False),
    (b'GET /\\"><svg/onload=alert(1)> HTTP/1.1', b"404", 3, b'/\\"><svg/onload=alert(1)>', True),
    (b"  javascript:alert(2)", b"400", 2, None, True),
    (b"GET java\tscript:alert(3) HTTP/1.1", b"404", 2, b"java\tscript:alert(3)", True),
    (b"GET JaVaScRiPt:alert(4) HTTP/1.1", b"404", 1, b"JaVaScRiPt:alert(4)", True),
    (b"\x01javascript:alert(5)", b"400", 1, None, True),
    (b"GET java\rscript:alert(6) HTTP/1.1", b"404", 1, b"java\rscript:alert(6)", True),
    (b"GET data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg== HTTP/1.1", b"404", 1,
     b"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==", True),
    (b"GET /<iframe src=javascript:alert(7)></iframe> HTTP/1.1", b"404", 1, None, False),
    (b"GET /<object/data=x></object> HTTP/1.1", b"404", 1, b"/<object/data=x></object>", False),
    (b"GET /'onmouseover='alert(8) HTTP/1.1", b"404", 1, b"/'onmouseover='alert(8)", False),
    (b"GET /nul\x00byte HTTP/1.1", b"404", 1, b"/nul\x00byte", False),
    (b"GET /bad\xff\xc0\xaf\xed\xa0\x80\xe2\x82 HTTP/1.1", b"404", 1, b"/bad\xff\xc0\xaf\xed\xa0\x80\xe2\x82", False),
    (b"GET /cr\rinside HTTP/1.1", b"404", 1, b"/cr\rinside", False),
    (b'GET /q\\"uote HTTP/1.1', b"404", 1, b'/q\\"uote', False),
    (b"", b"400", 1, None, False),
    (b"\\x16\\x03\\x01\\x02\\x00\\x01\\x00\\x01\\xFC\\x03\\x03", b"400", 1, None, False),
    (TLS_HELLO, b"400", 1, None, False),
    (b"GET http://example.com/x HTTP/1.1", b"502", 1, b"http://example.com/x", False),
    (b"GET //evil.example/x HTTP/1.1", b"404", 1, b"//evil.example/x", True),
    (b"GET \\\\evil.example\\x HTTP/1.1", b"404", 1, b"\\\\evil.example\\x", True),
    (b"GET /\xe2\x80\xaegnp.exe HTTP/1.1", b"404", 1, b"/\xe2\x80\xaegnp.exe", False),
    (b"GET /fine HTTP/1.1", b"200", 1, b"", False),
    (b"GET /status HTTP/1.1", b"abc", 1, b"", False),
    (b"GET /status HTTP/1.1", b"9999", 1, b"", False),
]


def hostile_log():
    """The log, the expected (status, URL) -> hits, the expected hrefs, and the malformed count."""
    lines, counts, hrefs, malformed = [], {}, {}, 0
    for request, status, times, url, guarded in HOSTILE:
        lines += [combined(request, status)] * times
        if not status.isdigit() or len(status) != 3:
            malformed += times
            continue
        if int(status) <= 200:
            continue
        shown = mended(request if url is None else url)
        counts[(int(status), shown)] = counts.get((int(status), shown), 0) + times
        hrefs[(int(status), shown)] = ("./" if guarded else "") + shown
    for i, (referrer, agent) in enumerate(HOSTILE_REFERRERS):
        url = b"/from-%d" % i
        lines.append(combined(b"GET " + url + b" HTTP/1.1", b"404", referrer, agent))
        counts[(404, url.decode())] = 1
        hrefs[(404, url.decode())] = url.decode()
    lines.append(b"\x00" * 32)
    malformed += 1
    return b"\r\n".join(lines) + b"\r\n", counts, hrefs, malformed


# Overflow probes of 1 MiB: runs of one letter that a browser can only break anywhere, in time
# that grows with the square of the run for kerned capitals and joined scripts, unless the page
# keeps such a cell from wrapping.  (status, URL, hits); the others are shorter.
LONG_URLS = [
    (414, "/" + "A" * (1 << 20), 3),
    (414, "/" + "\u0628" * (1 << 19), 2),  # Arabic beh, two bytes each: joined letters
    (414, "/" + "\u0915\u094d" * (1 << 18), 1),  # Devanagari ka + virama: conjuncts
    (404, "/" + "W" * 600, 4),  # clamped to a few lines
    (404, "/short", 5),
]
# What the page's layout gives its long cells: the height of each clamped summary against its line
# height, and how far the page is wider than the window.
LONG_LAYOUT = """JSON.stringify({
  cells: [...document.querySelectorAll('details.clip.line > summary')].map(e =>
    e.getBoundingClientRect().height / (parseFloat(getComputedStyle(e).lineHeight) || 20)),
  overflow: document.documentElement.scrollWidth - window.innerWidth})"""


def long_log():
    lines, counts = [], {}
    for status, url, times in LONG_URLS:
        lines += [combined(b"GET " + url.encode() + b" HTTP/1.1", str(status).encode())] * times
        counts[(status, url)] = times
    return b"\n".join(lines) + b"\n", counts


def timed_screenshot(pages, page, png, size):
    start = time.monotonic()
    pages.screenshot(page, png, size)
    return time.monotonic() - start


def check_dom(checks, name, dom, raw, expected, hrefs=None):
    """The DOM Chromium built from the report raw holds exactly the rows expected, no markup
    that the report does not write, only safe links, and the page's Content-Security-Policy."""
    reader = DomReader()
    reader.feed(dom)
    reader.close()

    for tag, attrs in reader.tags:
        checks.expect(tag not in NEVER_TAGS, "%s: the DOM has a <%s> element" % (name, tag))
        checks.expect(tag in REPORT_TAGS, "%s: the DOM has a <%s> element the report does not write" % (name, tag))
        for attribute, value in attrs:
            checks.expect(not attribute.startswith("on"), "%s: <%s> has an event attribute %s" % (name, tag, attribute))
            checks.expect(attribute in REPORT_ATTRIBUTES, "%s: <%s> has an attribute %s the report does not write" % (name, tag, attribute))
            if attribute == "href":
                scheme = browser_scheme(value or "")
                checks.expect(scheme in ("", "http", "https"), "%s: link %r has scheme %s" % (name, value, scheme))
                bare = re.sub("[\t\n\r]", "", (value or "").lstrip("".join(chr(c) for c in range(0x21))))
                checks.expect(not re.match(r"[/\\]{2}", bare), "%s: link %r names another host" % (name, value))
    checks.expect(sum(1 for tag, _ in reader.tags if tag == "style") == 1, name + ": not exactly one style element")

    rows = []
    for i, row in enumerate(reader.rows):
        cells = row["cells"]
        ok = checks.expect(len(cells) >= 3 and cells[0] == str(i + 1) and row["links"] == 1,
                           "%s: row %d is not 'rank, CODE -  link, hits': %r" % (name, i + 1, row))
        if not ok:
            return
        m = re.fullmatch(r"(\d+) -  (.*)", cells[1], re.S)
        ok = checks.expect(m is not None and m.group(2) == row["link"] and cells[2].isdigit(),
                           "%s: row %d cells %r do not hold CODE -  URL and hits" % (name, i + 1, cells[:3]))
        if not ok:
            return
        rows.append((int(m.group(1)), row["link"], int(cells[2]), row["href"]))

    got = {(code, url): hits for code, url, hits, _ in rows}
    checks.expect(len(rows) == len(expected), "%s: %d data rows, expected %d" % (name, len(rows), len(expected)))
    missing = {k: v for k, v in expected.items() if got.get(k) != v}
    extra = {k: v for k, v in got.items() if k not in expected}
    checks.expect(not missing and not extra, "%s: rows differ; expected but not shown %r; shown but not expected %r"
                  % (name, dict(list(missing.items())[:10]), dict(list(extra.items())[:10])))
    order = sorted(expected.values(), reverse=True)
    checks.expect([hits for _, _, hits, _ in rows] == order, name + ": rows are not most hits first")
    for i, (code, url, hits, href) in enumerate(rows[:5]):
        ties = [k for k, v in expected.items() if v == order[i]]
        if len(ties) == 1:
            checks.expect((code, url) == ties[0], "%s: row %d is %r, expected %r" % (name, i + 1, (code, url), ties[0]))
    if hrefs is not None:
        for code, url, _, href in rows:
            want = hrefs.get((code, url))
            checks.expect(href == want, "%s: row %r links to %r, expected %r" % (name, url, href, want))

    raw_style = re.search(rb"<style>(.*?)</style>", raw, re.S)
    checks.expect(raw_style is not None and raw_style.group(1).decode("utf-8") == reader.style,
                  name + ": the DOM's style text is not the report's")
    policy = [dict(attrs).get("content", "") for tag, attrs in reader.tags
              if tag == "meta" and (dict(attrs).get("http-equiv") or "").lower() == "content-security-policy"]
    if checks.expect(len(policy) == 1, name + ": not exactly one Content-Security-Policy meta element"):
        directives = {d.split()[0]: d.split()[1:] for d in policy[0].split(";") if d.strip()}
        digest = base64.b64encode(hashlib.sha256(reader.style.encode("utf-8")).digest()).decode()
        checks.expect(directives.get("default-src") == ["'none'"], name + ": policy %r lacks default-src 'none'" % policy[0])
        checks.expect(directives.get("style-src") == ["'sha256-%s'" % digest],
                      name + ": style-src %r is not the hash of the style block (%s)" % (directives.get("style-src"), digest))
        checks.expect(directives.get("script-src", ["'none'"]) == ["'none'"], name + ": the policy allows scripts")
    return len(rows)


CSP_REFUSAL = re.compile(r"(Refused to apply inline style|Applying inline style violates).*Content Security Policy")


def check_policy_in_force(checks, chromium, report, out):
    """A copy of the report with one byte of its style changed, so that its hash no longer
    matches, must be refused; without the policy, the same copy looks exactly as the original."""
    raw = report.read_bytes()
    style = re.search(rb"<style>(.*?)</style>", raw, re.S)
    newline = raw.index(b"\n", style.start(1))  # between two rules: changing it changes no rendering
    tampered = raw[:newline] + b" " + raw[newline + 1:]
    control = re.sub(rb'<meta http-equiv="Content-Security-Policy"[^>]*>\n', b"", tampered, count=1)
    checks.expect(control != tampered, "the report has no Content-Security-Policy meta element to take out")
    pages = {"original": report, "tampered": out / "csp-tampered.html", "control": out / "csp-control.html"}
    pages["tampered"].write_bytes(tampered)
    pages["control"].write_bytes(control)
    console, pixels = {}, {}
    for kind, page in pages.items():
        png = out / ("csp-%s.png" % kind)
        console[kind] = chromium.screenshot(page, png, DESKTOP)
        pixels[kind] = png_pixels(png)
    refused = {kind: [line for line in text.splitlines() if CSP_REFUSAL.search(line)] for kind, text in console.items()}
    checks.expect(refused["tampered"], "Chromium's console shows no refused inline style for the tampered copy")
    checks.expect(not refused["original"], "Chromium refused the original style: %r" % refused["original"][:1])
    checks.expect(not refused["control"], "Chromium refused a style on a page without the policy")
    checks.expect(pixels["tampered"] != pixels["original"], "the tampered copy looks like the original: the policy did not block its style")
    if pixels["control"] != pixels["original"]:
        # A browser starved of processor time (the browser tests run side by side) has been
        # seen to take one of the two pictures differently; a real difference shows again.
        print("browser_check: the control and the original differ; both taken again (the first pair kept as csp-*-first.png)")
        for kind in ("original", "control"):
            png = out / ("csp-%s.png" % kind)
            png.replace(out / ("csp-%s-first.png" % kind))
            chromium.screenshot(pages[kind], png, DESKTOP)
            pixels[kind] = png_pixels(png)
    checks.expect(pixels["control"] == pixels["original"], "the tampered copy without the policy does not look like the original")
    return refused["tampered"][:1]


def find_browser(given):
    for candidate in (given, os.environ.get("CHROMIUM"), shutil.which("chromium"), shutil.which("chromium-browser")):
        if candidate and shutil.which(candidate):
            return shutil.which(candidate)
    return None


def make_reports(logreport, out):
    """Writes the reports the checks open into out (logreport runs there and in the source tree,
    so that inputs are named as a user names them); returns what failed, [] when every run ended
    well."""
    failed = []
    log, _, _, _ = hostile_log()
    (out / "hostile.log").write_bytes(log)
    runs = [(["hostile.log", "-o", "hostile.html", "--set", "MaxListLength=0"], out, "the hostile log")]
    long, _ = long_log()
    (out / "long.log").write_bytes(long)
    runs.append((["long.log", "-o", "long.html"], out, "the log of 1 MiB URLs"))
    (out / "tiny.log").write_bytes(combined(b"GET /short HTTP/1.1", b"404") + b"\n")
    runs.append((["tiny.log", "-o", "tiny.html"], out, "a one-line log"))
    real_log = real_log_path()
    # Inputs are named relative to the source tree, as the report shows them.
    runs.append(([os.path.relpath(real_log, SOURCE), "-o", str((out / "real.html").resolve()), "--set", "MaxListLength=0"],
                 SOURCE, real_log.name))
    samples = ["samples/" + n for n in ("access.log", "access.log.1.gz", "iis-u_ex231114.log")]
    runs.append((samples + ["--title", "Sample site", "-o", str((out / "sample.html").resolve())], SOURCE, "the sample logs"))
    for args, cwd, what in runs:
        code, err = run_logreport(logreport, ["-q"] + args, cwd=cwd)
        if code != 0:
            failed.append("logreport on %s exited %d:\n%s" % (what, code, err))
    return failed


def real_log_path():
    shared = SOURCE.parent / "shared" / "logs" / "nginx-combined-podcast.log"
    return shared if shared.exists() else SOURCE / "samples" / "access.log"


def check_doms(checks, pages, reports, out):
    """The DOMs Chromium builds of the hostile, a real and the long-URL report."""
    _, expected, hrefs, malformed = hostile_log()
    hostile = reports / "hostile.html"
    raw = hostile.read_bytes()
    checks.expect(("<dt>Malformed lines skipped</dt><dd>%d</dd>" % malformed).encode() in raw,
                  "the hostile report does not count %d malformed lines" % malformed)
    dom = pages.dump_dom(hostile)
    rows = check_dom(checks, "hostile", dom, raw, expected, hrefs)
    # The referrers are in the DOM as text (serialised escaped), never as elements.
    for text in ("&lt;script&gt;alert(1)&lt;/script&gt; (1)", "javascript:alert(3) (1)",
                 "\\\"&gt;&lt;svg/onload=alert(5)&gt; (1)"):
        checks.expect(text in dom, "hostile: the referrer %r is not text in the DOM" % text)
    print("browser_check: hostile report: %s rows as expected in the DOM" % rows)

    real_log = real_log_path()
    if real_log.parent.name == "samples":
        print("browser_check: the shared logs are absent; using samples/access.log as the real log")
    real = reports / "real.html"
    rows = check_dom(checks, real_log.name, pages.dump_dom(real), real.read_bytes(), count_errors(real_log.read_bytes()))
    print("browser_check: %s: %s rows as expected in the DOM" % (real_log.name, rows))

    _, expected = long_log()
    long_page = reports / "long.html"
    raw = long_page.read_bytes()
    rows = check_dom(checks, "long URLs", pages.dump_dom(long_page), raw, expected)
    section = raw[raw.find(b'<span class="plugin">PageErrors</span>'):]
    checks.expect(section.count(b'<details class="clip line"><summary>') == 3,
                  "the three 1 MiB cells of PageErrors are not each clamped to one line")
    checks.expect(section.count(b'<details class="clip"><summary>') == 1,
                  "the 600-character cell of PageErrors is not clamped to lines")


def check_long_opens(checks, pages, reports, out):
    """The report of 1 MiB URLs opens at both widths with each of its three 1 MiB cells laid out
    as one line, and nothing wider than the window.  (How long it takes is printed, not judged:
    a cell laid out whole is what once took minutes, and the layout shows it.)"""
    for label, size in (("desktop", DESKTOP), ("phone", PHONE)):
        base = timed_screenshot(pages, reports / "tiny.html", out / ("tiny-%s.png" % label), size)
        took = timed_screenshot(pages, reports / "long.html", out / ("long-%s.png" % label), size)
        print("browser_check: the report of 1 MiB URLs opened at %s width in %.2f s (a one-row report: %.2f s)"
              % (label, took, base))
        layout = json.loads(pages.evaluate(LONG_LAYOUT))
        checks.expect(len(layout["cells"]) >= 3, "%s: %d clamped cells laid out, not 3" % (label, len(layout["cells"])))
        checks.expect(all(lines < 2.5 for lines in layout["cells"]),
                      "%s: a clamped 1 MiB cell is laid out over more than one line: %s" % (label, layout["cells"]))
        checks.expect(layout["overflow"] <= 0, "%s: the page is %d px wider than the window" % (label, layout["overflow"]))


def check_policy(checks, pages, reports, out):
    refusal = check_policy_in_force(checks, pages, reports / "hostile.html", out)
    print("browser_check: Content-Security-Policy in force: %s" % (refusal[0][:200] if refusal else "NOT SHOWN"))


def check_screenshots(checks, pages, reports, out):
    for stem in ("hostile", "real", "sample"):
        for label, size in (("desktop", DESKTOP), ("phone", PHONE)):
            png = out / ("%s-%s.png" % (stem, label))
            pages.screenshot(reports / (stem + ".html"), png, size)
            width = int.from_bytes(png_pixels(png)[0][:4], "big")
            checks.expect(width == size[0], "%s is %d px wide, not %d" % (png.name, width, size[0]))
    print("browser_check: screenshots in %s" % out)


# Independent of each other: they open their pages one after another in one Chromium.
PARTS = {"dom": check_doms, "long": check_long_opens, "csp": check_policy, "shots": check_screenshots}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--logreport", help="the logreport binary, to make the reports when --reports has none")
    parser.add_argument("--reports", type=Path, help="the reports made by reports.py (default: made now in --out)")
    parser.add_argument("--out", required=True, type=Path, help="directory for screenshots (and the reports made now)")
    parser.add_argument("--part", choices=sorted(PARTS), action="append", help="the checks to run (default: all)")
    parser.add_argument("--chromium", help="the Chromium binary (default: $CHROMIUM, else chromium on PATH)")
    args = parser.parse_args()

    browser = find_browser(args.chromium)
    if browser is None:
        print("browser_check: skipped: Chromium is not installed (scripts/install-deps.sh --browser installs it)")
        return SKIPPED
    args.out.mkdir(parents=True, exist_ok=True)
    checks = Checks()
    reports = args.reports
    if reports is None:
        if not args.logreport:
            parser.error("--logreport is needed to make the reports")
        reports = args.out
        for message in make_reports(args.logreport, reports):
            checks.expect(False, message)
    reports = reports.resolve()
    pages = Pages(browser)
    try:
        for part in args.part or sorted(PARTS):
            PARTS[part](checks, pages, reports, args.out)
    finally:
        pages.close()
    print("browser_check: %d passed, %d failed" % (checks.passed, len(checks.failed)))
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
