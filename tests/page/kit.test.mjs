// The print page of the real program: what a document script makes of a job, the
// keep-alive calls, printing by itself with auto=1, and a document script that fails.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { artifactsDir, launchBrowser, makeProfile, ORIGIN, startProgram } from "./program.mjs";

const GONE = "החלון הזה כבר לא פעיל. אפשר לפתוח אותו שוב מהתוכנה.";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const CLOCK_START = new Date("2025-03-02T09:00:00").getTime();

// A small document program's script: a title and lines, in the parts "head" and "lines".
const TEST_CORE = `var Core = {
  unpack: function (data) { return data === null ? { title: "ריק", lines: [] } : data; },
  kitParts: function (doc, parts) {
    var esc = function (s) {
      return String(s).replace(/[&<>"]/g, function (c) { return { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" }[c]; });
    };
    var want = function (p) { return parts === null || parts.indexOf(p) >= 0; };
    window.seenParts = parts;
    var body = "";
    if (want("head")) body += "<h1>" + esc(doc.title) + "</h1>";
    if (want("lines")) body += doc.lines.map(function (l) { return "<p>" + esc(l) + "</p>"; }).join("");
    return { title: doc.title, css: "body { font: 18px 'DejaVu Sans', sans-serif; } h1 { color: #164; }", body: body };
  }
};`;
const THROWING_CORE = `var Core = { unpack: function () { throw new Error("bad data"); }, kitParts: function () { return {}; } };`;

let profile, program, browser;
before(async () => {
  profile = makeProfile();
  program = await startProgram(profile);
  browser = await launchBrowser(profile);
});
after(async () => {
  await browser?.close();
  await program?.stop();
  profile?.remove();
});

// Asks the program to print and gives the address it opened the print window at.
async function printJob(body) {
  const log = path.join(profile.root, "launched.log");
  const before = fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n").length : 0;
  const r = await program.call("/api/print", body);
  assert.equal(r.status, 200);
  assert.deepEqual(r.body, { ok: true });
  for (let i = 0; i < 200; i++) {
    const lines = fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n").slice(before - 1) : [];
    for (const line of lines) {
      const m = line.match(/--app=(http:\/\/\S+\/kit\?auto=1&job=[0-9a-f]{20})(\s|$)/);
      if (m) return m[1];
    }
    await sleep(25);
  }
  throw new Error("the print window was not opened");
}

// Opens a print page with fake timers. core: the document script put into the page's
// empty core script element (null: the program's own, empty one). popup: the page is
// opened by a script, as only such a window may close itself in a test browser (the
// program's window, started on its own, may).
async function openKit(address, core, { popup = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 900, height: 700 }, locale: "he-IL" });
  const calls = { alive: 0, other: [] };
  context.on("request", (r) => {
    const u = new URL(r.url());
    if (u.pathname === "/alive") calls.alive++;
    else if (!u.pathname.startsWith("/kit") && u.protocol === "http:") calls.other.push(u.pathname);
  });
  await context.route(`${ORIGIN}/kit*`, async (route) => {
    const response = await route.fetch();
    let body = await response.text();
    if (core !== null && response.status() === 200) {
      assert.ok(body.includes("<script></script>"), "the program's core script element is empty");
      body = body.replace("<script></script>", () => `<script>${core}</script>`);
    }
    await route.fulfill({ response, body });
  });
  // The print dialog is not shown in a test browser: printing is recorded and ends at once.
  await context.addInitScript(() => {
    window.printed = 0;
    window.print = () => {
      window.printed++;
      window.dispatchEvent(new Event("afterprint"));
    };
  });
  // Paused before the page loads: every timer it sets runs only when the test moves the clock.
  await context.clock.install({ time: CLOCK_START });
  await context.clock.pauseAt(CLOCK_START + 60000);
  if (!popup) {
    const page = await context.newPage();
    const response = await page.goto(address);
    return { context, page, calls, response };
  }
  const opener = await context.newPage();
  const [page] = await Promise.all([context.waitForEvent("page"), opener.evaluate((u) => window.open(u), address)]);
  await page.waitForLoadState("load");
  return { context, page, calls };
}

// Lets request events that the page has sent reach the test.
async function settle(page) {
  await page.evaluate(() => 0);
  await sleep(150);
}

