// What a person expects of a program manager beyond installing: the order of the cards,
// only the updates, a summary after update-all, sizes and cancel beside a running job,
// retry from an error that stays, the card itself opening its details, removal on the
// installed tab, and a note when something opened outside the window.
// The first part gives the page the hub's answers from the test (fake clock); the second
// runs the real program against the fake maker's site.
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { acceptedProgramForBlock, artifactsDir, browserForFile, makeProfile, openPage, ORIGIN, startProgram, startSite } from "./program.mjs";
import * as fake from "./hubfake.mjs";
import { appDir, card, ids, nextAnswer, readHub, seedInstalled, shown, SITE, texts } from "./hubfake.mjs";

const MB = 1048576;
const FILTERED = "הקובץ שהתקבל אינו תוכנה תקינה. ייתכן שהסינון חוסם את ההורדה; נסו להוריד מהאתר.";


const shared = browserForFile();
const closePages = shared.closePages;
const fakeHub = (list = listAnswer()) => fake.fakeHub(list);
const hubPage = (hub, options) => fake.hubPage(shared.browser, shared.contexts, hub, options);
const realPage = () => fake.realPage(shared.browser, shared.contexts);

// ---------------------------------------------------------------------------------------
// The hub's answers, given by the test

const entry = (id, name, more = {}) => ({
  id, name, section: "כלים", category: "תוכנה לווינדוס", description: "תיאור " + name, tags: [],
  url: `downloads/${id}.exe`, download: true, guide: "", icon: "", released: "2025-01-01", version: "2.0", windows: true, ...more,
});

// The list in the site's order (newest first). Names hold niqqud, final letters and a
// Latin one, so the order by name is not the order of code units.
function catalog() {
  return [
    entry("gome", "גֹּמֶא", { released: "2025-02-20" }),
    entry("tool", "Zeta כלי", { released: "2025-02-10", windows: false, url: "tools/zeta/", guide: "guides/zeta.html" }),
    entry("gav", "גב", { released: "2025-02-01" }),
    entry("melech", "מלך", { released: "2025-01-20", size: 47815065 }),
    entry("alef", "אבגד", { released: "2025-01-10" }),
    entry("melecha", "מלכה", { released: "2025-01-05" }),
  ];
}

function listAnswer(change = {}) {
  return {
    list: catalog(),
    live: true,
    at: "",
    installed: {
      gav: { version: "1.0", file: "gav.exe", name: "גב", at: "2025-01-03", desktop: true },
      alef: { version: "2.0", file: "alef.exe", name: "אבגד", at: "2025-02-11", desktop: true },
      melecha: { version: "1.5", file: "melecha.exe", name: "מלכה", at: "2024-12-30", desktop: true },
      gome: { version: "1.9", file: "gome.exe", name: "גֹּמֶא", at: "2025-01-03", desktop: true },
    },
    desktop: true,
    fav: {},
    site: SITE,
    ...change,
  };
}


const toast = (page) => page.evaluate(() => {
  const t = document.getElementById("toast");
  return {
    shown: !t.hidden,
    lines: document.getElementById("toastText").innerText.split("\n"),
    bad: t.classList.contains("bad"),
    buttons: [...document.querySelectorAll("#toastBtns button")].map((b) => b.textContent),
  };
});


async function axeCheck(page, where) {
  const require = createRequire(import.meta.url);
  if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ path: require.resolve("axe-core/axe.min.js") });
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document);
    return r.violations.filter((v) => v.impact === "serious" || v.impact === "critical").map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  });
  assert.deepEqual(found, [], where);
}

