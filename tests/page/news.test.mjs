// The update check (quiet at start, visible from the about box) and the announcement bar.
// The program's news answer is replaced per test, so no site is needed.
import assert from "node:assert/strict";
import path from "node:path";
import { describe, test } from "node:test";
import { artifactsDir, openPage, ORIGIN, programForFile, record } from "./program.mjs";

const CURRENT = { latest: "1.0.0", url: "https://velmaro.example/apps/quorvi-app/", newer: false, ads: [] };
const NEWER = { latest: "1.2.0", url: "https://velmaro.example/dl/hub-1.2.0.exe", notes: "תיקונים קטנים", newer: true, ads: [] };
const FAILED = { latest: "", url: "", newer: false, ads: [], error: true };

const suite = programForFile();

// news: the answer to give, or "abort" for a call that gets no answer.
// The state answer asks for the terms box, whose appearance shows that the page has
// handled the state and set its timers.
async function newsPage(news, { terms = false } = {}) {
  const calls = [];
  const { context, page } = await openPage(suite.browser, {
    clock: true,
    state: { prefs: { accepted: false }, version: "1.0.0" },
    routes: {
      [`${ORIGIN}/api/news`]: async (route) => {
        calls.push(route.request().method());
        if (news === "abort") await route.abort("connectionrefused");
        else await route.fulfill({ json: news });
      },
    },
  });
  suite.contexts.push(context);
  const links = await record(page, "/api/link");
  const seen = await record(page, "/api/adseen");
  await page.locator("#firstRun").waitFor();
  if (!terms) await page.evaluate(() => Base.close("about"));
  return { page, calls, links, seen };
}

const updText = (page) =>
  page.evaluate(() => {
    const u = document.getElementById("updText");
    return { hidden: u.hidden, text: u.textContent };
  });

describe("quiet update check", () => {
  // Each answer carries an announcement: the bar showing it tells that the page has
  // handled the answer.
  const ad = { id: "x", text: "הודעה" };
  const cases = [
    { name: "a newer version", news: { ...NEWER, ads: [ad] }, toast: "יש גרסה חדשה של התוכנה (1.2.0). העבודות השמורות יישארו." },
    { name: "the current version", news: { ...CURRENT, ads: [ad] }, toast: null },
    { name: "a failed check", news: { ...FAILED, ads: [ad] }, toast: null },
    { name: "no answer", news: "abort", toast: null },
  ];
  for (const c of cases) {
    test(`${c.name}: runs once 1.5 s after the state and never writes the about box`, async () => {
      const { page, calls, links } = await newsPage(c.news, { terms: true });
      const failed = c.news === "abort" ? page.waitForEvent("requestfailed") : null;
      await page.clock.runFor(1499);
      // A request sent before this round trip has reached the route by its end.
      await page.evaluate(() => Base.api("/api/ping"));
      assert.equal(calls.length, 0, "not before 1.5 s");
      await page.clock.runFor(1);
      if (c.news === "abort") {
        await failed;
        await page.evaluate(() => Base.api("/api/ping"));
      } else {
        await page.locator("#news").waitFor();
      }
      assert.deepEqual(calls, ["GET"]);
      assert.deepEqual(await updText(page), { hidden: true, text: "" });
      if (c.toast) {
        assert.equal(await page.textContent("#toastText"), c.toast);
        const buttons = page.locator("#toastBtns button");
        assert.deepEqual(await buttons.allTextContents(), ["⬇ להורדה"]);
        await buttons.click();
        assert.deepEqual(await links.reach(1), [{ url: c.news.url }]);
      } else {
        assert.equal(await page.locator("#toast").isVisible(), false);
      }
      await page.clock.runFor(3600000);
      assert.equal(calls.length, 1, "only once");
      assert.deepEqual(await updText(page), { hidden: true, text: "" });
    });
  }
});

