/*
 * Binds the JSON keys of a page's document to the model's fields; the nested lists lead from Doc
 * down through blocks and cells to runs, and the quoted keys must match what pages send.
 */
#include "document/model.h"

namespace doc {

void describe(core::jsonFields& f, DocRun& r) {
  f("text", r.text)("img", r.img)("w", r.w)("h", r.h)("b", r.b)("color", r.color)("size", r.size);
}

void describe(core::jsonFields& f, DocCell& c) { f("paras", c.paras)("shade", c.shade); }

void describe(core::jsonFields& f, DocBlock& b) {
  f("t", b.t)("runs", b.runs)("align", b.align)("rows", b.rows)("head", b.head)("widths", b.widths);
  f("height", b.height)("border", b.border)("space", b.space)("keep", b.keep)("center", b.center);
}

void describe(core::jsonFields& f, Doc& d) {
  f("title", d.title)("credit", d.credit)("blocks", d.blocks)("wide", d.wide);
}

}  // namespace doc
