// Benchmark: the hub page drawing 1,000 cards in headless Chromium: the first draw,
// redraws (a favourite toggled, a search letter typed and erased), and the redraws that
// every jobs answer of a running install causes. Each is held against an idle frame
// measured in the same run (a requestAnimationFrame round with nothing changed): goals
// 6x for the first draw, 2x for every redraw. Not a test: it prints figures. Start it
// through bench/hubpage/run.
//
// The page is the real one, served by the real program (QUORVI_EXE) in a throwaway
// profile; the hub's answers are given by the benchmark, so the figures are the page's.
// Each run is a fresh browser, so every first draw is a window's first.
import fs from "node:fs";
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { makeProfile, ORIGIN, startProgram } from "../../tests/page/program.mjs";
import { iconSVG, listAnswer, SITE } from "./catalog.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const { chromium } = createRequire(path.resolve(here, "../../tests/page/package.json"))("playwright-core");

const IDLE_ROUNDS = 20; // per run
const CARDS = Number(process.env.HUBPAGE_CARDS || 1000);
const RUNS = Number(process.env.HUBPAGE_RUNS || 5);
// The share of entries without an icon; the site's demo catalog has one in fourteen.
const NO_ICON = Number(process.env.HUBPAGE_NO_ICON ?? 0.1);
const FAV_CLICKS = 10; // per run
const SEARCHES = 5; // letter typed and erased, per run
const JOBS_ANSWERS = 12; // per run, one every 500 ms
const VIEWPORT = { width: 1280, height: 800 };
const CHROMIUM = process.env.QUORVI_CHROMIUM || "/usr/bin/chromium";
const LETTER = "ש";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const probe = fs.readFileSync(path.join(here, "probe.js"), "utf8");

// The hub's answers for one page: the list, and an install that moves on by 1.5 MB of
// 48 MB with every jobs answer.
async function hubRoutes(page) {
  const answer = listAnswer(CARDS, NO_ICON);
  const job = { id: "", done: 0, total: 48 * 1048576 };
  await page.route(`${ORIGIN}/api/hub/list`, (r) => r.fulfill({ json: answer }));
  await page.route(`${ORIGIN}/api/hub/install`, (r) => {
    job.id = JSON.parse(r.request().postData() || "{}").id || "";
    job.done = 0;
    return r.fulfill({ json: { ok: true } });
  });
  await page.route(`${ORIGIN}/api/hub/jobs`, (r) => {
    job.done = Math.min(job.total - 1, job.done + 1.5 * 1048576);
    const name = answer.list.find((it) => it.id === job.id)?.name || "";
    return r.fulfill({ json: job.id ? { [job.id]: { state: "down", done: job.done, total: job.total, name } } : {} });
  });
  await page.route(`${ORIGIN}/api/hub/fav`, (r) => r.fulfill({ json: { ok: true } }));
  // No update notice or announcement bar appears in the middle of a measurement.
  await page.route(`${ORIGIN}/api/news`, (r) => r.fulfill({ json: {} }));
  await page.route(`${SITE}**`, (r) =>
    r.fulfill({ contentType: "image/svg+xml", headers: { "Cache-Control": "max-age=3600" }, body: iconSVG(r.request().url()) }),
  );
}

const sampleCount = (page) => page.evaluate(() => (window.__bench ? window.__bench.samples.length : 0));

// Runs an action and waits for the draws it causes; gives where their records lie.
async function drawsOf(page, action, want = 1) {
  const before = await sampleCount(page);
  await action();
  await page.waitForFunction((n) => window.__bench.samples.length >= n, before + want, { polling: 20, timeout: 90000 });
  await sleep(150); // a user's pause, and the lazy icons come in
  return [before, (await sampleCount(page))];
}

async function oneRun(env, out) {
  // Chromium's sandbox cannot start as root (then --no-sandbox); elsewhere it stays on.
  const root = process.getuid?.() === 0;
  const browser = await chromium.launch({ executablePath: CHROMIUM, env, headless: true, chromiumSandbox: !root });
  try {
    const context = await browser.newContext({ viewport: VIEWPORT, locale: "he-IL" });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await context.addInitScript(probe);
    await hubRoutes(page);

    const phases = [];
    const phase = async (name, action, want) => phases.push([name, ...(await drawsOf(page, action, want))]);

    await phase("first", () => page.goto(`${ORIGIN}/`));
    await sleep(500);
    for (let i = 0; i < FAV_CLICKS; i++) await phase("fav", () => page.click("#grid .card:first-child .star"));
    await page.click("#q");
    for (let i = 0; i < SEARCHES; i++) {
      await phase("typed", () => page.keyboard.type(LETTER));
      await phase("erased", () => page.keyboard.press("Backspace"));
    }
    for (let i = 0; i < IDLE_ROUNDS; i++) {
      await sleep(30 + Math.random() * 40);
      out.idle.push(await page.evaluate(() => window.__bench.idle()));
    }

    // An install on the first card that offers one; the page asks for jobs 300 ms after
    // it was accepted and then every 500 ms.
    await page.evaluate(() => window.scrollTo(0, 0));
    await drawsOf(page, () => page.locator('#grid .card [data-a="inst"]').first().click());
    await phase("jobs", async () => {}, JOBS_ANSWERS);
    await sleep(700); // the last bar's growth frames

    const samples = await page.evaluate(() => {
      const B = window.__bench;
      for (const s of B.samples) {
        const e = B.loaf.find((f) => f.start <= s.t0 + 0.5 && s.t0 <= f.start + f.duration);
        if (e) s.loaf = e.duration;
      }
      return B.samples;
    });
    // A frame record holds only the frame when no other draw ran between its start and its end.
    const busy = samples.map((s) => [s.t0, s.drawnLaidOut]);
    const clean = (from, to, self) => !busy.some(([a, b], i) => i !== self && a < to && b > from);
    samples.forEach((s, i) => {
      s.clean = clean(s.frame, s.painted, i);
      if (s.growth) s.growth = s.growth.filter((g) => clean(g.frame, g.painted, -1));
    });
    for (const [name, from, to] of phases) {
      const kind = { first: "list", jobs: "jobs" }[name];
      out[name].push(...samples.slice(from, to).filter((s) => !kind || s.kind === kind).slice(0, name === "jobs" ? JOBS_ANSWERS : 1));
    }
    if (errors.length) throw new Error("the page failed: " + errors.join("; "));
    await context.close();
  } finally {
    await browser.close();
  }
}