describe("the print page", () => {
  test("shows what the document script makes of the job's data and parts", async () => {
    const data = { title: "דוח </script> __TOKEN__", lines: ["שורה\u2028ראשונה", "__LOGO__ <b>לא מודגש</b>"] };
    const address = await printJob({ data, parts: ["head", "lines", "</script>"] });
    const jobAddress = address.replace("auto=1&", "");
    const { context, page } = await openKit(jobAddress, TEST_CORE);
    try {
      assert.equal(await page.title(), data.title);
      assert.equal(await page.textContent("h1"), data.title);
      assert.deepEqual(await page.locator("p").allTextContents(), data.lines);
      assert.deepEqual(await page.evaluate(() => window.seenParts), ["head", "lines", "</script>"]);
      assert.match(await page.textContent("#kitcss"), /h1 \{ color: #164; \}/);
      assert.equal(await page.evaluate(() => document.body.querySelectorAll("script").length), 0, "the body is replaced whole");
      await page.screenshot({ path: path.join(artifactsDir(), "kit-page.png") });
      // The same address shows the same job again.
      await page.reload();
      assert.equal(await page.textContent("h1"), data.title);
    } finally {
      await context.close();
    }
  });

  test("without data and parts the document script gets null twice", async () => {
    const address = await printJob({});
    const { context, page } = await openKit(address.replace("auto=1&", ""), TEST_CORE);
    try {
      assert.equal(await page.title(), "ריק");
      assert.equal(await page.evaluate(() => window.seenParts), null);
    } finally {
      await context.close();
    }
  });

  test("calls /alive every 5 seconds while it is open, and prints only when asked", async () => {
    const address = await printJob({ data: { title: "ת", lines: [] } });
    const { context, page, calls } = await openKit(address.replace("auto=1&", ""), TEST_CORE);
    try {
      await page.clock.runFor(4999);
      await settle(page);
      assert.equal(calls.alive, 0);
      for (let n = 1; n <= 3; n++) {
        await page.clock.runFor(n === 1 ? 1 : 5000);
        await settle(page);
        assert.equal(calls.alive, n);
      }
      await page.clock.runFor(60000);
      await settle(page);
      assert.equal(calls.alive, 15);
      assert.equal(await page.evaluate(() => window.printed), 0);
      assert.deepEqual(calls.other, []);
    } finally {
      await context.close();
    }
  });

  test("with auto=1 it opens the print dialog after 500 ms and closes 200 ms after printing", async () => {
    const address = await printJob({ data: { title: "הדפסה", lines: ["א"] } });
    const { context, page } = await openKit(address, TEST_CORE, { popup: true });
    try {
      let closed = false;
      page.on("close", () => (closed = true));
      await page.clock.runFor(499);
      assert.equal(await page.evaluate(() => window.printed), 0);
      await page.clock.runFor(1);
      assert.equal(await page.evaluate(() => window.printed), 1);
      await page.clock.runFor(199);
      assert.equal(closed, false);
      await page.clock.runFor(1);
      for (let i = 0; i < 100 && !closed; i++) await sleep(20);
      assert.equal(closed, true, "the window closes itself after printing");
    } finally {
      await context.close();
    }
  });

  for (const [label, core] of [
    ["a document script that throws", THROWING_CORE],
    ["no document script (the program's own)", null],
  ]) {
    test(`with ${label} the page stays empty, calls nothing and prints nothing`, async () => {
      const address = await printJob({ data: { title: "x", lines: ["y"] } });
      const { context, page, calls } = await openKit(address, core);
      try {
        await page.clock.runFor(30000);
        await settle(page);
        assert.equal(calls.alive, 0);
        assert.deepEqual(calls.other, []);
        assert.equal(await page.evaluate(() => window.printed), 0);
        assert.equal(await page.evaluate(() => document.body.innerText.trim()), "");
        assert.equal(await page.textContent("#kitcss"), "");
        assert.equal(await page.title(), "Velmaro");
        assert.equal(page.isClosed(), false);
      } finally {
        await context.close();
      }
    });
  }

  test("an unknown job gets the plain message", async () => {
    const { context, page, response } = await openKit(`${ORIGIN}/kit?job=00000000000000000000`, TEST_CORE);
    try {
      assert.equal(response.status(), 404);
      assert.equal((await page.textContent("body")).trim(), GONE);
    } finally {
      await context.close();
    }
  });
});