describe("visible update check", () => {
  const cases = [
    { name: "newer, with notes", news: NEWER, text: "יש גרסה חדשה: 1.2.0. תיקונים קטנים", download: true },
    { name: "newer, without notes", news: { ...NEWER, notes: undefined }, text: "יש גרסה חדשה: 1.2.0", download: true },
    { name: "current", news: CURRENT, text: "יש לכם את הגרסה החדשה ביותר.", download: false },
    { name: "failed", news: FAILED, text: "לא הצלחנו לבדוק עכשיו. אולי אין חיבור לאינטרנט.", download: false },
    { name: "no answer", news: "abort", text: "לא הצלחנו לבדוק עכשיו.", download: false },
  ];
  for (const c of cases) {
    test(`${c.name}: the about box tells the result`, async () => {
      const { page, links } = await newsPage(c.news);
      await page.evaluate(() => Base.showAbout(false));
      await page.click("#updBtn");
      await page.waitForFunction(() => document.getElementById("updText").textContent !== "בודקים...");
      const first = await page.evaluate(() => document.getElementById("updText").firstChild.textContent);
      assert.equal(first, c.text);
      const get = page.locator("#updText button");
      assert.equal(await get.count(), c.download ? 1 : 0);
      if (c.download) {
        assert.equal(await get.textContent(), "⬇ להורדת הגרסה החדשה");
        await get.click();
        assert.deepEqual(await links.reach(1), [{ url: NEWER.url }]);
      }
      assert.equal(await page.locator("#toast").isVisible(), false, "the visible check uses no message strip");
    });
  }

  test("shows that it is checking while the answer is on its way", async () => {
    let answer;
    const waiting = new Promise((r) => (answer = r));
    const { page } = await newsPage(CURRENT);
    await page.route(`${ORIGIN}/api/news`, async (route) => {
      await waiting;
      await route.fulfill({ json: CURRENT });
    });
    await page.evaluate(() => Base.showAbout(false));
    await page.click("#updBtn");
    assert.deepEqual(await updText(page), { hidden: false, text: "בודקים..." });
    answer();
    await page.waitForFunction(() => document.getElementById("updText").textContent === "יש לכם את הגרסה החדשה ביותר.");
  });
});

describe("announcement bar", () => {
  test("two announcements close one after the other, each reported as seen", async () => {
    const news = {
      ...CURRENT,
      ads: [
        { id: "a1", title: "חדש באתר", text: "לוח השנה העברי קיבל מראה חדש.", link: "https://velmaro.example/luach", label: "לקריאה" },
        { id: "42", text: "<b>טקסט</b> ולא סימון", link: "https://velmaro.example/b" },
      ],
    };
    const { page, links, seen } = await newsPage(news);
    const bar = page.locator("#news");
    assert.equal(await bar.isVisible(), false, "hidden until the news arrives");
    await page.clock.runFor(1500);
    await bar.waitFor();
    await page.screenshot({ path: path.join(artifactsDir(), "announcement-bar.png") });

    assert.equal(await bar.locator(".news-sign").textContent(), "📣");
    assert.equal(await bar.locator("p b").textContent(), "חדש באתר");
    assert.equal(await bar.locator("p").textContent(), "חדש באתר לוח השנה העברי קיבל מראה חדש.");
    assert.deepEqual(await bar.locator(".btn").allTextContents(), ["לקריאה"]);
    assert.equal(await bar.locator(".x").getAttribute("aria-label"), "סגירת ההודעה");
    await bar.locator(".btn").click();
    assert.deepEqual(await links.reach(1), [{ url: "https://velmaro.example/luach" }]);

    await bar.locator(".x").click();
    // Texts from the site stay text, and a link without a label gets the default one.
    assert.equal(await bar.locator("p").textContent(), "<b>טקסט</b> ולא סימון");
    assert.equal(await bar.locator("p b").count(), 0);
    assert.deepEqual(await bar.locator(".btn").allTextContents(), ["לפרטים"]);

    await bar.locator(".x").click();
    assert.equal(await bar.isVisible(), false);
    assert.deepEqual(await seen.reach(2), [{ id: "a1" }, { id: "42" }]);
  });

  test("an announcement without a link has no button, and no announcements keep the bar hidden", async () => {
    const { page } = await newsPage({ ...CURRENT, ads: [{ id: "n", text: "הודעה קצרה" }] });
    await page.clock.runFor(1500);
    await page.locator("#news").waitFor();
    assert.equal(await page.locator("#news .btn").count(), 0);
    assert.equal(await page.locator("#news p").textContent(), "הודעה קצרה");

    const empty = await newsPage(CURRENT);
    await empty.page.evaluate(() => Base.showAbout(false));
    await empty.page.click("#updBtn");
    await empty.page.waitForFunction(() => document.getElementById("updText").textContent === "יש לכם את הגרסה החדשה ביותר.");
    assert.equal(await empty.page.locator("#news").isVisible(), false);
  });
});
