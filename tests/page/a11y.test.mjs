// The shell in each of its states under the accessibility rules, and its look in the
// system's high-contrast colours.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import path from "node:path";
import { describe, test } from "node:test";
import { artifactsDir, openPage, ORIGIN, programForFile } from "./program.mjs";

const require = createRequire(import.meta.url);
const AXE = require.resolve("axe-core/axe.min.js");
const CURRENT = { latest: "1.0.0", url: "https://velmaro.example/apps/quorvi-app/", newer: false, ads: [] };
const AD = { id: "a1", title: "חדש באתר", text: "נוספו תוכנות חדשות לקטלוג.", link: "https://velmaro.example/new", label: "" };

const suite = programForFile();

// The page with the hub's list and the news answered here; axe runs on timers of its
// own, so the page keeps the real clock.
async function shellPage({ terms = false, news = CURRENT } = {}) {
  const { context, page } = await openPage(suite.browser, {
    state: { prefs: { accepted: !terms }, version: "1.0.0" },
    routes: {
      [`${ORIGIN}/api/hub/list`]: (route) => route.fulfill({ json: { list: [], installed: {}, fav: {}, live: true, desktop: true } }),
      [`${ORIGIN}/api/news`]: (route) => route.fulfill({ json: news }),
      [`${ORIGIN}/api/accept`]: (route) => route.fulfill({ json: { ok: true } }),
    },
  });
  suite.contexts.push(context);
  await page.waitForFunction(() => document.getElementById("busy").hidden);
  return page;
}

// Serious and critical findings, and those let through. The rule that compares a
// control's name with its visible text runs too; the signature link is let through it
// on purpose: its name, "נבנה על ידי Velmaro...", is the system's own text for the
// visible, abbreviated "נבנה ע״י", so the two differ by design and the name is kept.
async function violations(page) {
  if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ path: AXE });
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { rules: { "label-content-name-mismatch": { enabled: true } } });
    const found = [];
    const letThrough = [];
    for (const v of r.violations) {
      if (v.impact !== "serious" && v.impact !== "critical") continue;
      for (const n of v.nodes) {
        const el = document.querySelector(n.target[0]);
        const sig = v.id === "label-content-name-mismatch" && el && el.matches(".sig a");
        (sig ? letThrough : found).push(`${v.id}: ${n.target.join(" ")}`);
      }
    }
    return { found, letThrough };
  });
}

describe("accessibility rules in each state of the shell", () => {
  const states = [
    { name: "first run", terms: true, show: null, ready: "#firstRun" },
    { name: "about", show: () => Base.showAbout(false), ready: "#aboutX" },
    { name: "question", show: () => Base.ask("להסיר את התוכנה?", "הקבצים שלה יימחקו מהמחשב.", "🗑 הסרה", () => {}), ready: "#askYes" },
    { name: "toast", show: () => Base.toast("התוכנה הותקנה", [{ label: "▶ פתיחה", action() {} }]), ready: "#toastBtns button" },
    { name: "announcement", news: { ...CURRENT, ads: [AD] }, show: null, ready: "#news .x" },
    { name: "busy", show: () => Base.busy("קוראים את הרשימה..."), ready: "#busyText" },
  ];
  for (const s of states) {
    test(s.name, async () => {
      const page = await shellPage({ terms: !!s.terms, news: s.news || CURRENT });
      if (s.show) await page.evaluate(s.show);
      await page.locator(s.ready).waitFor();
      await page.waitForTimeout(300); // the message strip's slide and the dialogs' focus settle
      assert.deepEqual((await violations(page)).found, [], s.name);
      if (s.name === "toast") {
        // The signature's text shows under the pointer; the one finding let through is
        // really there then, so the rule does run on it.
        await page.hover(".sig a");
        await page.waitForTimeout(400);
        const r = await violations(page);
        assert.deepEqual(r.found, [], "signature unfolded");
        assert.equal(r.letThrough.length, 1);
        assert.match(r.letThrough[0], /^label-content-name-mismatch: /);
      }
    });
  }
});

describe("high contrast", () => {
  // Each screenshot is kept to be looked at; the checks say that the system's colours
  // are in force and that the boxes kept an edge of their own.
  const shots = [
    { name: "first run", file: "forced-colors-first-run.png", terms: true, show: null, box: "#about .dlg" },
    { name: "question", file: "forced-colors-question.png", show: () => Base.ask("להסיר את התוכנה?", "הקבצים שלה יימחקו מהמחשב.", "🗑 הסרה", () => {}), box: "#askDlg .dlg" },
    { name: "toast", file: "forced-colors-toast.png", show: () => Base.toast("התוכנה הותקנה", [{ label: "▶ פתיחה", action() {} }]), box: "#toast" },
  ];
  for (const s of shots) {
    test(s.name, async () => {
      const page = await shellPage({ terms: !!s.terms });
      await page.emulateMedia({ forcedColors: "active" });
      if (s.show) await page.evaluate(s.show);
      await page.locator(s.box).waitFor();
      await page.keyboard.press("Tab"); // the focus ring shows for the keyboard
      await page.waitForTimeout(300);
      const look = await page.evaluate((box) => {
        const st = getComputedStyle(document.querySelector(box));
        const f = getComputedStyle(document.activeElement);
        return {
          forced: matchMedia("(forced-colors: active)").matches,
          edge: parseFloat(st.borderTopWidth) >= 1 && st.borderTopStyle === "solid",
          ring: parseFloat(f.outlineWidth) >= 2 && f.outlineStyle === "solid",
        };
      }, s.box);
      assert.deepEqual(look, { forced: true, edge: true, ring: true });
      await page.screenshot({ path: path.join(artifactsDir(), s.file) });
    });
  }
});
