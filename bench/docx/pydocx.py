#!/usr/bin/python3
"""The benchmark's document, and python-docx building the same document.

  pydocx.py model OUT.json       writes the document model: 10,000 paragraphs,
                                 50 tables and 20 pictures (real PNG files)
  pydocx.py build IN.json OUT.docx [ROUNDS]
                                 builds it with python-docx (runs, bold, colour,
                                 size, right-to-left marks, headings, alignment,
                                 spacing, keep with next, tables with widths and
                                 shading, pictures, page breaks, the footer) and
                                 prints the fastest round's milliseconds
"""
import base64
import io
import json
import random
import struct
import sys
import time
import zlib

PARAGRAPHS, TABLES, PICTURES = 10000, 50, 20
WORDS = ["שלום", "עולם", "דוח", "חודשי", "סיכום", "תלמידים", "ציונים", "כיתה", "מורה", "שנה", "בית", "ספר",
         "תוצאות", "בדיקה", "2025", "Velmaro", "טבלה", "עמוד"]


def png(seed, size=160):
    """A real PNG of size x size pixels with some texture (so Deflate has work)."""
    rnd = random.Random(seed)
    rows = bytearray()
    for y in range(size):
        rows.append(0)
        for x in range(size):
            v = (x * seed + y * 3 + rnd.randrange(40)) & 0xFF
            rows += bytes([v, (v * 7) & 0xFF, (255 - v)])

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b""))


def sentence(rnd, n):
    return " ".join(rnd.choice(WORDS) for _ in range(n))


def model():
    rnd = random.Random(7)
    pictures = ["data:image/png;base64," + base64.b64encode(png(k + 1)).decode() for k in range(PICTURES)]
    blocks = []
    tables_every = PARAGRAPHS // TABLES
    pictures_every = PARAGRAPHS // PICTURES
    for i in range(PARAGRAPHS):
        if i % 500 == 0:
            blocks.append({"t": "h1", "runs": [{"text": "פרק " + str(i // 500 + 1)}]})
        elif i % 100 == 0:
            blocks.append({"t": "h2", "runs": [{"text": "סעיף " + sentence(rnd, 2)}], "align": "center"})
        runs = [{"text": sentence(rnd, 8)}, {"text": " " + sentence(rnd, 3), "b": True},
                {"text": " " + sentence(rnd, 5), "color": "C00000", "size": 11}]
        if i % 37 == 0:
            runs[0]["text"] += "\n" + sentence(rnd, 4)
        if i % pictures_every == pictures_every // 2:
            runs.append({"img": pictures[i // pictures_every], "w": 120, "h": 90})
        blocks.append({"t": "p", "runs": runs, "keep": i % 10 == 0, "space": 4 if i % 3 == 0 else 0,
                       "align": "center" if i % 11 == 0 else ""})
        if i % tables_every == tables_every - 1:
            rows = [[{"paras": [[{"text": "כותרת " + str(k + 1), "b": True}]], "shade": "DDE4EE"} for k in range(4)]]
            for r in range(20):
                rows.append([{"paras": [[{"text": sentence(rnd, 3)}]]} for _ in range(4)])
            blocks.append({"t": "table", "head": True, "widths": [15, 25, 30, 30], "rows": rows, "keep": False})
        if i % 2000 == 1999:
            blocks.append({"t": "break"})
    return {"title": "מסמך מדידה", "credit": "הופק בתוכנת Velmaro", "blocks": blocks, "wide": False}


def build(m):
    import docx
    from docx.enum.text import WD_ALIGN_PARAGRAPH
    from docx.oxml import OxmlElement
    from docx.oxml.ns import qn
    from docx.shared import Pt, RGBColor, Twips

    d = docx.Document()
    d.core_properties.title = m["title"]
    cache = {}

    def bidi(p):
        p._p.get_or_add_pPr().append(OxmlElement("w:bidi"))

    def runs(p, rs, default):
        for r in rs:
            if r.get("img"):
                data = cache.setdefault(r["img"], base64.b64decode(r["img"].split(",", 1)[1]))
                w = r.get("w") or 80
                p.add_run().add_picture(io.BytesIO(data), width=Pt(w), height=Pt(r.get("h") or w))
                continue
            run = p.add_run(r.get("text", ""))
            f = run.font
            f.name = "Arial"
            f.bold = bool(r.get("b")) or None
            if r.get("color"):
                f.color.rgb = RGBColor.from_string(r["color"])
            f.size = Pt(r.get("size") or default)
            f.rtl = True

    def para(container, rs, style, align, size, space, keep):
        p = container.add_paragraph(style=style)
        bidi(p)
        pf = p.paragraph_format
        pf.space_before = Pt(0)
        pf.space_after = Pt(space)
        pf.keep_with_next = keep or None
        if align == "center":
            p.alignment = WD_ALIGN_PARAGRAPH.CENTER
        runs(p, rs, size)
        return p

    for b in m["blocks"]:
        t = b["t"]
        if t == "p":
            para(d, b.get("runs", []), None, b.get("align"), 12, b.get("space") or 6, b.get("keep"))
        elif t in ("h1", "h2"):
            para(d, b.get("runs", []), "Heading 1" if t == "h1" else "Heading 2", b.get("align"),
                 22 if t == "h1" else 15, 8 if t == "h1" else 6, False)
        elif t == "break":
            bidi(d.add_paragraph())
            d.paragraphs[-1].add_run().add_break(docx.enum.text.WD_BREAK.PAGE)
        elif t == "table":
            rows = b["rows"]
            cols = max(len(r) for r in rows)
            table = d.add_table(rows=len(rows), cols=cols)
            table.style = "Table Grid"
            table.autofit = False
            widths = [Twips(10200 * w // 100) for w in b["widths"]]
            for ri, row in enumerate(rows):
                cells = table.rows[ri].cells
                for k in range(cols):
                    c = cells[k]
                    c.width = widths[k]
                    data = row[k] if k < len(row) else {}
                    if data.get("shade"):
                        shd = OxmlElement("w:shd")
                        shd.set(qn("w:val"), "clear")
                        shd.set(qn("w:color"), "auto")
                        shd.set(qn("w:fill"), data["shade"])
                        c._tc.get_or_add_tcPr().append(shd)
                    first = True
                    for ps in data.get("paras", []):
                        p = c.paragraphs[0] if first else c.add_paragraph()
                        first = False
                        bidi(p)
                        p.paragraph_format.space_after = Pt(2)
                        runs(p, ps, 11)
            bidi(d.add_paragraph())
    footer = d.sections[0].footer.paragraphs[0]
    footer.alignment = WD_ALIGN_PARAGRAPH.CENTER
    runs(footer, [{"text": m["credit"], "color": "7A7A86", "size": 9}], 9)
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "model":
        with open(sys.argv[2], "w", encoding="utf-8") as f:
            json.dump(model(), f, ensure_ascii=False)
        return 0
    if len(sys.argv) >= 4 and sys.argv[1] == "build":
        with open(sys.argv[2], encoding="utf-8") as f:
            m = json.load(f)
        rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 1
        best = None
        for _ in range(rounds):
            start = time.perf_counter()
            data = build(m)
            took = (time.perf_counter() - start) * 1000
            best = took if best is None else min(best, took)
        with open(sys.argv[3], "wb") as f:
            f.write(data)
        print("build_ms %.1f bytes %d" % (best, len(data)))
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