describe("the hub page as a program manager, with the hub's answers given by the test", () => {
  acceptedProgramForBlock(closePages);

  test("the sort choice orders the cards and is kept for the next window", async () => {
    const hub = fakeHub();
    const { context } = await openPage(shared.browser, { routes: hub.routes });
    shared.contexts.push(context);
    let page = context.pages()[0];
    await page.waitForFunction(() => document.getElementById("cnt").textContent !== "");
    assert.deepEqual(await page.$$eval("#sort option", (os) => os.map((o) => [o.value, o.textContent])), [
      ["new", "החדשות קודם"], ["name", "לפי השם"], ["upd", "עודכנו אצלי לאחרונה"],
    ]);
    const cases = [
      // the site's order, newest release first
      { sort: "new", ids: ["gome", "tool", "gav", "melech", "alef", "melecha"] },
      // Hebrew collation: niqqud does not count (גֹּמֶא after גב), a final letter is its
      // letter (מלך before מלכה), Hebrew before Latin; by code units all three differ
      { sort: "name", ids: ["alef", "gav", "gome", "melech", "melecha", "tool"] },
      // installed most recently first (a tie keeps the list's order), then the rest as listed
      { sort: "upd", ids: ["alef", "gome", "gav", "melecha", "tool", "melech"] },
    ];
    for (const c of cases) {
      await page.selectOption("#sort", c.sort);
      assert.deepEqual(await ids(page), c.ids, c.sort);
    }
    // The search and the tabs keep the order.
    await page.fill("#q", "מל");
    assert.deepEqual(await ids(page), ["melecha", "melech"], "search within the installed order");
    await page.fill("#q", "");
    await page.selectOption("#sort", "name");
    await page.click("#tab-mine");
    assert.deepEqual(await ids(page), ["alef", "gav", "gome", "melecha"]);
    await page.screenshot({ path: path.join(artifactsDir(), "manager-sort.png"), animations: "disabled" });

    // A new window of the same profile starts with the choice made.
    page = await hubPage(hub, { context });
    assert.equal(await page.inputValue("#sort"), "name");
    assert.deepEqual(await ids(page), cases[1].ids);
    assert.equal(await page.evaluate(() => localStorage.getItem("hub.sort")), "name");
    // A stored value the page does not know falls back to the default.
    await page.evaluate(() => localStorage.setItem("hub.sort", "<x>"));
    page = await hubPage(hub, { context });
    assert.equal(await page.inputValue("#sort"), "new");
    assert.deepEqual(await ids(page), cases[0].ids);
  });

  // A large list builds at once only the cards that the window can show; the fake clock
  // holds back the rest (built while the browser is idle) until it runs.
  test("the cards built first are the top of the grid in the chosen order, and a quiet reload keeps each card's own entry", async () => {
    // The site's order is the reverse of the order by name; every fifth is a web tool,
    // every fourth installed.
    const many = (n) => {
      const list = [];
      const installed = {};
      for (let i = 0; i < n; i++) {
        const id = "e" + i;
        const web = i % 5 === 2;
        list.push(entry(id, "כלי " + String(n - i).padStart(2, "0"), web ? { windows: false, url: `tools/${id}/` } : {}));
        if (i % 4 === 1 && !web) installed[id] = { version: "2.0", file: id + ".exe", name: id, at: "2025-01-03", desktop: true };
      }
      return listAnswer({ list, installed });
    };
    const byName = (answer, only = () => true) => answer.list.filter(only).map((e) => e.id).reverse();
    const hub = fakeHub(many(40));
    const page = await hubPage(hub);
    const builtFirst = await ids(page);
    assert.ok(builtFirst.length > 0 && builtFirst.length < 40, `a part is built at once (${builtFirst.length})`);
    await page.clock.runFor(5000);
    assert.equal((await ids(page)).length, 40, "the rest come while the browser is idle");
    await page.selectOption("#sort", "name");
    assert.deepEqual(await ids(page), byName(hub.list));

    const cases = [
      { name: "all entries by name", tab: "all", only: () => true },
      { name: "the installed tab by name", tab: "mine", only: (e) => !!hub.list.installed[e.id] },
    ];
    for (const [n, c] of cases.entries()) {
      await page.click(`#tabs [data-t=${c.tab}]`);
      hub.list = many(41 + n); // a changed list: the grid is built anew
      await page.click("#refresh");
      await hub.reach("/api/hub/list", 2 + n);
      await page.waitForFunction(() => document.getElementById("busy").hidden);
      const want = byName(hub.list, c.only);
      const first = await ids(page);
      assert.ok(first.length > 0 && first.length < want.length, `${c.name}: a part is built at once (${first.length})`);
      assert.deepEqual(first, want.slice(0, first.length), `${c.name}: the top of the grid`);
      await page.clock.runFor(5000);
      assert.deepEqual(await ids(page), want, c.name);
    }

    // Every 30 minutes the same list comes again: each card keeps its own entry's
    // buttons (a web tool opens in the browser, a program installs or opens).
    await page.click("#tabs [data-t=all]");
    await page.clock.runFor(30 * 60 * 1000);
    await hub.reach("/api/hub/list", 4);
    await page.clock.runFor(1000);
    const rows = await page.$$eval("#grid .card", (cs) => cs.map((c) => [c.dataset.id, [...c.querySelectorAll(".acts [data-a]")].map((b) => b.dataset.a).join(" ")]));
    const want = hub.list.list.map((e) => [e.id, !e.windows ? "web det" : hub.list.installed[e.id] ? "run det" : "inst det"]).reverse();
    assert.deepEqual(rows, want);
  });

  test("only the updates: a toggle with its count beside the tabs, whose counts stay", async () => {
    const hub = fakeHub();
    const page = await hubPage(hub);
    const tabCounts = () => page.$$eval("#tabs .n", (ns) => ns.map((n) => n.textContent));
    assert.deepEqual(await tabCounts(), ["6", "5", "1", "4", "0"]);
    assert.equal(await shown(page, "updOnly"), true);
    assert.equal(await page.textContent("#updOnly"), "⬆ רק תוכנות עם עדכון 3");
    assert.equal(await page.getAttribute("#updOnly", "aria-pressed"), "false");
    await page.click("#updOnly");
    assert.equal(await page.getAttribute("#updOnly", "aria-pressed"), "true");
    assert.deepEqual(await ids(page), ["gome", "gav", "melecha"]);
    assert.equal(await page.textContent("#cnt"), "נמצאו 3 מתוך 6");
    assert.deepEqual(await tabCounts(), ["6", "5", "1", "4", "0"], "the tabs count the whole list");
    await page.click("#tab-web");
    assert.deepEqual(await ids(page), [], "with a tab, both must hold");
    await page.click("#tab-all");
    await page.click("#updOnly");
    assert.equal((await ids(page)).length, 6);

    // Once nothing has an update the toggle goes away and filters nothing.
    await page.click("#updOnly");
    hub.list = listAnswer({ installed: {} });
    await page.click("#refresh");
    await page.waitForFunction(() => document.getElementById("updOnly").hidden);
    assert.equal((await ids(page)).length, 6);
  });

  test("update all ends in one summary: how many were updated, and each failure with its retry", async () => {
    const hub = fakeHub();
    hub.jobs = [
      { gome: { state: "down", done: 1, total: 10, name: "גֹּמֶא" } },
      { gome: { state: "done", name: "גֹּמֶא" }, gav: { state: "error", name: "גב", error: FILTERED }, melecha: { state: "down", done: 1, total: 10, name: "מלכה" } },
      { melecha: { state: "done", name: "מלכה" } },
      {},
    ];
    const page = await hubPage(hub);
    await page.click("#updAll");
    await page.clock.runFor(800);
    assert.deepEqual((await hub.reach("/api/hub/install", 3)).map((b) => b.id), ["gome", "gav", "melecha"]);
    await nextAnswer(page, hub, 1);
    await nextAnswer(page, hub, 2);
    assert.equal(await shown(page, "toast"), false, "no message of its own for an entry of the batch");
    await nextAnswer(page, hub, 3);
    const want = { shown: true, lines: ["עודכנו 2 מתוך 3 תוכנות.", "לא עודכנה: גב: " + FILTERED], bad: true, buttons: ["🔄 נסו שוב: גב"] };
    assert.deepEqual(await toast(page), want);
    assert.equal(await page.locator("#toastText bdi").first().textContent(), "2", "numbers kept in their direction");
    await page.screenshot({ path: path.join(artifactsDir(), "manager-summary.png"), animations: "disabled" });
    // An error stays until it is closed or acted on.
    await page.clock.runFor(60000);
    assert.deepEqual(await toast(page), want);
    await page.click("#toastBtns button");
    assert.deepEqual((await hub.reach("/api/hub/install", 4)).at(-1), { id: "gav", desktop: true });
    assert.equal(await shown(page, "toast"), false);
    await closePages();

    // All updated, one of them refused at once.
    const hub2 = fakeHub();
    hub2.jobs = [{ gome: { state: "done", name: "גֹּמֶא" }, melecha: { state: "done", name: "מלכה" } }, {}];
    const page2 = await hubPage(hub2);
    await page2.route(`${ORIGIN}/api/hub/install`, (route) =>
      JSON.parse(route.request().postData()).id === "gav" ? route.fulfill({ status: 400, json: { error: "בקשה לא תקינה" } }) : route.fallback()
    );
    await page2.click("#updAll");
    await page2.clock.runFor(800);
    await hub2.reach("/api/hub/install", 2);
    await nextAnswer(page2, hub2, 1);
    assert.deepEqual((await toast(page2)).lines, ["עודכנו 2 מתוך 3 תוכנות.", "לא עודכנה: גב: בקשה לא תקינה"]);

    // All updated: a plain message that goes by itself.
    const hub3 = fakeHub();
    hub3.jobs = [{ gome: { state: "done", name: "גֹּמֶא" }, gav: { state: "done", name: "גב" }, melecha: { state: "done", name: "מלכה" } }, {}];
    const page3 = await hubPage(hub3);
    await page3.click("#updAll");
    await page3.clock.runFor(800);
    await hub3.reach("/api/hub/install", 3);
    await nextAnswer(page3, hub3, 1);
    assert.deepEqual(await toast(page3), { shown: true, lines: ["✓ כל התוכנות עודכנו (3)."], bad: false, buttons: [] });
    await page3.clock.runFor(5000);
    assert.equal(await shown(page3, "toast"), false);
  });

  test("a failed install offers to try again, and the site's page where the error points there", async () => {
    const cases = [
      { error: FILTERED, buttons: ["🔄 נסו שוב", "🔗 עמוד התוכנה באתר"] },
      { error: "ההורדה לא הצליחה (קוד 404). נסו שוב מאוחר יותר.", buttons: ["🔄 נסו שוב", "🔗 עמוד התוכנה באתר"] },
      { error: "ההורדה נקטעה. נסו שוב.", buttons: ["🔄 נסו שוב"] },
    ];
    for (const c of cases) {
      const hub = fakeHub();
      hub.jobs = [{ melech: { state: "error", name: "מלך", error: c.error } }, {}];
      const page = await hubPage(hub);
      await card(page, "melech").locator('[data-a="inst"]').click();
      await hub.reach("/api/hub/install", 1);
      await nextAnswer(page, hub, 1);
      const want = { shown: true, lines: ["מלך: " + c.error], bad: true, buttons: c.buttons };
      assert.deepEqual(await toast(page), want, c.error);
      await page.clock.runFor(60000);
      assert.deepEqual(await toast(page), want, "still there after a minute");
      if (c.buttons.length === 2) {
        await page.click("#toastBtns button >> nth=1");
        assert.deepEqual(await hub.reach("/api/hub/open", 1), [{ path: "tool/melech" }]);
      } else {
        await page.click("#toastBtns button");
        assert.deepEqual(await hub.reach("/api/hub/install", 2), [{ id: "melech", desktop: true }, { id: "melech", desktop: true }]);
      }
      await closePages();
    }
    // An error without buttons stays as well; the close button ends it.
    const hub = fakeHub();
    hub.fail["/api/hub/launch"] = "התוכנה לא נפתחה. אפשר לנסות להתקין אותה שוב.";
    const page = await hubPage(hub);
    await card(page, "gav").locator('[data-a="run"]').click();
    await page.waitForFunction(() => !document.getElementById("toast").hidden);
    await page.clock.runFor(60000);
    assert.equal(await shown(page, "toast"), true);
    await page.click("#toastX");
    assert.equal(await shown(page, "toast"), false);
  });

  test("beside a running job: its sizes, numbers kept apart from the Hebrew, and its cancel", async () => {
    const cases = [
      { name: "known total", job: { done: 12.3 * MB, total: 45.6 * MB }, id: "gav", line: "12.3 מתוך 45.6 MB", isolated: ["12.3", "45.6 MB"] },
      { name: "no total announced", job: { done: 1.5 * MB, total: -1 }, id: "gav", line: "האתר לא מסר את גודל הקובץ", isolated: [] },
      { name: "before the answer, the catalog's size", job: { done: 0, total: 0 }, id: "melech", line: "גודל הקובץ: 45.6 MB", isolated: ["45.6 MB"] },
      { name: "before the answer, no size known", job: { done: 0, total: 0 }, id: "gav", line: "ממתינים לתשובה מהאתר...", isolated: [] },
    ];
    for (const c of cases) {
      const hub = fakeHub();
      hub.jobs = [{ [c.id]: { state: "down", name: "", ...c.job } }];
      const page = await hubPage(hub);
      await card(page, c.id).locator('[data-a="inst"]').click();
      const line = card(page, c.id).locator(".jobline");
      // The placeholder: no cancel until the program runs the job.
      assert.deepEqual(await line.locator("button").count(), 0, c.name);
      await hub.reach("/api/hub/install", 1);
      await nextAnswer(page, hub, 1);
      assert.equal(await line.locator(".jsize").textContent(), c.line, c.name);
      assert.deepEqual(await texts(line.locator(".jsize bdi")), c.isolated, c.name);
      assert.deepEqual(await texts(line.locator("button")), ["⏹ ביטול"], c.name);
      await closePages();
    }

    // Cancel from the card: asked for, then the job ends with its own message, not an error.
    const hub = fakeHub();
    hub.jobs = [{ gav: { state: "down", done: MB, total: 4 * MB, name: "גב" } }];
    const page = await hubPage(hub);
    await card(page, "gav").locator('[data-a="inst"]').click();
    await hub.reach("/api/hub/install", 1);
    await nextAnswer(page, hub, 1);
    await card(page, "gav").locator('[data-a="cancel"]').focus();
    await page.keyboard.press("Enter");
    assert.deepEqual(await hub.reach("/api/hub/cancel", 1), [{ id: "gav" }]);
    assert.equal(await card(page, "gav").locator(".jsize").textContent(), "מבטלים...");
    hub.jobs = [{ gav: { state: "cancelled", done: MB, total: 4 * MB, name: "גב" } }, {}];
    await nextAnswer(page, hub, 2);
    assert.deepEqual(await toast(page), { shown: true, lines: ["גב: ההתקנה בוטלה. הגרסה הקודמת נשארה."], bad: false, buttons: [] });
    assert.deepEqual(await texts(card(page, "gav").locator(".acts button")), ["▶ פתיחה", "⬆ עדכון לגרסה 2.0", "פרטים"]);
    assert.equal(await card(page, "gav").locator(".jobline").isVisible(), false);
    assert.equal(await page.evaluate(() => document.activeElement.closest(".card")?.dataset.id), "gav", "the focus stays on the card");
    await page.screenshot({ path: path.join(artifactsDir(), "manager-cancelled.png"), animations: "disabled" });

    // A refused cancel is told, and the job goes on.
    hub.jobs = [{ melech: { state: "down", done: MB, total: 4 * MB, name: "מלך" } }];
    hub.fail["/api/hub/cancel"] = "בקשה לא תקינה";
    await card(page, "melech").locator('[data-a="inst"]').click();
    await hub.reach("/api/hub/install", 2);
    await nextAnswer(page, hub, 3);
    await page.click("#dJob [data-a=cancel], #grid [data-id=melech] [data-a=cancel]");
    await page.waitForFunction(() => document.getElementById("toast").classList.contains("bad"));
    assert.deepEqual((await toast(page)).lines, ["בקשה לא תקינה"]);
    assert.equal(await card(page, "melech").locator(".jsize").textContent(), "1.0 מתוך 4.0 MB");
  });

  test("the details dialog shows the sizes and cancel too, and Enter or Space on a card opens it", async () => {
    const hub = fakeHub();
    hub.jobs = [{ melech: { state: "down", done: 2 * MB, total: 8 * MB, name: "מלך" } }];
    const page = await hubPage(hub);
    await card(page, "melech").focus();
    await page.keyboard.press("Enter");
    await page.clock.runFor(30);
    assert.equal(await shown(page, "det"), true);
    assert.equal(await page.textContent("#dName"), "מלך");
    await page.click('#dActs [data-a="inst"]');
    await hub.reach("/api/hub/install", 1);
    await nextAnswer(page, hub, 1);
    assert.equal(await page.textContent("#dJob .jsize"), "2.0 מתוך 8.0 MB");
    assert.equal(await page.textContent("#dActs"), "מורידים ומתקינים... 25%", "the progress text as it was");
    await page.click('#dJob [data-a="cancel"]');
    assert.deepEqual(await hub.reach("/api/hub/cancel", 1), [{ id: "melech" }]);
    await page.keyboard.press("Escape");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.id), "melech", "the focus back on the card");

    await card(page, "tool").focus();
    const before = await page.evaluate(() => scrollY);
    await page.keyboard.press(" ");
    await page.clock.runFor(30);
    assert.equal(await page.textContent("#dName"), "Zeta כלי");
    assert.equal(await page.evaluate(() => scrollY), before, "Space does not scroll the page");
    await page.keyboard.press("Escape");
    // Enter on a button of the card runs that button, not the details.
    await card(page, "tool").locator('[data-a="web"]').focus();
    await page.keyboard.press("Enter");
    assert.deepEqual(await hub.reach("/api/hub/open", 1), [{ path: "tools/zeta/" }]);
    assert.equal(await shown(page, "det"), false);
  });

  test("the installed tab's cards offer removal, behind the same question", async () => {
    const hub = fakeHub();
    const page = await hubPage(hub);
    assert.deepEqual(await texts(card(page, "alef").locator(".acts button")), ["▶ פתיחה", "פרטים"]);
    await page.click("#tab-mine");
    assert.deepEqual(await texts(card(page, "alef").locator(".acts button")), ["▶ פתיחה", "פרטים", "🗑 הסרה"]);
    assert.deepEqual(await texts(card(page, "gav").locator(".acts button")), ["▶ פתיחה", "⬆ עדכון לגרסה 2.0", "פרטים", "🗑 הסרה"]);
    await card(page, "alef").locator('[data-a="del"]').click();
    await page.clock.runFor(30);
    assert.equal(await shown(page, "askDlg"), true);
    assert.equal(await page.textContent("#askTitle"), "להסיר את אבגד?");
    await page.click("#askDlg [data-close]");
    assert.equal(hub.of("/api/hub/uninstall").length, 0, "cancelled: nothing removed");
    await card(page, "alef").locator('[data-a="del"]').click();
    await page.clock.runFor(30);
    await page.click("#askYes");
    assert.deepEqual(await hub.reach("/api/hub/uninstall", 1), [{ id: "alef" }]);
    await page.waitForFunction(() => document.getElementById("toastText").textContent === "אבגד הוסרה.");
    await page.click("#tab-all");
    assert.deepEqual(await texts(card(page, "alef").locator(".acts button")), ["▶ פתיחה", "פרטים"]);
  });

  test("opening in the browser, the guide, the site page and the folder each say so beside their button", async () => {
    const hub = fakeHub();
    const page = await hubPage(hub);
    const said = () => page.evaluate(() => {
      const s = document.getElementById("said");
      return s.hidden ? null : { text: s.textContent, bad: s.classList.contains("bad"), inDialog: !!s.closest("#det") };
    });
    const cases = [
      { click: () => card(page, "tool").locator('[data-a="web"]').click(), said: { text: "✓ נפתח בדפדפן", bad: false, inDialog: false } },
      { click: () => page.click('main .links [data-open="forum"]'), said: { text: "✓ נפתח בדפדפן", bad: false, inDialog: false } },
      { click: () => page.click("#folderBtn"), said: { text: "✓ תיקיית התוכנות נפתחה", bad: false, inDialog: false } },
      { open: "tool", click: () => page.click('#dActs [data-a="guide"]'), said: { text: "✓ המדריך נפתח בדפדפן", bad: false, inDialog: true } },
      { open: "tool", click: () => page.click('#dActs [data-a="page"]'), said: { text: "✓ עמוד התוכנה נפתח בדפדפן", bad: false, inDialog: true } },
    ];
    for (const c of cases) {
      if (c.open) {
        await card(page, c.open).locator('[data-a="det"]').click();
        await page.clock.runFor(30);
      }
      await c.click();
      await page.waitForFunction(() => !document.getElementById("said").hidden);
      assert.deepEqual(await said(), c.said);
      if (c.open) await page.keyboard.press("Escape");
      await page.clock.runFor(3000);
      assert.equal(await said(), null, "gone after a moment");
    }
    assert.equal(await shown(page, "toast"), false, "the message strip is left alone");
    // A folder that does not open says why, beside the button and not in the strip.
    hub.fail["/api/hub/folder"] = "נכשל";
    await page.click("#folderBtn");
    await page.waitForFunction(() => !document.getElementById("said").hidden);
    assert.deepEqual(await said(), { text: "נכשל", bad: true, inDialog: false });
    assert.equal(await shown(page, "toast"), false);
  });

  test("axe finds nothing serious with the new controls on, wide and narrow", async () => {
    const hub = fakeHub();
    hub.jobs = [{ gav: { state: "down", done: 3 * MB, total: 8 * MB, name: "גב" } }];
    const page = await hubPage(hub, { clock: false });
    await page.click("#updOnly");
    await page.selectOption("#sort", "name");
    await card(page, "gav").locator('[data-a="inst"]').click();
    await page.waitForFunction(() => document.querySelector('#grid [data-id="gav"] [data-a="cancel"]'));
    for (const width of [1400, 800]) {
      await page.setViewportSize({ width, height: 900 });
      await axeCheck(page, `grid at ${width}`);
    }
    await card(page, "gav").locator(".desc").click();
    await page.waitForFunction(() => document.querySelector('#dJob [data-a="cancel"]'));
    await axeCheck(page, "details with a running job and its cancel");
    await page.keyboard.press("Escape");
    await page.click("#tab-mine");
    await page.click("#folderBtn");
    await page.waitForFunction(() => !document.getElementById("said").hidden);
    await axeCheck(page, "installed tab with removal, and the note");
  });
});

