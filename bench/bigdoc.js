// Writes a page's work as JSON.stringify gives it, of about SIZE bytes: rows of
// Hebrew text with a little markup, numbers written in several ways, dates, flags
// and nested lists. Usage: node bench/bigdoc.js SIZE OUT
const fs = require('fs');
const [size, out] = [Number(process.argv[2]), process.argv[3]];
const words = ['שלום', 'רשימה', 'תאריך', 'סכום', 'הערה', 'לקוח', 'מסמך', 'שורה', 'פרק', 'טבלה'];
const parts = [];
let total = 0;
for (let i = 0; total < size - 300; i++) {
  const text = Array.from({ length: 6 + (i % 9) }, (_, k) => words[(i + k * 3) % words.length]).join(' ');
  const row = JSON.stringify({
    id: i,
    title: `${text} <b>${i}</b> & ${words[i % words.length]}`,
    amount: (i % 7) * 12.5,
    rate: i % 3 === 0 ? 0.175 : -1e-7 * i,
    done: i % 2 === 0,
    day: `2025-${String(1 + (i % 12)).padStart(2, '0')}-${String(1 + (i % 28)).padStart(2, '0')}`,
    tags: [words[i % 10], words[(i + 1) % 10]],
    cells: [[i, i * 2, null], { note: text.slice(0, 20) }],
  });
  parts.push(row);
  total += Buffer.byteLength(row) + 1;
}
fs.writeFileSync(out, '{"version":3,"rows":[' + parts.join(',') + ']}');
