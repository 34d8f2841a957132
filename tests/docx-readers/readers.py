#!/usr/bin/python3
"""Opens documents of the Word writer in real readers.

Builds two documents with the docxfile tool (Hebrew text, headings, a table with
pictures in its cells, a page break; a wide document with a landscape page and a
wide table), converts them to PDF with LibreOffice, checks the text and its right
to left order with pdftotext, reads them back with python-docx, and renders the
first page of each as PNG for a look.

usage: readers.py DOCXFILE-TOOL OUT-FOLDER
Exit status 0: all checks passed; 1: a check failed; 77: a reader is missing.
"""
import html.parser
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

SKIP = 77
ROWS = 120  # rows of the odd document's long table, the first of them its header


def need(*programs):
    missing = [p for p in programs if not shutil.which(p)]
    if missing:
        print("SKIP: missing " + ", ".join(missing))
        sys.exit(SKIP)


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=240, **kw)


def png(width, height, colour):
    """A PNG of one colour with a darker frame, drawn here without any library."""
    r, g, b = colour
    rows = b""
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            edge = x < 3 or y < 3 or x >= width - 3 or y >= height - 3
            row += bytes([r // 3, g // 3, b // 3] if edge else [r, g, b])
        rows += bytes(row)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def jpeg(folder):
    """A JPEG made by pdftoppm from a one-rectangle PDF (no image library needed)."""
    content = b"0.1 0.5 0.8 rg 0 0 60 40 re f 1 1 1 rg 10 10 20 20 re f"
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 60 40] /Contents 4 0 R >>",
               b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"]
    pdf = b"%PDF-1.4\n"
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(pdf))
        pdf += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(pdf)
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    pdf += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    src = os.path.join(folder, "rect.pdf")
    with open(src, "wb") as f:
        f.write(pdf)
    run(["pdftoppm", "-jpeg", "-r", "144", "-singlefile", src, os.path.join(folder, "rect")])
    with open(os.path.join(folder, "rect.jpg"), "rb") as f:
        return f.read()


def data_url(kind, data):
    import base64
    return "data:image/%s;base64,%s" % (kind, base64.b64encode(data).decode())


def text(t, **kw):
    return dict(text=t, **kw)


def cell(*paras, shade=""):
    return {"paras": [list(p) for p in paras], "shade": shade}