// ---------------------------------------------------------------------------------------
// The real program against the fake maker's site




const realToast = (page) => page.evaluate(() => ({
  shown: !document.getElementById("toast").hidden,
  text: document.getElementById("toastText").textContent,
  bad: document.getElementById("toast").classList.contains("bad"),
  buttons: [...document.querySelectorAll("#toastBtns button")].map((b) => b.textContent),
}));

describe("against the real program and the fake site", () => {
  let profile, program, site;
  before(async () => {
    site = await startSite();
    profile = makeProfile();
    seedInstalled(profile);
    program = await startProgram(profile);
    assert.equal((await program.call("/api/accept")).status, 200);
  });
  after(async () => {
    await closePages();
    await program?.stop();
    await site?.serve("downloads/luach-shana.exe");
    await site?.serve("downloads/tikiyot.exe");
    await site?.stop();
    profile?.remove();
  });

  test("a cut download fails with retry, and the retry installs it", async () => {
    await site.serve("downloads/tikiyot.exe", "cut=200000");
    const page = await realPage();
    await card(page, "tikiyot").locator('[data-a="inst"]').click();
    await page.waitForFunction(() => document.getElementById("toast").classList.contains("bad") && !document.getElementById("toast").hidden, null, { timeout: 30000 });
    assert.deepEqual(await realToast(page), { shown: true, text: "סדרן תיקיות: ההורדה נקטעה. נסו שוב.", bad: true, buttons: ["🔄 נסו שוב"] });
    assert.equal(fs.existsSync(appDir(profile, "tikiyot")), false, "no .part left, nor the folder of a first install");
    await site.serve("downloads/tikiyot.exe");
    await page.click("#toastBtns button");
    await page.waitForFunction(() => /הותקנה/.test(document.getElementById("toastText").textContent), null, { timeout: 30000 });
    assert.equal(readHub(profile).installed.tikiyot.file, "tikiyot.exe");
  });

  test("the sizes follow a download whose length is known", async () => {
    await site.serve("downloads/luach-shana.exe", "drip=150,chunk=65536");
    const page = await realPage();
    await card(page, "luach-shana").locator('[data-a="inst"]').click();
    await page.waitForFunction(() => / מתוך [0-9.]+ MB$/.test(document.querySelector('#grid [data-id="luach-shana"] .jsize')?.textContent || ""), null, { timeout: 30000 });
    const line = await card(page, "luach-shana").locator(".jsize").textContent();
    const [done, total] = line.match(/[0-9.]+/g).map(Number);
    assert.ok(done <= total && total > 0, line);
    await site.serve("downloads/luach-shana.exe");
    await page.waitForFunction(() => !document.getElementById("toast").hidden, null, { timeout: 60000 });
  });

  test("cancel mid-update: the transfer stops, no .part, the old copy stays, the job's own message", async () => {
    // The old copy again, one version behind (the test before updated it).
    seedInstalled(profile);
    await site.serve("downloads/luach-shana.exe", "drip=300,chunk=16384");
    const page = await realPage();
    await card(page, "luach-shana").locator('[data-a="inst"]').click();
    const cancel = card(page, "luach-shana").locator('[data-a="cancel"]');
    await cancel.waitFor({ timeout: 30000 });
    await page.waitForFunction(() => / מתוך /.test(document.querySelector('#grid [data-id="luach-shana"] .jsize')?.textContent || ""), null, { timeout: 30000 });
    const asked = Date.now();
    await cancel.click();
    await page.waitForFunction(() => /בוטלה/.test(document.getElementById("toastText").textContent), null, { timeout: 30000 });
    assert.ok(Date.now() - asked < 5000, "stopped at once, not at the end of the transfer");
    assert.deepEqual(await realToast(page), { shown: true, text: "לוח שנה עברי: ההתקנה בוטלה. הגרסה הקודמת נשארה.", bad: false, buttons: [] });
    const files = fs.readdirSync(appDir(profile, "luach-shana"));
    assert.deepEqual(files, ["luach-shana.exe"], "no .part, no .old");
    assert.equal(fs.readFileSync(path.join(appDir(profile, "luach-shana"), "luach-shana.exe"), "utf8"), "MZ old copy");
    assert.deepEqual(await program.call("/api/hub/cancel", { id: "luach-shana" }), { status: 200, body: { ok: true } }, "a second cancel changes nothing");
    assert.equal(readHub(profile).installed["luach-shana"].version, "2.4.0");
    await page.screenshot({ path: path.join(artifactsDir(), "manager-cancelled-real.png"), animations: "disabled" });
    await site.serve("downloads/luach-shana.exe");
  });

  test("the programs folder says it opened", async () => {
    const page = await realPage();
    await page.click("#folderBtn");
    await page.waitForFunction(() => !document.getElementById("said").hidden);
    assert.equal(await page.textContent("#said"), "✓ תיקיית התוכנות נפתחה");
  });
});