// ---------------------------------------------------------------------------------------
// Figures

const median = (a) => {
  if (!a.length) return NaN;
  const s = [...a].sort((x, y) => x - y);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const max = (a) => (a.length ? Math.max(...a) : NaN);
const f1 = (v) => (Number.isFinite(v) ? v.toFixed(1) : "-");

function parts(samples) {
  const focus = (s) => s.focus || 0;
  return {
    script: samples.map((s) => s.drawn - s.parsed - focus(s)),
    layout: samples.map((s) => s.drawnLaidOut - s.drawn + (s.laidOut - s.frame) + focus(s)),
    paint: samples.map((s) => s.painted - s.laidOut),
    total: samples.map((s) => s.drawnLaidOut - s.parsed + (s.painted - s.frame)),
    shown: samples.map((s) => s.painted - s.parsed),
    loaf: samples.filter((s) => s.loaf !== undefined).map((s) => s.loaf),
  };
}

function verdict(ratio, goal) {
  return ratio <= goal ? "met" : `missed by ${f1(ratio - goal)}x`;
}

function report(out) {
  const idle = median(out.idle);
  const rows = [
    ["first draw", out.first, 6],
    ["redraw: favourite toggled", out.fav, 2],
    [`redraw: search letter typed`, out.typed, 2],
    ["redraw: search letter erased", out.erased, 2],
    ["redraw: jobs answer (install)", out.jobs, 2],
  ];
  const head = ["", "n", "cards", "script", "style+layout", "paint+commit", "until shown", "x idle", "goal"];
  const w = [30, 3, 5, 15, 15, 15, 15, 7, 0];
  const line = (cells) =>
    cells.map((c, i) => (i === 0 ? String(c).padEnd(w[i]) : w[i] ? String(c).padStart(w[i]) : "  " + c)).join(" ");
  const pair = (a) => `${f1(median(a))} / ${f1(max(a))}`;
  console.log(`idle frame (two requestAnimationFrame rounds, nothing changed): ${f1(idle)} ms median, ${f1(max(out.idle))} ms max of ${out.idle.length}`);
  console.log("ms, median / max of the runs' samples; x idle: the median until shown over the idle frame's median");
  console.log(line(head));
  let dropped = 0;
  for (const [name, all, goal] of rows) {
    const samples = all.filter((s) => s.clean);
    dropped += all.length - samples.length;
    const p = parts(samples);
    const cards = [...new Set(samples.map((s) => s.cards))].join(",");
    const ratio = median(p.shown) / idle;
    console.log(line([name, samples.length, cards, pair(p.script), pair(p.layout), pair(p.paint), pair(p.shown), f1(ratio), `<= ${goal}x: ${verdict(ratio, goal)}`]));
  }
  const growth = out.jobs.flatMap((s) => s.growth || []);
  if (growth.length) {
    const gl = growth.map((g) => g.laidOut - g.frame);
    const gp = growth.map((g) => g.painted - g.laidOut);
    const gt = growth.map((g) => g.painted - g.frame);
    console.log(line(["  each bar growth frame after", growth.length, "", "", pair(gl), pair(gp), pair(gt), f1(median(gt) / idle), ""]));
  }
  console.log("");
  console.log("script: from the cause (the event, or the end of the answer's JSON.parse) to the end of the drawing, less");
  console.log("  the layout that focus() forces when the page gives the focus back; style+layout: that, and the rest forced");
  console.log("  right after the drawing; paint+commit: the next frame's main-thread work after its layout; until shown: the");
  console.log("  cause to the end of that frame, waits included, as the idle frame is measured.");
  if (dropped) console.log(`${dropped} samples left out: another draw ran inside their frame`);
  for (const [name, samples] of rows) {
    const l = parts(samples).loaf;
    if (l.length) console.log(`browser's long-animation-frame records (over 50 ms), ${name}: ${l.length} of ${samples.length}, median ${f1(median(l))} ms`);
  }
}

// ---------------------------------------------------------------------------------------

const profile = makeProfile();
let program;
try {
  const version = execFileSync(CHROMIUM, ["--version"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
  console.log(`${version}, headless, viewport ${VIEWPORT.width}x${VIEWPORT.height}; ${CARDS} cards; ${RUNS} runs`);
  console.log(`load before: ${os.loadavg().map((v) => v.toFixed(2)).join(" ")} on ${os.cpus().length} CPUs`);
  program = await startProgram(profile);
  await program.call("/api/accept", {});
  const out = { first: [], fav: [], typed: [], erased: [], jobs: [], idle: [] };
  for (let r = 0; r < RUNS; r++) await oneRun(profile.env, out);
  console.log(`load after: ${os.loadavg().map((v) => v.toFixed(2)).join(" ")}`);
  console.log("");
  report(out);
} finally {
  await program?.stop();
  profile.remove();
}