def models(folder):
    red = data_url("png", png(48, 32, (200, 60, 60)))
    green = data_url("png", png(32, 32, (60, 170, 90)))
    blue = data_url("jpeg", jpeg(folder))
    portrait = {
        "title": "דוח <בדיקה> & סיכום",
        "credit": "הופק בתוכנת Velmaro",
        "blocks": [
            {"t": "h1", "runs": [text("כותרת ראשית")]},
            {"t": "p", "runs": [text("שלום עולם יפה"), text(" מודגש", b=True), text(" אדום", color="C00000")]},
            {"t": "p", "runs": [text("שורה ראשונה\nשורה שנייה", size=14)], "align": "center"},
            {"t": "h2", "runs": [text("טבלה עם תמונות")]},
            {"t": "table", "head": True, "widths": [20, 30, 50], "border": "dashed", "rows": [
                [cell([text("עמודה א", b=True)], shade="DDDDDD"), cell([text("עמודה ב", b=True)], shade="DDDDDD"),
                 cell([text("עמודה ג", b=True)], shade="DDDDDD")],
                [cell([text("תא ראשון")]), cell([{"img": red, "w": 48, "h": 32}]),
                 cell([text("לפני התמונה")], [{"img": blue, "w": 60, "h": 40}])],
                [cell([{"img": green, "w": 24}]), cell([text("תא אחרון")])],
            ]},
            {"t": "img"},
            {"t": "break"},
            {"t": "h1", "runs": [text("עמוד שני")], "align": "center"},
            {"t": "p", "runs": [text("מספרים 123 ו-English באמצע")], "space": 12},
        ],
    }
    wide = {
        "title": "טבלה רחבה",
        "credit": "",
        "wide": True,
        "blocks": [
            {"t": "h1", "runs": [text("דף לרוחב")]},
            {"t": "table", "head": True, "center": True, "height": 20, "keep": True,
             "rows": [[cell([text("כותרת %d" % (k + 1), b=True)], shade="EEF3FA") for k in range(8)]]
             + [[cell([text("ש%d ע%d" % (r + 1, k + 1))]) for k in range(8)] for r in range(5)]},
            {"t": "p", "runs": [text("סוף הדף")]},
        ],
    }
    # Values a page should not send: they fall back or drop out, and the document still
    # opens. Its long table runs over a few pages (enough to see the header row repeat,
    # few enough that the readers take seconds).
    odd = {
        "title": "a\u0000b",
        "credit": "\u0001",
        "blocks": [
            {"t": "H1", "runs": [text("lost")]}, {"t": "img"}, {"t": ""},
            {"t": "p", "space": -7, "runs": [text("x\u0000y\u0001z התחלה", size=1000, color="#FF0000"),
                                             {"img": "data:image/gif;base64,R0lGODlhAQABAAAAACw="},
                                             {"img": "data:image/png;base64,@@@@"}, {"img": "data:image/png;base64,"},
                                             {"img": green, "w": 9999, "h": -1}]},
            {"t": "table", "widths": [-1, 0, 99999999999], "height": -2,
             "rows": [[], [{}], [{"shade": "#fff"}, {}, {"paras": [[text("תא")]]}]]},
            {"t": "table", "rows": []},
            {"t": "table", "head": True, "rows": [[cell([text("שורה %d" % r)]), cell([text("ב")])] for r in range(ROWS)]},
            {"t": "p", "runs": [text("סוף")]},
        ],
    }
    return {"portrait": portrait, "wide": wide, "odd": odd}


class Words(html.parser.HTMLParser):
    """The words of pdftotext -bbox output, each with its page and left edge."""

    def __init__(self):
        super().__init__()
        self.words, self.page, self._at = [], 0, None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "page":
            self.page += 1
        if tag == "word":
            self._at = (self.page, float(a["xmin"]), float(a["ymin"]))

    def handle_data(self, data):
        if self._at and data.strip():
            self.words.append((data.strip(),) + self._at)
            self._at = None


failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    tool, out = sys.argv[1], sys.argv[2]
    need("soffice", "pdftotext", "pdftoppm", "pdfinfo")
    try:
        import docx  # python-docx
    except ImportError:
        print("SKIP: python-docx is missing (Debian package python3-docx)")
        return SKIP
    os.makedirs(out, exist_ok=True)
    profile = os.path.join(out, "lo-profile")
    for name, model in models(out).items():
        src = os.path.join(out, name + ".json")
        with open(src, "w", encoding="utf-8") as f:
            json.dump(model, f, ensure_ascii=False)
        path = os.path.join(out, name + ".docx")
        run([tool, src, path])

        # LibreOffice opens it and makes a PDF.
        run(["soffice", "-env:UserInstallation=file://" + os.path.abspath(profile), "--headless",
             "--convert-to", "pdf", "--outdir", out, path])
        pdf = os.path.join(out, name + ".pdf")
        check(os.path.exists(pdf), name + ": LibreOffice converts the document to PDF")
        if not os.path.exists(pdf):
            continue
        info = run(["pdfinfo", pdf]).stdout
        pages = int(re.search(r"Pages:\s+(\d+)", info).group(1))
        w, h = map(float, re.search(r"Page size:\s+([\d.]+) x ([\d.]+)", info).groups())
        # Without the direction marks that pdftotext puts around right-to-left lines.
        plain = re.sub("[\u202a-\u202e]", "", run(["pdftotext", "-enc", "UTF-8", pdf, "-"]).stdout)
        parser = Words()
        parser.feed(run(["pdftotext", "-bbox", "-enc", "UTF-8", pdf, "-"]).stdout)
        words = parser.words

        # The bounding boxes list a word's letters in the order they stand on the
        # page: a Hebrew word laid out right to left comes reversed.
        def at(word, page):
            return [(wx, wy) for (t, p, wx, wy) in words if p == page and word[::-1] == t]

        def x(word, page=1):
            found = at(word, page)
            return found[0][0] if found else None

        def y(word, page=1):
            found = at(word, page)
            return found[0][1] if found else None

        def right_of(a, b, page=1):
            xa, xb = x(a, page), x(b, page)
            return xa is not None and xb is not None and xa > xb

        read = docx.Document(path)
        paragraphs = [p.text for p in read.paragraphs]
        png_base = os.path.join(out, name + "-page1")
        run(["pdftoppm", "-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile", pdf, png_base])

        if name == "portrait":
            check(pages == 2, "portrait: the page break gives two pages (%d)" % pages)
            check(w < h and abs(w - 595.3) < 2, "portrait: A4 upright (%.1f x %.1f)" % (w, h))
            for phrase in ["כותרת ראשית", "שלום עולם יפה", "עמוד שני", "הופק בתוכנת Velmaro"]:
                check(phrase in plain, "portrait: the PDF holds %s" % phrase)
            check(right_of("שלום", "עולם") and right_of("עולם", "יפה"),
                  "portrait: words run right to left (שלום, עולם, יפה)")
            check(right_of("א", "ב"), "portrait: the first table column stands on the right")
            check(y("שנייה") is not None and y("ראשונה") is not None and y("שנייה") > y("ראשונה") + 5,
                  "portrait: a line feed starts a new line")
            check(x("עמוד", page=2) is not None, "portrait: the text after the break is on page two")
            check(paragraphs[:3] == ["כותרת ראשית", "שלום עולם יפה מודגש אדום", "שורה ראשונה\nשורה שנייה"],
                  "python-docx: paragraphs read back %r" % paragraphs[:3])
            check(read.paragraphs[0].style.name == "Heading 1", "python-docx: the heading has its style")
            check(len(read.tables) == 1 and read.tables[0].cell(1, 0).text == "תא ראשון",
                  "python-docx: the table reads back")
            check(len(read.inline_shapes) == 3, "python-docx: three pictures (%d)" % len(read.inline_shapes))
            check(read.core_properties.title == "דוח <בדיקה> & סיכום", "python-docx: the title property")
            check(read.core_properties.created == read.core_properties.modified, "python-docx: created = modified")
        elif name == "odd":
            check("התחלה" in plain and "סוף" in plain and "שורה %d" % (ROWS - 1) in plain,
                  "odd: the text that is left is there")
            check(pages >= 3, "odd: the table of %d rows runs over a few pages (%d)" % (ROWS, pages))
            # The header row ("שורה 0") stands again at the top of every later page.
            check(all(x("0", page=p) is not None for p in range(2, pages + 1)),
                  "odd: the header row repeats on every page")
            check(len(read.tables) == 2 and len(read.tables[1].rows) == ROWS, "python-docx: %d rows" % ROWS)
            check(len(read.inline_shapes) == 1, "python-docx: only the good picture (%d)" % len(read.inline_shapes))
        else:
            check(pages == 1, "wide: one page (%d)" % pages)
            check(w > h and abs(w - 841.9) < 2, "wide: A4 landscape (%.1f x %.1f)" % (w, h))
            xs = [x(str(k)) for k in range(1, 9)]  # the numbers of the header row, first on the page
            check(all(v is not None for v in xs) and xs == sorted(xs, reverse=True),
                  "wide: eight columns from right to left")
            check(len(read.tables) == 1 and len(read.tables[0].columns) == 8, "python-docx: eight columns")
            check(read.sections[0].orientation == 1, "python-docx: landscape section")
        print("     %s: %d pages, page 1 as %s.png" % (name, pages, png_base))
    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
